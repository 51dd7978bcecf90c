#pragma once

#include <QString>

namespace orvel {

// The launcher's own folders and files. Computed anew on every call, so a
// test that switches QStandardPaths to test mode sees the change at once.
namespace paths {

QString dataDirectory();
QString configFilePath();
QString logsDirectory();
QString defaultGamesDirectory();
bool ensureDirectory(const QString &path);

} // namespace paths

} // namespace orvel
