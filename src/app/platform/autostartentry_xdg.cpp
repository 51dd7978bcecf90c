/*
 * Keeps the autostart command in a desktop entry file in the XDG autostart folder. Two file names
 * are in play, the current one and a legacy one: reading and comparing use the first that opens,
 * writing creates the current one and then deletes the legacy one, and removing deletes both. The
 * text of the entry is built and parsed by the helpers in autostart; this code handles the files.
 */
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

namespace {

QString autostartFolder()
{
    // GenericConfigLocation follows XDG_CONFIG_HOME, which is where the
    // autostart folder of the desktop lives.
    const QDir config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return config.filePath(QStringLiteral("autostart"));
}

// An absent file counts as success, so callers need not check first.
bool removeIfPresent(const QString &path, QString *status)
{
    QFile file(path);
    if (!file.exists() || file.remove())
        return true;
    if (status)
        *status = QStringLiteral("cannot remove %1: %2").arg(path, file.errorString());
    return false;
}

} // namespace

QString AutostartEntry::desktopEntryPath()
{
    return QDir(autostartFolder()).filePath(QStringLiteral(ORVEL_APP_ID ".desktop"));
}

QString AutostartEntry::legacyDesktopEntryPath()
{
    return QDir(autostartFolder()).filePath(QStringLiteral("OrvelLauncher.desktop"));
}

// The first file that opens settles the answer. If its program is gone the result is empty, and
// the legacy file is not consulted.
QString AutostartEntry::read()
{
    for (const QString &path : {desktopEntryPath(), legacyDesktopEntryPath()}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString contents = QString::fromUtf8(file.readAll());
        // The session skips an entry whose TryExec names no program.
        const QString tryExec = autostart::tryExecFromDesktopEntry(contents);
        if (!tryExec.isEmpty()) {
            // A TryExec with a slash is used as a path; a bare name is looked up in PATH, as the
            // session does.
            const QString program = tryExec.contains(QLatin1Char('/'))
                                        ? tryExec
                                        : QStandardPaths::findExecutable(tryExec);
            const QFileInfo info(program);
            if (program.isEmpty() || !info.isFile() || !info.isExecutable())
                return QString();
        }
        return autostart::execLineFromDesktopEntry(contents);
    }
    return QString();
}

// Compares the whole file byte for byte, not just the command, so an entry with the right Exec
// line but other keys changed is reported as not current.
bool AutostartEntry::isCurrent(const QString &command)
{
    // The same file read() takes the command from.
    for (const QString &path : {desktopEntryPath(), legacyDesktopEntryPath()}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            return file.readAll() == autostart::desktopEntryContents(command).toUtf8();
    }
    return false;
}

bool AutostartEntry::write(const QString &command, QString *status)
{
    const QString path = desktopEntryPath();
    if (!paths::ensureDirectory(QFileInfo(path).absolutePath())) {
        if (status)
            *status = QStringLiteral("cannot create %1").arg(QFileInfo(path).absolutePath());
        return false;
    }
    // The new entry is in place before the legacy one is deleted, so a failed write leaves the old
    // entry working. If only the deletion fails, the result is false although the new entry
    // exists.
    if (writeFileAtomically(path, autostart::desktopEntryContents(command).toUtf8(), status)
        != AtomicWrite::Written)
        return false;
    // An entry under the earlier name would start a second launcher.
    return removeIfPresent(legacyDesktopEntryPath(), status);
}

bool AutostartEntry::remove(QString *status)
{
    return removeIfPresent(desktopEntryPath(), status)
           && removeIfPresent(legacyDesktopEntryPath(), status);
}

} // namespace orvel

#endif // !Q_OS_WIN
