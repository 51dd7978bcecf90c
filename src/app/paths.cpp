#include "app/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace orvel::paths {

// "OrvelGames" is a fixed folder name, deliberately not derived from the
// organisation name, so renaming the studio never moves anyone's data.
QString dataDirectory()
{
    const QDir base(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return base.filePath(QStringLiteral("OrvelGames/Launcher"));
}

QString configFilePath()
{
    return QDir(dataDirectory()).filePath(QStringLiteral("launcher.json"));
}

QString logsDirectory()
{
    return QDir(dataDirectory()).filePath(QStringLiteral("logs"));
}

QString defaultGamesDirectory()
{
    const QDir home(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    return home.filePath(QStringLiteral("OrvelGames/Games"));
}

bool ensureDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isDir())
        return true;
    return QDir(path).mkpath(QStringLiteral("."));
}

} // namespace orvel::paths
