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

struct Fetched
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray contentRange;
};

Fetched fetch(QNetworkAccessManager &manager, const QUrl &url, const QByteArray &range = {})
{
    QNetworkRequest request(url);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    request.setTransferTimeout(5000);
    QNetworkReply *reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(8000);
    Fetched result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = reply->readAll();
    result.contentRange = reply->rawHeader("Content-Range");
    reply->deleteLater();
    return result;
}

QByteArray pattern(int size)
{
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
    void httpsServerScriptsFaults();
    void nginxServesRangesAndStops();
    void nginxRateLimitLetsATransferBeCancelled();
    void nginxKeepsToItsOwnFolder_data();
    void nginxKeepsToItsOwnFolder();
};

void tst_Fixtures::initTestCase()
{
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    TestCa::shared().trustInDefaultConfiguration();
}

void tst_Fixtures::caChainsAreIndependent()
{
    const TestCa &ca = TestCa::shared();
    QVERIFY(QSslCertificate::verify({ca.serverCertificate(), ca.caCertificates().first()}).isEmpty());
    QVERIFY(ca.serverCertificate().subjectAlternativeNames().values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const TestCa other = TestCa::generate(folder.path());
    QVERIFY2(other.isValid(), qPrintable(other.error()));
    QVERIFY(other.caCertificates().first() != ca.caCertificates().first());
    QVERIFY2(!QSslCertificate::verify({other.serverCertificate(), ca.caCertificates().first()}).isEmpty(),
             "a server certificate of the second CA must not verify against the shared CA");

    // Trusting the test CA keeps the system roots.
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    QVERIFY(trusted.contains(ca.caCertificates().first()));
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    if (!system.isEmpty())
        QVERIFY(trusted.contains(system.first()));
}

void tst_Fixtures::httpsServerScriptsFaults()
{
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = pattern(1000);
    TestResponse file;
    file.body = data;
    file.honourRange = true;
    server.setResponse(QStringLiteral("/file"), file);
    TestResponse cut = file;
    cut.closeAfterBodyBytes = 100;
    server.queueResponse(QStringLiteral("/flaky"), cut);
    server.setResponse(QStringLiteral("/flaky"), file);

    QSignalSpy received(&server, &HttpsTestServer::requestReceived);
    QVERIFY(received.isValid());
    QNetworkAccessManager manager;
    Fetched whole = fetch(manager, server.url(QStringLiteral("/file?x=1")));
    QCOMPARE(whole.error, QNetworkReply::NoError);
    QCOMPARE(whole.status, 200);
    QCOMPARE(whole.body, data);

    Fetched tail = fetch(manager, server.url(QStringLiteral("/file")), "bytes=600-");
    QCOMPARE(tail.status, 206);
    QCOMPARE(tail.contentRange, QByteArray("bytes 600-999/1000"));
    QCOMPARE(tail.body, data.mid(600));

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
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(fetch(manager, server.url(QStringLiteral("/paced"))).body, data);
    // 50 ms before the headers and nine pauses of 30 ms between the pieces.
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(received.count(), server.requests().size());
    QCOMPARE(received.first().first().value<RecordedRequest>().path, QStringLiteral("/file"));
    const QList<RecordedRequest> requests = server.requestsFor(QStringLiteral("/file"));
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(0).query, QStringLiteral("x=1"));
    QCOMPARE(requests.at(1).header("range"), QByteArray("bytes=600-"));
    QCOMPARE(requests.at(1).method, QByteArray("GET"));
}

void tst_Fixtures::nginxServesRangesAndStops()
{
    const QByteArray data = pattern(64 * 1024);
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

        QVERIFY2(nginx.waitForAccessLogEntries(1), qPrintable(nginx.errorLogText()));
        const NginxAccessEntry entry = nginx.accessLog().constLast();
        QCOMPARE(entry.method, QStringLiteral("GET"));
        QCOMPARE(entry.path, QStringLiteral("/blob.bin"));
        QCOMPARE(entry.status, 206);
        QCOMPARE(entry.range, QStringLiteral("bytes=1000-"));
        QCOMPARE(entry.bodyBytesSent, qint64(data.size() - 1000));

        nginx.stop();
        QVERIFY(!nginx.isRunning());
#ifdef Q_OS_UNIX
        QVERIFY2(::kill(pid_t(pid), 0) != 0, "nginx's master process is still alive after stop()");
#endif
        // Started again, it serves as before; the destructor stops it.
        QVERIFY2(nginx.start(&error), qPrintable(error));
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

    nginx.setRateLimit(64 * 1024, 16 * 1024);
    nginx.setPlainHttpEnabled(true);
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    QNetworkAccessManager manager;
    QNetworkRequest request(nginx.url(QStringLiteral("/big.bin")));
    QNetworkReply *reply = manager.get(request);
    qint64 received = 0;
    connect(reply, &QNetworkReply::readyRead, this, [reply, &received] { received += reply->readAll().size(); });
    QVERIFY2(QTest::qWaitFor([&received] { return received > 16 * 1024; }, 5000), "no data arrived");
    QVERIFY2(!reply->isFinished(), "the rate limit did not hold the transfer back");
    reply->abort();
    reply->deleteLater();

    QVERIFY2(nginx.waitForAccessLogEntries(1), "the cancelled transfer never reached the access log");
    const NginxAccessEntry cancelled = nginx.accessLog().constFirst();
    QCOMPARE(cancelled.status, 200);
    QVERIFY2(cancelled.bodyBytesSent < data.size(), qPrintable(QString::number(cancelled.bodyBytesSent)));

    // The plain listener serves the same folder.
    const Fetched plain = fetch(manager, nginx.httpUrl(QStringLiteral("/big.bin")), "bytes=524000-");
    QCOMPARE(plain.status, 206);
    QCOMPARE(plain.body, data.mid(524000));
}

void tst_Fixtures::nginxKeepsToItsOwnFolder_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<bool>("reachable");
    // Placeholders in a path stay as they are in the configuration.
    QTest::newRow("placeholders in the temporary folder") << QStringLiteral("100%2 %1 tmp") << true;
    // As root the workers run as nobody; a parent they cannot search is
    // reported, never opened up.
    QTest::newRow("temporary folder others cannot reach") << QStringLiteral("private") << false;
}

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
    QVERIFY(QFile::setPermissions(temp, open));
    const QFile::Permissions before = QFile::permissions(base.path());

    const QByteArray savedTmpdir = qgetenv("TMPDIR");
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

    QCOMPARE(QFile::permissions(base.path()), before);
    if (reachable) {
        QVERIFY2(started, qPrintable(error));
        QVERIFY2(root.startsWith(temp + QLatin1Char('/')), qPrintable(root));
        QCOMPARE(served, pattern(3000));
    } else {
        QVERIFY(!started);
        QVERIFY2(error.contains(QLatin1String("TMPDIR")) && error.contains(base.path()), qPrintable(error));
    }
}

QTEST_GUILESS_MAIN(tst_Fixtures)
#include "tst_fixtures.moc"
