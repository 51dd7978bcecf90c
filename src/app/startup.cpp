/*
 * Pure functions of their arguments: the tray decision needs the switch and both flags, so one
 * missing shows the window.
 */
#include "app/startup.h"

namespace orvel::startup {

bool hasAutostartSwitch(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--autostart"), Qt::CaseSensitive);
}

bool opensToTray(const QStringList &arguments, bool minimizeToTray, bool trayAvailable)
{
    return hasAutostartSwitch(arguments) && minimizeToTray && trayAvailable;
}

} // namespace orvel::startup
