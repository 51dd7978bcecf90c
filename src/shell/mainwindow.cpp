#include "shell/mainwindow.h"

#include "app/configmanager.h"
#include "data/gameprofile.h"

namespace orvel {

MainWindow::MainWindow(ConfigManager *config, GameManager *game, ApiClient *api, QWidget *parent)
    : QWidget(parent)
    , m_config(config)
    , m_game(game)
    , m_api(api)
{
    setWindowTitle(GameProfile::instance().title);
    if (m_config) {
        resize(m_config->intValue(QStringLiteral("window.width"), 1400),
               m_config->intValue(QStringLiteral("window.height"), 850));
    }
}

MainWindow::~MainWindow() = default;

} // namespace orvel
