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

#include <memory>

using orvel::DownloadManager;
using orvel::ManifestFile;
using namespace orvel::test;

namespace {

const char *const kRetryLater = "A game file could not be downloaded. The launcher will try again.";
const char *const kIncomplete = "A game file downloaded incompletely. The launcher will try again.";
const char *const kDiscarded = "A downloaded game file failed verification and was discarded.";

// Every visible file is absent or whole: a ".part" may wait for a retry, the
// real name never holds a wrong byte.
QString corruptFiles(const QString &root, const QList<ManifestFile> &files,
                     const QList<QByteArray> &contents)
{
    QStringList corrupt;
    for (qsizetype i = 0; i < files.size(); ++i) {
        QFile file(QDir(root).filePath(files.at(i).path));
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != contents.at(i))
            corrupt.append(files.at(i).path);
    }
    return corrupt.join(QLatin1String(", "));
}

// The outcome of one job.
struct Outcome
{
    bool finished = false;
    QString message;
    QString detail;
};

Outcome runJob(DownloadManager &manager, const QList<ManifestFile> &files, const QString &root,
               const QUrl &base)
{
    Outcome outcome;
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    manager.start(files, root, base);
    if (!QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 60000))
        outcome.detail = QStringLiteral("the job never ended");
    outcome.finished = !finished.isEmpty();
    if (!failed.isEmpty()) {
        outcome.message = failed.first().at(0).toString();
        outcome.detail = failed.first().at(1).toString();
    }
    return outcome;
}

} // namespace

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
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<LogCapture> m_log;
    QList<QByteArray> m_contents;
    QList<ManifestFile> m_files;
};

void tst_HostileHost::initTestCase()
{
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    TestCa::shared().trustInDefaultConfiguration();
    m_contents = {randomBytes(200 * 1024, 1), randomBytes(300 * 1024, 2)};
    m_files = {manifestFile(QStringLiteral("Game/a.pak"), m_contents.at(0)),
               manifestFile(QStringLiteral("Game/b.pak"), m_contents.at(1))};
}

void tst_HostileHost::cleanupTestCase()
{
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
    m_network.reset();
    m_dir.reset();
}

void tst_HostileHost::tlsFaults_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("subjectAltName");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<QString>("reason"); // in the detail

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
    if (!subjectAltName.isEmpty())
        options.commonName = subjectAltName.section(QLatin1Char(':'), 1);
    options.expired = expired;
    const TestCa ca = TestCa::generate(caFolder.path(), options);
    QVERIFY2(ca.isValid(), qPrintable(ca.error()));
    if (trusted)
        ca.trustInDefaultConfiguration();

    HttpsTestServer server(ca);
    QVERIFY2(server.listen(), qPrintable(server.error()));
    server.setResponse(QStringLiteral("/ch/Game/a.pak"), TestResponse::file(m_contents.at(0)));
    server.setResponse(QStringLiteral("/ch/Game/b.pak"), TestResponse::file(m_contents.at(1)));

    DownloadManager manager(m_network.get());
    manager.setRetryPauses({10, 10, 10});
    const QString root = m_dir->filePath(QStringLiteral("Install"));
    const Outcome outcome = runJob(manager, m_files, root, server.url(QStringLiteral("/ch/")));

    QVERIFY2(!outcome.finished, "the job trusted a certificate it must refuse");
    QCOMPARE(outcome.message, QString::fromLatin1(kRetryLater));
    QVERIFY2(outcome.detail.contains(reason, Qt::CaseInsensitive), qPrintable(outcome.detail));
    qInfo() << "Refused with:" << outcome.detail;
    // The handshake failed before any request went out.
    QVERIFY(server.requests().isEmpty());
    QVERIFY(!QFileInfo::exists(QDir(root).filePath(m_files.at(0).path)));
    const QString corrupt = corruptFiles(root, m_files, m_contents);
    QVERIFY2(corrupt.isEmpty(), qPrintable(corrupt));
}

void tst_HostileHost::httpFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<QString>("message");

    QTest::newRow("HTTPS to HTTP redirect") << "redirect to http" << false << QString::fromLatin1(kRetryLater);
    QTest::newRow("reset mid-file") << "reset" << true << QString();
    QTest::newRow("stall mid-file") << "stall" << true << QString();
    QTest::newRow("a few 503s") << "some 503" << true << QString();
    QTest::newRow("a storm of 503s") << "503 storm" << false << QString::fromLatin1(kRetryLater);
    QTest::newRow("Range ignored on resume") << "range ignored" << true << QString();
    QTest::newRow("error page without an error status") << "html page" << false << QString::fromLatin1(kRetryLater);
    QTest::newRow("body longer than listed") << "longer" << false << QString::fromLatin1(kIncomplete);
    QTest::newRow("endless body") << "endless" << false << QString::fromLatin1(kIncomplete);
    QTest::newRow("same size, other bytes") << "other bytes" << false << QString::fromLatin1(kDiscarded);
    QTest::newRow("no length, closed early") << "no length, short" << true << QString();
}

void tst_HostileHost::httpFaults()
{
    QFETCH(QString, fault);
    QFETCH(bool, completes);
    QFETCH(QString, message);

    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    // Nothing may ever connect here: a redirect to it is a downgrade.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    int plainConnections = 0;
    connect(&plain, &QTcpServer::newConnection, this, [&] { ++plainConnections; });

    const QString a = QStringLiteral("/ch/Game/a.pak");
    const QString b = QStringLiteral("/ch/Game/b.pak");
    const QByteArray &bytes = m_contents.at(1);
    const qint64 half = bytes.size() / 2;
    server.setResponse(a, TestResponse::file(m_contents.at(0)));
    server.setResponse(b, TestResponse::file(bytes));
    TestResponse broken = TestResponse::file(bytes);
    if (fault == "redirect to http") {
        server.setResponse(b, TestResponse::redirect(
                                  QStringLiteral("http://127.0.0.1:%1%2").arg(plain.serverPort()).arg(b).toUtf8()));
    } else if (fault == "reset") {
        broken.closeAfterBodyBytes = half;
        server.queueResponse(b, broken);
    } else if (fault == "stall") {
        broken.stallAfterBodyBytes = half;
        server.queueResponse(b, broken);
    } else if (fault == "some 503") {
        for (int i = 0; i < DownloadManager::MaxAttempts - 1; ++i)
            server.queueResponse(b, TestResponse::json("{}", 503));
    } else if (fault == "503 storm") {
        server.setResponse(b, TestResponse::json("<html>busy</html>", 503));
    } else if (fault == "range ignored") {
        broken.closeAfterBodyBytes = half;
        server.queueResponse(b, broken);
        TestResponse whole = TestResponse::file(bytes);
        whole.honourRange = false;
        server.setResponse(b, whole);
    } else if (fault == "html page") {
        server.setResponse(b, TestResponse::file("<html>Service temporarily unavailable</html>"));
    } else if (fault == "longer") {
        server.setResponse(b, TestResponse::file(bytes + randomBytes(64 * 1024, 9)));
    } else if (fault == "endless") {
        // No length and far more than listed, in pieces: the transfer must
        // stop at the listed size, not when the host stops sending.
        TestResponse endless = TestResponse::file(bytes + QByteArray(48 * 1024 * 1024, 'x'));
        endless.omitContentLength = true;
        endless.chunkSize = 256 * 1024;
        endless.chunkIntervalMs = 1;
        server.setResponse(b, endless);
    } else if (fault == "other bytes") {
        server.setResponse(b, TestResponse::file(randomBytes(bytes.size(), 7)));
    } else if (fault == "no length, short") {
        broken.omitContentLength = true;
        broken.closeAfterBodyBytes = half;
        server.queueResponse(b, broken);
    } else {
        QFAIL("unknown fault");
    }

    DownloadManager manager(m_network.get());
    manager.setRetryPauses({10, 10, 10});
    manager.setStallTimeout(1000);
    const QString root = m_dir->filePath(QStringLiteral("Install"));
    const Outcome outcome = runJob(manager, m_files, root, server.url(QStringLiteral("/ch/")));

    QVERIFY2(outcome.finished == completes, qPrintable(outcome.detail));
    QCOMPARE(outcome.message, message);
    if (!completes)
        qInfo() << "Refused with:" << outcome.detail;
    QCOMPARE(plainConnections, 0);
    const QString corrupt = corruptFiles(root, m_files, m_contents);
    QVERIFY2(corrupt.isEmpty(), qPrintable(corrupt));
    if (completes) {
        for (const ManifestFile &file : std::as_const(m_files))
            QVERIFY2(QFileInfo::exists(QDir(root).filePath(file.path)), qPrintable(file.path));
    } else {
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(m_files.at(1).path)));
        // Bytes past the listed size are never kept for a resume.
        if (fault == "longer" || fault == "endless")
            QVERIFY(!QFileInfo::exists(QDir(root).filePath(m_files.at(1).path + ".part")));
        // A refusal is not retried without end.
        QVERIFY(server.requestCount(b) <= DownloadManager::MaxAttempts);
    }
}

void tst_HostileHost::realServerFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<QString>("message");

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
    if (fault == "other bytes")
        QVERIFY(writeFile(served.filePath(QStringLiteral("ch/Game/b.pak")), randomBytes(m_contents.at(1).size(), 5)));
    else if (fault != "missing")
        QVERIFY(writeFile(served.filePath(QStringLiteral("ch/Game/b.pak")), m_contents.at(1)));
    QString error;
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
        bool resumed = false;
        for (const NginxAccessEntry &line : nginx.accessLog())
            resumed = resumed || (line.path.endsWith(QLatin1String("b.pak")) && line.status == 206);
        QVERIFY2(resumed, "the planted part was not resumed");
    }
}

QTEST_GUILESS_MAIN(tst_HostileHost)
#include "tst_hostilehost.moc"
