#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace orvel {

class ConfigManager;
class GameManager;
enum class GameState;

// The launcher's presence in the notification area while the tray setting
// is on: the game's state as tooltip, a click to restore, and a small menu.
// The Qt tray icon and its menu exist only while the tray is in use. A
// panel that starts after the launcher (the usual order at session start)
// brings the tray late: its arrival is watched for the first minutes.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    TrayIcon(ConfigManager *config, GameManager *game, QObject *parent = nullptr);
    ~TrayIcon() override;

    void setEnabled(bool enabled);
    bool isActive() const;
    void showHiddenNotice();
    // Whether the desktop has a tray now; the probe replaces Qt's answer
    // (an empty one restores it), so that a test can bring a tray along.
    static bool isSystemTrayAvailable();
    static void setAvailabilityProbe(std::function<bool()> probe);
    // The last answer seen, followed while the watch runs.
    bool isAvailable() const { return m_available; }
    bool isWatching() const;
    // Asks the desktop again now, and keeps asking for the next minutes.
    void watchAvailability();

    // For tests and the menu's owner: null while the tray is out of use.
    QSystemTrayIcon *systemTrayIcon() const { return m_icon; }
    QMenu *menu() const { return m_menu; }
    QAction *headerAction() const { return m_header; }
    bool noticeShown() const { return m_noticeShown; }
    // Whether the desktop took the notice (false where it has no service).
    bool noticeDelivered() const { return m_noticeDelivered; }

signals:
    void restoreRequested();
    void quitRequested();
    void availabilityChanged(bool available);

private:
    void updateToolTip(GameState state, const QString &detail);
    void checkAvailability();
    void createIcon();

    ConfigManager *m_config = nullptr; // not owned
    GameManager *m_game = nullptr;     // not owned
    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr; // no parent: a menu must not be a child of a QObject
    QAction *m_header = nullptr;
    QAction *m_open = nullptr;
    QAction *m_quit = nullptr;
    bool m_noticeShown = false;
    bool m_noticeDelivered = false;
    bool m_wanted = false;
    bool m_available = false;
    QTimer *m_watch = nullptr;
    QElapsedTimer m_watchStarted;
};

} // namespace orvel
