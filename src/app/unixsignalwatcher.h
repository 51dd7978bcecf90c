#pragma once

#include <QObject>
#include <QtGlobal>

#ifdef Q_OS_UNIX

#include <QList>

class QSocketNotifier;

namespace orvel {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread, so a
// session that ends still runs the normal teardown. The handler only writes
// the signal number into a pipe; everything else happens in the event loop.
// One watcher per process.
class UnixSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit UnixSignalWatcher(QObject *parent = nullptr);
    ~UnixSignalWatcher() override;

    // Starts catching the signal; false when it could not be set up.
    bool watch(int signalNumber);

signals:
    void signalReceived(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
    QList<int> m_watched;
};

} // namespace orvel

#endif // Q_OS_UNIX
