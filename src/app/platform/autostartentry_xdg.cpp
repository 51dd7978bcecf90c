#include "app/platform/autostartentry.h"

#ifndef Q_OS_WIN

#include "app/atomicwrite.h"
#include "app/autostart.h"
#include "app/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace orvel {

bool AutostartEntry::isSupported()
{
    return true;
}

QString AutostartEntry::desktopEntryPath()
{
    // GenericConfigLocation follows XDG_CONFIG_HOME, which is where the
    // autostart folder of the desktop lives.
    const QDir config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return config.filePath(QStringLiteral("autostart/OrvelLauncher.desktop"));
}

QString AutostartEntry::read()
{
    QFile file(desktopEntryPath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return autostart::execLineFromDesktopEntry(QString::fromUtf8(file.readAll()));
}

bool AutostartEntry::write(const QString &command, QString *status)
{
    const QString path = desktopEntryPath();
    if (!paths::ensureDirectory(QFileInfo(path).absolutePath())) {
        if (status)
            *status = QStringLiteral("cannot create %1").arg(QFileInfo(path).absolutePath());
        return false;
    }
    return writeFileAtomically(path, autostart::desktopEntryContents(command).toUtf8(), status)
           == AtomicWrite::Written;
}

bool AutostartEntry::remove(QString *status)
{
    QFile file(desktopEntryPath());
    if (!file.exists())
        return true;
    if (file.remove())
        return true;
    if (status)
        *status = file.errorString();
    return false;
}

} // namespace orvel

#endif // !Q_OS_WIN
