#include "shell/mainwindow.h"

#include "app/configmanager.h"
#include "app/logging.h"
#include "data/gameprofile.h"
#include "game/gamemanager.h"
#include "pages/actionbar.h"
#include "pages/communitypage.h"
#include "pages/homepage.h"
#include "pages/newspage.h"
#include "pages/page.h"
#include "pages/settingspage.h"
#include "shell/titlebar.h"
#include "shell/trayicon.h"
#include "widgets/channelselector.h"
#include "widgets/modaldialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace orvel {

namespace {

const QString kMinimizeToTray = QStringLiteral("launcher.minimizeToTray");
const QString kRememberGeometry = QStringLiteral("launcher.rememberWindowGeometry");

} // namespace

MainWindow::MainWindow(ConfigManager *config, GameManager *game, ApiClient *api, QWidget *parent)
    : FramelessWindow(parent)
    , m_config(config)
    , m_game(game)
{
    const QString title = GameProfile::instance().title;
    setWindowTitle(title);
    setObjectName(QStringLiteral("RootSurface"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_titleBar = new TitleBar(this);
    m_titleBar->setVersionText(
        tr("Launcher %1").arg(QCoreApplication::applicationVersion()));
    layout->addWidget(m_titleBar);
    addCaptionWidget(m_titleBar);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("ContentArea"));
    m_api = api;
    m_stack->addWidget(new HomePage(m_stack));
    // The other pages are built right after the first paint (or when one is
    // asked for earlier), so that the window shows sooner; until then their
    // slots hold plain pages and keep the numbering.
    for (int i = News; i <= Settings; ++i)
        m_stack->addWidget(new Page(m_stack));
    layout->addWidget(m_stack, 1);

    m_actionBar = new ActionBar(m_game, this);
    layout->addWidget(m_actionBar);

    connect(m_titleBar, &TitleBar::minimizeRequested, this, &MainWindow::showMinimized);
    connect(m_titleBar, &TitleBar::maximizeRestoreRequested, this,
            &MainWindow::toggleMaximized);
    connect(m_titleBar, &TitleBar::closeRequested, this, &MainWindow::close);
    connect(this, &FramelessWindow::maximizedChanged, m_titleBar, &TitleBar::setMaximized);
    connect(m_titleBar, &TitleBar::pageRequested, this,
            [this](NavPage page) { showPage(int(page)); });

    ChannelSelector *selector = m_titleBar->channelSelector();
    // Set before the connections below exist, so that showing the current channel cannot reach
    // switchChannel().
    selector->setChannelId(m_game->currentChannel());
    connect(selector, &ChannelSelector::channelSelected, m_game, &GameManager::switchChannel);
    connect(m_game, &GameManager::channelChanged, selector, &ChannelSelector::setChannelId);
    connect(m_game, &GameManager::serviceStatusChanged, m_actionBar, &ActionBar::setServiceStatus);
    connect(m_game, &GameManager::errorOccurred, this, &MainWindow::presentError);
    connect(m_game, &GameManager::stateChanged, this, &MainWindow::onStateChanged);

    m_tray = new TrayIcon(m_config, m_game, this);
    connect(m_tray, &TrayIcon::restoreRequested, this, &MainWindow::restoreFromTray);
    connect(m_tray, &TrayIcon::quitRequested, this, &MainWindow::quitFromTray);
    connect(m_config, &ConfigManager::changed, this, [this](const QString &key) {
        if (key == kMinimizeToTray)
            followTraySetting();
    });
    // A reset changes every setting at once without a change per key.
    connect(m_config, &ConfigManager::reset, this, &MainWindow::followTraySetting);
    m_tray->setEnabled(m_config->boolValue(kMinimizeToTray, false));
    // A tray that arrives late is offered on the settings page then.
    connect(m_tray, &TrayIcon::availabilityChanged, this, [this](bool available) {
        if (m_settingsPage)
            m_settingsPage->setTrayAvailable(available);
    });

    // Qt quits by closing every window first; a close that a question could
    // refuse would keep the launcher running after it was told to quit.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);

    m_actionBar->setServiceStatus(ServiceStatus::Connecting, QString());
    // Runs after the layout is complete and before the window is first shown, so it opens at its
    // final place.
    restoreWindowGeometry();
    if (m_stack->count() > 0)
        showPage(0);
}

MainWindow::~MainWindow() = default;

// A busy state appends the detail: a title "Game" with the detail "Downloading" becomes "Game -
// Downloading". In other states the detail is dropped.
QString MainWindow::titleFor(const QString &gameTitle, GameState state, const QString &detail)
{
    if (GameManager::isBusyState(state))
        return tr("%1 - %2").arg(gameTitle, detail);
    return gameTitle;
}

void MainWindow::buildRemainingPages()
{
    if (m_pagesBuilt)
        return;
    // Set before the pages are made, so that a call arriving during construction returns at once
    // and cannot build a second set.
    m_pagesBuilt = true;
    m_settingsPage = new SettingsPage(m_config, m_game, m_stack);
    // The tray may have become available before this page existed, when the availabilityChanged
    // handler had no page to tell. The current value is therefore handed over here.
    m_settingsPage->setTrayAvailable(m_tray->isAvailable());
    const QList<QWidget *> pages{new NewsPage(m_api, m_stack), new CommunityPage(m_stack),
                                 m_settingsPage};
    for (int i = 0; i < pages.size(); ++i) {
        const int index = News + i;
        QWidget *standIn = m_stack->widget(index);
        m_stack->removeWidget(standIn);
        delete standIn;
        m_stack->insertWidget(index, pages.at(i));
    }
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    FramelessWindow::paintEvent(event);
    // A zero timer lets this paint finish before the pages are built. Several paints may queue
    // several calls; m_pagesBuilt turns the later ones into no-ops.
    if (!m_pagesBuilt)
        QTimer::singleShot(0, this, &MainWindow::buildRemainingPages);
}

void MainWindow::showPage(int index)
{
    if (index < 0 || index >= m_stack->count())
        return;
    if (index != Home)
        buildRemainingPages();
    m_stack->setCurrentIndex(index);
    m_titleBar->setCurrentPage(index);
    if (auto *page = qobject_cast<Page *>(m_stack->widget(index)))
        page->pageShown();
}

void MainWindow::onStateChanged(GameState state, const QString &detail)
{
    setWindowTitle(titleFor(GameProfile::instance().title, state, detail));
    // When the game starts, the window goes to the tray only if the tray is active, as there would
    // otherwise be no icon to bring it back. A window already hidden is left alone.
    if (state == GameState::Running && m_tray->isActive() && !isHidden())
        hideToTray();
}

void MainWindow::presentError(const QString &message, const QString &detail)
{
    qCWarning(lcUi) << "Presenting error to the user:" << message;
    // Shown behind any dialog already open; this returns at once.
    ModalDialog::showError(this, tr("Something went wrong"), message, detail);
}

void MainWindow::saveWindowGeometry()
{
    if (!m_config->boolValue(kRememberGeometry, true))
        return;
    const bool maximized = isMaximized();
    m_config->setValue(QStringLiteral("window.maximized"), maximized);
    // While maximised, geometry() is the maximised rectangle. Storing the normal one lets the
    // window return to its former size when it is un-maximised after a restart.
    const QRect g = maximized ? normalGeometry() : geometry();
    m_config->setValue(QStringLiteral("window.width"), g.width());
    m_config->setValue(QStringLiteral("window.height"), g.height());
    m_config->setValue(QStringLiteral("window.x"), g.x());
    m_config->setValue(QStringLiteral("window.y"), g.y());
}

void MainWindow::restoreWindowGeometry()
{
    // With remembering off, the stored size is still used, but position and maximised state are
    // ignored, so placeWindow() centres the window.
    const bool remember = m_config->boolValue(kRememberGeometry, true);
    StoredWindowGeometry stored;
    stored.size = QSize(m_config->intValue(QStringLiteral("window.width"), kMinimumWindowSize.width()),
                        m_config->intValue(QStringLiteral("window.height"),
                                           kMinimumWindowSize.height()));
    stored.position = QPoint(m_config->intValue(QStringLiteral("window.x"), -1),
                             m_config->intValue(QStringLiteral("window.y"), -1));
    // (-1, -1) is the store's "never saved"; any other negative position is
    // a screen left of or above the primary one. A Wayland compositor
    // places windows itself and ignores ours.
    stored.hasPosition = remember && stored.position != QPoint(-1, -1)
                         && QGuiApplication::platformName() != QLatin1String("wayland");
    stored.maximized = remember && m_config->boolValue(QStringLiteral("window.maximized"), false);

    QList<QRect> screens;
    // placeWindow() takes the first entry as the primary screen, so that one is added first and
    // skipped in the loop.
    if (QScreen *primary = QGuiApplication::primaryScreen())
        screens << primary->availableGeometry();
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            screens << screen->availableGeometry();
    }

    const WindowPlacement placement = placeWindow(screens, stored);
    // The normal geometry is set before the maximised state, so that un-maximising has a rectangle
    // to return to.
    setGeometry(placement.geometry);
    if (placement.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::hideToTray()
{
    if (!m_tray || !m_tray->isActive())
        return;
    // Clearing the minimised state below can send another state change to changeEvent(); the flag
    // makes it ignore that while hiding is under way.
    m_hidingToTray = true;
    // Saved while the window is still in its visible state; restoreFromTray() later reads
    // window.maximized to choose how to show it.
    saveWindowGeometry();
    hide();
    // Hidden, the window is in the tray, not minimised: shown again while
    // still minimised it would be mapped iconic, the window manager would
    // report it minimised, and the deferred hide below would take it away
    // at once.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    m_tray->showHiddenNotice();
    m_hidingToTray = false;
}

void MainWindow::changeEvent(QEvent *event)
{
    FramelessWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || m_hidingToTray)
        return;
    if (isMinimized() && m_tray && m_tray->isActive()) {
        // Let the minimise finish before the window goes; a restore in the
        // meantime wins.
        const int restores = m_restores;
        QTimer::singleShot(0, this, [this, restores] {
            // m_restores detects a restore in between: if it was 2 at the minimise and
            // restoreFromTray() raised it to 3, the hide is dropped. The state and the tray are
            // checked again because either may have changed before the timer fired.
            if (restores == m_restores && isMinimized() && m_tray->isActive())
                hideToTray();
        });
    }
}

void MainWindow::restoreFromTray()
{
    ++m_restores;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    if (m_config->boolValue(QStringLiteral("window.maximized"), false))
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
}

// A hidden window takes the full way back from the tray. A visible one only loses its minimised
// state, so a maximised window stays maximised.
void MainWindow::bringForward()
{
    if (isHidden()) {
        restoreFromTray();
        return;
    }
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void MainWindow::followTraySetting()
{
    m_tray->setEnabled(m_config->boolValue(kMinimizeToTray, false));
    // If the tray goes inactive while the window is hidden, there is no icon left to reach it by,
    // so the window is shown again.
    if (!m_tray->isActive() && isHidden())
        restoreFromTray();
}

void MainWindow::quitFromTray()
{
    // Written out before quit() is called, so the settings reach the store before shutdown begins.
    saveWindowGeometry();
    m_config->save();
    qCInfo(lcApp) << "Quit requested from the tray";
    QCoreApplication::quit();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Installed on the application, the filter sees events for other objects too. Only those sent
    // to the application itself are examined here, and returning false lets the Quit continue; the
    // rest goes to the base class.
    if (watched == QCoreApplication::instance()) {
        if (event->type() == QEvent::Quit)
            m_quitting = true;
        return false;
    }
    return FramelessWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A quit in progress or an answer already given passes straight through. Otherwise a busy
    // state refuses the close and puts the question.
    if (!m_quitting && !m_closeConfirmed && GameManager::isBusyState(m_game->state())) {
        // The question is answered later; this close is refused meanwhile,
        // and an answer to close comes back here as a new close.
        event->ignore();
        // One question at a time: pressing close again while it is open is refused without a
        // second dialog.
        if (m_closeQuestion)
            return;
        m_closeQuestion = ModalDialog::confirm(
            this, tr("Close the launcher"),
            tr("A download is still in progress.\n\nClosing now keeps everything "
               "downloaded so far and resumes where it left off the next time you "
               "open the launcher."),
            tr("Close anyway"), [this](bool confirmed) {
                if (!confirmed)
                    return;
                // Holds only for the duration of this close(), so that a later close during
                // another busy state asks again.
                m_closeConfirmed = true;
                close();
                m_closeConfirmed = false;
            });
        return;
    }
    // A busy state gets this far without a quit only after the player confirmed, so the running
    // work is cancelled here.
    if (GameManager::isBusyState(m_game->state()) && !m_quitting)
        m_game->cancel();
    saveWindowGeometry();
    m_config->save();
    qCInfo(lcApp) << "Launcher closing";
    event->accept();
    // With the tray active, the end of the application is requested explicitly. The resulting Quit
    // event sets m_quitting, so a close that follows asks nothing.
    if (m_tray->isActive())
        QCoreApplication::quit();
}

} // namespace orvel
