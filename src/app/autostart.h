#pragma once

#include <QString>

namespace orvel {

// Starting the launcher with the user's session, with "--autostart". The
// stored entry itself is the only record of whether this is on. On Windows it
// is the current user's Run value; elsewhere an XDG autostart desktop entry.
namespace autostart {

bool isSupported();
// The command the entry should hold for the running executable.
QString command();
// What the entry holds now; empty when there is none.
QString currentEntry();
bool isEnabled();
bool setEnabled(bool enabled);
// Rewrites an entry that names another command; never creates one.
void repairIfStale();

// Platform-free pieces, kept apart so they can be tested anywhere.

// A double-quoted native path followed by " --autostart" (the Run value).
QString quotedCommand(const QString &nativeExecutablePath);
// The raw value of a desktop entry's Exec key that starts the executable
// with "--autostart": the path quoted as one argument, with both the quoting
// and the string escapes of desktop entries applied.
QString desktopExecLine(const QString &executablePath);
// The whole desktop entry file for an Exec value. TryExec names the same
// program, so the session skips the entry once that program is gone, and the
// entry waits for the panel, so the tray is there when the launcher starts.
QString desktopEntryContents(const QString &execLine);
// The raw value of a key of the [Desktop Entry] group; empty when absent.
QString desktopEntryValue(const QString &contents, const QString &key);
// The raw Exec value of the [Desktop Entry] group; empty when the file has
// none or the desktop switched the entry off (Hidden=true, or
// X-GNOME-Autostart-enabled=false).
QString execLineFromDesktopEntry(const QString &contents);
// The TryExec path with the file format's string escapes undone.
QString tryExecFromDesktopEntry(const QString &contents);
// The program an Exec value starts, with the file format's string escapes
// and the quoting of arguments undone; empty when there is none.
QString programFromExecLine(const QString &execLine);
// An entry is stale when there is one and it differs from the command in any
// character, letter case included.
bool isStale(const QString &entry, const QString &command);

} // namespace autostart

} // namespace orvel
