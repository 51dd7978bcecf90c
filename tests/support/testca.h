#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace orvel::test {

// A certificate authority and one server certificate (for 127.0.0.1, ::1 and
// localhost, EC P-256), made with the openssl command line at test time.
// shared() makes one per test process, in a temporary folder that lives until
// the process exits; generate() makes an independent one, e.g. a CA that the
// client under test does not trust.
//
// Failures never abort: check isValid() and report error(), e.g.
//   QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
class TestCa
{
public:
    TestCa();
    ~TestCa();
    TestCa(TestCa &&other) noexcept;
    TestCa &operator=(TestCa &&other) noexcept;
    TestCa(const TestCa &) = delete;
    TestCa &operator=(const TestCa &) = delete;

    // How the server certificate differs from a good one, for TLS fault tests.
    struct ServerOptions
    {
        QString commonName;     // empty: 127.0.0.1 (Qt also matches the host name against it)
        QString subjectAltName; // empty: IP:127.0.0.1, IP:::1, DNS:localhost
        bool expired = false;   // valid only during 2020
    };

    static TestCa &shared();
    // Writes ca.pem, ca.key, server.pem and server.key into folder, which
    // must exist and outlive the files' use.
    static TestCa generate(const QString &folder);
    static TestCa generate(const QString &folder, const ServerOptions &options);

    bool isValid() const { return m_valid; }
    QString error() const { return m_error; }
    QString folder() const { return m_folder; }

    QString caCertificatePath() const;
    QString serverCertificatePath() const;
    QString serverKeyPath() const;

    QList<QSslCertificate> caCertificates() const { return m_caCertificates; }
    QSslCertificate serverCertificate() const { return m_serverCertificate; }
    QSslKey serverKey() const { return m_serverKey; }
    // A server-side configuration: the server certificate, its key and the CA
    // as the rest of the chain. For QSslServer::setSslConfiguration.
    QSslConfiguration serverConfiguration() const;

    // Adds the CA to QSslConfiguration::defaultConfiguration(), keeping the
    // system CAs; repeated calls add it once.
    void trustInDefaultConfiguration() const;
    // The same for a given configuration, e.g. one request's.
    void trustIn(QSslConfiguration &configuration) const;

private:
    bool m_valid = false;
    QString m_error;
    QString m_folder;
    std::unique_ptr<QTemporaryDir> m_ownFolder;
    QList<QSslCertificate> m_caCertificates;
    QSslCertificate m_serverCertificate;
    QSslKey m_serverKey;
};

} // namespace orvel::test
