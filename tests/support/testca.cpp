/*
 * Makes a throwaway certificate authority and a server certificate signed by it with the openssl
 * tool, then loads them into Qt objects. generate() works through one folder: it writes an
 * extension file, has openssl create the keys, the CA certificate and a signing request, signs
 * that request normally or through signExpired(), and reads the PEM files back. shared() wraps
 * this in one instance per process that also owns its folder. The helpers report failures through
 * a QString, and an object becomes valid only after the last step. The configuration methods hand
 * the loaded certificates to Qt's TLS servers and clients.
 */
#include "testca.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace orvel::test {

namespace {

// Runs openssl inside folder, so callers pass bare file names such as ca.pem. error must not be
// null; it is written only on failure.
bool runOpenssl(const QString &folder, const QStringList &arguments, QString *error)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        *error = QStringLiteral("the openssl command line tool is not installed");
        return false;
    }
    QProcess process;
    process.setWorkingDirectory(folder);
    // Standard error is merged into the output, so the readAll() below puts openssl's own
    // complaint into the message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(openssl, arguments);
    // A tool that cannot start, runs longer than 30 seconds, crashes or returns a nonzero code
    // counts as a failure alike.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.join(QLatin1Char(' ')),
                          QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

// Leaves error untouched on success, which lets generate() read several files and test error once
// afterwards.
QByteArray readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    return file.readAll();
}

// "openssl x509 -req" only signs from now on; "openssl ca" takes any dates,
// given a minimal database of its own.
bool signExpired(const QString &folder, const QString &serial, QString *error)
{
    const QDir dir(folder);
    QFile config(dir.filePath(QStringLiteral("ca.cnf")));
    QFile index(dir.filePath(QStringLiteral("index.txt")));
    QFile serialFile(dir.filePath(QStringLiteral("serial.txt")));
    // The index file is only opened, because the database has to exist but starts empty. The
    // serial file takes plain hex digits, so mid(2) drops the prefix: "0x1a2b" is written as
    // "1a2b".
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || config.write("[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\n"
                        "new_certs_dir = .\nserial = serial.txt\ndefault_md = sha256\n"
                        "policy = any\nunique_subject = no\n[any]\ncommonName = supplied\n")
               < 0
        || !index.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !serialFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || serialFile.write(serial.mid(2).toLatin1() + "\n") < 0) {
        *error = QStringLiteral("cannot write the signing database in %1").arg(folder);
        return false;
    }
    // Closing flushes Qt's write buffers; openssl would otherwise find incomplete files.
    config.close();
    index.close();
    serialFile.close();
    // With -batch openssl signs without asking for confirmation, which nobody could give here. The
    // fixed dates lie in the past, so the certificate has expired whenever the test runs.
    return runOpenssl(folder,
                      {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                       QStringLiteral("-config"), QStringLiteral("ca.cnf"),
                       QStringLiteral("-cert"), QStringLiteral("ca.pem"),
                       QStringLiteral("-keyfile"), QStringLiteral("ca.key"),
                       QStringLiteral("-in"), QStringLiteral("server.csr"),
                       QStringLiteral("-startdate"), QStringLiteral("20200101000000Z"),
                       QStringLiteral("-enddate"), QStringLiteral("20210101000000Z"),
                       QStringLiteral("-extfile"), QStringLiteral("server.ext"),
                       QStringLiteral("-out"), QStringLiteral("server.pem")},
                      error);
}

} // namespace

// These are defaulted here and not in the header because std::unique_ptr needs the complete
// QTemporaryDir type to delete it.
TestCa::TestCa() = default;
TestCa::~TestCa() = default;
TestCa::TestCa(TestCa &&other) noexcept = default;
TestCa &TestCa::operator=(TestCa &&other) noexcept = default;

TestCa &TestCa::shared()
{
    // The static is initialised once, even when several threads call at the same time. A failed
    // attempt is kept too: later calls return the same invalid object and do not try again.
    static TestCa ca = [] {
        auto folder = std::make_unique<QTemporaryDir>(
            QDir::temp().filePath(QStringLiteral("orvel-testca-XXXXXX")));
        if (!folder->isValid()) {
            TestCa failed;
            failed.m_error = QStringLiteral("cannot create a temporary folder for the test CA: %1")
                                 .arg(folder->errorString());
            return failed;
        }
        TestCa made = generate(folder->path());
        // Moving the pointer leaves the folder on disk where it is, so the paths stored by
        // generate() stay right, and the files last as long as the object.
        made.m_ownFolder = std::move(folder);
        return made;
    }();
    return ca;
}

TestCa TestCa::generate(const QString &folder)
{
    return generate(folder, ServerOptions());
}

// Each early return hands back an object with error() set and isValid() still false, so callers
// need to check only the result.
TestCa TestCa::generate(const QString &folder, const ServerOptions &options)
{
    TestCa ca;
    ca.m_folder = QDir(folder).absolutePath();
    // A reference to the member, so what the helpers write is already in the returned object.
    QString &error = ca.m_error;

    const QDir dir(ca.m_folder);
    if (!dir.exists()) {
        error = QStringLiteral("the folder %1 does not exist").arg(ca.m_folder);
        return ca;
    }

    // A distinct name per CA, so that an untrusted second CA is never
    // mistaken for the trusted one while a chain is being built.
    const QString name = QStringLiteral("Orvel Test CA %1")
                             .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    // The shift clears the top bit, which keeps the serial a positive number of at most 64 bits.
    // Padding to 16 digits gives whole bytes: a value of 0x2b is written as 0x000000000000002b.
    const QString serial = QStringLiteral("0x%1")
                               .arg(QRandomGenerator::global()->generate64() >> 1, 16, 16, QLatin1Char('0'));

    // Both ways of signing read the extensions from this file; the request itself carries just the
    // subject name.
    QFile extensions(dir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || extensions.write("basicConstraints = critical, CA:FALSE\n"
                            "keyUsage = critical, digitalSignature, keyEncipherment\n"
                            "extendedKeyUsage = serverAuth\n"
                            "subjectAltName = "
                            + (options.subjectAltName.isEmpty()
                                   ? QByteArray("IP:127.0.0.1, IP:::1, DNS:localhost")
                                   : options.subjectAltName.toUtf8())
                            + "\n")
               < 0) {
        error = QStringLiteral("cannot write %1: %2").arg(extensions.fileName(), extensions.errorString());
        return ca;
    }
    extensions.close();

    // With -nodes the keys are stored unencrypted, so neither openssl nor the QSslKey constructor
    // below needs a passphrase.
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                               QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                               QStringLiteral("-nodes")};
    // The || chain stops at the first failing step, and its order matters: signing needs ca.pem,
    // ca.key and server.csr from the two commands before it. Exactly one of the two signing
    // branches runs, depending on options.expired, and both write server.pem.
    if (!runOpenssl(ca.m_folder,
                    QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                        + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                      QStringLiteral("-out"), QStringLiteral("ca.pem"),
                                      QStringLiteral("-days"), QStringLiteral("3650"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=%1").arg(name),
                                      QStringLiteral("-addext"),
                                      QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                      QStringLiteral("-addext"),
                                      QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                    &error)
        || !runOpenssl(ca.m_folder,
                       QStringList{QStringLiteral("req")} + ecKey
                           + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                         QStringLiteral("-out"), QStringLiteral("server.csr"),
                                         QStringLiteral("-subj"),
                                         QStringLiteral("/CN=%1").arg(options.commonName.isEmpty()
                                                                          ? QStringLiteral("127.0.0.1")
                                                                          : options.commonName)},
                       &error)
        || (options.expired && !signExpired(ca.m_folder, serial, &error))
        || (!options.expired && !runOpenssl(ca.m_folder,
                       {QStringLiteral("x509"), QStringLiteral("-req"),
                        QStringLiteral("-in"), QStringLiteral("server.csr"),
                        QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                        QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                        QStringLiteral("-set_serial"), serial,
                        QStringLiteral("-days"), QStringLiteral("825"),
                        QStringLiteral("-extfile"), QStringLiteral("server.ext"),
                        QStringLiteral("-out"), QStringLiteral("server.pem")},
                       &error))) {
        return ca;
    }

    const QByteArray caPem = readFile(ca.caCertificatePath(), &error);
    const QByteArray serverPem = readFile(ca.serverCertificatePath(), &error);
    const QByteArray keyPem = readFile(ca.serverKeyPath(), &error);
    // One test covers all three reads; if several failed, the message of the last one remains.
    if (!error.isEmpty())
        return ca;

    ca.m_caCertificates = QSslCertificate::fromData(caPem, QSsl::Pem);
    const QList<QSslCertificate> server = QSslCertificate::fromData(serverPem, QSsl::Pem);
    ca.m_serverKey = QSslKey(keyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    // fromData() returns an empty list for data it cannot parse, so the sizes are checked before
    // first() is used. One certificate per file is expected, which is why signExpired() and the
    // x509 command each write just the PEM block.
    if (ca.m_caCertificates.size() != 1 || server.size() != 1 || ca.m_serverKey.isNull()) {
        error = QStringLiteral("the generated certificates or key in %1 could not be loaded").arg(ca.m_folder);
        return ca;
    }
    ca.m_serverCertificate = server.first();
    ca.m_valid = true;
    return ca;
}

// The file names in these three methods must match those passed to openssl in generate().
QString TestCa::caCertificatePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("ca.pem"));
}

QString TestCa::serverCertificatePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("server.pem"));
}

QString TestCa::serverKeyPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("server.key"));
}

QSslConfiguration TestCa::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The server's own certificate has to come first, followed by its issuer.
    configuration.setLocalCertificateChain(QList<QSslCertificate>{m_serverCertificate} + m_caCertificates);
    configuration.setPrivateKey(m_serverKey);
    // Asks clients for a certificate but also accepts those that send none.
    configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
    return configuration;
}

void TestCa::trustIn(QSslConfiguration &configuration) const
{
    QList<QSslCertificate> cas = configuration.caCertificates();
    // An empty list means the system roots are loaded on demand; setting a
    // list turns that off, so the system roots must go into it explicitly.
    if (cas.isEmpty())
        cas = QSslConfiguration::systemCaCertificates();
    bool changed = false;
    for (const QSslCertificate &certificate : m_caCertificates) {
        // The check for an existing entry keeps repeated calls from growing the list, and an
        // unchanged list is not written back.
        if (!cas.contains(certificate)) {
            cas.append(certificate);
            changed = true;
        }
    }
    if (changed)
        configuration.setCaCertificates(cas);
}

void TestCa::trustInDefaultConfiguration() const
{
    // defaultConfiguration() returns a copy, so the change takes effect only once it is set again.
    // Sockets that already exist keep their old configuration.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    trustIn(configuration);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace orvel::test
