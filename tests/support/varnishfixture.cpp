/*
 * Runs nginx and varnishd as a pair that point at each other: nginx forwards /cached/ to a Unix
 * socket, and varnishd, listening there, fetches from nginx's plain HTTP port. The constructor
 * settles the socket path and the nginx location. start() brings nginx up first, because its port
 * goes on varnishd's command line, and then waits until the socket accepts. m_folder is null when
 * the folder could not be prepared, and start() then fails with a message.
 */
#include "varnishfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace orvel::test {

VarnishFixture::VarnishFixture()
    // A socket instead of a port: nothing to collide with, and it is known
    // before nginx starts. Under /tmp, since a socket path is short.
    : m_folder(std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/orvel-varnish-XXXXXX")))
{
    m_nginx.setPlainHttpEnabled(true);
    // varnishd drops to its own users, and nginx's workers reach the socket.
    if (m_folder->isValid()
        && QFile::setPermissions(m_folder->path(), QFile::ReadOwner | QFile::WriteOwner
                                     | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                     | QFile::ReadOther | QFile::ExeOther)) {
        // The ":/" after the socket path gives proxy_pass a URI, so nginx replaces the matched
        // /cached/ with /: a request for /cached/a.bin reaches varnish as /a.bin.
        m_nginx.addLocation(QStringLiteral("/cached/"),
                            QStringLiteral("proxy_pass http://unix:") + socketPath()
                                + QStringLiteral(":/; proxy_http_version 1.1; "
                                                 "proxy_set_header Connection \"\";"));
    } else {
        m_folder.reset();
    }
}

VarnishFixture::~VarnishFixture()
{
    stop();
}

QString VarnishFixture::executable()
{
    const QString debian = QStringLiteral("/usr/sbin/varnishd");
    // Tried by full path first, since /usr/sbin is often not on an ordinary user's PATH.
    if (QFileInfo(debian).isExecutable())
        return debian;
    return QStandardPaths::findExecutable(QStringLiteral("varnishd"));
}

QString VarnishFixture::socketPath() const
{
    return m_folder ? QDir(m_folder->path()).filePath(QStringLiteral("varnish.sock")) : QString();
}

QUrl VarnishFixture::url(const QString &path) const
{
    // "/a.bin" and "a.bin" both become /cached/a.bin; one leading slash is dropped at most.
    QString target = path;
    if (target.startsWith(QLatin1Char('/')))
        target.remove(0, 1);
    return m_nginx.url(QStringLiteral("/cached/") + target);
}

bool VarnishFixture::start(QString *error)
{
    // startVarnish() writes through its pointer without a null check, so it gets a real string
    // even when the caller passed none.
    QString ignored;
    QString &message = error ? *error : ignored;
    // A repeated start() begins from nothing running, and m_process is free to be replaced.
    stop();
    if (executable().isEmpty()) {
        message = QStringLiteral("varnish is not installed (neither /usr/sbin/varnishd nor on PATH)");
        return false;
    }
    if (!m_folder || !m_folder->isValid()) {
        message = QStringLiteral("cannot create the varnish folder");
        return false;
    }
    if (!m_nginx.start(&message))
        return false;
    if (!startVarnish(&message)) {
        // nginx is already up here; a failed start leaves neither process behind.
        stop();
        return false;
    }
    return true;
}

bool VarnishFixture::startVarnish(QString *error)
{
    const QDir dir(m_folder->path());
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(executable());
    // With -F varnishd stays in the foreground, so the QProcess follows the daemon itself and
    // stop() can end it. The socket's mode 666 lets nginx workers of another user connect.
    m_process->setArguments({
        QStringLiteral("-F"),
        QStringLiteral("-a"), socketPath() + QStringLiteral(",mode=666"),
        QStringLiteral("-b"), QStringLiteral("127.0.0.1:%1").arg(m_nginx.plainHttpPort()),
        QStringLiteral("-n"), dir.filePath(QStringLiteral("work")),
        QStringLiteral("-s"), QStringLiteral("malloc,64m"),
        // No management port: nothing on the network beyond the socket.
        QStringLiteral("-T"), QStringLiteral("none"),
    });
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(dir.filePath(QStringLiteral("varnish.log")));
#ifdef Q_OS_LINUX
    // Runs in the child before varnishd is executed: the kernel then sends it SIGTERM when the
    // thread that started it ends, even if stop() never ran.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_process->start();
    if (!m_process->waitForStarted(5000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(executable(), m_process->errorString());
        return false;
    }
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_process->state() != QProcess::Running) {
            QFile log(dir.filePath(QStringLiteral("varnish.log")));
            *error = QStringLiteral("varnishd exited at start-up: %1")
                         .arg(log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()).trimmed()
                                                             : QString());
            return false;
        }
        // A started process may not listen yet; only an accepted connection shows that it does.
        // Each try uses a new socket.
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    *error = QStringLiteral("varnishd did not start listening on %1").arg(socketPath());
    return false;
}

void VarnishFixture::stop()
{
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            // SIGTERM gets ten seconds for an orderly exit before the process is killed.
            if (!m_process->waitForFinished(10000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
    }
    // nginx goes last, as varnish's origin, and also when varnish was never started.
    m_nginx.stop();
}

} // namespace orvel::test
