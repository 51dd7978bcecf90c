// Self-test of the shared network fixtures that the other tests build on.
#include "support/httpstestserver.h"
#include "support/nginxfixture.h"
#include "support/testca.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

using namespace orvel::test;

namespace {

// One reply's outcome, copied out so that fetch() can let go of the QNetworkReply before a test
// looks at the values.
struct Fetched
{
    // toInt() turns a missing status attribute into 0, so 0 means that no HTTP status line or
    // header block was received.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray contentRange;
    bool http2 = false;
};

// Performs one GET and blocks the test, not the event loop: the spy's wait() keeps delivering
// events until finished() arrives. The result of the wait is not checked here; callers judge the
// status, error and body instead. An empty range sends no Range header at all.
Fetched fetch(QNetworkAccessManager &manager, const QUrl &url, const QByteArray &range = {})
{
    QNetworkRequest request(url);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    // Qt aborts a transfer that has moved no bytes for 5 s. That is shorter than the 8 s wait
    // below, so a silent server shows up as an error on a finished reply.
    request.setTransferTimeout(5000);
    QNetworkReply *reply = manager.get(request);
    // Connecting after get() loses nothing, because the reply reports its end through the event
    // loop, which first runs inside wait().
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(8000);
    Fetched result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = reply->readAll();
    result.contentRange = reply->rawHeader("Content-Range");
    result.http2 = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    // The reply is deleted from the event loop later on, so everything the caller needs has to be
    // copied into result before this point.
    reply->deleteLater();
    return result;
}

// Test data whose content depends on the position: byte i is 'a' + (i * 7) % 26, so it starts a,
// h, o, v, c. As 7 and 26 share no factor, the sequence repeats only after 26 bytes. A range
// served from the wrong offset therefore shows: byte 600 is 'o' (4200 % 26 is 14), not 'a'.
QByteArray pattern(int size)
{
    // The memory may start out unset because the loop writes each of the size bytes.
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7) % 26);
    return data;
}

} // namespace

class tst_Fixtures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void caChainsAreIndependent();
    void httpsServerScriptsFaults_data();
    void httpsServerScriptsFaults();
    void http2StreamsFailAlone();
    void http2GoAwayRefusesLaterStreams();
    void nginxServesRangesAndStops();
    void nginxRateLimitLetsATransferBeCancelled();
    void nginxKeepsToItsOwnFolder_data();
    void nginxKeepsToItsOwnFolder();
};

// Trusting the CA changes the process-wide default SSL configuration, which requests without their
// own configuration use. It has to happen before the first fetch(). A failed check here makes
// QtTest give up on the test functions that follow.
void tst_Fixtures::initTestCase()
{
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    TestCa::shared().trustInDefaultConfiguration();
}

void tst_Fixtures::caChainsAreIndependent()
{
    const TestCa &ca = TestCa::shared();
    // verify() returns the list of errors it found, so an empty list means the chain holds. The
    // server's certificate comes first, its issuer after it.
    QVERIFY(QSslCertificate::verify({ca.serverCertificate(), ca.caCertificates().first()}).isEmpty());
    // A client that connects by address matches it against the IP entries of the certificate; a
    // DNS entry spelling the same digits would not count.
    QVERIFY(ca.serverCertificate().subjectAlternativeNames().values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const TestCa other = TestCa::generate(folder.path());
    QVERIFY2(other.isValid(), qPrintable(other.error()));
    QVERIFY(other.caCertificates().first() != ca.caCertificates().first());
    // The leaf of one CA is paired with the root of the other, which did not sign it, so here at
    // least one error is wanted. Tests that use two CAs to tell trusted from untrusted servers
    // depend on this.
    QVERIFY2(!QSslCertificate::verify({other.serverCertificate(), ca.caCertificates().first()}).isEmpty(),
             "a server certificate of the second CA must not verify against the shared CA");

    // Trusting the test CA keeps the system roots.
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    QVERIFY(trusted.contains(ca.caCertificates().first()));
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    // A machine without system roots gives an empty list, on which first() must not be called.
    if (!system.isEmpty())
        QVERIFY(trusted.contains(system.first()));
}

void tst_Fixtures::httpsServerScriptsFaults_data()
{
    QTest::addColumn<bool>("http2");
    QTest::newRow("HTTP/1.1") << false;
    QTest::newRow("h2") << true;
}

// Runs the same script over both protocols, chosen by the row. The order of the fetches matters:
// the queued answer for /flaky is used up by its first request, and the checks at the end refer to
// the recorded requests by position.
void tst_Fixtures::httpsServerScriptsFaults()
{
    QFETCH(bool, http2);
    HttpsTestServer server;
    server.setHttp2(http2);
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = pattern(1000);
    TestResponse file;
    file.body = data;
    file.honourRange = true;
    server.setResponse(QStringLiteral("/file"), file);
    // The queued answer is taken first and once, then the standing one applies. The first fetch of
    // /flaky therefore breaks off after 100 of 1000 bytes and the second receives the whole body.
    TestResponse cut = file;
    cut.closeAfterBodyBytes = 100;
    server.queueResponse(QStringLiteral("/flaky"), cut);
    server.setResponse(QStringLiteral("/flaky"), file);

    // The spy has to exist before the first request, since its count is compared with the server's
    // own record at the end.
    QSignalSpy received(&server, &HttpsTestServer::requestReceived);
    QVERIFY(received.isValid());
    QNetworkAccessManager manager;
    Fetched whole = fetch(manager, server.url(QStringLiteral("/file?x=1")));
    QCOMPARE(whole.error, QNetworkReply::NoError);
    QCOMPARE(whole.status, 200);
    QCOMPARE(whole.body, data);
    QCOMPARE(whole.http2, http2);

    // An open range runs to the last byte, index 999, so 600- covers 400 bytes.
    Fetched tail = fetch(manager, server.url(QStringLiteral("/file")), "bytes=600-");
    QCOMPARE(tail.status, 206);
    QCOMPARE(tail.contentRange, QByteArray("bytes 600-999/1000"));
    QCOMPARE(tail.body, data.mid(600));

    // The last valid index is 999, so a range starting at 1000 cannot be satisfied and the answer
    // is 416 rather than an empty 206.
    QCOMPARE(fetch(manager, server.url(QStringLiteral("/file")), "bytes=1000-").status, 416);

    Fetched broken = fetch(manager, server.url(QStringLiteral("/flaky")));
    QVERIFY2(broken.error != QNetworkReply::NoError, "a connection closed after 100 of 1000 bytes must fail");
    QCOMPARE(fetch(manager, server.url(QStringLiteral("/flaky"))).body, data);

    QCOMPARE(fetch(manager, server.url(QStringLiteral("/missing"))).status, 404);

    // Paced pieces arrive one by one and add up to the body.
    TestResponse paced = file;
    paced.delayMs = 50;
    paced.chunkSize = 100;
    paced.chunkIntervalMs = 30;
    server.setResponse(QStringLiteral("/paced"), paced);
    // With 1000 bytes in pieces of 100 there are ten pieces and nine pauses: 50 + 9 * 30 = 320 ms.
    // The limit of 300 ms leaves 20 ms for timers that fire a little early.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(fetch(manager, server.url(QStringLiteral("/paced"))).body, data);
    // 50 ms before the headers and nine pauses of 30 ms between the pieces.
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));

    if (http2) {
        // A client that does not offer h2 is served over HTTP/1.1 all the same.
        server.setResponse(QStringLiteral("/plain"), file);
        // Built by hand because fetch() has no way to turn HTTP/2 off for a request.
        QNetworkRequest request(server.url(QStringLiteral("/plain")));
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        QNetworkReply *reply = manager.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(8000));
        QCOMPARE(reply->readAll(), data);
        QVERIFY(!reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
        reply->deleteLater();
    }

    // Compared with each other rather than with a fixed number, because the h2 row makes one
    // request more, for /plain.
    QCOMPARE(received.count(), server.requests().size());
    QCOMPARE(received.first().first().value<RecordedRequest>().path, QStringLiteral("/file"));
    const QList<RecordedRequest> requests = server.requestsFor(QStringLiteral("/file"));
    // The three are the whole file, the tail from 600 and the range that got 416. The query is
    // kept apart from the path, so /file?x=1 counts as /file.
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(0).query, QStringLiteral("x=1"));
    // fetch() sends the name as Range, while HTTP/2 carries header names in lower case; the lookup
    // by "range" has to work in both rows.
    QCOMPARE(requests.at(1).header("range"), QByteArray("bytes=600-"));
    QCOMPARE(requests.at(1).method, QByteArray("GET"));
}

namespace {

// Requests every path at once on manager; the replies, in the same order,
// once all have finished.
QList<QNetworkReply *> fetchAtOnce(QNetworkAccessManager &manager, const HttpsTestServer &server,
                                   const QStringList &paths, int transferTimeoutMs = 0)
{
    // The requests are issued without waiting in between, so that they overlap. The replies belong
    // to the manager until the caller deletes them, and both callers do so while the manager still
    // exists.
    QList<QNetworkReply *> replies;
    for (const QString &path : paths) {
        QNetworkRequest request(server.url(path));
        if (transferTimeoutMs > 0)
            request.setTransferTimeout(transferTimeoutMs);
        replies.append(manager.get(request));
    }
    // A reply still running when this gives up fails the caller's checks.
    const bool allFinished = QTest::qWaitFor([&replies] {
        return std::all_of(replies.cbegin(), replies.cend(), [](QNetworkReply *r) { return r->isFinished(); });
    }, 20000);
    // This only warns, because QVERIFY returns without a value and cannot be used in a function
    // that returns one.
    if (!allFinished)
        qWarning() << "some replies never finished";
    return replies;
}

} // namespace

// Mixes good and failing requests on one HTTP/2 connection and checks that the failures stay
// within their own streams. The paths alternate, so good streams are started before, between and
// after the broken ones.
void tst_Fixtures::http2StreamsFailAlone()
{
    HttpsTestServer server;
    server.setHttp2(true);
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = pattern(64 * 1024);
    server.setResponse(QStringLiteral("/ok"), TestResponse::file(data));
    TestResponse reset = TestResponse::file(data);
    reset.resetAfterBodyBytes = 1000;
    server.setResponse(QStringLiteral("/reset"), reset);
    TestResponse stall = TestResponse::file(data);
    stall.stallAfterBodyBytes = 1000;
    server.setResponse(QStringLiteral("/stall"), stall);
    TestResponse refused;
    refused.refuseStream = true;
    server.setResponse(QStringLiteral("/refused"), refused);

    QNetworkAccessManager manager;
    // The client knows the host speaks h2 once it has answered.
    QVERIFY(fetch(manager, server.url(QStringLiteral("/ok"))).http2);
    const QList<QNetworkReply *> replies = fetchAtOnce(
        manager, server,
        {QStringLiteral("/ok"), QStringLiteral("/reset"), QStringLiteral("/ok"), QStringLiteral("/stall"),
         QStringLiteral("/ok"), QStringLiteral("/refused")},
        3000);
    // The even positions hold /ok; 1, 3 and 5 hold the reset, stalled and refused streams.
    // Changing the list of paths above means changing these indices as well.
    for (qsizetype i : {0, 2, 4}) {
        QNetworkReply *reply = replies.at(i);
        QVERIFY2(reply->isFinished() && reply->error() == QNetworkReply::NoError, qPrintable(reply->errorString()));
        QCOMPARE(reply->readAll(), data);
        QVERIFY(reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
    }
    QVERIFY2(replies.at(1)->isFinished() && replies.at(1)->error() != QNetworkReply::NoError,
             "a reset stream must fail");
    QVERIFY2(replies.at(1)->readAll().size() <= 1000, "bytes past the reset arrived");
    // Nothing ends the stalled stream but the client's 3000 ms transfer timeout, which Qt reports
    // as a cancelled operation. That sets it apart from the reset at index 1.
    QVERIFY2(replies.at(3)->isFinished() && replies.at(3)->error() == QNetworkReply::OperationCanceledError,
             qPrintable(replies.at(3)->errorString()));
    // A null status attribute means that no response headers arrived, unlike an error answer,
    // which would carry a status.
    QVERIFY2(replies.at(5)->isFinished() && replies.at(5)->error() != QNetworkReply::NoError
                 && replies.at(5)->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull(),
             "a refused stream must fail without an answer");
    qDeleteAll(replies);

    // One connection throughout: a stream that fails does not take it down.
    QCOMPARE(server.connectionCount(), 1);
    // Counts /reset and /refused. The stalled stream was given up by the client, so it is not
    // among the streams the server reset.
    QCOMPARE(server.resetStreamCount(), 2);
    // The stalled stream was open while the last request came.
    QVERIFY2(server.maxStreamsAtOnce() >= 2, qPrintable(QString::number(server.maxStreamsAtOnce())));
    QCOMPARE(server.goAwayCount(), 0);
}

// With the limit at 3, the first fetch uses up one request and the five parallel ones need numbers
// 2 to 6. Numbers 2 and 3 are served and 4 to 6 refused, which gives the counts of 2 and 3 checked
// below.
void tst_Fixtures::http2GoAwayRefusesLaterStreams()
{
    HttpsTestServer server;
    server.setHttp2(true);
    server.setGoAwayAfterRequests(3);
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = pattern(32 * 1024);
    server.setResponse(QStringLiteral("/ok"), TestResponse::file(data));

    QNetworkAccessManager manager;
    QVERIFY(fetch(manager, server.url(QStringLiteral("/ok"))).http2);
    const QList<QNetworkReply *> replies =
        fetchAtOnce(manager, server, QStringList(5, QStringLiteral("/ok")));
    int served = 0;
    int refused = 0;
    for (QNetworkReply *reply : replies) {
        // A reply without an error but with a wrong body matches neither branch and ends in the
        // warning, so the counts below then fail.
        if (reply->error() == QNetworkReply::NoError && reply->readAll() == data)
            ++served;
        else if (reply->error() == QNetworkReply::ContentReSendError)
            ++refused;
        else
            qWarning() << "neither served nor refused:" << reply->error() << reply->errorString();
    }
    qDeleteAll(replies);
    // The first request and two of these; the other three were refused.
    QCOMPARE(served, 2);
    QCOMPARE(refused, 3);
    // Refused streams are not recorded as requests: six were sent, three count.
    QCOMPARE(server.requestCount(QStringLiteral("/ok")), 3);
    QCOMPARE(server.goAwayCount(), 1);
    // The connection closes once its last stream is done, and the server
    // takes the next one. (A fresh manager: Qt may leave a request made on
    // this one right after the GOAWAY unsent.)
    QVERIFY(QTest::qWaitFor([&server] { return server.openConnectionCount() == 0; }, 10000));
    QNetworkAccessManager fresh;
    const Fetched after = fetch(fresh, server.url(QStringLiteral("/ok")));
    QCOMPARE(after.body, data);
    QVERIFY(after.http2);
    // This counts connections over the server's lifetime, the closed one and the fresh one,
    // whereas openConnectionCount() had fallen to 0.
    QCOMPARE(server.connectionCount(), 2);
}

void tst_Fixtures::nginxServesRangesAndStops()
{
    const QByteArray data = pattern(64 * 1024);
    // Declared outside the inner scope so that the process can still be looked up after the
    // fixture's destructor has run.
    qint64 pid = 0;
    {
        NginxFixture nginx;
        QVERIFY2(!nginx.root().isEmpty(), "the fixture made no folder to serve");
        // Readable by its owner only, as QTemporaryFile makes files; start()
        // lets the workers read it.
        QFile file(nginx.root() + QStringLiteral("/blob.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QString error;
        QVERIFY2(nginx.start(&error), qPrintable(error));
        pid = nginx.pid();
        QVERIFY(pid > 0);

        QNetworkAccessManager manager;
        Fetched tail = fetch(manager, nginx.url(QStringLiteral("/blob.bin")), "bytes=1000-");
        QCOMPARE(tail.error, QNetworkReply::NoError);
        QCOMPARE(tail.status, 206);
        QCOMPARE(tail.body, data.mid(1000));

        // The log entry is written by another process once the request is over, so the client can
        // hold the full answer before the entry exists.
        QVERIFY2(nginx.waitForAccessLogEntries(1), qPrintable(nginx.errorLogText()));
        const NginxAccessEntry entry = nginx.accessLog().constLast();
        QCOMPARE(entry.method, QStringLiteral("GET"));
        QCOMPARE(entry.path, QStringLiteral("/blob.bin"));
        QCOMPARE(entry.status, 206);
        QCOMPARE(entry.range, QStringLiteral("bytes=1000-"));
        // The log counts the bytes of the range, 65536 - 1000 = 64536, not the size of the file.
        QCOMPARE(entry.bodyBytesSent, qint64(data.size() - 1000));

        nginx.stop();
        QVERIFY(!nginx.isRunning());
#ifdef Q_OS_UNIX
        // Signal 0 delivers nothing and only asks whether the process exists. An exited child that
        // nobody has waited for still exists in this sense, so stop() must also collect it.
        QVERIFY2(::kill(pid_t(pid), 0) != 0, "nginx's master process is still alive after stop()");
#endif
        // Started again, it serves as before; the destructor stops it.
        QVERIFY2(nginx.start(&error), qPrintable(error));
        // The restart made a new process, so the id is read again for the check after the scope.
        pid = nginx.pid();
        QCOMPARE(fetch(manager, nginx.url(QStringLiteral("/blob.bin"))).body, data);
    }
#ifdef Q_OS_UNIX
    QVERIFY2(::kill(pid_t(pid), 0) != 0, "nginx is still alive after the fixture was destroyed");
#endif
}

void tst_Fixtures::nginxRateLimitLetsATransferBeCancelled()
{
    NginxFixture nginx;
    const QByteArray data = pattern(512 * 1024);
    QFile file(nginx.root() + QStringLiteral("/big.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();

    // Both settings are made before start(). The 512 KiB file is far larger than either limit, so
    // the transfer is still going on when it is cancelled.
    nginx.setRateLimit(64 * 1024, 16 * 1024);
    nginx.setPlainHttpEnabled(true);
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    QNetworkAccessManager manager;
    QNetworkRequest request(nginx.url(QStringLiteral("/big.bin")));
    QNetworkReply *reply = manager.get(request);
    qint64 received = 0;
    // Reading at once keeps the count current, and qWaitFor() below polls that count.
    connect(reply, &QNetworkReply::readyRead, this, [reply, &received] { received += reply->readAll().size(); });
    QVERIFY2(QTest::qWaitFor([&received] { return received > 16 * 1024; }, 5000), "no data arrived");
    // If the whole file had already arrived, abort() would cancel nothing and the log check below
    // would prove nothing.
    QVERIFY2(!reply->isFinished(), "the rate limit did not hold the transfer back");
    reply->abort();
    reply->deleteLater();

    // The status is 200 although the client left, because the headers had gone out before the
    // abort; the smaller byte count is what shows the cancellation.
    QVERIFY2(nginx.waitForAccessLogEntries(1), "the cancelled transfer never reached the access log");
    const NginxAccessEntry cancelled = nginx.accessLog().constFirst();
    QCOMPARE(cancelled.status, 200);
    QVERIFY2(cancelled.bodyBytesSent < data.size(), qPrintable(QString::number(cancelled.bodyBytesSent)));

    // The plain listener serves the same folder.
    const Fetched plain = fetch(manager, nginx.httpUrl(QStringLiteral("/big.bin")), "bytes=524000-");
    // Only the last 524288 - 524000 = 288 bytes are asked for, so the rate limit hardly slows this
    // request.
    QCOMPARE(plain.status, 206);
    QCOMPARE(plain.body, data.mid(524000));
}

void tst_Fixtures::nginxKeepsToItsOwnFolder_data()
{
    // A false reachable means that start() has to fail. The first row's name holds %1 and %2
    // because QString::arg() would replace them if the path were inserted before other values.
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<bool>("reachable");
    // Placeholders in a path stay as they are in the configuration.
    QTest::newRow("placeholders in the temporary folder") << QStringLiteral("100%2 %1 tmp") << true;
    // As root the workers run as nobody; a parent they cannot search is
    // reported, never opened up.
    QTest::newRow("temporary folder others cannot reach") << QStringLiteral("private") << false;
}

// Points TMPDIR at a prepared folder, lets a fixture live and die there, and checks afterwards.
// From the change of TMPDIR to its restoration there is no QVERIFY or QCOMPARE, since a failing
// one returns at once and would leave the variable changed for later tests.
void tst_Fixtures::nginxKeepsToItsOwnFolder()
{
    QFETCH(QString, folderName);
    QFETCH(bool, reachable);
#ifdef Q_OS_UNIX
    if (!reachable && ::geteuid() != 0)
        QSKIP("Only root's nginx hands requests to another user");
#endif
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const QFile::Permissions closed = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QVERIFY(QFile::setPermissions(base.path(), reachable ? open : closed));
    const QString temp = base.filePath(folderName);
    QVERIFY(QDir().mkpath(temp));
    // The inner folder is open in both rows, so in the second row the parent alone is what blocks
    // the way.
    QVERIFY(QFile::setPermissions(temp, open));
    const QFile::Permissions before = QFile::permissions(base.path());

    const QByteArray savedTmpdir = qgetenv("TMPDIR");
    // qgetenv() gives an empty value both for an unset variable and for one set to nothing, so
    // whether it was set is kept separately.
    const bool hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", temp.toLocal8Bit());
    QString error;
    bool started = false;
    QByteArray served;
    QString root;
    {
        NginxFixture nginx;
        root = nginx.root();
        if (!root.isEmpty()) {
            // The file closes at the end of this block, which writes its data out before nginx
            // starts.
            QFile file(root + QStringLiteral("/x.bin"));
            if (file.open(QIODevice::WriteOnly))
                file.write(pattern(3000));
        }
        started = nginx.start(&error);
        if (started) {
            QNetworkAccessManager manager;
            served = fetch(manager, nginx.url(QStringLiteral("/x.bin"))).body;
        }
    }
    if (hadTmpdir)
        qputenv("TMPDIR", savedTmpdir);
    else
        qunsetenv("TMPDIR");

    // Holds for both rows: the fixture must not widen the parent's permissions to get itself
    // running.
    QCOMPARE(QFile::permissions(base.path()), before);
    if (reachable) {
        QVERIFY2(started, qPrintable(error));
        QVERIFY2(root.startsWith(temp + QLatin1Char('/')), qPrintable(root));
        QCOMPARE(served, pattern(3000));
    } else {
        QVERIFY(!started);
        // The message has to name both the variable to change and the folder that is in the way.
        QVERIFY2(error.contains(QLatin1String("TMPDIR")) && error.contains(base.path()), qPrintable(error));
    }
}

QTEST_GUILESS_MAIN(tst_Fixtures)
#include "tst_fixtures.moc"
