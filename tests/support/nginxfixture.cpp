/*
 * Runs a real nginx as a child process on free loopback ports, serving a temporary folder. The
 * setters only store values; start() turns them into a configuration file, launches nginx and
 * polls until it answers, so a changed setting takes effect at the next start. Files to serve go
 * under root(), which creates the folder on first use and keeps it across restarts. The access log
 * is written in a private tab-separated format that accessLog() parses back, so the format and the
 * parser must change together.
 */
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

// Port 0 lets the system choose. The probe closes on return, which frees the port for nginx but
// also for other processes; start() retries for that reason. Returns 0 when listening fails.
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
    // Backslashes go first. For a"b the result is a\"b; in the other order the backslash added
    // before the quote would be doubled and the quote would end the string early.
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

// Signal 0 delivers nothing and only checks that the process can be signalled.
bool pidAlive(qint64 pid)
{
#ifdef Q_OS_UNIX
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

// Adds the missing bits and keeps those already set; a path that has them all is left untouched.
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

// Whether another user (nginx's workers) can reach path; only looked at,
// never changed: the parents are not ours.
QString firstUnsearchableParent(const QString &path)
{
    // The walk starts at the parent, not at path itself: for /tmp/x it checks /tmp and then /. The
    // result is the nearest folder without the search bit for others, or empty when none blocks
    // the way.
    QDir dir(path);
    while (dir.cdUp()) {
        if (!(QFile::permissions(dir.absolutePath()) & QFile::ExeOther))
            return dir.absolutePath();
        if (dir.isRoot())
            break;
    }
    return QString();
}

// Everything under the served folder, which the fixture made, readable by
// the workers.
bool makeTreeReadableByOthers(const QString &folder, QString *error)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Changing permissions through a link would alter its target, which may lie outside the
        // served folder.
        if (info.isSymLink())
            continue;
        // A folder needs the execute bit as well, or the workers could list it but not open what
        // is inside.
        const QFile::Permissions wanted = info.isDir() ? (QFile::ReadOther | QFile::ExeOther) : QFile::ReadOther;
        if (!addPermissions(path, wanted, error))
            return false;
    }
    return true;
}

} // namespace

NginxFixture::NginxFixture() = default;

// nginx has to end before the members go, since the temporary folder holds its configuration, logs
// and served files.
NginxFixture::~NginxFixture()
{
    stop();
}

// With 1000 and 5000, a response gets its first 5000 bytes at full speed and the rest at 1000
// bytes per second. A rate of 0 or less writes no limit at all.
void NginxFixture::setRateLimit(qint64 bytesPerSecond, qint64 rateLimitAfter)
{
    m_rateLimit = bytesPerSecond;
    m_rateLimitAfter = rateLimitAfter;
}

void NginxFixture::setPlainHttpEnabled(bool enabled)
{
    m_plainHttp = enabled;
}

void NginxFixture::setKeepaliveRequests(int requests)
{
    m_keepaliveRequests = requests;
}

// Goes into the configuration unquoted, so several MIME types are separated by spaces. An empty
// string leaves out the gzip directives.
void NginxFixture::setGzipTypes(const QString &types)
{
    m_gzipTypes = types;
}

void NginxFixture::setHttp2Enabled(bool enabled)
{
    m_http2 = enabled;
}

// Both strings are copied verbatim, so directives must bring their own semicolons. The prefix must
// not be "/", which configuration() already writes: nginx rejects a duplicate location and would
// not start.
void NginxFixture::addLocation(const QString &prefix, const QString &directives)
{
    m_locations.append({prefix, directives});
}

QString NginxFixture::executable()
{
    // /usr/sbin is often not on an ordinary user's PATH, so a PATH search alone could miss an
    // installed nginx.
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

// An empty result means either that nothing was logged or that the log could not be opened.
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

// The port is 0 unless plain HTTP was enabled before start().
QUrl NginxFixture::httpUrl(const QString &path) const
{
    QString target = path;
    if (!target.startsWith(QLatin1Char('/')))
        target.prepend(QLatin1Char('/'));
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_plainPort).arg(target));
}

// The folder stays in a local pointer until every step has succeeded; an early return deletes it
// again and leaves m_folder null.
bool NginxFixture::makeFolder(QString *error)
{
    auto folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("orvel-nginx-XXXXXX")));
    if (!folder->isValid()) {
        *error = QStringLiteral("cannot create the nginx folder: %1").arg(folder->errorString());
        return false;
    }
    const QDir dir(folder->path());
    // QTemporaryDir creates its folder for the owner alone, which would shut out workers that run
    // as another user.
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    if (!dir.mkpath(QStringLiteral("site")) || !dir.mkpath(QStringLiteral("tmp"))
        || !QFile::setPermissions(dir.path(), open)
        || !QFile::setPermissions(dir.filePath(QStringLiteral("site")), open)
        || !QFile::setPermissions(dir.filePath(QStringLiteral("tmp")), open)) {
        *error = QStringLiteral("cannot prepare the nginx folder %1").arg(dir.path());
        return false;
    }
    // Only a master started as root switches its workers to another user; otherwise they run as
    // the current user, who already reaches the folder.
    if (runningAsRoot()) {
        const QString blocked = firstUnsearchableParent(dir.path());
        if (!blocked.isEmpty()) {
            *error = QStringLiteral("nginx's workers run as nobody and cannot reach %1 (%2 is not "
                                    "searchable by others); point TMPDIR at a folder they can reach")
                         .arg(dir.path(), blocked);
            return false;
        }
    }
    m_folder = std::move(folder);
    return true;
}

// May be called before start() to put files in place. A failed creation is remembered in
// m_folderError and not tried again, so later calls return an empty string too.
QString NginxFixture::root()
{
    if (!m_folder && m_folderError.isEmpty())
        makeFolder(&m_folderError);
    return m_folder ? QDir(m_folder->path()).filePath(QStringLiteral("site")) : QString();
}

// Restarts if nginx is already running. The error pointer may be null; the text then goes to a
// local string.
bool NginxFixture::start(QString *error)
{
    QString ignored;
    QString &message = error ? *error : ignored;
    stop();

    const QString served = root();
    if (served.isEmpty()) {
        message = m_folderError;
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
    // Repeated at each start, because files may have been added since the last one. Files created
    // while nginx runs are not covered by this pass.
    if (runningAsRoot() && !makeTreeReadableByOthers(served, &message))
        return false;

    // Another test may take the probed port before nginx binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool portClash = false;
        if (startOnce(&message, &portClash))
            return true;
        // Clears the failed process and its ports before the next attempt. Only a port clash is
        // worth another try with new ports; other errors would come back unchanged.
        stop();
        if (!portClash)
            return false;
    }
    return false;
}

// Needs the folder and the ports to exist already; startOnce() sees to both before calling it.
QString NginxFixture::configuration() const
{
    const QDir dir(m_folder->path());
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    const TestCa &ca = TestCa::shared();
    const auto line = [](const QString &indent, const QString &directive, const QString &value) {
        return indent + directive + QLatin1Char(' ') + value + QStringLiteral(";\n");
    };

    // Built by concatenation: a path may itself hold "%1" and must stay as it is.
    QString conf = QStringLiteral("daemon off;\nmaster_process on;\nworker_processes 1;\n");
    if (runningAsRoot()) {
#ifdef Q_OS_UNIX
        // Without a named group nginx uses the group called like the user, and a system that has
        // "nogroup" may have no group "nobody".
        conf += ::getgrnam("nogroup") ? QStringLiteral("user nobody nogroup;\n") : QStringLiteral("user nobody;\n");
#endif
    }
    conf += line(QString(), QStringLiteral("pid"), quoted(dir.filePath(QStringLiteral("nginx.pid"))));
    conf += line(QString(), QStringLiteral("error_log"), quoted(errorLogPath()) + QStringLiteral(" warn"));
    // accessLog() reads these ten fields by position. With escape=json a tab inside a value is
    // written as an escape, so it cannot split a field, and a missing header gives an empty field
    // instead of "-".
    conf += QStringLiteral(
        "events { worker_connections 256; }\n"
        "http {\n"
        "    default_type application/octet-stream;\n"
        "    types { application/json json; text/plain txt; text/html html; }\n"
        "    log_format orvel escape=json '$request_method\\t$request_uri\\t$status\\t$http_range\\t$body_bytes_sent\\t$bytes_sent\\t$server_protocol\\t$connection\\t$http_if_range\\t$sent_http_content_encoding';\n");
    const QString in1 = QStringLiteral("    ");
    conf += line(in1, QStringLiteral("access_log"), quoted(accessLogPath()) + QStringLiteral(" orvel"));
    // Keeps nginx's temporary files inside the fixture's folder; the built-in locations may not be
    // writable for an ordinary user.
    for (const char *kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf += line(in1, QLatin1String(kind) + QStringLiteral("_temp_path"),
                     quoted(tmp + QLatin1Char('/') + QLatin1String(kind)));
    }
    conf += QStringLiteral(
        "    sendfile on;\n"
        "    keepalive_timeout 30s;\n");
    if (m_keepaliveRequests > 0)
        conf += line(in1, QStringLiteral("keepalive_requests"), QString::number(m_keepaliveRequests));
    if (!m_gzipTypes.isEmpty()) {
        conf += line(in1, QStringLiteral("gzip"), QStringLiteral("on"));
        // nginx leaves very short responses uncompressed by default; 1 lets small test files be
        // compressed too.
        conf += line(in1, QStringLiteral("gzip_min_length"), QStringLiteral("1"));
        conf += line(in1, QStringLiteral("gzip_types"), m_gzipTypes);
    }
    conf += QStringLiteral("    server {\n");
    const QString in2 = QStringLiteral("        ");
    const QString in3 = QStringLiteral("            ");
    conf += line(in2, QStringLiteral("listen"),
                 QStringLiteral("127.0.0.1:") + QString::number(m_port)
                     + (m_http2 ? QStringLiteral(" ssl http2") : QStringLiteral(" ssl")));
    if (m_plainHttp)
        conf += line(in2, QStringLiteral("listen"), QStringLiteral("127.0.0.1:") + QString::number(m_plainPort));
    conf += line(in2, QStringLiteral("server_name"), QStringLiteral("localhost 127.0.0.1"));
    conf += line(in2, QStringLiteral("ssl_certificate"), quoted(ca.serverCertificatePath()));
    conf += line(in2, QStringLiteral("ssl_certificate_key"), quoted(ca.serverKeyPath()));
    conf += line(in2, QStringLiteral("root"), quoted(dir.filePath(QStringLiteral("site"))));
    // The limit is written into "location /" only, so paths served by an addLocation() block are
    // not slowed by it. nginx applies it per request, so parallel downloads each get the full
    // rate.
    QString rate;
    if (m_rateLimit > 0) {
        rate = line(in3, QStringLiteral("limit_rate"), QString::number(m_rateLimit));
        if (m_rateLimitAfter > 0)
            rate += line(in3, QStringLiteral("limit_rate_after"), QString::number(m_rateLimitAfter));
    }
    conf += in2 + QStringLiteral("location / {\n") + rate + in2 + QStringLiteral("}\n");
    for (const auto &location : m_locations) {
        conf += in2 + QStringLiteral("location ") + location.first + QStringLiteral(" {\n") + in3
            + location.second + QLatin1Char('\n') + in2 + QStringLiteral("}\n");
    }
    conf += QStringLiteral("    }\n}\n");
    return conf;
}

// Makes one launch attempt with fresh ports. On failure the process may still be running and the
// ports stay set, so the caller has to call stop(). portClash is only written when nginx exits
// during start-up.
bool NginxFixture::startOnce(QString *error, bool *portClash)
{
    const QDir dir(m_folder->path());
    m_port = freePort();
    m_plainPort = m_plainHttp ? freePort() : 0;
    if (m_port == 0 || (m_plainHttp && m_plainPort == 0)) {
        *error = QStringLiteral("no free port on 127.0.0.1");
        return false;
    }
    // Each start begins with empty logs, as a fresh server would.
    QFile::remove(accessLogPath());
    QFile::remove(errorLogPath());

    const QString confPath = dir.filePath(QStringLiteral("nginx.conf"));
    QFile confFile(confPath);
    if (!confFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || confFile.write(configuration().toUtf8()) < 0) {
        *error = QStringLiteral("cannot write %1").arg(confPath);
        return false;
    }
    // Flushes the buffered text to disk before nginx reads the file.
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
    // "daemon off" keeps the master in the process started here, so this id is the one nginx
    // writes to its pid file.
    m_pid = m_process->processId();

    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // waitForFinished(0) makes QProcess notice an exit at once; no event loop runs in this
        // loop to update state().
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
        // Both listeners have to accept before the server counts as ready.
        if (ready && m_plainHttp) {
            QTcpSocket plainProbe;
            plainProbe.connectToHost(QHostAddress::LocalHost, m_plainPort);
            ready = plainProbe.waitForConnected(200);
            plainProbe.abort();
        }
        if (ready) {
            // The port answers; make sure it is our nginx and not a squatter.
            QFile pidFile(dir.filePath(QStringLiteral("nginx.pid")));
            // The port may answer a moment before the pid file is written, so a missing or
            // different id is no error here; the loop tries again until the deadline.
            if (pidFile.open(QIODevice::ReadOnly) && pidFile.readAll().trimmed().toLongLong() == m_pid)
                return true;
        }
        QThread::msleep(20);
    }
    *error = QStringLiteral("nginx did not start listening on port %1: %2").arg(m_port).arg(errorLogText());
    return false;
}

// May be called at any time, also when nothing runs. The folder and the logs stay, so they can
// still be read afterwards until the next start removes the logs.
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
    // Waits up to five more seconds until the master's id is gone, then forgets it whatever the
    // outcome.
    if (m_pid > 0) {
        QDeadlineTimer deadline(5000);
        while (pidAlive(m_pid) && !deadline.hasExpired())
            QThread::msleep(10);
        m_pid = 0;
    }
    m_port = 0;
    m_plainPort = 0;
}

// Reads the whole file on each call and returns the entries in the order logged, or an empty list
// when there is no log yet.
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
        // The first six fields are read with at(), which requires them to exist. The later ones
        // use value(), which yields an empty array when absent, so a missing connection becomes 0.
        if (fields.size() < 6)
            continue;
        NginxAccessEntry entry;
        entry.method = QString::fromUtf8(fields.at(0));
        entry.path = QString::fromUtf8(fields.at(1));
        entry.status = fields.at(2).toInt();
        entry.range = QString::fromUtf8(fields.at(3));
        entry.bodyBytesSent = fields.at(4).toLongLong();
        entry.bytesSent = fields.at(5).toLongLong();
        entry.protocol = QString::fromUtf8(fields.value(6));
        entry.connection = fields.value(7).toLongLong();
        entry.ifRange = QString::fromUtf8(fields.value(8));
        entry.contentEncoding = QString::fromUtf8(fields.value(9));
        entries.append(entry);
    }
    return entries;
}

// nginx logs a request when it has finished with it, so the entry can appear after the client has
// its answer; wait here before checking accessLog(). True once at least count entries are there,
// false on timeout. The count covers everything since the last start, not just new requests.
bool NginxFixture::waitForAccessLogEntries(int count, int timeoutMs) const
{
    // Keeps the event loop running, so an in-process client can finish.
    return QTest::qWaitFor([this, count] { return accessLog().size() >= count; }, timeoutMs);
}

} // namespace orvel::test
