#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;

namespace orvel {

// One launcher per user and configuration folder. The first start listens
// on a local socket named after both; a later one hands its request to it
// and ends, so that two windows never write one configuration. A socket
// left by a launcher that crashed is taken over.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &dataDirectory, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Either becomes the one launcher (true) or delivers request to the
    // launcher already running (false). A guard that cannot be set up lets
    // the start go on: a second window is better than none.
    bool claim(const QByteArray &request);

    // The socket's name for a configuration folder; stable for a user.
    static QString serverName(const QString &dataDirectory);

signals:
    // A later start asked the running launcher for something.
    void requestReceived(const QByteArray &request);

private:
    enum class Delivery { Delivered, NoServer, NoAnswer };
    Delivery deliver(const QByteArray &request);
    bool listen();
    void acceptConnection();

    QString m_dataDirectory;
    QString m_name;
    QLocalServer *m_server = nullptr;
};

} // namespace orvel
