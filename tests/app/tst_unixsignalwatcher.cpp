/*
 * Checks that signals raised in the process come out of the watcher as Qt signals once the event
 * loop runs, and that destroying the watcher brings back the default action; both tests skip off
 * Unix.
 */
#include "app/unixsignalwatcher.h"

#include <QSignalSpy>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace orvel;

class tst_UnixSignalWatcher : public QObject
{
    Q_OBJECT

private slots:
    void deliversOnTheEventLoop();
    void restoresTheDefaultActionWhenGone();
};

void tst_UnixSignalWatcher::deliversOnTheEventLoop()
{
#ifdef Q_OS_UNIX
    UnixSignalWatcher watcher;
    // SIGHUP and SIGINT end the process by default, so a failed watch() has to leave the test
    // before either is raised.
    QVERIFY(watcher.watch(SIGHUP));
    QVERIFY(watcher.watch(SIGINT));
    QSignalSpy spy(&watcher, &UnixSignalWatcher::signalReceived);

    // Delivered through the pipe, never from inside the handler itself.
    ::raise(SIGHUP);
    ::raise(SIGINT);
    // No event loop has run since the raises; qWaitFor below spins it for up to 5 seconds.
    QCOMPARE(spy.count(), 0);
    QVERIFY(QTest::qWaitFor([&] { return spy.count() == 2; }, 5000));
    QCOMPARE(spy.at(0).at(0).toInt(), int(SIGHUP));
    QCOMPARE(spy.at(1).at(0).toInt(), int(SIGINT));
#else
    QSKIP("Unix only");
#endif
}

void tst_UnixSignalWatcher::restoresTheDefaultActionWhenGone()
{
#ifdef Q_OS_UNIX
    {
        UnixSignalWatcher watcher;
        QVERIFY(watcher.watch(SIGTERM));
        struct sigaction current = {};
        ::sigaction(SIGTERM, nullptr, &current);
        QVERIFY(current.sa_handler != SIG_DFL);
    }
    // The inner scope has already destroyed the watcher, so this reads the action left after its
    // destructor.
    struct sigaction after = {};
    ::sigaction(SIGTERM, nullptr, &after);
    QVERIFY(after.sa_handler == SIG_DFL);
#else
    QSKIP("Unix only");
#endif
}

QTEST_GUILESS_MAIN(tst_UnixSignalWatcher)
#include "tst_unixsignalwatcher.moc"
