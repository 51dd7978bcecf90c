// The frameless window: the hit test both platform paths share, the
// maximised-state signal, and the Linux mouse handling built on it.

#include "shell/framelesswindow.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

using namespace orvel;

// Tests the frameless window from its calculations up to real mouse events. The first tables check
// the free functions for border width, maximised track and client area; the next ones ask the hit
// test about single points, with captions that are hidden, destroyed or overlapping; the last
// slots send mouse input to a shown window and watch its children, its cursor and its maximised
// signal. Most of them share one fixture window whose caption, button, label and body lie at fixed
// places, so the coordinates in the tests depend on its layout. The declaration lets a hit result
// be a column of a test table.
Q_DECLARE_METATYPE(orvel::WindowHit)

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 600;
constexpr int kCaptionHeight = 44;

// A window with a title-bar stand-in: an empty caption strip holding a
// button at x 300..379 and a passive label at x 500..599.
struct CaptionWindow
{
    // The coordinates used by the tests follow from this layout: x 150 is empty caption, 320 the
    // button, 520 the label, and y 250 the body button. Changing a geometry here means changing
    // those points too.
    CaptionWindow()
    {
        window = std::make_unique<FramelessWindow>();
        window->resize(kWidth, kHeight);
        caption = new QWidget(window.get());
        caption->setGeometry(0, 0, kWidth, kCaptionHeight);
        button = new QPushButton(QStringLiteral("Tab"), caption);
        button->setGeometry(300, 7, 80, 30);
        passive = new QLabel(QStringLiteral("LAUNCHER 1.0"), caption);
        passive->setGeometry(500, 7, 100, 30);
        // This property is what separates the label from the button: the hit test must report the
        // label as caption, but the button as client area.
        passive->setProperty("captionPassthrough", true);
        body = new QPushButton(QStringLiteral("Body"), window.get());
        body->setGeometry(0, 200, kWidth, 100); // reaches both side borders
        window->addCaptionWidget(caption);
    }

    // Returns false when the window is not exposed in time, so callers wrap it in QVERIFY. The
    // tests with mouse input also need it for the native window handle, which exists only once the
    // window has been created.
    bool show()
    {
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    // Owns the window, and through Qt's parent relation the widgets behind the raw pointers below;
    // those must not be used once the window is gone.
    std::unique_ptr<FramelessWindow> window;
    QWidget *caption = nullptr;
    QPushButton *button = nullptr;
    QLabel *passive = nullptr;
    QPushButton *body = nullptr;
};

} // namespace

class tst_FramelessWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void construction();
    void borderWidth_data();
    void borderWidth();
    void maximizedTrack_data();
    void maximizedTrack();
    void maximizedClientArea_data();
    void maximizedClientArea();
    void hitTest_data();
    void hitTest();
    void hiddenCaptionIsNoCaption();
    void destroyedCaptionIsSkipped();
    void captionsInRegistrationOrder();
    void maximizedChangedOnlyOnChange();
    void pressOnBorderNeverReachesTheChild();
    void cursorFollowsTheBorder();
    void doubleClickOnCaptionToggles();
};

void tst_FramelessWindow::initTestCase()
{
    qRegisterMetaType<WindowHit>();
}

// Checks what the constructor alone sets up, without showing the window.
void tst_FramelessWindow::construction()
{
    FramelessWindow window;
    QCOMPARE(window.minimumSize(), QSize(820, 520));
    QVERIFY(window.isWindow());
    QVERIFY(window.autoFillBackground());
#ifndef Q_OS_WIN
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
#endif
    QLabel label;
    // Neither a null pointer nor a second registration of the same widget may add an entry, so
    // three calls leave one caption.
    window.addCaptionWidget(nullptr);
    window.addCaptionWidget(&label);
    window.addCaptionWidget(&label);
    QCOMPARE(window.captionWidgets().size(), 1);
}

// The border is 6 pixels times the ratio, rounded to the nearest whole pixel, with halves going
// up: 7.5 becomes 8.
void tst_FramelessWindow::borderWidth_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("border");
    QTest::newRow("1.0") << 1.0 << 6;
    QTest::newRow("1.25 rounds 7.5 up") << 1.25 << 8;
    QTest::newRow("1.5") << 1.5 << 9;
    QTest::newRow("2.0") << 2.0 << 12;
}

void tst_FramelessWindow::borderWidth()
{
    QFETCH(double, ratio);
    QFETCH(int, border);
    QCOMPARE(resizeBorderWidth(ratio), border);
}

// Monitor and work area are in device pixels, while the minimum of 820 x 520 is logical and must
// be scaled: at 1.25 it becomes 1025 x 650. The position is the offset of the work area within its
// monitor, for example 1980 - 1920 = 60.
void tst_FramelessWindow::maximizedTrack_data()
{
    QTest::addColumn<QRect>("monitor");
    QTest::addColumn<QRect>("work");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("minimum");
    // Taskbar at the bottom of the primary monitor.
    QTest::newRow("primary, ratio 1") << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1040) << 1.0
                                      << QPoint(0, 0) << QSize(1920, 1040) << QSize(820, 520);
    // Taskbar on the left of a monitor right of the primary one: the
    // position is relative to that monitor.
    QTest::newRow("secondary, bar on the left")
        << QRect(1920, 0, 2560, 1440) << QRect(1980, 0, 2500, 1440) << 1.25 << QPoint(60, 0)
        << QSize(2500, 1440) << QSize(1025, 650);
    // 820 x 1.5 = 1230, 520 x 1.5 = 780; at 1.75, 1435 and 910.
    QTest::newRow("ratio 1.5, bar at the top")
        << QRect(0, 0, 3840, 2160) << QRect(0, 60, 3840, 2100) << 1.5 << QPoint(0, 60)
        << QSize(3840, 2100) << QSize(1230, 780);
    // The monitor starts at a negative x, and the offset is still -1600 - (-1600) = 0.
    QTest::newRow("ratio 1.75") << QRect(-1600, 0, 1600, 900) << QRect(-1600, 0, 1600, 860)
                                << 1.75 << QPoint(0, 0) << QSize(1600, 860) << QSize(1435, 910);
}

void tst_FramelessWindow::maximizedTrack()
{
    QFETCH(QRect, monitor);
    QFETCH(QRect, work);
    QFETCH(double, ratio);
    QFETCH(QPoint, position);
    QFETCH(QSize, size);
    QFETCH(QSize, minimum);
    const MaximizedTrack track = orvel::maximizedTrack(monitor, work, QSize(820, 520), ratio);
    QCOMPARE(track.position, position);
    QCOMPARE(track.size, size);
    QCOMPARE(track.minimumTrack, minimum);
}

void tst_FramelessWindow::maximizedClientArea_data()
{
    QTest::addColumn<QRect>("proposed");
    QTest::addColumn<bool>("autoHide");
    QTest::addColumn<QRect>("expected");
    // A maximised window overhangs the screen by padded border + frame.
    const QRect proposed(-8, -7, 1936, 1054);
    // 8 pixels come off each side and 7 off the top and the bottom: -8 + 8 = 0, 1936 - 16 = 1920
    // and 1054 - 14 = 1040.
    QTest::newRow("plain") << proposed << false << QRect(0, 0, 1920, 1040);
    // One more row is given up at the bottom, 1039 instead of 1040, so that the window does not
    // cover the edge where the hidden bar waits.
    QTest::newRow("auto-hiding taskbar") << proposed << true << QRect(0, 0, 1920, 1039);
}

void tst_FramelessWindow::maximizedClientArea()
{
    QFETCH(QRect, proposed);
    QFETCH(bool, autoHide);
    QFETCH(QRect, expected);
    // Padded border 4, frame 4 across and 3 down: 8 pixels off the left and
    // right, 7 off the top and bottom.
    QCOMPARE(orvel::maximizedClientArea(proposed, 4, 4, 3, autoHide), expected);
}

// The rows lie on both sides of each boundary, so a hit test that is off by one pixel fails at a
// named place. The same points are repeated for three ratios, because border and caption scale
// with them.
void tst_FramelessWindow::hitTest_data()
{
    // Points are device pixels relative to the window's top-left corner,
    // which sits at (100, 50) on the virtual desktop.
    QTest::addColumn<double>("ratio");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<WindowHit>("expected");

    for (double ratio : {1.0, 1.25, 1.5}) {
        // 6, 8 and 9 pixels for the three ratios. Taken from the tested function, whose own values
        // borderWidth() checks separately.
        const int b = resizeBorderWidth(ratio);
        // The window in device pixels: 1125 x 750 at 1.25 and 1350 x 900 at 1.5.
        const int w = int(std::lround(kWidth * ratio));
        const int h = int(std::lround(kHeight * ratio));
        const int midY = h / 2;
        const QByteArray r = QByteArray::number(ratio);
        // Puts the ratio in front of the name, so that the rows of the three passes can be told
        // apart.
        auto row = [&](const char *name, QPoint p, WindowHit hit) {
            QTest::newRow((r + " " + name).constData()) << ratio << false << p << hit;
        };
        row("top-left corner", {0, 0}, WindowHit::TopLeft);
        row("3 px inside left and top", {3, 3}, WindowHit::TopLeft);
        // The corner is a square of b by b pixels, counted from 0, so b - 1 is its last pixel and
        // b in the next row is already the plain top edge.
        row("last border pixel of the corner", {b - 1, b - 1}, WindowHit::TopLeft);
        row("top edge next to the corner", {b, b - 1}, WindowHit::Top);
        row("top-right corner", {w - 1, 0}, WindowHit::TopRight);
        // On the far sides the border begins at w - b, since the last pixel is w - 1; w - b - 1 is
        // therefore the first pixel inside.
        row("top-right corner at the border's inner pixel", {w - b, b - 1}, WindowHit::TopRight);
        row("left edge", {b - 1, midY}, WindowHit::Left);
        row("just inside the left border", {b, midY}, WindowHit::Client);
        row("right edge", {w - b, midY}, WindowHit::Right);
        row("just inside the right border", {w - b - 1, midY}, WindowHit::Client);
        row("bottom-left corner", {0, h - 1}, WindowHit::BottomLeft);
        row("bottom-right corner", {w - 1, h - b}, WindowHit::BottomRight);
        row("bottom edge", {w / 2, h - b}, WindowHit::Bottom);
        row("just above the bottom border", {w / 2, h - b - 1}, WindowHit::Client);
        // The logical point (150, 20) in device pixels, which is (187, 25) at 1.25 after the
        // fraction is dropped. The rows below convert their points the same way.
        row("empty caption", {int(150 * ratio), int(20 * ratio)}, WindowHit::Caption);
        row("button in the caption", {int(320 * ratio), int(20 * ratio)}, WindowHit::Client);
        row("passthrough label", {int(520 * ratio), int(20 * ratio)}, WindowHit::Caption);
        row("outside every caption", {int(450 * ratio), int(400 * ratio)}, WindowHit::Client);

        // A maximised window has no resize border, so the points that were corners and edges above
        // must now be caption or client area.
        auto maxRow = [&](const char *name, QPoint p, WindowHit hit) {
            QTest::newRow((r + " maximised " + name).constData()) << ratio << true << p << hit;
        };
        // The pixel belongs to the caption strip, so a window can be grabbed at the very top of
        // the screen.
        maxRow("top-left corner is caption", {0, 0}, WindowHit::Caption);
        maxRow("left edge is client", {0, midY}, WindowHit::Client);
        maxRow("bottom-right corner is client", {w - 1, h - 1}, WindowHit::Client);
        maxRow("button", {int(320 * ratio), int(20 * ratio)}, WindowHit::Client);
    }
}

void tst_FramelessWindow::hitTest()
{
    QFETCH(double, ratio);
    QFETCH(bool, maximized);
    QFETCH(QPoint, point);
    QFETCH(WindowHit, expected);

    CaptionWindow w;
    QVERIFY(w.show());
    // The rectangle does not start at (0, 0), so a hit test that forgets to subtract the window's
    // position gives wrong answers.
    const QRect windowRect(100, 50, int(std::lround(kWidth * ratio)),
                           int(std::lround(kHeight * ratio)));
    const WindowHit hit = w.window->hitTest(windowRect, windowRect.topLeft() + point, ratio,
                                            maximized);
    QCOMPARE(hit, expected);
}

// Asks for the same points before and after hiding the strip, so the change can only come from its
// visibility.
void tst_FramelessWindow::hiddenCaptionIsNoCaption()
{
    CaptionWindow w;
    QVERIFY(w.show());
    const QRect rect(0, 0, kWidth, kHeight);
    QCOMPARE(w.window->hitTest(rect, {150, 20}, 1.0, false), WindowHit::Caption);
    w.caption->hide();
    QCOMPARE(w.window->hitTest(rect, {150, 20}, 1.0, false), WindowHit::Client);
    // The passthrough label counts only as part of a visible caption.
    QCOMPARE(w.window->hitTest(rect, {520, 20}, 1.0, false), WindowHit::Client);
    // The borders stay.
    QCOMPARE(w.window->hitTest(rect, {2, 20}, 1.0, false), WindowHit::Left);
    QCOMPARE(w.window->hitTest(rect, {150, 2}, 1.0, false), WindowHit::Top);
}

// Captions are deleted without being taken off the window's list, which must cope with that by
// itself.
void tst_FramelessWindow::destroyedCaptionIsSkipped()
{
    CaptionWindow w;
    QVERIFY(w.show());
    auto *second = new QWidget(w.window.get());
    second->setGeometry(0, 0, kWidth, kCaptionHeight);
    // A child added to a window that is already shown stays hidden until it is shown itself, and a
    // hidden caption does not count.
    second->show();
    w.window->addCaptionWidget(second);
    delete w.caption; // the first, with the button, is gone
    // Cleared so that the fixture keeps no dangling pointer.
    w.caption = nullptr;
    const QRect rect(0, 0, kWidth, kHeight);
    // The second caption answers now, and its area is empty.
    QCOMPARE(w.window->hitTest(rect, {320, 20}, 1.0, false), WindowHit::Caption);
    delete second;
    // With both captions deleted the point is ordinary client area.
    QCOMPARE(w.window->hitTest(rect, {320, 20}, 1.0, false), WindowHit::Client);
}

// Two visible captions cover the same strip and would answer differently at the button.
void tst_FramelessWindow::captionsInRegistrationOrder()
{
    CaptionWindow w;
    // A later caption over the same strip, without the button: the first
    // registered one decides.
    auto *later = new QWidget(w.window.get());
    later->setGeometry(0, 0, kWidth, kCaptionHeight);
    w.window->addCaptionWidget(later);
    // The later widget would otherwise lie on top of the first one.
    w.caption->raise();
    QVERIFY(w.show());
    const QRect rect(0, 0, kWidth, kHeight);
    // Client is the first caption's answer, because of its button; the later, empty strip would
    // have given Caption.
    QCOMPARE(w.window->hitTest(rect, {320, 20}, 1.0, false), WindowHit::Client);

    // A caption that is not inside the window is ignored, not mapped.
    QWidget stranger;
    stranger.resize(kWidth, kHeight);
    stranger.show();
    FramelessWindow other;
    other.resize(kWidth, kHeight);
    other.addCaptionWidget(&stranger);
    other.show();
    QCOMPARE(other.hitTest(rect, {320, 20}, 1.0, false), WindowHit::Client);
}

// Counts signals over a whole series of state changes; each real change between maximised and not
// must be announced once.
void tst_FramelessWindow::maximizedChangedOnlyOnChange()
{
    CaptionWindow w;
    QVERIFY(w.show());
    // Created after the window is shown, so that nothing emitted while it opens is counted.
    QSignalSpy spy(w.window.get(), &FramelessWindow::maximizedChanged);
    // Each step lets the platform's own report of the new state arrive too:
    // it must not add a signal for a state already announced.
    auto settle = [] { QTest::qWait(50); };
    w.window->toggleMaximized();
    settle();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(w.window->isMaximized());

    w.window->toggleMaximized();
    settle();
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), false);

    // The same state again, and state changes that are not about maximising.
    w.window->showNormal();
    settle();
    w.window->showMinimized();
    settle();
    w.window->showNormal();
    settle();
    // Restoring an already normal window, minimising it and restoring it again must leave the
    // count at two.
    QCOMPARE(spy.size(), 2);
}

// The events go to the native window handle and not to a widget, so they pass through the window's
// own handling before any child gets them. Sent straight to the button, they would bypass what is
// tested.
void tst_FramelessWindow::pressOnBorderNeverReachesTheChild()
{
    CaptionWindow w;
    QVERIFY(w.show());
    QSignalSpy pressed(w.body, &QPushButton::pressed);
    QWindow *handle = w.window->windowHandle();
    QVERIFY(handle);
    // On the left border, over the body button: the window takes it.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 250));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(2, 250));
    QCOMPARE(pressed.size(), 0);
    // Inside the border the button gets its press.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(40, 250));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(40, 250));
    // The count moves from 0 to 1 only for the press at x = 40, well inside the 6 pixel border
    // that the press at x = 2 hit.
    QCOMPARE(pressed.size(), 1);
    // A caption button too.
    QSignalSpy clicked(w.button, &QPushButton::clicked);
    QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(320, 20));
    QCOMPARE(clicked.size(), 1);
}

// Walks the mouse over the borders and compares the application's override cursor at each stop.
void tst_FramelessWindow::cursorFollowsTheBorder()
{
    CaptionWindow w;
    QVERIFY(w.show());
    QWindow *handle = w.window->windowHandle();
    struct Probe
    {
        QPoint at;
        int shape; // -1: no override cursor
    };
    // The order matters: the first probe shows that no cursor is set in the middle, and the last
    // returns there from a corner to show that the resize cursor is taken away again.
    const Probe probes[] = {
        {{450, 400}, -1},
        {{2, 400}, Qt::SizeHorCursor},
        {{kWidth - 2, 400}, Qt::SizeHorCursor},
        {{450, 2}, Qt::SizeVerCursor},
        {{2, 2}, Qt::SizeFDiagCursor},
        {{kWidth - 2, 2}, Qt::SizeBDiagCursor},
        {{kWidth - 2, kHeight - 2}, Qt::SizeFDiagCursor},
        {{450, 400}, -1},
    };
    for (const Probe &probe : probes) {
        QTest::mouseMove(handle, probe.at);
        QCoreApplication::processEvents();
        // Null when no override is set, which is mapped to the -1 of the table.
        const QCursor *cursor = QGuiApplication::overrideCursor();
        const int shape = cursor ? int(cursor->shape()) : -1;
        QVERIFY2(shape == probe.shape,
                 qPrintable(QStringLiteral("at %1,%2: shape %3, expected %4")
                                .arg(probe.at.x()).arg(probe.at.y()).arg(shape).arg(probe.shape)));
    }
}

// A double click on empty caption maximises the window and a second one restores it, whereas the
// caption's button keeps its clicks.
void tst_FramelessWindow::doubleClickOnCaptionToggles()
{
    CaptionWindow w;
    QVERIFY(w.show());
    QWindow *handle = w.window->windowHandle();
    QSignalSpy spy(w.window.get(), &FramelessWindow::maximizedChanged);
    // Over the button a double click is the button's.
    QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(320, 20));
    // Gives a wrongly sent signal time to arrive before the count is compared with zero.
    QTest::qWait(20);
    QCOMPARE(spy.size(), 0);
    QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(150, 20));
    // The state may change only after the event has been handled, so the test waits for the signal
    // instead of checking at once.
    QTRY_COMPARE(spy.size(), 1);
    QVERIFY(w.window->isMaximized());
    QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(150, 20));
    QTRY_COMPARE(spy.size(), 2);
    QVERIFY(!w.window->isMaximized());
}

// These tests show real widgets, so they need the full application object that this macro creates.
QTEST_MAIN(tst_FramelessWindow)
#include "tst_framelesswindow.moc"
