// The action bar against a real game manager: the state table, the
// information line from the installed build and the pending download,
// progress texts, and the two buttons driving the manager. Manifests and
// files come from the in-process HTTPS server.

#include "game/profileoverride.h"

#include "app/configmanager.h"
#include "app/format.h"
#include "data/gameprofile.h"
#include "data/manifest.h"
#include "game/gamemanager.h"
#include "install/installmanager.h"
#include "net/apiclient.h"
#include "pages/actionbar.h"
#include "pages/primarybutton.h"
#include "pages/progresstrack.h"
#include "pages/statusbadge.h"
#include "support/gamestatedriver.h"
#include "support/httpstestserver.h"
#include "support/testca.h"
#include "support/testdata.h"
#include "theme/motion.h"
#include "theme/theme.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace orvel;
using namespace orvel::test;

namespace {

// The sizes are picked so the sums can be told apart: build 1.4.2 holds 5000 + 3000 = 8000 bytes,
// while the installed a.pak has 3000 bytes of other content. The old file therefore matches
// neither the size nor the hash of the new one, and an update has to fetch both files, the same
// 8000 bytes as a first install.
const QByteArray kOldA(3000, 'o');
const QByteArray kNewA(5000, 'a');
const QByteArray kNewB(3000, 'b');

// Builds the manifest from the real contents, so hash and size agree with whatever bytes the
// caller passes. The same helper feeds the test server and the builds laid out by hand, which
// keeps both sides in one format.
QJsonObject manifestJson(const QString &version, int build,
                         const QList<QPair<QString, QByteArray>> &files)
{
    QJsonArray list;
    for (const auto &[path, content] : files) {
        list.append(QJsonObject{{"path", path},
                                {"sha256", sha256Hex(content)},
                                {"size", double(content.size())}});
    }
    // No "executable": these builds do not list one among their files, and
    // the install location then falls back to the profile's.
    return QJsonObject{{"version", version}, {"build", build}, {"files", list}};
}

// Exposes the one step the bar's table needs: any state, on demand.
class DrivenGameManager : public GameManager
{
public:
    using GameManager::GameManager;
    void setState(GameState state, const QString &detail)
    {
        GameStateDriver::drive(*this, state, detail);
    }
};

// One bar with its own manager and its own temporary game folder, built anew by each test that
// needs it. The member order matters: bar and game hold raw pointers to what is declared above
// them, and members are destroyed in reverse, so the bar goes first, then the manager, then the
// network, api and config it was given.
struct Rig
{
    // Deletes the folder when destroyed. As the first member it goes last, after the manager that
    // may still have files open in it.
    QTemporaryDir folder;
    QString root;
    ConfigManager config;
    ApiClient api;
    QNetworkAccessManager network;
    // Held by pointer because it can be built only in the constructor body, once the settings are
    // written.
    std::unique_ptr<DrivenGameManager> game;
    std::unique_ptr<ActionBar> bar;

    // With autoCheck true, start() also leads to a manifest request; with false, a test stays off
    // the server until it asks for something itself.
    explicit Rig(bool autoCheck)
    {
        root = folder.filePath(QStringLiteral("Game"));
        // Both settings are written before the manager is constructed, so it sees the temporary
        // folder and the check setting from its first moment.
        config.setValue(QStringLiteral("game.installPath"), root);
        config.setValue(QStringLiteral("launcher.autoCheckUpdates"), autoCheck);
        game = std::make_unique<DrivenGameManager>(&config, &api, &network);
        bar = std::make_unique<ActionBar>(game.get(), nullptr);
        // A fixed width that longTextElides() compares against later to show that a long path does
        // not stretch the bar.
        bar->resize(1100, 72);
    }

    // An installed build laid out by hand, without any download.
    bool installBuild(const QString &version, const QList<QPair<QString, QByteArray>> &files)
    {
        for (const auto &[path, content] : files) {
            if (!writeFile(QDir(root).filePath(path), content))
                return false;
        }
        // A separate InstallManager writes the record, and nothing is handed to the rig's game
        // manager directly. Tests therefore call this before start(), so that the build is already
        // in place when the manager starts.
        InstallManager install;
        install.setInstallRoot(root);
        QString error;
        const Manifest manifest = Manifest::fromJson(manifestJson(version, 1, files), &error);
        // An invalid manifest short-circuits to false and is not recorded. Callers wrap the result
        // in QVERIFY, so a bad fixture ends the test before the bar is looked at.
        return manifest.valid && install.recordInstalled(manifest);
    }

    // Build 1.0 with one file.
    bool installOld()
    {
        return installBuild(QStringLiteral("1.0"), {{QStringLiteral("data/a.pak"), kOldA}});
    }

    // Searches the bar's whole child tree by object name and returns nullptr when no label carries
    // it. It gives access to the text as painted, which can be shorter than what informationText()
    // returns.
    QLabel *line(const char *name) const { return bar->findChild<QLabel *>(QLatin1String(name)); }
};

} // namespace

// The tests reach the bar in two ways. Some force a state with setState() and emit the manager's
// progress signals by hand, which makes the bar's reaction checkable at once; others call start()
// or click the buttons and wait for real requests to the server. Every test builds a fresh Rig, so
// only the server, the profile override and the animation switch outlive a test, and init() and
// cleanup() reset the server and the switch.
class TestActionBar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void construction();
    void stateTable_data();
    void stateTable();
    void busyStatesKeepProgressText();
    void information_data();
    void information();
    void channelChangeRefreshes();
    void downloadProgress_data();
    void downloadProgress();
    void verificationProgress_data();
    void verificationProgress();
    void retryStartsCheck();
    void cancelStopsDownload();
    void cancelStopsVerification();
    void outsideTextStaysPlain();
    void longTextElides();
    void cancelledUpdateSaysWhatIsLeft_data();
    void cancelledUpdateSaysWhatIsLeft();

private:
    // Listens once for the whole run, since its address is written into the profile. The responses
    // and request counts are renewed before each test.
    HttpsTestServer m_server;
};

// The order counts: the test certificate has to be trusted before the first request, and the
// server has to listen before its URLs can be written into the profile. When a check fails here,
// Qt Test does not run the test functions at all.
void TestActionBar::initTestCase()
{
    // Redirects the standard paths to test locations, so that settings and data of the user
    // running the tests are left alone.
    QStandardPaths::setTestModeEnabled(true);
    Theme::apply();
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    TestCa::shared().trustInDefaultConfiguration();
    QVERIFY2(m_server.listen(), qPrintable(m_server.error()));

    // The built-in profile with its manifests on the test server, so that any
    // other program that reads the profile meanwhile sees the same texts.
    QFile builtIn(QStringLiteral(":/data/game.json"));
    QVERIFY(builtIn.open(QIODevice::ReadOnly));
    QJsonObject profile = QJsonDocument::fromJson(builtIn.readAll()).object();
    QJsonArray channels;
    for (const QJsonValue &value : profile.value(QStringLiteral("channels")).toArray()) {
        // toObject() returns a copy, so the changed entry has to go into a new array that then
        // replaces the old one.
        QJsonObject entry = value.toObject();
        // The channel id becomes the first path segment: "release" gives /release/manifest.json,
        // the path init() fills. The files of that build are served below the same segment.
        entry.insert(QStringLiteral("manifest"),
                     m_server.url(entry.value(QStringLiteral("id")).toString() + "/manifest.json")
                         .toString());
        channels.append(entry);
    }
    profile.insert(QStringLiteral("channels"), channels);
    QString error;
    QVERIFY2(loadProfileOverride(profile, &error), qPrintable(error));
    // The expected "BRANCH RELEASE" texts and the /release/ paths in this class depend on this
    // default, so a changed profile fails here with a clear cause and not in a dozen tests later.
    QCOMPARE(GameProfile::instance().defaultChannel, QStringLiteral("release"));
}

void TestActionBar::init()
{
    // Drops what the previous test set up, such as a stalled b.pak, and sets the request counts
    // back to zero, which retryStartsCheck() relies on when it expects exactly one.
    m_server.clearResponses();
    m_server.clearRequests();
    theme::setAnimationsEnabled(true);
    const QJsonObject latest = manifestJson(
        QStringLiteral("1.4.2"), 3,
        {{QStringLiteral("data/a.pak"), kNewA}, {QStringLiteral("data/b.pak"), kNewB}});
    m_server.setResponse(QStringLiteral("/release/manifest.json"),
                         TestResponse::json(QJsonDocument(latest).toJson()));
    TestResponse a;
    a.body = kNewA;
    // Lets the server answer range requests, so a download can go on from a part file instead of
    // starting over.
    a.honourRange = true;
    m_server.setResponse(QStringLiteral("/release/data/a.pak"), a);
    TestResponse b;
    b.body = kNewB;
    b.honourRange = true;
    m_server.setResponse(QStringLiteral("/release/data/b.pak"), b);
}

// Runs after a failed test too. Some tests leave a response stalled or unanswered, and those
// connections would otherwise reach into the next test; others switch animations off.
void TestActionBar::cleanup()
{
    m_server.closeAllConnections();
    theme::setAnimationsEnabled(true);
}

// Checks the bar before start() and before any state change: it already has to show the manager's
// initial Checking state and the default channel.
void TestActionBar::construction()
{
    Rig rig(false);
    QCOMPARE(rig.bar->height(), 72);
    QCOMPARE(rig.bar->primaryButton()->text(), QStringLiteral("CHECKING"));
    QCOMPARE(rig.bar->statusText(), GameManager::stateName(GameState::Checking));
    QCOMPARE(rig.bar->cancelButton()->text(), QStringLiteral("Cancel"));
    QCOMPARE(rig.bar->cancelButton()->property("role").toString(), QStringLiteral("secondary"));
    QCOMPARE(rig.bar->progressTrack()->height(), 3);
    QCOMPARE(rig.bar->informationText(), QStringLiteral("BRANCH RELEASE"));

    rig.bar->setServiceStatus(ServiceStatus::Online, QStringLiteral("Build 1.4.2"));
    QCOMPARE(rig.bar->statusBadge()->status(), ServiceStatus::Online);
    QCOMPARE(rig.bar->statusBadge()->toolTip(), QStringLiteral("Build 1.4.2"));
}

void TestActionBar::stateTable_data()
{
    // The state travels as an int so that the last row can carry 99, a value without an
    // enumerator.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("track");
    QTest::addColumn<bool>("sweep");
    QTest::addColumn<bool>("cancel");

    using S = GameState;
    QTest::newRow("Checking") << int(S::Checking) << "CHECKING" << false << false << false << false << false;
    QTest::newRow("NotInstalled") << int(S::NotInstalled) << "INSTALL" << false << true << false << false << false;
    QTest::newRow("Installed") << int(S::Installed) << "PLAY" << false << true << false << false << false;
    QTest::newRow("UpdateAvailable") << int(S::UpdateAvailable) << "UPDATE" << false << true << false << false << false;
    QTest::newRow("Downloading") << int(S::Downloading) << "DOWNLOADING" << true << false << true << false << true;
    // The one row with a sweeping track, and the one busy state without Cancel: installing reports
    // no fraction here and cannot be stopped from the bar.
    QTest::newRow("Installing") << int(S::Installing) << "INSTALLING" << true << false << true << true << false;
    QTest::newRow("Verifying") << int(S::Verifying) << "VERIFYING" << true << false << true << false << true;
    QTest::newRow("Repairing") << int(S::Repairing) << "REPAIRING" << true << false << true << false << true;
    // Launching and Running lock the button without counting as busy, so there is no shimmer, no
    // track and no Cancel.
    QTest::newRow("Launching") << int(S::Launching) << "LAUNCHING" << false << false << false << false << false;
    QTest::newRow("Running") << int(S::Running) << "RUNNING" << false << false << false << false << false;
    QTest::newRow("Error") << int(S::Error) << "RETRY" << false << true << false << false << false;
    // An unknown state falls back to the PLAY label, but with the button disabled, so it cannot be
    // used to start the game.
    QTest::newRow("outside the enum") << 99 << "PLAY" << false << false << false << false << false;
}

void TestActionBar::stateTable()
{
    QFETCH(int, state);
    QFETCH(QString, label);
    QFETCH(bool, busy);
    QFETCH(bool, enabled);
    QFETCH(bool, track);
    QFETCH(bool, sweep);
    QFETCH(bool, cancel);

    Rig rig(false);
    // isVisible() is false for a child as long as its window is hidden, so without this the track
    // and cancel columns could not become true.
    rig.bar->show();
    // From the opposite corner of the table, so that nothing passes by staying put.
    rig.game->setState(busy ? GameState::Installed : GameState::Downloading, QString());

    // The second pass sets the same state again with an empty detail. The status line then has to
    // drop "Working on build 12" and return to the state's own name, so a repeated state still has
    // to refresh the texts.
    for (const QString &detail : {QStringLiteral("Working on build 12"), QString()}) {
        rig.game->setState(GameState(state), detail);
        PrimaryButton *primary = rig.bar->primaryButton();
        QCOMPARE(primary->text(), label);
        QCOMPARE(primary->isBusy(), busy);
        QCOMPARE(primary->isShimmering(), busy);
        QCOMPARE(primary->isEnabled(), enabled);
        QCOMPARE(rig.bar->progressTrack()->isVisible(), track);
        QCOMPARE(rig.bar->progressTrack()->isIndeterminate(), sweep);
        QCOMPARE(rig.bar->progressTrack()->isSweeping(), sweep);
        QCOMPARE(rig.bar->cancelButton()->isVisible(), cancel);
        const QString expected = detail.isEmpty() ? GameManager::stateName(GameState(state)) : detail;
        QCOMPARE(rig.bar->statusText(), expected);
        QCOMPARE(rig.line("statusLine")->text(), expected);
        // A busy state may keep a progress text, so the information line is compared only for the
        // others. Those rows come from Downloading and have to be back at the channel text.
        if (!busy)
            QCOMPARE(rig.bar->informationText(), QStringLiteral("BRANCH RELEASE"));
    }
}

// The progress text has to survive the step from one busy state to the next, and to give way to
// the channel line once the work is over.
void TestActionBar::busyStatesKeepProgressText()
{
    Rig rig(false);
    rig.game->setState(GameState::Downloading, QString());
    DownloadProgress progress;
    progress.bytesReceived = 4000;
    progress.bytesTotal = 8000;
    // Emitting the manager's signal directly reaches the bar the way a real transfer would, with
    // exact numbers and no network.
    emit rig.game->downloadProgressChanged(progress);
    const QString text = QStringLiteral("%1 / %2").arg(format::bytes(4000), format::bytes(8000));
    QCOMPARE(rig.bar->informationText(), text);

    // Installing follows Downloading without a progress signal of its own here, so "4000 of 8000
    // bytes" must still stand, in the formatted form.
    rig.game->setState(GameState::Installing, QString());
    QCOMPARE(rig.bar->informationText(), text);
    rig.game->setState(GameState::Installed, QString());
    QCOMPARE(rig.bar->informationText(), QStringLiteral("BRANCH RELEASE"));
}

void TestActionBar::information_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("check");
    QTest::addColumn<QString>("expected");

    // 5000 + 3000 = 8000 bytes for both checked rows: the installed a.pak differs from the new
    // one, so the update saves nothing over a first install.
    const QString download = format::bytes(kNewA.size() + kNewB.size());
    QTest::newRow("nothing installed, nothing known") << false << false << "BRANCH RELEASE";
    // The line shows the version text "1.0", not the manifest's build number, which is 1 in
    // installBuild().
    QTest::newRow("installed, not checked") << true << false << "BRANCH RELEASE   BUILD 1.0";
    QTest::newRow("not installed, checked")
        << false << true << QStringLiteral("BRANCH RELEASE   DOWNLOAD %1").arg(download);
    QTest::newRow("installed, update pending")
        << true << true << QStringLiteral("BRANCH RELEASE   BUILD 1.0   DOWNLOAD %1").arg(download);
}

void TestActionBar::information()
{
    QFETCH(bool, installed);
    QFETCH(bool, check);
    QFETCH(QString, expected);

    Rig rig(check);
    if (installed)
        QVERIFY(rig.installOld());
    rig.game->start();
    if (check) {
        // The download size arrives with the manifest, some time after start() returns. Without a
        // check there is nothing to wait for, and the comparison below has to hold right after
        // start().
        QTRY_VERIFY2_WITH_TIMEOUT(rig.bar->informationText().contains(QLatin1String("DOWNLOAD")),
                                  qPrintable(rig.bar->informationText()), 10000);
    }
    QCOMPARE(rig.bar->informationText(), expected);
}

void TestActionBar::channelChangeRefreshes()
{
    Rig rig(false);
    rig.game->start();
    QCOMPARE(rig.bar->informationText(), QStringLiteral("BRANCH RELEASE"));
    rig.game->switchChannel(QStringLiteral("playtest"));
    // Only the beginning is compared, because init() sets no response for the playtest channel and
    // the outcome of a check there is not the subject.
    QTRY_VERIFY2(rig.bar->informationText().startsWith(QLatin1String("BRANCH PLAYTEST")),
                 qPrintable(rig.bar->informationText()));
}

void TestActionBar::downloadProgress_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("speed");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<QString>("expected"); // empty: nothing changes
    QTest::addColumn<double>("track");

    const QString sizes = QStringLiteral("%1 / %2").arg(format::bytes(512 * 1024),
                                                      format::bytes(2 * 1024 * 1024));
    // With a total of 0 there is no fraction to compute, so the bar ignores the report: the text
    // stays as it was and the track stays at 0, even though 10 bytes and a speed were sent.
    QTest::newRow("total 0 changes nothing") << qint64(10) << qint64(0) << 100.0 << qint64(5)
                                             << QString() << 0.0;
    // 512 KiB of 2 MiB is 0.25 on the track. A speed of 0 and a remaining time of -1 each leave
    // out their part of the text, so only the sizes are shown.
    QTest::newRow("no speed, unknown time") << qint64(512 * 1024) << qint64(2 * 1024 * 1024)
                                            << 0.0 << qint64(-1) << sizes << 0.25;
    QTest::newRow("speed and time")
        << qint64(512 * 1024) << qint64(2 * 1024 * 1024) << 2.5e6 << qint64(75)
        << sizes + "   " + format::rate(2.5e6) + "   " + format::timeRemaining(75) << 0.25;
    // Zero seconds remaining is left out just like the unknown -1, while the speed stays.
    QTest::newRow("speed, no time left") << qint64(512 * 1024) << qint64(2 * 1024 * 1024)
                                         << 1000.0 << qint64(0)
                                         << sizes + "   " + format::rate(1000.0) << 0.25;
    // 3000 of 2000 would be 1.5. The track stops at 1.0, but the text shows the numbers as
    // reported.
    QTest::newRow("received beyond total") << qint64(3000) << qint64(2000) << 0.0 << qint64(-1)
                                           << QStringLiteral("%1 / %2").arg(format::bytes(3000),
                                                                            format::bytes(2000))
                                           << 1.0;
}

void TestActionBar::downloadProgress()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(double, speed);
    QFETCH(qint64, remaining);
    QFETCH(QString, expected);
    QFETCH(double, track);

    // Without animations the shown value jumps to its target, so value() and shownValue() can both
    // be compared straight after the signal.
    theme::setAnimationsEnabled(false);
    Rig rig(false);
    rig.game->setState(GameState::Downloading, QString());
    // Taken after entering Downloading, so it is the text that a report with an empty expectation
    // must leave untouched.
    const QString before = rig.bar->informationText();
    DownloadProgress progress;
    progress.bytesReceived = received;
    progress.bytesTotal = total;
    progress.bytesPerSecond = speed;
    progress.secondsRemaining = remaining;
    emit rig.game->downloadProgressChanged(progress);
    QCOMPARE(rig.bar->informationText(), expected.isEmpty() ? before : expected);
    QCOMPARE(rig.bar->progressTrack()->value(), track);
    QCOMPARE(rig.bar->progressTrack()->shownValue(), track);
}

void TestActionBar::verificationProgress_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");

    // Percentages round to the nearest whole number with halves going up: 0.4 becomes 0, 0.5
    // becomes 1, and 99.5 becomes 100, so "100%" can appear slightly before the end.
    QTest::newRow("0.004 rounds down") << 0.004 << QString() << "0%";
    QTest::newRow("0.005 rounds up") << 0.005 << QString() << "1%";
    // 12.5 becomes 13; rounding halves to the even neighbour would give 12.
    QTest::newRow("a half percent above") << 0.125 << QString() << "13%";
    QTest::newRow("0.994") << 0.994 << QString() << "99%";
    QTest::newRow("0.995") << 0.995 << QString() << "100%";
    QTest::newRow("done") << 1.0 << QString() << "100%";
    // A file name replaces the percentage in the text, but the track still follows the fraction,
    // here 0.5.
    QTest::newRow("the current file wins") << 0.5 << "data/a.pak" << "data/a.pak";
}

void TestActionBar::verificationProgress()
{
    QFETCH(double, fraction);
    QFETCH(QString, file);
    QFETCH(QString, expected);

    theme::setAnimationsEnabled(false);
    Rig rig(false);
    rig.game->setState(GameState::Verifying, QString());
    emit rig.game->verificationProgressChanged(fraction, file);
    QCOMPARE(rig.bar->informationText(), expected);
    QCOMPARE(rig.bar->progressTrack()->value(), fraction);
}

void TestActionBar::retryStartsCheck()
{
    // Neither the automatic check nor start() is used, so the single manifest request counted
    // below can only come from the click.
    Rig rig(false);
    rig.bar->show();
    rig.game->setState(GameState::Error, QStringLiteral("The download failed."));
    PrimaryButton *primary = rig.bar->primaryButton();
    QCOMPARE(primary->text(), QStringLiteral("RETRY"));
    QVERIFY(primary->isEnabled());

    QTest::mouseClick(primary, Qt::LeftButton);
    // Checked without waiting: the click itself has to move the manager out of Error, before any
    // reply arrives.
    QVERIFY2(rig.game->state() != GameState::Error, "RETRY did not reach the game manager");
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/release/manifest.json")), 1,
                              10000);
    // The folder is empty, so a successful check ends in NotInstalled and the button offers
    // INSTALL.
    QTRY_COMPARE_WITH_TIMEOUT(primary->text(), QStringLiteral("INSTALL"), 10000);
}

void TestActionBar::cancelStopsDownload()
{
    // The second file never finishes, so the job is still running when
    // Cancel is pressed.
    TestResponse stalled;
    stalled.body = kNewB;
    // Sends 1000 of the 3000 bytes and then holds the connection, which keeps the manager in
    // Downloading for as long as the test needs.
    stalled.stallAfterBodyBytes = 1000;
    m_server.setResponse(QStringLiteral("/release/data/b.pak"), stalled);

    Rig rig(true);
    rig.bar->show();
    rig.game->start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.game->state(), GameState::NotInstalled, 10000);
    // The state alone does not show that the manifest has been read, so the test also waits for a
    // known download size before it clicks.
    QTRY_VERIFY_WITH_TIMEOUT(rig.game->pendingDownloadBytes() > 0, 10000);

    QTest::mouseClick(rig.bar->primaryButton(), Qt::LeftButton);
    QCOMPARE(rig.game->state(), GameState::Downloading);
    QPushButton *cancel = rig.bar->cancelButton();
    QVERIFY(cancel->isVisible());
    QVERIFY(rig.bar->progressTrack()->isVisible());
    // Waits until the stalled file has really been requested, so that Cancel meets a transfer in
    // flight and not a job that has yet to begin.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/release/data/b.pak")) > 0,
                             10000);

    QTest::mouseClick(cancel, Qt::LeftButton);
    // Stopping may take a few turns of the event loop. The state it ends in must be NotInstalled,
    // so a cancelled download does not count as an error.
    QTRY_VERIFY_WITH_TIMEOUT(rig.game->state() != GameState::Downloading, 10000);
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
    QVERIFY(!cancel->isVisible());
    QVERIFY(!rig.bar->progressTrack()->isVisible());
    QCOMPARE(rig.bar->primaryButton()->text(), QStringLiteral("INSTALL"));
    // Only the start is fixed; what remains to download depends on how much had arrived by the
    // time of the cancel.
    QVERIFY(rig.bar->informationText().startsWith(QLatin1String("BRANCH RELEASE")));
}

void TestActionBar::cancelStopsVerification()
{
    // Large enough that the pass is still hashing when Cancel is pressed,
    // which happens before the event loop runs again.
    const QByteArray big(64 * 1024 * 1024, '\0');
    Rig rig(false);
    // The profile's executable is part of this build because the manifest names none and the
    // profile's path is used instead. The test needs a plain Installed state as soon as start()
    // returns.
    QVERIFY(rig.installBuild(QStringLiteral("1.0"),
                             {{GameProfile::instance().executable, QByteArray("#!/bin/sh\n")},
                              {QStringLiteral("data/big.pak"), big}}));
    rig.bar->show();
    rig.game->start();
    QCOMPARE(rig.game->state(), GameState::Installed);
    // Set up before verifyFiles(), so the signal cannot slip by unseen.
    QSignalSpy finished(rig.game.get(), &GameManager::verificationFinished);

    rig.game->verifyFiles();
    QCOMPARE(rig.game->state(), GameState::Verifying);
    QPushButton *cancel = rig.bar->cancelButton();
    QVERIFY(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    // The signal's first argument carries the result. The cancelled flag proves that the pass was
    // cut short; the state alone would be Installed after a clean full pass as well.
    QVERIFY2(finished.at(0).at(0).value<VerificationResult>().cancelled,
             "Cancel did not stop the verification");
    QCOMPARE(rig.game->state(), GameState::Installed);
    QVERIFY(!cancel->isVisible());
    QVERIFY(!rig.bar->progressTrack()->isVisible());
    QCOMPARE(rig.bar->primaryButton()->text(), QStringLiteral("PLAY"));
    QCOMPARE(rig.bar->informationText(), QStringLiteral("BRANCH RELEASE   BUILD 1.0"));
}

// A QLabel left at its default format guesses whether a text is rich text and would render this
// markup. Both labels have to be set to plain text, because file names and error details come from
// outside the launcher.
void TestActionBar::outsideTextStaysPlain()
{
    Rig rig(false);
    rig.bar->show();
    const QString markup = QStringLiteral("<img src=\"https://x.example/a.png\"><b>bold</b>");
    rig.game->setState(GameState::Error, markup);
    // Verifying is entered so that the markup can arrive as a file name in the information line;
    // the return to Error then puts it into the status line again.
    rig.game->setState(GameState::Verifying, QString());
    emit rig.game->verificationProgressChanged(0.5, markup);
    rig.game->setState(GameState::Error, markup);
    for (const char *name : {"statusLine", "informationLine"})
        QCOMPARE(rig.line(name)->textFormat(), Qt::PlainText);
    QCOMPARE(rig.line("statusLine")->text(), markup);
}

void TestActionBar::longTextElides()
{
    Rig rig(false);
    rig.bar->show();
    // Eliding depends on the line's real width, which is settled only once the window has been
    // laid out and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(rig.bar.get()));
    // 8 + 80 * 5 + 13 = 421 characters, far more than the line can hold at this width.
    const QString path = QStringLiteral("Content/") + QStringLiteral("deep/").repeated(80)
                       + QStringLiteral("pakchunk7.pak");
    rig.game->setState(GameState::Verifying, QString());
    emit rig.game->verificationProgressChanged(0.3, path);

    QLabel *line = rig.line("informationLine");
    QCOMPARE(rig.bar->informationText(), path);
    // The bar keeps the full path for informationText() and the tooltip, while the label gets a
    // shortened copy with an ellipsis. The cut must fall before the file name, which is the part
    // that tells files apart.
    QVERIFY2(line->text() != path && line->text().contains(QChar(0x2026)),
             qPrintable(line->text()));
    QVERIFY2(line->text().endsWith(QLatin1String("pakchunk7.pak")), "the file name was cut");
    QCOMPARE(line->toolTip(), path);
    QVERIFY2(rig.bar->width() == 1100, "a long path widened the bar");
    // Measured with the label's own font, since an ellipsis alone does not prove that the
    // shortened text fits.
    QVERIFY2(line->fontMetrics().horizontalAdvance(line->text()) <= line->width(),
             "the elided text does not fit its line");
    QVERIFY2(rig.bar->primaryButton()->geometry().right() < rig.bar->width(),
             "the primary button was pushed out of the bar");

    // Short texts fit and carry no tooltip.
    rig.game->setState(GameState::Installed, QString());
    // The same label goes back to a short text, so the tooltip left by the long path has to be
    // cleared as well.
    QCOMPARE(line->text(), QStringLiteral("BRANCH RELEASE"));
    QVERIFY(line->toolTip().isEmpty());
}

void TestActionBar::cancelledUpdateSaysWhatIsLeft_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("first install") << false;
    QTest::newRow("update") << true;
}

// Cancelled halfway (a.pak in place, 1200 bytes of b.pak in its part file
// from an earlier attempt), the line says what is still to fetch: neither
// the whole build again nor nothing.
void TestActionBar::cancelledUpdateSaysWhatIsLeft()
{
    QFETCH(bool, installed);
    TestResponse b;
    b.body = kNewB;
    b.honourRange = true;
    // b.pak gets no answer, so it can neither finish nor grow beyond its 1200 bytes, and the
    // amount left after the cancel is predictable.
    b.noResponse = true;
    m_server.setResponse(QStringLiteral("/release/data/b.pak"), b);

    Rig rig(true);
    if (installed)
        QVERIFY(rig.installOld());
    // A true prefix of the new b.pak, laid down before start() so that the first size calculation
    // can already find it.
    QVERIFY(writeFile(QDir(rig.root).filePath(QStringLiteral("data/b.pak.part")),
                      kNewB.left(1200)));
    rig.game->start();
    QTRY_VERIFY2_WITH_TIMEOUT(rig.bar->informationText().contains(QLatin1String("DOWNLOAD")),
                              qPrintable(rig.bar->informationText()), 10000);
    // Before anything was fetched the part file already counts.
    QVERIFY2(rig.bar->informationText().endsWith(
                 QStringLiteral("DOWNLOAD %1").arg(format::bytes(kNewA.size() + kNewB.size() - 1200))),
             qPrintable(rig.bar->informationText()));

    rig.game->primaryAction();
    const QString a = QDir(rig.root).filePath(QStringLiteral("data/a.pak"));
    // The size tells the new file from the old in both rows: a missing file counts as 0 and the
    // old one has 3000 bytes, so 5000 means the new a.pak is in place. A new QFileInfo on each
    // poll avoids a cached size.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(a).size() == kNewA.size(), 15000);
    rig.game->cancel();
    QTRY_VERIFY(!GameManager::isBusyState(rig.game->state()));
    // 3000 - 1200 = 1800 bytes. This holds only if the manager recalculates after the cancel,
    // counts the finished a.pak and keeps the part file.
    const QString left = QStringLiteral("DOWNLOAD %1").arg(format::bytes(kNewB.size() - 1200));
    QVERIFY2(rig.bar->informationText().endsWith(left), qPrintable(rig.bar->informationText()));
}

// The test class is declared in a .cpp, so its meta-object code has to be included after it by
// hand.
QTEST_MAIN(TestActionBar)
#include "tst_actionbar.moc"
