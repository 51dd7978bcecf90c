// Several requests in flight against real servers (nginx over h2), the
// answers hosts give on the way (GOAWAY, compression), and what a ".part"
// remembers between runs.
#include "data/manifest.h"
#include "install/commitqueue.h"
#include "install/downloadclient.h"
#include "install/downloadmanager.h"
#include "install/installtree.h"
#include "install/partrecord.h"

#include "support/httpstestserver.h"
#include "support/logcapture.h"
#include "support/nginxfixture.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using orvel::CommitQueue;
using orvel::DownloadClient;
using orvel::DownloadManager;
using orvel::FileOutcome;
using orvel::ManifestFile;
using orvel::PartRecord;
using namespace orvel::test;

namespace {

// Reads the whole file into memory. A file that is missing or cannot be opened gives the same
// empty array as an empty one, so the comparisons below also fail when a download left nothing
// behind, as the data they expect is not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Global so that all the test functions share one capture. It exists from initTestCase() to
// cleanupTestCase(), and init() empties it, so a check for the absence of a line only speaks about
// the running test.
std::unique_ptr<orvel::test::LogCapture> g_log;

// Collects the connection numbers from nginx's access log. Being a set, it counts a connection
// once however many requests it carried: three entries on one connection give a size of 1.
QSet<qint64> connectionsOf(const QList<NginxAccessEntry> &log)
{
    QSet<qint64> connections;
    for (const NginxAccessEntry &entry : log)
        connections.insert(entry.connection);
    return connections;
}

// Fetches one small file so that the client has seen the host answer over h2.
bool warmUp(DownloadClient &client, NginxFixture &nginx, const QString &folder)
{
    // A kilobyte is enough, as only the answer matters. The request does appear in nginx's access
    // log, so tests that count entries must add one for it.
    const QByteArray data = randomBytes(1000, 99);
    if (!writeFile(nginx.root() + "/warm.bin", data))
        return false;
    bool done = false;
    // The lambda holds a reference to a local variable, so the connection has to be cut before
    // this function returns. That is why the result of the wait is kept in a variable first and
    // returned after the disconnect.
    auto c = QObject::connect(&client, &DownloadClient::finished, [&done] { done = true; });
    client.start(nginx.url("/warm.bin"), folder + "/warm.bin", data.size(), sha256Hex(data));
    // Only finished() is listened for. A failed download is therefore noticed as a timeout after
    // ten seconds, and gives false like a file that could not be written.
    const bool ok = QTest::qWaitFor([&done] { return done; }, 10000);
    QObject::disconnect(c);
    return ok;
}

} // namespace

// Each test sets up its server, starts a DownloadClient or a DownloadManager on it, lets the event
// loop run until an outcome is signalled, and then compares the files, the log and the requests
// the server saw. NginxFixture serves where connections, h2 or logged ranges matter,
// HttpsTestServer where particular answers have to be queued in order. The read-back test needs
// neither and drives a CommitQueue directly.
class tst_Transfers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void laterFileSettlesAfterTheOneBeforeIt();
    void jobUsesOneConnectionWithSeveralInFlight();
    void failureAmongOthersInFlightKeepsThem();
    void cancelWithSeveralInFlightKeepsEveryPart();
    void goawayEveryHundredRequestsLosesNoTime();
    void requestLeftBehindByGoawayWaitsForNoTimeout();
    void unansweredRequestIsAskedAgainOnAFreshConnection_data();
    void unansweredRequestIsAskedAgainOnAFreshConnection();
    void compressingHostResumesWithIdentity();
    void encodedAnswerDropsThePart();
    void wholePartIsKeptWhenItMatches();
    void partRecordDecidesTheResume_data();
    void partRecordDecidesTheResume();
    void resumeSendsTheFirstAnswersValidator();
    void readBackCoversTheWholePart_data();
    void readBackCoversTheWholePart();
    void bytesThatPiledUpAreWrittenInBoundedSteps();

private:
    // Both members are made anew by init() for each test function and each data row. Clients and
    // managers only borrow the network manager, and as locals of the test they are gone before
    // cleanup() destroys it.
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs once before the first test. If the test CA is not usable the check fails here, and Qt Test
// then runs none of the tests, instead of letting each fail on its TLS handshake.
void tst_Transfers::initTestCase()
{
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    // Has to come before the first request: the servers present certificates of the test CA, which
    // the default TLS configuration would otherwise reject.
    TestCa::shared().trustInDefaultConfiguration();
    g_log = std::make_unique<orvel::test::LogCapture>();
}

void tst_Transfers::cleanupTestCase()
{
    // Ends the capture while the application still runs, rather than leaving it to the destruction
    // of globals after main().
    g_log.reset();
}

void tst_Transfers::init()
{
    // A new network manager has no open connections. Without this, a test that counts connections
    // could find one left by the test before it.
    m_network = std::make_unique<QNetworkAccessManager>();
    // An empty install folder per test, so that no ".part", record or finished file from another
    // test can turn a fresh download into a resume.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    g_log->clear();
}

void tst_Transfers::cleanup()
{
    m_network.reset();
    m_dir.reset();
}

// Starts both files, waits until b.bin exists at its destination and checks that nothing has
// settled by then. Afterwards both outcomes must arrive in the order of the starts.
void tst_Transfers::laterFileSettlesAfterTheOneBeforeIt()
{
    // a.bin comes slowly, b.bin at once: b.bin is proven and in place first,
    // but its outcome waits for a.bin's.
    NginxFixture nginx;
    // 800 KiB at 400 KiB/s take about two seconds, which leaves ample time to see b.bin in place
    // while a.bin is still coming.
    nginx.addLocation("/slow/", "limit_rate 400k;");
    const QByteArray a = randomBytes(800 * 1024, 1), b = randomBytes(20000, 2);
    QVERIFY(writeFile(nginx.root() + "/slow/a.bin", a));
    QVERIFY(writeFile(nginx.root() + "/b.bin", b));
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    DownloadClient client(m_network.get());
    // The client has to know that the host speaks h2 before it is asked for room for a second
    // transfer, which is checked below.
    QVERIFY(warmUp(client, nginx, m_dir->path()));
    QList<quint64> settled;
    QList<bool> bInPlaceWhenSettled;
    const QString destinationB = m_dir->filePath("b.bin");
    connect(&client, &DownloadClient::settled, this, [&](const FileOutcome &outcome) {
        // A failed check returns from this lambda only, not from the test. The outcome is then not
        // recorded, and the wait for two outcomes below runs into its timeout.
        QVERIFY2(outcome.ok, qPrintable(outcome.detail));
        settled.append(outcome.ticket);
        bInPlaceWhenSettled.append(QFile::exists(destinationB));
    });
    QSignalSpy finished(&client, &DownloadClient::finished);
    const quint64 ticketA =
        client.start(nginx.url("/slow/a.bin"), m_dir->filePath("a.bin"), a.size(), sha256Hex(a));
    // Asked before each further start while a transfer is under way: start() itself is not the
    // place where the room is checked here.
    QVERIFY(client.hasRoomFor(b.size()));
    const quint64 ticketB = client.start(nginx.url("/b.bin"), destinationB, b.size(), sha256Hex(b));
    QCOMPARE(client.transfersInFlight(), 2);
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(destinationB); }, 10000));
    // Checked right after the wait and before the event loop runs again, so no outcome can slip in
    // between.
    QVERIFY(settled.isEmpty()); // b.bin is in place, a.bin still on its way
    QVERIFY(QTest::qWaitFor([&] { return settled.size() == 2; }, 15000));
    QCOMPARE(settled, (QList<quint64>{ticketA, ticketB}));
    QCOMPARE(bInPlaceWhenSettled, (QList<bool>{true, true}));
    QCOMPARE(finished.count(), 2);
    QCOMPARE(readFile(m_dir->filePath("a.bin")), a);
    QCOMPARE(readFile(destinationB), b);
    // Three entries: the warm-up file, a.bin and b.bin. All three must have shared a single
    // connection.
    QVERIFY(nginx.waitForAccessLogEntries(3));
    QCOMPARE(connectionsOf(nginx.accessLog()).size(), 1);
}

// Runs a whole job of 60 small files and then proves from nginx's access log that each was asked
// for once, over HTTP/2 and on the same connection.
void tst_Transfers::jobUsesOneConnectionWithSeveralInFlight()
{
    NginxFixture nginx;
    QList<ManifestFile> files;
    for (int i = 0; i < 60; ++i) {
        const QString path = QStringLiteral("Data%1/f%2.bin").arg(i % 4).arg(i);
        // Size and seed both depend on i, so no two files are alike. If the contents of two
        // transfers were mixed up, the digests below would show it.
        const QByteArray data = randomBytes(32 * 1024 + i, quint32(100 + i));
        QVERIFY(writeFile(nginx.root() + "/ch/" + path, data));
        files.append(manifestFile(path, data));
    }
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    DownloadManager manager(m_network.get());
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    QStringList current;
    connect(&manager, &DownloadManager::progressChanged, this,
            [&current](const orvel::DownloadProgress &p) { current.append(p.currentFile); });
    manager.start(files, m_dir->path(), nginx.url("/ch/"));
    // Waits for either signal, so that a failed job ends the wait at once instead of using up the
    // thirty seconds.
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 30000));
    // first() must not be called on an empty list, so the message looks first whether there is a
    // failure to report.
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(1).toString()));
    for (const ManifestFile &file : std::as_const(files))
        QCOMPARE(sha256OfFile(m_dir->filePath(file.path)), file.sha256);
    // The log is waited for because nginx may write an entry a little after the client has
    // received the last byte.
    QVERIFY(nginx.waitForAccessLogEntries(int(files.size())));
    const QList<NginxAccessEntry> log = nginx.accessLog();
    // As many entries as files, with all digests right, means that no file was fetched twice.
    QCOMPARE(log.size(), files.size());
    QCOMPARE(connectionsOf(log).size(), 1);
    for (const NginxAccessEntry &entry : log)
        QCOMPARE(entry.protocol, QStringLiteral("HTTP/2.0"));
    QCOMPARE(manager.currentProgress().filesDone, int(files.size()));
    // The last file of the list, whatever order the transfers ended in.
    QCOMPARE(manager.currentProgress().currentFile, files.constLast().path);
}

void tst_Transfers::failureAmongOthersInFlightKeepsThem()
{
    // nginx relays a test server; b.bin is busy once while c.bin and d.bin
    // are on their way. They go on and are fetched once; b.bin waits out
    // its pause and comes again.
    HttpsTestServer upstream;
    QVERIFY2(upstream.listen(), qPrintable(upstream.error()));
    const QByteArray a = randomBytes(5000, 11), b = randomBytes(6000, 12), c = randomBytes(300000, 13),
                     d = randomBytes(300000, 14);
    upstream.setResponse("/r/a.bin", TestResponse::file(a));
    TestResponse busy;
    busy.status = 503;
    busy.body = "<html>busy</html>";
    // The queued answer is used up by the first request for b.bin. The second request then gets
    // the standing answer set on the next line.
    upstream.queueResponse("/r/b.bin", busy);
    upstream.setResponse("/r/b.bin", TestResponse::file(b));
    for (const auto &[path, data] : {std::pair{"/r/c.bin", c}, std::pair{"/r/d.bin", d}}) {
        TestResponse slow = TestResponse::file(data);
        // 300000 bytes in pieces of 16384 make 19 pieces, 15 ms apart: close to 0.3 seconds. That
        // is longer than the 50 ms pause of b.bin, so both files are still under way when it fails
        // and when it is asked for again.
        slow.chunkSize = 16 * 1024;
        slow.chunkIntervalMs = 15;
        upstream.setResponse(path, slow);
    }
    NginxFixture nginx;
    // The test server supplies the scripted answers and nginx the h2 side. Buffering is off so
    // that nginx passes the slow pieces on as they come; the upstream certificate is checked
    // against the test CA under the name localhost, since the address is a bare IP.
    nginx.addLocation("/r/", QStringLiteral("proxy_pass https://127.0.0.1:%1; proxy_buffering off; "
                                            "proxy_ssl_verify on; proxy_ssl_name localhost; "
                                            "proxy_ssl_trusted_certificate \"%2\";")
                                 .arg(QString::number(upstream.port()), TestCa::shared().caCertificatePath()));
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    DownloadManager manager(m_network.get());
    // A short pause keeps the test quick. The log line checked below names this same value.
    manager.setRetryPauses({50});
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    manager.start({manifestFile("a.bin", a), manifestFile("b.bin", b), manifestFile("c.bin", c),
                   manifestFile("d.bin", d)},
                  m_dir->path(), nginx.url("/r/"));
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 20000));
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(1).toString()));
    QCOMPARE(finished.count(), 1);
    // Shows that b.bin went through the job's own retry, with its pause, and was not quietly asked
    // again by the client.
    QVERIFY(g_log->contains("Retrying \"b.bin\" in 50 ms (attempt 2 of 4 )"));
    QCOMPARE(upstream.requestCount("/r/a.bin"), 1);
    // Two requests for b.bin, the busy answer and the file. A count above one for any of the
    // others would mean that the failure had interrupted a transfer that was going well.
    QCOMPARE(upstream.requestCount("/r/b.bin"), 2);
    QCOMPARE(upstream.requestCount("/r/c.bin"), 1);
    QCOMPARE(upstream.requestCount("/r/d.bin"), 1);
    // c.bin was under way when b.bin failed.
    const QList<RecordedRequest> order = upstream.requests();
    QStringList paths;
    for (const RecordedRequest &request : order)
        paths << request.path;
    // The first request for c.bin must come before the last one for b.bin. Had the job waited for
    // b.bin before going on, the order would be b, b, c.
    QVERIFY2(paths.indexOf("/r/c.bin") < paths.lastIndexOf("/r/b.bin"), qPrintable(paths.join(' ')));
    QCOMPARE(readFile(m_dir->filePath("b.bin")), b);
    QCOMPARE(readFile(m_dir->filePath("c.bin")), c);
    QCOMPARE(readFile(m_dir->filePath("d.bin")), d);
    QCOMPARE(manager.currentProgress().filesDone, 4);
}

// Cancels three transfers in mid-file and checks that each ".part" stays, is an exact beginning of
// its file, and that no signal follows.
void tst_Transfers::cancelWithSeveralInFlightKeepsEveryPart()
{
    NginxFixture nginx;
    // The limit holds for each request. A file of 1 MiB takes about five seconds, while the 100000
    // bytes waited for below are there after about half a second, so the cancel falls well inside
    // all three.
    nginx.addLocation("/slow/", "limit_rate 200k;");
    QList<QByteArray> data;
    for (int i = 0; i < 3; ++i) {
        data.append(randomBytes(1024 * 1024, quint32(20 + i)));
        QVERIFY(writeFile(nginx.root() + QStringLiteral("/slow/%1.bin").arg(i), data.last()));
    }
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    DownloadClient client(m_network.get());
    QVERIFY(warmUp(client, nginx, m_dir->path()));
    QSignalSpy finished(&client, &DownloadClient::finished);
    QSignalSpy failed(&client, &DownloadClient::failed);
    QStringList destinations;
    for (int i = 0; i < 3; ++i) {
        destinations << m_dir->filePath(QStringLiteral("%1.bin").arg(i));
        QVERIFY(client.hasRoomFor(data.at(i).size()));
        client.start(nginx.url(QStringLiteral("/slow/%1.bin").arg(i)), destinations.last(),
                     data.at(i).size(), sha256Hex(data.at(i)));
    }
    QCOMPARE(client.transfersInFlight(), 3);
    QVERIFY(QTest::qWaitFor([&] {
        // QFileInfo gives a size of 0 for a file that does not exist, so a transfer without a
        // ".part" yet simply keeps the wait going.
        for (const QString &destination : std::as_const(destinations)) {
            if (QFileInfo(destination + ".part").size() < 100000)
                return false;
        }
        return true;
    }, 15000));
    client.cancel();
    QVERIFY(!client.isActive());
    // Lets the event loop run on, so that a signal already posted when cancel() was called would
    // still arrive and be counted.
    QTest::qWait(300);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.count(), 0);
    for (int i = 0; i < 3; ++i) {
        const QByteArray part = readFile(destinations.at(i) + ".part");
        QVERIFY(part.size() >= 100000 && part.size() < data.at(i).size());
        // Length alone would not do: a part with a hole or with bytes of another transfer would
        // spoil the later resume.
        QCOMPARE(part, data.at(i).left(part.size()));
        QVERIFY(!QFile::exists(destinations.at(i)));
    }
}

void tst_Transfers::goawayEveryHundredRequestsLosesNoTime()
{
    // nginx sends GOAWAY after every 100 requests of a connection; a request
    // issued just then may never be sent. It is asked again on a fresh
    // connection long before the stall timeout.
    NginxFixture nginx;
    // 700 files at 100 requests a connection make seven connections, so the connection is replaced
    // several times while requests are in flight.
    nginx.setKeepaliveRequests(100);
    QList<ManifestFile> files;
    for (int i = 0; i < 700; ++i) {
        const QString path = QStringLiteral("D%1/f%2.bin").arg(i % 7).arg(i);
        const QByteArray data = randomBytes(2048 + i, quint32(1000 + i));
        QVERIFY(writeFile(nginx.root() + "/ch/" + path, data));
        files.append(manifestFile(path, data));
    }
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    DownloadManager manager(m_network.get());
    // Bounds what a lost request may cost here. The next test sets this so high that it cannot
    // help.
    manager.setFirstByteTimeout(1500);
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    manager.start(files, m_dir->path(), nginx.url("/ch/"));
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 50000));
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(1).toString()));
    for (const ManifestFile &file : std::as_const(files))
        QCOMPARE(sha256OfFile(m_dir->filePath(file.path)), file.sha256);
    QVERIFY(nginx.waitForAccessLogEntries(int(files.size())));
    // Seven connections at least: one per hundred requests.
    QVERIFY(connectionsOf(nginx.accessLog()).size() >= 7);
    // A request asked again after a GOAWAY must not count as a failed attempt of the file, so the
    // job has nothing to retry.
    QVERIFY(g_log->matching("Retrying").isEmpty());
}

// Installs 3000 files over at least 30 connections with both timeouts at 30 seconds, and requires
// the whole job to take less than a single timeout.
void tst_Transfers::requestLeftBehindByGoawayWaitsForNoTimeout()
{
    // Enough GOAWAYs that a request left unsent behind one is all but
    // certain. With both timeouts far longer than the install itself, the
    // job only ends in time if such a request is noticed some other way:
    // requests sent after it are already being answered.
    constexpr int Timeout = 30000;
    NginxFixture nginx;
    nginx.setKeepaliveRequests(100);
    QList<ManifestFile> files;
    for (int i = 0; i < 3000; ++i) {
        const QString path = QStringLiteral("D%1/g%2.bin").arg(i % 30).arg(i);
        // Sizes run from 32768 to 33279 bytes, and the seed differs for each file, so equal sizes
        // still have different contents.
        const QByteArray data = randomBytes(32 * 1024 + i % 512, quint32(5000 + i));
        QVERIFY(writeFile(nginx.root() + "/ch/" + path, data));
        files.append(manifestFile(path, data));
    }
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    DownloadManager manager(m_network.get());
    manager.setFirstByteTimeout(Timeout);
    manager.setStallTimeout(Timeout);
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    QElapsedTimer clock;
    clock.start();
    manager.start(files, m_dir->path(), nginx.url("/ch/"));
    // Waits longer than the timeout on purpose. A job that did hang on one then ends and fails the
    // clock check below with its time, instead of just running out of waiting.
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, Timeout + 20000));
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(1).toString()));
    QVERIFY2(clock.elapsed() < Timeout, qPrintable(QString::number(clock.elapsed())));
    // Speed alone is not proof. The absence of these lines shows that neither timeout nor the
    // job's retry was what brought the requests home.
    QVERIFY(g_log->matching("No answer for").isEmpty());
    QVERIFY(g_log->matching("No data for").isEmpty());
    QVERIFY(g_log->matching("Retrying").isEmpty());
    for (const ManifestFile &file : std::as_const(files))
        QCOMPARE(sha256OfFile(m_dir->filePath(file.path)), file.sha256);
    QVERIFY(nginx.waitForAccessLogEntries(int(files.size())));
    QVERIFY(connectionsOf(nginx.accessLog()).size() >= 30);
}

// The client asks again at most twice for one start. With one or two silent answers a later
// request succeeds; with three, all of its requests go unanswered.
void tst_Transfers::unansweredRequestIsAskedAgainOnAFreshConnection_data()
{
    QTest::addColumn<int>("unanswered");
    QTest::addColumn<bool>("finishes");
    QTest::newRow("answered the second time") << 1 << true;
    QTest::newRow("answered the third time") << 2 << true;
    // Then it is a stall like any other: a failed, retryable attempt.
    QTest::newRow("never answered") << 3 << false;
}

// Lets the server stay silent for the first requests and checks how often the client asks again,
// how long that takes and what outcome it reports.
void tst_Transfers::unansweredRequestIsAskedAgainOnAFreshConnection()
{
    QFETCH(int, unanswered);
    QFETCH(bool, finishes);
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(50000, 81);
    TestResponse silent;
    silent.noResponse = true;
    for (int i = 0; i < unanswered; ++i)
        server.queueResponse("/q.bin", silent);
    server.setResponse("/q.bin", TestResponse::file(data));

    DownloadClient client(m_network.get());
    // Two unanswered requests cost about 600 ms at this setting, far below the 2500 ms of the
    // stall timeout. A success within 2500 ms therefore shows that the shorter timeout did the
    // work.
    client.setFirstByteTimeout(300);
    client.setStallTimeout(2500);
    QList<FileOutcome> outcomes;
    connect(&client, &DownloadClient::settled, this, [&outcomes](const FileOutcome &o) { outcomes.append(o); });
    QElapsedTimer clock;
    clock.start();
    client.start(server.url("/q.bin"), m_dir->filePath("q.bin"), data.size(), sha256Hex(data));
    QVERIFY(QTest::qWaitFor([&] { return !outcomes.isEmpty(); }, 15000));
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().ok, finishes);
    QCOMPARE(g_log->matching("asking again on a fresh connection").size(), std::min(unanswered, 2));
    // One request more than the repeats: 1 silent answer gives 2 requests, 2 give 3, and 3 also
    // give 3, as there is no third repeat.
    QCOMPARE(server.requestCount("/q.bin"), std::min(unanswered, 2) + 1);
    if (finishes) {
        QCOMPARE(readFile(m_dir->filePath("q.bin")), data);
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    } else {
        // Retryable, so that a job can still try the file again after its pause.
        QVERIFY(outcomes.first().retryable);
        QVERIFY2(outcomes.first().detail.startsWith("No data for 2500 ms"), qPrintable(outcomes.first().detail));
    }
}

void tst_Transfers::compressingHostResumesWithIdentity()
{
    // A host that compresses what it may would answer a resume with a
    // compressed whole, or a range of compressed bytes.
    NginxFixture nginx;
    // The file's type must be among these for nginx to compress it at all. Otherwise the test
    // would pass without the client having asked for identity.
    nginx.setGzipTypes("application/octet-stream text/plain");
    QByteArray data;
    for (int i = 0; i < 40000; ++i)
        data += "line " + QByteArray::number(i) + " of a text-like game file\n";
    QVERIFY(writeFile(nginx.root() + "/config.txt", data));
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    const QString destination = m_dir->filePath("config.txt");
    // The part is a true beginning of the file, so the download can only match its digest if
    // exactly the missing bytes are appended.
    const qint64 resumeAt = data.size() / 3;
    QVERIFY(writeFile(destination + ".part", data.left(resumeAt)));
    DownloadClient client(m_network.get());
    QSignalSpy finished(&client, &DownloadClient::finished);
    QSignalSpy failed(&client, &DownloadClient::failed);
    client.start(nginx.url("/config.txt"), destination, data.size(), sha256Hex(data));
    QVERIFY(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 10000));
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(1).toString()));
    QCOMPARE(readFile(destination), data);
    QVERIFY(nginx.waitForAccessLogEntries(1));
    const NginxAccessEntry entry = nginx.accessLog().constFirst();
    // 206 means that the range was honoured. A compressing answer would have carried an encoding
    // and a different number of bytes, which the checks below rule out.
    QCOMPARE(entry.status, 206);
    QCOMPARE(entry.range, QStringLiteral("bytes=%1-").arg(resumeAt));
    QCOMPARE(entry.contentEncoding, QString());
    QCOMPARE(entry.bodyBytesSent, qint64(data.size()) - resumeAt);
}

void tst_Transfers::encodedAnswerDropsThePart()
{
    // A cache that compresses whatever it is asked: the compressed range
    // must not be appended, and the next attempt starts from zero.
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(60000, 31);
    TestResponse encoded;
    encoded.status = 206;
    // The range fits the request exactly, the last 40000 of 60000 bytes, so it gives no reason to
    // refuse the answer. The encoding is what must be noticed.
    encoded.headers = {{"Content-Encoding", "gzip"},
                       {"Content-Range", "bytes 20000-59999/60000"}};
    encoded.body = randomBytes(30000, 32);
    server.queueResponse("/e.bin", encoded);
    server.setResponse("/e.bin", TestResponse::file(data));

    const QString destination = m_dir->filePath("e.bin");
    QVERIFY(writeFile(destination + ".part", data.left(20000)));
    DownloadClient client(m_network.get());
    QList<FileOutcome> outcomes;
    connect(&client, &DownloadClient::settled, this,
            [&outcomes](const FileOutcome &o) { outcomes.append(o); });
    client.start(server.url("/e.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY(QTest::qWaitFor([&] { return !outcomes.isEmpty(); }, 10000));
    QVERIFY(!outcomes.first().ok);
    QVERIFY(outcomes.first().retryable);
    QVERIFY2(outcomes.first().detail.contains("Content-Encoding: gzip"), qPrintable(outcomes.first().detail));
    // The part goes even though its 20000 bytes were good. Keeping it would send the same range
    // request again and could meet the same answer.
    QVERIFY(!QFile::exists(destination + ".part"));

    // The same client is used again: a refused answer must leave it able to start the same file
    // anew.
    client.start(server.url("/e.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY(QTest::qWaitFor([&] { return outcomes.size() == 2; }, 10000));
    QVERIFY2(outcomes.last().ok, qPrintable(outcomes.last().detail));
    QCOMPARE(readFile(destination), data);
    const QList<RecordedRequest> requests = server.requestsFor("/e.bin");
    QCOMPARE(requests.size(), 2);
    // The client did ask for uncompressed bytes, so the refusal covers hosts that ignore the
    // header.
    QCOMPARE(requests.at(0).header("Accept-Encoding"), QByteArray("identity"));
    QVERIFY(requests.at(0).hasHeader("Range"));
    // With the part gone there is nothing to resume, so the second request asks for the whole
    // file.
    QVERIFY(!requests.at(1).hasHeader("Range"));
}

void tst_Transfers::wholePartIsKeptWhenItMatches()
{
    // A kill after the last byte and before the digest leaves a whole .part.
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(3 * 1024 * 1024, 41);
    server.setResponse("/w.bin", TestResponse::file(data));
    const QString destination = m_dir->filePath("w.bin");
    QVERIFY(writeFile(destination + ".part", data));

    DownloadClient client(m_network.get());
    QSignalSpy finished(&client, &DownloadClient::finished);
    QSignalSpy failed(&client, &DownloadClient::failed);
    client.start(server.url("/w.bin"), destination, data.size(), sha256Hex(data));
    // start() returns before the file is settled. A caller may therefore rely on having its ticket
    // before any signal for it arrives.
    QCOMPARE(finished.count(), 0); // hashed off the GUI thread, posted
    QVERIFY(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 10000));
    QCOMPARE(finished.count(), 1);
    // No request at all: the part has the full size and the right digest, so it is moved into
    // place as it is.
    QCOMPARE(server.requestCount("/w.bin"), 0);
    QCOMPARE(readFile(destination), data);
    QVERIFY(!QFile::exists(destination + ".part"));
}

// A part resumes unless a record says that it belongs to a different digest. The validator column
// is what If-Range must carry then; a part without a recorded validator is resumed without one.
void tst_Transfers::partRecordDecidesTheResume_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("sameDigest");
    QTest::addColumn<QByteArray>("validator");
    QTest::addColumn<bool>("resumed");

    QTest::newRow("no record: resumed as before") << false << true << QByteArray() << true;
    QTest::newRow("same digest") << true << true << QByteArray() << true;
    QTest::newRow("same digest, entity tag") << true << true << QByteArray("\"5f-a1\"") << true;
    QTest::newRow("same digest, date")
        << true << true << QByteArray("Sat, 19 Dec 2026 05:00:00 GMT") << true;
    QTest::newRow("another digest") << true << false << QByteArray("\"5f-a1\"") << false;
}

// Lays down a 40000-byte part and, if the row says so, a record for it, then runs a job for the
// new build and reads from the single request whether it resumed.
void tst_Transfers::partRecordDecidesTheResume()
{
    QFETCH(bool, recorded);
    QFETCH(bool, sameDigest);
    QFETCH(QByteArray, validator);
    QFETCH(bool, resumed);
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    // Same size, different contents: the length of the part cannot tell the builds apart, only the
    // recorded digest can.
    const QByteArray oldBuild = randomBytes(100000, 51), newBuild = randomBytes(100000, 52);
    server.setResponse("/ch/Data/p.bin", TestResponse::file(newBuild));
    const QString root = m_dir->path();
    const QString destination = root + "/Data/p.bin";
    const QByteArray onDisk = sameDigest ? newBuild.left(40000) : oldBuild.left(40000);
    QVERIFY(writeFile(destination + ".part", onDisk));
    if (recorded) {
        // The record lives in this block only and is closed at its end, before the manager opens
        // the same install folder.
        PartRecord record;
        record.open(std::make_shared<orvel::InstallTree>(root));
        // The digest noted is that of the whole file the part was meant to become, not of the
        // 40000 bytes on disk.
        record.note(destination, sha256Hex(sameDigest ? newBuild : oldBuild), validator);
    }

    DownloadManager manager(m_network.get());
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    manager.start({manifestFile("Data/p.bin", newBuild)}, root, server.url("/ch/"));
    QVERIFY(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 10000));
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(1).toString()));
    QCOMPARE(readFile(destination), newBuild);
    const QList<RecordedRequest> requests = server.requestsFor("/ch/Data/p.bin");
    QCOMPARE(requests.size(), 1); // no digest mismatch, no second try
    QCOMPARE(requests.first().header("Range"), resumed ? QByteArray("bytes=40000-") : QByteArray());
    QCOMPARE(requests.first().header("If-Range"), resumed ? validator : QByteArray());
    QCOMPARE(g_log->contains("belongs to another build; starting it from zero"), !sameDigest);
    // A finished job leaves nothing to remember.
    QVERIFY(!QFile::exists(root + "/.orvel/" + PartRecord::fileName()));
}

// Cancels a job in mid-file and runs it again with a second manager. The validator in its request
// can only have come from the install folder, as the two managers share no record in memory.
void tst_Transfers::resumeSendsTheFirstAnswersValidator()
{
    NginxFixture nginx;
    nginx.addLocation("/slow/", "limit_rate 200k;");
    const QByteArray data = randomBytes(1024 * 1024, 61);
    QVERIFY(writeFile(nginx.root() + "/slow/v.bin", data));
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    const QString root = m_dir->path();
    const QList<ManifestFile> files{manifestFile("v.bin", data)};
    DownloadManager manager(m_network.get());
    QSignalSpy finished(&manager, &DownloadManager::finished);
    manager.start(files, root, nginx.url("/slow/"));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(root + "/v.bin.part").size() > 100000; }, 10000));
    manager.cancel();
    // Measured after the cancel, as bytes may have been written since the wait ended. It is the
    // offset at which the later run has to resume.
    const qint64 kept = QFileInfo(root + "/v.bin.part").size();

    // A later run, as after a restart of the launcher.
    DownloadManager later(m_network.get());
    QSignalSpy laterFinished(&later, &DownloadManager::finished);
    later.start(files, root, nginx.url("/slow/"));
    QVERIFY(QTest::qWaitFor([&] { return !laterFinished.isEmpty(); }, 15000));
    QCOMPARE(readFile(root + "/v.bin"), data);
    QVERIFY(nginx.waitForAccessLogEntries(2));
    const QList<NginxAccessEntry> log = nginx.accessLog();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(1).range, QStringLiteral("bytes=%1-").arg(kept));
    // With If-Range, 206 also says that nginx recognised the validator as current; for one that
    // did not match it would have sent the whole file with 200. The size of 1048576 bytes reads
    // 100000 in hexadecimal, and nginx's log puts a backslash before the closing quote.
    QCOMPARE(log.at(1).status, 206);
    // nginx's entity tag is strong: "<mtime>-<size>" in hexadecimal.
    QVERIFY2(log.at(1).ifRange.endsWith(QStringLiteral("-%1\\\"").arg(data.size(), 0, 16)),
             qPrintable(log.at(1).ifRange));
}

// Three sizes per row: what lies on disk, what the queue is told was written, and how many leading
// bytes the expected digest covers. An empty detail marks the rows that must succeed.
void tst_Transfers::readBackCoversTheWholePart_data()
{
    QTest::addColumn<int>("onDisk");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("digestOf");
    QTest::addColumn<QString>("detailStart");

    // Sizes beyond the inline limit go through the worker threads.
    for (const int size : {4000, 3 * 1024 * 1024}) {
        const QByteArray tag = QByteArray::number(size) + " bytes";
        QTest::newRow(tag + ", whole") << size << size << size << QString();
        // The digest of the first bytes only must not pass for the file.
        QTest::newRow(tag + ", longer than written")
            << size + 1 << size << size << "Failed to hash";
        // For 4000 bytes this is 3999 on disk, 4000 reported, and a digest that fits the 3999. The
        // digest would match, so only the comparison of lengths can catch the missing byte.
        QTest::newRow(tag + ", shorter than written")
            << size - 1 << size << size - 1 << "Failed to hash";
        // Both lengths agree here, so hashing completes and the digest alone decides. It covers
        // 3999 of 4000 bytes.
        QTest::newRow(tag + ", a prefix's digest") << size << size << size - 1 << "Hash mismatch";
    }
}

// Hands a ready-made ".part" to a CommitQueue, without any download, and checks that the file
// reaches its destination only if length and digest both hold.
void tst_Transfers::readBackCoversTheWholePart()
{
    QFETCH(int, onDisk);
    QFETCH(int, written);
    QFETCH(int, digestOf);
    QFETCH(QString, detailStart);
    const QByteArray data = randomBytes(onDisk, 71);
    const QString destination = m_dir->filePath("r.bin");
    QVERIFY(writeFile(destination + ".part", data));

    CommitQueue queue;
    QList<FileOutcome> outcomes;
    connect(&queue, &CommitQueue::settled, this, [&outcomes](const FileOutcome &o) { outcomes.append(o); });
    const auto tree = std::make_shared<orvel::InstallTree>(m_dir->path());
    const quint64 ticket =
        queue.enqueue(tree, "r.bin", destination, sha256Hex(data.left(digestOf)), written, false);
    // The ticket is first given its place with enqueue() and only then committed, with the number
    // of bytes the caller believes it wrote.
    queue.commit(ticket, written);
    QVERIFY(outcomes.isEmpty()); // posted, not inside the call
    QVERIFY(QTest::qWaitFor([&] { return !outcomes.isEmpty(); }, 10000));
    QCOMPARE(outcomes.first().ticket, ticket);
    QCOMPARE(outcomes.first().ok, detailStart.isEmpty());
    QVERIFY2(outcomes.first().detail.startsWith(detailStart), qPrintable(outcomes.first().detail));
    // A refused part must not show up under the final name.
    QCOMPARE(QFile::exists(destination), detailStart.isEmpty());
}

void tst_Transfers::bytesThatPiledUpAreWrittenInBoundedSteps()
{
    // Qt's h2 takes a whole stream while the GUI thread is busy elsewhere;
    // writing that pile in one go would hold the GUI thread for as long as
    // the disk takes. Each turn writes a bounded piece, and a request that
    // goes out meanwhile is not looked at before its answer is in.
    NginxFixture nginx;
    const QByteArray big = randomBytes(8 * 1024 * 1024, 51), late = randomBytes(300 * 1024, 52);
    QVERIFY(writeFile(nginx.root() + "/big.bin", big));
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));
    // The second answer is slow to come, so that it is still awaited while
    // the pile is written.
    HttpsTestServer slowHost;
    QVERIFY2(slowHost.listen(), qPrintable(slowHost.error()));
    TestResponse slowAnswer = TestResponse::file(late);
    // Runs from the request for late.bin, which goes out only after the pause of the GUI thread
    // below. The answer is thus still outstanding while the client works through the pile.
    slowAnswer.delayMs = 300;
    slowHost.setResponse("/late.bin", slowAnswer);

    DownloadClient client(m_network.get());
    QVERIFY(warmUp(client, nginx, m_dir->path()));
    qint64 last = 0;
    qint64 largestStep = 0;
    bool lateStarted = false;
    // Both downloads report through this one signal, so the total is used to tell them apart: 8
    // MiB for big.bin against 300 KiB for late.bin.
    connect(&client, &DownloadClient::progress, this, [&](qlonglong received, qlonglong total) {
        if (total != big.size())
            return;
        // The signal carries the running total, so the difference from the previous report is the
        // size of one step.
        largestStep = std::max(largestStep, received - last);
        last = received;
        if (!lateStarted) {
            // The GUI thread is away for a while; the network thread is not.
            lateStarted = true;
            // Blocks the event loop on the first report for big.bin, while data keeps arriving in
            // the background. The largest steps are to be expected after this.
            QThread::msleep(400);
            // The second transfer is started from inside a progress signal of the first, so the
            // client has to cope with a new transfer while it is handling another.
            QVERIFY(client.hasRoomFor(late.size()));
            client.start(slowHost.url("/late.bin"), m_dir->filePath("late.bin"), late.size(),
                         sha256Hex(late));
        }
    });
    // Connected after the warm-up, so that the two outcomes waited for are those of big.bin and
    // late.bin.
    QList<FileOutcome> outcomes;
    connect(&client, &DownloadClient::settled, this,
            [&outcomes](const FileOutcome &o) { outcomes.append(o); });
    client.start(nginx.url("/big.bin"), m_dir->filePath("big.bin"), big.size(), sha256Hex(big));
    QVERIFY(QTest::qWaitFor([&] { return outcomes.size() == 2; }, 20000));
    for (const FileOutcome &outcome : std::as_const(outcomes))
        QVERIFY2(outcome.ok, qPrintable(outcome.detail));
    QVERIFY(lateStarted);
    // At no more than 1 MiB a step, the 8 MiB need at least eight, with the event loop free to do
    // other work between them.
    QVERIFY2(largestStep <= 1024 * 1024,
             qPrintable(QStringLiteral("%1 bytes written in one step").arg(largestStep)));
    QCOMPARE(readFile(m_dir->filePath("big.bin")), big);
    QCOMPARE(readFile(m_dir->filePath("late.bin")), late);
}

QTEST_GUILESS_MAIN(tst_Transfers)
#include "tst_transfers.moc"
