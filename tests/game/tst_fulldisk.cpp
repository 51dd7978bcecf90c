// A real full disk: the installation folder on a small tmpfs (needs root, or
// at least the right to mount; skipped otherwise). The install must end in a
// clear error with no visible file corrupt, and once the volume is enlarged
// it must resume and complete.

#include "profileoverride.h"

#include "app/configmanager.h"
#include "data/manifest.h"
#include "game/gamemanager.h"
#include "install/installmanager.h"
#include "net/apiclient.h"
#include "support/httpstestserver.h"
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
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orvel;
using namespace orvel::test;

namespace {

// Installs three files onto a 2 MiB volume, expects the job to stop on a short write, enlarges the
// volume and expects the same GameManager to finish. GameFile keeps the path and bytes that the
// server sends and that the disk is compared with afterwards. initTestCase() mounts the volume
// through runMount() before the profile is loaded, and skips the program if it may not mount;
// cleanupTestCase() unmounts it.
struct GameFile
{
    QString path;
    QByteArray content;
};

// Runs mount and hands back its merged output, trimmed, for use as the reason in a skip or failure
// message.
bool runMount(const QStringList &arguments, QString *output)
{
    QProcess mount;
    mount.setProcessChannelMode(QProcess::MergedChannels);
    mount.start(QStringLiteral("mount"), arguments);
    // The order matters: the exit status and code mean something only once the process has
    // finished. A program that cannot start, or takes longer than ten seconds, counts as a
    // failure.
    const bool ok = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit
        && mount.exitCode() == 0;
    *output = QString::fromLocal8Bit(mount.readAll()).trimmed();
    return ok;
}

} // namespace

class tst_FullDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fullDiskEndsCleanlyAndResumes();

private:
    HttpsTestServer m_server;
    QTemporaryDir m_dir;
    QString m_mount;
    // Tells cleanupTestCase() whether there is a volume to detach; it stays false when the mount
    // was refused.
    bool m_mounted = false;
};

void tst_FullDisk::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    TestCa::shared().trustInDefaultConfiguration();
    QVERIFY2(m_server.listen(), qPrintable(m_server.error()));

    m_mount = m_dir.filePath(QStringLiteral("volume"));
    QVERIFY(QDir().mkpath(m_mount));
    QString output;
    if (!runMount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                   QStringLiteral("size=2m,mode=0755"), QStringLiteral("tmpfs"), m_mount},
                  &output))
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: %1").arg(output)));
    m_mounted = true;

    const QJsonObject profile{
        {"title", "FULL DISK"},
        {"executable", "bin/game"},
        {"defaultChannel", "release"},
        {"channels",
         QJsonArray{QJsonObject{{"id", "release"}, {"name", "Release"},
                                {"manifest", m_server.url("/release/manifest.json").toString()}}}},
        {"endpoints", QJsonObject{{"news", m_server.url("/news.json").toString()}}}};
    QString error;
    QVERIFY2(loadProfileOverride(profile, &error), qPrintable(error));
}

void tst_FullDisk::cleanupTestCase()
{
    // Has to happen before m_dir is destroyed, because a folder with a volume mounted in it cannot
    // be removed. The -l option detaches the volume even while something there is still open.
    if (m_mounted) {
        QProcess umount;
        umount.start(QStringLiteral("umount"), {QStringLiteral("-l"), m_mount});
        umount.waitForFinished(10000);
    }
}

void tst_FullDisk::fullDiskEndsCleanlyAndResumes()
{
    // 1 MiB fits, the 3 MiB file after it does not.
    const QList<GameFile> files{{QStringLiteral("bin/game"), randomBytes(1 << 20, 71)},
                                {QStringLiteral("data/big.pak"), randomBytes(3 << 20, 72)},
                                {QStringLiteral("data/small.pak"), randomBytes(200000, 73)}};
    QJsonArray list;
    for (const GameFile &file : files) {
        list.append(QJsonObject{{"path", file.path},
                                {"sha256", sha256Hex(file.content)},
                                {"size", double(file.content.size())}});
        TestResponse response{200, {}, {}, file.content};
        // Lets the server answer a Range request with the rest of the file, which the resumed
        // download at the end relies on.
        response.honourRange = true;
        m_server.setResponse("/release/" + file.path, response);
    }
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(QJsonObject{{"version", "1.0"},
                                                                      {"build", 1},
                                                                      {"executable", "bin/game"},
                                                                      {"files", list}})
                                                .toJson()));

    const QString root = m_mount + QStringLiteral("/Game");
    ConfigManager config;
    config.setValue(QStringLiteral("game.installPath"), root);
    ApiClient api;
    QNetworkAccessManager network;
    GameManager game(&config, &api, &network);
    // The space check is the orchestrator's guess before it starts; here the
    // disk fills while the download runs, as when another program writes.
    game.setFreeSpaceQuery([](const QString &) { return qint64(1) << 40; });
    QSignalSpy errors(&game, &GameManager::errorOccurred);
    QSignalSpy statuses(&game, &GameManager::serviceStatusChanged);
    const auto checked = [&] {
        return QTest::qWaitFor([&] {
            return !statuses.isEmpty()
                && statuses.last().at(0).value<ServiceStatus>() != ServiceStatus::Connecting;
        }, 10000);
    };

    game.start();
    QVERIFY(checked());
    QCOMPARE(game.state(), GameState::NotInstalled);
    game.primaryAction();
    QVERIFY(QTest::qWaitFor([&] { return game.state() == GameState::Error; }, 20000));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().at(0).toString(),
             QStringLiteral("The launcher ran out of space, or could not write to the installation folder."));
    // A short write means that part of the data was taken and the rest refused, which is how a
    // volume filling up shows itself.
    QVERIFY2(errors.first().at(1).toString().startsWith(QStringLiteral("Short write to ")),
             qPrintable(errors.first().at(1).toString()));

    // Whatever is visible is whole; the rest waits in its ".part".
    for (const GameFile &file : files) {
        const QString path = QDir(root).filePath(file.path);
        // A file that is absent is fine here; one that is present under its final name must be
        // complete.
        if (QFileInfo::exists(path)) {
            QFile onDisk(path);
            QVERIFY(onDisk.open(QIODevice::ReadOnly));
            QVERIFY2(onDisk.readAll() == file.content, qPrintable(file.path));
        }
    }
    QVERIFY(QFileInfo::exists(QDir(root).filePath("bin/game")));
    // The size is kept because the resumed request must start at exactly this byte.
    const qint64 partial = QFileInfo(QDir(root).filePath("data/big.pak.part")).size();
    QVERIFY2(partial > 0, "the interrupted file left no .part");
    InstallManager install;
    install.setInstallRoot(root);
    QVERIFY(!install.hasInstalledRecord());

    QString output;
    // A remount changes the size and keeps the content. The build needs 1048576 + 3145728 + 200000
    // = 4394304 bytes, more than the first 2 MiB and well within 16 MiB.
    QVERIFY2(runMount({QStringLiteral("-o"), QStringLiteral("remount,size=16m"), m_mount}, &output),
             qPrintable(output));
    // From here on the server counts the requests of the second run alone, which the checks on
    // resuming need.
    m_server.clearRequests();
    errors.clear();
    statuses.clear();
    game.primaryAction(); // Error: a fresh check
    QVERIFY(checked());
    game.primaryAction();
    QVERIFY2(QTest::qWaitFor([&] { return game.state() == GameState::Installed; }, 20000),
             qPrintable(game.stateDetail()));
    QCOMPARE(errors.size(), 0);

    for (const GameFile &file : files) {
        QFile onDisk(QDir(root).filePath(file.path));
        QVERIFY(onDisk.open(QIODevice::ReadOnly));
        QVERIFY2(onDisk.readAll() == file.content, qPrintable(file.path));
    }
    // The file finished before the disk filled must be kept and not fetched again.
    QCOMPARE(m_server.requestCount("/release/bin/game"), 0);
    const QList<RecordedRequest> resumed = m_server.requestsFor("/release/data/big.pak");
    QCOMPARE(resumed.size(), 1);
    // With a partial file of 900000 bytes, for example, the header would be "bytes=900000-".
    // Another value would leave a gap or an overlap in the file.
    QCOMPARE(resumed.first().header("Range"), "bytes=" + QByteArray::number(partial) + "-");
    QCOMPARE(install.installedManifest().build, 1);
    QVERIFY(!QDirIterator(root, {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories)
                 .hasNext());
}

QTEST_GUILESS_MAIN(tst_FullDisk)
#include "tst_fulldisk.moc"
