// The hide notice reaches the desktop's notification service, drawn in the
// desktop's colours, and nothing is shown where there is no service. A
// private session bus stands in for the desktop's.

#include "app/configmanager.h"
#include "game/gamemanager.h"
#include "net/apiclient.h"
#include "shell/platform/desktopnotice.h"
#include "shell/trayicon.h"
#include "support/temporaryhome.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

#ifdef ORVEL_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#endif

#include <memory>

using namespace orvel;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

#ifdef ORVEL_HAVE_DBUS
// What a notification daemon receives.
class NotificationSink : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice
    {
        QString application;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout = 0;
    };
    // In the order of arrival; its size also supplies the ids that Notify returns.
    QList<Notice> received;

public slots:
    // The bus finds this slot by its name and parameter types, so the unused parameters must stay
    // in the list although they have no names.
    uint Notify(const QString &application, uint, const QString &, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &hints, int timeout)
    {
        received.append(Notice{application, summary, body, hints, timeout});
        // Read after the append, so the ids run 1, 2, 3 and are never 0.
        return uint(received.size());
    }
};
#endif

} // namespace

class tst_DesktopNotice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noServiceShowsNothing();
    void theServiceDrawsTheNotice();

private:
    bool registerSink();

    test::TemporaryHome m_home;
#ifdef ORVEL_HAVE_DBUS
    NotificationSink m_sink;
#endif
};

void tst_DesktopNotice::initTestCase()
{
#ifndef ORVEL_HAVE_DBUS
    QSKIP("built without D-Bus: no notice is ever sent");
#else
    // main() unsets the variable when its daemon gives no address, so a failed start ends the test
    // here instead of reaching another bus.
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "the private session bus did not start");
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(m_home.isValid());
#endif
}

void tst_DesktopNotice::cleanupTestCase()
{
#ifdef ORVEL_HAVE_DBUS
    // The name is held from theServiceDrawsTheNotice() until here.
    QDBusConnection::sessionBus().unregisterService(kService);
#endif
}

// Has to run before theServiceDrawsTheNotice(), which registers the service; Qt Test runs the
// slots in the order of their declaration.
void tst_DesktopNotice::noServiceShowsNothing()
{
#ifdef ORVEL_HAVE_DBUS
    // The precondition: with a service on the bus, the refusal checked next would prove nothing.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value());
    QVERIFY(!desktop::showNotice(nullptr, QStringLiteral("Title"), QStringLiteral("Text"), 4000));
#endif
}

void tst_DesktopNotice::theServiceDrawsTheNotice()
{
#ifdef ORVEL_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes onto the bus before the name, so whoever sees the service can already call
    // it. Exporting the slots is what makes Notify callable from the bus.
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_sink,
                               QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(kService));

    // Through the tray, as the window hides: once per run.
    TrayIcon::setAvailabilityProbe([] { return true; });
    // The tray and the game manager are given pointers to these locals, which are declared first
    // and so destroyed last.
    ConfigManager config;
    config.load();
    ApiClient api;
    QNetworkAccessManager network;
    GameManager game(&config, &api, &network);
    TrayIcon tray(&config, &game);
    tray.setEnabled(true);
    tray.showHiddenNotice();
    tray.showHiddenNotice();
    // The probe is static and would outlast this function, so it is reset before the first check
    // that could return early.
    TrayIcon::setAvailabilityProbe({});
    QVERIFY(tray.noticeDelivered());
    // The call arrives through the event loop, which this macro keeps running until the count is
    // right or the time is up.
    QTRY_COMPARE(m_sink.received.size(), 1);
    // Leaves time for a second notice to arrive, so that the count below also covers the repeated
    // call above.
    QTest::qWait(50);
    QCOMPARE(m_sink.received.size(), 1);

    const NotificationSink::Notice notice = m_sink.received.first();
    QCOMPARE(notice.summary, GameProfile::instance().title);
    QCOMPARE(notice.body,
             QStringLiteral("Still running here. Click the icon to bring the launcher back."));
    QCOMPARE(notice.timeout, 4000);
    // Compared with the name that main() sets on the application.
    QCOMPARE(notice.hints.value(QStringLiteral("desktop-entry")).toString(),
             QGuiApplication::desktopFileName());
    tray.setEnabled(false);
#endif
}

// Written out instead of using QTEST_MAIN, because the bus address must be in the environment
// before the application object is made.
int main(int argc, char **argv)
{
    // A session bus of our own, so that nothing reaches the desktop's.
    QProcess daemon;
    // With --nofork the daemon stays the child process that terminate() below reaches, and it
    // prints its address on standard output, from which it is read.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    if (daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000))
        qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.readLine().trimmed());
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    int result = 0;
    {
        // The inner block destroys the test and the application before the daemon they are
        // connected to is stopped.
        QApplication app(argc, argv);
        QGuiApplication::setDesktopFileName(QStringLiteral(ORVEL_APP_ID));
        QApplication::setApplicationDisplayName(QStringLiteral("Orvel Games Launcher"));
        tst_DesktopNotice test;
        result = QTest::qExec(&test, argc, argv);
    }
    daemon.terminate();
    // Gives the daemon five seconds to end by itself before it is killed, so that no process is
    // left behind.
    if (!daemon.waitForFinished(5000))
        daemon.kill();
    return result;
}

#include "tst_desktopnotice.moc"
