/*
 * Sends the notice to the session's notification service over D-Bus. It returns false when the
 * service is not registered or the build has no D-Bus support; the tray icon is not used.
 */
#include "shell/platform/desktopnotice.h"

#ifndef Q_OS_WIN

#include <QString>

#ifdef ORVEL_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>
#endif

namespace orvel::desktop {

bool showNotice(QSystemTrayIcon *, const QString &title, const QString &text, int msecs)
{
#ifdef ORVEL_HAVE_DBUS
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Checked first because send() only reports that the message was queued, not that anyone
    // received it.
    if (!bus.isConnected() || !bus.interface()
        || !bus.interface()->isServiceRegistered(service).value())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/Notifications"), service,
        QStringLiteral("Notify"));
    const QString entry = QGuiApplication::desktopFileName();
    // The urgency has to travel as a D-Bus byte; a plain 0 would be sent as a 32-bit integer.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), entry},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(0))}};
    // Order and exact types form the call's signature. The uint(0) replaces no earlier notice, and
    // the empty list offers no actions.
    call << QGuiApplication::applicationDisplayName() << uint(0) << entry << title << text
         << QStringList() << hints << msecs;
    // Nothing waits for the answer: a notice is never worth a stall.
    return bus.send(call);
#else
    Q_UNUSED(title);
    Q_UNUSED(text);
    Q_UNUSED(msecs);
    return false;
#endif
}

} // namespace orvel::desktop

#endif
