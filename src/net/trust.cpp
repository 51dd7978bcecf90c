/*
 * Reads PEM certificates from a file, named by the caller or by an environment variable, and
 * appends them to the CA list of Qt's process-wide default TLS configuration. The configuration is
 * written back only at the end, so an unreadable file or one without certificates leaves it
 * unchanged.
 */
#include "net/trust.h"

#include "app/logging.h"

#include <QFile>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace orvel::trust {

int addExtraCaCertificatesFromEnvironment()
{
    const QString path = qEnvironmentVariable("ORVEL_EXTRA_CA_CERTS");
    if (path.isEmpty())
        return 0;
    return addExtraCaCertificatesFromFile(path);
}

int addExtraCaCertificatesFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcNet()) << "Cannot read extra CA certificates from" << path << file.errorString();
        return 0;
    }
    QList<QSslCertificate> extra;
    const QList<QSslCertificate> found = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    for (const QSslCertificate &certificate : found) {
        if (!certificate.isNull())
            extra.append(certificate);
    }
    if (extra.isEmpty()) {
        qCWarning(lcNet()) << "No certificate found in the extra CA file" << path;
        return 0;
    }

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = configuration.caCertificates();
    // An empty list means the system roots are loaded on demand. Setting a
    // list switches that off, so the system roots go into the list as well.
    if (cas.isEmpty())
        cas = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate &certificate : std::as_const(extra)) {
        // Skips a certificate that the list already holds, including one repeated within the file.
        if (!cas.contains(certificate))
            cas.append(certificate);
    }
    configuration.setCaCertificates(cas);
    // defaultConfiguration() returned a copy, so nothing takes effect until this call.
    QSslConfiguration::setDefaultConfiguration(configuration);
    qCInfo(lcNet()) << "Trusting extra CA certificates from" << path << extra.size();
    return int(extra.size());
}

} // namespace orvel::trust
