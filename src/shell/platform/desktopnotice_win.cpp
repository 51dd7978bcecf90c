#include "shell/platform/desktopnotice.h"

#ifdef Q_OS_WIN

#include <QString>
#include <QSystemTrayIcon>

namespace orvel::desktop {

bool showNotice(QSystemTrayIcon *icon, const QString &title, const QString &text, int msecs)
{
    // Windows draws tray messages as its own notifications.
    if (!icon || !QSystemTrayIcon::supportsMessages())
        return false;
    icon->showMessage(title, text, QSystemTrayIcon::Information, msecs);
    return true;
}

} // namespace orvel::desktop

#endif
