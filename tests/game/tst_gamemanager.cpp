// The orchestrator's own decisions, driven step by step: state texts, the
// resting-state derivation, the space and folder checks, refusals, repairs
// and the process watch. Content comes from the in-process HTTPS server.

#include "profileoverride.h"

#include "app/configmanager.h"
#include "data/gameprofile.h"
#include "data/manifest.h"
#include "game/gamemanager.h"
#include "install/installmanager.h"
#include "net/apiclient.h"
#include "support/httpstestserver.h"
#include "support/logcapture.h"
#include "support/temporaryhome.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSignalSpy>
#include <QSysInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTcpServer>
#include <QTimer>

#include <memory>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace orvel;
using namespace orvel::test;

namespace {

// Drives a GameManager against a local HTTPS server and checks its states, texts, error signals
// and requests, and what it leaves on the disk. initTestCase() starts the server and loads one
// profile with a release and a beta branch; init() empties the server before each test. A test
// describes a build with BuildFile, serves it with serveBuild() or lays it out with
// Rig::installByHand(), then acts on the Rig's GameManager and waits on its signal spies. The same
// program can also run as a child process, through runFullDiskChild().
const QString kTitle = QStringLiteral("TEST MERIDIAN");
// Shown as "123 MB required" while no manifest is known, as sizes are given in decimal units.
const qint64 kEstimate = 123456789;
const QString kExecutable = QStringLiteral("bin/game.sh");

// One file of a build. The manifest entry, the server's answer and the file on disk are all made
// from it, so the three agree unless a test changes one of them on purpose.
struct BuildFile
{
    QString path;
    QByteArray content;
    bool executable = false;
};

// Digest and size are worked out from the content, so the manifest describes exactly the bytes
// given. The executable named is kExecutable whatever the files are; a test that needs another one
// replaces the key afterwards.
QJsonObject manifestObject(int build, const QString &version, const QList<BuildFile> &files)
{
    QJsonArray list;
    for (const BuildFile &file : files) {
        list.append(QJsonObject{{"path", file.path},
                                {"sha256", sha256Hex(file.content)},
                                {"size", double(file.content.size())},
                                {"executable", file.executable}});
    }
    return QJsonObject{{"version", version},
                       {"build", build},
                       {"executable", kExecutable},
                       {"files", list}};
}

// The interpreter line and the closing newline count towards the file's size: "exit 0" becomes 10
// + 6 + 1 = 17 bytes.
QByteArray script(const QByteArray &body)
{
    return "#!/bin/sh\n" + body + "\n";
}

// The order is part of the contract, because tests pick files by index: 0 is the script, 1 is
// data/a.pak and 2 is data/b.pak. Together they are 17 + 3000 + 5000 = 8017 bytes. Each call
// returns a new list, so a test can alter its copy freely.
QList<BuildFile> buildOne()
{
    return {{kExecutable, script("exit 0"), true},
            {QStringLiteral("data/a.pak"), QByteArray(3000, 'a')},
            {QStringLiteral("data/b.pak"), QByteArray(5000, 'b')}};
}

// Creates the folders above the file and replaces what the file held before. A short write counts
// as a failure, so a test does not go on with a damaged setup.
bool writeGameFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return true;
}

// One orchestrator with its own install folder and configuration.
struct Rig
{
    // Declared first and so destroyed last: the folder is removed after the GameManager that works
    // in it has gone.
    QTemporaryDir folder;
    // The folder that installByHand() fills. Changing it later does not move the GameManager,
    // which got its folder from the configuration in the constructor.
    QString root;
    ConfigManager config;
    ApiClient api;
    QNetworkAccessManager network;
    // Declared after the configuration, ApiClient and network it points to, so that it is
    // destroyed before them. The unique_ptr lets a test end the launcher early with reset() and
    // look at what remains.
    std::unique_ptr<GameManager> game;
    std::unique_ptr<QSignalSpy> states;
    std::unique_ptr<QSignalSpy> statuses;
    std::unique_ptr<QSignalSpy> errors;

    // The settings are written before the GameManager is made, and the spies are attached before
    // start() is called, so the signals of the start are recorded too. An empty channel leaves the
    // stored setting alone.
    explicit Rig(bool autoCheck, const QString &channel = QString())
    {
        root = folder.filePath(QStringLiteral("Game"));
        config.setValue(QStringLiteral("game.installPath"), root);
        config.setValue(QStringLiteral("launcher.autoCheckUpdates"), autoCheck);
        if (!channel.isEmpty())
            config.setValue(QStringLiteral("game.channel"), channel);
        game = std::make_unique<GameManager>(&config, &api, &network);
        states = std::make_unique<QSignalSpy>(game.get(), &GameManager::stateChanged);
        statuses = std::make_unique<QSignalSpy>(game.get(), &GameManager::serviceStatusChanged);
        errors = std::make_unique<QSignalSpy>(game.get(), &GameManager::errorOccurred);
    }

    // Waits until the update check in flight has reported its outcome.
    bool waitForCheck()
    {
        // Looks at the last status recorded, so a test that starts a further check has to clear
        // the spy, or make sure that Connecting has been reported, before it waits. Otherwise the
        // outcome of the previous check ends the wait at once.
        return QTest::qWaitFor([this] {
            return !statuses->isEmpty()
                && statuses->last().at(0).value<ServiceStatus>() != ServiceStatus::Connecting;
        }, 10000);
    }

    // Polls the current state while events are processed. A state that lasts for a moment can be
    // missed this way; the states spy has the full history.
    bool waitForState(GameState state, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this, state] { return game->state() == state; }, timeoutMs);
    }

    // An installed build laid out by hand, without any download.
    bool installByHand(const QList<BuildFile> &files, int build = 1)
    {
        for (const BuildFile &file : files) {
            if (!writeGameFile(QDir(root).filePath(file.path), file.content, file.executable))
                return false;
        }
        // The record is written by a separate InstallManager, since the GameManager under test
        // must find it on the disk as after an earlier run.
        InstallManager install;
        install.setInstallRoot(root);
        QString error;
        // The version follows from the build number: build 1 is recorded as "1.1", and this is the
        // version the state texts show later.
        const Manifest manifest = Manifest::fromJson(
            manifestObject(build, QStringLiteral("1.%1").arg(build), files), &error);
        return manifest.valid && install.recordInstalled(manifest);
    }

    QString lastDetail() const { return game->stateDetail(); }
};

// Run by the full-disk test as a child process: a file-size limit stands in
// for a full disk, which root's writes would otherwise never hit. Installs
// what the parent serves into the folder given and prints where it ended.
int runFullDiskChild(int argc, char **argv)
{
    // The arguments are the mode switch, the CA certificate's path, the manifest address, the
    // installation folder and the limit in bytes. The exit code tells the parent how the run went:
    // 0 for an outcome printed, 1 for a timeout, 2 for missing arguments, 3 for a limit that could
    // not be set and 4 for a profile that did not load.
    if (argc < 6)
        return 2;
#ifdef Q_OS_UNIX
    ::signal(SIGXFSZ, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    TemporaryHome home;
    QStandardPaths::setTestModeEnabled(true);
    // The default TLS configuration belongs to a process, so the trust set up in the parent does
    // not reach the child and the test CA is added again from its file.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QString::fromLocal8Bit(argv[2]));
    QSslConfiguration::setDefaultConfiguration(configuration);

    const QJsonObject profile{
        {"title", kTitle},
        {"executable", kExecutable},
        {"defaultChannel", "release"},
        {"channels", QJsonArray{QJsonObject{{"id", "release"}, {"name", "Release"},
                                            {"manifest", QString::fromLocal8Bit(argv[3])}}}}};
    QString error;
    if (!loadProfileOverride(profile, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 4;
    }

    ConfigManager config;
    config.setValue(QStringLiteral("game.installPath"), QString::fromLocal8Bit(argv[4]));
    ApiClient api;
    QNetworkAccessManager network;
    GameManager game(&config, &api, &network);
    // Stays empty if no error is reported. The line printed then has two fields instead of four,
    // which the parent treats as a failure.
    QStringList errorPair;
    QObject::connect(&game, &GameManager::errorOccurred, &app,
                     [&errorPair](const QString &message, const QString &detail) {
                         errorPair = {message, detail};
                     });
    // Separates the states before the download from those after it. Installed is a normal state at
    // the start, as the folder already holds build 1, and must not be taken for the end of the
    // job.
    bool downloaded = false;
    QObject::connect(&game, &GameManager::stateChanged, &app, [&](GameState state) {
        // The update is started once. The press is put off to the next turn of the event loop, so
        // that the GameManager has finished reporting this state before it is asked for another.
        if (state == GameState::UpdateAvailable && !downloaded) {
            QTimer::singleShot(0, &game, &GameManager::primaryAction);
            return;
        }
        // The limit starts with the finishing step, so that the files and the
        // pending-update record are written and only the record meets it.
        if (state == GameState::Installing) {
#ifdef Q_OS_UNIX
            rlimit limit;
            // The soft limit is the one the kernel applies to writes. With SIGXFSZ ignored, a
            // write past it fails with an error, where the signal would otherwise end the process.
            limit.rlim_cur = rlim_t(QByteArray(argv[5]).toLongLong());
            limit.rlim_max = RLIM_INFINITY;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                QCoreApplication::exit(3);
#endif
        }
        downloaded = downloaded || state == GameState::Downloading;
        // Until the download has been seen, an end state is ignored; afterwards the first Error or
        // Installed is reported.
        if (!downloaded || (state != GameState::Error && state != GameState::Installed))
            return;
        // The error pair follows the state change.
        QTimer::singleShot(0, &app, [&, state] {
            // The state is captured by value, as it was when the signal came, while the detail and
            // the error pair are read now. The fields are joined by tabs because the message
            // itself contains line breaks.
            const QStringList fields =
                QStringList{GameManager::stateName(state), game.stateDetail()} + errorPair;
            std::fprintf(stdout, "%s\n", fields.join(QLatin1Char('\t')).toUtf8().constData());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
    // Shorter than the 30 seconds the parent waits, so a stuck child reports the timeout itself
    // and leaves with code 1.
    QTimer::singleShot(20000, &app, [] {
        std::fputs("timeout\n", stdout);
        QCoreApplication::exit(1);
    });
    game.start();
    return app.exec();
}

} // namespace

class tst_GameManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void stateNames_data();
    void stateNames();
    void busyStates_data();
    void busyStates();
    void stateEmittedOnlyOnChange();
    void restingStateFromDisk_data();
    void restingStateFromDisk();
    void damagedOrUnreadableRecord_data();
    void damagedOrUnreadableRecord();
    void emptyBuildNeedsNothing();
    void checksOffFirstPressChecks();
    void freeSpaceTest_data();
    void freeSpaceTest();
    void sizesPastTheLimitNeverFit();
    void unusableFolderIsAnError();
    void failedDownloadKeepsPendingAndRetryChecks();
    void refusedFilesTakeTheBadgeOffline();
    void pressBeforeTheFirstAnswerInstalls();
    void unrecordedInstallIsAnError();
    void fullDiskKeepsThePreviousRecord();
    void verifyWithoutManifestIsRefused();
    void runningDownloadOwnsTheState();
#ifdef Q_OS_UNIX
    void runningVerificationOwnsTheState_data();
    void runningVerificationOwnsTheState();
#endif
    void repairOfOneFile();
    void channelSwitchRefusalsAndNoOps();
    void primaryActionIgnoredWhileBusy();
    void offlineCheckKeepsWhatWasKnown();
    void newerBuildWithNothingToFetchIsApplied_data();
    void newerBuildWithNothingToFetchIsApplied();
    void dropOnlyUpdateWithAFileThatStays();
    void filesVanishingMidJobAreNotRecorded();
    void folderChangeRefusedWhileDownloading();
    void resetMovesFolderAndBranchToDefaults();
    void resetRefusedWhileDownloading();
    void folderChangeReworksPendingFiles();
    void checkInFlightDuringFolderChange();
    void checkInFlightDuringBranchSwitch();
    void checkInFlightWhileDownloadCompletes();
    void launchRefusedWithPendingFiles();
    void plantedLinkStopsTheJob_data();
    void plantedLinkStopsTheJob();
    void unfinishedUpdate_data();
    void unfinishedUpdate();
    void leftoverPendingRecordIsDropped();
    void undeletablePendingRecordIsSaidSo();
    void unrecordablePendingUpdateReplacesNothing();
    void secondLauncherIsRefused_data();
    void secondLauncherIsRefused();
    void staleLockIsTakenOver();
    void missingExecutable();
#ifdef Q_OS_UNIX
    void processFailures_data();
    void processFailures();
    void runningGameKeepsRunningStateAndOutlivesLauncher();
    void gameOutlivesLauncher_data();
    void gameOutlivesLauncher();
    void launchAfterFolderChange();
    void gameOutputIsNotKept();
    void verifyWhileTheGameStarts();
#endif

private:
    // Serves release build 1 ("1.1"); with a chunk size its files arrive in
    // pieces every 20 ms.
    void serveBuild(const QList<BuildFile> &files, int chunkSize = 0,
                    const QString &channel = QStringLiteral("release"));
    // Serves build 1 with one file held back and starts its download: the
    // job stays in Downloading until the held answer is released.
    bool holdDownload(Rig &rig);
    TemporaryHome m_home;
    HttpsTestServer m_server;
};

void tst_GameManager::serveBuild(const QList<BuildFile> &files, int chunkSize,
                                 const QString &channel)
{
    // Manifest and files share the branch's folder: release gives "/release/manifest.json" and
    // "/release/data/a.pak". This is the layout the profile's manifest addresses expect.
    const QString folder = QLatin1Char('/') + channel + QLatin1Char('/');
    m_server.setResponse(folder + QStringLiteral("manifest.json"),
                         TestResponse::json(QJsonDocument(manifestObject(1, "1.1", files)).toJson()));
    for (const BuildFile &file : files) {
        TestResponse response{200, {}, {}, file.content};
        // The chunk size sets how long a download lasts. 200000 bytes in chunks of 2000 are 100
        // pieces, about two seconds; in chunks of 20000 they are 10 pieces, about 0.2 seconds.
        if (chunkSize > 0) {
            response.chunkSize = chunkSize;
            response.chunkIntervalMs = 20;
        }
        m_server.setResponse(folder + file.path, response);
    }
}

bool tst_GameManager::holdDownload(Rig &rig)
{
    const QList<BuildFile> files = buildOne();
    serveBuild(files);
    // Replaces the answer serveBuild() has just set for data/a.pak, so the order of the two
    // matters.
    TestResponse held{200, {}, {}, files[1].content};
    held.held = true;
    m_server.setResponse(QStringLiteral("/release/") + files[1].path, held);
    // Checks may be off: the first press then only asks.
    if (rig.game->pendingDownloadBytes() == 0) {
        rig.game->primaryAction();
        if (!rig.waitForCheck())
            return false;
    }
    rig.game->primaryAction();
    // Downloading must be shown as soon as the press returns. The wait then makes sure that the
    // held request has reached the server, so the caller knows that the job cannot finish.
    return rig.game->state() == GameState::Downloading
        && QTest::qWaitFor([this] { return m_server.heldCount() == 1; }, 10000);
}

void tst_GameManager::initTestCase()
{
    // A fresh home per run: the configuration the rigs save starts empty.
    QVERIFY(m_home.isValid());
    // Sends the standard locations to test folders, so it has to come before the first
    // configuration or GameManager is created.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    TestCa::shared().trustInDefaultConfiguration();
    QVERIFY2(m_server.listen(), qPrintable(m_server.error()));

    // Built after the server listens, because the manifest addresses contain its port. Two
    // branches are needed for the tests that switch, and the estimate for the text shown before a
    // manifest is known.
    const QJsonObject profile{
        {"title", kTitle},
        {"executable", kExecutable},
        {"estimatedInstallSize", double(kEstimate)},
        {"defaultChannel", "release"},
        {"channels",
         QJsonArray{QJsonObject{{"id", "release"}, {"name", "Release"},
                                {"manifest", m_server.url("/release/manifest.json").toString()}},
                    QJsonObject{{"id", "beta"}, {"name", "Beta"},
                                {"manifest", m_server.url("/beta/manifest.json").toString()}}}}};
    QString error;
    // Must come before the first GameManager: the profile is read once in a process, and a later
    // override would have no effect.
    QVERIFY2(loadProfileOverride(profile, &error), qPrintable(error));
}

void tst_GameManager::init()
{
    // The tests share one server. Without this, an answer left by one test, or a request it made,
    // would count in the next.
    m_server.clearResponses();
    m_server.clearRequests();
}

void tst_GameManager::stateNames_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("Checking") << int(GameState::Checking) << "Checking installation";
    QTest::newRow("NotInstalled") << int(GameState::NotInstalled) << "Not installed";
    QTest::newRow("Installed") << int(GameState::Installed) << "Installed";
    QTest::newRow("UpdateAvailable") << int(GameState::UpdateAvailable) << "Update available";
    QTest::newRow("Downloading") << int(GameState::Downloading) << "Downloading";
    QTest::newRow("Installing") << int(GameState::Installing) << "Installing";
    QTest::newRow("Verifying") << int(GameState::Verifying) << "Verifying files";
    QTest::newRow("Repairing") << int(GameState::Repairing) << "Repairing files";
    QTest::newRow("Launching") << int(GameState::Launching) << "Launching";
    QTest::newRow("Running") << int(GameState::Running) << "Running";
    QTest::newRow("Error") << int(GameState::Error) << "Something went wrong";
    // Numbers that belong to no state must give an empty string and not read outside a table. If
    // the eleven states count from zero, 11 is the first number past them, and -1 lies before
    // them.
    QTest::newRow("outside") << 11 << QString();
    QTest::newRow("negative") << -1 << QString();
}

void tst_GameManager::stateNames()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QCOMPARE(GameManager::stateName(static_cast<GameState>(state)), text);
}

void tst_GameManager::busyStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("cancellable");
    QTest::newRow("Checking") << int(GameState::Checking) << false << false;
    QTest::newRow("NotInstalled") << int(GameState::NotInstalled) << false << false;
    QTest::newRow("Installed") << int(GameState::Installed) << false << false;
    QTest::newRow("UpdateAvailable") << int(GameState::UpdateAvailable) << false << false;
    QTest::newRow("Downloading") << int(GameState::Downloading) << true << true;
    // The one busy state that cannot be cancelled: the finishing step has to run to its end once
    // it has begun.
    QTest::newRow("Installing") << int(GameState::Installing) << true << false;
    QTest::newRow("Verifying") << int(GameState::Verifying) << true << true;
    QTest::newRow("Repairing") << int(GameState::Repairing) << true << true;
    // A game that starts or runs does not count as busy, so a verification may begin beside it;
    // verifyWhileTheGameStarts() relies on that.
    QTest::newRow("Launching") << int(GameState::Launching) << false << false;
    QTest::newRow("Running") << int(GameState::Running) << false << false;
    QTest::newRow("Error") << int(GameState::Error) << false << false;
}

// One list of busy states serves the refusals, the progress track and the
// cancel button.
void tst_GameManager::busyStates()
{
    QFETCH(int, state);
    QFETCH(bool, busy);
    QFETCH(bool, cancellable);

    QCOMPARE(GameManager::isBusyState(static_cast<GameState>(state)), busy);
    QCOMPARE(gamestate::isCancellable(static_cast<GameState>(state)), cancellable);
}

void tst_GameManager::stateEmittedOnlyOnChange()
{
    // Two views are equal when both the state and its text are. The same state with another text
    // is a change and has to be announced.
    QCOMPARE(StateView::of(GameState::Error, QStringLiteral("broken")),
             StateView::of(GameState::Error, QStringLiteral("broken")));
    QVERIFY(StateView::of(GameState::Error, QStringLiteral("broken"))
            != StateView::of(GameState::Error, QStringLiteral("other")));
    // An empty detail stands for the state's own text.
    QCOMPARE(StateView::of(GameState::Verifying, QString()).detail, QStringLiteral("Verifying files"));
    QCOMPARE(StateView::of(GameState::Verifying, QString()),
             StateView::of(GameState::Verifying, QStringLiteral("Verifying files")));

    // Deriving the same state again says nothing.
    Rig rig(false);
    // Before start() has looked at the disk, the state is Checking. start() then announces the
    // first resting state, the single change counted below.
    QCOMPARE(rig.game->state(), GameState::Checking);
    rig.game->start();
    QCOMPARE(rig.states->size(), 1);
    rig.game->setInstallPath(rig.root);
    rig.game->start();
    QCOMPARE(rig.states->size(), 1);
}

void tst_GameManager::restingStateFromDisk_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("executablePresent");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("detail");

    // Without a manifest the size comes from the profile's estimate of 123456789 bytes.
    QTest::newRow("nothing installed") << false << false << int(GameState::NotInstalled)
                                       << QStringLiteral("123 MB required");
    QTest::newRow("installed") << true << true << int(GameState::Installed)
                               << QStringLiteral("Version 1.1 installed");
    // A record alone is not enough for PLAY. When the executable is gone, the player is offered an
    // update, which can bring it back.
    QTest::newRow("executable missing") << true << false << int(GameState::UpdateAvailable)
                                        << QStringLiteral("Game files are incomplete");
}

void tst_GameManager::restingStateFromDisk()
{
    QFETCH(bool, installed);
    QFETCH(bool, executablePresent);
    QFETCH(int, state);
    QFETCH(QString, detail);

    Rig rig(false);
    if (installed) {
        QVERIFY(rig.installByHand(buildOne()));
        // The record stays and still names the executable, so the disk and the record disagree.
        if (!executablePresent)
            QVERIFY(QFile::remove(QDir(rig.root).filePath(kExecutable)));
    }
    rig.game->start();

    QCOMPARE(rig.game->state(), static_cast<GameState>(state));
    QCOMPARE(rig.lastDetail(), detail);
    QCOMPARE(rig.states->size(), 1);
    QCOMPARE(rig.game->installedVersion(), installed ? QStringLiteral("1.1") : QString());

    // With checks turned off the badge says so and nothing is requested.
    QCOMPARE(rig.statuses->size(), 1);
    QCOMPARE(rig.statuses->first().at(0).value<ServiceStatus>(), ServiceStatus::Connecting);
    QCOMPARE(rig.statuses->first().at(1).toString(), QStringLiteral("Update checking is turned off"));
    // Gives a stray request 50 ms to arrive. Without events being processed, the zero below would
    // prove nothing.
    QTest::qWait(50);
    QCOMPARE(m_server.requests().size(), 0);
}

void tst_GameManager::damagedOrUnreadableRecord_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("detail");

    // Two outcomes are told apart. A record that fails to read or parse shows that something is
    // installed, so an update is offered. A record that is a pipe, a device or too large is not
    // accepted as one, and the folder counts as empty.
    const QString unknown = QStringLiteral("The installed build could not be read");
    const QString notInstalled = QStringLiteral("123 MB required");
    QTest::newRow("read fails (EIO)") << "eio" << int(GameState::UpdateAvailable) << unknown;
    QTest::newRow("not JSON") << "garbage" << int(GameState::UpdateAvailable) << unknown;
    QTest::newRow("pipe") << "pipe" << int(GameState::NotInstalled) << notInstalled;
    QTest::newRow("link to a device") << "device" << int(GameState::NotInstalled) << notInstalled;
    QTest::newRow("beyond the cap") << "huge" << int(GameState::NotInstalled) << notInstalled;
}

void tst_GameManager::damagedOrUnreadableRecord()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, kind);
    QFETCH(int, state);
    QFETCH(QString, detail);

    Rig rig(false);
    QVERIFY(rig.installByHand(buildOne()));
    // The good record is removed first, so that each kind below can put its own object at the same
    // path.
    const QString record = QDir(rig.root).filePath(QStringLiteral(".orvel/installed.json"));
    QVERIFY(QFile::remove(record));
    if (kind == QLatin1String("eio")) {
        // A regular file by type whose first read fails with EIO.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), record));
    } else if (kind == QLatin1String("garbage")) {
        QVERIFY(writeGameFile(record, "{ not a record"));
    } else if (kind == QLatin1String("pipe")) {
        // Opening a pipe for reading normally waits for a writer, and none comes here: a launcher
        // that did not look at the type first would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);
    } else if (kind == QLatin1String("device")) {
        // The device delivers zeros without end, so reading to the end of the file would never
        // return.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), record));
    } else {
        // One byte more than 16 MiB, the smallest size that has to be refused.
        QVERIFY(writeGameFile(record, QByteArray(16 * 1024 * 1024 + 1, ' ')));
    }

    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    rig.game->start();
    // The bound shows that start() turned the object down instead of working through it.
    QVERIFY2(clock.elapsed() < 5000, "the record was read although it should be refused");

    QCOMPARE(rig.game->state(), static_cast<GameState>(state));
    QCOMPARE(rig.lastDetail(), detail);
    QVERIFY(rig.game->installedVersion().isEmpty());
    // Whatever the record, the game's files stay where they are.
    for (const BuildFile &file : buildOne())
        QVERIFY2(QFile::exists(QDir(rig.root).filePath(file.path)), qPrintable(file.path));
#else
    QSKIP("needs Linux's /proc, pipes and devices");
#endif
}

void tst_GameManager::emptyBuildNeedsNothing()
{
    // A build without files has no executable to name either.
    QJsonObject empty = manifestObject(1, "1.0", {});
    // The helper names an executable whatever the files are, so the key has to be taken out for a
    // build without files.
    empty.remove("executable");
    m_server.setResponse("/release/manifest.json", TestResponse::json(QJsonDocument(empty).toJson()));
    Rig rig(true);
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.statuses->last().at(0).value<ServiceStatus>(), ServiceStatus::Online);
    // A known manifest of zero bytes wins over the profile's estimate.
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
    // Without the manifest the text would be "123 MB required". Zero known bytes must not be
    // mistaken for an unknown size.
    QCOMPARE(rig.lastDetail(), QStringLiteral("Not installed"));
}

void tst_GameManager::checksOffFirstPressChecks()
{
    const QList<BuildFile> files = buildOne();
    serveBuild(files);

    Rig rig(false);
    rig.game->start();
    QCOMPARE(rig.game->state(), GameState::NotInstalled);

    // First press: nothing is known to download, so it asks the server.
    rig.game->primaryAction();
    QVERIFY(rig.waitForCheck());
    // The first press fetched the manifest and none of the game's files, so the player sees the
    // size before the download starts.
    QCOMPARE(m_server.requestCount("/release/manifest.json"), 1);
    QCOMPARE(m_server.requestCount("/release/data/a.pak"), 0);
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
    // 17 bytes of script, 3000 and 5000 of data.
    QCOMPARE(rig.lastDetail(), QStringLiteral("8.0 KB required"));
    // The exact figure behind the rounded text: 17 + 3000 + 5000 bytes.
    QCOMPARE(rig.game->pendingDownloadBytes(), qint64(8017));

    // Second press downloads.
    rig.game->primaryAction();
    QCOMPARE(rig.game->state(), GameState::Downloading);
    QVERIFY(rig.waitForState(GameState::Installed));
    QCOMPARE(rig.lastDetail(), QStringLiteral("Version 1.1 installed"));
    // After the build is recorded nothing is left to fetch, so a further press has no download to
    // start.
    QCOMPARE(rig.game->pendingDownloadBytes(), qint64(0));
}

void tst_GameManager::freeSpaceTest_data()
{
    // The three rows pin the comparison down: the required amount itself is enough, one byte less
    // is not, and an unknown amount does not stop the install.
    QTest::addColumn<qint64>("offset");  // from the required bytes; -1000000 = unknown
    QTest::addColumn<bool>("starts");

    QTest::newRow("exactly enough") << qint64(0) << true;
    QTest::newRow("one byte short") << qint64(-1) << false;
    QTest::newRow("unknown") << qint64(-1000000) << true;
}

void tst_GameManager::freeSpaceTest()
{
    QFETCH(qint64, offset);
    QFETCH(bool, starts);

    const QList<BuildFile> files = buildOne();
    serveBuild(files);

    Rig rig(true);
    rig.game->start();
    QVERIFY(rig.waitForCheck());

    // 8017 bytes and a 15 % margin, rounded down.
    const qint64 total = 8017;
    const qint64 required = 9219;
    // With 8017 × 1.15 = 9219.55 the need is 9219 bytes. The rows therefore offer 9219, 9218 and
    // -1, where -1 is how the query says that it does not know.
    const qint64 space = offset == -1000000 ? -1 : required + offset;
    rig.game->setFreeSpaceQuery([space](const QString &) { return space; });
    if (offset == -1000000)
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Could not determine free space for \"%1\"")
                                            .arg(rig.root)));

    rig.game->primaryAction();
    if (starts) {
        QCOMPARE(rig.game->state(), GameState::Downloading);
        QCOMPARE(rig.errors->size(), 0);
        QVERIFY(rig.waitForState(GameState::Installed));
        return;
    }

    // The refusal comes within the press itself, before a request is sent, so no waiting is
    // needed.
    QCOMPARE(rig.game->state(), GameState::Error);
    QCOMPARE(rig.lastDetail(), QStringLiteral("Not enough disk space"));
    QCOMPARE(rig.errors->size(), 1);
    // Both amounts round to 9.2 KB although they differ by a byte. The exact numbers, 9219 and
    // 9218, are in the detail checked next.
    QCOMPARE(rig.errors->first().at(0).toString(),
             QStringLiteral("There is not enough free space to install %1.\n\n"
                            "%2 is required and %3 is available on that drive.")
                 .arg(kTitle, QStringLiteral("9.2 KB"), QStringLiteral("9.2 KB")));
    QCOMPARE(rig.errors->first().at(1).toString(),
             QStringLiteral("Required %1 bytes, available %2 bytes at %3")
                 .arg(required).arg(required - 1).arg(rig.root));
    // Nothing was fetched and the pending amount is unchanged, so the player can free some space
    // and try again.
    QCOMPARE(m_server.requestCount("/release/data/a.pak"), 0);
    QCOMPARE(rig.game->pendingDownloadBytes(), total);
}

// Sizes a hostile host could send: their sum saturates instead of wrapping
// to a small number that any disk would seem to hold.
void tst_GameManager::sizesPastTheLimitNeverFit()
{
    const QString digest(64, QLatin1Char('a'));
    // Each size fits into a qint64, whose largest value is 9223372036854775807, but the sum of
    // 18000000000000000000 does not. The digests can be made up because no file is ever fetched.
    const QJsonObject manifest{
        {"version", "6.6"}, {"build", 6}, {"executable", "a.pak"},
        {"files", QJsonArray{QJsonObject{{"path", "a.pak"}, {"sha256", digest}, {"size", 9e18}},
                             QJsonObject{{"path", "b.pak"}, {"sha256", digest}, {"size", 9e18}}}}};
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(manifest).toJson()));

    Rig rig(true);
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
    // The saturated sum divided by 10^12 gives 9223372 whole TB.
    QCOMPARE(rig.lastDetail(), QStringLiteral("9223372 TB required"));
    QCOMPARE(rig.game->pendingDownloadBytes(), qint64(9223372036854775807LL));

    // A very large disk that is still smaller than the saturated need. If the sum wrapped round to
    // a negative number, the install would seem to fit.
    rig.game->setFreeSpaceQuery([](const QString &) { return qint64(4000000000000000000LL); });
    rig.game->primaryAction();
    QCOMPARE(rig.game->state(), GameState::Error);
    QCOMPARE(rig.lastDetail(), QStringLiteral("Not enough disk space"));
    QCOMPARE(rig.errors->size(), 1);
    // The margin of 15 % must saturate as well: the requirement stays at the largest qint64
    // instead of growing past it.
    QCOMPARE(rig.errors->first().at(1).toString(),
             QStringLiteral("Required 9223372036854775807 bytes, available 4000000000000000000 "
                            "bytes at %1").arg(rig.root));
    QCOMPARE(m_server.requestCount("/release/a.pak"), 0);
}

void tst_GameManager::unusableFolderIsAnError()
{
    const QList<BuildFile> files = buildOne();
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(manifestObject(1, "1.1", files)).toJson()));

    Rig rig(true);
    // A folder below a plain file can never be created, not even by root.
    QVERIFY(writeGameFile(rig.folder.filePath("blocker"), "x"));
    const QString root = rig.folder.filePath("blocker/Game");
    // The path is accepted without being created. Only the press that starts the install tries to
    // make the folder, so the state before it is still NotInstalled.
    rig.game->setInstallPath(root);
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.game->state(), GameState::NotInstalled);

    rig.game->primaryAction();
    QCOMPARE(rig.game->state(), GameState::Error);
    QCOMPARE(rig.lastDetail(), QStringLiteral("Installation folder is not usable"));
    QCOMPARE(rig.errors->size(), 1);
    QCOMPARE(rig.errors->first().at(0).toString(),
             QStringLiteral("The launcher could not create the installation folder. Choose a "
                            "different location, or run the launcher from a folder you can write to."));
    // The detail carries the path as it was given, which shows which folder was tried.
    QCOMPARE(rig.errors->first().at(1).toString(), QStringLiteral("prepare() failed for %1").arg(root));
}

void tst_GameManager::failedDownloadKeepsPendingAndRetryChecks()
{
    const QList<BuildFile> files = buildOne();
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(manifestObject(1, "1.1", files)).toJson()));
    m_server.setResponse("/release/" + files[0].path, TestResponse{200, {}, {}, files[0].content});
    // data/a.pak is not there: 404, which is not worth a retry.

    Rig rig(true);
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    // Kept for the comparison after the failure: files that did arrive must not be taken off the
    // amount while the build is not recorded.
    const qint64 pending = rig.game->pendingDownloadBytes();

    rig.game->primaryAction();
    QVERIFY(rig.waitForState(GameState::Error));
    QCOMPARE(rig.errors->size(), 1);
    const QString message = rig.errors->first().at(0).toString();
    // Nothing tries again by itself once the download gave up.
    QCOMPARE(message, QStringLiteral("A game file could not be downloaded. Press RETRY to try again."));
    QVERIFY2(rig.errors->first().at(1).toString().contains("HTTP 404"),
             qPrintable(rig.errors->first().at(1).toString()));
    // The host answers, but not with the file: the service is not as it should be.
    QCOMPARE(rig.statuses->last().at(0).value<ServiceStatus>(), ServiceStatus::Degraded);
    QCOMPARE(rig.lastDetail(), message);
    QCOMPARE(rig.game->pendingDownloadBytes(), pending);
    // One file did arrive, but without the others the build must not count as installed.
    QVERIFY(!QFileInfo::exists(QDir(rig.root).filePath(".orvel/installed.json")));

    // The retry button checks again and lands in a resting state.
    const int before = m_server.requestCount("/release/manifest.json");
    // Cleared so that the first entry below is the retry's own.
    rig.states->clear();
    rig.game->primaryAction();
    QCOMPARE(rig.states->first().at(0).value<GameState>(), GameState::Checking);
    QCOMPARE(rig.states->first().at(1).toString(), QStringLiteral("Checking installation"));
    // Cleared after the press, but before events are processed. The Connecting status of the new
    // check may go; its answer needs the event loop and cannot have come yet, so the wait below
    // sees it.
    rig.statuses->clear();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(m_server.requestCount("/release/manifest.json"), before + 1);
    // The retry checks again and stops there. A further press is needed to start the download.
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
}

// The manifest comes, every file request meets a closed port: the badge
// follows what the download met, as an update check's failure would.
void tst_GameManager::refusedFilesTakeTheBadgeOffline()
{
    QList<BuildFile> files = buildOne();
    // Listening for a moment makes the system assign a free port. Once the server is closed again,
    // a connection to that port is refused at once instead of timing out.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("https://127.0.0.1:%1/files/").arg(closed.serverPort());
    closed.close();
    QJsonObject manifest = manifestObject(1, "1.1", files);
    QJsonArray list = manifest.value("files").toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        QJsonObject entry = list.at(i).toObject();
        // An entry's own "url" sends the request for this file to the closed port, while the
        // manifest still comes from the test server.
        entry.insert("url", refused + entry.value("path").toString());
        list[i] = entry;
    }
    // toArray() returned a copy, so the changed list has to be put back into the manifest.
    manifest.insert("files", list);
    m_server.setResponse("/release/manifest.json", TestResponse::json(QJsonDocument(manifest).toJson()));

    Rig rig(true);
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.statuses->last().at(0).value<ServiceStatus>(), ServiceStatus::Online);
    rig.game->primaryAction();
    // Longer than the default of ten seconds, to leave room for retries before the download gives
    // up.
    QVERIFY(rig.waitForState(GameState::Error, 60000));
    QCOMPARE(rig.errors->size(), 1);
    QCOMPARE(rig.errors->first().at(0).toString(),
             QStringLiteral("A game file could not be downloaded. Press RETRY to try again."));
    // The check had set the badge to Online; the refused file requests must change it although no
    // new check was made.
    QCOMPARE(rig.statuses->last().at(0).value<ServiceStatus>(), ServiceStatus::Offline);
    QCOMPARE(rig.statuses->last().at(1).toString(),
             ApiClient::userMessageFor(QNetworkReply::ConnectionRefusedError, 0, nullptr));
}

// INSTALL pressed while the update check at start is still out: the press
// is shown as checking and carried out once the answer is in.
void tst_GameManager::pressBeforeTheFirstAnswerInstalls()
{
    const QList<BuildFile> files = buildOne();
    serveBuild(files);
    TestResponse held = TestResponse::json(QJsonDocument(manifestObject(1, "1.1", files)).toJson());
    held.held = true;
    // Takes the place of the manifest that serveBuild() has set, while the files stay available
    // for the download that follows.
    m_server.setResponse("/release/manifest.json", held);

    Rig rig(true);
    rig.game->start();
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
    // The press must come while the check is really out, so the test first waits for the request
    // to reach the server.
    QVERIFY(QTest::qWaitFor([this] { return m_server.heldCount() == 1; }, 10000));
    rig.game->primaryAction();
    QCOMPARE(rig.game->state(), GameState::Checking);
    QCOMPARE(rig.lastDetail(), QStringLiteral("Checking for updates"));
    // The press joins the check in flight instead of asking again.
    QCOMPARE(m_server.requestCount("/release/manifest.json"), 1);

    m_server.releaseHeld();
    // No second press is made: the one given while checking has to lead through the download to
    // the installed build.
    QVERIFY2(rig.waitForState(GameState::Installed), qPrintable(rig.lastDetail()));
    QCOMPARE(rig.lastDetail(), QStringLiteral("Version 1.1 installed"));
    QCOMPARE(m_server.requestCount("/release/manifest.json"), 1);
    QCOMPARE(m_server.requestCount("/release/data/a.pak"), 1);
    QCOMPARE(rig.errors->size(), 0);
}

void tst_GameManager::unrecordedInstallIsAnError()
{
    const QList<BuildFile> files = buildOne();
    serveBuild(files);

    // A folder where the record belongs: no save can replace it, not even as root.
    Rig rig(true);
    // mkpath() makes a folder of every part, including the last, so "installed.json" is itself a
    // folder here.
    QVERIFY(QDir().mkpath(QDir(rig.root).filePath(".orvel/installed.json")));
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    const qint64 pending = rig.game->pendingDownloadBytes();
    QVERIFY(pending > 0);

    // The failure may show on opening the file or on committing it, so either wording is accepted.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not (record|commit) the installed manifest:"));
    rig.game->primaryAction();
    QVERIFY(rig.waitForState(GameState::Error));
    QCOMPARE(rig.lastDetail(), QStringLiteral("The installation could not be recorded"));
    QCOMPARE(rig.errors->size(), 1);
    QCOMPARE(rig.errors->first().at(0).toString(),
             QStringLiteral("The game files were downloaded, but the launcher could not record "
                            "the installation.\n\nCheck that the installation folder can be "
                            "written to, then try again."));
    QCOMPARE(rig.errors->first().at(1).toString(),
             QStringLiteral("recordInstalled() failed for %1").arg(rig.root));
    // The configuration must not claim an installation that the folder has no record of.
    QCOMPARE(rig.config.stringValue("game.installedVersion"), QString());
    QCOMPARE(rig.config.intValue("game.installedBuild", 0), 0);
    // The files are in place, but without a record the whole build still counts as to be fetched.
    QCOMPARE(rig.game->pendingDownloadBytes(), pending);
}

// A record cut short by a full disk would not parse at the next start: the
// player would see "Not installed" and download everything again.
void tst_GameManager::fullDiskKeepsThePreviousRecord()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a file-size limit");
#else
    // Many small files: each fits below the limit, the record does not.
    QList<BuildFile> files = buildOne();
    for (int i = 0; i < 60; ++i)
        files.append({QStringLiteral("data/levels/level-%1.pak").arg(i, 2, 10, QLatin1Char('0')),
                      QByteArray(100, char('A' + i % 26))});
    // This GameManager is never started. The Rig provides the folder with build 1 in it, and the
    // child process does the update.
    Rig rig(false);
    QVERIFY(rig.installByHand(files, 1));
    const QString recordPath = QDir(rig.root).filePath(".orvel/installed.json");
    QFile record(recordPath);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QByteArray previous = record.readAll();
    record.close();
    // The one file to be fetched has 3000 bytes and would fit below this limit. The record lists
    // 63 files with their digests and is far larger, which the next check makes sure of.
    const qint64 limit = 4096;
    QVERIFY2(previous.size() > 2 * limit, "the record must be larger than the limit");

    // Build 2 differs from build 1 in data/a.pak alone, so this is the one file the server has to
    // offer.
    files[1].content = QByteArray(3000, 'z');
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(manifestObject(2, "1.2", files)).toJson()));
    m_server.setResponse("/release/" + files[1].path, TestResponse{200, {}, {}, files[1].content});

    QProcess child;
    // Starts this same program again; main() recognises the first argument and runs the child's
    // part instead of the tests. A limit set there cannot affect the test process.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--full-disk-child"), TestCa::shared().caCertificatePath(),
                 m_server.url("/release/manifest.json").toString(), rig.root,
                 QString::number(limit)});
    QVERIFY(child.waitForStarted());
    // Waits with the event loop turning, because the child downloads from the server inside this
    // process. QProcess::waitForFinished() would block the loop.
    QVERIFY(QTest::qWaitFor([&child] { return child.state() == QProcess::NotRunning; }, 30000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    const QString err = QString::fromUtf8(child.readAllStandardError()).right(3000);
    QVERIFY2(child.exitCode() == 0, qPrintable(out + " / " + err));
    const QStringList fields = out.split(QLatin1Char('\t'));
    // State name, state detail, error message and error detail. Fewer fields mean that no error
    // was reported or that the child ended otherwise.
    QVERIFY2(fields.size() == 4, qPrintable(out + " / " + err));
    QCOMPARE(fields.at(0), QStringLiteral("Something went wrong"));
    QCOMPARE(fields.at(1), QStringLiteral("The installation could not be recorded"));
    QCOMPARE(fields.at(2),
             QStringLiteral("The game files were downloaded, but the launcher could not record "
                            "the installation.\n\nCheck that the installation folder can be "
                            "written to, then try again."));
    QCOMPARE(fields.at(3), QStringLiteral("recordInstalled() failed for %1").arg(rig.root));
    QVERIFY2(err.contains("Could not commit the installed manifest:"), qPrintable(err));
    QCOMPARE(m_server.requestCount("/release/" + files[1].path), 1);

    // The changed file is in place, and the old record still tells the truth
    // about the build the launcher knows to be complete.
    QVERIFY(record.open(QIODevice::ReadOnly));
    // Byte for byte the same, so the failed save neither shortened nor replaced the old record.
    QCOMPARE(record.readAll(), previous);
    InstallManager install;
    install.setInstallRoot(rig.root);
    QCOMPARE(install.installedManifest().build, 1);
    // The pending record stays: the new build is in place but not recorded,
    // so the next start finishes the update instead of offering PLAY.
    QCOMPARE(QDir(QDir(rig.root).filePath(".orvel")).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"installed.json", "pending.json"}));
    QVERIFY(install.hasPendingRecord());
    QCOMPARE(install.pendingManifest().build, 2);
#endif
}

void tst_GameManager::verifyWithoutManifestIsRefused()
{
    Rig rig(false);
    rig.game->start();
    // A refusal is reported through the error signal alone. The count must not move, since the
    // state the player sees is still right.
    const int changes = rig.states->size();
    rig.game->verifyFiles();
    QCOMPARE(rig.errors->size(), 1);
    QCOMPARE(rig.errors->first().at(0).toString(),
             QStringLiteral("The launcher does not have a file list to verify against yet.\n\n"
                            "Connect to the internet and check for updates first."));
    QCOMPARE(rig.errors->first().at(1).toString(),
             QStringLiteral("No valid manifest available for verification"));
    QCOMPARE(rig.states->size(), changes);
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
}

void tst_GameManager::runningDownloadOwnsTheState()
{
    QList<BuildFile> files = buildOne();
    files[1].content = QByteArray(200000, 'a');
    // 100 pieces at 20 ms each keep the job in Downloading for about two seconds, long enough for
    // the steps up to the cancel.
    serveBuild(files, 2000);

    Rig rig(true);
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    rig.game->primaryAction();
    // A request for the file shows that the job is under way, and not just that its state was set.
    QVERIFY(QTest::qWaitFor([&] { return m_server.requestCount("/release/data/a.pak") > 0; }, 5000));
    QCOMPARE(rig.game->state(), GameState::Downloading);

    // A pass over files that are being written would call them damaged.
    rig.game->verifyFiles();
    QCOMPARE(rig.game->state(), GameState::Downloading);
    QCOMPARE(rig.errors->size(), 1);
    QCOMPARE(rig.errors->first().at(1).toString(),
             QStringLiteral("Verification refused while in state Downloading"));

    // Outcomes that re-derive the state must not drop the running job's
    // state: the progress would vanish and the button would offer a start.
    const QString detail = rig.lastDetail();
    // Setting the folder already in use is no change and is not refused, but it makes the
    // GameManager look at its state again.
    rig.game->setInstallPath(rig.root);
    QCOMPARE(rig.game->state(), GameState::Downloading);
    rig.statuses->clear();
    rig.game->checkForUpdates();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.statuses->last().at(0).value<ServiceStatus>(), ServiceStatus::Online);
    // The answer to a check is taken and the badge updated, while the state and its text stay with
    // the job.
    QCOMPARE(rig.game->state(), GameState::Downloading);
    QCOMPARE(rig.lastDetail(), detail);

    // Cancel keeps what is pending and goes back to rest.
    const qint64 pending = rig.game->pendingDownloadBytes();
    rig.game->cancel();
    // The state is back at rest when cancel() returns, with no event processed in between.
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
    QCOMPARE(rig.game->pendingDownloadBytes(), pending);
}

#ifdef Q_OS_UNIX
void tst_GameManager::runningVerificationOwnsTheState_data()
{
    QTest::addColumn<bool>("repair");
    QTest::newRow("verification pass") << false;
    QTest::newRow("repair") << true;
}

// The pass is held on a named pipe until the test lets it go, so the late
// outcomes below arrive while it runs on any machine, however slow or fast.
void tst_GameManager::runningVerificationOwnsTheState()
{
    QFETCH(bool, repair);

    QList<BuildFile> files = buildOne();
    // The file is empty on purpose. A pipe that is opened and closed without a write gives zero
    // bytes, whose digest matches, so the held file passes the verification and does not count as
    // damaged.
    files.append({QStringLiteral("data/held.pak"), QByteArray()});
    serveBuild(files);
    if (repair) {
        TestResponse stalled{200, {}, {}, files[2].content};
        // The answer starts but sends none of the body, so the repair stays in Downloading until
        // it is cancelled.
        stalled.stallAfterBodyBytes = 0;
        m_server.setResponse("/release/" + files[2].path, stalled);
    }

    Rig rig(true);
    // Done while data/held.pak is still an ordinary file; it is exchanged for a pipe after the
    // check has found the build installed.
    QVERIFY(rig.installByHand(files));
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.game->state(), GameState::Installed);

    const QByteArray held = QFile::encodeName(QDir(rig.root).filePath(files[3].path));
    QVERIFY(QFile::remove(QString::fromLocal8Bit(held)));
    QCOMPARE(::mkfifo(held.constData(), 0600), 0);
    // Opening the writing end waits for the pass to open the reading end;
    // closing it ends the pass's read.
    const auto release = [&held] {
        // Blocks until the pass has the pipe open for reading. When it returns true, the pass has
        // reached the held file and has been given its end.
        const int fd = ::open(held.constData(), O_WRONLY);
        return fd >= 0 && ::close(fd) == 0;
    };
    // A failed check returns early: the pass must not stay held, or the
    // orchestrator's teardown would wait for it for ever.
    const auto letGo = qScopeGuard([&held] {
        // On Linux, opening a pipe for reading and writing does not wait and supplies the writer
        // that a blocked reader is waiting for. The name goes before the handle is closed, so the
        // pass cannot open the pipe a second time. The guard is declared after the Rig and so runs
        // before the GameManager is destroyed.
        const int fd = ::open(held.constData(), O_RDWR | O_NONBLOCK);
        ::unlink(held.constData());
        if (fd >= 0)
            ::close(fd);
    });
    if (repair)
        QVERIFY(writeGameFile(QDir(rig.root).filePath(files[2].path), QByteArray(5000, 'x')));

    QSignalSpy verified(rig.game.get(), &GameManager::verificationFinished);
    rig.game->verifyFiles();
    QCOMPARE(rig.game->state(), GameState::Verifying);
    if (repair) {
        // The repair row lets the pass end first. It finds the damaged data/b.pak, and the stalled
        // download then takes over as the job that owns the state.
        QVERIFY(release());
        QVERIFY(verified.wait(10000));
        const QString repaired = "/release/" + files[2].path;
        QVERIFY(QTest::qWaitFor([&] { return m_server.requestCount(repaired) == 1; }, 10000));
        QCOMPARE(rig.game->state(), GameState::Downloading);
        QCOMPARE(rig.lastDetail(), QStringLiteral("5.0 KB to download"));
    }
    // Verifying in one row and Downloading in the other. The checks that follow are the same for
    // both.
    const GameState busy = rig.game->state();
    const QString detail = rig.lastDetail();

    // Neither a same-folder change nor a late check answer may show a
    // resting state: the button would offer a second start beside the pass.
    rig.game->setInstallPath(rig.root);
    QCOMPARE(rig.game->state(), busy);
    QCOMPARE(rig.lastDetail(), detail);
    rig.statuses->clear();
    rig.game->checkForUpdates();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.statuses->last().at(0).value<ServiceStatus>(), ServiceStatus::Online);
    QCOMPARE(rig.game->state(), busy);
    QCOMPARE(rig.lastDetail(), detail);
    QCOMPARE(rig.errors->size(), 0);

    if (repair) {
        // The stalled answer would not end by itself. The cancel returns to Installed, because the
        // record of the build was not touched.
        rig.game->cancel();
    } else {
        QVERIFY2(verified.isEmpty(), "the held pass ended early");
        QVERIFY(release());
        QVERIFY(verified.wait(10000));
        const auto result = verified.first().at(0).value<VerificationResult>();
        // The held file and the others were found whole, so the calls made during the pass did not
        // disturb it.
        QCOMPARE(result.corrupt.size() + result.missing.size(), 0);
    }
    QVERIFY(rig.waitForState(GameState::Installed));
}
#endif

void tst_GameManager::repairOfOneFile()
{
    const QList<BuildFile> files = buildOne();
    serveBuild(files);

    Rig rig(true);
    QVERIFY(rig.installByHand(files));
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.game->state(), GameState::Installed);

    const QString damaged = QDir(rig.root).filePath("data/b.pak");
    // The length stays at 5000 bytes, so the damage shows in the digest and not in the size.
    QVERIFY(writeGameFile(damaged, QByteArray(5000, 'x')));
    QSignalSpy verified(rig.game.get(), &GameManager::verificationFinished);
    rig.states->clear();
    rig.game->verifyFiles();
    QCOMPARE(rig.game->state(), GameState::Verifying);
    QCOMPARE(rig.lastDetail(), QStringLiteral("Checking game files"));
    // A second press while the pass runs is not a second pass.
    rig.game->verifyFiles();
    QVERIFY(rig.waitForState(GameState::Installed));
    // Leaves time for a second pass or a late error to show itself before the counts below.
    QTest::qWait(50);

    QCOMPARE(rig.errors->size(), 0);
    QCOMPARE(verified.size(), 1);
    const auto result = verified.first().at(0).value<VerificationResult>();
    QCOMPARE(result.corrupt.size(), 1);
    QStringList details;
    // The repair passes through several states quickly. The texts are collected from the recorded
    // changes, since polling the current state could miss them.
    for (const QList<QVariant> &change : std::as_const(*rig.states))
        details << change.at(1).toString();
    QVERIFY2(details.contains(QStringLiteral("Repairing 1 file")), qPrintable(details.join(" | ")));
    QVERIFY2(details.contains(QStringLiteral("5.0 KB to download")),
             qPrintable(details.join(" | ")));
    // The damaged file is fetched once and an intact one not at all.
    QCOMPARE(m_server.requestCount("/release/data/b.pak"), 1);
    QCOMPARE(m_server.requestCount("/release/data/a.pak"), 0);
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), files[2].content);
}

void tst_GameManager::channelSwitchRefusalsAndNoOps()
{
    Rig rig(false);
    rig.game->start();
    QSignalSpy channels(rig.game.get(), &GameManager::channelChanged);
    const int changes = rig.states->size();

    // The channel in use: nothing at all happens.
    rig.game->switchChannel(QStringLiteral("release"));
    QTest::qWait(50);
    QCOMPARE(channels.size(), 0);
    QCOMPARE(rig.states->size(), changes);
    // The one status is the one start() reported with checks turned off. Choosing the branch in
    // use adds no new check.
    QCOMPARE(rig.statuses->size(), 1);
    QCOMPARE(m_server.requests().size(), 0);

    QVERIFY(holdDownload(rig));
    QVERIFY(rig.game->isBusy());
    rig.game->switchChannel(QStringLiteral("beta"));
    QCOMPARE(rig.errors->size(), 1);
    QCOMPARE(rig.errors->first().at(0).toString(),
             QStringLiteral("Finish or cancel the current download before switching branch."));
    QCOMPARE(rig.errors->first().at(1).toString(),
             QStringLiteral("Channel switch refused while in state Downloading"));
    QCOMPARE(rig.game->currentChannel(), QStringLiteral("release"));
    // The refusal comes before the setting is written. A branch stored here would take effect at
    // the next start, against what the player was told.
    QCOMPARE(rig.config.stringValue("game.channel"), QString());
    QCOMPARE(channels.size(), 0);

    // Allowed: written, announced and checked at once.
    rig.game->cancel();
    QVERIFY(rig.waitForState(GameState::NotInstalled));
    QVERIFY(!rig.game->isBusy());
    // Cleared so that the request counted at the end is the one the switch itself makes.
    m_server.clearRequests();
    rig.game->switchChannel(QStringLiteral("beta"));
    QCOMPARE(channels.size(), 1);
    QCOMPARE(rig.game->currentChannel(), QStringLiteral("beta"));
    QCOMPARE(rig.game->currentChannelInfo().name, QStringLiteral("Beta"));
    QVERIFY(rig.waitForCheck());
    // Checks are turned off in this Rig, yet the switch asks the server, since the new branch has
    // a manifest of its own.
    QCOMPARE(m_server.requestCount("/beta/manifest.json"), 1);
}

void tst_GameManager::primaryActionIgnoredWhileBusy()
{
    Rig rig(false);
    rig.game->start();
    QVERIFY(holdDownload(rig));
    const int changes = rig.states->size();
    // Together with the number of state changes this shows that the press did nothing at all,
    // neither a new request nor a new text.
    const int requests = int(m_server.requests().size());
    QTest::ignoreMessage(QtInfoMsg, "Primary action ignored in state \"Downloading\"");
    rig.game->primaryAction();
    QCOMPARE(rig.states->size(), changes);
    QCOMPARE(rig.game->state(), GameState::Downloading);
    // A request started by the press would need the event loop to reach the server, so a short
    // wait comes before the count.
    QTest::qWait(50);
    QCOMPARE(int(m_server.requests().size()), requests);
    rig.game->cancel();
    QVERIFY(rig.waitForState(GameState::NotInstalled));
}

void tst_GameManager::offlineCheckKeepsWhatWasKnown()
{
    const QList<BuildFile> files = buildOne();
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(manifestObject(1, "1.1", files)).toJson()));
    Rig rig(true);
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    const qint64 pending = rig.game->pendingDownloadBytes();
    const QString detail = rig.lastDetail();
    QVERIFY(pending > 0);

    // A host that hangs up on every request.
    TestResponse silent;
    silent.noResponse = true;
    m_server.setResponse("/release/manifest.json", silent);
    // Tied to the Rig's ApiClient, so the connection ends with this test. The server lives on and
    // would otherwise hang up on the requests of later tests as well.
    connect(&m_server, &HttpsTestServer::requestReceived, &rig.api, [this] {
        // Put off to the next turn of the event loop, so that connections are not closed while the
        // server is still handling the request.
        QTimer::singleShot(0, &m_server, [this] { m_server.closeAllConnections(); });
    });
    rig.statuses->clear();
    rig.game->checkForUpdates();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.statuses->last().at(0).value<ServiceStatus>(), ServiceStatus::Offline);
    QCOMPARE(rig.statuses->last().at(1).toString(),
             ApiClient::userMessageFor(QNetworkReply::RemoteHostClosedError, 0, nullptr));
    // The manifest from the first check stays in use: a failed check changes the badge, but
    // neither the amount to fetch nor the text.
    QCOMPARE(rig.game->pendingDownloadBytes(), pending);
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
    QCOMPARE(rig.lastDetail(), detail);
}

void tst_GameManager::newerBuildWithNothingToFetchIsApplied_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("executable");

    // In none of the rows is a file new or changed. They differ in what still has to be done:
    // record the build, remove a file, or start another program.
    QTest::newRow("same files") << QStringList() << kExecutable;
    QTest::newRow("a file dropped") << QStringList{QStringLiteral("data/b.pak")} << kExecutable;
    QTest::newRow("another executable") << QStringList() << QStringLiteral("bin/other.sh");
}

// A newer build that fetches nothing still removes what it dropped and is
// recorded, so its executable is the one started.
void tst_GameManager::newerBuildWithNothingToFetchIsApplied()
{
    QFETCH(QStringList, dropped);
    QFETCH(QString, executable);

    QList<BuildFile> files = buildOne();
    // Part of both builds, so the last row changes the name of the executable without needing a
    // download.
    files.append({QStringLiteral("bin/other.sh"), script("exit 0"), true});
    QList<BuildFile> next;
    for (const BuildFile &file : std::as_const(files)) {
        if (!dropped.contains(file.path))
            next.append(file);
    }
    QJsonObject latest = manifestObject(2, "1.2", next);
    // Replaces the name that manifestObject() put in.
    latest.insert("executable", executable);
    m_server.setResponse("/release/manifest.json", TestResponse::json(QJsonDocument(latest).toJson()));

    Rig rig(true);
    QVERIFY(rig.installByHand(files, 1));
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.game->state(), GameState::UpdateAvailable);
    QCOMPARE(rig.lastDetail(), QStringLiteral("Version 1.2 is ready to install"));
    // Zero bytes do not mean that nothing is to be done; the state decides whether the press
    // starts a job.
    QCOMPARE(rig.game->pendingDownloadBytes(), qint64(0));

    rig.states->clear();
    rig.game->primaryAction();
    QVERIFY2(rig.waitForState(GameState::Installed), qPrintable(rig.lastDetail()));
    QCOMPARE(rig.lastDetail(), QStringLiteral("Version 1.2 installed"));
    QCOMPARE(rig.errors->size(), 0);
    // Nothing to fetch: straight to the finishing step.
    QCOMPARE(rig.states->first().at(0).value<GameState>(), GameState::Installing);
    for (const BuildFile &file : std::as_const(files)) {
        QCOMPARE(m_server.requestCount("/release/" + file.path), 0);
        // A dropped file is gone and the others are still there, including the script that is no
        // longer the executable.
        QCOMPARE(QFileInfo::exists(QDir(rig.root).filePath(file.path)), !dropped.contains(file.path));
    }
    InstallManager install;
    install.setInstallRoot(rig.root);
    QCOMPARE(install.installedManifest().build, 2);
    // The path comes from the new record, so after the update in the last row bin/other.sh is what
    // PLAY starts.
    QCOMPARE(install.executablePath(), QDir(rig.root).filePath(executable));
    QVERIFY(!install.hasPendingRecord());
}

// A build that only drops a file, and that file cannot go (a folder full of
// the player's things stands at its name): the pending record must come
// first, the job must fail naming the file, and the next UPDATE finishes.
void tst_GameManager::dropOnlyUpdateWithAFileThatStays()
{
    QList<BuildFile> files = buildOne();
    // Present in build 1 and absent from build 2, so removing it is the whole work of the update.
    files.append({QStringLiteral("data/old.pak"), QByteArray(100, 'o')});
    const QList<BuildFile> next = buildOne();
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(manifestObject(2, "1.2", next)).toJson()));

    orvel::test::LogCapture log;
    Rig rig(true);
    QVERIFY(rig.installByHand(files, 1));
    const QString stuck = QDir(rig.root).filePath("data/old.pak");
    QVERIFY(QFile::remove(stuck));
    // The path now names a folder with a file in it. An ordinary file removal fails on it, and the
    // content must survive the attempt.
    QVERIFY(writeGameFile(stuck + "/saved.txt", "mine"));
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.lastDetail(), QStringLiteral("Version 1.2 is ready to install"));

    rig.game->primaryAction();
    QVERIFY(QTest::qWaitFor([&] { return !rig.errors->isEmpty(); }, 10000));
    QCOMPARE(rig.game->state(), GameState::Error);
    QCOMPARE(rig.lastDetail(), QStringLiteral("A file could not be removed"));
    const QString message = rig.errors->constFirst().at(0).toString();
    QVERIFY2(message.contains(QDir::toNativeSeparators(stuck)), qPrintable(message));
    QCOMPARE(rig.errors->constFirst().at(1).toString(), QStringLiteral("Could not remove %1").arg(stuck));
    InstallManager install;
    install.setInstallRoot(rig.root);
    // The old record stays and the pending one names build 2, so a later start can tell that the
    // update has begun but not ended.
    QCOMPARE(install.installedManifest().build, 1);
    QCOMPARE(install.pendingManifest().build, 2);
    QFile saved(stuck + "/saved.txt");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("mine"));
    // The pending record was written before the removal was tried.
    const QStringList messages = log.messages(QStringLiteral("orvel.game"));
    const qsizetype recorded = messages.indexOf(QRegularExpression("^Recorded pending update to \"1.2\".*"));
    const qsizetype tried = messages.indexOf(QRegularExpression("^Could not remove \"data/old.pak\".*"));
    // indexOf() gives -1 for a missing message. The first test excludes that for the pending
    // record, and the comparison then demands the right order.
    QVERIFY2(recorded >= 0 && tried > recorded, qPrintable(messages.join('\n')));

    // Clears the obstacle and puts an ordinary file back, so the second attempt again has
    // something to remove.
    QVERIFY(QDir(stuck).removeRecursively());
    QVERIFY(writeGameFile(stuck, QByteArray(100, 'o')));
    rig.errors->clear();
    // From the error, the button checks again first; then it updates.
    rig.statuses->clear();
    rig.game->primaryAction();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.game->state(), GameState::UpdateAvailable);
    rig.game->primaryAction();
    QVERIFY2(rig.waitForState(GameState::Installed), qPrintable(rig.lastDetail()));
    QCOMPARE(rig.errors->size(), 0);
    QVERIFY(!QFileInfo::exists(stuck));
    QCOMPARE(install.installedManifest().build, 2);
    QVERIFY(!install.hasPendingRecord());
}

// Files of the job deleted while its last file is still on its way: the
// build is not recorded as complete.
void tst_GameManager::filesVanishingMidJobAreNotRecorded()
{
    QList<BuildFile> files = buildOne();
    QList<BuildFile> next = buildOne();
    // Forty small files, none of them in build 1, that the job puts in place while the last one in
    // the list is held back.
    for (int i = 0; i < 40; ++i)
        next.append({QStringLiteral("levels/l%1.pak").arg(i), QByteArray(200, char('a' + i % 26))});
    next.append({QStringLiteral("z/last.pak"), QByteArray(4000, 'z')});
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(manifestObject(2, "1.2", next)).toJson()));
    for (const BuildFile &file : std::as_const(next))
        m_server.setResponse("/release/" + file.path, TestResponse::file(file.content));
    TestResponse held = TestResponse::file(next.constLast().content);
    held.held = true;
    m_server.setResponse("/release/z/last.pak", held);

    Rig rig(true);
    QVERIFY(rig.installByHand(files, 1));
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    rig.game->primaryAction();
    QVERIFY(QTest::qWaitFor([&] { return m_server.heldCount() > 0; }, 10000));
    // The removal has to fall between two moments: after the files were put in place, or the job
    // would write them again, and before the last answer, or the job would already be over.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(QDir(rig.root).filePath("levels/l39.pak")); }, 10000));
    QVERIFY(QDir(QDir(rig.root).filePath("levels")).removeRecursively());
    m_server.releaseHeld();
    QVERIFY(QTest::qWaitFor([&] { return !rig.errors->isEmpty(); }, 10000));
    QCOMPARE(rig.game->state(), GameState::Error);
    QCOMPARE(rig.lastDetail(), QStringLiteral("Game files are incomplete"));
    QVERIFY2(rig.errors->constFirst().at(0).toString().startsWith("Game files are incomplete"),
             qPrintable(rig.errors->constFirst().at(0).toString()));
    InstallManager install;
    install.setInstallRoot(rig.root);
    QCOMPARE(install.installedManifest().build, 1);
    // The pending record for build 2 remains, so the missing files can be fetched by a later
    // update.
    QCOMPARE(install.pendingManifest().build, 2);
    m_server.setResponse("/release/z/last.pak", TestResponse::file(next.constLast().content));
}

void tst_GameManager::folderChangeRefusedWhileDownloading()
{
    QList<BuildFile> files = buildOne();
    files[1].content = QByteArray(200000, 'a');
    // Ten pieces at 20 ms each: long enough to try the folder change during the download, short
    // enough to let the job run to its end.
    serveBuild(files, 20000);

    Rig rig(true);
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    rig.game->primaryAction();
    QCOMPARE(rig.game->state(), GameState::Downloading);

    // The job keeps writing into the first folder; its end must not record
    // the build in a folder that never received the files.
    const QString other = rig.folder.filePath(QStringLiteral("Other"));
    // A refused change must not be announced, as listeners would show a folder that is not in use.
    QSignalSpy paths(rig.game.get(), &GameManager::installPathChanged);
    rig.game->setInstallPath(other);
    QCOMPARE(rig.errors->size(), 1);
    QCOMPARE(rig.errors->first().at(0).toString(),
             QStringLiteral("Finish or cancel the current download before changing the "
                            "installation folder."));
    QCOMPARE(rig.errors->first().at(1).toString(),
             QStringLiteral("Installation folder change refused while in state Downloading"));
    QCOMPARE(paths.size(), 0);
    QCOMPARE(rig.game->installPath(), rig.root);

    // The refusal leaves the job alone: it goes on and records the build in the folder it started
    // with.
    QVERIFY(rig.waitForState(GameState::Installed));
    QVERIFY(QFileInfo::exists(QDir(rig.root).filePath(".orvel/installed.json")));
    QVERIFY(!QFileInfo::exists(QDir(other).filePath(".orvel/installed.json")));

    // At rest the change goes through.
    rig.game->setInstallPath(other);
    QCOMPARE(paths.size(), 1);
    QCOMPARE(rig.game->installPath(), other);
    // Still the one error from the refusal, so the allowed change has added none.
    QCOMPARE(rig.errors->size(), 1);
}

// The settings page's reset returns the stored folder and branch to their
// defaults; the launcher must then work on those, not on what it had.
void tst_GameManager::resetMovesFolderAndBranchToDefaults()
{
    const QList<BuildFile> files = buildOne();
    // Both settings differ from their defaults, a folder of its own and the beta branch, so the
    // reset has something to change in each.
    Rig rig(false, QStringLiteral("beta"));
    QVERIFY(rig.installByHand(files));
    rig.game->start();
    QCOMPARE(rig.game->state(), GameState::Installed);
    QSignalSpy channels(rig.game.get(), &GameManager::channelChanged);
    QSignalSpy paths(rig.game.get(), &GameManager::installPathChanged);
    // Set after start(), so that the request counted at the end comes from the reset.
    serveBuild(files);

    // The test calls nothing on the GameManager here. It has to notice the change of the settings
    // by itself, within this call.
    rig.config.resetToDefaults();

    QCOMPARE(rig.errors->size(), 0);
    QCOMPARE(channels.size(), 1);
    QCOMPARE(channels.first().at(0).toString(), QStringLiteral("release"));
    QCOMPARE(rig.game->currentChannel(), QStringLiteral("release"));
    QCOMPARE(paths.size(), 1);
    // The default for the folder is an empty setting, and that is what is announced and returned.
    QCOMPARE(paths.first().at(0).toString(), QString());
    QCOMPARE(rig.game->installPath(), QString());
    // The default folder holds nothing; the build by hand stays where it is.
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
    QVERIFY(QFileInfo::exists(QDir(rig.root).filePath(".orvel/installed.json")));
    QVERIFY(rig.waitForCheck());
    QCOMPARE(m_server.requestCount("/release/manifest.json"), 1);
    // The former branch must not be asked again once the reset has moved on to release.
    QCOMPARE(m_server.requestCount("/beta/manifest.json"), 0);
}

// In the middle of a download both changes are refused aloud, and the store
// keeps the folder and branch the job is working on.
void tst_GameManager::resetRefusedWhileDownloading()
{
    QList<BuildFile> files = buildOne();
    files[1].content = QByteArray(200000, 'a');
    // Served under beta alone. A job that wrongly moved to release would find no files there.
    serveBuild(files, 20000, QStringLiteral("beta"));

    Rig rig(true, QStringLiteral("beta"));
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    rig.game->primaryAction();
    QCOMPARE(rig.game->state(), GameState::Downloading);
    QSignalSpy channels(rig.game.get(), &GameManager::channelChanged);
    QSignalSpy paths(rig.game.get(), &GameManager::installPathChanged);

    rig.config.resetToDefaults();

    QStringList details;
    for (const QList<QVariant> &error : std::as_const(*rig.errors))
        details << error.at(1).toString();
    // The list fixes the number and the order of the refusals: one for the folder, then one for
    // the branch.
    QCOMPARE(details,
             QStringList({QStringLiteral("Installation folder change refused while in state Downloading"),
                          QStringLiteral("Channel switch refused while in state Downloading")}));
    QCOMPARE(channels.size(), 0);
    QCOMPARE(paths.size(), 0);
    // The reset had already cleared the stored values, so the refusal has to put them back.
    // Otherwise the next start would look in another folder than the one being filled.
    QCOMPARE(rig.config.stringValue("game.installPath"), rig.root);
    QCOMPARE(rig.config.stringValue("game.channel"), QStringLiteral("beta"));

    QVERIFY(rig.waitForState(GameState::Installed));
    QVERIFY(QFileInfo::exists(QDir(rig.root).filePath(".orvel/installed.json")));
    QCOMPARE(m_server.requestCount("/release/manifest.json"), 0);
}

// Build 2 changes one file of build 1; the new folder holds no build at all.
void tst_GameManager::folderChangeReworksPendingFiles()
{
    QList<BuildFile> files = buildOne();
    Rig rig(true);
    QVERIFY(rig.installByHand(files, 1));
    // Changed after the old build was laid out, so the disk has build 1 and the server build 2,
    // with one file of 3000 bytes between them.
    files[1].content = QByteArray(3000, 'z');
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(manifestObject(2, "1.2", files)).toJson()));
    for (const BuildFile &file : files)
        m_server.setResponse("/release/" + file.path, TestResponse{200, {}, {}, file.content});
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.game->pendingDownloadBytes(), qint64(3000));

    // Fetching only the changed file there would record a complete build
    // over two missing files.
    const QString empty = rig.folder.filePath(QStringLiteral("Fresh/Game"));
    rig.game->setInstallPath(empty);
    // The new folder has no record, so the state is worked out afresh and not carried over from
    // the old folder.
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
    QCOMPARE(rig.game->pendingDownloadBytes(), qint64(17 + 3000 + 5000)); // the whole build

    rig.game->primaryAction();
    QCOMPARE(rig.game->state(), GameState::Downloading);
    QVERIFY(rig.waitForState(GameState::Installed));
    QCOMPARE(rig.lastDetail(), QStringLiteral("Version 1.2 installed"));
    for (const BuildFile &file : files) {
        QFile installed(QDir(empty).filePath(file.path));
        QVERIFY2(installed.open(QIODevice::ReadOnly), qPrintable(file.path));
        QCOMPARE(installed.readAll(), file.content);
    }

    // Back to the first folder: only its changed file is left to fetch.
    rig.game->setInstallPath(rig.root);
    QCOMPARE(rig.game->state(), GameState::UpdateAvailable);
    // The amount depends on the folder: 3000 bytes here and 8017 in the empty one, from the same
    // manifest and without a further press.
    QCOMPARE(rig.game->pendingDownloadBytes(), qint64(3000));
}

// The answer of a check started for the old folder describes the old
// folder's build.
void tst_GameManager::checkInFlightDuringFolderChange()
{
    QList<BuildFile> files = buildOne();
    Rig rig(true);
    QVERIFY(rig.installByHand(files, 1));
    files[1].content = QByteArray(3000, 'z');
    TestResponse slow = TestResponse::json(
        QJsonDocument(manifestObject(2, "1.2", files)).toJson());
    // Keeps the answer out for 300 ms, while the folder is changed right after start() without
    // events being processed in between.
    slow.delayMs = 300;
    m_server.setResponse("/release/manifest.json", slow);

    rig.game->start();
    const QString empty = rig.folder.filePath(QStringLiteral("Fresh/Game"));
    rig.game->setInstallPath(empty);
    QVERIFY(rig.waitForCheck());
    // The manifest is the same for both folders, so no second request is needed. What must be
    // redone is the comparison with the disk.
    QCOMPARE(m_server.requestCount("/release/manifest.json"), 1);

    QCOMPARE(rig.game->state(), GameState::NotInstalled);
    QCOMPARE(rig.game->pendingDownloadBytes(), qint64(17 + 3000 + 5000)); // the whole build
}

void tst_GameManager::checkInFlightDuringBranchSwitch()
{
    const QList<BuildFile> release = buildOne();
    TestResponse slow = TestResponse::json(
        QJsonDocument(manifestObject(1, "1.1", release)).toJson());
    // Delays the release answer, so the switch below happens while that check is out.
    slow.delayMs = 300;
    m_server.setResponse("/release/manifest.json", slow);
    QList<BuildFile> beta = buildOne();
    // The branches differ in size, 8017 bytes for release and 12017 for beta, so the amount shows
    // whose manifest was taken.
    beta[2].content = QByteArray(9000, 'q');
    m_server.setResponse("/beta/manifest.json",
                         TestResponse::json(QJsonDocument(manifestObject(2, "2.0", beta)).toJson()));
    for (const BuildFile &file : beta)
        m_server.setResponse("/beta/" + file.path, TestResponse{200, {}, {}, file.content});

    Rig rig(true);
    rig.game->start();
    // Follows start() directly, with the release check still unanswered.
    rig.game->switchChannel(QStringLiteral("beta"));

    // The release answer arrives after the switch: taking it would fetch
    // release files from the beta address.
    QVERIFY(QTest::qWaitFor([&] { return m_server.requestCount("/beta/manifest.json") == 1; },
                            10000));
    QVERIFY(rig.waitForCheck());
    // 17 bytes of script, 3000 and 9000 of data.
    QCOMPARE(rig.game->pendingDownloadBytes(), qint64(12017));
    QCOMPARE(rig.lastDetail(), QStringLiteral("12.0 KB required"));

    rig.game->primaryAction();
    // The files must come from the beta addresses, as release serves nothing but its manifest
    // here.
    QVERIFY(rig.waitForState(GameState::Installed));
    QCOMPARE(rig.lastDetail(), QStringLiteral("Version 2.0 installed"));
    QCOMPARE(rig.errors->size(), 0);
}

// A check that began before the build was recorded compares the old build.
void tst_GameManager::checkInFlightWhileDownloadCompletes()
{
    const QList<BuildFile> files = buildOne();
    const QByteArray manifest = QJsonDocument(manifestObject(1, "1.1", files)).toJson();
    m_server.setResponse("/release/manifest.json", TestResponse::json(manifest));
    for (const BuildFile &file : files)
        m_server.setResponse("/release/" + file.path, TestResponse{200, {}, {}, file.content});

    Rig rig(true);
    rig.game->start();
    QVERIFY(rig.waitForCheck());

    // The answer is kept back until the build is recorded.
    TestResponse held = TestResponse::json(manifest);
    held.held = true;
    m_server.setResponse("/release/manifest.json", held);
    // The download can start although this check is open, because the first check has already
    // supplied the manifest.
    rig.game->checkForUpdates();
    rig.game->primaryAction();
    QCOMPARE(rig.game->state(), GameState::Downloading);
    QVERIFY(rig.waitForState(GameState::Installed));
    // Still Connecting, which proves that the check is unanswered although the build is already
    // recorded.
    QCOMPARE(rig.statuses->last().at(0).value<ServiceStatus>(), ServiceStatus::Connecting);
    QVERIFY(QTest::qWaitFor([&] { return m_server.heldCount() == 1; }, 10000));
    m_server.releaseHeld();

    QVERIFY(rig.waitForCheck());
    // The late answer is compared with the build recorded meanwhile. Compared with the empty
    // folder it began with, it would offer the full 8017 bytes again.
    QCOMPARE(rig.game->pendingDownloadBytes(), qint64(0));
    QCOMPARE(rig.game->state(), GameState::Installed);
    QCOMPARE(rig.lastDetail(), QStringLiteral("Version 1.1 installed"));
}

void tst_GameManager::launchRefusedWithPendingFiles()
{
    QList<BuildFile> files = buildOne();
    Rig rig(true);
    QVERIFY(rig.installByHand(files, 1));
    files[1].content = QByteArray(3000, 'z');
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(manifestObject(2, "1.2", files)).toJson()));
    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.game->state(), GameState::UpdateAvailable);
    QCOMPARE(rig.lastDetail(), QStringLiteral("3.0 KB to download"));

    const int changes = rig.states->size();
    QTest::ignoreMessage(QtWarningMsg, "Refusing to launch with a pending update");
    // Calls launch() directly, since the button would start the update in this state. The refusal
    // is a warning in the log, without an error or a change of state for the player.
    rig.game->launch();
    QCOMPARE(rig.states->size(), changes);
    QCOMPARE(rig.errors->size(), 0);
}

void tst_GameManager::plantedLinkStopsTheJob_data()
{
    QTest::addColumn<bool>("repair");
    QTest::newRow("before an update") << false;
    QTest::newRow("before a repair") << true;
}

// A folder of the installation replaced by a link to the player's own files:
// the job names the link and stops, and nothing outside changes.
void tst_GameManager::plantedLinkStopsTheJob()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes shortcuts on Windows, not links");
#endif
    QFETCH(bool, repair);

    QList<BuildFile> files = buildOne();
    Rig rig(true);
    QVERIFY(rig.installByHand(files, 1));
    const QString outside = rig.folder.filePath("outside");
    QVERIFY(writeGameFile(outside + "/a.pak", "the player's a.pak"));
    QVERIFY(writeGameFile(outside + "/b.pak", "the player's b.pak"));
    // The real folder goes first, so that the link can take its name. The link's target holds
    // files with the same names as the game's.
    QVERIFY(QDir(QDir(rig.root).filePath("data")).removeRecursively());
    QVERIFY(QFile::link(outside, QDir(rig.root).filePath("data")));

    // The update needs a changed file so that there is something to write. The repair has damage
    // enough: the contents behind the link do not match the digests.
    if (!repair)
        files[1].content = QByteArray(3000, 'z');
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(manifestObject(repair ? 1 : 2,
                                                                         repair ? "1.1" : "1.2", files))
                                                .toJson()));
    for (const BuildFile &file : std::as_const(files))
        m_server.setResponse("/release/" + file.path, TestResponse{200, {}, {}, file.content});

    rig.game->start();
    QVERIFY(rig.waitForCheck());
    if (repair)
        rig.game->verifyFiles();
    else
        rig.game->primaryAction();
    QVERIFY2(rig.waitForState(GameState::Error), qPrintable(rig.lastDetail()));

    QCOMPARE(rig.errors->size(), 1);
    QVERIFY2(rig.errors->first().at(0).toString().startsWith(
                 QStringLiteral("The update could not be applied safely and was stopped.\n\n"
                                "A link inside the installation folder leads somewhere else:\n%1\n\n")
                     .arg(QDir::toNativeSeparators(QDir(rig.root).filePath("data")))),
             qPrintable(rig.errors->first().at(0).toString()));
    QCOMPARE(rig.lastDetail(), QStringLiteral("The update could not be applied safely and was stopped."));
    QCOMPARE(rig.errors->first().at(1).toString(),
             QStringLiteral("Refusing to write through a link inside the install folder: %1")
                 .arg(QDir(rig.root).filePath("data")));
    // The link is found before a file is requested, so the job stops early instead of failing when
    // it writes.
    QCOMPARE(m_server.requestCount("/release/data/a.pak"), 0);
    QCOMPARE(m_server.requestCount("/release/data/b.pak"), 0);
    // The listing also covers hidden files, so a temporary or partial file left behind the link
    // would show.
    QCOMPARE(QDir(outside).entryList(QDir::Files | QDir::Hidden), (QStringList{"a.pak", "b.pak"}));
    QFile mine(outside + "/a.pak");
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("the player's a.pak"));
    InstallManager install;
    install.setInstallRoot(rig.root);
    // The record of build 1 stays as it was, in both rows.
    QCOMPARE(install.installedManifest().build, 1);
}

void tst_GameManager::unfinishedUpdate_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("allInPlace"); // every file of the new build is already on disk
    QTest::addColumn<bool>("finishes");

    // Offline the manifest cannot be fetched, so the pending record has to tell what the new build
    // consists of. That is enough when the files are there, and not when one is missing.
    QTest::newRow("online") << true << false << true;
    QTest::newRow("offline, files in place") << false << true << true;
    QTest::newRow("offline, a file missing") << false << false << false;
}

// Stopped part-way through replacing build 1 by build 2: the folder mixes
// the two, so PLAY is refused until UPDATE has finished the update.
void tst_GameManager::unfinishedUpdate()
{
    QFETCH(bool, online);
    QFETCH(bool, allInPlace);
    QFETCH(bool, finishes);

    QList<BuildFile> old = buildOne();
    QList<BuildFile> next = old;
    old.append({QStringLiteral("data/legacy.pak"), QByteArray(900, 'l')}); // dropped by build 2
    next[1].content = QByteArray(3000, 'n');                               // data/a.pak changed
    next[2].content = QByteArray(5000, 'm');                               // data/b.pak changed
    next.append({QStringLiteral("data/new.pak"), QByteArray(700, 'w')});
    const Manifest target = Manifest::fromJson(manifestObject(2, "1.2", next));
    QVERIFY(target.valid);

    Rig rig(true);
    QVERIFY(rig.installByHand(old, 1));
    InstallManager install;
    install.setInstallRoot(rig.root);
    // Leaves the folder as a stopped job would: the installed record names build 1 and the pending
    // record build 2.
    QVERIFY(install.recordPending(target));
    // data/a.pak was replaced before the stop; the others were not.
    QVERIFY(writeGameFile(QDir(rig.root).filePath("data/a.pak"), next[1].content));
    if (allInPlace) {
        // The remaining two files of build 2 are written as well, so no download is needed.
        // data/legacy.pak still has to be removed.
        QVERIFY(writeGameFile(QDir(rig.root).filePath("data/b.pak"), next[2].content));
        QVERIFY(writeGameFile(QDir(rig.root).filePath("data/new.pak"), next[3].content));
    }

    if (online) {
        m_server.setResponse("/release/manifest.json",
                             TestResponse::json(QJsonDocument(manifestObject(2, "1.2", next)).toJson()));
        for (const BuildFile &file : std::as_const(next))
            m_server.setResponse("/release/" + file.path, TestResponse{200, {}, {}, file.content});
    } else {
        TestResponse unreachable;
        // The connection is closed without an answer, which makes the check fail and leaves the
        // GameManager with what is on the disk.
        unreachable.closeWithoutResponse = true;
        m_server.setResponse("/release/manifest.json", unreachable);
    }

    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.game->state(), GameState::UpdateAvailable);
    QCOMPARE(rig.lastDetail(), QStringLiteral("The last update did not finish"));

    // The refusal names the way out and keeps the state, so the button goes on offering the
    // update.
    rig.game->launch();
    QCOMPARE(rig.errors->size(), 1);
    QVERIFY2(rig.errors->first().at(0).toString().contains("Press UPDATE to finish the update"),
             qPrintable(rig.errors->first().at(0).toString()));
    QCOMPARE(rig.game->state(), GameState::UpdateAvailable);
    rig.errors->clear();

    rig.game->primaryAction();
    if (!finishes) {
        QVERIFY(rig.waitForState(GameState::Error));
        // Both records must survive the failed attempt, or the next start would take the mixed
        // folder for a complete build 1.
        QVERIFY(install.hasPendingRecord());
        QCOMPARE(install.installedManifest().build, 1);
        // After the error, launch() looks at the folder again and finds the unfinished update:
        // still no PLAY.
        rig.game->launch();
        QCOMPARE(rig.game->state(), GameState::UpdateAvailable);
        return;
    }
    QVERIFY2(rig.waitForState(GameState::Installed), qPrintable(rig.lastDetail()));
    QCOMPARE(rig.lastDetail(), QStringLiteral("Version 1.2 installed"));
    QVERIFY(!install.hasPendingRecord());
    // The installed record holds the whole manifest of the new build, and not just its number.
    QCOMPARE(install.installedManifest().toJson(), target.toJson());
    // The replaced file is kept after a hash; only what is missing or old is fetched.
    QCOMPARE(m_server.requestCount("/release/data/a.pak"), 0);
    QCOMPARE(m_server.requestCount("/release/bin/game.sh"), 0);
    // Removing what the new build dropped is part of finishing, also when the update is completed
    // in a second run.
    QVERIFY(!QFileInfo::exists(QDir(rig.root).filePath("data/legacy.pak")));
    for (const BuildFile &file : std::as_const(next)) {
        QFile onDisk(QDir(rig.root).filePath(file.path));
        QVERIFY(onDisk.open(QIODevice::ReadOnly));
        QCOMPARE(onDisk.readAll(), file.content);
    }
}

void tst_GameManager::leftoverPendingRecordIsDropped()
{
    const QList<BuildFile> files = buildOne();
    Rig rig(false);
    QVERIFY(rig.installByHand(files, 1));
    InstallManager install;
    install.setInstallRoot(rig.root);
    // Stopped after the installed record was written, before the pending
    // one was removed.
    QVERIFY(install.recordPending(install.installedManifest()));
    // Both records name the same build, so the update is known to be complete and start() can drop
    // the pending one without the network.
    rig.game->start();
    QCOMPARE(rig.game->state(), GameState::Installed);
    QVERIFY(!install.hasPendingRecord());
}

// Without the pending record a stop half-way would go unnoticed, so an
// update that cannot write it replaces no file at all.
// The update finished and was recorded; only its note could not be
// deleted. That is what the player is told, and PLAY is offered.
void tst_GameManager::undeletablePendingRecordIsSaidSo()
{
#ifdef Q_OS_LINUX
    if (::geteuid() != 0)
        QSKIP("needs root to mount");
    QList<BuildFile> next = buildOne();
    next[1].content = QByteArray(3000, 'n');
    const Manifest target = Manifest::fromJson(manifestObject(2, "1.2", next));
    QVERIFY(target.valid);

    Rig rig(true);
    QVERIFY(rig.installByHand(buildOne(), 1));
    InstallManager install;
    install.setInstallRoot(rig.root);
    QVERIFY(install.recordPending(target));
    // The one file that differs between the builds is now in place. The update can be finished
    // from the pending record alone, which the unreachable server makes necessary.
    QVERIFY(writeGameFile(QDir(rig.root).filePath("data/a.pak"), next[1].content));
    TestResponse unreachable;
    unreachable.closeWithoutResponse = true;
    m_server.setResponse("/release/manifest.json", unreachable);

    // A file that is a mount point cannot be unlinked (EBUSY), even by root.
    const QString pending = install.pendingRecordPath();
    // Mounting the file over itself keeps its content readable and makes it a mount point. Where
    // that is refused, the situation cannot be produced and the test is skipped.
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), pending, pending}) != 0)
        QSKIP("bind mounts are not allowed here");
    // Declared after the Rig and so run before it is destroyed: the temporary folder could not be
    // removed with the mount still in place.
    auto unmount = qScopeGuard([&pending] {
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), pending});
    });

    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.lastDetail(), QStringLiteral("The last update did not finish"));
    rig.game->primaryAction();
    QVERIFY(QTest::qWaitFor([&] { return !rig.errors->isEmpty(); }, 10000));

    QCOMPARE(rig.errors->size(), 1);
    const QString message = rig.errors->first().at(0).toString();
    QVERIFY2(message.startsWith(QStringLiteral("Version 1.2 is installed, but the launcher could "
                                               "not delete its note of the unfinished update")),
             qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(pending)), qPrintable(message));
    // The general text for an unfinished update would be wrong here, because the build is complete
    // and recorded.
    QVERIFY2(!message.contains(QStringLiteral("did not finish")), qPrintable(message));
    QCOMPARE(install.installedManifest().toJson(), target.toJson());
    // An error is reported, but the state is Installed and not Error, so the player can start the
    // game.
    QCOMPARE(rig.game->state(), GameState::Installed);
    QCOMPARE(rig.lastDetail(), QStringLiteral("Version 1.2 installed"));
    // The next look at the disk still takes the note for what it is.
    rig.game->checkForUpdates();
    QVERIFY(rig.waitForCheck());
    // The note is still on the disk. As it names the build that is installed, it must not bring
    // back the unfinished state.
    QCOMPARE(rig.game->state(), GameState::Installed);
#else
    QSKIP("uses a Linux bind mount");
#endif
}

void tst_GameManager::unrecordablePendingUpdateReplacesNothing()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes shortcuts on Windows, not links");
#endif
    QList<BuildFile> files = buildOne();
    Rig rig(true);
    QVERIFY(rig.installByHand(files, 1));
    const QString outside = rig.folder.filePath("elsewhere.json");
    QVERIFY(writeGameFile(outside, "mine"));
    // The link sits where the pending record belongs. The .orvel folder already exists, because
    // installByHand() wrote the installed record into it.
    QVERIFY(QFile::link(outside, QDir(rig.root).filePath(".orvel/pending.json")));

    // Kept to show at the end that the old file is still there, although the server has the new
    // one ready.
    const QByteArray old = files[1].content;
    files[1].content = QByteArray(3000, 'z');
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(manifestObject(2, "1.2", files)).toJson()));
    m_server.setResponse("/release/data/a.pak", TestResponse{200, {}, {}, files[1].content});

    rig.game->start();
    QVERIFY(rig.waitForCheck());
    rig.game->primaryAction();
    QVERIFY2(rig.waitForState(GameState::Error), qPrintable(rig.lastDetail()));
    QCOMPARE(rig.errors->size(), 1);
    QCOMPARE(rig.errors->first().at(0).toString(),
             QStringLiteral("The launcher could not write to the installation folder."));
    QVERIFY2(rig.errors->first().at(1).toString().contains(
                 QStringLiteral("Refusing to write through a link inside the install folder")),
             qPrintable(rig.errors->first().at(1).toString()));
    QFile kept(QDir(rig.root).filePath("data/a.pak"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), old);
    QFile mine(outside);
    QVERIFY(mine.open(QIODevice::ReadOnly));
    // The record was not written through the link either, so the file outside still has its own
    // content.
    QCOMPARE(mine.readAll(), QByteArray("mine"));
    InstallManager install;
    install.setInstallRoot(rig.root);
    QCOMPARE(install.installedManifest().build, 1);
}

void tst_GameManager::secondLauncherIsRefused_data()
{
    QTest::addColumn<bool>("verify");
    QTest::newRow("install") << false;
    QTest::newRow("verify") << true;
}

// Another launcher holds the folder's lock: this one says so and touches
// nothing.
void tst_GameManager::secondLauncherIsRefused()
{
    QFETCH(bool, verify);

    const QList<BuildFile> files = buildOne();
    serveBuild(files);
    Rig rig(true);
    QVERIFY(QDir().mkpath(QDir(rig.root).filePath(".orvel")));
    QLockFile other(QDir(rig.root).filePath(".orvel/launcher.lock"));
    // Does not wait: nothing else uses this fresh folder, so the lock is there for the taking.
    QVERIFY(other.tryLock(0));

    rig.game->start();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
    rig.states->clear();
    if (verify)
        rig.game->verifyFiles();
    else
        rig.game->primaryAction();

    QCOMPARE(rig.errors->size(), 1);
    QCOMPARE(rig.errors->first().at(0).toString(),
             QStringLiteral("Another launcher is updating this installation."));
    // The detail names the holder of the lock. Here that is the test's own process, since it plays
    // the other launcher too.
    QVERIFY2(rig.errors->first().at(1).toString().contains(QString::number(QCoreApplication::applicationPid())),
             qPrintable(rig.errors->first().at(1).toString()));
    // A refusal leaves the state as it was, so the same button works again once the lock is free.
    QCOMPARE(rig.game->state(), GameState::NotInstalled);
    QTest::qWait(50);
    for (const BuildFile &file : files)
        QCOMPARE(m_server.requestCount("/release/" + file.path), 0);
    // The listing includes hidden entries. Apart from the folder made by the test, with the lock
    // in it, nothing may have appeared.
    QCOMPARE(QDir(rig.root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{".orvel"});
    QCOMPARE(QDir(QDir(rig.root).filePath(".orvel")).entryList(QDir::Files | QDir::Hidden),
             QStringList{"launcher.lock"});

    // Once the other launcher is done, this one goes ahead.
    other.unlock();
    rig.errors->clear();
    // In the empty folder the verification finds every file missing and repairs them all, so both
    // rows end in Installed.
    if (verify)
        rig.game->verifyFiles();
    else
        rig.game->primaryAction();
    QVERIFY2(rig.waitForState(GameState::Installed), qPrintable(rig.lastDetail()));
    QCOMPARE(rig.errors->size(), 0);
    // The lock is given up at the end of the job and its file removed, so the next launcher finds
    // the folder free.
    QVERIFY(!QFileInfo::exists(QDir(rig.root).filePath(".orvel/launcher.lock")));
}

#ifdef Q_OS_UNIX
// A launcher killed mid-download leaves its lock behind; its process is gone.
void tst_GameManager::staleLockIsTakenOver()
{
    const QList<BuildFile> files = buildOne();
    serveBuild(files);
    Rig rig(true);
    QVERIFY(QDir().mkpath(QDir(rig.root).filePath(".orvel")));
    // Written in QLockFile's own format, with the process id, the application name and the host
    // name on a line each. The host has to be this one, as a process on another machine cannot be
    // looked up. Linux process ids go up to 4194304 at most, so 4194305 belongs to nobody.
    QFile lock(QDir(rig.root).filePath(".orvel/launcher.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    // A pid no process has (beyond the kernel's limit), on this host.
    lock.write("4194305\nOrvelLauncher\n" + QSysInfo::machineHostName().toLocal8Bit() + "\n");
    lock.close();

    rig.game->start();
    QVERIFY(rig.waitForCheck());
    rig.game->primaryAction();
    QVERIFY2(rig.waitForState(GameState::Installed), qPrintable(rig.lastDetail()));
    QCOMPARE(rig.errors->size(), 0);
}
#else
void tst_GameManager::staleLockIsTakenOver()
{
    QSKIP("Writes a lock file in the POSIX lock format");
}
#endif

void tst_GameManager::missingExecutable()
{
    Rig rig(false);
    QVERIFY(rig.installByHand(buildOne()));
    rig.game->start();
    QCOMPARE(rig.game->state(), GameState::Installed);
    const QString executable = QDir(rig.root).filePath(kExecutable);
    // Removed after start() has found the build complete, so the state still says Installed and
    // the press itself has to notice.
    QVERIFY(QFile::remove(executable));

    rig.game->primaryAction();
    // The state is worked out again and offers an update, which can bring the file back, rather
    // than ending in Error.
    QCOMPARE(rig.game->state(), GameState::UpdateAvailable);
    QCOMPARE(rig.lastDetail(), QStringLiteral("Game files are incomplete"));
    QCOMPARE(rig.errors->size(), 1);
    QCOMPARE(rig.errors->first().at(0).toString(),
             QStringLiteral("The game could not be started because its files are missing.\n\n"
                            "Verify the game files from Settings to repair the installation."));
    QCOMPARE(rig.errors->first().at(1).toString(),
             QStringLiteral("Executable not found at %1").arg(executable));
}

#ifdef Q_OS_UNIX
void tst_GameManager::processFailures_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QByteArray>("errorName");
    QTest::addColumn<bool>("reachesRunning");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("message");

    const QString verify = QStringLiteral("The game could not be started.\n\n"
                                          "If this keeps happening, verify the game files from "
                                          "Settings.");
    // Without the execute permission the system refuses the start, so Running is never reached.
    // The crash row does start and is then ended by its own signal, so Running does appear.
    QTest::newRow("not executable") << script("exit 0") << false << QByteArray("FailedToStart")
                                    << false << QString() << verify;
    QTest::newRow("crash") << script("kill -SEGV $$") << true << QByteArray("Crashed") << true
                           << QString() << verify;
    // The system refuses the start; the files are fine.
    QTest::newRow("launch arguments too long")
        << script("exit 0") << true << QByteArray("FailedToStart") << false
        << QStringLiteral("-log ") + QString(200000, QLatin1Char('a'))
        << QStringLiteral("The game could not be started because its launch arguments are too "
                          "long.\n\nShorten the launch arguments in Settings.");
}

void tst_GameManager::processFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, executable);
    QFETCH(QByteArray, errorName);
    QFETCH(bool, reachesRunning);
    QFETCH(QString, arguments);
    QFETCH(QString, message);

    QList<BuildFile> files = buildOne();
    // Replaces the script of the build, including its execute flag, before installByHand() writes
    // the file and its digest.
    files[0] = {kExecutable, content, executable};
    Rig rig(false);
    // In the last row the argument has 200000 characters. Linux normally allows 131072 bytes for a
    // single one, so the start fails before the script runs.
    rig.config.setValue(QStringLiteral("game.launchArguments"), arguments);
    QVERIFY(rig.installByHand(files));
    rig.game->start();
    QCOMPARE(rig.game->state(), GameState::Installed);

    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("^Game process error: %1 ").arg(errorName)));
    rig.states->clear();
    rig.game->primaryAction();
    QVERIFY(!rig.states->isEmpty());
    // The press reports Launching first in all rows, also where the start then fails.
    QCOMPARE(rig.states->first().at(0).value<GameState>(), GameState::Launching);
    QCOMPARE(rig.states->first().at(1).toString(), QStringLiteral("Starting %1").arg(kTitle));
    QVERIFY(QTest::qWaitFor([&] { return !rig.errors->isEmpty(); }, 5000));
    // Leaves time for a second report. A crash could show both as an error and as the end of the
    // process, and the player must be told once.
    QTest::qWait(200);

    QCOMPARE(rig.errors->size(), 1);
    QCOMPARE(rig.errors->first().at(0).toString(), message);
    QVERIFY(!rig.errors->first().at(1).toString().isEmpty());
    // The build is still complete, so a failed start returns to Installed and the button offers
    // PLAY again.
    QCOMPARE(rig.game->state(), GameState::Installed);
    QCOMPARE(rig.lastDetail(), QStringLiteral("Version 1.1 installed"));
    // Looked up in the recorded changes, because after a crash Running may be over before a poll
    // could see it.
    bool sawRunning = false;
    for (const QList<QVariant> &change : std::as_const(*rig.states))
        sawRunning = sawRunning || change.at(0).value<GameState>() == GameState::Running;
    QCOMPARE(sawRunning, reachesRunning);
}

void tst_GameManager::runningGameKeepsRunningStateAndOutlivesLauncher()
{
    QList<BuildFile> files = buildOne();
    Rig rig(false);
    const QString pidFile = rig.folder.filePath("game.pid");
    // exec replaces the shell by sleep and keeps the process id, so the id in the file is that of
    // the long-running process and the kill at the end reaches it.
    files[0] = {kExecutable, script("echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 30"), true};
    QVERIFY(rig.installByHand(files));
    rig.game->start();
    rig.game->primaryAction();
    QVERIFY(rig.waitForState(GameState::Running));
    QCOMPARE(rig.lastDetail(), QStringLiteral("%1 is running").arg(kTitle));
    // The shell creates the file before it writes the number, so the test waits for content and
    // not for the file.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(pidFile).size() > 0; }, 5000));
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());
    QVERIFY(pid > 0);

    // An outcome that re-derives the state must not make a running game look
    // idle: the button would offer a second launch.
    rig.game->setInstallPath(rig.root);
    QCOMPARE(rig.game->state(), GameState::Running);
    rig.game->checkForUpdates();
    QVERIFY(rig.waitForCheck());
    QCOMPARE(rig.game->state(), GameState::Running);
    // The button has nothing to do while the game runs; a press must not start it a second time.
    rig.game->primaryAction();
    QCOMPARE(rig.game->state(), GameState::Running);

    // The launcher's end leaves the game running.
    LogCapture log;
    // Destroying the GameManager stands for the launcher's end. The Rig's other parts live on
    // until the test returns.
    rig.game.reset();
    QVERIFY(log.contains(QStringLiteral("Leaving %1 running").arg(kTitle), "orvel.game"));
    // Signal 0 delivers nothing and just asks whether the process exists.
    QVERIFY2(::kill(pid, 0) == 0, "the game ended with the launcher");
    ::kill(pid, SIGKILL);
}

void tst_GameManager::gameOutlivesLauncher_data()
{
    // Shell lines the game runs after the launcher has gone. The large row writes 4000000 bytes to
    // each stream, far more than a pipe holds (64 KiB by default on Linux), so output still tied
    // to the launcher would block or end the script.
    QTest::addColumn<QByteArray>("afterwards");

    QTest::newRow("quiet") << QByteArray("sleep 0.2");
    // Written once nobody is left to read it: it must neither block nor break the game.
    QTest::newRow("large output") << QByteArray("head -c 4000000 /dev/zero\n"
                                                "head -c 4000000 /dev/zero >&2");
}

void tst_GameManager::gameOutlivesLauncher()
{
    QFETCH(QByteArray, afterwards);

    Rig rig(false);
    // The script and the test talk through files in this folder: the script writes "pid", "done"
    // and, if a signal reaches it, "signal"; the test writes "go".
    const QByteArray marks = rig.folder.path().toUtf8() + "/";
    // Any signal the game gets is written down; it carries on only once told
    // that the launcher is gone.
    const QByteArray body = "trap 'echo got > \"" + marks + "signal\"; exit 99' HUP INT TERM QUIT PIPE USR1 USR2\n"
                            "echo $$ > \"" + marks + "pid\"\n"
                            "while [ ! -e \"" + marks + "go\" ]; do sleep 0.05; done\n"
                            + afterwards + "\n"
                            "echo done > \"" + marks + "done\"\n"
                            "exit 0";
    QList<BuildFile> files = buildOne();
    files[0] = {kExecutable, script(body), true};
    QVERIFY(rig.installByHand(files));
    rig.game->start();
    rig.game->primaryAction();
    QVERIFY(rig.waitForState(GameState::Running));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(marks + "pid").size() > 0; }, 5000));
    QFile pidFile(marks + "pid");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toLongLong());
    QVERIFY(pid > 0);
    // Its own session: a terminal's interrupt for the launcher misses it.
    QVERIFY2(::getsid(pid) == pid, "the game shares the launcher's session");
    // The first check says that the game leads a session of its own; this one compares it with the
    // session of the test process, which getsid(0) returns.
    QVERIFY(::getsid(pid) != ::getsid(0));

    {
        LogCapture log;
        rig.game.reset();
        // The whole list is compared, so this one message has to be the only match in the
        // category.
        QCOMPARE(log.matching(QStringLiteral("running"), "orvel.game"),
                 QStringList{QStringLiteral("Leaving %1 running").arg(kTitle)});
    }
    // The result is stored and checked later. A failing check here would return before "go" is
    // written and leave the script waiting in its loop.
    const bool alive = ::kill(pid, 0) == 0;
    QVERIFY(writeFile(marks + "go", "go"));
    const bool ended = QTest::qWaitFor([&] { return QFileInfo::exists(marks + "done"); }, 10000);
    // Ends a script that got stuck, before the checks below can return from the test.
    if (!ended)
        ::kill(pid, SIGKILL);
    QVERIFY2(alive, "the game ended with the launcher");
    QVERIFY2(!QFileInfo::exists(marks + "signal"), "the game got a signal");
    QVERIFY2(ended, "the game did not finish on its own");
    // Its exit is collected; no zombie stays behind.
    QVERIFY(QTest::qWaitFor([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 5000));
}

void tst_GameManager::launchAfterFolderChange()
{
    Rig rig(false);
    const QString report = rig.folder.filePath("report.txt");
    // The script reports its working folder, the path it was started by and the number of its
    // arguments, a line each, as one group into one file.
    const QByteArray body = "{ pwd; echo \"$0\"; echo \"$#\"; } > '" + report.toUtf8() + "'";
    QList<BuildFile> files = buildOne();
    files[0] = {kExecutable, script(body), true};
    QVERIFY(rig.installByHand(files));
    const QString first = rig.root;
    const QString second = rig.folder.filePath("Elsewhere/Game");
    // Points installByHand() at a second folder. The GameManager still uses the first, as the next
    // check on it confirms.
    rig.root = second;
    QVERIFY(rig.installByHand(files));

    rig.game->start();
    QCOMPARE(rig.game->installPath(), first);
    QSignalSpy paths(rig.game.get(), &GameManager::installPathChanged);
    // The extra "/./" must be cleaned away: the announced and the stored path are the plain form.
    rig.game->setInstallPath(second + "/./");
    QCOMPARE(paths.size(), 1);
    QCOMPARE(paths.first().at(0).toString(), second);
    QCOMPARE(rig.game->installPath(), second);
    QCOMPARE(rig.game->state(), GameState::Installed);

    // No launch arguments configured: the game gets none.
    rig.game->primaryAction();
    // The state alone could not tell a game that has ended from one that never ran, so the report
    // has to be there as well.
    QVERIFY(QTest::qWaitFor([&] {
        return rig.game->state() == GameState::Installed && QFileInfo(report).size() > 0;
    }, 5000));
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    // The game runs in the folder of its executable, "bin", and not in the root. Both sides are
    // made canonical because the temporary folder may lie behind a link.
    QCOMPARE(QDir(QString::fromUtf8(lines[0])).canonicalPath(),
             QDir(second + "/bin").canonicalPath());
    // The program is started by its full path in the new folder, so nothing of the first folder is
    // left in the launch.
    QCOMPARE(QString::fromUtf8(lines[1]), QDir(second).filePath(kExecutable));
    QCOMPARE(lines[2], QByteArray("0"));
}
void tst_GameManager::gameOutputIsNotKept()
{
    Rig rig(false);
    QList<BuildFile> files = buildOne();
    // 2000000 bytes on each stream, so that output kept by the launcher could not go unnoticed.
    files[0] = {kExecutable,
                script("head -c 2000000 /dev/zero\nhead -c 2000000 /dev/zero >&2\nexit 0"), true};
    QVERIFY(rig.installByHand(files));
    rig.game->start();
    rig.game->primaryAction();
    QVERIFY(rig.waitForState(GameState::Running));
    QVERIFY(rig.waitForState(GameState::Installed));

    // Output that nobody reads must not collect in the launcher.
    auto *process = rig.game->findChild<QProcess *>();
    // The QProcess is still a child of the GameManager after the game has ended, so its buffers
    // can be examined.
    QVERIFY(process);
    QCOMPARE(process->bytesAvailable(), qint64(0));
    // bytesAvailable() counts the current read channel alone, so standard error needs a look of
    // its own.
    process->setReadChannel(QProcess::StandardError);
    QCOMPARE(process->bytesAvailable(), qint64(0));
}
void tst_GameManager::verifyWhileTheGameStarts()
{
    Rig rig(false);
    QList<BuildFile> files = buildOne();
    files[0] = {kExecutable, script("exec sleep 30"), true};
    // Large enough that the pass outlasts the start of the game.
    files[1].content = QByteArray(64 * 1024 * 1024, 'a');
    QVERIFY(rig.installByHand(files));
    rig.game->start();

    rig.game->primaryAction();
    // The process has been asked to start, but its started signal needs the event loop, which has
    // not run since the press.
    QCOMPARE(rig.game->state(), GameState::Launching);
    auto *process = rig.game->findChild<QProcess *>();
    QVERIFY(process);
    QSignalSpy started(process, &QProcess::started);
    QSignalSpy verified(rig.game.get(), &GameManager::verificationFinished);
    // Allowed because Launching is not a busy state. From here the pass owns the state, although
    // the game is still on its way up.
    rig.game->verifyFiles();
    QCOMPARE(rig.game->state(), GameState::Verifying);

    // The start must not hide the pass: a branch switch would then be let
    // through while it runs.
    QVERIFY(started.wait(5000));
    QVERIFY2(verified.isEmpty(), "the pass ended before the game started");
    QCOMPARE(rig.game->state(), GameState::Verifying);
    rig.game->switchChannel(QStringLiteral("beta"));
    // The switch is refused because the state is still Verifying. Had the start set it to Running,
    // which is not busy, the switch would have gone through.
    QCOMPARE(rig.game->currentChannel(), QStringLiteral("release"));

    rig.game->cancel();
    QVERIFY(verified.wait(5000));
    // With the pass cancelled the game is what is left, so the state becomes Running and not
    // Installed.
    QCOMPARE(rig.game->state(), GameState::Running);

    // Read before the reset, which destroys the QProcess. The game outlives the launcher, so the
    // test has to end the sleep itself.
    const qint64 pid = process->processId();
    rig.game.reset();
    ::kill(pid_t(pid), SIGKILL);
}

#endif

// Written out instead of using QTest's macro, because the program has two roles. The switch is
// looked at before an application object exists: the child creates its own, and a process may have
// just one.
int main(int argc, char **argv)
{
    if (argc >= 2 && qstrcmp(argv[1], "--full-disk-child") == 0)
        return runFullDiskChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_GameManager test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_gamemanager.moc"
