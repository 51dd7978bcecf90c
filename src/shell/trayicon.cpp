/*
 * Keeps the launcher reachable from the desktop's notification area. setEnabled() records the wish
 * and, if a tray is there, has createIcon() build icon and menu; otherwise a timer repeats the
 * question, and checkAvailability() builds them when the tray turns up late. Game state changes
 * flow into the tooltip and the menu's header, while clicks leave as signals. The icon's existence
 * also decides whether closing the last window ends the process, so both are changed together.
 */
#include "shell/trayicon.h"

#include "app/logging.h"
#include "data/gameprofile.h"
#include "game/gamemanager.h"
#include "shell/platform/desktopnotice.h"
#include "theme/theme.h"

#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace orvel {

namespace {

// How often, and for how long after start or a toggle, the desktop is asked
// again whether it has a tray: long enough for a slow session to bring up
// its panel, short enough not to poll for the whole run.
constexpr int kWatchIntervalMs = 2000;
// 180000 ms, so about 90 questions at the interval above.
constexpr qint64 kWatchWindowMs = 3 * 60 * 1000;

std::function<bool()> &availabilityProbe()
{
    // Empty until a probe is set, and an empty std::function tests false, which sends
    // isSystemTrayAvailable() on to Qt.
    static std::function<bool()> probe;
    return probe;
}

// The menu in the launcher's colours: the stock style draws a disabled
// entry embossed, brighter than the enabled ones on a dark menu.
QString menuStyleSheet()
{
    using namespace theme::color;
    return QStringLiteral("QMenu { background-color: %1; border: 1px solid %2; padding: 4px; }"
                          "QMenu::item { color: %3; padding: 6px 20px 6px 14px;"
                          " border-radius: 4px; background-color: transparent; }"
                          "QMenu::item:selected { background-color: %4; }"
                          "QMenu::item:disabled { color: %5; background-color: transparent; }"
                          "QMenu::separator { height: 1px; background-color: %2;"
                          " margin: 4px 6px; }")
        .arg(panel.name(), borderStrong.name(), text.name(), panelRaised.name(),
             textMuted.name());
}

} // namespace

TrayIcon::TrayIcon(ConfigManager *config, GameManager *game, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_game(game)
{
    if (m_game)
        connect(m_game, &GameManager::stateChanged, this, &TrayIcon::updateToolTip);
    // Created whatever the tray's state, since isWatching() and setEnabled() dereference it.
    m_watch = new QTimer(this);
    m_watch->setInterval(kWatchIntervalMs);
    connect(m_watch, &QTimer::timeout, this, &TrayIcon::checkAvailability);
    m_available = isSystemTrayAvailable();
    if (!m_available)
        watchAvailability();
}

TrayIcon::~TrayIcon()
{
    // The menu has no parent, so it goes with us.
    delete m_menu;
}

bool TrayIcon::isSystemTrayAvailable()
{
    if (const std::function<bool()> &probe = availabilityProbe())
        return probe();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setAvailabilityProbe(std::function<bool()> probe)
{
    availabilityProbe() = std::move(probe);
}

bool TrayIcon::isWatching() const
{
    return m_watch->isActive();
}

void TrayIcon::watchAvailability()
{
    // Restarting the clock gives a repeated call a full new window; checkAvailability() measures
    // against it, so this has to come before that call.
    m_watchStarted.start();
    checkAvailability();
    if (!m_available)
        m_watch->start();
}

void TrayIcon::checkAvailability()
{
    const bool available = isSystemTrayAvailable();
    if (available || m_watchStarted.elapsed() >= kWatchWindowMs)
        m_watch->stop();
    if (available == m_available)
        return;
    m_available = available;
    qCInfo(lcUi) << (available ? "A system tray appeared" : "The system tray went away");
    emit availabilityChanged(available);
    // m_icon is tested after the signal, because a slot may have called setEnabled() and built the
    // icon already.
    if (available && m_wanted && !m_icon)
        createIcon();
}

bool TrayIcon::isActive() const
{
    return m_icon && m_icon->isVisible();
}

void TrayIcon::setEnabled(bool enabled)
{
    m_wanted = enabled;
    if (!enabled) {
        if (m_icon) {
            m_icon->setVisible(false);
            // Deferred deletion lets this be called from a slot of the icon or the menu without
            // destroying the sender in mid-signal.
            m_icon->deleteLater();
            m_menu->deleteLater();
            m_icon = nullptr;
            m_menu = nullptr;
            // The actions belong to the menu and go with it; updateToolTip() relies on null
            // pointers here.
            m_header = m_open = m_quit = nullptr;
        }
        QGuiApplication::setQuitOnLastWindowClosed(true);
        return;
    }

    if (!isSystemTrayAvailable()) {
        qCWarning(lcUi) << "Tray requested but this desktop has no system tray";
        // Its panel may still be on its way.
        if (!m_watch->isActive())
            watchAvailability();
        return;
    }
    m_available = true;
    if (m_icon)
        return;
    createIcon();
}

void TrayIcon::createIcon()
{
    const QString title = GameProfile::instance().title;
    m_icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/orvel-mark.png")), this);
    m_icon->setToolTip(title);

    m_menu = new QMenu;
    m_menu->setStyleSheet(menuStyleSheet());
    m_header = m_menu->addAction(title);
    m_header->setEnabled(false);
    m_menu->addSeparator();
    m_open = m_menu->addAction(tr("Open launcher"));
    connect(m_open, &QAction::triggered, this, &TrayIcon::restoreRequested);
    m_menu->addSeparator();
    m_quit = m_menu->addAction(tr("Quit"));
    connect(m_quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    m_icon->setContextMenu(m_menu);

    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit restoreRequested();
            });

    m_icon->setVisible(true);
    // stateChanged reports changes only, so an icon built late has to fetch the current state
    // itself.
    if (m_game)
        updateToolTip(m_game->state(), m_game->stateDetail());
    // Only now that an icon offers a way back may the last window close without ending the
    // process; setEnabled(false) restores Qt's default.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    qCInfo(lcUi) << "Tray icon active";
}

void TrayIcon::updateToolTip(GameState state, const QString &detail)
{
    if (!m_icon)
        return;
    const QString text = detail.isEmpty() ? GameManager::stateName(state) : detail;
    // Both arguments go in one arg() call, so a "%2" inside the title is not taken for a
    // placeholder.
    m_icon->setToolTip(tr("%1\n%2").arg(GameProfile::instance().title, text));
    if (m_header)
        m_header->setText(text);
}

void TrayIcon::showHiddenNotice()
{
    // Once per TrayIcon: the flag survives switching the tray off and on, and is set even if
    // delivery fails.
    if (!m_icon || m_noticeShown)
        return;
    m_noticeShown = true;
    m_noticeDelivered = desktop::showNotice(
        m_icon, GameProfile::instance().title,
        tr("Still running here. Click the icon to bring the launcher back."), 4000);
}

} // namespace orvel
