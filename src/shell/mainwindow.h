#pragma once

#include <QWidget>

namespace orvel {

class ApiClient;
class ConfigManager;
class GameManager;

// Placeholder for the real main window: a plain window titled with the game
// title, so that start-up, tray decision and teardown can run end to end
// until the frameless window with its pages replaces it.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    MainWindow(ConfigManager *config, GameManager *game, ApiClient *api,
               QWidget *parent = nullptr);
    ~MainWindow() override;

private:
    ConfigManager *m_config = nullptr; // not owned
    GameManager *m_game = nullptr;     // not owned
    ApiClient *m_api = nullptr;        // not owned
};

} // namespace orvel
