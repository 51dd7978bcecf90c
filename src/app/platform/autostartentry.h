#pragma once

#include <QString>

namespace orvel {

// Where this system keeps the entry that starts a program with the user's
// session. Windows: the current user's Run key. Unix: the XDG autostart
// folder. Callers log; this layer only reports.
class AutostartEntry
{
public:
    AutostartEntry() = delete;

    static bool isSupported();
    // The stored command, empty when there is none or the desktop would not
    // run it (switched off in its own settings, or its program is gone).
    static QString read();
    // On failure, status tells why, in a form fit for the log.
    static bool write(const QString &command, QString *status);
    // Removing an entry that does not exist succeeds.
    static bool remove(QString *status);
    // True when the stored entry is exactly what write(command) would store.
    static bool isCurrent(const QString &command);

#ifndef Q_OS_WIN
    // $XDG_CONFIG_HOME/autostart/<application id>.desktop, named like the
    // installed desktop entry.
    static QString desktopEntryPath();
    // $XDG_CONFIG_HOME/autostart/OrvelLauncher.desktop, the name that
    // earlier builds wrote; still read, and removed once the new one exists.
    static QString legacyDesktopEntryPath();
#endif
};

} // namespace orvel
