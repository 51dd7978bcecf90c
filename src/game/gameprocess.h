#pragma once

#include <QStringList>

class QProcess;

namespace orvel::gameprocess {

// The game belongs to the player, not to the launcher: closing or stopping
// the launcher must not end it. These two calls carry the platform details.

// Called before the start: the game gets a session (or process group) of its
// own, so an interrupt or hang-up aimed at the launcher does not reach it.
void keepApart(QProcess *process);

// Called at teardown for a game that still runs. Destroying the process
// object would kill the game, so it is let go instead: disconnected, without
// a parent, held until the launcher's process ends.
void leaveRunning(QProcess *process);

// Whether the system refuses to start program with these arguments for
// their length alone (one argument or the whole command line, with the
// environment where it counts).
bool argumentsTooLong(const QString &program, const QStringList &arguments);

} // namespace orvel::gameprocess
