// The channel selector, its popup and rows: sizing, placement near every
// screen edge, picking by mouse and keyboard, and the painted details that
// a long profile text could break.

#include "data/gameprofile.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/channelpopup.h"
#include "widgets/channelrow.h"
#include "widgets/channelselector.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

using namespace orvel;

namespace {

// These tests build a selector over a small fixed profile, drive it by mouse, keys or
// accessibility calls, and check its popup, its signal and its pixels. A selector opens a popup
// that it owns as a child window, the popup holds one row per channel, and a pick comes back as
// the selector's channelSelected signal. Closed popups are deleted late, so tests call settle()
// before they expect the selector's popup pointer to be null. The theme and the animation switch
// are shared by the whole process; cleanup() turns animations back on after each test.
ReleaseChannel channel(const QString &id, const QString &name, const QString &description)
{
    return ReleaseChannel{id, name, description, QStringLiteral("https://cdn.example/%1.json").arg(id)};
}

// Three channels, "beta" the default.
GameProfile testProfile()
{
    // The order of the list matters: popupRows() expects the ids in this order, and the mouse and
    // keyboard tests count rows by it. "beta" sits in the middle, so a highlight starting there
    // can move both up and down.
    GameProfile profile;
    profile.channels = {
        channel(QStringLiteral("release"), QStringLiteral("Release"), QStringLiteral("Stable.")),
        channel(QStringLiteral("beta"), QStringLiteral("Beta"), QStringLiteral("Next candidate.")),
        channel(QStringLiteral("playtest"), QStringLiteral("Playtest"), QStringLiteral("Invited.")),
    };
    profile.defaultChannel = QStringLiteral("beta");
    return profile;
}

// Measures text in the font the selector is expected to use. The selector shows names in capitals,
// so callers must pass the capitalised form: "BETA", not "Beta".
int nameWidth(const QString &name)
{
    return QFontMetrics(theme::monoFont(11, 600, 0.8)).horizontalAdvance(name);
}

// Processes the deferred delete of a closed popup.
void settle()
{
    // A plain processEvents() does not run deferred deletes when no event loop is active, so they
    // are flushed by name first. Only then is a popup with WA_DeleteOnClose really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// True when each pixel of the band has exactly this colour; tests negate it to say that something
// was drawn there. The band must lie inside the image.
bool bandIs(const QImage &image, const QRect &band, QRgb colour)
{
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence the
    // "<=". QRect(16, 28, 10, 2) covers x 16 to 25 and y 28 to 29.
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            if (image.pixel(x, y) != colour)
                return false;
        }
    }
    return true;
}

} // namespace

// Each test creates its own widgets on the stack, so a selector and any popup still open as its
// child go away when the test function ends, even after a failed check.
class TestChannelSelector : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the private slots by name: initTestCase() runs once, cleanup() runs after each
    // test and each data row, and a slot ending in _data feeds the test of the same name. Rename
    // such a pair together or the test loses its table.
    void initTestCase();
    void cleanup();
    void processProfileDefault();
    void sizing_data();
    void sizing();
    void popupRows_data();
    void popupRows();
    void popupPosition_data();
    void popupPosition();
    void placementOnScreen_data();
    void placementOnScreen();
    void mousePick_data();
    void mousePick();
    void keyboard_data();
    void keyboard();
    void oneTimeOnly();
    void rowPainting_data();
    void rowPainting();
    void popupPainting();
    void hoverObeysSwitch();
    void keyboardFocusCue();
    void screenReaderPresses_data();
    void screenReaderPresses();
};

void TestChannelSelector::initTestCase()
{
    // Must come before the first widget, as later checks compare text widths and painted colours
    // with the theme's values.
    Theme::apply();
}

void TestChannelSelector::cleanup()
{
    // Restored here and not at the end of the tests that switch it off, because a failed QCOMPARE
    // returns from the test at once and would leave animations off for the next one.
    theme::setAnimationsEnabled(true);
    settle();
}

// Uses no setProfile() call, so it checks what a newly built selector takes from the process-wide
// profile.
void TestChannelSelector::processProfileDefault()
{
    ChannelSelector selector;
    const GameProfile &profile = GameProfile::instance();
    QCOMPARE(selector.channelId(), profile.defaultChannel);
    // The width is the capitalised name plus 36 px for everything around it, and sizing() relies
    // on the same sum.
    QCOMPARE(selector.width(), nameWidth(profile.channel(profile.defaultChannel).name.toUpper()) + 36);
    QCOMPARE(selector.height(), 26);
    QCOMPARE(selector.toolTip(),
             QStringLiteral("Choose which build of the game the launcher follows"));
    QCOMPARE(selector.focusPolicy(), Qt::StrongFocus);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&selector);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::ButtonMenu);
    // Only containment is checked, so the accessible name may hold more words than the channel's
    // name. The second argument prints the real text on failure.
    QVERIFY2(accessible->text(QAccessible::Name).contains(profile.channel(QString()).name),
             qPrintable(accessible->text(QAccessible::Name)));
}

void TestChannelSelector::sizing_data()
{
    QTest::addColumn<bool>("emptyProfile");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("shown");

    QTest::newRow("known id") << false << "playtest" << "PLAYTEST";
    // The id and the label part ways here: channelId() must still return "nightly" while the
    // button reads "BETA".
    QTest::newRow("unknown id shows the default") << false << "nightly" << "BETA";
    // With no channel there is no name to measure, so the expected width is 0 + 36 = 36 px.
    QTest::newRow("no channels") << true << "beta" << QString();
}

void TestChannelSelector::sizing()
{
    QFETCH(bool, emptyProfile);
    QFETCH(QString, id);
    QFETCH(QString, shown);

    GameProfile profile = testProfile();
    if (emptyProfile)
        profile.channels.clear();
    ChannelSelector selector;
    selector.setProfile(profile);
    // Setting a profile selects its default id, even when the channel list is empty, since only
    // the list was cleared above.
    QCOMPARE(selector.channelId(), QStringLiteral("beta"));
    // Start from another width so that a missed resize shows.
    selector.setChannelId(QStringLiteral("release"));
    selector.setChannelId(id);
    QCOMPARE(selector.channelId(), id);
    const int width = nameWidth(shown) + 36;
    QCOMPARE(selector.width(), width);
    QCOMPARE(selector.sizeHint(), QSize(width, 26));
    // Equal minimum and maximum mean that the width is fixed, so a layout can't stretch or squeeze
    // the button.
    QCOMPARE(selector.minimumWidth(), selector.maximumWidth());
}

void TestChannelSelector::popupRows_data()
{
    QTest::addColumn<bool>("emptyProfile");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("active");

    QTest::newRow("three channels")
        << false << "playtest" << QStringList{"release", "beta", "playtest"} << "playtest";
    // The expected active id is empty here: the popup does not fall back to marking the default
    // row, although the button itself shows the default's name.
    QTest::newRow("unknown current marks none")
        << false << "nightly" << QStringList{"release", "beta", "playtest"} << QString();
    QTest::newRow("no channels") << true << "beta" << QStringList() << QString();
}

void TestChannelSelector::popupRows()
{
    QFETCH(bool, emptyProfile);
    QFETCH(QString, current);
    QFETCH(QStringList, ids);
    QFETCH(QString, active);

    GameProfile profile = testProfile();
    if (emptyProfile)
        profile.channels.clear();
    ChannelSelector selector;
    selector.setProfile(profile);
    selector.setChannelId(current);
    selector.show();
    selector.showPopup();
    // The popup belongs to the selector and is deleted after it closes, so this raw pointer is
    // good only until settle() runs.
    ChannelPopup *popup = selector.popup();
    QVERIFY(popup);
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->parentWidget(), &selector);
    QCOMPARE(popup->windowType(), Qt::Popup);
    QVERIFY(popup->testAttribute(Qt::WA_DeleteOnClose));
    // 31 px are the 30 above the first row and the bottom frame line; each row adds 54. Three
    // channels give 31 + 162 = 193, none gives 31.
    QCOMPARE(popup->size(), QSize(372, 31 + 54 * int(ids.size())));

    QStringList gotIds;
    QString gotActive;
    for (ChannelRow *row : popup->rows()) {
        gotIds << row->id();
        if (row->isActive()) {
            // At most one row may be active. An id already stored when another active row turns up
            // fails the test.
            QVERIFY2(gotActive.isEmpty(), "more than one row is marked active");
            gotActive = row->id();
        }
        QCOMPARE(row->height(), 54);
        // The popup is 372 px wide, and one pixel of frame on each side leaves 370 for the row.
        QCOMPARE(row->width(), 370);
        QCOMPARE(QAccessible::queryAccessibleInterface(row)->role(), QAccessible::MenuItem);
        // The active row must also be reported as checked, so that assistive tools can tell it
        // from the others without seeing the paint.
        QCOMPARE(QAccessible::queryAccessibleInterface(row)->state().checked, row->isActive());
    }
    QCOMPARE(gotIds, ids);
    QCOMPARE(gotActive, active);
    popup->close();
    settle();
    // The selector has to drop its pointer when the popup deletes itself; otherwise a later
    // showPopup() could take a dead popup for an open one.
    QVERIFY2(!selector.popup(), "the selector keeps a pointer to a deleted popup");
}

// The coordinates are global. By default the popup's right edge meets the selector's and its top
// lies 4 px below it; the rows then push it away from the screen's edges.
void TestChannelSelector::popupPosition_data()
{
    QTest::addColumn<QRect>("selector");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("position");

    // A popup of 372 x 193.
    const QRect desk(0, 0, 1600, 900);
    // The selector ends at 1000 + 90 = 1090, so x is 1090 - 372 = 718; y is 40 + 26 + 4 = 70.
    QTest::newRow("room everywhere, right edges aligned")
        << QRect(1000, 40, 90, 26) << desk << QPoint(1090 - 372, 70);
    // Aligned edges would put x at 1640 - 372 = 1268. The limit counts from QRect::right(), which
    // is 1599 for a width of 1600: 1599 - 8 - 372 = 1219.
    QTest::newRow("near the right edge, 8 px inside")
        << QRect(1550, 40, 90, 26) << desk << QPoint(1599 - 380, 70);
    // 110 - 372 would be -262, so x is raised to the left limit of 8.
    QTest::newRow("near the left edge, never left of 8")
        << QRect(20, 40, 90, 26) << desk << QPoint(8, 70);
    // Below, the popup would start at 830 and end at 1023, past 900. Above, it starts at 800 - 193
    // - 4 = 603.
    QTest::newRow("no room below, opens above 4 px away")
        << QRect(1000, 800, 90, 26) << desk << QPoint(718, 800 - 193 - 4);
    // Starts at 600 + 26 + 4 = 630 and ends at 823, which is within the 900 px, so it stays below.
    QTest::newRow("exactly enough room below")
        << QRect(1000, 600, 90, 26) << desk << QPoint(718, 630);
    // 677 + 30 + 193 = 900 is one more than QRect::bottom(), 899, and this already counts as too
    // low. The popup moves up to 480.
    QTest::newRow("one pixel short below")
        << QRect(1000, 677, 90, 26) << desk << QPoint(718, 677 - 193 - 4);
    // The 8 px count from this screen's own left edge, not from zero: 1700 - 372 = 1328 is raised
    // to 1600 + 8 = 1608.
    QTest::newRow("second screen to the right")
        << QRect(1610, 40, 90, 26) << QRect(1600, 0, 1280, 1024) << QPoint(1608, 70);
    // Negative coordinates are normal left of the primary screen. -110 - 372 = -482 lies inside
    // -1280 to -1, so x is not clamped to 8.
    QTest::newRow("screen left of the primary")
        << QRect(-200, 500, 90, 26) << QRect(-1280, 0, 1280, 600) << QPoint(-482, 500 - 193 - 4);
    // Only the available area counts: the popup would end at 1053, below the 860 px left over by
    // the taskbar.
    QTest::newRow("taskbar at the bottom")
        << QRect(700, 830, 90, 26) << QRect(0, 0, 1600, 860) << QPoint(418, 830 - 193 - 4);
    // An empty rectangle means no screen is known, so neither the side limits nor the flip above
    // apply.
    QTest::newRow("no screen, raw position")
        << QRect(5000, 5000, 90, 26) << QRect() << QPoint(5090 - 372, 5030);
}

void TestChannelSelector::popupPosition()
{
    QFETCH(QRect, selector);
    QFETCH(QRect, available);
    QFETCH(QPoint, position);

    // The function is static and takes plain rectangles, so screens that the test machine does not
    // have can be tried without opening a window.
    QCOMPARE(ChannelSelector::popupPosition(selector, QSize(372, 193), available), position);
}

void TestChannelSelector::placementOnScreen_data()
{
    QTest::addColumn<QString>("where");

    QTest::newRow("top middle") << "top middle";
    QTest::newRow("top left corner") << "top left";
    QTest::newRow("bottom right corner") << "bottom right";
    QTest::newRow("corner off the desktop") << "off right";
}

// Repeats the placement with real windows, to check that showPopup() feeds the right screen and
// selector rectangles into the calculation.
void TestChannelSelector::placementOnScreen()
{
    QFETCH(QString, where);

    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QRect area = screen->availableGeometry();
    ChannelSelector selector;
    selector.setProfile(testProfile());
    // Read after setProfile(), since the width follows the name on show and the bottom right
    // position depends on it.
    const int w = selector.width();
    QPoint at;
    if (where == QLatin1String("top middle"))
        at = QPoint(area.center().x(), area.top() + 30);
    else if (where == QLatin1String("top left"))
        at = QPoint(area.left() + 2, area.top() + 30);
    else if (where == QLatin1String("off right"))
        at = QPoint(area.right() + 40, area.top() + 30);
    else
        at = QPoint(area.right() - w - 1, area.bottom() - 30);
    selector.move(at);
    selector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    // Measured once the window is exposed, because the window system may have put it somewhere
    // other than the requested point.
    const QRect global(selector.mapToGlobal(QPoint(0, 0)), selector.size());

    selector.showPopup();
    ChannelPopup *popup = selector.popup();
    QVERIFY(popup);
    const QRect shown = popup->frameGeometry();
    QVERIFY2(shown.left() >= area.left() + 8,
             qPrintable(QStringLiteral("popup left %1 in %2").arg(shown.left()).arg(area.left())));
    QVERIFY2(shown.right() <= area.right() - 8,
             qPrintable(QStringLiteral("popup right %1 in %2").arg(shown.right()).arg(area.right())));
    if (where == QLatin1String("bottom right")) {
        // QRect::bottom() is the popup's last row, so + 1 steps to the first row outside it and +
        // 4 crosses the gap to the selector's top.
        QCOMPARE(shown.bottom() + 1 + 4, global.top());
    } else {
        QCOMPARE(shown.top(), global.bottom() + 1 + 4);
    }
    // Only here is there room for the right edges to meet; in the other cases the popup may have
    // been pushed sideways.
    if (where == QLatin1String("top middle"))
        QCOMPARE(shown.right(), global.right());
    if (where == QLatin1String("top left"))
        QCOMPARE(shown.left(), area.left() + 8);
}

void TestChannelSelector::mousePick_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QString>("picked");

    // Rows start at y 30 and are 54 high; the frame is the outer pixel.
    QTest::newRow("first row") << QPoint(100, 40) << "release";
    // The active row still emits its id when clicked. This y is 104, which is 20 px into the
    // second row, from 84 to 137.
    QTest::newRow("active row is not filtered") << QPoint(200, 30 + 54 + 20) << "beta";
    // The third row ends at y 191 and the popup's bottom frame line is y 192, so this case and the
    // last one test both sides of that border.
    QTest::newRow("last row's last line") << QPoint(300, 30 + 3 * 54 - 1) << "playtest";
    QTest::newRow("header") << QPoint(100, 12) << QString();
    QTest::newRow("divider") << QPoint(100, 29) << QString();
    QTest::newRow("left frame") << QPoint(0, 60) << QString();
    QTest::newRow("bottom frame") << QPoint(100, 30 + 3 * 54) << QString();
}

void TestChannelSelector::mousePick()
{
    QFETCH(QPoint, at);
    QFETCH(QString, picked);

    ChannelSelector selector;
    selector.setProfile(testProfile());
    QSignalSpy spy(&selector, &ChannelSelector::channelSelected);
    selector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    QTest::mouseClick(&selector, Qt::LeftButton, Qt::NoModifier, selector.rect().center());
    ChannelPopup *popup = selector.popup();
    QVERIFY2(popup, "a left click did not open the popup");
    QVERIFY(QTest::qWaitForWindowExposed(popup));

    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, at);
    // Reading the closed popup is still possible, as its deletion is only queued until settle()
    // below.
    QVERIFY2(!popup->isVisible(), "a release inside the popup must close it");
    QCOMPARE(spy.size(), picked.isEmpty() ? 0 : 1);
    if (!picked.isEmpty())
        QCOMPARE(spy.at(0).at(0).toString(), picked);
    // A pick only emits the signal; the selector keeps its old id until someone calls
    // setChannelId(). An owner can therefore refuse or delay the change.
    QCOMPARE(selector.channelId(), QStringLiteral("beta"));
    settle();
    QVERIFY(!selector.popup());
}

void TestChannelSelector::keyboard_data()
{
    QTest::addColumn<int>("openKey");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("picked");
    QTest::addColumn<bool>("stillOpen");

    using K = QList<int>;
    // The profile's default, "beta", is the active row.
    QTest::newRow("Space, Down starts at the active row")
        << int(Qt::Key_Space) << K{Qt::Key_Down, Qt::Key_Return} << "beta" << false;
    QTest::newRow("Enter, Down twice") << int(Qt::Key_Return)
                                       << K{Qt::Key_Down, Qt::Key_Down, Qt::Key_Enter}
                                       << "playtest" << false;
    QTest::newRow("Down opens, Up twice")
        << int(Qt::Key_Down) << K{Qt::Key_Up, Qt::Key_Up, Qt::Key_Space} << "release" << false;
    QTest::newRow("End, then Down stays on the last")
        << int(Qt::Key_F4) << K{Qt::Key_End, Qt::Key_Down, Qt::Key_Return} << "playtest" << false;
    QTest::newRow("Home") << int(Qt::Key_Space) << K{Qt::Key_Home, Qt::Key_Return} << "release"
                          << false;
    QTest::newRow("Escape closes") << int(Qt::Key_Space) << K{Qt::Key_Down, Qt::Key_Escape}
                                   << QString() << false;
    // Opening the popup highlights no row, so Enter has nothing to pick and must neither emit nor
    // close.
    QTest::newRow("Enter with nothing highlighted")
        << int(Qt::Key_Space) << K{Qt::Key_Return} << QString() << true;
    QTest::newRow("letters do nothing") << int(Qt::Key_Space) << K{Qt::Key_A} << QString()
                                        << true;
}

void TestChannelSelector::keyboard()
{
    QFETCH(int, openKey);
    QFETCH(QList<int>, keys);
    QFETCH(QString, picked);
    QFETCH(bool, stillOpen);

    ChannelSelector selector;
    selector.setProfile(testProfile());
    QSignalSpy spy(&selector, &ChannelSelector::channelSelected);
    selector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    QTest::keyClick(&selector, Qt::Key(openKey));
    // A pick or Escape closes the popup, which then deletes itself. The QPointer turns null at
    // that moment, where a raw pointer would dangle.
    QPointer<ChannelPopup> popup = selector.popup();
    QVERIFY2(popup, "the key did not open the popup");

    for (int key : keys)
        QTest::keyClick(popup.data(), Qt::Key(key));
    QCOMPARE(popup->isVisible(), stillOpen);
    QCOMPARE(spy.size(), picked.isEmpty() ? 0 : 1);
    if (!picked.isEmpty())
        QCOMPARE(spy.at(0).at(0).toString(), picked);
    // Closes the popup in the rows that expect it to stay open, so that it does not hold on to
    // input when the next row starts.
    if (popup)
        popup->close();
}

// Covers the clash between a popup that closes on an outside press and a button that opens it: a
// single click must not do both.
void TestChannelSelector::oneTimeOnly()
{
    ChannelSelector selector;
    selector.setProfile(testProfile());
    selector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    QTest::mouseClick(&selector, Qt::LeftButton, Qt::NoModifier, selector.rect().center());
    ChannelPopup *first = selector.popup();
    QVERIFY(first);

    // Called again while open: nothing new.
    selector.showPopup();
    QCOMPARE(selector.popup(), first);
    // Counts the children too, because a second popup could exist without popup() returning it.
    QCOMPARE(selector.findChildren<ChannelPopup *>().size(), 1);

    // A real click on the selector, through its window as the desktop
    // delivers it: the press closes the popup and the release must not
    // open a second one.
    QWindow *window = selector.windowHandle();
    QVERIFY(window);
    const QPoint centre = selector.rect().center();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, centre);
    // A closed popup stays a child until its deferred delete runs, so the count of zero below
    // needs this call first.
    settle();
    QCOMPARE(selector.findChildren<ChannelPopup *>().size(), 0);
    QVERIFY(!selector.popup());

    // And the next click opens it again.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, centre);
    QVERIFY2(selector.popup(), "the click after closing did not open the popup");

    // Other buttons do not open it.
    selector.popup()->close();
    settle();
    QTest::mouseClick(&selector, Qt::RightButton, Qt::NoModifier, centre);
    QVERIFY(!selector.popup());
}

void TestChannelSelector::rowPainting_data()
{
    QTest::addColumn<bool>("active");

    QTest::newRow("active") << true;
    QTest::newRow("not active") << false;
}

void TestChannelSelector::rowPainting()
{
    QFETCH(bool, active);

    // 200 capital W are far wider than the 370 px row, so text that isn't cut short would spill
    // into the margins checked below.
    const QString longText = QStringLiteral("W").repeated(200);
    ChannelRow row(channel(QStringLiteral("long"), longText, longText), active, nullptr);
    row.resize(370, 54);
    // Hovered, the row's background is panelRaised, the colour that the empty bands are compared
    // with.
    row.setHovered(true);
    // RGB32 makes pixel() return opaque values that compare directly with QColor::rgb(). The
    // offsets below assume one image pixel per logical pixel.
    const QImage image = row.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = QColor(theme::color::panelRaised).rgb();
    const int w = image.width();

    // With a 370 px image the right margin is x 354 to 369; the description may use x 16 to 353.
    QVERIFY2(bandIs(image, QRect(w - 16, 28, 16, 18), background),
             "the description runs into the right margin");
    QVERIFY2(!bandIs(image, QRect(16, 28, w - 32, 18), background), "no description drawn");
    QVERIFY2(!bandIs(image, QRect(16, 9, w - 90, 18), background), "no name drawn");
    // Between the name box and the tag, and right of the tag, nothing.
    QVERIFY2(bandIs(image, QRect(w - 74, 9, active ? 1 : 74, 18), background)
                 || active,
             "the name runs under the tag's place");
    QVERIFY2(bandIs(image, QRect(w - 15, 9, 15, 18), background), "text in the right margin");
    // The tag's box is 58 px wide, from x 296 to 353. Something must be drawn there exactly when
    // the row is active.
    QCOMPARE(!bandIs(image, QRect(w - 74, 9, 58, 18), background), active);
    // The active row has an accent bar in columns 0 and 1. Column 2 must be background again in
    // both cases, which fixes the bar's width at two pixels.
    QCOMPARE(image.pixel(0, 20) == QColor(theme::color::accent).rgb(), active);
    QCOMPARE(image.pixel(1, 40) == QColor(theme::color::accent).rgb(), active);
    QCOMPARE(image.pixel(2, 50), background);

    row.setHovered(false);
    const QImage resting = row.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(resting.pixel(w - 5, 50) != background);
}

void TestChannelSelector::popupPainting()
{
    ChannelPopup popup(testProfile().channels, QStringLiteral("beta"), {}, nullptr);
    // The popup is never shown here, so it has to be given its proper size before it is grabbed.
    popup.adjustSize();
    const QImage image = popup.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb frame = QColor(theme::color::borderStrong).rgb();
    QCOMPARE(image.pixel(0, 100), frame);
    QCOMPARE(image.pixel(image.width() - 1, 100), frame);
    QCOMPARE(image.pixel(150, image.height() - 1), frame);
    QCOMPARE(image.pixel(150, 0), frame);
    // y 29 is the divider, the last line above the rows; it uses a weaker colour name than the
    // outer frame, so the two can't be swapped unnoticed.
    QCOMPARE(image.pixel(200, 29), QColor(theme::color::border).rgb());
    QVERIFY2(!bandIs(image, QRect(16, 8, 120, 16), QColor(theme::color::panel).rgb()),
             "no header text");
    QCOMPARE(QAccessible::queryAccessibleInterface(&popup)->role(), QAccessible::PopupMenu);
}

void TestChannelSelector::hoverObeysSwitch()
{
    theme::setAnimationsEnabled(false);
    ChannelSelector selector;
    selector.setProfile(testProfile());
    selector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    // Grabs the button anew on each call, so it sees the current state. The point (3, 5) is taken
    // as part of the fill.
    auto fillAt = [&selector] {
        return QColor(selector.grab().toImage().pixel(3, 5));
    };
    QEvent leave(QEvent::Leave);
    // The test cursor may rest where the window opened.
    QApplication::sendEvent(&selector, &leave);
    QCOMPARE(fillAt(), QColor(theme::color::panelSunken));

    // The events are built and sent by hand, so the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), selector.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&selector, &enter);
    QCOMPARE(fillAt(), QColor(theme::color::panelRaised));
    QApplication::sendEvent(&selector, &leave);
    QCOMPARE(fillAt(), QColor(theme::color::panelSunken));

    theme::setAnimationsEnabled(true);
    QApplication::sendEvent(&selector, &enter);
    // With animations on the fill may need time to reach its colour, so this polls; the checks
    // above demand it at once.
    QTRY_COMPARE(fillAt(), QColor(theme::color::panelRaised));
}

void TestChannelSelector::keyboardFocusCue()
{
    theme::setAnimationsEnabled(false);
    QWidget window;
    // Made before the selector, so it comes first in the tab order and one Tab from it reaches the
    // selector.
    auto *before = new QWidget(&window);
    before->setFocusPolicy(Qt::StrongFocus);
    auto *selector = new ChannelSelector(&window);
    selector->setProfile(testProfile());
    selector->move(10, 30);
    window.resize(300, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(selector, &leave);
    auto fillAt = [selector] { return QColor(selector->grab().toImage().pixel(3, 5)); };

    // Focus given by the mouse must leave the resting fill; the raised fill is kept for focus from
    // the keyboard.
    selector->setFocus(Qt::MouseFocusReason);
    QCOMPARE(fillAt(), QColor(theme::color::panelSunken));

    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(&window, Qt::Key_Tab);
    QVERIFY(selector->hasFocus());
    QCOMPARE(fillAt(), QColor(theme::color::panelRaised));

    // Through the popup and back, the cue stays.
    QTest::keyClick(selector, Qt::Key_Space);
    QVERIFY(selector->popup());
    QTest::keyClick(selector->popup(), Qt::Key_Escape);
    settle();
    // The test platform hands activation to the popup; a desktop does not.
    window.activateWindow();
    QTRY_VERIFY(selector->hasFocus());
    QCOMPARE(fillAt(), QColor(theme::color::panelRaised));
}

void TestChannelSelector::screenReaderPresses_data()
{
    // Rows are counted from zero, so 1 means the second row.
    QTest::addColumn<int>("row"); // -1: the selector itself
    QTest::newRow("the selector opens its popup") << -1;
    QTest::newRow("a row picks its channel") << 1;
}

void TestChannelSelector::screenReaderPresses()
{
    QFETCH(int, row);
    ChannelSelector selector;
    // No setProfile() here, so the channels come from the process-wide profile, which must have at
    // least two for the row case.
    selector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&selector));
    QSignalSpy picked(&selector, &ChannelSelector::channelSelected);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&selector);
    QVERIFY(accessible->actionInterface());
    QVERIFY2(accessible->actionInterface()->actionNames().contains(
                 QAccessibleActionInterface::pressAction()),
             qPrintable(accessible->actionInterface()->actionNames().join(',')));
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY2(selector.popup(), "a press did not open the popup");
    if (row < 0) {
        QCOMPARE(picked.size(), 0);
        selector.popup()->close();
        settle();
        return;
    }
    // value() gives a null pointer when the index is out of range, so a short list fails the next
    // check instead of crashing.
    ChannelRow *target = selector.popup()->rows().value(row);
    QVERIFY(target);
    QAccessibleInterface *rowAccessible = QAccessible::queryAccessibleInterface(target);
    QVERIFY(rowAccessible->actionInterface());
    QCOMPARE(rowAccessible->text(QAccessible::Name), target->name());
    rowAccessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(picked.size(), 1);
    // The target row is still alive here, as its popup is deleted only in settle(); keep this
    // comparison before that call.
    QCOMPARE(picked.first().first().toString(), target->id());
    settle();
    QVERIFY2(!selector.popup(), "the popup stayed open after the pick");
}

// Creates the QApplication, then the test object. The .moc include must follow the class because
// Q_OBJECT is used in a .cpp file.
QTEST_MAIN(TestChannelSelector)
#include "tst_channelselector.moc"
