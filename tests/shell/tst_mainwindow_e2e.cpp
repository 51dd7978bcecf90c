// A player's road through the real window: the real MainWindow and
// GameManager against nginx serving the local content host's release and
// beta builds, driven only through the widgets a player uses. The test
// functions run in order and share one installation.

#include "game/profileoverride.h"

#include "app/configmanager.h"
#include "data/manifest.h"
#include "game/gamemanager.h"
#include "net/apiclient.h"
#include "pages/actionbar.h"
#include "pages/primarybutton.h"
#include "pages/statusbadge.h"
#include "shell/mainwindow.h"
#include "shell/titlebar.h"
#include "shell/titlebarbutton.h"
#include "support/devhostsite.h"
#include "support/nginxfixture.h"
#include "support/temporaryhome.h"
#include "support/testca.h"
#include "support/testdata.h"
#include "widgets/channelpopup.h"
#include "widgets/channelrow.h"
#include "widgets/channelselector.h"
#include "widgets/modaldialog.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace orvel;
using namespace orvel::test;

namespace {

// Also the expected window title: the tests look for this text alone when idle and for it followed
// by " - " during a download.
const QString kTitle = QStringLiteral("COLD MERIDIAN LOCAL");
// Slow enough to close the window in the middle of a file.
const qint64 kRateLimit = 2 * 1024 * 1024;

} // namespace

// The order of the slots carries state. The first starts the launcher and installs release, the
// second plays that installation, the third turns it into beta, and the last goes back to release
// with a restart in the middle. The middle two start no launcher of their own, so they cannot run
// alone.
class tst_MainWindowE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void installFromTheWindow();
    void playFromTheWindow();
    void switchToBetaAndUpdate();
    void closeDuringDownloadResumesNextStart();

private:
    void startLauncher();
    void stopLauncher();
    PrimaryButton *primary() const;
    QString primaryText() const;
    bool waitForPrimary(const QString &label, int timeoutMs = 60000) const;
    bool waitForOnline() const;
    void pickChannel(const QString &id);
    QString filePath(const QString &relative) const { return QDir(m_root).filePath(relative); }

    // Members are destroyed in reverse order, so the window goes before the manager, and both go
    // before the config, API and network objects they were given as raw pointers.
    TemporaryHome m_home;
    QTemporaryDir m_work;
    QString m_root;
    NginxFixture m_nginx;
    // Holds on to m_nginx from its initialiser, so it has to stay declared after it.
    DevhostSite m_devhost{m_nginx};
    Manifest m_release;
    Manifest m_beta;
    std::unique_ptr<ConfigManager> m_config;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<GameManager> m_game;
    std::unique_ptr<MainWindow> m_window;
};

void tst_MainWindowE2e::initTestCase()
{
    QVERIFY(m_work.isValid());
    QVERIFY(m_home.isValid());
    m_root = m_work.filePath(QStringLiteral("Games/ColdMeridian"));

    // Runs before the server starts and before any network object exists, so no request of these
    // tests goes out ahead of it.
    TestCa::shared().trustInDefaultConfiguration();
    // Set before start() below, which brings the site up.
    m_nginx.setRateLimit(kRateLimit);
    QString error;
    QVERIFY2(m_devhost.start(QStringLiteral("6"), &error), qPrintable(error));
    m_release = m_devhost.release();
    m_beta = m_devhost.beta();

    const QJsonObject profile = m_devhost.profile(kTitle);
    QVERIFY2(loadProfileOverride(profile, &error), qPrintable(error));

    m_config = std::make_unique<ConfigManager>();
    // The path is known only once a manager exists, hence construct, delete, then load: a file
    // left by an earlier run would bring its own install path and channel.
    QFile::remove(m_config->path());
    m_config->load();
    // What a player picks on the settings page before the first install.
    m_config->setValue(QStringLiteral("game.installPath"), m_root);
    m_api = std::make_unique<ApiClient>();
    m_network = std::make_unique<QNetworkAccessManager>();
    // The last test closes the only window and then opens another in the same process, so closing
    // must not make Qt quit.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void tst_MainWindowE2e::cleanupTestCase()
{
    stopLauncher();
    m_network.reset();
    m_api.reset();
    // Copied while the manager still exists, because the file is deleted only after it is gone and
    // can no longer write it.
    const QString configPath = m_config->path();
    m_config.reset();
    QFile::remove(configPath);
    m_nginx.stop();
}

// As the application object does: the orchestrator, the window shown, then
// the first state and update check.
void tst_MainWindowE2e::startLauncher()
{
    // The config outlives each launcher, so a second start sees the install path and channel left
    // by the first.
    m_game = std::make_unique<GameManager>(m_config.get(), m_api.get(), m_network.get());
    m_window = std::make_unique<MainWindow>(m_config.get(), m_game.get(), m_api.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_game->start();
}

void tst_MainWindowE2e::stopLauncher()
{
    // The window was built with a pointer to the manager, so it has to go first.
    m_window.reset();
    m_game.reset();
}

PrimaryButton *tst_MainWindowE2e::primary() const
{
    // Looked up on each call instead of cached, because stopLauncher() destroys the button with
    // its window. With no window the result is null, primaryText() is empty and a wait simply
    // times out.
    return m_window ? m_window->actionBar()->findChild<PrimaryButton *>() : nullptr;
}

QString tst_MainWindowE2e::primaryText() const
{
    PrimaryButton *button = primary();
    return button ? button->text() : QString();
}

bool tst_MainWindowE2e::waitForPrimary(const QString &label, int timeoutMs) const
{
    // Needs the exact label. The 60 second default serves the waits that span a whole transfer;
    // quick changes pass less. After a timeout the callers print the label the button was left
    // with.
    return QTest::qWaitFor([&] { return primaryText() == label; }, timeoutMs);
}

// The badge leaves "CONNECTING" once the update check has answered; a press
// before that only asks for the check again.
bool tst_MainWindowE2e::waitForOnline() const
{
    // Needs a running launcher, as m_window is used unchecked. Without a badge it returns false at
    // once instead of waiting.
    StatusBadge *badge = m_window->actionBar()->findChild<StatusBadge *>();
    return badge && QTest::qWaitFor([badge] { return badge->status() == ServiceStatus::Online; },
                                    20000);
}

void tst_MainWindowE2e::pickChannel(const QString &id)
{
    ChannelSelector *selector = m_window->titleBar()->channelSelector();
    QTest::mouseClick(selector, Qt::LeftButton);
    QTRY_VERIFY(selector->popup());
    ChannelPopup *popup = selector->popup();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    ChannelRow *target = nullptr;
    for (ChannelRow *row : popup->rows()) {
        if (row->id() == id)
            target = row;
    }
    QVERIFY2(target, qPrintable("no row for " + id));
    // The press goes to the popup itself, at the centre of the row, and not to the row widget.
    QTest::mouseClick(popup, Qt::LeftButton, {}, target->geometry().center());
    // Returns once the popup has gone. What the new channel means for the installation is left to
    // the caller, which waits for the primary button.
    QTRY_VERIFY(!selector->popup());
}

void tst_MainWindowE2e::installFromTheWindow()
{
    startLauncher();
    QVERIFY(waitForOnline());
    QVERIFY2(waitForPrimary(QStringLiteral("INSTALL"), 20000), qPrintable(primaryText()));
    QVERIFY(primary()->isEnabled());
    QTest::mouseClick(primary(), Qt::LeftButton);
    // The rate limit keeps the transfer long enough for this passing label to be seen.
    QVERIFY2(waitForPrimary(QStringLiteral("DOWNLOADING"), 5000), qPrintable(primaryText()));
    QVERIFY(m_window->windowTitle().startsWith(kTitle + QStringLiteral(" - ")));
    QVERIFY2(waitForPrimary(QStringLiteral("PLAY")), qPrintable(primaryText()));
    QCOMPARE(m_window->windowTitle(), kTitle);
    QVERIFY(QFileInfo::exists(filePath(QStringLiteral(".orvel/installed.json"))));
    QCOMPARE(m_game->installedVersion(), m_release.version);
}

void tst_MainWindowE2e::playFromTheWindow()
{
    const QString report = m_work.filePath(QStringLiteral("launch-report.json"));
    // The path is quoted because it may contain spaces, and the linger time keeps RUNNING on the
    // button long enough to be polled.
    m_config->setValue(QStringLiteral("game.launchArguments"),
                       QStringLiteral("--report-to \"%1\" --linger-ms 1500").arg(report));
    QTest::mouseClick(primary(), Qt::LeftButton);
    QVERIFY2(waitForPrimary(QStringLiteral("RUNNING"), 15000), qPrintable(primaryText()));
    QVERIFY(!primary()->isEnabled());
    QVERIFY(m_window->isVisible()); // no tray here: the window stays
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(report); }, 15000));
    const QJsonObject started = readJsonFile(report);
    // Canonical paths on both sides, so that a temporary folder reached through a symbolic link
    // still compares equal.
    QCOMPARE(QFileInfo(started.value("executable").toString()).canonicalFilePath(),
             QFileInfo(filePath(m_release.executable)).canonicalFilePath());
    // After the game exits the window offers to play again.
    QVERIFY2(waitForPrimary(QStringLiteral("PLAY"), 15000), qPrintable(primaryText()));
    // The config is shared with the later tests, so the arguments must not stay in it.
    m_config->setValue(QStringLiteral("game.launchArguments"), QString());
}

void tst_MainWindowE2e::switchToBetaAndUpdate()
{
    pickChannel(QStringLiteral("beta"));
    QCOMPARE(m_window->titleBar()->channelSelector()->channelId(), QStringLiteral("beta"));
    // The release installed earlier is still on disk, so the button offers an update and not a new
    // installation.
    QVERIFY2(waitForPrimary(QStringLiteral("UPDATE"), 20000), qPrintable(primaryText()));
    QTest::mouseClick(primary(), Qt::LeftButton);
    QVERIFY2(waitForPrimary(QStringLiteral("PLAY")), qPrintable(primaryText()));
    QCOMPARE(m_game->installedVersion(), m_beta.version);
}

void tst_MainWindowE2e::closeDuringDownloadResumesNextStart()
{
    // Back to release: an update over the files beta changed.
    pickChannel(QStringLiteral("release"));
    QVERIFY2(waitForPrimary(QStringLiteral("UPDATE"), 20000), qPrintable(primaryText()));
    // Maps each possible partial file to the full size of its target, for instance
    // "<root>/a.bin.part" to the size of a.bin.
    QHash<QString, qint64> sizes;
    for (const ManifestFile &file : m_release.files)
        sizes.insert(filePath(file.path) + QStringLiteral(".part"), file.size);
    QTest::mouseClick(primary(), Qt::LeftButton);
    QVERIFY2(waitForPrimary(QStringLiteral("DOWNLOADING"), 5000), qPrintable(primaryText()));

    QString partPath;
    const bool caught = QTest::qWaitFor([&] {
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
            const qint64 size = QFileInfo(it.key()).size();
            // A file that does not exist reports size 0 and is passed over. Of a 1000000 byte
            // file, a part of 65536 bytes counts and one of 1000000 does not, so there is
            // something both to keep and to fetch.
            if (size >= 65536 && size < it.value()) {
                partPath = it.key();
                return true;
            }
        }
        return false;
    }, 20000);
    QVERIFY2(caught, "no transfer was seen in the middle of a file");

    // The player closes the window: the question, then "Close anyway".
    QString question;
    bool answered = false;
    // Answers from a timer because the click on the close button may not return while a modal
    // dialog runs its own event loop. Declared after the variables its lambda captures, so it is
    // destroyed before them on an early return too.
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<ModalDialog *>(QApplication::activeModalWidget());
        // Ticks go on after the answer; the flag keeps them from pressing the button again while
        // the dialog is still closing.
        if (!dialog || answered)
            return;
        question = dialog->findChildren<QLabel *>().value(0)->text();
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Close anyway")) {
                answered = true;
                QTest::mouseClick(button, Qt::LeftButton);
            }
        }
    });
    answer.start();
    QTest::mouseClick(m_window->titleBar()->closeButton(), Qt::LeftButton);
    QTRY_VERIFY(answered);
    answer.stop();
    QCOMPARE(question, QStringLiteral("Close the launcher"));
    QTRY_VERIFY(!m_window->isVisible());
    QVERIFY(m_game->state() != GameState::Downloading);
    // Measured again only now that the download has stopped, since the file may have grown after
    // it was first seen. It must still be incomplete, or there would be nothing to resume.
    const qint64 resumeFrom = QFileInfo(partPath).size();
    QVERIFY2(resumeFrom > 0 && resumeFrom < sizes.value(partPath), qPrintable(partPath));
    stopLauncher();
    QVERIFY(QFileInfo::exists(partPath));
    // Taking the launcher down may neither delete the partial file nor add to it.
    QCOMPARE(QFileInfo(partPath).size(), resumeFrom);

    // The next start offers the update again and continues that file.
    const int mark = int(m_nginx.accessLog().size());
    startLauncher();
    QVERIFY(waitForOnline());
    QVERIFY2(waitForPrimary(QStringLiteral("UPDATE"), 20000), qPrintable(primaryText()));
    QTest::mouseClick(primary(), Qt::LeftButton);
    QVERIFY2(waitForPrimary(QStringLiteral("PLAY")), qPrintable(primaryText()));
    QCOMPARE(m_game->installedVersion(), m_release.version);
    // Cuts the root with its slash from the front and the five characters of ".part" from the end:
    // "<root>/data/a.bin.part" becomes "data/a.bin".
    const QString relative = partPath.mid(m_root.size() + 1).chopped(5);
    bool resumed = false;
    const QList<NginxAccessEntry> log = m_nginx.accessLog();
    // Starts at the log length noted before the restart, so requests of the interrupted run cannot
    // count.
    for (int i = mark; i < log.size(); ++i) {
        const NginxAccessEntry &entry = log.at(i);
        // With 70000 bytes on disk the request must ask for "bytes=70000-" and get 206, partial
        // content. A 200 would mean the file was sent again from its beginning.
        if (entry.path == "/site/release/" + relative
            && entry.range == QStringLiteral("bytes=%1-").arg(resumeFrom) && entry.status == 206)
            resumed = true;
    }
    QVERIFY2(resumed, qPrintable("no resumed request for " + relative));
    QVERIFY(!QFileInfo::exists(partPath));
}

QTEST_MAIN(tst_MainWindowE2e)
#include "tst_mainwindow_e2e.moc"
