#pragma once

#include "shell/framelesswindow.h"

#include <QPointer>

class QCloseEvent;
class QStackedWidget;

namespace orvel {

class ActionBar;
class ApiClient;
class ConfigManager;
class GameManager;
class ModalDialog;
class SettingsPage;
class TitleBar;
class TrayIcon;
enum class GameState;

// The launcher's only top-level window: title bar, page stack and action
// bar on one frameless surface, wired to the orchestrator. It presents the
// orchestrator's errors, keeps its geometry across runs, hides to the tray
// when asked, and guards closing while files are downloaded or verified.
class MainWindow : public FramelessWindow
{
    Q_OBJECT

public:
    MainWindow(ConfigManager *config, GameManager *game, ApiClient *api,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    void showPage(int index);

    TitleBar *titleBar() const { return m_titleBar; }
    ActionBar *actionBar() const { return m_actionBar; }
    QStackedWidget *pageStack() const { return m_stack; }
    TrayIcon *trayIcon() const { return m_tray; }

    // The window title for a state: the game title, and in the busy
    // states what is happening.
    static QString titleFor(const QString &gameTitle, GameState state, const QString &detail);

public slots:
    void restoreFromTray();
    // A second start of the launcher: the window comes to the front as it
    // is (maximised stays maximised), from the tray or the taskbar.
    void bringForward();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void hideToTray();
    void saveWindowGeometry();
    void restoreWindowGeometry();
    void presentError(const QString &message, const QString &detail);
    void onStateChanged(GameState state, const QString &detail);
    void followTraySetting();
    void quitFromTray();
    void buildRemainingPages();

    ConfigManager *m_config = nullptr; // not owned
    GameManager *m_game = nullptr;     // not owned
    ApiClient *m_api = nullptr;        // not owned
    TitleBar *m_titleBar = nullptr;
    ActionBar *m_actionBar = nullptr;
    QStackedWidget *m_stack = nullptr;
    TrayIcon *m_tray = nullptr;
    SettingsPage *m_settingsPage = nullptr; // built after the first paint
    bool m_hidingToTray = false;
    int m_restores = 0;
    bool m_pagesBuilt = false;
    // Set once the application has begun to quit (tray, signal, session
    // end): the windows it closes then are not asked about downloads.
    bool m_quitting = false;
    // The open "close anyway?" question, and its yes while it closes.
    QPointer<ModalDialog> m_closeQuestion;
    bool m_closeConfirmed = false;
};

} // namespace orvel
