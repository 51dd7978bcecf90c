// The settings page: its rows in order, each writing its key or calling what
// it drives, the folder and free-space line, reset with its question, and the
// startup entry with its failure path.

#include "app/autostart.h"
#include "app/configmanager.h"
#include "app/format.h"
#include "app/paths.h"
#include "app/startup.h"
#include "app/platform/autostartentry.h"
#include "data/gameprofile.h"
#include "game/gamemanager.h"
#include "net/apiclient.h"
#include "pages/pathfield.h"
#include "pages/settingrow.h"
#include "pages/settingspage.h"
#include "support/gamestatedriver.h"
#include "support/logcapture.h"
#include "theme/motion.h"
#include "urlsink.h"
#include "widgets/channelpopup.h"
#include "widgets/channelselector.h"
#include "widgets/modaldialog.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <memory>

using namespace orvel;

namespace {

// Install size in bytes that makePage() puts into its copy of the profile unless a test passes
// another. freeSpaceLine() runs the same number through format::bytes(), so the expected text
// follows the formatter instead of repeating it, and passes 0 to check that the "needed" part is
// left out.
const qint64 kEstimate = 123456789;

// Exposes the state setter, so a test can put the orchestrator into a state
// without a download.
class TestGameManager : public GameManager
{
public:
    using GameManager::GameManager;
    void setState(GameState state, const QString &detail)
    {
        test::GameStateDriver::drive(*this, state, detail);
    }
};

// What answerNextDialog() read from the dialog it answered. The callback holds a raw pointer to
// it, so the object must stay alive until the callback has run; tests wait on shown before they
// compare the texts. shown stays false when no ModalDialog was active at that moment, and details
// stays empty when the dialog has no details box.
struct DialogSeen
{
    bool shown = false;
    QString title;
    QString body;
    QString details;
};

// Answers the next modal dialog once its event loop runs.
void answerNextDialog(bool accept, DialogSeen *seen)
{
    // Queue this before the action that opens the dialog: a dialog that runs its own event loop
    // holds up the calling test until something answers it, so a call placed after the action
    // would come too late. The timer fires once and does not look again if no dialog is up yet.
    QTimer::singleShot(0, qApp, [accept, seen] {
        auto *dialog = qobject_cast<ModalDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen->shown = true;
        seen->title = dialog->findChild<QLabel *>(QStringLiteral("title"))->text();
        seen->body = dialog->findChild<QLabel *>(QStringLiteral("body"))->text();
        if (auto *details = dialog->findChild<QPlainTextEdit *>(QStringLiteral("details")))
            seen->details = details->toPlainText();
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    });
}

// The folder field with no folder chosen: the default one, marked.
QString defaultFolderText()
{
    // The suffix is the only difference between "no folder chosen" and the same folder chosen by
    // hand; resetWhileTheDefaultFolderIsChosen() depends on that difference.
    return QDir::toNativeSeparators(GameManager::defaultInstallPath()) + QStringLiteral(" (default)");
}

QStringList expectedLabels()
{
    // The startup and tray rows depend on the desktop the test runs on, so the list is built at
    // run time: 11 labels with neither of them, 13 with both.
    QStringList labels{"Remember window size and position", "Check for updates on startup"};
    if (autostart::isSupported())
        labels << SettingsPage::startWithSystemLabel();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        labels << "Minimise to the system tray";
    // The optional rows sit directly before "Build branch". trayRowComesWithTheTray() uses that
    // label as its anchor when it inserts the late tray row, so a new launcher row placed between
    // them must be reflected there too.
    labels << "Build branch" << "Installation folder" << "Launch arguments" << "Verify game files"
           << "Download speed limit" << "Interface animations" << "Interface scale" << "Launcher logs"
           << "Reset launcher settings";
    return labels;
}

} // namespace

class tst_SettingsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowsInOrder();
    void togglesWriteTheirKeys_data();
    void togglesWriteTheirKeys();
    void animationsSwitchFollowsAtOnce();
    void launchArgumentsStoredOnEveryKeystroke();
    void speedLimitIsStoredInMegabytes();
    void freeSpaceLine_data();
    void freeSpaceLine();
    void folderFollowsTheOrchestrator();
    void browsePicksTheFolder_data();
    void browsePicksTheFolder();
    void openLogsMakesAndOpensTheFolder();
    void openLogsWithoutAFileManagerNamesTheFolder();
    void startWithSystemSaysWhatWillHappen_data();
    void startWithSystemSaysWhatWillHappen();
    void resetRefusedChangesNothing();
    void resetReturnsEveryRowToItsDefault();
    void resetWhileTheDefaultFolderIsChosen();
    void longFolderLosesItsMiddle();
    void trayRowComesWithTheTray();
    void startWithSystemWritesTheEntry();
    void startWithSystemFailurePutsTheBoxBack();
    void branchAndVerifyGoThroughTheOrchestrator();
    void everyControlIsReachableAndNamed();

private:
    std::unique_ptr<SettingsPage> makePage(qint64 estimate = kEstimate);
    QCheckBox *box(const QString &label) const;

    // Declared in order of dependence: the orchestrator is built from pointers to the three
    // objects above it, and the configuration lives under the temporary home. Members are
    // destroyed in reverse order, which matches what cleanup() does by hand.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<ConfigManager> m_config;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<TestGameManager> m_game;
    // Not owned. makePage() points it at the newest page, whose unique_ptr belongs to the test,
    // and box() looks rows up through it. It is valid only while that page lives, so call
    // makePage() again before using box() once a page has gone out of scope.
    SettingsPage *m_page = nullptr;
};

void tst_SettingsPage::initTestCase()
{
    // Sends QStandardPaths to its test locations instead of the user's own folders. It has to
    // happen before init() builds the first ConfigManager.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_SettingsPage::init()
{
    // A fresh home per test: the configuration, the logs and the autostart
    // entry all live under it.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // HOME must be replaced before any of the objects below is built, because they work out their
    // paths from it. The next two checks then prove that the data folder and the startup entry
    // really resolve under the temporary home; if one fails, the test function does not run, so
    // nothing is written to the real home.
    qputenv("HOME", QFile::encodeName(m_home->path()));
    QVERIFY2(paths::dataDirectory().startsWith(m_home->path()), qPrintable(paths::dataDirectory()));
    QVERIFY(AutostartEntry::desktopEntryPath().startsWith(m_home->path()));

    m_config = std::make_unique<ConfigManager>();
    m_api = std::make_unique<ApiClient>();
    m_network = std::make_unique<QNetworkAccessManager>();
    m_game = std::make_unique<TestGameManager>(m_config.get(), m_api.get(), m_network.get());
    theme::setAnimationsEnabled(true);
}

void tst_SettingsPage::cleanup()
{
    // The order matters: the orchestrator goes before the network, API and configuration objects
    // it was given as pointers, and the temporary home goes last, so the configuration is torn
    // down while its folder still exists. The page itself was already destroyed when the test
    // function returned.
    m_page = nullptr;
    m_game.reset();
    m_network.reset();
    m_api.reset();
    m_config.reset();
    m_home.reset();
    // The animation switch belongs to the whole process, not to a page. A test that stops halfway
    // with it off would otherwise pass that state on to the next one.
    theme::setAnimationsEnabled(true);
}

std::unique_ptr<SettingsPage> tst_SettingsPage::makePage(qint64 estimate)
{
    // Works on a copy, so changing the estimate leaves the shared profile as it was for the title
    // checks in other tests.
    GameProfile profile = GameProfile::instance();
    profile.estimatedInstallSize = estimate;
    auto page = std::make_unique<SettingsPage>(m_config.get(), m_game.get(), profile);
    page->resize(900, 700);
    m_page = page.get();
    return page;
}

QCheckBox *tst_SettingsPage::box(const QString &label) const
{
    // Gives null both when the page has no such row and when the row's control is not a check box,
    // so callers that cannot be sure of the row verify the result before they click.
    SettingRow *row = m_page->row(label);
    return row ? qobject_cast<QCheckBox *>(row->control()) : nullptr;
}

void tst_SettingsPage::rowsInOrder()
{
    auto page = makePage();
    QStringList labels;
    for (SettingRow *row : page->rows())
        labels << row->label();
    // Compares the whole list, so a missing, extra, repeated or swapped row fails here, not only a
    // wrong name.
    QCOMPARE(labels, expectedLabels());
    for (SettingRow *row : page->rows()) {
        QVERIFY2(!row->description().isEmpty(), qPrintable(row->label()));
        QVERIFY(!row->isPlanned());
        QVERIFY(row->control());
    }

    QStringList headers;
    for (QLabel *label : page->findChildren<QLabel *>()) {
        // Section headers are recognised by this piece of their style sheet, so restyling them
        // with another padding empties the list and fails the comparison below, even if the texts
        // are right.
        if (label->styleSheet().contains(QStringLiteral("padding-bottom: 6px")))
            headers << label->text();
    }
    QCOMPARE(headers, (QStringList{"Launcher", GameProfile::instance().title, "Appearance",
                                   "Maintenance"}));

#ifndef Q_OS_WIN
    QCOMPARE(SettingsPage::startWithSystemLabel(), QStringLiteral("Start with the session"));
    // The second argument is false because a fresh configuration has the tray setting off; the
    // first follows the desktop, as the sentence differs with and without a tray.
    QCOMPARE(page->row(SettingsPage::startWithSystemLabel())->description(),
             SettingsPage::startWithSystemDescription(QSystemTrayIcon::isSystemTrayAvailable(), false));
    QCOMPARE(page->row("Interface scale")->description(),
             QStringLiteral("The launcher follows your display scaling."));
#endif
    auto *scale = qobject_cast<QLabel *>(page->row("Interface scale")->control());
    QVERIFY(scale);
    // The row shows the page's own device pixel ratio as a whole percentage: a ratio of 1.25 must
    // read "125%".
    QCOMPARE(scale->text(), QStringLiteral("%1%").arg(qRound(page->devicePixelRatioF() * 100)));

    bool configLine = false;
    for (QLabel *label : page->findChildren<QLabel *>())
        configLine |= label->text() == QStringLiteral("Configuration: %1")
                                           .arg(QDir::toNativeSeparators(m_config->path()));
    QVERIFY2(configLine, "no configuration path line");
}

void tst_SettingsPage::togglesWriteTheirKeys_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("defaultValue");
    QTest::newRow("remember geometry") << "Remember window size and position"
                                       << "launcher.rememberWindowGeometry" << true;
    QTest::newRow("update check") << "Check for updates on startup" << "launcher.autoCheckUpdates"
                                  << true;
    QTest::newRow("animations") << "Interface animations" << "appearance.animations" << true;
    // Without a tray the page has no such row and box() would return null, so the case is added
    // only where a tray exists. trayRowComesWithTheTray() covers desktops without one.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QTest::newRow("tray") << "Minimise to the system tray" << "launcher.minimizeToTray" << false;
}

void tst_SettingsPage::togglesWriteTheirKeys()
{
    QFETCH(QString, label);
    QFETCH(QString, key);
    QFETCH(bool, defaultValue);
    {
        // The first page lives only inside this block. It is gone before the key is overwritten
        // below, so the second page has to read the odd value while it is being built and cannot
        // merely react to a change. Two clicks cover both directions: away from the default, then
        // back to it.
        auto page = makePage();
        QCheckBox *check = box(label);
        QVERIFY2(check, qPrintable(label));
        QCOMPARE(check->isChecked(), defaultValue);
        check->click();
        QCOMPARE(m_config->value(key), QVariant(!defaultValue));
        check->click();
        QCOMPARE(m_config->value(key), QVariant(defaultValue));
    }

    // A stored value of another type shows its boolean reading; a toggle
    // writes a real boolean.
    m_config->setValue(key, 0);
    auto page = makePage();
    QCheckBox *check = box(label);
    QVERIFY(!check->isChecked());
    check->click();
    // The type is checked apart from the value, because an integer 1 would pass toBool() as well.
    QCOMPARE(m_config->value(key).typeId(), int(QMetaType::Bool));
    QCOMPARE(m_config->value(key).toBool(), true);
}

void tst_SettingsPage::animationsSwitchFollowsAtOnce()
{
    auto page = makePage();
    QCheckBox *check = box("Interface animations");
    QVERIFY(theme::animationsEnabled());
    // No event loop runs between the click and the check, so the page must apply the setting
    // within the click itself; a change that waited for a timer or for the saved file would fail
    // here.
    check->click();
    QVERIFY2(!theme::animationsEnabled(), "the switch did not follow the box");
    QCOMPARE(m_config->boolValue("appearance.animations", true), false);
    check->click();
    QVERIFY(theme::animationsEnabled());
}

void tst_SettingsPage::launchArgumentsStoredOnEveryKeystroke()
{
    m_config->setValue("game.launchArguments", "-old");
    auto page = makePage();
    QLineEdit *field = page->launchArgumentsField();
    QCOMPARE(field->text(), QStringLiteral("-old"));
    QCOMPARE(field->placeholderText(), QStringLiteral("-windowed -log"));
    field->clear();
    QCOMPARE(m_config->stringValue("game.launchArguments"), QString());
    // One key is sent and checked by itself: the store must already hold "-" while the field still
    // has focus, which rules out storing only on Enter or when focus leaves.
    QTest::keyClick(field, Qt::Key_Minus);
    QCOMPARE(m_config->stringValue("game.launchArguments"), QStringLiteral("-"));
    QTest::keyClicks(field, "log");
    QCOMPARE(m_config->stringValue("game.launchArguments"), QStringLiteral("-log"));
    // After the field was cleared and four characters typed, the store still has a save
    // outstanding. The page therefore hands over each value and leaves writing the file to the
    // store.
    QVERIFY2(m_config->hasPendingSave(), "the writes are not batched through the store");
}

void tst_SettingsPage::freeSpaceLine_data()
{
    QTest::addColumn<QString>("folder"); // relative to the temporary home; "-" for none
    QTest::addColumn<qint64>("estimate");
    QTest::newRow("not chosen") << "-" << kEstimate;
    QTest::newRow("existing folder") << "games" << kEstimate;
    // Only "games" is created by the test, so the three levels below it are missing. The line must
    // still name a volume, and the page may not create the folders just to measure them.
    QTest::newRow("folder not made yet") << "games/not/there/yet" << kEstimate;
    QTest::newRow("no estimate") << "games" << qint64(0);
}

void tst_SettingsPage::freeSpaceLine()
{
    QFETCH(QString, folder);
    QFETCH(qint64, estimate);
    QVERIFY(QDir(m_home->path()).mkpath("games"));
    // "-" becomes an empty path and the key is left unset, which is how "no folder chosen" is
    // stored.
    const QString path = folder == QLatin1String("-") ? QString() : QDir(m_home->path()).filePath(folder);
    if (!path.isEmpty())
        m_config->setValue("game.installPath", path);

    auto page = makePage(estimate);
    const QString line = page->freeSpaceLabel()->text();
    // Not chosen: the default folder is the one in use, and is shown so.
    const QString shown = path.isEmpty() ? defaultFolderText() : QDir::toNativeSeparators(path);
    QCOMPARE(page->installFolderField()->fullText(), shown);
    QCOMPARE(page->installFolderField()->toolTip(), shown);
    if (path.isEmpty())
        QVERIFY2(!QFileInfo::exists(GameManager::defaultInstallPath()), "the page made the folder");
    // For "games" the folder exists because the test made it, so that case is exempt. An empty
    // path never exists and passes by itself. The check after this one looks at the topmost
    // missing folder, which also catches a page that made only part of the chain.
    QVERIFY2(!QFileInfo::exists(path) || folder == QLatin1String("games"), "the page made the folder");
    QVERIFY2(!QDir(m_home->path()).exists("games/not"), "the page made the missing folder");

    const QStorageInfo volume(m_home->path());
    const QString onVolume = QStringLiteral(" free on %1").arg(QDir::toNativeSeparators(volume.rootPath()));
    const QString needed = QStringLiteral("  ·  %1 needed for a full install").arg(format::bytes(estimate));
    // The amount of free space can change between the page's reading and this one, so only the end
    // of the line is compared. On a volume mounted at "/" the case without an estimate must end in
    // " free on /", and the others go on with the size needed. The next check makes sure that some
    // amount stands before " free".
    QVERIFY2(line.endsWith(estimate > 0 ? onVolume + needed : onVolume), qPrintable(line));
    QVERIFY2(!line.startsWith(QLatin1String(" free")), qPrintable(line));
}

void tst_SettingsPage::folderFollowsTheOrchestrator()
{
    auto page = makePage();
    QCOMPARE(page->installFolderField()->fullText(), defaultFolderText());
    const QString chosen = QDir(m_home->path()).filePath("Chosen");
    // Set on the orchestrator, not on the page, so the field can only change if the page listens
    // to it. The folder is never created, and the free-space line must still work.
    m_game->setInstallPath(chosen);
    QCOMPARE(page->installFolderField()->fullText(), QDir::toNativeSeparators(chosen));
    QVERIFY(page->freeSpaceLabel()->text().contains(QLatin1String(" free on ")));
    QVERIFY(page->installFolderField()->isReadOnly());
}

void tst_SettingsPage::browsePicksTheFolder_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("chosen") << true;
    QTest::newRow("cancelled") << false;
}

void tst_SettingsPage::browsePicksTheFolder()
{
    QFETCH(bool, accept);
    const QString target = QDir(m_home->path()).filePath("Library");
    QVERIFY(QDir().mkpath(target));
    // With no folder chosen the dialog opens on the default games folder.
    QVERIFY(QDir().mkpath(paths::defaultGamesDirectory()));
    auto page = makePage();

    QString caption;
    QString startFolder;
    // Queued before browseInstallFolder(), which may not return until the dialog is answered. The
    // callback writes to locals by reference; the wait for a caption after the call keeps them
    // alive until it has run, whether or not the call blocks.
    QTimer::singleShot(0, qApp, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        caption = dialog->windowTitle();
        startFolder = dialog->directory().absolutePath();
        if (accept) {
            dialog->setDirectory(target);
            dialog->selectFile(target);
            // QFileDialog::accept() is protected, so it is called by name through the meta-object
            // system.
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
    });
    page->browseInstallFolder();
    QTRY_VERIFY(!caption.isEmpty());

    QCOMPARE(caption, QStringLiteral("Choose where to install %1").arg(GameProfile::instance().title));
    QCOMPARE(startFolder, QDir(paths::defaultGamesDirectory()).absolutePath());
    if (!accept) {
        // An empty path means that none was chosen. Cancelling must leave it so, and not store the
        // folder the dialog happened to open on.
        QCOMPARE(m_game->installPath(), QString());
        QCOMPARE(page->installFolderField()->fullText(), defaultFolderText());
        return;
    }
    QCOMPARE(m_game->installPath(), target);
    QCOMPARE(page->installFolderField()->fullText(), QDir::toNativeSeparators(target));
}

void tst_SettingsPage::openLogsMakesAndOpensTheFolder()
{
    // Must exist before the click: it collects the file URLs that would otherwise go to the
    // desktop's file manager, and the test compares them below.
    orvel::test::UrlSink sink({QStringLiteral("file")});
    orvel::test::LogCapture log;
    auto page = makePage();
    // The folder must be missing here, after the page is built, or finding it later would not show
    // that the click created it.
    QVERIFY(!QFileInfo::exists(paths::logsDirectory()));
    auto *logs = qobject_cast<QPushButton *>(page->row("Launcher logs")->control());
    QVERIFY(logs);
    QCOMPARE(logs->text(), QStringLiteral("Open logs"));
    logs->click();

    QVERIFY(QFileInfo(paths::logsDirectory()).isDir());
    QCOMPARE(sink.opened, QList<QUrl>{QUrl::fromLocalFile(paths::logsDirectory())});
    QCOMPARE(log.count("Opening log folder", "orvel.ui"), 1);
}

void tst_SettingsPage::openLogsWithoutAFileManagerNamesTheFolder()
{
#ifdef Q_OS_WIN
    QSKIP("Windows always has its file manager");
#else
    // Logs an earlier build left in the data folder join the current ones.
    QVERIFY(QDir().mkpath(paths::earlierLogsDirectory()));
    {
        // The inner block closes the file, so its contents are written out before the click moves
        // it. The two last checks look for it under the current log folder and expect the earlier
        // folder to be gone.
        QFile old(QDir(paths::earlierLogsDirectory()).filePath("launcher-20260101-100000.log"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier\n");
    }
    auto page = makePage();
    auto *logs = qobject_cast<QPushButton *>(page->row("Launcher logs")->control());
    QVERIFY(logs);

    // Nothing on the PATH that could open a folder.
    QTemporaryDir emptyBin;
    QVERIFY(emptyBin.isValid());
    const QByteArray oldPath = qgetenv("PATH");
    // PATH belongs to the whole process, so it is put back right after the click and before the
    // first check, since a failing check returns from the function and would leave the empty PATH
    // to the tests that follow.
    qputenv("PATH", QFile::encodeName(emptyBin.path()));
    DialogSeen seen;
    answerNextDialog(true, &seen);
    logs->click();
    qputenv("PATH", oldPath);

    QTRY_VERIFY2(seen.shown, "no dialog named the log folder");
    QCOMPARE(seen.title, SettingsPage::logFolderUnopenedTitle());
    // Checked apart from the full comparison below, which takes its text from the page's own
    // function and would still pass if that text stopped naming the folder.
    QVERIFY2(seen.body.contains(QDir::toNativeSeparators(paths::logsDirectory())), qPrintable(seen.body));
    QCOMPARE(seen.body, SettingsPage::logFolderUnopenedMessage(paths::logsDirectory()));
    QVERIFY(QFileInfo::exists(QDir(paths::logsDirectory()).filePath("launcher-20260101-100000.log")));
    QVERIFY(!QFileInfo::exists(paths::earlierLogsDirectory()));
#endif
}

void tst_SettingsPage::startWithSystemSaysWhatWillHappen_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("minimizeToTray");
    QTest::addColumn<QString>("expected");

#ifdef Q_OS_WIN
    const QString area = "system tray";
#else
    const QString area = "notification area";
#endif
    QTest::newRow("waits in the tray") << true << true
        << "Launch automatically when you sign in, minimised to the " + area + ".";
    QTest::newRow("tray setting off") << true << false
        << "Launch automatically when you sign in; the launcher window opens. Turn on "
           "\"Minimise to the system tray\" to start in the " + area + " instead.";
    QTest::newRow("no tray") << false << true
        << "Launch automatically when you sign in; the launcher window opens, as this desktop "
           "has no " + area + ".";
    QTest::newRow("no tray, setting off") << false << false
        << "Launch automatically when you sign in; the launcher window opens, as this desktop "
           "has no " + area + ".";
}

void tst_SettingsPage::startWithSystemSaysWhatWillHappen()
{
    QFETCH(bool, tray);
    QFETCH(bool, minimizeToTray);
    QFETCH(QString, expected);
    QCOMPARE(SettingsPage::startWithSystemDescription(tray, minimizeToTray), expected);
    // The promise matches what a start with the switch does.
    QCOMPARE(expected.contains("minimised to"),
             startup::opensToTray({"OrvelLauncher", "--autostart"}, minimizeToTray, tray));

    // The page tells what this desktop will do.
    if (tray == QSystemTrayIcon::isSystemTrayAvailable()) {
        m_config->setValue("launcher.minimizeToTray", minimizeToTray);
        auto page = makePage();
        QCOMPARE(page->row(SettingsPage::startWithSystemLabel())->description(), expected);
    }
}

void tst_SettingsPage::resetRefusedChangesNothing()
{
    auto page = makePage();
    // Both values are moved off their defaults first; otherwise a reset that went ahead despite
    // the refusal would leave nothing to see. Afterwards the controls and the store are checked
    // separately, as either could change without the other.
    page->launchArgumentsField()->setText("-keep");
    box("Check for updates on startup")->click();
    DialogSeen seen;
    answerNextDialog(false, &seen);
    page->resetSettings();
    QTRY_VERIFY(seen.shown);
    QCOMPARE(seen.title, QStringLiteral("Reset launcher settings"));
    QCOMPARE(seen.body, QStringLiteral("Every launcher setting will return to its default, including "
                                       "your chosen installation folder.\n\nInstalled game files are "
                                       "not affected."));
    QCOMPARE(page->launchArgumentsField()->text(), QStringLiteral("-keep"));
    QCOMPARE(m_config->stringValue("game.launchArguments"), QStringLiteral("-keep"));
    QCOMPARE(m_config->boolValue("launcher.autoCheckUpdates", true), false);
    QVERIFY(!box("Check for updates on startup")->isChecked());
}

void tst_SettingsPage::resetReturnsEveryRowToItsDefault()
{
    auto page = makePage();
    page->launchArgumentsField()->setText("-windowed");
    box("Remember window size and position")->click();
    box("Check for updates on startup")->click();
    box("Interface animations")->click();
    QVERIFY(!theme::animationsEnabled());
    m_game->setInstallPath(QDir(m_home->path()).filePath("Games"));
    // Confirms that the folder really left its default, so the same comparison after the reset
    // means something.
    QVERIFY(page->installFolderField()->fullText() != defaultFolderText());

    orvel::test::LogCapture log;
    DialogSeen seen;
    answerNextDialog(true, &seen);
    page->resetSettings();
    QTRY_VERIFY(seen.shown);

    QCOMPARE(page->launchArgumentsField()->text(), QString());
    QCOMPARE(page->installFolderField()->fullText(), defaultFolderText());
    QVERIFY2(page->freeSpaceLabel()->text().contains(QLatin1String(" free on ")),
             qPrintable(page->freeSpaceLabel()->text()));
    QVERIFY(box("Remember window size and position")->isChecked());
    QVERIFY(box("Check for updates on startup")->isChecked());
    QVERIFY(box("Interface animations")->isChecked());
    QVERIFY2(theme::animationsEnabled(), "the animation switch stayed off after the reset");
    // Compares the whole document, so a key that has no row on the page, or one left behind by the
    // reset, is caught as well.
    QCOMPARE(m_config->document(), ConfigManager::defaults());
    QCOMPARE(log.count("Launcher settings reset from the settings page", "orvel.ui"), 1);
}

// Chosen by hand, the default folder is shown as any other; after a reset
// it is the default again. The orchestrator announces nothing then (the
// folder in use did not change), so only the page's own refresh can say so.
void tst_SettingsPage::resetWhileTheDefaultFolderIsChosen()
{
    // Written straight to the store. A stored path counts as chosen even when it equals the
    // default, so the field must show it without the "(default)" mark.
    m_config->setValue("game.installPath", GameManager::defaultInstallPath());
    auto page = makePage();
    const QString plain = QDir::toNativeSeparators(GameManager::defaultInstallPath());
    QCOMPARE(page->installFolderField()->fullText(), plain);

    QSignalSpy announced(m_game.get(), &GameManager::installPathChanged);
    DialogSeen seen;
    answerNextDialog(true, &seen);
    page->resetSettings();
    QTRY_VERIFY(seen.shown);
    QCOMPARE(m_game->installPath(), QString());
    QCOMPARE(announced.count(), 0);
    QCOMPARE(page->installFolderField()->fullText(), defaultFolderText());
}

void tst_SettingsPage::longFolderLosesItsMiddle()
{
    const QString deep = QDir(m_home->path())
                             .filePath("a folder with a rather long name/and another one below "
                                       "it/and a third/and a fourth for good measure/Cold Meridian");
    m_config->setValue("game.installPath", deep);
    auto page = makePage();
    page->resize(820, 600);
    // The page has to be on screen for the layout to give the field its real width; the shortened
    // text depends on that width.
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    PathField *field = page->installFolderField();
    const QString full = QDir::toNativeSeparators(deep);
    QCOMPARE(field->fullText(), full);
    QCOMPARE(field->toolTip(), full);
    const QString shown = field->text();
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    // Splits the shown text at the ellipsis. For "/tmp…/Cold Meridian" the head is "/tmp" and the
    // tail "/Cold Meridian": the head must start the full path and be longer than three
    // characters, and the tail must end it with the last folder whole. The full path stays
    // available in fullText() and the tooltip.
    const QString head = shown.section(QChar(0x2026), 0, 0);
    const QString tail = shown.section(QChar(0x2026), 1);
    QVERIFY2(head.size() > 3 && full.startsWith(head), qPrintable(shown));
    QVERIFY2(full.endsWith(tail) && tail.endsWith(QLatin1String("Cold Meridian")), qPrintable(shown));
    QVERIFY2(field->fontMetrics().horizontalAdvance(shown) < field->width(), qPrintable(shown));
}

// A panel that starts after the launcher brings the tray later: the row is
// offered then, in its place among the launcher's rows, and works.
void tst_SettingsPage::trayRowComesWithTheTray()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("This desktop has a system tray from the start");
    auto page = makePage();
    const QString label = QStringLiteral("Minimise to the system tray");
    QVERIFY(!page->row(label));
    page->setTrayAvailable(false);
    QVERIFY(!page->row(label));

    page->setTrayAvailable(true);
    // The second call repeats a state the page already knows and must not add another row; the
    // exact list comparison below would show a duplicate.
    page->setTrayAvailable(true);
    QStringList labels;
    for (SettingRow *row : page->rows())
        labels << row->label();
    QStringList expected = expectedLabels();
    // expectedLabels() leaves the row out because this desktop has no tray. With the startup row
    // present "Build branch" is at index 3, so the tray row takes index 3 and "Build branch" moves
    // to 4.
    expected.insert(expected.indexOf("Build branch"), label);
    QCOMPARE(labels, expected);

    QCheckBox *check = box(label);
    QVERIFY(check);
    QVERIFY(!check->isChecked());
    check->click();
    QCOMPARE(m_config->value("launcher.minimizeToTray"), QVariant(true));
}

void tst_SettingsPage::startWithSystemWritesTheEntry()
{
    auto page = makePage();
    QCheckBox *check = box(SettingsPage::startWithSystemLabel());
    QVERIFY(check);
    QVERIFY(!check->isChecked());
    check->click();
    // Asked of the autostart code and not of the page, so the click must have changed the real
    // entry as well as the stored flag.
    QVERIFY(autostart::isEnabled());
    QCOMPARE(autostart::currentEntry(), autostart::command());
    QCOMPARE(m_config->value("launcher.startWithWindows"), QVariant(true));
    check->click();
    QVERIFY(!autostart::isEnabled());
    QCOMPARE(m_config->value("launcher.startWithWindows"), QVariant(false));

    // The row shows the entry, not the stored flag.
    QVERIFY(autostart::setEnabled(true));
    m_config->setValue("launcher.startWithWindows", false);
    auto second = makePage();
    QVERIFY(box(SettingsPage::startWithSystemLabel())->isChecked());
}

void tst_SettingsPage::startWithSystemFailurePutsTheBoxBack()
{
    // A file where the autostart folder should be: the entry cannot be written.
    const QString folder = QFileInfo(AutostartEntry::desktopEntryPath()).absolutePath();
    // Creates the parent of the autostart folder only. For an entry at a/b/c.desktop, a is made as
    // a folder and b becomes a plain file, so nothing can be created inside b.
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    auto page = makePage();
    QCheckBox *check = box(SettingsPage::startWithSystemLabel());
    DialogSeen seen;
    answerNextDialog(true, &seen);
    check->click();
    QTRY_VERIFY(seen.shown);
    // Once the entry could not be written, the box, the entry and the stored flag must all agree
    // on "off"; a box left ticked would promise a start that will not happen.
    QVERIFY2(!check->isChecked(), "the box shows a startup entry that does not exist");
    QVERIFY(!autostart::isEnabled());
    QCOMPARE(m_config->value("launcher.startWithWindows"), QVariant(false));
    QCOMPARE(seen.title, QStringLiteral("Could not change startup setting"));
    QCOMPARE(seen.body, SettingsPage::startWithSystemFailureMessage());
    QCOMPARE(seen.details, SettingsPage::startWithSystemFailureDetail());
#ifndef Q_OS_WIN
    QCOMPARE(seen.details, QStringLiteral("Desktop entry: %1").arg(AutostartEntry::desktopEntryPath()));
#endif
}

void tst_SettingsPage::branchAndVerifyGoThroughTheOrchestrator()
{
    auto page = makePage();
    ChannelSelector *selector = page->channelSelector();
    QCOMPARE(selector->channelId(), m_game->currentChannel());

    // The selector shows what the orchestrator announces.
    emit m_game->channelChanged(QStringLiteral("beta"));
    QCOMPARE(selector->channelId(), QStringLiteral("beta"));

    // A pick goes to the orchestrator, which refuses it mid-download.
    QSignalSpy errors(m_game.get(), &GameManager::errorOccurred);
    m_game->setState(GameState::Downloading, QString());
    // Emitted as if the player had picked a branch. The orchestrator refuses with one error and
    // announces no change, so the selector must stay on the last announced branch, "beta".
    emit selector->channelSelected(QStringLiteral("playtest"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().first().toString().contains(QLatin1String("switching branch")),
             qPrintable(errors.first().first().toString()));
    QCOMPARE(selector->channelId(), QStringLiteral("beta"));

    // "Verify files" asks the orchestrator, which has nothing to verify against.
    m_game->setState(GameState::NotInstalled, QString());
    auto *verify = qobject_cast<QPushButton *>(page->row("Verify game files")->control());
    QVERIFY(verify);
    QCOMPARE(verify->text(), QStringLiteral("Verify files"));
    verify->click();
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors.last().first().toString().contains(QLatin1String("file list to verify")));
}

void tst_SettingsPage::speedLimitIsStoredInMegabytes()
{
    m_config->setValue(QStringLiteral("launcher.downloadSpeedLimit"), 2.5);
    auto page = makePage();
    QDoubleSpinBox *limit = nullptr;
    for (SettingRow *row : page->rows()) {
        if (row->label() == QLatin1String("Download speed limit"))
            limit = qobject_cast<QDoubleSpinBox *>(row->control());
    }
    QVERIFY(limit);
    QCOMPARE(limit->value(), 2.5);
    QCOMPARE(limit->text(), QStringLiteral("2.5 MB/s"));
    limit->setValue(0.0);
    // Off is the lowest value, and stored as none.
    QCOMPARE(limit->text(), QStringLiteral("Off"));
    // The fallback of -1 is not a limit the row can show, so a missing key cannot be mistaken for
    // a stored 0.
    QCOMPARE(m_config->value(QStringLiteral("launcher.downloadSpeedLimit"), -1).toDouble(), 0.0);
    limit->setValue(12.0);
    QCOMPARE(m_config->value(QStringLiteral("launcher.downloadSpeedLimit"), -1).toDouble(), 12.0);
    // A reset takes the row back to Off with the stored value.
    m_config->resetToDefaults();
    QCOMPARE(limit->text(), QStringLiteral("Off"));
    QCOMPARE(m_config->document(), ConfigManager::defaults());
}

void tst_SettingsPage::everyControlIsReachableAndNamed()
{
    auto page = makePage();
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    int controls = 0;
    for (SettingRow *row : page->rows()) {
        QWidget *control = row->control();
        // findChildren() does not include the control itself, and a control may be a container
        // with several parts inside, so both are gathered.
        QList<QWidget *> widgets{control};
        widgets += control->findChildren<QWidget *>();
        for (QWidget *widget : widgets) {
            const bool interactive = qobject_cast<QAbstractButton *>(widget)
                                     || qobject_cast<QLineEdit *>(widget)
                                     || qobject_cast<ChannelSelector *>(widget);
            if (!interactive)
                continue;
            ++controls;
            // A bit test: StrongFocus includes the Tab bit and passes, while ClickFocus alone or
            // NoFocus fails, as the keyboard could not reach the control.
            QVERIFY2(widget->focusPolicy() & Qt::TabFocus, qPrintable(row->label()));
            const auto *button = qobject_cast<QAbstractButton *>(widget);
            // A button may rely on its own text as its name. Fields and the branch selector have
            // no such text and need an accessible name set.
            QVERIFY2(!widget->accessibleName().isEmpty() || (button && !button->text().isEmpty()),
                     qPrintable(row->label()));
        }
    }
    // Keeps the loop from passing because it found nothing to check. It is a lower bound, as the
    // number of rows differs between desktops.
    QVERIFY(controls >= 10);
    auto *check = box("Interface animations");
    QCOMPARE(check->accessibleName(), QStringLiteral("Interface animations"));
    // What a screen reader says is what the player reads.
    for (QPushButton *button : page->findChildren<QPushButton *>()) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(accessible->text(QAccessible::Name), button->text());
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(page->row("Launcher logs")->control())
                 ->text(QAccessible::Name),
             QStringLiteral("Open logs"));
}

QTEST_MAIN(tst_SettingsPage)
#include "moc_urlsink.cpp"
#include "tst_settingspage.moc"
