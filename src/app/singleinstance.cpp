#include "app/singleinstance.h"

#include "app/logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace orvel {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kAnswerTimeoutMs = 5000;
const QByteArray kAcknowledged = QByteArrayLiteral("ok\n");

QString userName()
{
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    return name;
}

} // namespace

SingleInstance::SingleInstance(const QString &dataDirectory, QObject *parent)
    : QObject(parent)
    , m_dataDirectory(dataDirectory)
    , m_name(serverName(dataDirectory))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString &dataDirectory)
{
    const QByteArray key = (userName() + QLatin1Char('\n') + QDir::cleanPath(dataDirectory)).toUtf8();
    const QString name = QStringLiteral("OrvelLauncher-%1")
                             .arg(QString::fromLatin1(
                                 QCryptographicHash::hash(key, QCryptographicHash::Sha256)
                                     .toHex()
                                     .left(20)));
#ifdef Q_OS_UNIX
    // The user's own runtime folder where the session has one; Qt's default
    // is the shared temporary folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name);
#endif
    return name;
}

bool SingleInstance::claim(const QByteArray &request)
{
    // Two starts in the same instant would both find no one listening; the
    // lock lets one of them decide at a time. A lock left by a crash is
    // stale once its process is gone, and QLockFile takes it over.
    QLockFile lock(QDir(m_dataDirectory).filePath(QStringLiteral("instance.lock")));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(kAnswerTimeoutMs))
        qCWarning(lcApp) << "Could not take the instance lock:" << int(lock.error());

    // A launcher that is still starting may take a moment to answer; one
    // that accepts and never answers is given up on.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (deliver(request)) {
        case Delivery::Delivered:
            return false;
        case Delivery::NoAnswer:
            continue;
        case Delivery::NoServer:
            if (listen())
                return true;
            continue;
        }
    }
    qCWarning(lcApp) << "Another start cannot reach this launcher:" << m_name;
    return true;
}

SingleInstance::Delivery SingleInstance::deliver(const QByteArray &request)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return Delivery::NoServer;
    socket.write(request + '\n');
    // Not waitForBytesWritten(): it answers false once the bytes are gone.
    socket.flush();
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(kAnswerTimeoutMs))
        answer += socket.readAll();
    return answer == kAcknowledged ? Delivery::Delivered : Delivery::NoAnswer;
}

bool SingleInstance::listen()
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    }
    if (m_server->listen(m_name))
        return true;
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // Taken over only when nothing accepts on it any more: the launcher
        // that made it is gone, not merely slow.
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(kConnectTimeoutMs))
            return false;
        qCInfo(lcApp) << "Taking over the socket of a launcher that ended early";
        QLocalServer::removeServer(m_name);
        if (m_server->listen(m_name))
            return true;
    }
    qCWarning(lcApp) << "Single-instance socket:" << m_server->errorString();
    return false;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // A line is a word; anything longer is not one of ours.
                if (socket->bytesAvailable() > 64)
                    socket->abort();
                return;
            }
            const QByteArray request = socket->readLine(64).trimmed();
            socket->write(kAcknowledged);
            socket->flush();
            emit requestReceived(request);
        });
    }
}

} // namespace orvel
