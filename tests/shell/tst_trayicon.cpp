// The tray icon controller: texts and menu while a tray exists, and the
// plain fall-back to the taskbar where the desktop has none.

#include "app/configmanager.h"
#include "data/gameprofile.h"
#include "game/gamemanager.h"
#include "net/apiclient.h"
#include "pages/settingspage.h"
#include "shell/mainwindow.h"
#include "shell/navpage.h"
#include "shell/titlebar.h"
#include "shell/titlebarbutton.h"
#include "shell/trayicon.h"
#include "support/gamestatedriver.h"
#include "support/logcapture.h"
#include "support/temporaryhome.h"

#include <QAction>
#include <QFile>
#include <QApplication>
#include <QImage>
#include <QStackedWidget>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace orvel;

// QSKIP must run in the test function itself to end it.
#define REQUIRE_TRAY()                                                                             \
    do {                                                                                           \
        if (!QSystemTrayIcon::isSystemTrayAvailable())                                             \
            QSKIP("This desktop has no system tray");                                              \
    } while (false)

namespace {

// Lets a test move the orchestrator's state without running the pipeline.
class StateDriver : public GameManager
{
public:
    using GameManager::GameManager;
    // The tests read the tooltip, the header text and the window's visibility straight after this
    // call, so they rely on the change reaching its listeners before it returns.
    void drive(GameState state, const QString &detail)
    {
        test::GameStateDriver::drive(*this, state, detail);
    }
};

// A desktop whose tray comes and goes as the test says; Qt's own answer is
// back once the test ends.
struct FakeTray
{
    explicit FakeTray(bool present)
        : available(std::make_shared<bool>(present))
    {
        // The probe captures a copy of the shared pointer rather than this, so it reads a live
        // flag for as long as something holds the probe.
        auto flag = available;
        TrayIcon::setAvailabilityProbe([flag] { return *flag; });
    }
    ~FakeTray() { TrayIcon::setAvailabilityProbe({}); }
    // Only flips the flag and notifies nobody. A TrayIcon learns of the change when it next asks
    // the probe, which is why the tests wait for availabilityChanged afterwards.
    void set(bool present) { *available = present; }
    std::shared_ptr<bool> available;
};

// The brightest pixel of a region, 0..255 over the three channels.
int brightest(const QImage &image, const QRect &region)
{
    int best = 0;
    // QRect's bottom() and right() are inclusive, hence <=. A region with top 4 and height 3 has
    // bottom 6, so rows 4, 5 and 6 are read. An empty region runs no iteration and gives 0. The
    // region is in image pixels and has to lie inside the image.
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            best = std::max({best, qRed(pixel), qGreen(pixel), qBlue(pixel)});
        }
    }
    return best;
}

} // namespace

// Checks the tray controller on its own and inside a real MainWindow. The settings, API client and
// network manager live for the whole run, while the game manager is rebuilt around each test.
// Tests that need a real tray skip themselves without one; those using FakeTray decide for
// themselves whether there is one.
class tst_TrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void withoutTrayFallsBack();
    void enableTwiceMakesOneIcon();
    void tooltipFollowsState_data();
    void tooltipFollowsState();
    void menuAndActivation();
    void noticeOncePerRun();
    void windowHidesToTheTrayAndComesBack();
    void runningGameHidesTheWindow();
    void quitFromTheTray();
    void firstClickAfterMinimisingRestores();
    void trayArrivingLateIsFollowed();
    void menuHeaderIsDimmerThanItsEntries();

private:
    // Declared first, so it is built before the objects below and destroyed after them.
    test::TemporaryHome m_home;
    // One instance serves every test, so a value set in one is still there in the next. Tests that
    // switch launcher.minimizeToTray on therefore switch it off again at their end.
    std::unique_ptr<ConfigManager> m_config;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<StateDriver> m_game;
};

void tst_TrayIcon::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so none of them runs without a valid
    // temporary home.
    QVERIFY(m_home.isValid());
    m_config = std::make_unique<ConfigManager>();
    QFile::remove(m_config->path()); // a fresh run's settings
    m_config->load();
    m_api = std::make_unique<ApiClient>();
    m_network = std::make_unique<QNetworkAccessManager>();
}

void tst_TrayIcon::init()
{
    // The game manager is given plain pointers; the fixture keeps ownership of all three objects,
    // and they outlive it because cleanup() drops it after each test.
    m_game = std::make_unique<StateDriver>(m_config.get(), m_api.get(), m_network.get());
    // This flag belongs to the whole process and an active tray turns it off. Setting it here
    // keeps a test that stopped halfway from changing where the next one starts.
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

void tst_TrayIcon::cleanup()
{
    // Runs after the test function has returned, so the local TrayIcon and MainWindow that were
    // given this pointer are already destroyed.
    m_game.reset();
}

void tst_TrayIcon::cleanupTestCase()
{
    // The path is copied first because m_config is null after the reset. Removing the file last
    // also takes away anything written while the object was being destroyed.
    const QString path = m_config->path();
    m_config.reset();
    QFile::remove(path);
}

void tst_TrayIcon::withoutTrayFallsBack()
{
    // The reverse of REQUIRE_TRAY: this test installs no fake probe and needs a desktop where Qt
    // itself reports no tray.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("This desktop has a system tray");
    test::LogCapture log;
    TrayIcon tray(m_config.get(), m_game.get());
    QVERIFY(!TrayIcon::isSystemTrayAvailable());
    // Without a tray the request is logged but must change nothing else. Had it cleared
    // quitOnLastWindowClosed, closing the window would leave a process running with no icon to
    // reach it by.
    tray.setEnabled(true);
    QVERIFY(!tray.isActive());
    QVERIFY(!tray.systemTrayIcon());
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    QCOMPARE(log.count(QStringLiteral("Tray requested but this desktop has no system tray"),
                       QStringLiteral("orvel.ui")), 1);
    // With no icon to show it from, the notice must not be marked as shown.
    tray.showHiddenNotice();
    QVERIFY(!tray.noticeShown());
    m_game->drive(GameState::Running, QString()); // no icon to update: nothing breaks
    tray.setEnabled(false);
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());
}

void tst_TrayIcon::enableTwiceMakesOneIcon()
{
    REQUIRE_TRAY();
    test::LogCapture log;
    TrayIcon tray(m_config.get(), m_game.get());
    tray.setEnabled(true);
    QSystemTrayIcon *first = tray.systemTrayIcon();
    QVERIFY(first);
    tray.setEnabled(true);
    QCOMPARE(tray.systemTrayIcon(), first);
    // Counting the children catches a second icon that was created and left behind even though
    // systemTrayIcon() still returns the first.
    QCOMPARE(tray.findChildren<QSystemTrayIcon *>().size(), 1);
    QVERIFY(tray.isActive());
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    QCOMPARE(log.count(QStringLiteral("Tray icon active"), QStringLiteral("orvel.ui")), 1);

    // Switching off drops the icon and gives the quit flag back; switching on again has to produce
    // both an icon and a menu once more.
    tray.setEnabled(false);
    QVERIFY(!tray.isActive());
    QVERIFY(!tray.systemTrayIcon());
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    tray.setEnabled(true);
    QVERIFY(tray.systemTrayIcon());
    QVERIFY(tray.menu());
    tray.setEnabled(false);
}

void tst_TrayIcon::tooltipFollowsState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("detail");
    // The text expected for the state: the detail when there is one, otherwise the state's own
    // name.
    QTest::addColumn<QString>("line");
    QTest::newRow("detail") << int(GameState::Downloading) << QStringLiteral("1.2 GB to download")
                            << QStringLiteral("1.2 GB to download");
    QTest::newRow("no detail") << int(GameState::Downloading) << QString()
                               << QStringLiteral("Downloading");
    QTest::newRow("running") << int(GameState::Running) << QString() << QStringLiteral("Running");
}

void tst_TrayIcon::tooltipFollowsState()
{
    REQUIRE_TRAY();
    QFETCH(int, state);
    QFETCH(QString, detail);
    QFETCH(QString, line);
    TrayIcon tray(m_config.get(), m_game.get());
    tray.setEnabled(true);
    const QString title = GameProfile::instance().title;
    // Driven after the icon exists, so this covers the update and not only the initial text. For
    // the "detail" row the tooltip becomes the title, a newline and "1.2 GB to download", while
    // the menu header carries the second line alone.
    m_game->drive(GameState(state), detail);
    QCOMPARE(tray.systemTrayIcon()->toolTip(), title + QLatin1Char('\n') + line);
    QCOMPARE(tray.headerAction()->text(), line);
    tray.setEnabled(false);
}

void tst_TrayIcon::menuAndActivation()
{
    REQUIRE_TRAY();
    TrayIcon tray(m_config.get(), m_game.get());
    tray.setEnabled(true);
    QSignalSpy restore(&tray, &TrayIcon::restoreRequested);
    QSignalSpy quit(&tray, &TrayIcon::quitRequested);

    // Other tests depend on this order: the header comparison takes entry 2 as an ordinary item,
    // and quitFromTheTray triggers the last one.
    const QList<QAction *> actions = tray.menu()->actions();
    QCOMPARE(actions.size(), 5);
    QVERIFY(!actions.at(0)->isEnabled());
    QVERIFY(actions.at(1)->isSeparator());
    QCOMPARE(actions.at(2)->text(), QStringLiteral("Open launcher"));
    QVERIFY(actions.at(3)->isSeparator());
    QCOMPARE(actions.at(4)->text(), QStringLiteral("Quit"));
    QCOMPARE(tray.systemTrayIcon()->contextMenu(), tray.menu());

    // The signals are emitted by hand in place of real clicks. Context and middle clicks must not
    // restore the window, so the count stays 0; Trigger and DoubleClick ask once each, making 2,
    // and the menu entry makes it 3.
    emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Context);
    emit tray.systemTrayIcon()->activated(QSystemTrayIcon::MiddleClick);
    QCOMPARE(restore.size(), 0);
    emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
    emit tray.systemTrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(restore.size(), 2);
    actions.at(2)->trigger();
    QCOMPARE(restore.size(), 3);
    actions.at(4)->trigger();
    QCOMPARE(quit.size(), 1);
    tray.setEnabled(false);
}

void tst_TrayIcon::noticeOncePerRun()
{
    REQUIRE_TRAY();
    TrayIcon tray(m_config.get(), m_game.get());
    tray.showHiddenNotice(); // not in use yet: nothing
    QVERIFY(!tray.noticeShown());
    tray.setEnabled(true);
    tray.showHiddenNotice();
    QVERIFY(tray.noticeShown());
    tray.setEnabled(false);
    tray.setEnabled(true);
    QVERIFY(tray.noticeShown()); // never cleared, so not shown again
    tray.setEnabled(false);
}

void tst_TrayIcon::windowHidesToTheTrayAndComesBack()
{
    REQUIRE_TRAY();
    // Set before the window is built, so the tray has to come into use from the stored setting,
    // with no call to setEnabled() here.
    m_config->setValue(QStringLiteral("launcher.minimizeToTray"), true);
    MainWindow window(m_config.get(), m_game.get(), m_api.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.trayIcon()->isActive());
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());

    QTest::mouseClick(window.titleBar()->minimizeButton(), Qt::LeftButton);
    // The hide is deferred after the minimise, so the check polls while events are processed
    // instead of looking once.
    QTRY_VERIFY(window.isHidden());
    QVERIFY(window.trayIcon()->noticeShown());

    emit window.trayIcon()->systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());

    // Turning the tray off while hidden brings the window back at once.
    window.showMinimized();
    QTRY_VERIFY(window.isHidden());
    // The next line checks without waiting: the window has to be back by the time setValue()
    // returns, since a hidden window with no icon could not be reached.
    m_config->setValue(QStringLiteral("launcher.minimizeToTray"), false);
    QVERIFY(window.isVisible());
    QVERIFY(!window.trayIcon()->isActive());
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());
}

void tst_TrayIcon::runningGameHidesTheWindow()
{
    REQUIRE_TRAY();
    m_config->setValue(QStringLiteral("launcher.minimizeToTray"), true);
    MainWindow window(m_config.get(), m_game.get(), m_api.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Launching alone must leave the window up; it is the change to Running that hides it.
    m_game->drive(GameState::Launching, QString());
    QVERIFY(window.isVisible());
    m_game->drive(GameState::Running, QString());
    QVERIFY(window.isHidden());
    QCOMPARE(window.trayIcon()->headerAction()->text(), QStringLiteral("Running"));
    m_config->setValue(QStringLiteral("launcher.minimizeToTray"), false);
}

void tst_TrayIcon::quitFromTheTray()
{
    REQUIRE_TRAY();
    m_config->setValue(QStringLiteral("launcher.minimizeToTray"), true);
    MainWindow window(m_config.get(), m_game.get(), m_api.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Mid-download: the tray's Quit asks nothing and ends the event loop.
    m_game->drive(GameState::Downloading, QStringLiteral("busy"));
    test::LogCapture log;
    // The timer cannot fire until exec() processes events, so the Quit entry is triggered from
    // inside the running loop.
    QTimer::singleShot(0, this, [&window] {
        window.trayIcon()->menu()->actions().last()->trigger();
    });
    // A limit in case Quit does nothing: the loop then ends with 1 and the comparison with 0 fails
    // instead of hanging.
    QTimer::singleShot(3000, this, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(log.contains(QStringLiteral("Quit requested from the tray"), QStringLiteral("orvel.app")));
    // Settings are saved with a delay, so quitting has to write out any waiting change, such as
    // the one made above, before the process ends.
    QVERIFY(!m_config->hasPendingSave());
    m_config->setValue(QStringLiteral("launcher.minimizeToTray"), false);
}

// Minimised to the tray, the window is hidden and no longer minimised, so
// that showing it maps it as a normal window: mapped while still minimised,
// the window manager reports it minimised and the pending hide takes it
// away again, and only a second click would bring it back.
void tst_TrayIcon::firstClickAfterMinimisingRestores()
{
    // With the fake probe this test needs no real tray and can run on any desktop.
    FakeTray tray(true);
    m_config->setValue(QStringLiteral("launcher.minimizeToTray"), true);
    MainWindow window(m_config.get(), m_game.get(), m_api.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.trayIcon()->isActive());

    // Repeated so that state left over from one hide and restore would show up in the next round.
    for (int round = 0; round < 3; ++round) {
        QTest::mouseClick(window.titleBar()->minimizeButton(), Qt::LeftButton);
        QTRY_VERIFY(window.isHidden());
        QVERIFY2(!(window.windowState() & Qt::WindowMinimized), "hidden while still minimised");

        emit window.trayIcon()->systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        // Gives a hide that is still queued the time to run; checking only right after the click
        // would miss it.
        QTest::qWait(50);
        QVERIFY2(window.isVisible(), "the window went away again after one click");
    }

    // A restore between the minimise and its deferred hide wins.
    window.showMinimized();
    // Called before any event is processed, so the hide queued by the minimise is still pending
    // and must be dropped.
    window.restoreFromTray();
    QTest::qWait(50);
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
    m_config->setValue(QStringLiteral("launcher.minimizeToTray"), false);
}

// The panel starts after the launcher: the tray wanted at start comes into
// use once it appears, and the settings page offers its row from then on.
void tst_TrayIcon::trayArrivingLateIsFollowed()
{
    FakeTray desktop(false);
    m_config->setValue(QStringLiteral("launcher.minimizeToTray"), true);
    MainWindow window(m_config.get(), m_game.get(), m_api.get());
    // Opens the page while there is no tray, so the row has to be added later to a page that
    // already exists; the same pointer is checked before and after.
    window.showPage(Settings);
    auto *settings = qobject_cast<SettingsPage *>(window.pageStack()->widget(Settings));
    QVERIFY(settings);
    const QString row = QStringLiteral("Minimise to the system tray");
    QVERIFY(!window.trayIcon()->isActive());
    QVERIFY(window.trayIcon()->isWatching());
    QVERIFY(!settings->row(row));

    // The spy is in place before the flag changes, so the signal cannot be missed.
    QSignalSpy changed(window.trayIcon(), &TrayIcon::availabilityChanged);
    desktop.set(true);
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.takeFirst().at(0).toBool(), true);
    QVERIFY(window.trayIcon()->isActive());
    // Once the tray has been found there is nothing left to wait for, so the watching stops.
    QVERIFY(!window.trayIcon()->isWatching());
    QVERIFY(settings->row(row));
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    m_config->setValue(QStringLiteral("launcher.minimizeToTray"), false);

    // Not wanted: a tray that appears is offered, not used.
    desktop.set(false);
    // Built while the tray is absent and never enabled. It watches all the same, so availability
    // is reported separately from use: at the end it is available but not active.
    TrayIcon later(m_config.get(), m_game.get());
    QVERIFY(later.isWatching());
    QSignalSpy appeared(&later, &TrayIcon::availabilityChanged);
    desktop.set(true);
    QVERIFY(appeared.wait(5000));
    QVERIFY(later.isAvailable());
    QVERIFY(!later.isActive());
}

void tst_TrayIcon::menuHeaderIsDimmerThanItsEntries()
{
    FakeTray desktop(true);
    TrayIcon tray(m_config.get(), m_game.get());
    tray.setEnabled(true);
    QMenu *menu = tray.menu();
    // popup() returns at once, whereas exec() would block until the menu closed and leave no
    // chance to grab it.
    menu->popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    const QImage image = menu->grab().toImage();
    const int header = brightest(image, menu->actionGeometry(tray.headerAction()));
    const QList<QAction *> actions = menu->actions();
    const int entry = brightest(image, menu->actionGeometry(actions.at(2)));
    // The text is the brightest thing in each row on a dark panel, so the peaks compare the text
    // colours of the disabled header and "Open launcher".
    QVERIFY2(header < entry, qPrintable(QStringLiteral("header %1, entry %2").arg(header).arg(entry)));
    // In the launcher's colours: the dark panel behind, not the stock grey.
    const QRgb corner = image.pixel(image.width() / 2, image.height() - 2);
    // The largest channel must stay below 64 of 255, so a tint in any one channel counts as well.
    QVERIFY2(qMax(qRed(corner), qMax(qGreen(corner), qBlue(corner))) < 0x40,
             qPrintable(QColor(corner).name()));
    menu->hide();
    tray.setEnabled(false);
}

QTEST_MAIN(tst_TrayIcon)
#include "tst_trayicon.moc"
