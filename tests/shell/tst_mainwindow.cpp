// The main window on a two-screen offscreen desktop: construction and
// wiring, the window title, the page switch, geometry across runs, the
// close guard, error presentation and the tray follow-up.

#include "app/configmanager.h"
#include "data/gameprofile.h"
#include "game/profileoverride.h"
#include "game/gamemanager.h"
#include "net/apiclient.h"
#include "pages/actionbar.h"
#include "pages/communitypage.h"
#include "pages/homepage.h"
#include "pages/newspage.h"
#include "pages/page.h"
#include "pages/settingspage.h"
#include "pages/statusbadge.h"
#include "shell/mainwindow.h"
#include "shell/navtab.h"
#include "shell/titlebar.h"
#include "shell/titlebarbutton.h"
#include "shell/trayicon.h"
#include "support/gamestatedriver.h"
#include "support/logcapture.h"
#include "support/temporaryhome.h"
#include "widgets/channelpopup.h"
#include "widgets/channelselector.h"
#include "widgets/modaldialog.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace orvel;

namespace {

// These two rectangles repeat the screen layout that main() writes for the offscreen platform, so
// both places have to change together. The primary covers columns 0 to 1919 and the secondary 1920
// to 3199, with no gap between them; the secondary is 56 rows shorter.
const QRect kPrimary(0, 0, 1920, 1080);
const QRect kSecondary(1920, 0, 1280, 1024);

// Moves the orchestrator's state without running the pipeline.
class StateDriver : public GameManager
{
public:
    using GameManager::GameManager;
    // Tests such as windowTitle() compare the window right after this returns, without turning the
    // event loop, so a state change has to reach the window synchronously.
    void drive(GameState state, const QString &detail = QString())
    {
        test::GameStateDriver::drive(*this, state, detail);
    }
};

// Stands in for a real page and counts how often the window calls the pageShown() hook, which lets
// pageSwitch() tell a real switch from a repeated one.
class ProbePage : public Page
{
public:
    using Page::Page;
    void pageShown() override { ++shown; }
    int shown = 0;
};

// Answers the next launcher dialog by clicking the button with the given
// text, and remembers what it showed.
struct DialogAnswer
{
    // Compared for equality with the button's text, so it has to match the dialog's wording
    // exactly.
    QString button;
    QString title;
    QString body;
    // Set only when the wanted button was found and is about to be clicked. The title and body can
    // be filled in while this is still false, if a dialog is up but has no such button.
    bool seen = false;
};

// Polls every 10 ms for an active modal launcher dialog, so it needs a running event loop and the
// answer must outlive the timer. The timer answers one dialog and then deletes itself; the
// returned pointer turns null at that point, so a caller may delete its data() whether or not a
// dialog came.
QPointer<QTimer> answerNextDialog(DialogAnswer *answer)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        auto *dialog = qobject_cast<ModalDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // The first label found is taken as the title and the second as the body, so the order of
        // the labels inside the dialog matters here.
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        if (labels.size() >= 2) {
            answer->title = labels.at(0)->text();
            answer->body = labels.at(1)->text();
        }
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            // A hidden button with the right text does not count. The timer then keeps running and
            // tries again on its next tick.
            if (button->text() == answer->button && button->isVisible()) {
                // The result is recorded and the timer retired before the click, because the click
                // may close the dialog and run whatever waits for it. The timer is inside its own
                // timeout handler here, hence deleteLater() instead of a plain delete.
                answer->seen = true;
                timer->deleteLater();
                button->click();
                return;
            }
        }
    });
    timer->start();
    return timer;
}

} // namespace

// The API client and network manager are built once for the whole run, while init() and cleanup()
// give each test its own configuration and game manager. Each test builds its window as a local,
// so the window is gone before cleanup() destroys the objects it points to.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction();
    void windowTitle_data();
    void windowTitle();
    void pageSwitch();
    void pageAskedForBeforeTheFirstPaint();
    void maximizeButtonFollowsTheWindow();
    void restoreGeometry_data();
    void restoreGeometry();
    void saveGeometryOnClose_data();
    void saveGeometryOnClose();
    void closeGuard_data();
    void closeGuard();
    void quittingAsksNothing();
    void errorsAreShown();
    void errorWhileAskingWaitsItsTurn();
    void noOrchestratorSlotRunsInsideAnother_data();
    void noOrchestratorSlotRunsInsideAnother();
    void channelChangeReachesTheSelector();
    void accessibleWindowIsAFrame();
    void minimiseWithoutTrayStaysOnTheTaskbar();
    void traySettingNeverLeavesTheWindowHidden();
    void everyPageStaysWholeAtTheMinimumSize_data();
    void everyPageStaysWholeAtTheMinimumSize();

private:
    std::unique_ptr<MainWindow> makeWindow();

    // Members are destroyed in reverse order of declaration: the game manager goes before the
    // network manager, client and configuration it was given, and the temporary home goes last.
    test::TemporaryHome m_home;
    std::unique_ptr<ConfigManager> m_config;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<StateDriver> m_game;
};

// Replaces the addresses in the built-in profile before any client, game manager or window is
// created. A failed check in this function makes Qt Test skip all the tests, so none runs against
// the real hosts or a wrong screen layout.
void tst_MainWindow::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The window's pages ask the profile's hosts (the news page as soon as
    // it is shown): every address goes to a closed port on the loopback.
    QFile builtIn(QStringLiteral(":/data/game.json"));
    QVERIFY(builtIn.open(QIODevice::ReadOnly));
    QJsonObject profile = QJsonDocument::fromJson(builtIn.readAll()).object();
    const QString nowhere = QStringLiteral("https://127.0.0.1:1/");
    QJsonArray channels;
    // Iterating a JSON array yields copies, so each channel is edited as a copy and collected in a
    // new array, which then replaces the old one. A channel with the id "beta" ends up with a
    // manifest path of beta/manifest.json on the closed port; its other keys are kept.
    for (const QJsonValue &value : profile.value(QStringLiteral("channels")).toArray()) {
        QJsonObject entry = value.toObject();
        entry.insert(QStringLiteral("manifest"),
                     nowhere + entry.value(QStringLiteral("id")).toString() + "/manifest.json");
        channels.append(entry);
    }
    profile.insert(QStringLiteral("channels"), channels);
    // The endpoints object is replaced as a whole, not merged: only the news and status entries
    // remain, so no other endpoint of the built-in profile can survive.
    profile.insert(QStringLiteral("endpoints"),
                   QJsonObject{{"news", nowhere + "news"}, {"status", nowhere + "status"}});
    QString error;
    QVERIFY2(test::loadProfileOverride(profile, &error), qPrintable(error));
    // Confirms that the platform took up the layout from main(). The geometry tests compute their
    // expected positions from it and would mean nothing on another desktop.
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), kPrimary);
    m_api = std::make_unique<ApiClient>();
    m_network = std::make_unique<QNetworkAccessManager>();
}

// The configuration object is created first because it knows its own path. Any file left there is
// removed before load(), so each test starts from the defaults.
void tst_MainWindow::init()
{
    m_config = std::make_unique<ConfigManager>();
    QFile::remove(m_config->path());
    m_config->load();
    m_game = std::make_unique<StateDriver>(m_config.get(), m_api.get(), m_network.get());
    // Tests close their windows while the process still has further tests to run, so closing the
    // last one must not quit the application.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void tst_MainWindow::cleanup()
{
    // The game manager holds a pointer to the configuration and has to go first. The path is
    // copied before its owner is destroyed, and the file is removed last, so nothing written
    // during destruction reaches the next test.
    m_game.reset();
    const QString path = m_config->path();
    m_config.reset();
    QFile::remove(path);
}

// The window gets plain pointers and owns none of the three objects. It restores its geometry
// during construction, so a test that needs particular settings writes them before calling this.
std::unique_ptr<MainWindow> tst_MainWindow::makeWindow()
{
    return std::make_unique<MainWindow>(m_config.get(), m_game.get(), m_api.get());
}

void tst_MainWindow::construction()
{
    // Set before the window is built, because the version label is compared further down without
    // any later update.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
    auto window = makeWindow();
    QCOMPARE(window->objectName(), QStringLiteral("RootSurface"));
    QCOMPARE(window->windowTitle(), GameProfile::instance().title);
    QCOMPARE(window->pageStack()->objectName(), QStringLiteral("ContentArea"));
    // The stack has its full four entries from the start. Later pages replace their placeholders
    // in the same slots, so the count is checked again after the first paint and must not have
    // grown.
    QCOMPARE(window->pageStack()->count(), 4);
    QCOMPARE(window->pageStack()->currentIndex(), 0);
    QVERIFY(qobject_cast<HomePage *>(window->pageStack()->widget(Home)));
    // The other pages come right after the first paint; until then their
    // slots hold plain pages.
    for (int i = News; i <= Settings; ++i)
        QVERIFY(qobject_cast<Page *>(window->pageStack()->widget(i)));
    QVERIFY(!qobject_cast<SettingsPage *>(window->pageStack()->widget(Settings)));
    QCOMPARE(window->titleBar()->versionLabel()->text(), QStringLiteral("LAUNCHER 1.4.0"));
    QCOMPARE(window->captionWidgets().size(), 1);
    QCOMPARE(window->captionWidgets().at(0).data(), window->titleBar());
    QCOMPARE(window->titleBar()->channelSelector()->channelId(), m_game->currentChannel());
    QVERIFY(window->findChild<StatusBadge *>());
    QCOMPARE(window->findChild<StatusBadge *>()->toolTip(), QStringLiteral("CONNECTING"));
    QVERIFY(window->trayIcon());
    // With the default settings the tray icon object exists but is switched off.
    QVERIFY(!window->trayIcon()->isActive());

    // Top to bottom: title bar, pages, action bar.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The real pages are built some time after exposure, so this waits for the settings page to
    // appear before the other slots are looked at.
    QTRY_VERIFY(qobject_cast<SettingsPage *>(window->pageStack()->widget(Settings)));
    QVERIFY(qobject_cast<NewsPage *>(window->pageStack()->widget(News)));
    QVERIFY(qobject_cast<CommunityPage *>(window->pageStack()->widget(Community)));
    QCOMPARE(window->pageStack()->count(), 4);
    QCOMPARE(window->pageStack()->currentIndex(), 0);
    QCOMPARE(window->titleBar()->geometry().top(), 0);
    // QRect::bottom() is the last row inside the rectangle, so the next widget starts one row
    // further down. A title bar 40 rows high at top 0 would have its bottom at 39 and the pages
    // would start at 40. The action bar ends at height - 1 for the same reason.
    QCOMPARE(window->pageStack()->geometry().top(), window->titleBar()->geometry().bottom() + 1);
    QCOMPARE(window->actionBar()->geometry().bottom(), window->height() - 1);
    // The title bar's empty stretch drags, its buttons take the mouse.
    const QPoint stretch = window->titleBar()->channelSelector()->geometry().topLeft()
                         - QPoint(20, -5);
    // Subtracting (20, -5) moves 20 pixels left of the selector's top left corner and 5 pixels
    // down, into the gap beside it. The point is in title bar coordinates, and its row is valid
    // for the window too because the title bar sits at the window's top.
    QCOMPARE(window->hitTestLocal(stretch), WindowHit::Caption);
    const QPoint close = window->titleBar()->closeButton()->geometry().center();
    QCOMPARE(window->hitTestLocal(close), WindowHit::Client);
}

void tst_MainWindow::windowTitle_data()
{
    // The states are driven in order, all with the same detail text, and only the title after the
    // last one is compared. They are stored as plain integers and cast back to GameState in
    // windowTitle().
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("suffix"); // empty: the bare title

    QTest::newRow("downloading") << QList<int>{int(GameState::Downloading)}
                                 << QStringLiteral("Downloading 1.2 GB")
                                 << QStringLiteral(" - Downloading 1.2 GB");
    QTest::newRow("installing") << QList<int>{int(GameState::Installing)}
                                << QStringLiteral("Finishing installation")
                                << QStringLiteral(" - Finishing installation");
    QTest::newRow("verifying") << QList<int>{int(GameState::Verifying)}
                               << QStringLiteral("Checking game files")
                               << QStringLiteral(" - Checking game files");
    QTest::newRow("repairing") << QList<int>{int(GameState::Repairing)}
                               << QStringLiteral("Repairing 2 files")
                               << QStringLiteral(" - Repairing 2 files");
    // The first state puts the detail into the title; the second has to take it out again,
    // although it brings a detail text of its own.
    QTest::newRow("installing then installed")
        << QList<int>{int(GameState::Installing), int(GameState::Installed)}
        << QStringLiteral("Version 1.0 installed") << QString();
    QTest::newRow("running") << QList<int>{int(GameState::Running)} << QStringLiteral("Playing")
                             << QString();
    QTest::newRow("update available") << QList<int>{int(GameState::UpdateAvailable)}
                                      << QStringLiteral("Version 2 available") << QString();
    QTest::newRow("error") << QList<int>{int(GameState::Error)} << QStringLiteral("Failed")
                           << QString();
}

void tst_MainWindow::windowTitle()
{
    QFETCH(QList<int>, states);
    QFETCH(QString, detail);
    QFETCH(QString, suffix);
    auto window = makeWindow();
    // The window already exists here, so this tests that it follows changes, not that it reads the
    // state at construction.
    for (int state : states)
        m_game->drive(GameState(state), detail);
    QCOMPARE(window->windowTitle(), GameProfile::instance().title + suffix);
}

void tst_MainWindow::pageSwitch()
{
    auto window = makeWindow();
    QStackedWidget *stack = window->pageStack();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The placeholder pages have to be replaced before the probe goes in. Otherwise the late page
    // construction could still be pending and meet the probe in its slot.
    QTRY_VERIFY(qobject_cast<SettingsPage *>(stack->widget(Settings)));
    auto *probe = new ProbePage;
    // removeWidget() takes the page out of the stack without deleting it, so that is done by hand.
    // The probe goes in at the same index, which keeps the second tab pointing at it.
    QWidget *old = stack->widget(1);
    stack->removeWidget(old);
    delete old;
    stack->insertWidget(1, probe);

    QTest::mouseClick(window->titleBar()->tab(1), Qt::LeftButton);
    QCOMPARE(stack->currentIndex(), 1);
    QCOMPARE(probe->shown, 1);
    // The page already shown: the tab emits nothing, the hook is not called.
    QTest::mouseClick(window->titleBar()->tab(1), Qt::LeftButton);
    QCOMPARE(probe->shown, 1);

    // From here on the switch comes from code instead of a click, so the tab's checked state and
    // the title bar's current page have to be brought along by showPage() itself.
    window->showPage(3);
    QCOMPARE(stack->currentIndex(), 3);
    QVERIFY(window->titleBar()->tab(3)->isChecked());
    QCOMPARE(window->titleBar()->currentPage(), 3);
    window->showPage(1);
    // Coming back from page 3 is a real switch, so the count goes from 1 to 2.
    QCOMPARE(probe->shown, 2);
    // Out of range: nothing changes.
    window->showPage(4);
    // With four pages the valid indices are 0 to 3, so 4 and -1 are the nearest misses on either
    // side. Both the stack and the title bar must stay on page 1.
    window->showPage(-1);
    QCOMPARE(stack->currentIndex(), 1);
    QCOMPARE(window->titleBar()->currentPage(), 1);
}

void tst_MainWindow::pageAskedForBeforeTheFirstPaint()
{
    // Hidden (as when started to the tray): no paint yet, and a page other
    // than home is asked for.
    auto window = makeWindow();
    window->showPage(Settings);
    // Asking for a page while the window is hidden has to build it during the call, since no paint
    // will come to trigger that. The news page is checked below as well: the other late pages are
    // built along with it.
    QVERIFY(qobject_cast<SettingsPage *>(window->pageStack()->currentWidget()));
    QCOMPARE(window->pageStack()->currentIndex(), int(Settings));
    QVERIFY(window->titleBar()->tab(Settings)->isChecked());
    QVERIFY(qobject_cast<NewsPage *>(window->pageStack()->widget(News)));
    // Shown later, nothing is built twice.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Leaves time for the construction that normally follows the first paint, so a second build
    // would be there for the checks below to find.
    QTest::qWait(20);
    QCOMPARE(window->pageStack()->count(), 4);
    // Looks among all descendants of the stack, which would also find a second settings page that
    // is not one of its entries.
    QCOMPARE(window->pageStack()->findChildren<SettingsPage *>().size(), 1);
}

void tst_MainWindow::maximizeButtonFollowsTheWindow()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    TitleBarButton *button = window->titleBar()->maximizeButton();
    QCOMPARE(button->kind(), TitleBarButton::Maximize);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(window->isMaximized());
    // The button shows what the next click will do, so it offers Restore while the window is
    // maximised and Maximize otherwise.
    QCOMPARE(button->kind(), TitleBarButton::Restore);
    QCOMPARE(button->toolTip(), QStringLiteral("Restore"));
    QTest::qWait(50); // the platform's own report of the state
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(!window->isMaximized());
    QCOMPARE(button->kind(), TitleBarButton::Maximize);
    QCOMPARE(button->toolTip(), QStringLiteral("Maximise"));
}

void tst_MainWindow::restoreGeometry_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("position"); // (-1, -1): centred on the primary screen
    QTest::addColumn<bool>("maximized");
    // A marker, not a position: restoreGeometry() then compares centres instead of corners. No row
    // may therefore expect a window whose real top left corner is (-1, -1).
    const QPoint centred(-1, -1);

    // With nothing stored the defaults apply. A 1400 x 850 window centred on 1920 x 1080 has its
    // corner at (260, 115).
    QTest::newRow("first run") << QVariantMap{} << QSize(1400, 850) << centred << false;
    // Each dimension is raised on its own: the width goes from 600 to the minimum of 820, while
    // the height of 900 is already above 520 and stays. The position is kept.
    QTest::newRow("below the minimum")
        << QVariantMap{{"window.width", 600}, {"window.height", 900}, {"window.x", 100},
                       {"window.y", 50}}
        << QSize(820, 900) << QPoint(100, 50) << false;
    // A negative position is a real one; only a window hanging off the
    // desktop is pulled onto its screen.
    QTest::newRow("negative x")
        << QVariantMap{{"window.width", 1000}, {"window.height", 700}, {"window.x", -5},
                       {"window.y", 50}}
        << QSize(1000, 700) << QPoint(0, 50) << false;
    // Rows 0 to 658 of this window would still be on the primary screen, but its top edge is 41
    // rows above it. It is centred, not just pulled down as the window in the previous row is
    // pulled sideways.
    QTest::newRow("title bar above every screen")
        << QVariantMap{{"window.width", 1000}, {"window.height", 700}, {"window.x", 100},
                       {"window.y", -41}}
        << QSize(1000, 700) << centred << false;
    // 1600 x 1200 exceeds the 1280 x 1024 screen in both directions, so the window shrinks to the
    // screen's size, and the only place where that fits is the screen's own corner at (1920, 0).
    QTest::newRow("larger than the secondary screen")
        << QVariantMap{{"window.width", 1600}, {"window.height", 1200}, {"window.x", 2000},
                       {"window.y", 10}}
        << kSecondary.size() << kSecondary.topLeft() << false;
    // The corner lands at (2100, 120) and the right edge at column 3099, inside the screen's last
    // column 3199, so nothing needs adjusting.
    QTest::newRow("on the secondary screen")
        << QVariantMap{{"window.width", 1000}, {"window.height", 700},
                       {"window.x", kSecondary.x() + 180}, {"window.y", kSecondary.y() + 120}}
        << QSize(1000, 700) << kSecondary.topLeft() + QPoint(180, 120) << false;
    // The corner lies beyond the last column and the last row of both screens, so the stored
    // position is dropped while the size is kept.
    QTest::newRow("on no screen")
        << QVariantMap{{"window.width", 1000}, {"window.height", 700}, {"window.x", 5000},
                       {"window.y", 3000}}
        << QSize(1000, 700) << centred << false;
    // Too small a stored size reaching onto a screen only after the minimum
    // is applied: the stored rectangle decides.
    QTest::newRow("stored rectangle decides")
        << QVariantMap{{"window.width", 100}, {"window.height", 100}, {"window.x", 3250},
                       {"window.y", 100}}
        << QSize(820, 520) << centred << false;
    // Switching the option off discards the stored position and the maximised flag, but the stored
    // size is still used.
    QTest::newRow("remember off")
        << QVariantMap{{"launcher.rememberWindowGeometry", false}, {"window.width", 1000},
                       {"window.height", 700}, {"window.x", 100}, {"window.y", 50},
                       {"window.maximized", true}}
        << QSize(1000, 700) << centred << false;
    // The stored rectangle becomes the normal geometry, the one the window returns to when it is
    // restored from the maximised state.
    QTest::newRow("maximised")
        << QVariantMap{{"window.width", 1000}, {"window.height", 700}, {"window.x", 100},
                       {"window.y", 50}, {"window.maximized", true}}
        << QSize(1000, 700) << QPoint(100, 50) << true;
}

void tst_MainWindow::restoreGeometry()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QSize, size);
    QFETCH(QPoint, position);
    QFETCH(bool, maximized);
    // The settings are written before the window is built. All checks below run on a window that
    // has not been shown, so the restoring has to be finished when the constructor returns.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        m_config->setValue(it.key(), it.value());

    auto window = makeWindow();
    QVERIFY(!window->isVisible());
    QCOMPARE(window->isMaximized(), maximized);
    // Maximised before the first show keeps the normal geometry for later.
    const QRect normal = maximized ? window->normalGeometry() : window->geometry();
    QCOMPARE(normal.size(), size);
    // Centres are compared because the rows differ in size. The primary's centre is (959, 539) in
    // integer arithmetic, and a 1000 x 700 window at (460, 190) has the same one.
    if (position == QPoint(-1, -1))
        QCOMPARE(normal.center(), kPrimary.center());
    else
        QCOMPARE(normal.topLeft(), position);
    // A window kept where it was stays on the screen it was on.
    const QRect home = kSecondary.contains(position) ? kSecondary : kPrimary;
    // Samples one pixel inside the corner. The (-1, -1) marker lies on neither screen, so centred
    // rows expect the primary; the enlarged-screen row samples (1921, 1) and finds the secondary.
    QScreen *screen = QGuiApplication::screenAt(normal.topLeft() + QPoint(1, 1));
    QVERIFY(screen);
    QCOMPARE(screen->availableGeometry(), home);
}

void tst_MainWindow::saveGeometryOnClose_data()
{
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("maximize");
    QTest::newRow("normal") << true << false;
    QTest::newRow("maximised keeps the normal geometry") << true << true;
    QTest::newRow("remember off writes nothing") << false << false;
}

void tst_MainWindow::saveGeometryOnClose()
{
    QFETCH(bool, remember);
    QFETCH(bool, maximize);
    m_config->setValue(QStringLiteral("launcher.rememberWindowGeometry"), remember);
    auto window = makeWindow();
    // These numbers differ from the 1400 x 850 default and the unset position of -1, so a value
    // read back later shows whether this geometry was saved.
    window->setGeometry(QRect(300, 200, 1000, 640));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    if (maximize) {
        window->showMaximized();
        QTRY_VERIFY(window->isMaximized());
        // Gives the platform's own report of the maximised state time to arrive before the window
        // is closed.
        QTest::qWait(50);
    }
    test::LogCapture log;
    QVERIFY(window->close());
    QVERIFY(log.contains(QStringLiteral("Launcher closing"), QStringLiteral("orvel.app")));
    // Written at once, not 400 ms later.
    QVERIFY(!m_config->hasPendingSave());

    // A second configuration object loads the file afresh, so the checks see what reached the disk
    // and not what m_config holds in memory.
    ConfigManager reread;
    reread.load();
    if (!remember) {
        // With the option off the defaults are still in place: -1 for the position and 1400 for
        // the width, instead of 300 and 1000. The fallback of 0 differs from both, so a missing
        // key would fail the check.
        QCOMPARE(reread.intValue(QStringLiteral("window.x"), 0), -1);
        QCOMPARE(reread.intValue(QStringLiteral("window.width"), 0), 1400);
        return;
    }
    // The fallback is the opposite of the expected value, so a missing key cannot pass for a saved
    // one.
    QCOMPARE(reread.boolValue(QStringLiteral("window.maximized"), !maximize), maximize);
    // The same four numbers are expected in both remaining rows: for a maximised window its normal
    // rectangle is saved, not the size of the screen.
    QCOMPARE(reread.intValue(QStringLiteral("window.x"), 0), 300);
    QCOMPARE(reread.intValue(QStringLiteral("window.y"), 0), 200);
    QCOMPARE(reread.intValue(QStringLiteral("window.width"), 0), 1000);
    QCOMPARE(reread.intValue(QStringLiteral("window.height"), 0), 640);
}

void tst_MainWindow::closeGuard_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("answer"); // empty: no question expected
    QTest::addColumn<bool>("closes");
    QTest::newRow("downloading, keep") << int(GameState::Downloading) << "Cancel" << false;
    QTest::newRow("downloading, close") << int(GameState::Downloading) << "Close anyway" << true;
    QTest::newRow("installing") << int(GameState::Installing) << "Close anyway" << true;
    QTest::newRow("verifying, keep") << int(GameState::Verifying) << "Cancel" << false;
    QTest::newRow("verifying, close") << int(GameState::Verifying) << "Close anyway" << true;
    QTest::newRow("repairing") << int(GameState::Repairing) << "Close anyway" << true;
    // A running game does not hold the window back; only the four states above that work on the
    // game's files lead to a question.
    QTest::newRow("running") << int(GameState::Running) << QString() << true;
    QTest::newRow("installed") << int(GameState::Installed) << QString() << true;
}

void tst_MainWindow::closeGuard()
{
    QFETCH(int, state);
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    m_game->drive(GameState(state), QStringLiteral("busy"));

    DialogAnswer dialog;
    // Where no question is expected, the helper still gets a button that would fit one. An
    // unwanted question is then answered and sets seen, which the check below reports.
    dialog.button = answer.isEmpty() ? QStringLiteral("Cancel") : answer;
    QPointer<QTimer> helper = answerNextDialog(&dialog);
    // A question holds the close until it is answered.
    const bool closedAtOnce = window->close();
    // close() returns false whenever a question comes up, even in the rows that go on to answer
    // "Close anyway". In those the window disappears later, once the answer has been handled.
    QCOMPARE(closedAtOnce, answer.isEmpty());
    if (!answer.isEmpty())
        QTRY_VERIFY(dialog.seen);
    else
        QTest::qWait(40); // room for a question that should not come
    delete helper.data(); // unanswered: it must not answer a later test's dialog
    // Accepting the question closes the window from the event loop, so the result is waited for;
    // after "Cancel" the window has to be still visible.
    QTRY_COMPARE(window->isVisible(), !closes);
    QCOMPARE(dialog.seen, !answer.isEmpty());
    if (dialog.seen) {
        // Title and body are the same for all four busy states, so a verification or repair also
        // shows this text about a download.
        QCOMPARE(dialog.title, QStringLiteral("Close the launcher"));
        QCOMPARE(dialog.body,
                 QStringLiteral("A download is still in progress.\n\nClosing now keeps "
                                "everything downloaded so far and resumes where it left off the "
                                "next time you open the launcher."));
    }
}

void tst_MainWindow::quittingAsksNothing()
{
    // The tray's Quit and a termination signal quit the application, which
    // closes the window: no question may stop that, even mid-download.
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    m_game->drive(GameState::Downloading, QStringLiteral("busy"));
    DialogAnswer dialog;
    // Cancel is the answer that would keep the window open, so a question that did come up would
    // stop the quit and be noticed.
    dialog.button = QStringLiteral("Cancel");
    QPointer<QTimer> helper = answerNextDialog(&dialog);
    test::LogCapture log;
    // quit() only acts inside the event loop.
    QTimer::singleShot(0, this, [] { QCoreApplication::quit(); });
    // Tells the two outcomes apart by exit code: an accepted quit ends the loop with 0, and a
    // refused one leaves it running until this timer ends it with 1 after three seconds.
    QTimer::singleShot(3000, this, [] { QCoreApplication::exit(1); }); // a refused quit
    const int code = QCoreApplication::exec();
    delete helper.data();
    QCOMPARE(code, 0);
    QVERIFY(!dialog.seen);
    QVERIFY(!window->isVisible());
    QVERIFY(log.contains(QStringLiteral("Launcher closing"), QStringLiteral("orvel.app")));
}

void tst_MainWindow::errorsAreShown()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    test::LogCapture log;
    DialogAnswer dialog;
    dialog.button = QStringLiteral("Close");
    answerNextDialog(&dialog);
    // The signal is emitted directly, with no real failure behind it. The first argument is
    // compared with the dialog's body word for word, so the technical detail in the second must
    // not appear there.
    emit m_game->errorOccurred(QStringLiteral("The download failed.\n\nTry again."),
                               QStringLiteral("HTTP 503 from 127.0.0.1"));
    QTRY_VERIFY(dialog.seen);
    QCOMPARE(dialog.title, QStringLiteral("Something went wrong"));
    QCOMPARE(dialog.body, QStringLiteral("The download failed.\n\nTry again."));
    QVERIFY(log.contains(QStringLiteral("Presenting error to the user:"), QStringLiteral("orvel.ui")));
    QVERIFY(window->isVisible());
}

void tst_MainWindow::errorWhileAskingWaitsItsTurn()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    m_game->drive(GameState::Downloading, QStringLiteral("busy"));
    // The question is already the active modal widget when close() returns, so the lines below can
    // look at it without waiting.
    QVERIFY(!window->close());
    auto *question = qobject_cast<ModalDialog *>(QApplication::activeModalWidget());
    QVERIFY(question);
    QCOMPARE(question->kind(), ModalDialog::Confirm);

    // The download fails while the player thinks about closing.
    emit m_game->errorOccurred(QStringLiteral("The download failed."), QStringLiteral("HTTP 503"));
    // The error must not cover or replace the open question. It is held back and counted as the
    // one waiting dialog.
    QCOMPARE(QApplication::activeModalWidget(), question);
    QCOMPARE(ModalDialog::waiting(), 1);
    // A second close while asking asks nothing more.
    QVERIFY(!window->close());
    // The count still stands for the error alone; the repeated close added no second question.
    QCOMPARE(ModalDialog::waiting(), 1);

    // Each helper answers a single dialog, so the question and the error that follows it get one
    // each, started in the order in which the dialogs appear.
    DialogAnswer keep;
    keep.button = QStringLiteral("Cancel");
    answerNextDialog(&keep);
    QTRY_VERIFY(keep.seen);
    QCOMPARE(keep.title, QStringLiteral("Close the launcher"));
    DialogAnswer error;
    error.button = QStringLiteral("Close");
    answerNextDialog(&error);
    QTRY_VERIFY(error.seen);
    QCOMPARE(error.title, QStringLiteral("Something went wrong"));
    QCOMPARE(error.body, QStringLiteral("The download failed."));
    // Both dialogs are gone and none is left for the next test. The window stays because the
    // question was answered with Cancel.
    QTRY_VERIFY(!ModalDialog::current());
    QVERIFY(window->isVisible());
}

void tst_MainWindow::noOrchestratorSlotRunsInsideAnother_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::newRow("an error") << "error";
    QTest::newRow("a close while downloading") << "close";
}

void tst_MainWindow::noOrchestratorSlotRunsInsideAnother()
{
    QFETCH(QString, trigger);
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    if (trigger == QLatin1String("close"))
        m_game->drive(GameState::Downloading, QStringLiteral("busy"));

    // A dialog that turned its own event loop would run the orchestrator's
    // next queued call while the current one is still on the stack. One
    // left open after two seconds is refused, so that this cannot hang.
    int depth = 0;
    // depth is the number of queued calls currently on the stack, and nested counts those that
    // began while another had not returned.
    int nested = 0;
    int calls = 0;
    const auto orchestratorCall = [&](const std::function<void()> &body) {
        // Queued calls run in the order they were posted, when the event loop gets to them. The
        // body is captured by value because the parameter is gone by then; the counters can be
        // captured by reference because the test waits for both calls before it ends.
        QMetaObject::invokeMethod(m_game.get(), [&depth, &nested, &calls, body] {
            nested += depth > 0 ? 1 : 0;
            ++calls;
            ++depth;
            body();
            --depth;
        }, Qt::QueuedConnection);
    };
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    guard.start(2000);
    // std::function needs a callable that can be copied, so the lambda captures a plain pointer
    // instead of the unique_ptr.
    MainWindow *shown = window.get();
    orchestratorCall([this, shown, trigger] {
        if (trigger == QLatin1String("error"))
            emit m_game->errorOccurred(QStringLiteral("The update check failed."), QString());
        else
            shown->close();
    });
    // This empty call waits right behind the first. If the dialog ran its own loop, the call would
    // start while depth is 1 and nested would become 1; otherwise the first call has returned and
    // nested stays 0.
    orchestratorCall([] {});
    QTRY_COMPARE(calls, 2);
    QCOMPARE(nested, 0);
    QVERIFY2(ModalDialog::current(), "the dialog did not stay open after its call returned");
    // Rejecting is the harmless answer for either dialog, and it leaves none open for the next
    // test.
    ModalDialog::current()->reject();
    QTRY_VERIFY(!ModalDialog::current());
}

void tst_MainWindow::accessibleWindowIsAFrame()
{
    // The window is never shown here: its role and its name, which equals the bare title, have to
    // be available before that.
    auto window = makeWindow();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(window.get());
    QCOMPARE(accessible->role(), QAccessible::Window);
    QCOMPARE(accessible->text(QAccessible::Name), GameProfile::instance().title);
}

void tst_MainWindow::channelChangeReachesTheSelector()
{
    auto window = makeWindow();
    ChannelSelector *selector = window->titleBar()->channelSelector();
    // Only the signal is emitted; the manager's own channel does not change. The selector is
    // compared at once, so it has to take the id from the signal's argument, synchronously.
    emit m_game->channelChanged(QStringLiteral("beta"));
    QCOMPARE(selector->channelId(), QStringLiteral("beta"));
}

void tst_MainWindow::minimiseWithoutTrayStaysOnTheTaskbar()
{
    // The behaviour under test exists only where there is no tray to minimise to, so the test is
    // skipped on other desktops.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("This desktop has a system tray");
    m_config->setValue(QStringLiteral("launcher.minimizeToTray"), true);
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(!window->trayIcon()->isActive());
    QTest::mouseClick(window->titleBar()->minimizeButton(), Qt::LeftButton);
    QTRY_VERIFY(window->isMinimized());
    // Leaves time for a hide that might be triggered after the state change instead of during it.
    QTest::qWait(20);
    // isHidden() tells an explicitly hidden window from a minimised one, which is what decides
    // whether it keeps its taskbar entry.
    QVERIFY(!window->isHidden());
    // The game running does not hide it either.
    m_game->drive(GameState::Running);
    QVERIFY(!window->isHidden());
}

void tst_MainWindow::traySettingNeverLeavesTheWindowHidden()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("This desktop has a system tray");
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->hide();
    // Switching the tray on where there is none leaves no tray to come back
    // from, so the window comes back at once; so does a reset.
    m_config->setValue(QStringLiteral("launcher.minimizeToTray"), true);
    // No event loop has turned since the setting changed, so the window has to show itself within
    // the setValue() call. The reset below is held to the same.
    QVERIFY(window->isVisible());
    window->hide();
    m_config->resetToDefaults();
    QVERIFY(window->isVisible());
}

void tst_MainWindow::everyPageStaysWholeAtTheMinimumSize_data()
{
    QTest::addColumn<int>("page");
    QTest::newRow("home") << int(Home);
    QTest::newRow("news") << int(News);
    QTest::newRow("community") << int(Community);
    QTest::newRow("settings") << int(Settings);
}

// At 820 x 520 every page, the title bar and the action bar keep the room
// their content needs: what cannot shrink scrolls, nothing is squashed
// below the size it asks for, nothing reaches past the window.
void tst_MainWindow::everyPageStaysWholeAtTheMinimumSize()
{
    QFETCH(int, page);
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The minimum is applied after the window has been exposed and before the page is chosen, so
    // the page is laid out in the small window from the start.
    window->resize(window->minimumSize());
    QCOMPARE(window->minimumSize(), QSize(820, 520));
    window->showPage(page);
    QTRY_COMPARE(window->size(), QSize(820, 520));
    // Layouts settle through posted events, a scroll area's content a turn
    // after the area itself: flush them rather than wait a guessed time,
    // which a loaded machine overruns.
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

    QWidget *shown = window->pageStack()->currentWidget();
    QVERIFY(shown);
    const QSize room = window->pageStack()->size();
    // Compares the page's own minimum with the room the stack really gives it, which is the window
    // less the title bar and the action bar.
    const QSize needed = shown->minimumSizeHint();
    QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
             qPrintable(QStringLiteral("the page needs %1 x %2, has %3 x %4")
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(room.width())
                            .arg(room.height())));
    for (QWidget *bar : {static_cast<QWidget *>(window->titleBar()),
                         static_cast<QWidget *>(window->actionBar())}) {
        QVERIFY2(bar->minimumSizeHint().width() <= 820, bar->metaObject()->className());
    }

    // findChildren() returns descendants only, so the two bars and the page are listed themselves
    // as well.
    QList<QWidget *> widgets{window->titleBar(), window->actionBar(), shown};
    widgets += window->titleBar()->findChildren<QWidget *>();
    widgets += window->actionBar()->findChildren<QWidget *>();
    widgets += shown->findChildren<QWidget *>();
    for (QWidget *widget : std::as_const(widgets)) {
        // Hidden widgets have no meaningful layout, and a child that is a window of its own, such
        // as a popup, is not bound to this window's area.
        if (!widget->isVisibleTo(window.get()) || widget->isWindow())
            continue;
        const QString name = QStringLiteral("%1 \"%2\" %3 x %4")
                                 .arg(QString::fromLatin1(widget->metaObject()->className()),
                                      widget->objectName())
                                 .arg(widget->width())
                                 .arg(widget->height());
        const QSize hint = widget->minimumSizeHint();
        // Only widgets placed by a layout are held to their wanted height. An Ignored vertical
        // policy says that the size hint does not matter, so those are left out.
        if (widget->parentWidget() && widget->parentWidget()->layout()
            && widget->sizePolicy().verticalPolicy() != QSizePolicy::Ignored) {
            // For wrapping text the height needed depends on the width it was given, so the fixed
            // hint would be misleading. A label squeezed to half its width may need twice the
            // rows.
            const int wanted = widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                                           : hint.height();
            // A result of zero or less means that the widget states no minimum, -1 being Qt's
            // value for none, and there is nothing to compare.
            QVERIFY2(wanted <= 0 || widget->height() >= wanted,
                     qPrintable(name + QStringLiteral(" is squashed below %1").arg(wanted)));
        }
        // Inside a scroll area a page may be taller than the window; outside
        // one nothing may reach past it.
        bool scrolled = false;
        // The search starts at the parent, so a scroll area itself still has to fit the window,
        // while everything inside it is exempt.
        for (QWidget *up = widget->parentWidget(); up && !scrolled; up = up->parentWidget())
            scrolled = up->inherits("QAbstractScrollArea");
        if (!scrolled) {
            // The position is mapped to window coordinates and the whole rectangle has to fit. At
            // 820 pixels wide, a widget 30 wide at x = 800 would end at column 829, past the last
            // column 819, and fail.
            const QRect inWindow(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
            QVERIFY2(window->rect().contains(inWindow),
                     qPrintable(name + QStringLiteral(" reaches past the window")));
        }
    }
}

// A hand-written main() instead of Qt Test's macro, because the platform plugin and its screen
// layout have to be chosen before the application object exists.
int main(int argc, char **argv)
{
    // Two screens side by side, so that positions on a secondary screen and
    // on no screen can be told apart.
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    // The sizes and offsets must agree with kPrimary and kSecondary. A device pixel ratio of 1
    // keeps logical and physical pixels the same, so the expected positions need no scaling.
    file.write(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,
        "screens": [
          {"name": "primary", "x": 0, "y": 0, "width": 1920, "height": 1080,
           "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
          {"name": "secondary", "x": 1920, "y": 0, "width": 1280, "height": 1024,
           "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // Closing flushes the text to disk; the platform plugin opens the file by name when
    // QApplication is constructed below.
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toLocal8Bit());
    QApplication app(argc, argv);
    QTEST_DISABLE_KEYPAD_NAVIGATION
    tst_MainWindow test;
    // The result becomes the exit code of the process, so a failed test makes the whole run count
    // as failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
