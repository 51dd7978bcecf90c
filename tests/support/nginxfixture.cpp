#include "nginxfixture.h"

#include "testca.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <signal.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace orvel::test {

namespace {

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A quoted nginx string.
QString quoted(const QString &value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

bool runningAsRoot()
{
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

bool pidAlive(qint64 pid)
{
#ifdef Q_OS_UNIX
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

bool addPermissions(const QString &path, QFile::Permissions added, QString *error)
{
    const QFile::Permissions current = QFile::permissions(path);
    if ((current & added) == added)
        return true;
    if (!QFile::setPermissions(path, current | added)) {
        *error = QStringLiteral("cannot make %1 readable for nginx's workers").arg(path);
        return false;
    }
    return true;
}

bool addSearchToParents(const QString &path, QString *error)
{
    QDir dir(path);
    while (dir.cdUp()) {
        if (!addPermissions(dir.absolutePath(), QFile::ExeOther, error))
            return false;
        if (dir.isRoot())
            break;
    }
    return true;
}

} // namespace

NginxFixture::NginxFixture() = default;

NginxFixture::~NginxFixture()
{
    stop();
}

void NginxFixture::setRateLimit(qint64 bytesPerSecond, qint64 rateLimitAfter)
{
    m_rateLimit = bytesPerSecond;
    m_rateLimitAfter = rateLimitAfter;
}

void NginxFixture::setPlainHttpEnabled(bool enabled)
{
    m_plainHttp = enabled;
}

QString NginxFixture::executable()
{
    const QString debian = QStringLiteral("/usr/sbin/nginx");
    if (QFileInfo(debian).isExecutable())
        return debian;
    return QStandardPaths::findExecutable(QStringLiteral("nginx"));
}

QString NginxFixture::folder() const
{
    return m_folder ? m_folder->path() : QString();
}

QString NginxFixture::accessLogPath() const
{
    return QDir(folder()).filePath(QStringLiteral("access.log"));
}

QString NginxFixture::errorLogPath() const
{
    return QDir(folder()).filePath(QStringLiteral("error.log"));
}

QString NginxFixture::errorLogText() const
{
    QFile file(errorLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

bool NginxFixture::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QUrl NginxFixture::url(const QString &path) const
{
    QString target = path;
    if (!target.startsWith(QLatin1Char('/')))
        target.prepend(QLatin1Char('/'));
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(target));
}

QUrl NginxFixture::httpUrl(const QString &path) const
{
    QString target = path;
    if (!target.startsWith(QLatin1Char('/')))
        target.prepend(QLatin1Char('/'));
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_plainPort).arg(target));
}

bool NginxFixture::makeReadableByWorkers(const QString &rootFolder, QString *error)
{
    if (!addPermissions(rootFolder, QFile::ReadOther | QFile::ExeOther, error)
        || !addSearchToParents(rootFolder, error)) {
        return false;
    }
    QDirIterator it(rootFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue;
        const QFile::Permissions wanted = info.isDir() ? (QFile::ReadOther | QFile::ExeOther) : QFile::ReadOther;
        if (!addPermissions(path, wanted, error))
            return false;
    }
    return true;
}

bool NginxFixture::start(const QString &rootFolder, QString *error)
{
    QString ignored;
    QString &message = error ? *error : ignored;
    stop();

    const QFileInfo root(rootFolder);
    if (!root.isDir()) {
        message = QStringLiteral("the folder to serve, %1, does not exist").arg(rootFolder);
        return false;
    }
    if (executable().isEmpty()) {
        message = QStringLiteral("nginx is not installed (neither /usr/sbin/nginx nor on PATH)");
        return false;
    }
    const TestCa &ca = TestCa::shared();
    if (!ca.isValid()) {
        message = QStringLiteral("test CA unusable: %1").arg(ca.error());
        return false;
    }
    if (runningAsRoot() && !makeReadableByWorkers(root.canonicalFilePath(), &message))
        return false;

    // Another test may take the probed port before nginx binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool portClash = false;
        if (startOnce(root.canonicalFilePath(), &message, &portClash))
            return true;
        stop();
        if (!portClash)
            return false;
    }
    return false;
}

bool NginxFixture::startOnce(const QString &rootFolder, QString *error, bool *portClash)
{
    m_folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("orvel-nginx-XXXXXX")));
    if (!m_folder->isValid()) {
        *error = QStringLiteral("cannot create the nginx folder: %1").arg(m_folder->errorString());
        return false;
    }
    const QDir dir(m_folder->path());
    if (runningAsRoot()) {
        // The workers run as nobody and need to reach their temp folders.
        if (!addPermissions(dir.path(), QFile::ReadOther | QFile::ExeOther, error)
            || !addSearchToParents(dir.path(), error)) {
            return false;
        }
    }

    m_port = freePort();
    m_plainPort = m_plainHttp ? freePort() : 0;
    if (m_port == 0 || (m_plainHttp && m_plainPort == 0)) {
        *error = QStringLiteral("no free port on 127.0.0.1");
        return false;
    }

    const TestCa &ca = TestCa::shared();
    QString user;
    if (runningAsRoot()) {
#ifdef Q_OS_UNIX
        user = ::getgrnam("nogroup") ? QStringLiteral("user nobody nogroup;\n") : QStringLiteral("user nobody;\n");
#endif
    }
    QString rate;
    if (m_rateLimit > 0) {
        rate = QStringLiteral("            limit_rate %1;\n").arg(m_rateLimit);
        if (m_rateLimitAfter > 0)
            rate += QStringLiteral("            limit_rate_after %1;\n").arg(m_rateLimitAfter);
    }
    const QString plainListen = m_plainHttp
        ? QStringLiteral("        listen 127.0.0.1:%1;\n").arg(m_plainPort) : QString();
    const QString tmp = dir.filePath(QStringLiteral("tmp"));

    const QString conf = QStringLiteral(
        "daemon off;\n"
        "master_process on;\n"
        "worker_processes 1;\n"
        "%1"
        "pid %2;\n"
        "error_log %3 warn;\n"
        "events { worker_connections 256; }\n"
        "http {\n"
        "    default_type application/octet-stream;\n"
        "    types { application/json json; text/plain txt; text/html html; }\n"
        "    log_format orvel escape=json '$request_method\t$request_uri\t$status\t$http_range\t$body_bytes_sent\t$bytes_sent';\n"
        "    access_log %4 orvel;\n"
        "    client_body_temp_path %5;\n"
        "    proxy_temp_path %6;\n"
        "    fastcgi_temp_path %7;\n"
        "    uwsgi_temp_path %8;\n"
        "    scgi_temp_path %9;\n"
        "    sendfile on;\n"
        "    keepalive_timeout 30s;\n"
        "    server {\n"
        "        listen 127.0.0.1:%10 ssl;\n"
        "%11"
        "        server_name localhost 127.0.0.1;\n"
        "        ssl_certificate %12;\n"
        "        ssl_certificate_key %13;\n"
        "        root %14;\n"
        "        location / {\n"
        "%15"
        "        }\n"
        "    }\n"
        "}\n")
        .arg(user,
             quoted(dir.filePath(QStringLiteral("nginx.pid"))),
             quoted(errorLogPath()),
             quoted(accessLogPath()),
             quoted(tmp + QStringLiteral("/body")),
             quoted(tmp + QStringLiteral("/proxy")),
             quoted(tmp + QStringLiteral("/fastcgi")),
             quoted(tmp + QStringLiteral("/uwsgi")),
             quoted(tmp + QStringLiteral("/scgi")))
        .arg(QString::number(m_port),
             plainListen,
             quoted(ca.serverCertificatePath()),
             quoted(ca.serverKeyPath()),
             quoted(rootFolder),
             rate);

    const QString confPath = dir.filePath(QStringLiteral("nginx.conf"));
    QFile confFile(confPath);
    if (!dir.mkpath(tmp) || !confFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || confFile.write(conf.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write %1").arg(confPath);
        return false;
    }
    confFile.close();

    m_process = std::make_unique<QProcess>();
    m_process->setProgram(executable());
    // -e: the log for messages before the configuration is read, which is
    // otherwise /var/log/nginx/error.log.
    m_process->setArguments({QStringLiteral("-p"), dir.path() + QLatin1Char('/'),
                             QStringLiteral("-c"), confPath,
                             QStringLiteral("-e"), errorLogPath()});
    m_process->setStandardOutputFile(dir.filePath(QStringLiteral("stdout.log")));
    m_process->setStandardErrorFile(dir.filePath(QStringLiteral("stderr.log")));
#ifdef Q_OS_LINUX
    // nginx must not outlive a test process that crashes.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_process->start();
    if (!m_process->waitForStarted(5000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(executable(), m_process->errorString());
        return false;
    }
    m_pid = m_process->processId();

    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process->state() != QProcess::Running || m_process->waitForFinished(0)) {
            const QString log = errorLogText();
            *portClash = log.contains(QLatin1String("Address already in use"));
            QFile stderrFile(dir.filePath(QStringLiteral("stderr.log")));
            const QString stderrText = stderrFile.open(QIODevice::ReadOnly)
                ? QString::fromLocal8Bit(stderrFile.readAll()).trimmed() : QString();
            *error = QStringLiteral("nginx exited at start-up: %1 %2").arg(log, stderrText);
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        bool ready = probe.waitForConnected(200);
        probe.abort();
        if (ready && m_plainHttp) {
            QTcpSocket plainProbe;
            plainProbe.connectToHost(QHostAddress::LocalHost, m_plainPort);
            ready = plainProbe.waitForConnected(200);
            plainProbe.abort();
        }
        if (ready) {
            // The port answers; make sure it is our nginx and not a squatter.
            QFile pidFile(dir.filePath(QStringLiteral("nginx.pid")));
            if (pidFile.open(QIODevice::ReadOnly) && pidFile.readAll().trimmed().toLongLong() == m_pid)
                return true;
        }
        QThread::msleep(20);
    }
    *error = QStringLiteral("nginx did not start listening on port %1: %2").arg(m_port).arg(errorLogText());
    return false;
}

void NginxFixture::stop()
{
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            // SIGTERM is nginx's fast shutdown; the master waits for its workers.
            m_process->terminate();
            if (!m_process->waitForFinished(5000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
    }
    if (m_pid > 0) {
        QDeadlineTimer deadline(5000);
        while (pidAlive(m_pid) && !deadline.hasExpired())
            QThread::msleep(10);
        m_pid = 0;
    }
    m_port = 0;
    m_plainPort = 0;
}

QList<NginxAccessEntry> NginxFixture::accessLog() const
{
    QList<NginxAccessEntry> entries;
    QFile file(accessLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 6)
            continue;
        NginxAccessEntry entry;
        entry.method = QString::fromUtf8(fields.at(0));
        entry.path = QString::fromUtf8(fields.at(1));
        entry.status = fields.at(2).toInt();
        entry.range = QString::fromUtf8(fields.at(3));
        entry.bodyBytesSent = fields.at(4).toLongLong();
        entry.bytesSent = fields.at(5).toLongLong();
        entries.append(entry);
    }
    return entries;
}

bool NginxFixture::waitForAccessLogEntries(int count, int timeoutMs) const
{
    // Keeps the event loop running, so an in-process client can finish.
    return QTest::qWaitFor([this, count] { return accessLog().size() >= count; }, timeoutMs);
}

} // namespace orvel::test
