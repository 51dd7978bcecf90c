#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace orvel {

class ConfigManager;
class GameManager;
enum class GameState;

// The launcher's presence in the notification area while the tray setting
// is on: the game's state as tooltip, a click to restore, and a small menu.
// The Qt tray icon and its menu exist only while the tray is in use.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    TrayIcon(ConfigManager *config, GameManager *game, QObject *parent = nullptr);
    ~TrayIcon() override;

    void setEnabled(bool enabled);
    bool isActive() const;
    void showHiddenNotice();
    static bool isSystemTrayAvailable();

    // For tests and the menu's owner: null while the tray is out of use.
    QSystemTrayIcon *systemTrayIcon() const { return m_icon; }
    QMenu *menu() const { return m_menu; }
    QAction *headerAction() const { return m_header; }
    bool noticeShown() const { return m_noticeShown; }

signals:
    void restoreRequested();
    void quitRequested();

private:
    void updateToolTip(GameState state, const QString &detail);

    ConfigManager *m_config = nullptr; // not owned
    GameManager *m_game = nullptr;     // not owned
    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr; // no parent: a menu must not be a child of a QObject
    QAction *m_header = nullptr;
    QAction *m_open = nullptr;
    QAction *m_quit = nullptr;
    bool m_noticeShown = false;
};

} // namespace orvel
