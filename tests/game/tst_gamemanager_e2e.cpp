// One player's road on the real stack: nginx serving the local content
// host's release and beta builds, the real configuration store, service
// client and network access manager, and the sample game as the game.
// Each test function lays out the installation it starts from, so any one
// of them runs alone and a fault shows once.

#include "profileoverride.h"

#include "app/configmanager.h"
#include "app/format.h"
#include "data/gameprofile.h"
#include "data/manifest.h"
#include "game/gamemanager.h"
#include "install/installmanager.h"
#include "net/apiclient.h"
#include "support/devhostsite.h"
#include "support/nginxfixture.h"
#include "support/temporaryhome.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orvel;
using namespace orvel::test;

namespace {

// Inserted into the profile by initTestCase and expected back in the launch texts, such as
// "Starting COLD MERIDIAN LOCAL".
const QString kTitle = QStringLiteral("COLD MERIDIAN LOCAL");
// Size promised before a manifest has been read. 7000000 bytes must show as "7.0 MB required", so
// sizes are formatted in decimal megabytes.
const qint64 kEstimate = 7000000;
// Slow enough to stop a transfer in the middle of a file, fast enough to keep
// the whole road within seconds.
const qint64 kRateLimit = 2 * 1024 * 1024;

Manifest readManifest(const QString &path)
{
    return Manifest::fromJson(readJsonFile(path));
}

} // namespace

// The configuration store, service client and network manager live for the whole run, while the
// game manager and its spies are rebuilt by makeGame(). A test first calls freshInstallation() or
// installBuild(), which set the folder and channel, then makeGame(), then start(). Because the
// store is shared, settings written by one test stay in force until something overwrites them.
class tst_GameManagerE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void freshStart_data();
    void freshStart();
    void installCancelledMidFileResumes();
    void playStartsTheGame();
    void switchToBetaFetchesOnlyChanges();
    void verifyRepairsDeletedAndAlteredFiles();
    void refusals();
    void hostUnreachableStillPlays();

private:
    void makeGame(bool autoCheck);
    // No installation, on the release branch.
    bool freshInstallation();
    // A channel's published build copied into place and recorded, as if an
    // earlier run had installed it.
    bool installBuild(const QString &channel);
    bool waitForCheck(int timeoutMs = 15000);
    bool waitForState(GameState state, int timeoutMs = 30000);
    QStringList stateTrail() const;
    QString filePath(const QString &relative) const { return QDir(m_root).filePath(relative); }
    bool installedFilesMatch(const Manifest &manifest, QString *mismatch) const;
    // Here mark is the length of the access log before the action under test. nginx logs a request
    // when it ends, so tests that expect requests first call waitForAccessLogEntries().
    QList<NginxAccessEntry> fileRequestsSince(int mark, const QString &channel) const;

    TemporaryHome m_home;
    QTemporaryDir m_work;
    QString m_root;
    QUrl m_unreachable;
    NginxFixture m_nginx;
    // Initialised from m_nginx, so it has to stay declared after it.
    DevhostSite m_devhost{m_nginx};
    Manifest m_release;
    Manifest m_beta;
    std::unique_ptr<ConfigManager> m_config;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<QNetworkAccessManager> m_network;
    // Built on raw pointers to the store, client and network manager above. Members are destroyed
    // in reverse order of declaration, so keeping this below them means it goes first.
    std::unique_ptr<GameManager> m_game;
    // Each entry holds the new state and its detail text, which stateTrail() joins. The status and
    // error spies likewise carry two arguments, read by index in the tests.
    std::unique_ptr<QSignalSpy> m_states;
    std::unique_ptr<QSignalSpy> m_statuses;
    std::unique_ptr<QSignalSpy> m_errors;
};

// The order matters: test mode and the temporary home come before the store picks its file, the
// test CA is trusted before the network objects are made, and the profile with all three channels
// is loaded before any GameManager exists.
void tst_GameManagerE2e::initTestCase()
{
    // A fresh home per run: the configuration the rigs save starts empty.
    QVERIFY(m_home.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_work.isValid());
    m_root = m_work.filePath(QStringLiteral("Games/ColdMeridian"));

    // The local content host: release build 1 and beta build 2.
    TestCa::shared().trustInDefaultConfiguration();
    m_nginx.setRateLimit(kRateLimit);
    QString error;
    QVERIFY2(m_devhost.start(QStringLiteral("4"), &error), qPrintable(error));
    m_release = m_devhost.release();
    m_beta = m_devhost.beta();
    // The build numbers are pinned because later tests compare the recorded build with a literal
    // 2.
    QCOMPARE(m_release.build, 1);
    QCOMPARE(m_beta.build, 2);

    // A branch whose host cannot be reached: a port that was free a moment ago.
    {
        // listen() without a port lets the system choose a free one. The server closes at the end
        // of this block, so a later connection to that port is refused, which
        // hostUnreachableStillPlays() relies on.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        m_unreachable = QUrl(QStringLiteral("https://127.0.0.1:%1/gone/manifest.json")
                                 .arg(closed.serverPort()));
    }

    QJsonObject profile = m_devhost.profile(kTitle);
    profile.insert(QStringLiteral("estimatedInstallSize"), double(kEstimate));
    // toArray() returns a copy, so the extended array has to be inserted again below. Appending
    // keeps the release and beta channels that the other tests use.
    QJsonArray channels = profile.value(QStringLiteral("channels")).toArray();
    channels.append(QJsonObject{{"id", "gone"}, {"name", "Gone"}, {"manifest", m_unreachable.toString()}});
    profile.insert(QStringLiteral("channels"), channels);
    QVERIFY2(loadProfileOverride(profile, &error), qPrintable(error));

    // A first run of the launcher: no configuration left from an earlier one.
    m_config = std::make_unique<ConfigManager>();
    // The file is removed before load(), so values saved earlier cannot reach this run. The
    // install path is set afterwards and stays the same for every test.
    QFile::remove(m_config->path());
    m_config->load();
    m_config->setValue(QStringLiteral("game.installPath"), m_root);
    m_api = std::make_unique<ApiClient>();
    m_network = std::make_unique<QNetworkAccessManager>();
}

// Takes things down in reverse order of creation: the spies before the game they watch, and the
// game before the objects it points to.
void tst_GameManagerE2e::cleanupTestCase()
{
    m_errors.reset();
    m_statuses.reset();
    m_states.reset();
    m_game.reset();
    m_network.reset();
    m_api.reset();
    // The path has to be read while the store still exists. The file is deleted only after the
    // store is gone, so nothing written during its destruction could remain.
    const QString configPath = m_config->path();
    m_config.reset();
    QFile::remove(configPath);
    m_nginx.stop();
    QVERIFY(!m_nginx.isRunning());
}

// Stands for a new launcher run over whatever is on disk and in the store. The old spies and game
// go first, and the setting is written before the new manager is constructed. The spies are
// attached before the caller runs start(), so signals sent during start() are recorded.
void tst_GameManagerE2e::makeGame(bool autoCheck)
{
    m_errors.reset();
    m_statuses.reset();
    m_states.reset();
    m_game.reset();
    m_config->setValue(QStringLiteral("launcher.autoCheckUpdates"), autoCheck);
    m_game = std::make_unique<GameManager>(m_config.get(), m_api.get(), m_network.get());
    m_states = std::make_unique<QSignalSpy>(m_game.get(), &GameManager::stateChanged);
    m_statuses = std::make_unique<QSignalSpy>(m_game.get(), &GameManager::serviceStatusChanged);
    m_errors = std::make_unique<QSignalSpy>(m_game.get(), &GameManager::errorOccurred);
}

// Also resets the channel and launch arguments, since an earlier test may have left "beta", "gone"
// or a report path in the shared store. removeRecursively() succeeds on a folder that does not
// exist, so this works on the first run too.
bool tst_GameManagerE2e::freshInstallation()
{
    m_config->setValue(QStringLiteral("game.channel"), QStringLiteral("release"));
    m_config->setValue(QStringLiteral("game.launchArguments"), QString());
    return QDir(m_root).removeRecursively() && !QFileInfo::exists(m_root);
}

// Starts from an empty folder because QFile::copy() refuses to overwrite an existing file. Returns
// false at the first step that fails, and callers wrap it in QVERIFY. The "gone" channel has no
// files to copy, so only "release" and "beta" make sense here.
bool tst_GameManagerE2e::installBuild(const QString &channel)
{
    if (!freshInstallation())
        return false;
    const Manifest &build = channel == QLatin1String("beta") ? m_beta : m_release;
    const QDir source(QDir(m_devhost.folder()).filePath(channel));
    for (const ManifestFile &file : build.files) {
        const QString target = filePath(file.path);
        // QFile::copy() does not create folders, so the parent path is made first for each file.
        if (!QDir().mkpath(QFileInfo(target).absolutePath())
            || !QFile::copy(source.filePath(file.path), target))
            return false;
        // Adds the owner's execute bit to the permissions the copy already has. Without it the
        // launch tests could not start the game.
        if (file.executable)
            QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner);
    }
    InstallManager install;
    install.setInstallRoot(m_root);
    // Set after freshInstallation(), which put the channel back to "release". The build is
    // recorded last, once all its files are in place.
    m_config->setValue(QStringLiteral("game.channel"), channel);
    return install.recordInstalled(build);
}

// Looks only at the newest status and accepts anything but Connecting, so it returns true for
// Offline as well and callers check which one came. A finished status already in the spy satisfies
// it at once; switchToBetaFetchesOnlyChanges() clears the spy first for that reason.
bool tst_GameManagerE2e::waitForCheck(int timeoutMs)
{
    return QTest::qWaitFor([this] {
        return !m_statuses->isEmpty()
            && m_statuses->last().at(0).value<ServiceStatus>() != ServiceStatus::Connecting;
    }, timeoutMs);
}

// Compares the current state on each poll and returns at once if it already matches. A short state
// can pass between two polls, so intermediate steps are checked through stateTrail() instead.
bool tst_GameManagerE2e::waitForState(GameState state, int timeoutMs)
{
    return QTest::qWaitFor([this, state] { return m_game->state() == state; }, timeoutMs);
}

QStringList tst_GameManagerE2e::stateTrail() const
{
    QStringList trail;
    for (const QList<QVariant> &change : std::as_const(*m_states))
        trail << GameManager::stateName(change.at(0).value<GameState>()) + ": "
                     + change.at(1).toString();
    return trail;
}

// Compares size first, so a file of the wrong length is rejected without hashing. Only files named
// in the manifest are examined; leftovers such as .part files or dropped files need their own
// checks. The path in mismatch is written only when the result is false.
bool tst_GameManagerE2e::installedFilesMatch(const Manifest &manifest, QString *mismatch) const
{
    for (const ManifestFile &file : manifest.files) {
        const QString path = filePath(file.path);
        if (QFileInfo(path).size() != file.size || sha256OfFile(path) != file.sha256) {
            *mismatch = file.path;
            return false;
        }
    }
    return true;
}

// GET requests for game files of a channel after the first mark log lines.
QList<NginxAccessEntry> tst_GameManagerE2e::fileRequestsSince(int mark, const QString &channel) const
{
    QList<NginxAccessEntry> result;
    const QList<NginxAccessEntry> log = m_nginx.accessLog();
    for (int i = mark; i < log.size(); ++i) {
        const NginxAccessEntry &entry = log.at(i);
        // With channel "beta", "/site/beta/Content/Paks/audio.pak" counts, while
        // "/site/beta/manifest.json" and anything under "/site/release/" do not.
        if (entry.method == QLatin1String("GET") && entry.path.startsWith("/site/" + channel + "/")
            && !entry.path.endsWith(QLatin1String("/manifest.json")))
            result << entry;
    }
    return result;
}

// Both rows end in the same checks. The row with checks off first proves that start() alone asks
// the host nothing.
void tst_GameManagerE2e::freshStart_data()
{
    QTest::addColumn<bool>("autoCheck");
    QTest::newRow("update checks off") << false;
    QTest::newRow("update checks on") << true;
}

void tst_GameManagerE2e::freshStart()
{
    QFETCH(bool, autoCheck);
    QVERIFY(freshInstallation());
    makeGame(autoCheck);
    // Despite its name this counts every line in the log, and it serves as the mark for requests
    // made from here on.
    const int manifestsBefore = int(m_nginx.accessLog().size());
    m_game->start();

    if (!autoCheck) {
        QCOMPARE(m_game->state(), GameState::NotInstalled);
        // No manifest has been fetched yet, so the figure comes from the profile's estimate and
        // not from the build.
        QCOMPARE(m_game->stateDetail(), QStringLiteral("7.0 MB required"));
        QCOMPARE(m_statuses->size(), 1);
        // Connecting is reported even though no check runs. That keeps waitForCheck() below
        // waiting until the check asked for by the press has really finished.
        QCOMPARE(m_statuses->first().at(0).value<ServiceStatus>(), ServiceStatus::Connecting);
        QCOMPARE(m_statuses->first().at(1).toString(), QStringLiteral("Update checking is turned off"));
        // Lets the event loop run for a moment, so a request wrongly queued by start() would have
        // time to show in the log.
        QTest::qWait(100);
        QCOMPARE(int(m_nginx.accessLog().size()), manifestsBefore);
        // The first press asks the host instead of downloading.
        m_game->primaryAction();
    }

    QVERIFY(waitForCheck());
    QCOMPARE(m_statuses->last().at(0).value<ServiceStatus>(), ServiceStatus::Online);
    // Still not installed: the press with checks off, like the automatic check, only fetched the
    // manifest.
    QCOMPARE(m_game->state(), GameState::NotInstalled);
    // The sample's release files with 4 MiB of filler, and the game itself.
    const qint64 game = QFileInfo(QStringLiteral(ORVEL_BIN_DIR "/orvel-samplegame")).size();
    QVERIFY(game > 0);
    // 4235392 is the 4 MiB filler (4194304) plus 41088 bytes of other files. The game binary's
    // size varies with the build, so it is read from the built file.
    QCOMPARE(m_release.totalSize(), 4235392 + game);
    QCOMPARE(m_game->stateDetail(),
             QStringLiteral("%1 required").arg(format::bytes(m_release.totalSize())));
    QCOMPARE(m_game->pendingDownloadBytes(), m_release.totalSize());
    // The one expected entry is the manifest request. Waiting for it first gives the zero count of
    // game files below its meaning.
    QVERIFY(m_nginx.waitForAccessLogEntries(manifestsBefore + 1));
    QCOMPARE(fileRequestsSince(manifestsBefore, "release").size(), 0);
    // A check alone must not create the installation folder.
    QVERIFY(!QFileInfo::exists(m_root));
}

// Cancels while a file is partly written, notes what each file looks like on disk, then resumes
// and compares the server's log with those notes: finished files are not requested, partial ones
// continue by range, and untouched ones are fetched whole.
void tst_GameManagerE2e::installCancelledMidFileResumes()
{
    QVERIFY(freshInstallation());
    makeGame(true);
    m_game->start();
    QVERIFY(waitForCheck());
    QCOMPARE(m_game->state(), GameState::NotInstalled);
    m_states->clear();
    m_game->primaryAction();
    QCOMPARE(m_game->state(), GameState::Downloading);
    QCOMPARE(m_game->stateDetail(),
             QStringLiteral("%1 to download").arg(format::bytes(m_release.totalSize())));

    // Stop while a larger file is half-way through.
    QHash<QString, qint64> sizes;
    // Keyed by the absolute .part path, so the same table serves the polling below and the size
    // lookups after the resume.
    for (const ManifestFile &file : m_release.files)
        sizes.insert(filePath(file.path) + QStringLiteral(".part"), file.size);
    QString partPath;
    const bool caught = QTest::qWaitFor([&] {
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
            const qint64 size = QFileInfo(it.key()).size();
            // At least 64 KiB must be on disk, and fewer bytes than the full size. A .part that
            // does not exist reports size 0 and is passed over, and a complete one is no longer in
            // the middle of a transfer.
            if (size >= 65536 && size < it.value()) {
                partPath = it.key();
                return true;
            }
        }
        return false;
    }, 20000);
    QVERIFY2(caught, "no transfer was seen in the middle of a file");
    m_game->cancel();

    // Measured again after cancel(), because more bytes may have been written since the poll saw
    // the file. The resumed range has to start at this final size.
    const qint64 resumeFrom = QFileInfo(partPath).size();
    const qint64 expectedSize = sizes.value(partPath);
    QVERIFY(resumeFrom > 0 && resumeFrom < expectedSize);
    QCOMPARE(m_game->state(), GameState::NotInstalled);
    QCOMPARE(m_game->stateDetail(),
             QStringLiteral("%1 required").arg(format::bytes(m_release.totalSize())));
    // The pending amount is still the whole build: bytes already on disk are not deducted until a
    // resume examines them.
    QCOMPARE(m_game->pendingDownloadBytes(), m_release.totalSize());
    // Without a record the folder does not count as an installation, however many files are
    // already in place.
    QVERIFY(!QFileInfo::exists(filePath(QStringLiteral(".orvel/installed.json"))));

    // What the cancel left: several files may have been in flight, so
    // later ones may be in place or part-way too.
    QHash<QString, qint64> partAtCancel;
    for (const ManifestFile &file : m_release.files) {
        const QFileInfo done(filePath(file.path));
        // A file that was never begun has no .part and gives 0. It enters the table with that
        // value and is later expected to be requested without a range.
        const qint64 part = QFileInfo(filePath(file.path) + ".part").size();
        // A whole .part is hashed and kept, like a file in place.
        if ((!done.exists() || done.size() != file.size) && part != file.size)
            partAtCancel.insert(file.path, part);
    }
    // Turns the absolute path into the manifest's form: the root and its slash are cut from the
    // front, and the five characters of ".part" from the end.
    const QString relative = partPath.mid(m_root.size() + 1).chopped(5);
    QVERIFY(partAtCancel.value(relative) == resumeFrom);

    // Resume: no new check, and every interrupted file continues where it stopped.
    QTest::qWait(200); // the cancelled requests reach the log
    const int resumeMark = int(m_nginx.accessLog().size());
    m_states->clear();
    m_game->primaryAction();
    QCOMPARE(m_game->state(), GameState::Downloading);
    QVERIFY2(waitForState(GameState::Installed), qPrintable(stateTrail().join(" | ")));

    const QStringList trail = stateTrail();
    QCOMPARE(trail.first(),
             QStringLiteral("Downloading: %1 to download").arg(format::bytes(m_release.totalSize())));
    QVERIFY2(trail.contains(QStringLiteral("Installing: Finishing installation")),
             qPrintable(trail.join(" | ")));
    QCOMPARE(m_game->stateDetail(), QStringLiteral("Version %1 installed").arg(m_release.version));

    // Files finished before the cancel are hashed in place, not fetched again.
    QVERIFY(m_nginx.waitForAccessLogEntries(resumeMark + int(partAtCancel.size())));
    const QList<NginxAccessEntry> resumed = fileRequestsSince(resumeMark, "release");
    QCOMPARE(int(resumed.size()), int(partAtCancel.size()));
    int rangeRequests = 0;
    for (const NginxAccessEntry &entry : resumed) {
        const QString path = entry.path.mid(QStringLiteral("/site/release/").size());
        QVERIFY2(partAtCancel.contains(path), qPrintable(entry.path + " was fetched again"));
        const qint64 part = partAtCancel.value(path);
        const qint64 size = sizes.value(filePath(path) + ".part");
        // Nothing was on disk for this file, so there is nothing to continue and the request must
        // ask for all of it.
        if (part == 0) {
            QVERIFY2(entry.range.isEmpty(), qPrintable(entry.path));
            continue;
        }
        ++rangeRequests;
        // With 65536 bytes kept of a 1000000 byte file, the request says "bytes=65536-", the
        // status is 206 (Partial Content) and 934464 bytes are sent. A 200 would mean the whole
        // file came again.
        QCOMPARE(entry.range, QStringLiteral("bytes=%1-").arg(part));
        QCOMPARE(entry.status, 206);
        QCOMPARE(entry.bodyBytesSent, size - part);
    }
    // Makes sure the loop did exercise a range request and did not pass on untouched files alone.
    QVERIFY(rangeRequests >= 1);
    int manifestRequests = 0;
    const QList<NginxAccessEntry> log = m_nginx.accessLog();
    // Goes through the raw log because fileRequestsSince() leaves manifests out. The resume must
    // work from the manifest already in memory.
    for (int i = resumeMark; i < log.size(); ++i)
        manifestRequests += log.at(i).path.endsWith("manifest.json") ? 1 : 0;
    QCOMPARE(manifestRequests, 0);

    // What is on disk is exactly the served build, and the record says so.
    QString mismatch;
    QVERIFY2(installedFilesMatch(m_release, &mismatch), qPrintable(mismatch));
    QVERIFY(!QDirIterator(m_root, {QStringLiteral("*.part")}, QDir::Files,
                          QDirIterator::Subdirectories).hasNext());
    const Manifest recorded = readManifest(filePath(QStringLiteral(".orvel/installed.json")));
    QVERIFY(recorded.valid);
    // Comparing the JSON forms covers every field the manifest writes, not just the version and
    // build.
    QCOMPARE(recorded.toJson(), m_release.toJson());
    QCOMPARE(m_config->stringValue(QStringLiteral("game.installedVersion")), m_release.version);
    QCOMPARE(m_config->intValue(QStringLiteral("game.installedBuild"), 0), m_release.build);
    QCOMPARE(m_game->installedVersion(), m_release.version);
    QCOMPARE(m_game->pendingDownloadBytes(), qint64(0));
}

// With checks off, the Installed state can only come from the record on disk, and it is there as
// soon as start() returns.
void tst_GameManagerE2e::playStartsTheGame()
{
    QVERIFY(installBuild(QStringLiteral("release")));
    makeGame(false);
    m_game->start();
    QCOMPARE(m_game->state(), GameState::Installed);
    const QString report = m_work.filePath(QStringLiteral("launch-report.json"));
    // The quotes keep the report path and "two words" together as single arguments. The argument
    // list reported by the game shows whether the text was split correctly.
    m_config->setValue(QStringLiteral("game.launchArguments"),
                       QStringLiteral("--report-to \"%1\" --exit-code 3 -windowed \"two words\"")
                           .arg(report));

    m_states->clear();
    // Has to be registered before the launch, and the test fails if the message never arrives.
    // Exit code 3 is still a normal exit, so no error is expected further down.
    QTest::ignoreMessage(QtInfoMsg, "Game exited with code 3 (normal)");
    m_game->primaryAction();
    QCOMPARE(m_game->state(), GameState::Launching);
    QCOMPARE(m_game->stateDetail(), QStringLiteral("Starting %1").arg(kTitle));
    // Asking for three changes as well as the final state makes sure the manager went through
    // Launching and Running and did not fall straight back.
    QVERIFY2(QTest::qWaitFor([&] {
        return m_states->size() >= 3 && m_game->state() == GameState::Installed;
    }, 15000), qPrintable(stateTrail().join(" | ")));

    const QStringList trail = stateTrail();
    QCOMPARE(trail, (QStringList{QStringLiteral("Launching: Starting %1").arg(kTitle),
                                 QStringLiteral("Running: %1 is running").arg(kTitle),
                                 QStringLiteral("Installed: Version %1 installed").arg(m_release.version)}));
    QCOMPARE(m_errors->size(), 0);

    const QJsonObject started = readJsonFile(report);
    QStringList arguments;
    for (const QJsonValue &value : started.value("arguments").toArray())
        arguments << value.toString();
    QCOMPARE(arguments, (QStringList{"--report-to", report, "--exit-code", "3", "-windowed",
                                     "two words"}));
    const QString executable = filePath(m_release.executable);
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, which gives one folder two spellings.
    QCOMPARE(QDir(started.value("workingDirectory").toString()).canonicalPath(),
             QFileInfo(executable).canonicalPath());
    QCOMPARE(QFileInfo(started.value("executable").toString()).canonicalFilePath(),
             QFileInfo(executable).canonicalFilePath());
}

void tst_GameManagerE2e::switchToBetaFetchesOnlyChanges()
{
    QVERIFY(installBuild(QStringLiteral("release")));
    makeGame(true);
    m_game->start();
    QVERIFY(waitForCheck());
    QCOMPARE(m_game->state(), GameState::Installed);

    // What the sample's build 2 changes and adds (the executable and the
    // other paks stay byte for byte), and the file it drops.
    const QSet<QString> expected{"/site/beta/Content/Config/game.ini", "/site/beta/Content/Paks/audio.pak",
                                 "/site/beta/Content/Paks/preview.pak",
                                 "/site/beta/Content/Paks/world-02.pak"};
    // The sum is 1282922 bytes, which is shown as "1.3 MB" in the detail text below.
    const qint64 expectedBytes = 56 + 419430 + 24576 + 838860;
    const QStringList dropped{"Content/Movies/intro-legacy.bik"};

    QSignalSpy channels(m_game.get(), &GameManager::channelChanged);
    // Drops the Online status from the first check, which would otherwise satisfy waitForCheck()
    // before the beta manifest has been read.
    m_statuses->clear();
    m_game->switchChannel(QStringLiteral("beta"));
    // The signal and the saved setting are both due by the time switchChannel() returns, before
    // the new check has an answer.
    QCOMPARE(channels.size(), 1);
    QCOMPARE(channels.first().at(0).toString(), QStringLiteral("beta"));
    QCOMPARE(m_config->stringValue(QStringLiteral("game.channel")), QStringLiteral("beta"));
    QVERIFY(waitForCheck());
    QCOMPARE(m_statuses->last().at(0).value<ServiceStatus>(), ServiceStatus::Online);
    QCOMPARE(m_game->state(), GameState::UpdateAvailable);
    QCOMPARE(m_game->stateDetail(), QStringLiteral("1.3 MB to download"));
    QCOMPARE(m_game->pendingDownloadBytes(), expectedBytes);

    const int mark = int(m_nginx.accessLog().size());
    m_game->primaryAction();
    QCOMPARE(m_game->state(), GameState::Downloading);
    QVERIFY2(waitForState(GameState::Installed), qPrintable(stateTrail().join(" | ")));
    QCOMPARE(m_game->stateDetail(), QStringLiteral("Version %1 installed").arg(m_beta.version));

    QVERIFY(m_nginx.waitForAccessLogEntries(mark + int(expected.size())));
    QSet<QString> fetched;
    const QList<NginxAccessEntry> requests = fileRequestsSince(mark, "beta");
    for (const NginxAccessEntry &entry : requests)
        fetched.insert(entry.path);
    // The list size is compared as well as the set, because a set would hide a file that was
    // fetched twice.
    QCOMPARE(requests.size(), expected.size());
    QCOMPARE(fetched, expected);

    // Checked separately, since installedFilesMatch() does not notice files the manifest no longer
    // names.
    for (const QString &path : std::as_const(dropped))
        QVERIFY2(!QFileInfo::exists(filePath(path)), qPrintable(path + " should be gone"));
    QString mismatch;
    QVERIFY2(installedFilesMatch(m_beta, &mismatch), qPrintable(mismatch));
    QCOMPARE(readManifest(filePath(QStringLiteral(".orvel/installed.json"))).build, 2);
    QCOMPARE(m_config->intValue(QStringLiteral("game.installedBuild"), 0), 2);
    QCOMPARE(m_config->stringValue(QStringLiteral("game.installedVersion")), m_beta.version);
}

void tst_GameManagerE2e::verifyRepairsDeletedAndAlteredFiles()
{
    QVERIFY(installBuild(QStringLiteral("beta")));
    makeGame(true);
    m_game->start();
    QVERIFY(waitForCheck());
    QCOMPARE(m_game->state(), GameState::Installed);
    // The two largest files: one deleted, one altered in place at its size.
    QList<ManifestFile> bySize = m_beta.files;
    // Sorts a copy, largest first, so m_beta keeps its own order for the other tests.
    std::sort(bySize.begin(), bySize.end(),
              [](const ManifestFile &a, const ManifestFile &b) { return a.size > b.size; });
    const ManifestFile deleted = bySize.at(0);
    const ManifestFile altered = bySize.at(1);
    QVERIFY(QFile::remove(filePath(deleted.path)));
    {
        QFile file(filePath(altered.path));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(altered.size / 2));
        // peek() leaves the position where it is, so the write replaces this same byte. XOR with a
        // non-zero value always changes it (0x00 becomes 0x5a), and the file keeps its length, so
        // only the hash can reveal the damage. The block's end closes the file before verification
        // reads it.
        const char byte = file.peek(1).at(0);
        QCOMPARE(file.write(QByteArray(1, char(byte ^ 0x5a))), qint64(1));
    }

    const int mark = int(m_nginx.accessLog().size());
    QSignalSpy verified(m_game.get(), &GameManager::verificationFinished);
    m_states->clear();
    m_game->verifyFiles();
    QCOMPARE(m_game->state(), GameState::Verifying);
    QCOMPARE(m_game->stateDetail(), QStringLiteral("Checking game files"));
    QVERIFY2(waitForState(GameState::Installed), qPrintable(stateTrail().join(" | ")));

    QCOMPARE(verified.size(), 1);
    const auto result = verified.first().at(0).value<VerificationResult>();
    // The deleted file must be reported as missing and the altered one as corrupt, each in its own
    // list.
    QCOMPARE(result.missing.size(), 1);
    QCOMPARE(result.missing.first().path, deleted.path);
    QCOMPARE(result.corrupt.size(), 1);
    QCOMPARE(result.corrupt.first().path, altered.path);

    const QStringList trail = stateTrail();
    // Entry 0 is the Verifying step. value() gives an empty string when the trail is too short, so
    // the comparison fails with a readable message instead of an assertion.
    QCOMPARE(trail.value(1), QStringLiteral("Repairing files: Repairing 2 files"));
    // The altered file counts at its full size although one byte differs: repair fetches whole
    // files.
    QCOMPARE(trail.value(2), QStringLiteral("Downloading: %1 to download")
                                 .arg(format::bytes(deleted.size + altered.size)));
    QCOMPARE(m_game->stateDetail(), QStringLiteral("Version %1 installed").arg(m_beta.version));

    QVERIFY(m_nginx.waitForAccessLogEntries(mark + 2));
    QSet<QString> fetched;
    for (const NginxAccessEntry &entry : fileRequestsSince(mark, "beta"))
        fetched.insert(entry.path);
    QCOMPARE(fetched, (QSet<QString>{"/site/beta/" + deleted.path, "/site/beta/" + altered.path}));
    QString mismatch;
    QVERIFY2(installedFilesMatch(m_beta, &mismatch), qPrintable(mismatch));
}

// Covers two refusals in one run: switching channel during a download, and playing without the
// executable. Both must report an error and leave the manager in a state it can go on from.
void tst_GameManagerE2e::refusals()
{
    QVERIFY(installBuild(QStringLiteral("beta")));
    makeGame(true);
    m_game->start();
    QVERIFY(waitForCheck());
    QCOMPARE(m_game->state(), GameState::Installed);

    // Back to release: its changed files are pending, and a download is busy.
    m_game->switchChannel(QStringLiteral("release"));
    QVERIFY(waitForCheck());
    QCOMPARE(m_game->state(), GameState::UpdateAvailable);
    m_game->primaryAction();
    QCOMPARE(m_game->state(), GameState::Downloading);

    m_errors->clear();
    m_game->switchChannel(QStringLiteral("beta"));
    QCOMPARE(m_errors->size(), 1);
    // The first argument is the text for the player, the second the technical detail that names
    // the state.
    QCOMPARE(m_errors->first().at(0).toString(),
             QStringLiteral("Finish or cancel the current download before switching branch."));
    QCOMPARE(m_errors->first().at(1).toString(),
             QStringLiteral("Channel switch refused while in state Downloading"));
    // The refused switch must change nothing: the channel stays on release and the download goes
    // on.
    QCOMPARE(m_game->currentChannel(), QStringLiteral("release"));
    QCOMPARE(m_game->state(), GameState::Downloading);
    m_game->cancel();
    // Cancelling leads back to UpdateAvailable and not to NotInstalled as in the install test,
    // because a recorded build is still present.
    QCOMPARE(m_game->state(), GameState::UpdateAvailable);

    // Back on beta, the executable goes missing.
    m_game->switchChannel(QStringLiteral("beta"));
    QVERIFY(waitForCheck());
    // waitForCheck() looks only at the status, so the state gets a wait of its own. Installed is
    // right again because the record still names the beta build.
    QVERIFY2(waitForState(GameState::Installed, 5000), qPrintable(stateTrail().join(" | ")));
    const QString executable = filePath(m_beta.executable);
    const QString aside = executable + QStringLiteral(".aside");
    // Renamed instead of deleted, so the file can be put back below without a download.
    QVERIFY(QFile::rename(executable, aside));
    m_errors->clear();
    m_game->primaryAction();
    QCOMPARE(m_game->state(), GameState::UpdateAvailable);
    QCOMPARE(m_game->stateDetail(), QStringLiteral("Game files are incomplete"));
    QCOMPARE(m_errors->size(), 1);
    QCOMPARE(m_errors->first().at(0).toString(),
             QStringLiteral("The game could not be started because its files are missing.\n\n"
                            "Verify the game files from Settings to repair the installation."));
    QCOMPARE(m_errors->first().at(1).toString(), QStringLiteral("Executable not found at %1").arg(executable));
    QVERIFY(QFile::rename(aside, executable));
    // Setting the same path again makes the manager look at the folder anew, and with the
    // executable back it must return to Installed.
    m_game->setInstallPath(m_root);
    QCOMPARE(m_game->state(), GameState::Installed);

    // Not enough space cannot be provoked on the real disk here; the unit
    // test drives that check through its seam.
}

void tst_GameManagerE2e::hostUnreachableStillPlays()
{
    // A launcher run against an installed build whose branch host cannot be
    // reached.
    QVERIFY(installBuild(QStringLiteral("beta")));
    // Overwrites the "beta" that installBuild() stored, so the files and record are beta's while
    // updates are sought at the closed port.
    m_config->setValue(QStringLiteral("game.channel"), QStringLiteral("gone"));
    makeGame(true);
    m_game->start();
    // The state comes from the local record, before the check has had time to fail.
    QCOMPARE(m_game->state(), GameState::Installed);
    QVERIFY(waitForCheck());
    QCOMPARE(m_statuses->last().at(0).value<ServiceStatus>(), ServiceStatus::Offline);
    // Status 0 is passed because the connection is refused before any HTTP reply. Asking ApiClient
    // for the text keeps its wording in one place.
    QCOMPARE(m_statuses->last().at(1).toString(),
             ApiClient::userMessageFor(QNetworkReply::ConnectionRefusedError, 0, nullptr));
    QCOMPARE(m_game->state(), GameState::Installed);
    QCOMPARE(m_game->stateDetail(), QStringLiteral("Version %1 installed").arg(m_beta.version));

    const QString report = m_work.filePath(QStringLiteral("offline-report.json"));
    m_config->setValue(QStringLiteral("game.launchArguments"),
                       QStringLiteral("--report-to \"%1\"").arg(report));
    m_states->clear();
    m_game->primaryAction();
    QVERIFY2(QTest::qWaitFor([&] {
        return m_states->size() >= 3 && m_game->state() == GameState::Installed;
    }, 15000), qPrintable(stateTrail().join(" | ")));
    QCOMPARE(stateTrail().value(1), QStringLiteral("Running: %1 is running").arg(kTitle));
    // The game writes this file itself, so its presence shows that the process really ran and not
    // just that the states changed.
    QVERIFY(QFileInfo::exists(report));
    QCOMPARE(m_errors->size(), 0);
}

// Runs the tests under a QCoreApplication, which gives the event loop that the waits and network
// replies need without requiring a display.
QTEST_GUILESS_MAIN(tst_GameManagerE2e)
#include "tst_gamemanager_e2e.moc"
