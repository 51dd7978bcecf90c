/*
 * Drives DownloadManager through whole download jobs against local servers and checks what reaches
 * the disk, what the servers were asked for, and which signals and log lines came out. Each test
 * scripts answers on the HTTPS test server, or puts files behind nginx, starts a job with manifest
 * entries, a root folder and a base address, and runs the event loop until the job ends. Retries,
 * resumed transfers, progress figures and cancelling are covered, along with refusals to write
 * through links or outside the root. The server, network manager and temporary folder are rebuilt
 * for every data row, while the test certificate authority and the log capture serve the whole
 * run.
 */
#include "install/downloadmanager.h"
#include "install/pathguard.h"

#include "support/folderswapper.h"
#include "support/httpstestserver.h"
#include "support/logcapture.h"
#include "support/nginxfixture.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using orvel::DownloadManager;
using orvel::DownloadProgress;
using orvel::ManifestFile;
using namespace orvel::test;

namespace {

// A file that is missing or can't be opened gives the same empty array as an empty file. Comparing
// the result with non-empty expected bytes therefore also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


// An error answer with a short body of its own, so the job receives bytes that are not the file it
// asked for.
TestResponse status(int code)
{
    TestResponse response;
    response.status = code;
    response.body = "<html>busy</html>";
    return response;
}

// Shared by all tests: made in initTestCase(), emptied in init() before each data row and
// destroyed in cleanupTestCase(). Because of the clearing, counts taken from matching() refer to
// the current row alone.
std::unique_ptr<orvel::test::LogCapture> g_log;

} // namespace

// QtTest runs the private slots by name. A slot ending in _data fills the table for the test of
// the same name, and init() and cleanup() run around every row of it. A new test needs its
// declaration here as well as its body, or QtTest won't call it.
class tst_DownloadManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void retryPausesAreTheRealSchedule();
    void givesUpAfterFourTries();
    void nonRetryableFailureStopsAtOnce();
    void brokenTransferIsRetriedWithRange_data();
    void brokenTransferIsRetriedWithRange();
    void pathsThatLeaveTheRootStopTheJob_data();
    void pathsThatLeaveTheRootStopTheJob();
    void plantedLinksStopTheJob_data();
    void plantedLinksStopTheJob();
    void filesInPlaceAreNotFetchedAgain_data();
    void filesInPlaceAreNotFetchedAgain();
    void inPlaceFileAfterAPendingCheck_data();
    void inPlaceFileAfterAPendingCheck();
    void firstReplaceHookRunsOncePerJob();
    void sourceAddresses();
    void pathCharactersAreNotUrlSyntax();
    void startWhileRunningIsIgnored();
    void cancelDuringRetryPause();
    void emptyJobCompletesAtOnce();
    void speedIsSmoothedOverTheWindow();
    void speedEstimateOverKnownSamples();
    void slowTransferHasNoTimeEstimate();
    void failedCheckIsRetriedBeforeTheFilesAfterIt();
    void folderSwappedForALinkDuringTheJob_data();
    void folderSwappedForALinkDuringTheJob();
    void linkSwappedInBeforeTheRename();

private:
    // The tests hand the raw m_network pointer to a DownloadManager that is a local variable, so
    // the manager is gone before cleanup() destroys what it points to. Keep managers local, or
    // this order no longer holds.
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<HttpsTestServer> m_server;
};

// The test authority has to be trusted before the first HTTPS request, since the test server's
// certificate depends on it. A failed QVERIFY2 here returns early, and QtTest then skips the test
// functions, so none of them meets a null g_log.
void tst_DownloadManager::initTestCase()
{
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    TestCa::shared().trustInDefaultConfiguration();
    g_log = std::make_unique<orvel::test::LogCapture>();
}

void tst_DownloadManager::cleanupTestCase()
{
    g_log.reset();
}

void tst_DownloadManager::init()
{
    // A new network manager for each row means that no kept-alive connection to an earlier row's
    // server is reused.
    m_network = std::make_unique<QNetworkAccessManager>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server = std::make_unique<HttpsTestServer>();
    QVERIFY2(m_server->listen(), qPrintable(m_server->error()));
    // Last, so that lines logged while the fixtures were set up don't count towards the test's
    // own.
    g_log->clear();
}

// QtTest also calls this after a failed check, because a failing QVERIFY or QCOMPARE just returns
// from the test function. The temporary folder goes last, after the objects that serve and fetch
// the files.
void tst_DownloadManager::cleanup()
{
    m_server.reset();
    m_network.reset();
    m_dir.reset();
}

void tst_DownloadManager::retryPausesAreTheRealSchedule()
{
    // The one test that waits through the real pauses (1 s and 3 s).
    const QByteArray a = randomBytes(1000, 1), b = randomBytes(2000, 2), c = randomBytes(3000, 3);
    m_server->setResponse("/ch/a.bin", TestResponse::file(a));
    // Queued answers are used up one by one before the standing answer from setResponse() applies.
    // Requests one and two for b.bin get a 503 and the third gets the file.
    m_server->queueResponse("/ch/b.bin", status(503));
    m_server->queueResponse("/ch/b.bin", status(503));
    m_server->setResponse("/ch/b.bin", TestResponse::file(b));
    m_server->setResponse("/ch/c.bin", TestResponse::file(c));

    QElapsedTimer clock;
    clock.start();
    QList<qint64> bTimes;
    // Times are taken where requests arrive, so each gap holds the pause plus the short round trip
    // around it.
    connect(m_server.get(), &HttpsTestServer::requestReceived, this,
            [&](const RecordedRequest &request) {
                if (request.path == "/ch/b.bin")
                    bTimes.append(clock.elapsed());
            });

    DownloadManager manager(m_network.get());
    // Checks the default list before anything overrides it. The third pause, 8000 ms, isn't
    // reached here because b.bin succeeds on its third try.
    QCOMPARE(manager.retryPauses(), QList<int>({1000, 3000, 8000}));
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    manager.start({manifestFile("a.bin", a), manifestFile("b.bin", b), manifestFile("c.bin", c)}, m_dir->path(),
                  m_server->url("/ch/"));
    // Waiting for either signal ends the wait at once when the job fails, and the count check
    // after it then tells the two outcomes apart. The pauses take 4 seconds of the 15 allowed.
    QVERIFY(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 15000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(bTimes.size(), 3);
    // The lower bounds sit 3 percent under the pauses, 970 for 1000 and 2910 for 3000, which
    // leaves room for a timer that fires slightly early.
    QVERIFY2(bTimes[1] - bTimes[0] >= 970, qPrintable(QString::number(bTimes[1] - bTimes[0])));
    QVERIFY2(bTimes[2] - bTimes[1] >= 2910, qPrintable(QString::number(bTimes[2] - bTimes[1])));
    // The upper bound lies below 8000, so using the third pause in place of the second would be
    // noticed.
    QVERIFY(bTimes[2] - bTimes[1] < 6000);

    const QStringList retries = g_log->matching("Retrying");
    // The match is exact, including the space before the closing bracket, which is how QDebug
    // separates streamed values. Changing the log statement in the manager means changing these
    // strings too.
    QCOMPARE(retries, QStringList({"Retrying \"b.bin\" in 1000 ms (attempt 2 of 4 )",
                                   "Retrying \"b.bin\" in 3000 ms (attempt 3 of 4 )"}));
    QCOMPARE(readFile(m_dir->filePath("b.bin")), b);
    QCOMPARE(readFile(m_dir->filePath("c.bin")), c);
}

// A file whose answer is a 502 every time is tried four times with the three pauses between the
// tries, and then the whole job fails. b.bin is never asked for, although it could be served.
void tst_DownloadManager::givesUpAfterFourTries()
{
    const QByteArray a = randomBytes(1000, 4), b = randomBytes(1000, 5);
    m_server->setResponse("/ch/a.bin", status(502));
    m_server->setResponse("/ch/b.bin", TestResponse::file(b));

    DownloadManager manager(m_network.get());
    manager.setRetryPauses({20, 40, 60});
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    manager.start({manifestFile("a.bin", a), manifestFile("b.bin", b)}, m_dir->path(), m_server->url("/ch/"));
    QVERIFY(QTest::qWaitFor([&] { return failed.count() > 0; }, 10000));
    // Longer than the longest pause of 60 ms, so a fifth request or a second failed signal would
    // have time to show up before the counts are checked.
    QTest::qWait(100);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(),
             QStringLiteral("A game file could not be downloaded. The launcher will try again."));
    // The failed signal carries two texts: the first is the wording for the player, the second
    // holds the technical detail such as the HTTP status.
    QVERIFY(failed.first().at(1).toString().contains("(HTTP 502)"));
    QCOMPARE(m_server->requestCount("/ch/a.bin"), 4);
    QCOMPARE(m_server->requestCount("/ch/b.bin"), 0);
    QVERIFY(!manager.isRunning());
    QCOMPARE(g_log->matching("Retrying"),
             QStringList({"Retrying \"a.bin\" in 20 ms (attempt 2 of 4 )",
                          "Retrying \"a.bin\" in 40 ms (attempt 3 of 4 )",
                          "Retrying \"a.bin\" in 60 ms (attempt 4 of 4 )"}));
    QCOMPARE(g_log->matching("Giving up on \"a.bin\" :").size(), 1);
}

// A 404 ends the job after a single request, unlike the 502 and 503 answers used above, which are
// tried again.
void tst_DownloadManager::nonRetryableFailureStopsAtOnce()
{
    const QByteArray a = randomBytes(1000, 6);
    m_server->setResponse("/ch/a.bin", status(404));
    DownloadManager manager(m_network.get());
    manager.setRetryPauses({10, 10, 10});
    QSignalSpy failed(&manager, &DownloadManager::failed);
    manager.start({manifestFile("a.bin", a)}, m_dir->path(), m_server->url("/ch/"));
    QVERIFY(QTest::qWaitFor([&] { return failed.count() > 0; }, 10000));
    // Ten times the 10 ms pause, so a retry that was wrongly scheduled would have reached the
    // server by now.
    QTest::qWait(100);
    QCOMPARE(m_server->requestCount("/ch/a.bin"), 1);
    QVERIFY(g_log->matching("Retrying").isEmpty());
}

// The two ways a transfer can break: the server closes the connection, or it goes quiet and the
// client's own stall timeout has to end it.
void tst_DownloadManager::brokenTransferIsRetriedWithRange_data()
{
    QTest::addColumn<bool>("stall");
    QTest::addColumn<QString>("folder");
    QTest::newRow("closed") << false << QString();
    QTest::newRow("stalled") << true << QString();
    // A folder the job makes holds no ".part" at first; the retry's does.
    QTest::newRow("closed, in a new folder") << false << QStringLiteral("Content/Paks/");
}

// The first answer stops after 200000 of 600000 bytes. The bytes received so far must survive in
// the ".part" file, so that the retry asks just for the rest and the joined result equals the
// original.
void tst_DownloadManager::brokenTransferIsRetriedWithRange()
{
    QFETCH(bool, stall);
    QFETCH(QString, folder);
    const QByteArray a = randomBytes(600000, 7);
    TestResponse broken = TestResponse::file(a);
    if (stall)
        broken.stallAfterBodyBytes = 200000;
    else
        broken.closeAfterBodyBytes = 200000;
    // The folder is part of the request path as well, since the manifest entry has no source
    // address of its own and its path is appended to the base address.
    const QString path = QStringLiteral("/ch/") + folder + QStringLiteral("a.bin");
    m_server->queueResponse(path, broken);
    m_server->setResponse(path, TestResponse::file(a));

    DownloadManager manager(m_network.get());
    manager.setRetryPauses({10, 10, 10});
    // Covers the handshake too: short enough to keep the stall case quick,
    // long enough for a busy machine to get the first bytes in time.
    manager.setStallTimeout(stall ? 2500 : 60000);
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    manager.start({manifestFile(folder + "a.bin", a)}, m_dir->path(), m_server->url("/ch/"));
    QVERIFY(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 10000));
    QCOMPARE(finished.count(), 1);
    const QList<RecordedRequest> requests = m_server->requestsFor(path);
    QCOMPARE(requests.size(), 2);
    QVERIFY(!requests.at(0).hasHeader("Range"));
    // The offset is the number of bytes already held: 200000 arrived, which are bytes 0 to 199999,
    // so the next one needed is 200000. An offset one too high or too low would corrupt the joined
    // file.
    QCOMPARE(requests.at(1).header("Range"), QByteArray("bytes=200000-"));
    QCOMPARE(readFile(m_dir->filePath(folder + "a.bin")), a);
}

void tst_DownloadManager::pathsThatLeaveTheRootStopTheJob_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("parent segment") << "../outside.bin";
    // One folder down and two up: the path starts out inside the root but resolves to outside.bin
    // next to it, so looking at the first segment alone isn't enough.
    QTest::newRow("climbs out deeper") << "Game/../../outside.bin";
    QTest::newRow("absolute") << "/tmp/outside.bin";
    // The resolved path starts with the same characters as the root's own path, ".../root" against
    // ".../root2". A plain text prefix comparison without a separator would take it for a path
    // inside.
    QTest::newRow("sibling with the root as prefix") << "../root2/outside.bin";
    QTest::newRow("empty") << "";
    // Resolves to a folder that is not outside, yet it can't be the destination of a file.
    QTest::newRow("the root itself") << ".";
}

// Puts a bad path between two good ones. The job handles its entries in order and refuses the bad
// one when its turn comes, so a.bin is already fetched while c.bin is never requested.
void tst_DownloadManager::pathsThatLeaveTheRootStopTheJob()
{
    QFETCH(QString, path);
    const QByteArray a = randomBytes(1000, 8), bad = randomBytes(10, 9), c = randomBytes(1000, 10);
    m_server->setResponse("/ch/a.bin", TestResponse::file(a));
    m_server->setResponse("/ch/c.bin", TestResponse::file(c));
    // The root is a subfolder of the temporary folder, so a path that climbs out by one level
    // still lands where the test can look and where cleanup() removes it.
    const QString root = m_dir->filePath("root");

    DownloadManager manager(m_network.get());
    QSignalSpy failed(&manager, &DownloadManager::failed);
    QSignalSpy finished(&manager, &DownloadManager::finished);
    // The entry gets an absolute source address of its own, so the request count for bad.bin below
    // means the same in every row, whatever the path looks like.
    ManifestFile escaping = manifestFile(path, bad, m_server->url("/ch/bad.bin").toString());
    manager.start({manifestFile("a.bin", a), escaping, manifestFile("c.bin", c)}, root, m_server->url("/ch/"));
    QVERIFY(QTest::qWaitFor([&] { return failed.count() + finished.count() > 0; }, 10000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(),
             QStringLiteral("The update could not be applied safely and was stopped."));
    QCOMPARE(failed.first().at(1).toString(),
             QStringLiteral("Manifest path escaped the install root: %1").arg(path));
    QVERIFY(!manager.isRunning());
    QCOMPARE(m_server->requestCount("/ch/a.bin"), 1);
    QCOMPARE(m_server->requestCount("/ch/bad.bin"), 0);
    QCOMPARE(m_server->requestCount("/ch/c.bin"), 0);
    // The place where both "../outside.bin" and "Game/../../outside.bin" would have ended up.
    QVERIFY(!QFileInfo::exists(m_dir->filePath("outside.bin")));
}

// The refused column names the link itself, not the file behind it: for "data/maps/m.pak" the
// error points at "data/maps", which is what the player has to remove.
void tst_DownloadManager::plantedLinksStopTheJob_data()
{
    QTest::addColumn<QString>("link");        // below the root
    QTest::addColumn<QString>("linkTarget");  // "outside", "victim" (a file outside) or "inside"
    QTest::addColumn<QString>("path");        // the manifest path fetched
    QTest::addColumn<QString>("refused");     // the link named by the error; empty: the job finishes

    QTest::newRow("folder link to outside") << "data" << "outside" << "data/a.pak" << "data";
    QTest::newRow("link deeper down") << "data/maps" << "outside" << "data/maps/m.pak" << "data/maps";
    // Refused as well, although the target lies inside the root: what counts is that a folder on
    // the way is a link, not where it leads.
    QTest::newRow("link to a folder inside") << "alias" << "inside" << "alias/a.pak" << "alias";
    QTest::newRow("planted .part link") << "data/a.pak.part" << "victim" << "data/a.pak"
                                        << "data/a.pak.part";
    // A link as the file itself is replaced; its target is never written.
    QTest::newRow("destination is a link") << "data/a.pak" << "victim" << "data/a.pak" << "";
}

// Each row plants one link before the job starts and then fetches a file whose path runs through
// it, between two ordinary files. The victim file and the folder around it are compared afterwards
// in all rows, including the one where the job finishes.
void tst_DownloadManager::plantedLinksStopTheJob()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes shortcuts on Windows, not links");
#endif
    QFETCH(QString, link);
    QFETCH(QString, linkTarget);
    QFETCH(QString, path);
    QFETCH(QString, refused);

    const QString root = m_dir->filePath("root");
    const QString outside = m_dir->filePath("outside");
    const QString victim = QDir(outside).filePath("victim.pak");
    const QByteArray precious = "the player's own file";
    QVERIFY(writeFile(victim, precious));
    QVERIFY(QDir().mkpath(root + "/real"));
    const QString linkPath = QDir(root).filePath(link);
    // Makes just the folders above the link. The link's own name has to stay free, or
    // QFile::link() fails.
    QVERIFY(QDir().mkpath(QFileInfo(linkPath).path()));
    const QString target = linkTarget == "outside" ? outside
        : linkTarget == "victim"                   ? victim
                                                   : root + "/real";
    QVERIFY(QFile::link(target, linkPath));

    const QByteArray first = randomBytes(500, 31), data = randomBytes(3000, 32), last = randomBytes(700, 33);
    m_server->setResponse("/ch/first.bin", TestResponse::file(first));
    m_server->setResponse("/ch/" + path, TestResponse::file(data));
    m_server->setResponse("/ch/last.bin", TestResponse::file(last));

    DownloadManager manager(m_network.get());
    QSignalSpy failed(&manager, &DownloadManager::failed);
    QSignalSpy finished(&manager, &DownloadManager::finished);
    manager.start({manifestFile("first.bin", first), manifestFile(path, data), manifestFile("last.bin", last)}, root,
                  m_server->url("/ch/"));
    QVERIFY(QTest::qWaitFor([&] { return failed.count() + finished.count() > 0; }, 10000));

    // Nothing outside the root changed, whatever the outcome.
    QCOMPARE(readFile(victim), precious);
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"victim.pak"});
    // For the link that points inside the root, this shows that neither the file nor a ".part" was
    // written through it.
    QVERIFY(QDir(root + "/real").isEmpty());

    // The wait has ended, so with no failure the job must have finished. The link at the
    // destination is then a regular file with the new bytes, while the victim it pointed to was
    // found unchanged above.
    if (refused.isEmpty()) {
        QCOMPARE(failed.count(), 0);
        QVERIFY(!QFileInfo(QDir(root).filePath(path)).isSymLink());
        QCOMPARE(readFile(QDir(root).filePath(path)), data);
        return;
    }
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.first().at(0).toString(),
             QStringLiteral("The update could not be applied safely and was stopped.\n\n"
                            "A link inside the installation folder leads somewhere else:\n%1\n\n"
                            "Remove the link, or choose another installation folder, then try again.")
                 .arg(QDir::toNativeSeparators(QDir(root).filePath(refused))));
    // The detail keeps Qt's forward slashes, while the message for the player uses the platform's
    // native separators.
    QCOMPARE(failed.first().at(1).toString(),
             QStringLiteral("Refusing to write through a link inside the install folder: %1")
                 .arg(QDir(root).filePath(refused)));
    QVERIFY(!manager.isRunning());
    QCOMPARE(m_server->requestCount("/ch/first.bin"), 1);
    QCOMPARE(m_server->requestCount("/ch/last.bin"), 0);
    // The job stops but leaves the link where it is; removing it is up to the player, as the
    // message says.
    QVERIFY(QFileInfo(linkPath).isSymLink());
}

void tst_DownloadManager::filesInPlaceAreNotFetchedAgain_data()
{
    QTest::addColumn<QString>("onDisk");   // "same", "same size, other bytes", "shorter", "link"
    QTest::addColumn<bool>("fetched");

    QTest::newRow("right digest") << "same" << false;
    QTest::newRow("same size, other bytes") << "other" << true;
    QTest::newRow("shorter") << "shorter" << true;
    QTest::newRow("link to the right bytes") << "link" << true;
}

// Prepares what lies at the destination before the job and checks whether a.bin is requested. Any
// word in the onDisk column other than "same", "other" and "shorter" takes the last branch, the
// link. b.bin is absent in each row, which shows that the job carries on after skipping a.bin.
void tst_DownloadManager::filesInPlaceAreNotFetchedAgain()
{
    QFETCH(QString, onDisk);
    QFETCH(bool, fetched);

    const QByteArray a = randomBytes(4000, 41), b = randomBytes(2000, 42);
    m_server->setResponse("/ch/a.bin", TestResponse::file(a));
    m_server->setResponse("/ch/b.bin", TestResponse::file(b));
    const QString root = m_dir->filePath("root");
    const QString destination = QDir(root).filePath("a.bin");
    if (onDisk == "same") {
        QVERIFY(writeFile(destination, a));
    } else if (onDisk == "other") {
        // Same length but a different seed, so a comparison of sizes would pass and the digest has
        // to tell the two apart.
        QVERIFY(writeFile(destination, randomBytes(4000, 43)));
    } else if (onDisk == "shorter") {
        // The first 3999 of 4000 bytes: all of them are right, but the size isn't.
        QVERIFY(writeFile(destination, a.left(3999)));
    } else {
#ifdef Q_OS_WIN
        QSKIP("QFile::link makes shortcuts on Windows, not links");
#endif
        // Reading through the link would give the right digest. The file is fetched all the same,
        // and the check below wants a regular file in the link's place.
        QVERIFY(writeFile(m_dir->filePath("elsewhere.bin"), a));
        QVERIFY(QDir().mkpath(root));
        QVERIFY(QFile::link(m_dir->filePath("elsewhere.bin"), destination));
    }

    DownloadManager manager(m_network.get());
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy progress(&manager, &DownloadManager::progressChanged);
    manager.start({manifestFile("a.bin", a), manifestFile("b.bin", b)}, root, m_server->url("/ch/"));
    // QSignalSpy::wait() sees only signals emitted after it is called. That works here because
    // b.bin always needs a request, so the job can't finish inside start().
    QVERIFY(finished.wait(10000));

    QCOMPARE(m_server->requestCount("/ch/a.bin"), fetched ? 1 : 0);
    QCOMPARE(m_server->requestCount("/ch/b.bin"), 1);
    QCOMPARE(readFile(destination), a);
    QVERIFY(!QFileInfo(destination).isSymLink());
    const DownloadProgress last = progress.last().at(0).value<DownloadProgress>();
    QCOMPARE(last.filesDone, 2);
    // The 4000 bytes of a.bin and the 2000 of b.bin count in full, whether a.bin was fetched or
    // found in place. The total would otherwise never be reached.
    QCOMPARE(last.bytesReceived, qint64(6000));
    QCOMPARE(g_log->contains("Already in place, not fetching again:"), !fetched);
}

void tst_DownloadManager::inPlaceFileAfterAPendingCheck_data()
{
    QTest::addColumn<bool>("firstArrivesCorrupted");
    QTest::newRow("the check before it passes") << false;
    QTest::newRow("the check before it fails once") << true;
}

// A file found in place is hashed between events, after a fetched file whose
// digest is still being taken on the hash thread: the job must neither lose
// the file in place nor take the earlier outcome for it, also when that
// earlier check fails and the file is fetched again.
void tst_DownloadManager::inPlaceFileAfterAPendingCheck()
{
    QFETCH(bool, firstArrivesCorrupted);
    // At 3 MiB a.bin gives the hash thread some work, so its check can still be pending when the
    // job comes to the 4000-byte b.bin already on disk.
    const QByteArray a = randomBytes(3 * 1024 * 1024, 61), b = randomBytes(4000, 62),
                     c = randomBytes(5000, 63);
    if (firstArrivesCorrupted) {
        QByteArray corrupted = a;
        // An exclusive-or with a non-zero value always changes the byte, and the length stays the
        // same, so nothing but the digest reveals the damage.
        corrupted[10] = char(corrupted[10] ^ 0x5a);
        m_server->queueResponse("/ch/a.bin", TestResponse::file(corrupted));
    }
    m_server->setResponse("/ch/a.bin", TestResponse::file(a));
    m_server->setResponse("/ch/b.bin", TestResponse::file(b));
    m_server->setResponse("/ch/c.bin", TestResponse::file(c));
    const QString root = m_dir->filePath("root");
    QVERIFY(writeFile(QDir(root).filePath("b.bin"), b));

    DownloadManager manager(m_network.get());
    // A single short pause is enough, since a.bin fails at most once.
    manager.setRetryPauses({10});
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    QSignalSpy progress(&manager, &DownloadManager::progressChanged);
    manager.start({manifestFile("a.bin", a), manifestFile("b.bin", b), manifestFile("c.bin", c)},
                  root, m_server->url("/ch/"));
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 20000));
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(1).toString()));

    QCOMPARE(m_server->requestCount("/ch/a.bin"), firstArrivesCorrupted ? 2 : 1);
    // Stays at zero in the failing row too: the failed check belongs to a.bin and must not cause
    // b.bin to be fetched.
    QCOMPARE(m_server->requestCount("/ch/b.bin"), 0);
    QCOMPARE(m_server->requestCount("/ch/c.bin"), 1);
    QCOMPARE(readFile(QDir(root).filePath("a.bin")), a);
    QCOMPARE(readFile(QDir(root).filePath("b.bin")), b);
    QCOMPARE(readFile(QDir(root).filePath("c.bin")), c);
    const DownloadProgress last = progress.last().at(0).value<DownloadProgress>();
    QCOMPARE(last.filesDone, 3);
    // The damaged copy of a.bin must not be counted on top of the good one. The sum is 3145728 +
    // 4000 + 5000 = 3154728 in both rows.
    QCOMPARE(last.bytesReceived, qint64(a.size() + b.size() + c.size()));
}

// The hook can veto a job just before its first file is moved into place. The same manager runs
// two jobs: the first has two files and one call, the second is refused.
void tst_DownloadManager::firstReplaceHookRunsOncePerJob()
{
    const QByteArray a = randomBytes(100, 51), b = randomBytes(200, 52);
    m_server->setResponse("/ch/a.bin", TestResponse::file(a));
    m_server->setResponse("/ch/b.bin", TestResponse::file(b));
    const QString root = m_dir->filePath("root");

    DownloadManager manager(m_network.get());
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    int calls = 0;
    bool allow = true;
    // The texts are filled in even when the hook allows the job, and the first job still finishes;
    // they matter only together with a return value of false. The captures are by reference, so
    // changing allow and calls later affects the hook already set.
    manager.setBeforeFirstReplace([&](QString *message, QString *detail) {
        ++calls;
        // Nothing may be in place yet when it is asked.
        if (QFileInfo::exists(QDir(root).filePath("a.bin")))
            return false;
        *message = QStringLiteral("refused");
        *detail = QStringLiteral("hook said no");
        return allow;
    });
    manager.start({manifestFile("a.bin", a), manifestFile("b.bin", b)}, root, m_server->url("/ch/"));
    QVERIFY(finished.wait(10000));
    QCOMPARE(calls, 1);

    // A refusal stops the job before the file replaces anything.
    QVERIFY(QFile::remove(QDir(root).filePath("a.bin")));
    allow = false;
    calls = 0;
    // a.bin was removed above because a file with the right digest would be found in place,
    // leaving nothing to replace. The second count of one shows that the hook is asked again for
    // each job, not once per manager.
    manager.start({manifestFile("a.bin", a)}, root, m_server->url("/ch/"));
    QVERIFY(failed.wait(10000));
    QCOMPARE(calls, 1);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("hook said no"));
    QVERIFY(!QFileInfo::exists(QDir(root).filePath("a.bin")));
}

// Covers the three ways to locate a file: no source, where the manifest path is appended to the
// base address; an absolute address, used as it is; and a relative one, resolved against the base.
void tst_DownloadManager::sourceAddresses()
{
    const QByteArray a = randomBytes(100, 11), b = randomBytes(200, 12), c = randomBytes(300, 13);
    m_server->setResponse("/game/release/Data/a.pak", TestResponse::file(a));
    m_server->setResponse("/elsewhere/b.pak", TestResponse::file(b));
    m_server->setResponse("/game/shared/c.pak", TestResponse::file(c));

    DownloadManager manager(m_network.get());
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy progress(&manager, &DownloadManager::progressChanged);
    // Against "/game/release/" the source "../shared/c.pak" resolves to "/game/shared/c.pak". The
    // base needs its final slash, since URL resolution would otherwise drop "release" as well.
    // Stepping up is allowed in a source address, while the same in the manifest path stops the
    // job.
    ManifestFile executable = manifestFile("Bin/game", c, "../shared/c.pak");
    executable.executable = true;
    manager.start({manifestFile("Data/a.pak", a), manifestFile("Data/b.pak", b, m_server->url("/elsewhere/b.pak").toString()),
                   executable},
                  m_dir->path(), m_server->url("/game/release/"));
    QVERIFY(QTest::qWaitFor([&] { return finished.count() > 0; }, 10000));
    QCOMPARE(readFile(m_dir->filePath("Data/a.pak")), a);
    QCOMPARE(readFile(m_dir->filePath("Data/b.pak")), b);
    QCOMPARE(readFile(m_dir->filePath("Bin/game")), c);
#ifdef Q_OS_UNIX
    // The flag in the manifest sets the permission on the finished file, and a file without the
    // flag must not get it.
    QVERIFY(QFileInfo(m_dir->filePath("Bin/game")).isExecutable());
    QVERIFY(!QFileInfo(m_dir->filePath("Data/a.pak")).isExecutable());
#endif

    // The last report of a complete job.
    QVERIFY(!progress.isEmpty());
    const auto last = progress.last().at(0).value<DownloadProgress>();
    // 100 + 200 + 300 bytes, whatever kind of address each file came from.
    QCOMPARE(last.bytesReceived, qint64(600));
    QCOMPARE(last.bytesTotal, qint64(600));
    // When everything is there, the remaining time is a definite 0, not the -1 that stands for an
    // unknown time, and the speed drops to 0.
    QCOMPARE(last.secondsRemaining, qint64(0));
    QCOMPARE(last.bytesPerSecond, 0.0);
    QCOMPARE(last.filesDone, 3);
    QCOMPARE(last.filesTotal, 3);
    QCOMPARE(last.currentFile, QStringLiteral("Bin/game"));
}

void tst_DownloadManager::pathCharactersAreNotUrlSyntax()
{
    // Valid file names that mean something in a URL: "#" would cut the
    // address short and "%41" would ask for "A".
    const QString path = QStringLiteral("Data/Level #2 (100%41).pak");
    // A real web server decodes the address and looks the name up on disk, so the job succeeds
    // only if the encoded form leads back to the exact file name.
    NginxFixture nginx;
    const QByteArray data = randomBytes(5000, 18);
    QVERIFY(QDir().mkpath(nginx.root() + "/ch/Data"));
    QFile file(nginx.root() + "/ch/" + path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    DownloadManager manager(m_network.get());
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    manager.start({manifestFile(path, data)}, m_dir->path(), nginx.url("/ch/"));
    QVERIFY(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 10000));
    QVERIFY2(finished.count() == 1,
             qPrintable(failed.isEmpty() ? QString() : failed.first().at(1).toString()));
    QCOMPARE(readFile(m_dir->filePath(path)), data);
    // The log entry can be written after the client already has its answer, so the job being
    // finished doesn't mean that the line is there.
    QVERIFY(nginx.waitForAccessLogEntries(1));
    // The space becomes %20, "#" becomes %23 and "%" becomes %25, so "%41" in the name is sent as
    // "%2541" and decodes to "%41" again, not to "A". Brackets may stand in a path unescaped.
    QCOMPARE(nginx.accessLog().first().path, QStringLiteral("/ch/Data/Level%20%232%20(100%2541).pak"));
}

void tst_DownloadManager::startWhileRunningIsIgnored()
{
    const QByteArray a = randomBytes(200000, 14), b = randomBytes(100, 15);
    TestResponse slow = TestResponse::file(a);
    // Ten chunks of 20000 bytes, 20 ms apart, stretch the first job over roughly 200 ms.
    slow.chunkSize = 20000;
    slow.chunkIntervalMs = 20;
    m_server->setResponse("/ch/a.bin", slow);
    m_server->setResponse("/ch/b.bin", TestResponse::file(b));

    DownloadManager manager(m_network.get());
    QSignalSpy finished(&manager, &DownloadManager::finished);
    manager.start({manifestFile("a.bin", a)}, m_dir->path(), m_server->url("/ch/"));
    // Called without returning to the event loop in between, so the first job can't have ended.
    // The second call must neither queue its files nor disturb the running job.
    manager.start({manifestFile("b.bin", b)}, m_dir->path(), m_server->url("/ch/"));
    QCOMPARE(g_log->matching("start() called while a download job is already running; ignoring").size(), 1);
    QVERIFY(QTest::qWaitFor([&] { return finished.count() > 0; }, 10000));
    QCOMPARE(m_server->requestCount("/ch/b.bin"), 0);
    // Progress can still be read after the end, and it describes the first job with its one file.
    QCOMPARE(manager.currentProgress().filesTotal, 1);
}

void tst_DownloadManager::cancelDuringRetryPause()
{
    const QByteArray a = randomBytes(100, 16);
    m_server->setResponse("/ch/a.bin", status(503));
    DownloadManager manager(m_network.get());
    // The cancel lands well inside the pause, and the wait below outlasts it.
    manager.setRetryPauses({1500, 1500, 1500});
    QSignalSpy cancelled(&manager, &DownloadManager::cancelled);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    QSignalSpy finished(&manager, &DownloadManager::finished);
    manager.start({manifestFile("a.bin", a)}, m_dir->path(), m_server->url("/ch/"));
    // The log line marks the start of the pause. Waiting for it, and not for a fixed time, makes
    // sure that the cancel hits the pause and not the request before it.
    QVERIFY(QTest::qWaitFor([&] { return !g_log->matching("Retrying").isEmpty(); }, 10000));
    manager.cancel();
    // There is no event loop between the call and this check, so cancelled has to be emitted from
    // inside cancel().
    QCOMPARE(cancelled.count(), 1);
    QVERIFY(!manager.isRunning());
    QTest::qWait(2000);
    // The pause timer would have fired during the 2-second wait. A single request shows that
    // cancelling stopped it.
    QCOMPARE(m_server->requestCount("/ch/a.bin"), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 0);
    manager.cancel(); // nothing running: no second signal
    QCOMPARE(cancelled.count(), 1);
}

// With no files, progressChanged and finished are both emitted before start() returns. Code that
// uses the manager must therefore connect its signals before calling start().
void tst_DownloadManager::emptyJobCompletesAtOnce()
{
    DownloadManager manager(m_network.get());
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy progress(&manager, &DownloadManager::progressChanged);
    manager.start({}, m_dir->path(), m_server->url("/ch/"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.first().at(0).value<DownloadProgress>().secondsRemaining, qint64(0));
    QVERIFY(!manager.isRunning());
}

// Measures speed on a real transfer with a capped rate. The checks are loose on purpose of the
// unknown timing, while exact figures are left to speedEstimateOverKnownSamples().
void tst_DownloadManager::speedIsSmoothedOverTheWindow()
{
    NginxFixture nginx;
    const QByteArray data = randomBytes(5000000, 17);
    QFile file(nginx.root() + "/big.bin");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    // At 2000000 bytes a second the 5000000 bytes take about 2.5 seconds, enough for several
    // reports. The upper bound checked below is twice this rate.
    nginx.setRateLimit(2000000);
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    DownloadManager manager(m_network.get());
    QList<DownloadProgress> reports;
    connect(&manager, &DownloadManager::progressChanged, this,
            [&reports](const DownloadProgress &p) { reports.append(p); });
    QSignalSpy finished(&manager, &DownloadManager::finished);
    manager.start({manifestFile("big.bin", data)}, m_dir->path(), nginx.url("/"));
    QVERIFY(QTest::qWaitFor([&] { return finished.count() > 0; }, 15000));

    // Reports taken once the transfer has run for a while, before the last.
    int steady = 0;
    // Leaves out the first report, when there may be no speed yet, and the last, where the speed
    // is 0 because the job is complete.
    for (int i = 1; i < reports.size() - 1; ++i) {
        const DownloadProgress &p = reports.at(i);
        // All bytes can have arrived while the file is still being checked and moved; such a
        // report says nothing about a running transfer.
        if (p.bytesReceived >= p.bytesTotal)
            continue;
        ++steady;
        // Only what a starved machine cannot change: the server's cap holds
        // the rate down, and the smoothing itself is tested on known samples.
        QVERIFY2(p.bytesPerSecond > 0 && p.bytesPerSecond < 4000000,
                 qPrintable(QString::number(p.bytesPerSecond)));
        // The seconds are cut off, not rounded: 3000000 bytes left at 1600000 a second is 1.875
        // and gives 1. The division is valid because the check above has already required a speed
        // over 0.
        QCOMPARE(p.secondsRemaining, qint64(double(p.bytesTotal - p.bytesReceived) / p.bytesPerSecond));
    }
    QVERIFY2(steady >= 2, qPrintable(QString::number(steady)));
    QCOMPARE(reports.last().bytesReceived, qint64(data.size()));
}

// Samples with known times and counts, so the smoothing is tested without
// the wall clock.
void tst_DownloadManager::speedEstimateOverKnownSamples()
{
    // Times and window are in milliseconds and the counts are running totals, not increments. The
    // speed is the difference between the newest and the oldest kept sample, scaled to a second:
    // at 6500 ms that is 9500000 - 500000 = 9000000 bytes over 6000 ms, or 1500000 a second.
    orvel::SpeedEstimate speed(6000);
    // One sample spans no time, so there is no speed yet, and -1 says so. It differs from 0, which
    // means that time passed and nothing arrived.
    QCOMPARE(speed.add(0, 0), -1.0);
    // 1 MB a second, sampled every 500 ms for six seconds.
    for (qint64 t = 500; t <= 6000; t += 500)
        QCOMPARE(speed.add(t, t * 1000), 1000000.0);
    // A burst of 3 MB: the sample at 0 ms has left the window, so the speed
    // is taken from 500 ms on: 8.5 MB in 6 s.
    QCOMPARE(speed.add(6500, 9500000), 1500000.0);
    // Ten seconds without a byte: of the old samples only the newest stays,
    // and nothing arrived since.
    QCOMPARE(speed.add(16500, 9500000), 0.0);
    // No time passed, or a count going back: nothing can be told.
    QCOMPARE(speed.add(16500, 9600000), -1.0);
    // The total drops from 9600000 to 100. A plain subtraction would give a negative speed; the
    // answer is -1 for unknown instead.
    QCOMPARE(speed.add(17000, 100), -1.0);

    // Two samples are always kept, however far apart.
    speed.clear();
    // After clear() the next sample is a first one again and has nothing to be compared with.
    QCOMPARE(speed.add(1000, 0), -1.0);
    // 5000000 bytes in 20 seconds. The older sample is far outside the 6-second window but is
    // kept, because a single sample couldn't give a speed.
    QCOMPARE(speed.add(21000, 5000000), 250000.0);
}

void tst_DownloadManager::slowTransferHasNoTimeEstimate()
{
    // About 500 bytes a second: too slow for a meaningful estimate.
    const QByteArray data = randomBytes(20000, 19);
    TestResponse trickle = TestResponse::file(data);
    // 100 bytes every 200 ms make 500 bytes a second, so all 20000 would need about 40 seconds.
    // The job is therefore cancelled after a few reports and never runs to its end.
    trickle.chunkSize = 100;
    trickle.chunkIntervalMs = 200;
    m_server->setResponse("/ch/slow.bin", trickle);

    DownloadManager manager(m_network.get());
    QList<DownloadProgress> reports;
    connect(&manager, &DownloadManager::progressChanged, this,
            [&reports](const DownloadProgress &p) { reports.append(p); });
    manager.start({manifestFile("slow.bin", data)}, m_dir->path(), m_server->url("/ch/"));
    QVERIFY(QTest::qWaitFor([&] { return reports.size() >= 4; }, 10000));
    manager.cancel();
    int measured = 0;
    for (const DownloadProgress &p : std::as_const(reports)) {
        // Holds for each report, with or without a measured speed: a time of -1 means that no
        // estimate is given.
        QCOMPARE(p.secondsRemaining, qint64(-1));
        if (p.bytesPerSecond > 0) {
            ++measured;
            // Roughly twice the nominal rate, so chunks that arrive bunched together don't fail
            // the test.
            QVERIFY2(p.bytesPerSecond < 1024, qPrintable(QString::number(p.bytesPerSecond)));
        }
    }
    // Without this the loop could pass on reports that had no speed at all, and the missing time
    // estimate would prove nothing about slow transfers.
    QVERIFY2(measured >= 2, qPrintable(QString::number(measured)));
}

void tst_DownloadManager::failedCheckIsRetriedBeforeTheFilesAfterIt()
{
    // a.bin arrives corrupted once: its digest fails while b.bin is already
    // on its way. b.bin goes on and is kept; a.bin is fetched again before
    // c.bin.
    const QByteArray a = randomBytes(3 * 1024 * 1024, 41), b = randomBytes(2 * 1024 * 1024, 42),
                     c = randomBytes(5000, 43);
    QByteArray corrupted = a;
    // One changed byte and an unchanged length: the transfer itself looks complete, and the damage
    // comes out when the digest is compared.
    corrupted[1000] = char(corrupted[1000] ^ 0x55);
    m_server->queueResponse("/ch/a.bin", TestResponse::file(corrupted));
    m_server->setResponse("/ch/a.bin", TestResponse::file(a));
    TestResponse slowB = TestResponse::file(b);
    // 2 MiB in pieces of 64 KiB are 32 chunks, 5 ms apart, so b.bin takes about 160 ms or more.
    // That keeps it under way while the digest of a.bin is taken.
    slowB.chunkSize = 64 * 1024;
    slowB.chunkIntervalMs = 5;
    m_server->setResponse("/ch/b.bin", slowB);
    m_server->setResponse("/ch/c.bin", TestResponse::file(c));
    // The server's view of the job: one entry per request in order of arrival, with repeats.
    QStringList order;
    connect(m_server.get(), &HttpsTestServer::requestReceived, this,
            [&order](const RecordedRequest &request) { order << request.path; });

    DownloadManager manager(m_network.get());
    manager.setRetryPauses({10});
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    QList<DownloadProgress> reports;
    connect(&manager, &DownloadManager::progressChanged, this,
            [&reports](const DownloadProgress &p) { reports.append(p); });
    manager.start({manifestFile("a.bin", a), manifestFile("b.bin", b), manifestFile("c.bin", c)}, m_dir->path(),
                  m_server->url("/ch/"));
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 20000));
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(1).toString()));
    QCOMPARE(order.first(), QStringLiteral("/ch/a.bin"));
    QCOMPARE(order.at(1), QStringLiteral("/ch/b.bin"));
    // After the failed check: a.bin again, then c.bin; b.bin was not asked again.
    QCOMPARE(order, (QStringList{"/ch/a.bin", "/ch/b.bin", "/ch/a.bin", "/ch/c.bin"}));
    // The total reads 4 although the list of pauses set above has just one entry, so the number of
    // tries isn't derived from the length of that list.
    QVERIFY(g_log->contains("Retrying \"a.bin\" in 10 ms (attempt 2 of 4 )"));
    QCOMPARE(readFile(m_dir->filePath("a.bin")), a);
    QCOMPARE(readFile(m_dir->filePath("b.bin")), b);
    QCOMPARE(readFile(m_dir->filePath("c.bin")), c);
    const DownloadProgress last = reports.constLast();
    QCOMPARE(last.filesDone, 3);
    QCOMPARE(last.bytesReceived, last.bytesTotal);
    // a.bin arrives twice, so its first copy has to be taken out of the sum again. Otherwise a
    // report would show more bytes than the job has.
    for (const DownloadProgress &p : std::as_const(reports))
        QVERIFY2(p.bytesReceived <= p.bytesTotal && p.filesDone <= 3, qPrintable(QString::number(p.bytesReceived)));
}

namespace {

// Every entry below folder, links included, with its bytes.
QMap<QString, QByteArray> treeOf(const QString &folder)
{
    // Keys are paths relative to the folder, and the map is sorted, so two snapshots compare equal
    // regardless of the order in which the file system lists entries. Folders are stored with
    // empty bytes, which still reveals one that was added or removed.
    QMap<QString, QByteArray> entries;
    // Subdirectories without FollowSymlinks lists a linked folder but doesn't descend into it. The
    // System filter also brings in links whose target is gone.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries.insert(QDir(folder).relativeFilePath(path),
                       QFileInfo(path).isFile() ? readFile(path) : QByteArray());
    }
    return entries;
}

} // namespace

void tst_DownloadManager::folderSwappedForALinkDuringTheJob_data()
{
    // Where the swapping runs: around the request and the ".part" it opens,
    // or between the held answer's release and the rename into place.
    QTest::addColumn<QString>("step");
    QTest::newRow("write") << "write";
    QTest::newRow("rename") << "rename";
}

// A local process swaps Content/ for a link to a folder outside, over and
// over, while a held answer keeps the job at the step: whatever the timing,
// nothing outside may be written, renamed or replaced.
void tst_DownloadManager::folderSwappedForALinkDuringTheJob()
{
    if (!FolderSwapper::isSupported())
        QSKIP("needs an atomic exchange of two names");
    QFETCH(QString, step);
    const QString root = m_dir->filePath("root");
    const QString outside = m_dir->filePath("outside");
    QVERIFY(QDir().mkpath(root + "/Content"));
    // The player's files outside, at the names the job writes and renames.
    QVERIFY(writeFile(outside + "/f.bin", "mine"));
    QVERIFY(writeFile(outside + "/f.bin.part", "mine"));
    // Taken before the swapper exists, so the comparison at the end covers everything that happens
    // from here on.
    const QMap<QString, QByteArray> before = treeOf(outside);

    const QByteArray data = randomBytes(3000, 41);
    TestResponse held = TestResponse::file(data);
    held.held = true;

    FolderSwapper swapper(root + "/Content", outside);
    QVERIFY(swapper.isReady());
    DownloadManager manager(m_network.get());
    manager.setRetryPauses({1});
    int rounds = 0;
    int refused = 0;
    int completed = 0;
    // Runs until there are both 200 swaps and 50 rounds, so 300 swaps after 20 rounds still means
    // 30 more rounds. The limit of 2000 rounds ends the loop on a machine where the swaps come too
    // slowly, and the check after the loop then reports it.
    while ((swapper.swaps() < 200 || rounds < 50) && rounds < 2000) {
        ++rounds;
        // A file left from a completed round would be found in place and nothing would be written.
        // This line and the read-back below rely on pause() leaving the real folder at Content;
        // with the link there, this would delete the outside file.
        QFile::remove(root + "/Content/f.bin");
        // Fresh spies in each round start at zero, so the outcome belongs to this round alone.
        QSignalSpy failed(&manager, &DownloadManager::failed);
        QSignalSpy finished(&manager, &DownloadManager::finished);
        // A source of its own per round: a request given up in an earlier
        // round may still arrive.
        const QString source = QStringLiteral("r%1/f.bin").arg(rounds);
        m_server->setResponse("/ch/" + source, held);
        if (step == "write")
            swapper.resume();
        manager.start({manifestFile("Content/f.bin", data, source)}, root, m_server->url("/ch/"));
        // A whole .part that a refused round left is proven and kept, with
        // no request at all.
        QVERIFY(QTest::qWaitFor([&] {
            return m_server->requestCount("/ch/" + source) > 0 || !failed.isEmpty()
                || !finished.isEmpty();
        }, 10000));
        // From here the roles change: the write case stops swapping once the request is out, and
        // the rename case starts, so that the swaps fall between the answer's release and the
        // rename.
        if (step == "write")
            swapper.pause();
        else
            swapper.resume();
        // The release sits inside the polled condition because a request may be held only after an
        // earlier release. Repeating it on each poll keeps such a round from hanging.
        QVERIFY(QTest::qWaitFor([&] {
            m_server->releaseHeld();
            return failed.count() + finished.count() > 0;
        }, 10000));
        swapper.pause();
        if (!failed.isEmpty()) {
            // Either outcome is fine, depending on the state of the folder at the moment of use,
            // but a failure must be the safety refusal. Any other error, such as one from the
            // network or the disk, fails the test.
            const QString message = failed.constFirst().at(0).toString();
            QVERIFY2(message.startsWith("The update could not be applied safely"), qPrintable(message));
            ++refused;
        } else {
            ++completed;
            QCOMPARE(readFile(root + "/Content/f.bin"), data);
        }
    }
    // The split between refused and completed rounds depends on timing, so it is logged and not
    // checked.
    qInfo("%d rounds, %d swaps, %d refused, %d completed", rounds, swapper.swaps(), refused,
          completed);
    // Too few swaps would mean that the job was hardly disturbed, and an unchanged outside folder
    // would then prove little.
    QVERIFY2(swapper.swaps() >= 200, qPrintable(QString::number(swapper.swaps())));
    // Compares names and bytes, so an overwritten "mine", a ".part" that was renamed away and a
    // newly added file would each show.
    QCOMPARE(treeOf(outside), before);
}

// The folder becomes a link once the request is out (and its ".part" open in
// the real folder): the rename into place must be refused, not followed.
void tst_DownloadManager::linkSwappedInBeforeTheRename()
{
    if (!FolderSwapper::isSupported())
        QSKIP("needs an atomic exchange of two names");
    const QString root = m_dir->filePath("root");
    const QString outside = m_dir->filePath("outside");
    QVERIFY(QDir().mkpath(root + "/Content"));
    const QByteArray data = randomBytes(3000, 42);
    // Outside waits a ".part" with the very bytes: a read-back and a rename
    // by name, through the link, would both succeed there.
    QVERIFY(writeFile(outside + "/f.bin.part", data));
    const QMap<QString, QByteArray> before = treeOf(outside);

    // Holding the answer pins down the order: request out, folder swapped, bytes released. This
    // makes one certain hit of the case that the looping test above meets by chance.
    TestResponse held = TestResponse::file(data);
    held.held = true;
    m_server->setResponse("/ch/Content/f.bin", held);

    FolderSwapper swapper(root + "/Content", outside);
    QVERIFY(swapper.isReady());
    DownloadManager manager(m_network.get());
    QSignalSpy failed(&manager, &DownloadManager::failed);
    QSignalSpy finished(&manager, &DownloadManager::finished);
    manager.start({manifestFile("Content/f.bin", data)}, root, m_server->url("/ch/"));
    // A held request proves that the job is past its checks at the start of the file, so the swap
    // can't be caught there.
    QVERIFY(QTest::qWaitFor([&] { return m_server->heldCount() > 0; }, 10000));
    QVERIFY(swapper.swapToLink());
    m_server->releaseHeld();
    QVERIFY(QTest::qWaitFor([&] { return failed.count() + finished.count() > 0; }, 10000));
    const QString link = root + "/Content";
    QCOMPARE(finished.count(), 0);
    // The expected texts come from the same pathguard functions as the product's wording, with the
    // link's path filled in. plantedLinksStopTheJob() is where the wording is spelled out.
    QCOMPARE(failed.constFirst().at(0).toString(), orvel::pathguard::refusalMessage(link));
    QCOMPARE(failed.constFirst().at(1).toString(), orvel::pathguard::refusalDetail(link));
    // Refused at once, not after a retry that happens to look again.
    QCOMPARE(m_server->requestCount("/ch/Content/f.bin"), 1);
    QCOMPARE(treeOf(outside), before);
    // The name Content has to lead to the real folder again before the next checks, or they would
    // look at the files outside through the link.
    QVERIFY(swapper.swapBack());
    // The bytes wait in the real folder for the next try.
    QCOMPARE(readFile(root + "/Content/f.bin.part"), data);
    // The finished name must not exist: the bytes arrived, but the refused rename left them under
    // the ".part" name.
    QVERIFY(!QFileInfo::exists(root + "/Content/f.bin"));
}

// Supplies main() with a QCoreApplication, whose event loop the network, the timers and the waits
// need, and without any window system. The ".moc" include has to follow because the Q_OBJECT class
// is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_DownloadManager)
#include "tst_downloadmanager.moc"
