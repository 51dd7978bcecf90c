#include "app/platform/autostartentry.h"

#ifndef Q_OS_WIN

#include "app/autostart.h"
#include "app/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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
    // Unbuffered, so a short write shows in the count: a buffered QSaveFile
    // would commit a truncated entry and call it a success.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (status)
            *status = file.errorString();
        return false;
    }
    const QByteArray contents = autostart::desktopEntryContents(command).toUtf8();
    const qint64 written = file.write(contents);
    if (written != contents.size()) {
        if (status) {
            *status = written < 0 ? file.errorString()
                                  : QStringLiteral("only %1 of %2 bytes written")
                                        .arg(written)
                                        .arg(contents.size());
        }
        file.cancelWriting();
        file.commit(); // discards the temporary file; the old entry stays
        return false;
    }
    if (!file.commit()) {
        if (status)
            *status = file.errorString();
        return false;
    }
    return true;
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
