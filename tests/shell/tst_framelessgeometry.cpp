// Where the window opens: the stored size and position fitted to the
// screens there are, for the screens players have at the scales they use.

#include "shell/framelessgeometry.h"

#include <QRegion>
#include <QTest>

#include <cmath>

using namespace orvel;

// Checks the pure calculation that turns a stored window geometry and a list of screen areas into
// the place where the window opens. One table crosses many screens, scales and histories and tests
// rules that hold for all of them; a second gives exact results for chosen cases, and a third
// probes the limits of a reachable title bar. The helpers below build the input in logical pixels,
// and no window is opened. The declaration lets the stored geometry travel through the test tables
// as a QVariant.
Q_DECLARE_METATYPE(orvel::StoredWindowGeometry)

namespace {

// A screen of physical pixels at a scale, with a panel along its bottom, as
// Qt reports it: logical pixels.
QRect availableArea(const QPoint &logicalOrigin, const QSize &physical, double ratio,
                    int panelPhysical)
{
    // Rounded down, so the area never claims a pixel the screen lacks: 1366 x 768 at 1.5 with a
    // panel of 30 gives 910 x 492, from 910.67 and 738 / 1.5.
    const int width = int(std::floor(physical.width() / ratio));
    const int height = int(std::floor((physical.height() - panelPhysical) / ratio));
    return QRect(logicalOrigin, QSize(width, height));
}

// No position is set, so hasPosition keeps its default and the rows expect a window centred on the
// first screen.
StoredWindowGeometry firstRun()
{
    StoredWindowGeometry stored;
    stored.size = QSize(1400, 850);
    return stored;
}

StoredWindowGeometry storedAt(const QPoint &position, const QSize &size, bool maximized = false)
{
    StoredWindowGeometry stored;
    stored.size = size;
    stored.position = position;
    // The flag is set along with the position, so that a stored (0, 0), as in the "maximised"
    // history, counts as a real position.
    stored.hasPosition = true;
    stored.maximized = maximized;
    return stored;
}

} // namespace

class tst_FramelessGeometry : public QObject
{
    Q_OBJECT

private slots:
    void fitsEveryScreen_data();
    void fitsEveryScreen();
    void placement_data();
    void placement();
    void titleBarReachable_data();
    void titleBarReachable();
};

// Every common screen at every common scale, with what players bring from
// earlier runs: the window is never larger than the screen, never smaller
// than the minimum, its title bar is on the screen, and only a screen too
// small for the minimum maximises it.
void tst_FramelessGeometry::fitsEveryScreen_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<StoredWindowGeometry>("stored");

    // Ten screens, seven scales and five histories make 350 rows.
    const QList<QSize> screens{{1280, 720},  {1280, 800},  {1366, 768},  {1440, 900},
                               {1536, 864},  {1920, 1080}, {2560, 1440}, {2880, 1800},
                               {3200, 1800}, {3840, 2160}};
    const QList<double> ratios{1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
    struct Named
    {
        const char *name;
        StoredWindowGeometry stored;
    };
    const QList<Named> histories{
        {"first run", firstRun()},
        {"from a larger screen", storedAt({180, 90}, {2400, 1350})},
        {"small, near the corner", storedAt({30, 20}, {900, 560})},
        {"far to the right", storedAt({1500, 400}, {1200, 700})},
        {"maximised", storedAt({0, 0}, {1400, 850}, true)},
    };
    for (const QSize &physical : screens) {
        for (double ratio : ratios) {
            // The panel takes 48 physical pixels at each scale. 1280 x 720 leaves 1280 x 672 at
            // 1.0, where the minimum fits, but 853 x 448 at 1.5, which is too low for it.
            const QRect area = availableArea({0, 0}, physical, ratio, 48);
            for (const Named &history : histories) {
                QTest::addRow("%dx%d@%.2f %s", physical.width(), physical.height(), ratio,
                              history.name)
                    << area << history.stored;
            }
        }
    }
}

// Derives the expected result from the rules instead of listing it, with one branch for screens
// that hold the minimum size and one for those that do not.
void tst_FramelessGeometry::fitsEveryScreen()
{
    QFETCH(QRect, screen);
    QFETCH(StoredWindowGeometry, stored);

    const WindowPlacement placement = placeWindow({screen}, stored);
    const QRect g = placement.geometry;
    // Both directions must fit; a screen that is wide enough but too low takes the other branch.
    const bool minimumFits = screen.width() >= kMinimumWindowSize.width()
                             && screen.height() >= kMinimumWindowSize.height();

    QVERIFY2(g.width() >= kMinimumWindowSize.width()
                 && g.height() >= kMinimumWindowSize.height(),
             "smaller than the minimum");
    if (minimumFits) {
        QVERIFY2(screen.contains(g), qPrintable(QStringLiteral("(%1, %2) %3 x %4 leaves the screen")
                                                    .arg(g.x())
                                                    .arg(g.y())
                                                    .arg(g.width())
                                                    .arg(g.height())));
        // On a screen that is large enough, fitting must neither set nor clear the stored state.
        QCOMPARE(placement.maximized, stored.maximized);
        // Grown to the minimum first, then cut to the screen. A stored 2400 x 1350 becomes 1920 x
        // 1032 on a 1920 x 1080 screen at 1.0, while 900 x 560 stays as it is.
        QCOMPARE(g.size(), stored.size.expandedTo(kMinimumWindowSize).boundedTo(screen.size()));
    } else {
        QVERIFY2(placement.maximized, "a screen below the minimum must maximise the window");
        // The geometry falls back to exactly the minimum, whatever size was stored, even though it
        // is larger than the screen.
        QCOMPARE(g.size(), kMinimumWindowSize);
    }
    // The qualified name is needed, because the test slot of the same name hides the free function
    // inside this class.
    QVERIFY2(orvel::titleBarReachable(g, {screen}), "the title bar cannot be reached");
}

void tst_FramelessGeometry::placement_data()
{
    QTest::addColumn<QList<QRect>>("screens"); // available areas, primary first
    QTest::addColumn<StoredWindowGeometry>("stored");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("maximized");

    const QRect laptop = availableArea({0, 0}, {1366, 768}, 1.0, 30);      // 1366 x 738
    const QRect desk15 = availableArea({0, 0}, {1920, 1080}, 1.5, 48);     // 1280 x 688
    const QRect hidpi = availableArea({0, 0}, {3200, 1800}, 2.0, 64);      // 1600 x 868
    const QRect full = QRect(0, 0, 1920, 1080);
    // Screens left of or above the primary one have negative coordinates, so a negative position
    // alone does not mean off the screen.
    const QRect left = QRect(-1920, 0, 1920, 1080);
    const QRect above = QRect(0, -1440, 2560, 1440);
    const QRect right = QRect(1920, 0, 1280, 1024);

    // The stored 1400 x 850 is cut in both directions and then fills the area exactly, which
    // leaves only (0, 0).
    QTest::newRow("first run, 1366 x 768 at 1.0")
        << QList<QRect>{laptop} << firstRun() << QRect(0, 0, 1366, 738) << false;
    QTest::newRow("first run, 1920 x 1080 at 1.5")
        << QList<QRect>{desk15} << firstRun() << QRect(0, 0, 1280, 688) << false;
    // Centred: (1600 - 1400) / 2 = 100 and (868 - 850) / 2 = 9.
    QTest::newRow("first run, 3200 x 1800 at 2.0")
        << QList<QRect>{hidpi} << firstRun() << QRect(100, 9, 1400, 850) << false;
    QTest::newRow("first run, large screen")
        << QList<QRect>{full} << firstRun() << QRect(260, 115, 1400, 850) << false;
    // The area is 910 x 492: wide enough for 820, but lower than 520.
    QTest::newRow("first run, 1366 x 768 at 1.5: even the minimum does not fit")
        << QList<QRect>{availableArea({0, 0}, {1366, 768}, 1.5, 30)} << firstRun()
        << QRect(0, 0, 820, 520) << true;

    QTest::newRow("stored on a larger screen, now a laptop")
        << QList<QRect>{laptop} << storedAt({300, 100}, {1800, 1000}) << QRect(0, 0, 1366, 738)
        << false;
    // The bottom edge would be at 600 + 700 = 1300, which is 220 too low, so y becomes 380 and the
    // size is kept.
    QTest::newRow("hangs off the bottom: pulled up")
        << QList<QRect>{full} << storedAt({200, 600}, {1000, 700}) << QRect(200, 380, 1000, 700)
        << false;
    QTest::newRow("slightly left of the only screen")
        << QList<QRect>{full} << storedAt({-5, 50}, {1000, 700}) << QRect(0, 50, 1000, 700)
        << false;
    // With 30 pixels above the top, more than half of the 44 pixel title bar is gone. The position
    // is then given up, not corrected, and the window is centred: (1920 - 1000) / 2 = 460 and
    // (1080 - 700) / 2 = 190.
    QTest::newRow("title bar above the screen")
        << QList<QRect>{full} << storedAt({100, -30}, {1000, 700}) << QRect(460, 190, 1000, 700)
        << false;
    // Only 10 pixels are cut off, so the bar still counts as reachable and the window is merely
    // pushed down to y = 0.
    QTest::newRow("title bar just reachable at the top")
        << QList<QRect>{full} << storedAt({100, -10}, {1000, 700}) << QRect(100, 0, 1000, 700)
        << false;
    // 1920 - 1850 leaves 70 pixels on the screen, fewer than the 120 needed, so the window is
    // centred.
    QTest::newRow("a sliver at the right edge")
        << QList<QRect>{full} << storedAt({1850, 300}, {1000, 700}) << QRect(460, 190, 1000, 700)
        << false;
    // Without a screen to belong to, the window is centred on the first one in the list.
    QTest::newRow("on no screen")
        << QList<QRect>{full, right} << storedAt({5000, 3000}, {1000, 700})
        << QRect(460, 190, 1000, 700) << false;

    QTest::newRow("monitor left of the primary")
        << QList<QRect>{full, left} << storedAt({-1500, 100}, {1000, 700})
        << QRect(-1500, 100, 1000, 700) << false;
    QTest::newRow("monitor above the primary")
        << QList<QRect>{full, above} << storedAt({300, -1200}, {1200, 800})
        << QRect(300, -1200, 1200, 800) << false;
    // The window covers x 1500 to 2499, with 420 pixels on the first screen and 580 on the second.
    // It must not be pulled onto either of them.
    QTest::newRow("across two screens stays as put")
        << QList<QRect>{full, right} << storedAt({1500, 100}, {1000, 700})
        << QRect(1500, 100, 1000, 700) << false;
    // The width is cut from 1600 to 1280, which forces x to 1920. The height of 1000 fits into
    // 1024, but from y = 50 it would end at 1050, so y becomes 24.
    QTest::newRow("fitted to the smaller secondary screen")
        << QList<QRect>{full, right} << storedAt({2000, 50}, {1600, 1000})
        << QRect(1920, 24, 1280, 1000) << false;
    // The order of the list decides, not the size: the laptop comes first although the other
    // screen is larger.
    QTest::newRow("no position: the primary decides")
        << QList<QRect>{laptop, full} << firstRun() << QRect(0, 0, 1366, 738) << false;
    // The normal geometry comes back unchanged beside the flag.
    QTest::newRow("maximised is kept")
        << QList<QRect>{full} << storedAt({100, 50}, {1000, 700}, true)
        << QRect(100, 50, 1000, 700) << true;
    QTest::newRow("below the minimum grows to it")
        << QList<QRect>{full} << storedAt({100, 50}, {600, 400}) << QRect(100, 50, 820, 520)
        << false;
}

void tst_FramelessGeometry::placement()
{
    QFETCH(QList<QRect>, screens);
    QFETCH(StoredWindowGeometry, stored);
    QFETCH(QRect, geometry);
    QFETCH(bool, maximized);

    const WindowPlacement placement = placeWindow(screens, stored);
    QCOMPARE(placement.geometry, geometry);
    QCOMPARE(placement.maximized, maximized);
}

// Pairs of rows on either side of each limit, for a window of 1000 x 700 on a 1920 x 1080 screen:
// half the bar's height and 120 pixels of its width must be on the screen.
void tst_FramelessGeometry::titleBarReachable_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<bool>("reachable");
    const QSize size(1000, 700);
    QTest::newRow("on the screen") << QRect(QPoint(100, 100), size) << true;
    // 22 of the bar's 44 pixels remain visible, the least that is accepted; the next row has 21.
    QTest::newRow("half the bar above the top") << QRect(QPoint(100, -22), size) << true;
    QTest::newRow("more than half above") << QRect(QPoint(100, -23), size) << false;
    QTest::newRow("120 px at the right edge") << QRect(QPoint(1800, 100), size) << true;
    QTest::newRow("119 px at the right edge") << QRect(QPoint(1801, 100), size) << false;
    // The right edge lies at -880 + 1000 = 120, the same limit as on the other side.
    QTest::newRow("120 px at the left edge") << QRect(QPoint(-880, 100), size) << true;
    // Only 20 pixels of height remain between 1060 and 1080, fewer than the 22 required.
    QTest::newRow("below the bottom") << QRect(QPoint(100, 1060), size) << false;
}

void tst_FramelessGeometry::titleBarReachable()
{
    QFETCH(QRect, window);
    QFETCH(bool, reachable);
    QCOMPARE(orvel::titleBarReachable(window, {QRect(0, 0, 1920, 1080)}), reachable);
}

// The tests only calculate with rectangles, so no application object is created.
QTEST_APPLESS_MAIN(tst_FramelessGeometry)
#include "tst_framelessgeometry.moc"
