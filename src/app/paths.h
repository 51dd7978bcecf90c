#pragma once

#include <QString>

namespace orvel {

// The launcher's own folders and files. Computed anew on every call, so a
// test that switches QStandardPaths to test mode sees the change at once.
namespace paths {

QString dataDirectory();
QString configFilePath();
// Windows: "logs" in the data folder. Elsewhere under the XDG state folder
// ($XDG_STATE_HOME, by default ~/.local/state), where logs belong.
QString logsDirectory();
// Where earlier builds wrote their logs; the same as logsDirectory() on
// Windows.
QString earlierLogsDirectory();
QString defaultGamesDirectory();
bool ensureDirectory(const QString &path);

} // namespace paths

} // namespace orvel
