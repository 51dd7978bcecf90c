// The primary button: its size, the three looks, hover and press, the
// busy shimmer under the animation switch, and the keyboard.

#include "pages/primarybutton.h"
#include "theme/motion.h"
#include "theme/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QtTest>

using namespace orvel;

namespace {

// Grabbing paints the button into a pixmap, so it need not be shown first. RGB32 has no
// transparency, so the pixels read from it are opaque and compare directly with theme colours.
QImage render(PrimaryButton &button)
{
    return button.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Left of the label, inside the rounded fill.
QColor fillOf(PrimaryButton &button)
{
    return QColor(render(button).pixel(12, button.height() / 2));
}

// The events go through QApplication::sendEvent, which runs the handlers before it returns, so a
// test can read the hover state on its next line. Delivery through the application also sets or
// clears Qt::WA_UnderMouse, which hoverAndPress later changes by hand.
void hover(PrimaryButton &button, bool on)
{
    if (on) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(&button, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
    }
}

} // namespace

// QTest runs the private slots as tests. A slot ending in _data fills the table for the slot it is
// named after, and init and cleanup run around each row, so every row starts with animations off.
class TestPrimaryButton : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sizeHint_data();
    void sizeHint();
    void looks_data();
    void looks();
    void hoverAndPress();
    void busy();
    void shimmerObeysSwitch();
    void keyboard_data();
    void keyboard();
    void keyboardFocusFrame();
};

void TestPrimaryButton::initTestCase()
{
    // Runs once, ahead of all rows, so the theme is in place before any button is built or
    // measured.
    Theme::apply();
}

void TestPrimaryButton::init()
{
    // With the switch off, hover changes land at once and the shimmer stands still, so pixels can
    // be compared exactly. Tests that need movement turn it back on themselves.
    theme::setAnimationsEnabled(false);
}

void TestPrimaryButton::cleanup()
{
    // The switch outlives a single test. A failed QCOMPARE returns early from its test, but
    // cleanup still runs, so the setting does not leak.
    theme::setAnimationsEnabled(true);
}

void TestPrimaryButton::sizeHint_data()
{
    QTest::addColumn<QString>("label");

    QTest::newRow("empty") << QString();
    QTest::newRow("short") << "GO";
    QTest::newRow("long") << "DOWNLOADING THE WHOLE OF THE GAME";
}

void TestPrimaryButton::sizeHint()
{
    QFETCH(QString, label);

    PrimaryButton button;
    button.setText(label);
    const int advance = QFontMetrics(theme::displayFont(14, 600, 0)).horizontalAdvance(label);
    const QSize hint = button.sizeHint();
    QCOMPARE(hint.height(), 54);
    // The label's advance plus 118, but at least 210. The floor holds up to an advance of 92,
    // since 92 + 118 = 210; the empty row gives 0 + 118 and so ends at 210.
    QCOMPARE(hint.width(), qMax(advance + 118, 210));
    QVERIFY(hint.width() >= 210);
    QCOMPARE(button.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(button.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(button.focusPolicy(), Qt::StrongFocus);
    // QAccessible keeps ownership of the interface, so the test must not delete it.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&button);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QCOMPARE(accessible->text(QAccessible::Name), label);
}

void TestPrimaryButton::looks_data()
{
    QTest::addColumn<QString>("look");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("outline");
    QTest::addColumn<QColor>("bottomStrip");

    // A default QColor is invalid, and looks() tests for that with isValid(). For the fill it
    // means the backdrop's panel colour is expected; for the outline and the strip it means the
    // check is skipped.
    const QColor none; // whatever lies behind the button
    QTest::newRow("enabled") << "enabled" << QColor(theme::color::action) << none << none;
    QTest::newRow("disabled") << "disabled" << none << QColor(theme::color::border) << none;
    QTest::newRow("busy") << "busy" << none << QColor(theme::color::borderStrong)
                          << QColor(theme::color::border);
}

void TestPrimaryButton::looks()
{
    QFETCH(QString, look);
    QFETCH(QColor, fill);
    QFETCH(QColor, outline);
    QFETCH(QColor, bottomStrip);

    // The disabled and busy looks leave the inside unfilled, so what shows there is the parent.
    // Giving the parent a known colour and grabbing it instead of the button makes that pixel
    // predictable.
    QWidget backdrop;
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, theme::color::panel);
    backdrop.setPalette(palette);
    // Must be declared after the backdrop: locals are destroyed in reverse, so the button leaves
    // its parent first. The other way round, the parent would delete an object on the stack.
    PrimaryButton button(&backdrop);
    button.setText(QStringLiteral("PLAY"));
    button.resize(button.sizeHint());
    // The button sits at (0, 0) and the backdrop takes its size, so image coordinates are button
    // coordinates.
    backdrop.resize(button.size());
    if (look == QLatin1String("disabled"))
        button.setEnabled(false);
    if (look == QLatin1String("busy"))
        button.setBusy(true);

    const QImage image = backdrop.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int w = image.width();
    const int h = image.height();
    const QColor inside(image.pixel(12, h / 2));
    QCOMPARE(inside, fill.isValid() ? fill : QColor(theme::color::panel));
    if (outline.isValid()) {
        // Both samples are taken at the middle of an edge, clear of the rounded corners.
        QCOMPARE(QColor(image.pixel(w / 2, 0)), outline);
        QCOMPARE(QColor(image.pixel(0, h / 2)), outline);
    }
    if (bottomStrip.isValid()) {
        // Away from the shimmer, which rests left of the button at phase 0.
        QCOMPARE(QColor(image.pixel(w / 2, h - 2)), bottomStrip);
        QCOMPARE(QColor(image.pixel(w - 20, h - 2)), bottomStrip);
    }
    if (look == QLatin1String("enabled")) {
        // The arrow: ink somewhere in its 20-pixel box at x = width - 29.
        bool arrowInked = false;
        // At a size of 210 by 54 the box spans x 181 to 200 and y 17 to 36. Both loops stop at the
        // first pixel that differs from the fill, so this shows that something is drawn there, not
        // its shape.
        for (int x = w - 29; x < w - 9 && !arrowInked; ++x) {
            for (int y = (h - 20) / 2; y < (h + 20) / 2 && !arrowInked; ++y)
                arrowInked = QColor(image.pixel(x, y)) != fill;
        }
        QVERIFY2(arrowInked, "no arrow drawn");
    }
}

void TestPrimaryButton::hoverAndPress()
{
    PrimaryButton button;
    button.setText(QStringLiteral("PLAY"));
    button.resize(button.sizeHint());
    QCOMPARE(fillOf(button), QColor(theme::color::action));

    hover(button, true);
    QCOMPARE(button.hoverAmount(), 1.0);
    QCOMPARE(fillOf(button), QColor(theme::color::actionHover));
    button.setDown(true);
    // Compared through rgb() because QColor holds 16 bits per channel. darker() can yield values
    // between the 8-bit steps, which a pixel read from the image cannot match under QColor's own
    // comparison.
    QCOMPARE(fillOf(button).rgb(), QColor(theme::color::actionHover).darker(112).rgb());
    button.setDown(false);
    hover(button, false);
    QCOMPARE(button.hoverAmount(), 0.0);
    // Pressed again without hover: the darkening applies to whichever fill is current, here the
    // plain action colour.
    button.setDown(true);
    QCOMPARE(fillOf(button).rgb(), QColor(theme::color::action).darker(112).rgb());
    button.setDown(false);

    // A disabled button does not light up.
    button.setEnabled(false);
    hover(button, true);
    QCOMPARE(button.hoverAmount(), 0.0);

    // Lit, then busy while the pointer leaves unseen: enabled again away
    // from the pointer, the light goes out.
    button.setEnabled(true);
    hover(button, true);
    QCOMPARE(button.hoverAmount(), 1.0);
    button.setBusy(true);
    button.setAttribute(Qt::WA_UnderMouse, false); // the pointer is gone, no Leave came
    button.setBusy(false);
    QCOMPARE(button.hoverAmount(), 0.0);
    QCOMPARE(fillOf(button), QColor(theme::color::action));
    button.setEnabled(false);

    // With animations on the blend takes its time but gets there.
    theme::setAnimationsEnabled(true);
    button.setEnabled(true);
    hover(button, true);
    // QTRY_COMPARE keeps the event loop turning while it waits, which lets the animation advance.
    // A plain QCOMPARE would read the blend at its start.
    QTRY_COMPARE(button.hoverAmount(), 1.0);
}

void TestPrimaryButton::busy()
{
    // init() turned animations off, and the shimmer does not run without them.
    theme::setAnimationsEnabled(true);
    PrimaryButton button;
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    button.setBusy(true);
    QVERIFY(button.isBusy());
    QVERIFY(!button.isEnabled());
    QCOMPARE(button.cursor().shape(), Qt::ArrowCursor);
    QVERIFY(button.isShimmering());

    button.setBusy(false);
    QVERIFY(button.isEnabled());
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!button.isShimmering());

    // An unchanged value changes nothing, not even the enabled state.
    button.setEnabled(false);
    // The button is already not busy, so this call must leave things alone. If it went through the
    // usual end of busy, it would enable a button that its owner had disabled.
    button.setBusy(false);
    QVERIFY(!button.isEnabled());
}

void TestPrimaryButton::shimmerObeysSwitch()
{
    theme::setAnimationsEnabled(true);
    PrimaryButton button;
    button.setBusy(true);
    QVERIFY(button.isShimmering());
    theme::setAnimationsEnabled(false);
    QVERIFY2(!button.isShimmering(), "the switch must stop the shimmer");
    theme::setAnimationsEnabled(true);
    QVERIFY2(button.isShimmering(), "the switch must restart the shimmer while busy");
    // Idle before the switch is toggled, so turning animations on must look at the busy state and
    // not simply start the shimmer.
    button.setBusy(false);
    theme::setAnimationsEnabled(false);
    theme::setAnimationsEnabled(true);
    QVERIFY2(!button.isShimmering(), "the switch started a shimmer on an idle button");
}

void TestPrimaryButton::keyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("look");
    QTest::addColumn<bool>("clicks");

    QTest::newRow("Space") << int(Qt::Key_Space) << "enabled" << true;
    QTest::newRow("Return") << int(Qt::Key_Return) << "enabled" << true;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << "enabled" << true;
    QTest::newRow("Return while disabled") << int(Qt::Key_Return) << "disabled" << false;
    QTest::newRow("Space while busy") << int(Qt::Key_Space) << "busy" << false;
    QTest::newRow("Enter while busy") << int(Qt::Key_Enter) << "busy" << false;
    QTest::newRow("a letter") << int(Qt::Key_P) << "enabled" << false;
}

void TestPrimaryButton::keyboard()
{
    QFETCH(int, key);
    QFETCH(QString, look);
    QFETCH(bool, clicks);

    PrimaryButton button;
    button.setText(QStringLiteral("PLAY"));
    // Attached before the key is sent, so that no click is missed.
    QSignalSpy clicked(&button, &PrimaryButton::clicked);
    if (look == QLatin1String("disabled"))
        button.setEnabled(false);
    if (look == QLatin1String("busy"))
        button.setBusy(true);
    QTest::keyClick(&button, Qt::Key(key));
    // A click may come late, because animateClick releases the button about 100 ms after pressing
    // it. Rows that expect a click wait for it here; the 150 ms below then let a second or
    // unwanted click show up in the final count.
    if (clicks)
        QTRY_COMPARE(clicked.size(), 1);
    // Long enough for the delayed click of animateClick to have fired.
    QTest::qWait(150);
    QCOMPARE(clicked.size(), clicks ? 1 : 0);
}

void TestPrimaryButton::keyboardFocusFrame()
{
    QWidget window;
    // Created before the button, so it comes first in the tab order and Tab leads from it to the
    // button. The window owns both children and deletes them.
    auto *before = new QWidget(&window);
    before->setFocusPolicy(Qt::StrongFocus);
    auto *button = new PrimaryButton(&window);
    button->setText(QStringLiteral("PLAY"));
    button->resize(button->sizeHint());
    button->move(0, 10);
    window.resize(300, 80);
    window.show();
    // A widget has keyboard focus only in an active window, so the hasFocus() checks below depend
    // on this.
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // A point just inside the left edge at half height. The same pixel is read after a mouse focus
    // and after Tab, so a difference comes from the focus frame.
    const QPoint onFrame(3, button->height() / 2);
    button->setFocus(Qt::MouseFocusReason);
    QVERIFY(button->hasFocus());
    const QRgb clicked = render(*button).pixel(onFrame);
    QCOMPARE(QColor(clicked), QColor(theme::color::action));

    // Focus has to leave the button first, so that Tab can bring it back with a keyboard reason
    // instead of the mouse reason used above.
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(&window, Qt::Key_Tab);
    QVERIFY(button->hasFocus());
    QVERIFY2(render(*button).pixel(onFrame) != clicked, "no focus frame after Tab");
}

// Supplies main() with the QApplication that widgets need. The moc file is included because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestPrimaryButton)
#include "tst_primarybutton.moc"
