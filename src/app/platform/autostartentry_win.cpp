/*
 * Stores the autostart command as a single string value under the current user's Run key, through
 * QSettings in its native registry format. Reading and comparing use that value directly, while
 * write() and remove() both end in finish(), which reports whether the change went through.
 */
#include "app/platform/autostartentry.h"

#ifdef Q_OS_WIN

#include <QDebug>
#include <QSettings>

namespace orvel {

namespace {

const QString kRunKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kValueName = QStringLiteral("OrvelLauncher");

bool finish(QSettings &settings, QString *status)
{
    // status() reflects registry errors only after the change has been synchronised, so sync() has
    // to come first.
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    if (status) {
        status->clear();
        QDebug(status).nospace().noquote() << settings.status();
    }
    return false;
}

} // namespace

bool AutostartEntry::isSupported()
{
    return true;
}

QString AutostartEntry::read()
{
    const QSettings settings(kRunKey, QSettings::NativeFormat);
    // A missing value converts to an empty string, which callers take as no entry.
    return settings.value(kValueName).toString();
}

bool AutostartEntry::isCurrent(const QString &command)
{
    return read() == command;
}

bool AutostartEntry::write(const QString &command, QString *status)
{
    QSettings settings(kRunKey, QSettings::NativeFormat);
    settings.setValue(kValueName, command);
    return finish(settings, status);
}

bool AutostartEntry::remove(QString *status)
{
    QSettings settings(kRunKey, QSettings::NativeFormat);
    settings.remove(kValueName);
    return finish(settings, status);
}

} // namespace orvel

#endif // Q_OS_WIN
