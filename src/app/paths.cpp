#include "app/paths.h"

#include <QDir>
#include <QFile>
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
#ifdef Q_OS_WIN
    return earlierLogsDirectory();
#else
    // Qt 6.4 has no location for the state folder. Test mode keeps it below
    // the test home, as it does with every other location.
    QString state;
    if (QStandardPaths::isTestModeEnabled()) {
        state = QDir(QStandardPaths::writableLocation(QStandardPaths::HomeLocation))
                    .filePath(QStringLiteral(".qttest/state"));
    } else {
        // A relative value is invalid and to be ignored.
        state = QFile::decodeName(qgetenv("XDG_STATE_HOME"));
        if (!QDir::isAbsolutePath(state)) {
            state = QDir(QStandardPaths::writableLocation(QStandardPaths::HomeLocation))
                        .filePath(QStringLiteral(".local/state"));
        }
    }
    return QDir(QDir::cleanPath(state)).filePath(QStringLiteral("OrvelGames/Launcher/logs"));
#endif
}

QString earlierLogsDirectory()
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
