#pragma once

class QString;
class QSystemTrayIcon;

namespace orvel::desktop {

// A short notice drawn by the desktop itself, in its own colours: the
// system's notification on Windows, the session's notification service on
// Linux. Where the desktop has none nothing is shown (Qt's own balloon
// fallback is unreadable on a dark panel). Returns whether it was sent.
bool showNotice(QSystemTrayIcon *icon, const QString &title, const QString &text, int msecs);

} // namespace orvel::desktop
