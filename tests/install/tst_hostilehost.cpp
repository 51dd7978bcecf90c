// A content host that misbehaves, at the TLS layer and in HTTP: every case
// ends in a completed job or a clear error, and no visible game file ever
// holds anything but its listed content.

#include "install/downloadmanager.h"

#include "support/httpstestserver.h"
#include "support/logcapture.h"
#include "support/nginxfixture.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <iterator>
#include <memory>

using orvel::DownloadManager;
using orvel::ManifestFile;
using namespace orvel::test;

namespace {

// These texts are compared whole with the first argument of DownloadManager::failed, so a change
// of wording there has to be made here too.
const char *const kRetryLater = "A game file could not be downloaded. The launcher will try again.";
const char *const kIncomplete = "A game file downloaded incompletely. The launcher will try again.";
const char *const kDiscarded = "A downloaded game file failed verification and was discarded.";

// Every visible file is absent or whole: a ".part" may wait for a retry, the
// real name never holds a wrong byte.
QString corruptFiles(const QString &root, const QList<ManifestFile> &files,
                     const QList<QByteArray> &contents)
{
    QStringList corrupt;
    // The two lists run in parallel: contents.at(i) is what files.at(i) must hold. A missing file
    // passes here, so callers that need a file to be present or absent check that on their own.
    for (qsizetype i = 0; i < files.size(); ++i) {
        QFile file(QDir(root).filePath(files.at(i).path));
        if (!file.exists())
            continue;
        // A file that exists but can't be opened counts as corrupt too.
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != contents.at(i))
            corrupt.append(files.at(i).path);
    }
    return corrupt.join(QLatin1String(", "));
}

// A file as a host on a real line sends it: in pieces, so that the files of
// a window are in flight together rather than each done before the next
// request arrives.
TestResponse pacedFile(const QByteArray &body)
{
    TestResponse response = TestResponse::file(body);
    // At 32 KiB a piece, a 300 KiB body goes out in ten pieces, which leaves time for other
    // requests to arrive while it is still being sent.
    response.chunkSize = 32 * 1024;
    response.chunkIntervalMs = 2;
    return response;
}

// The outcome of one job.
struct Outcome
{
    // The defaults stand for a job that gave neither signal: not finished, and no message.
    bool finished = false;
    QString message;
    QString detail;
};

Outcome runJob(DownloadManager &manager, const QList<ManifestFile> &files, const QString &root,
               const QUrl &base)
{
    Outcome outcome;
    // Both spies are connected before start(), so a signal sent from within start() is counted as
    // well.
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    manager.start(files, root, base);
    // The wait keeps the event loop running. After 60 seconds without a signal the message stays
    // empty, so a hung job can't pass for one that was expected to fail: those rows all compare
    // against a non-empty text.
    if (!QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 60000))
        outcome.detail = QStringLiteral("the job never ended");
    // The two signals are read independently. A job that gave both would show as finished with a
    // message, and the callers' comparison with an empty message would catch it.
    outcome.finished = !finished.isEmpty();
    if (!failed.isEmpty()) {
        outcome.message = failed.first().at(0).toString();
        outcome.detail = failed.first().at(1).toString();
    }
    return outcome;
}

} // namespace

// Runs download jobs against hosts that each have one planted fault, and checks the outcome, the
// files on disk and what the host saw. The listed files and their contents are made once in
// initTestCase() and only read afterwards, while the folder, network manager and log capture are
// made anew for each data row. The test functions plant the fault, run the job through runJob(),
// and then pass the install folder to corruptFiles() whatever the outcome was.
class tst_HostileHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void tlsFaults_data();
    void tlsFaults();
    void httpFaults_data();
    void httpFaults();
    void realServerFaults_data();
    void realServerFaults();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // New for each row, so that no connection left open by an earlier row is reused. The
    // DownloadManager in a test gets a raw pointer to it and, as a local, is gone before cleanup()
    // resets it.
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<LogCapture> m_log;
    // Same order as m_files; corruptFiles() pairs the two by index.
    QList<QByteArray> m_contents;
    QList<ManifestFile> m_files;
    // Enough small files that over h2 several are in flight when a fault
    // hits the one in the middle.
    QList<QByteArray> m_batchContents;
    QList<ManifestFile> m_batchFiles;
    // Index 3 is Game/d.pak, 300 KiB, with three files before it and three after it in the list.
    static constexpr int FaultyIndex = 3;
};

void tst_HostileHost::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so none of them runs without a
    // usable CA.
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    TestCa::shared().trustInDefaultConfiguration();
    // The second arguments used for listed files (1, 2 and 10 to 16) differ from the 5, 7 and 9
    // used for wrong or surplus bytes, so no fault asks for the content of a listed file.
    m_contents = {randomBytes(200 * 1024, 1), randomBytes(300 * 1024, 2)};
    m_files = {manifestFile(QStringLiteral("Game/a.pak"), m_contents.at(0)),
               manifestFile(QStringLiteral("Game/b.pak"), m_contents.at(1))};
    const int kilobytes[] = {120, 260, 180, 300, 150, 220, 100};
    for (int i = 0; i < int(std::size(kilobytes)); ++i) {
        // Contents and file entries are appended in the same pass to keep the indexes equal. For i
        // = 3 this gives 307200 bytes under the name Game/d.pak.
        m_batchContents.append(randomBytes(kilobytes[i] * 1024, 10 + i));
        m_batchFiles.append(manifestFile(QStringLiteral("Game/%1.pak").arg(QChar(u'a' + i)),
                                         m_batchContents.constLast()));
    }
}

void tst_HostileHost::cleanupTestCase()
{
    // cleanup() leaves the capture in place, so the one from the last row is released here.
    m_log.reset();
}

void tst_HostileHost::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_network = std::make_unique<QNetworkAccessManager>();
    m_log = std::make_unique<LogCapture>();
}

void tst_HostileHost::cleanup()
{
    // The network manager goes first, so its connections are closed before the install folder is
    // removed.
    m_network.reset();
    m_dir.reset();
}

void tst_HostileHost::tlsFaults_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("subjectAltName");
    QTest::addColumn<bool>("expired");
    // Looked for in the detail without regard to case. The user-facing message is the same for all
    // three rows, so only this tells one refusal from another.
    QTest::addColumn<QString>("reason"); // in the detail

    // Each row spoils one property of the certificate and leaves the others in order, so the
    // refusal can be put down to that property.
    QTest::newRow("untrusted CA") << false << QString() << false
                                  << QStringLiteral("certificate");
    QTest::newRow("host name mismatch") << true << QStringLiteral("DNS:content.orvel.example")
                                        << false << QStringLiteral("host name");
    QTest::newRow("expired certificate") << true << QString() << true
                                         << QStringLiteral("expired");
}

void tst_HostileHost::tlsFaults()
{
    QFETCH(bool, trusted);
    QFETCH(QString, subjectAltName);
    QFETCH(bool, expired);
    QFETCH(QString, reason);

    QTemporaryDir caFolder;
    QVERIFY(caFolder.isValid());
    TestCa::ServerOptions options;
    options.subjectAltName = subjectAltName;
    // For "DNS:content.orvel.example" the part after the colon, "content.orvel.example", becomes
    // the common name as well. Neither name field then matches the host that is contacted.
    if (!subjectAltName.isEmpty())
        options.commonName = subjectAltName.section(QLatin1Char(':'), 1);
    options.expired = expired;
    const TestCa ca = TestCa::generate(caFolder.path(), options);
    QVERIFY2(ca.isValid(), qPrintable(ca.error()));
    // The untrusted row differs from the others just by leaving out this call; its certificate has
    // the default name and is not expired.
    if (trusted)
        ca.trustInDefaultConfiguration();

    HttpsTestServer server(ca);
    QVERIFY2(server.listen(), qPrintable(server.error()));
    // Both files are served whole and correct, so a job that got past the handshake would finish
    // and fail the test.
    server.setResponse(QStringLiteral("/ch/Game/a.pak"), TestResponse::file(m_contents.at(0)));
    server.setResponse(QStringLiteral("/ch/Game/b.pak"), TestResponse::file(m_contents.at(1)));

    DownloadManager manager(m_network.get());
    // Short pauses keep a job that uses up its attempts from slowing the test.
    manager.setRetryPauses({10, 10, 10});
    const QString root = m_dir->filePath(QStringLiteral("Install"));
    // The listed paths are relative to this base: Game/a.pak is requested as /ch/Game/a.pak, the
    // path the response was set for.
    const Outcome outcome = runJob(manager, m_files, root, server.url(QStringLiteral("/ch/")));

    QVERIFY2(!outcome.finished, "the job trusted a certificate it must refuse");
    QCOMPARE(outcome.message, QString::fromLatin1(kRetryLater));
    QVERIFY2(outcome.detail.contains(reason, Qt::CaseInsensitive), qPrintable(outcome.detail));
    qInfo() << "Refused with:" << outcome.detail;
    // The handshake failed before any request went out.
    QVERIFY(server.requests().isEmpty());
    // corruptFiles() would accept a whole file as well, so absence is checked separately.
    QVERIFY(!QFileInfo::exists(QDir(root).filePath(m_files.at(0).path)));
    const QString corrupt = corruptFiles(root, m_files, m_contents);
    QVERIFY2(corrupt.isEmpty(), qPrintable(corrupt));
}

void tst_HostileHost::httpFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("http2");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<QString>("message");
    // Over h2: the fault leaves the connection up, so the job needs no other.
    QTest::addColumn<bool>("keepsConnection");

    struct Row
    {
        const char *name;
        const char *fault;
        bool completes;
        // Null where the job completes. QString::fromLatin1() turns it into a null string, which
        // compares equal to the message a successful Outcome leaves unset.
        const char *message;
        bool keepsConnection;
    };
    // The second string selects the branch in httpFaults(), and one that has no branch there ends
    // in QFAIL. The rows marked as losing the connection are those that close it after part of the
    // body.
    const Row rows[] = {
        {"HTTPS to HTTP redirect", "redirect to http", false, kRetryLater, true},
        {"reset mid-file", "reset", true, nullptr, false},
        {"stall mid-file", "stall", true, nullptr, true},
        {"a few 503s", "some 503", true, nullptr, true},
        {"a storm of 503s", "503 storm", false, kRetryLater, true},
        {"Range ignored on resume", "range ignored", true, nullptr, false},
        {"error page without an error status", "html page", false, kRetryLater, true},
        {"body longer than listed", "longer", false, kIncomplete, true},
        {"endless body", "endless", false, kIncomplete, true},
        {"same size, other bytes", "other bytes", false, kDiscarded, true},
        {"no length, closed early", "no length, short", true, nullptr, false},
    };
    // Eleven faults over two protocols give 22 rows, to which the h2-only faults below are added.
    for (const bool http2 : {false, true}) {
        for (const Row &row : rows) {
            QTest::addRow("%s, %s", row.name, http2 ? "h2" : "HTTP/1.1")
                << QString::fromLatin1(row.fault) << http2 << row.completes
                << QString::fromLatin1(row.message) << row.keepsConnection;
        }
    }
    // Faults only h2 has.
    QTest::newRow("stream reset mid-file, h2") << "stream reset" << true << true << QString() << true;
    QTest::newRow("stream refused, h2") << "refused" << true << true << QString() << true;
    QTest::newRow("GOAWAY mid-job, h2") << "goaway" << true << true << QString() << false;
}

void tst_HostileHost::httpFaults()
{
    QFETCH(QString, fault);
    QFETCH(bool, http2);
    QFETCH(bool, completes);
    QFETCH(QString, message);
    QFETCH(bool, keepsConnection);

    HttpsTestServer server;
    // The protocol is chosen before listen(), so it holds from the first connection.
    server.setHttp2(http2);
    QVERIFY2(server.listen(), qPrintable(server.error()));
    // Nothing may ever connect here: a redirect to it is a downgrade.
    QTcpServer plain;
    // No port is given, so the system picks a free one; the redirect below reads it back with
    // serverPort().
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    int plainConnections = 0;
    connect(&plain, &QTcpServer::newConnection, this, [&] { ++plainConnections; });

    const auto pathOf = [](const ManifestFile &file) { return QStringLiteral("/ch/") + file.path; };
    // setResponse() gives the standing answer for a path. Answers added with queueResponse() are
    // used up first, one per request, so a queued fault passes and a set one stays for every
    // attempt.
    for (qsizetype i = 0; i < m_batchFiles.size(); ++i)
        server.setResponse(pathOf(m_batchFiles.at(i)), pacedFile(m_batchContents.at(i)));
    const ManifestFile &faulty = m_batchFiles.at(FaultyIndex);
    const QString b = pathOf(faulty);
    const QByteArray &bytes = m_batchContents.at(FaultyIndex);
    // Of 307200 bytes this is 153600, so a resumed request has to ask for "bytes=153600-".
    const qint64 half = bytes.size() / 2;
    // Starts as a correct paced answer. It has an effect only in the branches that change it and
    // queue it.
    TestResponse broken = pacedFile(bytes);
    if (fault == "redirect to http") {
        // The Location keeps the same path and changes scheme and port, so following it would show
        // up as a connection on the plain server.
        server.setResponse(b, TestResponse::redirect(
                                  QStringLiteral("http://127.0.0.1:%1%2").arg(plain.serverPort()).arg(b).toUtf8()));
    } else if (fault == "reset") {
        broken.closeAfterBodyBytes = half;
        server.queueResponse(b, broken);
    } else if (fault == "stall") {
        // The host goes silent without closing anything, so it is the manager's stall timeout that
        // has to end this transfer.
        broken.stallAfterBodyBytes = half;
        server.queueResponse(b, broken);
    } else if (fault == "some 503") {
        // One 503 fewer than there are attempts: the last attempt gets the good file, so a single
        // attempt lost elsewhere would fail the job.
        for (int i = 0; i < DownloadManager::MaxAttempts - 1; ++i)
            server.queueResponse(b, TestResponse::json("{}", 503));
    } else if (fault == "503 storm") {
        // Set rather than queued, so it doesn't run out and every attempt meets it.
        server.setResponse(b, TestResponse::json("<html>busy</html>", 503));
    } else if (fault == "range ignored") {
        broken.closeAfterBodyBytes = half;
        server.queueResponse(b, broken);
        TestResponse whole = TestResponse::file(bytes);
        // The second request asks for the rest but gets the body from byte 0. Appending that to
        // the kept half would give 153600 + 307200 = 460800 bytes, so the job completes only if
        // the half is dropped.
        whole.honourRange = false;
        server.setResponse(b, whole);
    } else if (fault == "html page") {
        server.setResponse(b, TestResponse::file("<html>Service temporarily unavailable</html>"));
    } else if (fault == "longer") {
        // The listed content comes first and 64 KiB follow, 372736 bytes against 307200. A check
        // of just the first 307200 bytes would find nothing wrong.
        server.setResponse(b, TestResponse::file(bytes + randomBytes(64 * 1024, 9)));
    } else if (fault == "endless") {
        // No length and far more than listed, in pieces: the transfer must
        // stop at the listed size, not when the host stops sending.
        TestResponse endless = TestResponse::file(bytes + QByteArray(48 * 1024 * 1024, 'x'));
        // Without a length the surplus can't be seen from the headers, only by counting what
        // arrives.
        endless.omitContentLength = true;
        endless.chunkSize = 256 * 1024;
        endless.chunkIntervalMs = 1;
        server.setResponse(b, endless);
    } else if (fault == "other bytes") {
        // The size is right, so only a check of the content can tell. This is why the expected
        // message is the one about verification.
        server.setResponse(b, TestResponse::file(randomBytes(bytes.size(), 7)));
    } else if (fault == "no length, short") {
        // With no length announced, an early end can't be told from the headers; the listed size
        // is what shows that half is missing.
        broken.omitContentLength = true;
        broken.closeAfterBodyBytes = half;
        server.queueResponse(b, broken);
    } else if (fault == "stream reset") {
        // Ends just this one stream. The connection and the other files on it carry on, unlike
        // with closeAfterBodyBytes.
        broken.resetAfterBodyBytes = half;
        server.queueResponse(b, broken);
    } else if (fault == "refused") {
        // As a host at its limit of streams does; then the 503s.
        TestResponse refused;
        refused.refuseStream = true;
        server.queueResponse(b, refused);
        // The path is then asked for MaxAttempts + 1 times: the refusal, these 503s and the good
        // file. If the refusal used up an attempt, the job would fail.
        for (int i = 0; i < DownloadManager::MaxAttempts - 1; ++i)
            server.queueResponse(b, TestResponse::json("{}", 503));
    } else if (fault == "goaway") {
        // The connection takes three requests; those in flight after them
        // are refused. A refusal is no failed attempt: the file it hits
        // still has every attempt for its 503s.
        server.setGoAwayAfterRequests(3);
        for (int i = 0; i < DownloadManager::MaxAttempts - 1; ++i)
            server.queueResponse(b, TestResponse::json("{}", 503));
    } else {
        QFAIL("unknown fault");
    }

    DownloadManager manager(m_network.get());
    manager.setRetryPauses({10, 10, 10});
    // Short enough for the stall row to end well within the wait in runJob(), yet far above the 2
    // ms between the pieces of a healthy paced file.
    manager.setStallTimeout(1000);
    const QString root = m_dir->filePath(QStringLiteral("Install"));
    const Outcome outcome = runJob(manager, m_batchFiles, root, server.url(QStringLiteral("/ch/")));

    QVERIFY2(outcome.finished == completes, qPrintable(outcome.detail));
    // For rows that complete this requires an empty message, that is, no failed signal.
    QCOMPARE(outcome.message, message);
    if (!completes)
        qInfo() << "Refused with:" << outcome.detail;
    QCOMPARE(plainConnections, 0);
    const QString corrupt = corruptFiles(root, m_batchFiles, m_batchContents);
    QVERIFY2(corrupt.isEmpty(), qPrintable(corrupt));
    if (completes) {
        // corruptFiles() lets missing files pass, so a completed job must also show that each
        // listed file is there.
        for (const ManifestFile &file : std::as_const(m_batchFiles))
            QVERIFY2(QFileInfo::exists(QDir(root).filePath(file.path)), qPrintable(file.path));
    } else {
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(faulty.path)));
        // Bytes past the listed size are never kept for a resume.
        if (fault == "longer" || fault == "endless")
            QVERIFY(!QFileInfo::exists(QDir(root).filePath(faulty.path + ".part")));
        // A refusal is not retried without end.
        QVERIFY(server.requestCount(b) <= DownloadManager::MaxAttempts);
    }

    if (http2) {
        // Without overlapping streams the fault would have no neighbours to disturb, and the
        // checks on them would prove nothing.
        QVERIFY2(server.maxStreamsAtOnce() > 1, "over h2 the window never opened");
        if (keepsConnection)
            QCOMPARE(server.connectionCount(), 1);
    }
    // The files in flight beside the faulty one are kept, not fetched again.
    if (completes && (!http2 || keepsConnection)) {
        // Over HTTP/1.1 a connection carries one response at a time, so a fault in one file leaves
        // the others alone. Over h2 a lost connection takes its neighbours with it, and they may
        // need a second request; those rows are left out.
        for (const ManifestFile &file : std::as_const(m_batchFiles)) {
            if (file.path != faulty.path)
                QVERIFY2(server.requestCount(pathOf(file)) == 1, qPrintable(file.path));
        }
    }
    // A transfer that broke off halfway is resumed where it broke off.
    if (fault == "reset" || fault == "stall" || fault == "range ignored" || fault == "no length, short"
        || fault == "stream reset") {
        // One broken transfer and one resumed. For "range ignored" this also means that the whole
        // body is taken from the second answer, without a third request.
        QCOMPARE(server.requestCount(b), 2);
        QCOMPARE(server.requestsFor(b).constLast().header("Range"), "bytes=" + QByteArray::number(half) + '-');
    }
    if (fault == "stream reset" || fault == "refused")
        QCOMPARE(server.resetStreamCount(), 1);
    if (fault == "goaway") {
        // Guards the limit below: with no GOAWAY sent, or no new connection after one, the row
        // would not have tested anything. One GOAWAY allows up to three connections in all, two
        // allow five.
        QVERIFY2(server.goAwayCount() > 0 && server.connectionCount() > 1, "no GOAWAY took effect");
        qInfo("%d GOAWAYs, %d connections, %d requests", server.goAwayCount(), server.connectionCount(),
              int(server.requests().size()));
        // Each GOAWAY is worth two new connections at most: the one Qt opens
        // for what follows, and one that the requests it left unsent share.
        QVERIFY2(server.connectionCount() <= 1 + 2 * server.goAwayCount(),
                 "the requests a GOAWAY left unsent took a connection each");
    }
    if (fault == "goaway" || fault == "refused") {
        // Relies on the wording of the log lines, as does the search for "Retrying" below; both
        // must change together with the text that is logged.
        QVERIFY2(!m_log->matching(QStringLiteral("after the host stopped taking requests")).isEmpty(),
                 "no request was refused");
        // Only the planted 503s cost a pause.
        const QStringList retries = m_log->matching(QStringLiteral("Retrying"));
        // A refusal counted as a failed attempt would add a line here, and a retry of a neighbour
        // would fail the path check in the loop.
        QCOMPARE(retries.size(), DownloadManager::MaxAttempts - 1);
        for (const QString &retry : retries)
            QVERIFY2(retry.contains(faulty.path), qPrintable(retry));
    }
}

void tst_HostileHost::realServerFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<QString>("message");

    // The message stays empty for the row that completes, as in httpFaults_data().
    QTest::newRow("resume from a planted part") << "part" << true << QString();
    QTest::newRow("host serves other bytes") << "other bytes" << false << QString::fromLatin1(kDiscarded);
    QTest::newRow("file missing on the host") << "missing" << false << QString::fromLatin1(kRetryLater);
}

void tst_HostileHost::realServerFaults()
{
    QFETCH(QString, fault);
    QFETCH(bool, completes);
    QFETCH(QString, message);

    NginxFixture nginx;
    const QDir served(nginx.root());
    QVERIFY(!served.path().isEmpty());
    QVERIFY(writeFile(served.filePath(QStringLiteral("ch/Game/a.pak")), m_contents.at(0)));
    // The replacement has the listed size, so the size alone can't give it away. For "missing"
    // neither branch writes b.pak.
    if (fault == "other bytes")
        QVERIFY(writeFile(served.filePath(QStringLiteral("ch/Game/b.pak")), randomBytes(m_contents.at(1).size(), 5)));
    else if (fault != "missing")
        QVERIFY(writeFile(served.filePath(QStringLiteral("ch/Game/b.pak")), m_contents.at(1)));
    QString error;
    // A machine where nginx can't be started skips the row instead of failing it.
    if (!nginx.start(&error))
        QSKIP(qPrintable(QStringLiteral("nginx unavailable: %1").arg(error)));

    const QString root = m_dir->filePath(QStringLiteral("Install"));
    if (fault == "part") {
        // An earlier attempt left the first half of b behind.
        QVERIFY(writeFile(QDir(root).filePath(QStringLiteral("Game/b.pak.part")),
                          m_contents.at(1).left(m_contents.at(1).size() / 2)));
    }

    DownloadManager manager(m_network.get());
    manager.setRetryPauses({10, 10, 10});
    const Outcome outcome = runJob(manager, m_files, root, nginx.url(QStringLiteral("/ch/")));

    QVERIFY2(outcome.finished == completes, qPrintable(outcome.detail));
    QCOMPARE(outcome.message, message);
    const QString corrupt = corruptFiles(root, m_files, m_contents);
    QVERIFY2(corrupt.isEmpty(), qPrintable(corrupt));
    if (fault == "part") {
        // A complete file doesn't prove a resume, since a fresh download would give the same
        // bytes. Status 206, Partial Content, in the access log shows that the host was asked for
        // a range and sent it.
        bool resumed = false;
        for (const NginxAccessEntry &line : nginx.accessLog())
            resumed = resumed || (line.path.endsWith(QLatin1String("b.pak")) && line.status == 206);
        QVERIFY2(resumed, "the planted part was not resumed");
    }
}

// Runs the tests under a QCoreApplication, which gives the event loop that sockets and signal
// waits need without a display. The moc include after it is needed because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(tst_HostileHost)
#include "tst_hostilehost.moc"
