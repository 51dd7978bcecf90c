/*
 * Checks how extra CA certificates named by an environment variable enter the process-wide SSL
 * configuration, and what HTTPS requests make of it. A fresh HTTPS server is started for each
 * test, and its answer is fetched through ApiClient to see whether the certificate is accepted.
 * The variable, the captured log and the default SSL configuration are shared state: init()
 * records or clears them and cleanup() puts the configuration back. Each case looks at the
 * returned count, the exact log lines and the resulting list of trusted roots.
 */
#include "net/trust.h"

#include "net/apiclient.h"
#include "support/httpstestserver.h"
#include "support/logcapture.h"
#include "support/testca.h"

#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orvel;
using namespace orvel::test;

namespace {

// Turns the callback interface into a blocking call by running the event loop until the callback
// sets done. After 8 s without an answer the detail text says so, which the callers print when a
// check fails.
ApiResult fetch(const QUrl &url)
{
    ApiClient client;
    ApiResult result;
    bool done = false;
    client.getJson(url.toString(), [&](const ApiResult &r) {
        result = r;
        done = true;
    });
    if (!QTest::qWaitFor([&done] { return done; }, 8000))
        result.detail = QStringLiteral("no result within 8 s");
    return result;
}

// A short write counts as a failure too, since the number of bytes written must equal the size of
// the data.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_Trust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void unsetVariableChangesNothing();
    void unusableFileChangesNothing_data();
    void unusableFileChangesNothing();
    void goodFileIsTrustedBesideSystemRoots();

private:
    std::unique_ptr<LogCapture> m_log;
    // The default configuration as it was before the current test; cleanup() restores it, so
    // certificates added by one test do not reach the next.
    QSslConfiguration m_original;
    QTemporaryDir m_folder;
    std::unique_ptr<HttpsTestServer> m_server;
};

// The log capture is created once for the whole run, which is why init() clears it before each
// test.
void tst_Trust::initTestCase()
{
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    QVERIFY(m_folder.isValid());
    m_log = std::make_unique<LogCapture>();
}

void tst_Trust::cleanupTestCase()
{
    m_log.reset();
}

void tst_Trust::init()
{
    m_original = QSslConfiguration::defaultConfiguration();
    m_log->clear();
    qunsetenv("ORVEL_EXTRA_CA_CERTS");
    m_server = std::make_unique<HttpsTestServer>();
    QVERIFY2(m_server->listen(), qPrintable(m_server->error()));
    m_server->setResponse(QStringLiteral("/manifest.json"), TestResponse::json(R"({"version":"1.0.0"})"));
}

// QtTest calls this after a failed test as well, so the restoration does not depend on a test
// reaching its end.
void tst_Trust::cleanup()
{
    m_server.reset();
    qunsetenv("ORVEL_EXTRA_CA_CERTS");
    QSslConfiguration::setDefaultConfiguration(m_original);
}

void tst_Trust::unsetVariableChangesNothing()
{
    QCOMPARE(trust::addExtraCaCertificatesFromEnvironment(), 0);
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), m_original.caCertificates());
    QVERIFY(m_log->lines(QStringLiteral("orvel.net")).isEmpty());
}

void tst_Trust::unusableFileChangesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");

    QTest::newRow("missing") << QStringLiteral("missing.pem") << QByteArray()
                             << QStringLiteral("WARN Cannot read extra CA certificates from \"%1\" \"No such file or directory\"");
    QTest::newRow("no certificate") << QStringLiteral("garbage.pem")
                                    << QByteArray("-----BEGIN NOTHING-----\nabc\n-----END NOTHING-----\n")
                                    << QStringLiteral("WARN No certificate found in the extra CA file \"%1\"");
    // The content is one space, because empty content tells the test not to create the file, which
    // is the "missing" row.
    QTest::newRow("empty") << QStringLiteral("empty.pem") << QByteArray(" ")
                           << QStringLiteral("WARN No certificate found in the extra CA file \"%1\"");
    QTest::newRow("private key only") << QStringLiteral("key.pem") << readFile(TestCa::shared().serverKeyPath())
                                      << QStringLiteral("WARN No certificate found in the extra CA file \"%1\"");
}

// Comparing the log with a list of one element also rules out a second line. %1 in the expected
// text stands for the path, known only here. The request at the end shows that the test server is
// still rejected, and for its certificate rather than as a lost connection.
void tst_Trust::unusableFileChangesNothing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);

    const QString path = m_folder.filePath(name);
    if (!content.isEmpty())
        QVERIFY(writeFile(path, content));
    qputenv("ORVEL_EXTRA_CA_CERTS", QFile::encodeName(path));

    QCOMPARE(trust::addExtraCaCertificatesFromEnvironment(), 0);
    QCOMPARE(m_log->lines(QStringLiteral("orvel.net")), QStringList{warning.arg(path)});
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), m_original.caCertificates());

    const ApiResult result = fetch(m_server->url(QStringLiteral("/manifest.json")));
    QVERIFY(!result.ok);
    QVERIFY2(result.message.contains(QLatin1String("could not be verified")), qPrintable(result.detail));
    QVERIFY(!result.offline);
}

void tst_Trust::goodFileIsTrustedBesideSystemRoots()
{
    // Two CAs in one file: the shared one and an independent one.
    QTemporaryDir otherFolder;
    QVERIFY(otherFolder.isValid());
    const TestCa other = TestCa::generate(otherFolder.path());
    QVERIFY2(other.isValid(), qPrintable(other.error()));
    HttpsTestServer otherServer(other);
    QVERIFY2(otherServer.listen(), qPrintable(otherServer.error()));
    otherServer.setResponse(QStringLiteral("/news.json"), TestResponse::json(R"({"articles":[]})"));

    const QString bundle = m_folder.filePath(QStringLiteral("bundle.pem"));
    // PEM blocks can simply be placed one after the other, so joining the two files gives a bundle
    // of two certificates.
    QVERIFY(writeFile(bundle, readFile(TestCa::shared().caCertificatePath()) + readFile(other.caCertificatePath())));

    // Untrusted before.
    QVERIFY(!fetch(m_server->url(QStringLiteral("/manifest.json"))).ok);

    qputenv("ORVEL_EXTRA_CA_CERTS", QFile::encodeName(bundle));
    // The rejected request above may have logged under the same category, and the comparison below
    // expects exactly one line.
    m_log->clear();
    QCOMPARE(trust::addExtraCaCertificatesFromEnvironment(), 2);
    QCOMPARE(m_log->lines(QStringLiteral("orvel.net")), QStringList{QStringLiteral("INFO Trusting extra CA certificates from \"%1\" 2").arg(bundle)});

    const ApiResult first = fetch(m_server->url(QStringLiteral("/manifest.json")));
    QVERIFY2(first.ok, qPrintable(first.detail));
    const ApiResult second = fetch(otherServer.url(QStringLiteral("/news.json")));
    QVERIFY2(second.ok, qPrintable(second.detail));

    // Added to the system roots, not in their place; a repeat adds nothing twice.
    QCOMPARE(trust::addExtraCaCertificatesFromEnvironment(), 2);
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate &root : system)
        QVERIFY2(trusted.contains(root), qPrintable(root.subjectDisplayName()));
    QCOMPARE(trusted.count(TestCa::shared().caCertificates().first()), 1);
    QCOMPARE(trusted.size(), system.size() + 2);
}

QTEST_GUILESS_MAIN(tst_Trust)
#include "tst_trust.moc"
