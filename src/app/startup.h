#pragma once

#include <QStringList>

namespace orvel {

// Decisions of the start-up sequence that need no application object, kept
// apart so they can be tested without starting the launcher.
namespace startup {

// The one switch the command line knows; exact and case-sensitive, anywhere.
bool hasAutostartSwitch(const QStringList &arguments);
// Only a start by the autostart entry, with the tray wanted and present,
// leaves the main window hidden.
bool opensToTray(const QStringList &arguments, bool minimizeToTray, bool trayAvailable);

} // namespace startup

} // namespace orvel
