// A disk that fails the flush before the installed record: the job must end
// in an error and record nothing, since the files may not be on the disk.
// This program defines syncfs itself, so the launcher's core, linked into
// it statically, calls this one instead of the C library's.

#include "profileoverride.h"

#include "app/configmanager.h"
#include "game/gamemanager.h"
#include "install/installmanager.h"
#include "net/apiclient.h"
#include "support/httpstestserver.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>

#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Takes the place of syncfs in this process and drives one install twice, first with the flush
// failing and then with it working. failSyncfs picks the outcome and syncfsCalls counts the calls;
// both are atomic, so a flush made on another thread is seen correctly by the test. initTestCase()
// has to start the server before it builds the profile, which carries the server's addresses, and
// has to load the profile before a GameManager exists.
std::atomic<bool> failSyncfs{false};
std::atomic<int> syncfsCalls{0};
} // namespace

// C linkage and __THROW have to agree with the declaration in unistd.h, or this would not stand in
// for the library's function.
extern "C" int syncfs(int fd) __THROW
{
    ++syncfsCalls;
    if (failSyncfs) {
        // Fails as the real call does, with -1 and errno set. The text for EIO, "Input/output
        // error", is what the test later looks for in the error's detail.
        errno = EIO;
        return -1;
    }
    // Goes straight to the kernel, since calling syncfs by name here would call this function
    // again.
    return int(::syscall(SYS_syncfs, fd));
}
#endif

using namespace orvel;
using namespace orvel::test;

class tst_FlushFailure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failedFlushRecordsNothing();

private:
    HttpsTestServer m_server;
};

void tst_FlushFailure::initTestCase()
{
#ifndef Q_OS_LINUX
    // A skip in initTestCase() skips the test functions too.
    QSKIP("the flush of the whole file system is Linux's");
#endif
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    TestCa::shared().trustInDefaultConfiguration();
    QVERIFY2(m_server.listen(), qPrintable(m_server.error()));
    const QJsonObject profile{
        {"title", "FLUSH FAILURE"},
        {"executable", "bin/game"},
        {"defaultChannel", "release"},
        {"channels",
         QJsonArray{QJsonObject{{"id", "release"}, {"name", "Release"},
                                {"manifest", m_server.url("/release/manifest.json").toString()}}}},
        {"endpoints", QJsonObject{{"news", m_server.url("/news.json").toString()}}}};
    QString error;
    QVERIFY2(loadProfileOverride(profile, &error), qPrintable(error));
}

void tst_FlushFailure::failedFlushRecordsNothing()
{
#ifdef Q_OS_LINUX
    const QList<QPair<QString, QByteArray>> files{{"bin/game", randomBytes(300000, 81)},
                                                  {"data/a.pak", randomBytes(500000, 82)}};
    QJsonArray list;
    for (const auto &[path, content] : files) {
        list.append(QJsonObject{{"path", path},
                                {"sha256", sha256Hex(content)},
                                {"size", double(content.size())}});
        m_server.setResponse("/release/" + path, TestResponse{200, {}, {}, content});
    }
    m_server.setResponse("/release/manifest.json",
                         TestResponse::json(QJsonDocument(QJsonObject{{"version", "1.0"},
                                                                      {"build", 1},
                                                                      {"executable", "bin/game"},
                                                                      {"files", list}})
                                                .toJson()));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("Game"));
    ConfigManager config;
    config.setValue(QStringLiteral("game.installPath"), root);
    ApiClient api;
    QNetworkAccessManager network;
    GameManager game(&config, &api, &network);
    QSignalSpy errors(&game, &GameManager::errorOccurred);
    QSignalSpy statuses(&game, &GameManager::serviceStatusChanged);
    // Connecting is the status while a check is out, so the wait ends once the last status is
    // another one. It gives false after ten seconds without an outcome.
    const auto checked = [&] {
        return QTest::qWaitFor([&] {
            return !statuses.isEmpty()
                && statuses.last().at(0).value<ServiceStatus>() != ServiceStatus::Connecting;
        }, 10000);
    };

    game.start();
    QVERIFY(checked());
    QCOMPARE(game.state(), GameState::NotInstalled);
    // Set after the check has ended, with the counter back at zero, so that a flush made earlier
    // cannot satisfy the count below.
    failSyncfs = true;
    syncfsCalls = 0;
    game.primaryAction();
    QVERIFY2(QTest::qWaitFor([&] { return game.state() == GameState::Error; }, 20000),
             qPrintable(game.stateDetail()));
    QVERIFY2(syncfsCalls > 0, "nothing flushed the files before the record");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().at(0).toString().startsWith(
                 QStringLiteral("The game files could not be written to the disk.")),
             qPrintable(errors.first().at(0).toString()));
    QVERIFY2(errors.first().at(1).toString().contains(QStringLiteral("Input/output error")),
             qPrintable(errors.first().at(1).toString()));
    // A separate InstallManager on the same root reads the records from the disk, whatever the
    // GameManager under test holds in memory.
    InstallManager install;
    install.setInstallRoot(root);
    QVERIFY2(!install.hasInstalledRecord(), "a build whose flush failed was recorded");
    QVERIFY2(install.hasPendingRecord(), "the unfinished update left no pending record");

    // Once the disk takes the data again, UPDATE finishes with what is there.
    failSyncfs = false;
    errors.clear();
    // Without this, checked() would return at once on the outcome of the first check.
    statuses.clear();
    game.primaryAction(); // Error: a fresh check
    QVERIFY(checked());
    game.primaryAction();
    QVERIFY2(QTest::qWaitFor([&] { return game.state() == GameState::Installed; }, 20000),
             qPrintable(game.stateDetail()));
    QCOMPARE(errors.size(), 0);
    // The record and the pending note must have changed places: build 1 is now installed and
    // nothing is left unfinished.
    QCOMPARE(install.installedManifest().build, 1);
    QVERIFY(!install.hasPendingRecord());
#endif
}

QTEST_GUILESS_MAIN(tst_FlushFailure)
#include "tst_flushfailure.moc"
