#include "shell/trayicon.h"

#include "app/logging.h"
#include "data/gameprofile.h"
#include "game/gamemanager.h"

#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace orvel {

TrayIcon::TrayIcon(ConfigManager *config, GameManager *game, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_game(game)
{
    if (m_game)
        connect(m_game, &GameManager::stateChanged, this, &TrayIcon::updateToolTip);
}

TrayIcon::~TrayIcon()
{
    // The menu has no parent, so it goes with us.
    delete m_menu;
}

bool TrayIcon::isSystemTrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::isActive() const
{
    return m_icon && m_icon->isVisible();
}

void TrayIcon::setEnabled(bool enabled)
{
    if (!enabled) {
        if (m_icon) {
            m_icon->setVisible(false);
            m_icon->deleteLater();
            m_menu->deleteLater();
            m_icon = nullptr;
            m_menu = nullptr;
            m_header = m_open = m_quit = nullptr;
        }
        QGuiApplication::setQuitOnLastWindowClosed(true);
        return;
    }

    if (!isSystemTrayAvailable()) {
        qCWarning(lcUi) << "Tray requested but this desktop has no system tray";
        return;
    }
    if (m_icon)
        return;

    const QString title = GameProfile::instance().title;
    m_icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/orvel-mark.png")), this);
    m_icon->setToolTip(title);

    m_menu = new QMenu;
    m_header = m_menu->addAction(title);
    m_header->setEnabled(false);
    m_menu->addSeparator();
    m_open = m_menu->addAction(QStringLiteral("Open launcher"));
    connect(m_open, &QAction::triggered, this, &TrayIcon::restoreRequested);
    m_menu->addSeparator();
    m_quit = m_menu->addAction(QStringLiteral("Quit"));
    connect(m_quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    m_icon->setContextMenu(m_menu);

    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit restoreRequested();
            });

    m_icon->setVisible(true);
    if (m_game)
        updateToolTip(m_game->state(), m_game->stateDetail());
    QGuiApplication::setQuitOnLastWindowClosed(false);
    qCInfo(lcUi) << "Tray icon active";
}

void TrayIcon::updateToolTip(GameState state, const QString &detail)
{
    if (!m_icon)
        return;
    const QString text = detail.isEmpty() ? GameManager::stateName(state) : detail;
    m_icon->setToolTip(QStringLiteral("%1\n%2").arg(GameProfile::instance().title, text));
    if (m_header)
        m_header->setText(text);
}

void TrayIcon::showHiddenNotice()
{
    if (!m_icon || m_noticeShown)
        return;
    m_noticeShown = true;
    m_icon->showMessage(GameProfile::instance().title,
                        QStringLiteral("Still running here. Click the icon to bring the launcher back."),
                        QSystemTrayIcon::Information, 4000);
}

} // namespace orvel
