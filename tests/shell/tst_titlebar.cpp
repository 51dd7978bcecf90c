// The title bar, its window buttons and its page tabs.

#include "data/gameprofile.h"
#include "shell/framelesswindow.h"
#include "shell/navtab.h"
#include "shell/titlebar.h"
#include "shell/titlebarbutton.h"
#include "support/logcapture.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/channelselector.h"
#include "widgets/logoview.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace orvel;

namespace {

// Renders a widget alone onto black, so that every painted pixel is the
// widget's own.
QImage renderOnBlack(QWidget *widget)
{
    // The image has the size of the widget, so pixel positions in the tests are widget
    // coordinates. DrawChildren without DrawWindowBackground keeps the palette background out of
    // the picture.
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Delivers the event straight to the widget without moving the real cursor. sendEvent() is
// synchronous, so the effect can be checked on the next line.
void hover(QWidget *widget, bool on)
{
    if (on) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

// Compares channel by channel and ignores alpha. The default of 2 absorbs rounding in the
// painter's blending: 32 and 34 are near, 32 and 35 are not. A tolerance of 0 asks for equal
// channels.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

QColor over(const QColor &colour, double opacity, const QColor &base = Qt::black)
{
    return QColor(int(std::lround(base.red() + (colour.red() - base.red()) * opacity)),
                  int(std::lround(base.green() + (colour.green() - base.green()) * opacity)),
                  int(std::lround(base.blue() + (colour.blue() - base.blue()) * opacity)));
}

QString describe(const QColor &c)
{
    return c.name();
}

} // namespace

// The test functions build their own widgets and share only the global animation switch, which
// init() and cleanup() set around each of them. They can therefore run alone or in a different
// order. Tests that click or compare geometry show the bar first, because the layout has to be in
// place.
class tst_TitleBar : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layoutAndTexts();
    void accessibleNamesAndRoles();
    void missingWordmarkShowsTheStudioName();
    void tabClicksEmitOnlyOnChange_data();
    void tabClicksEmitOnlyOnChange();
    void setCurrentPageEmitsNothing();
    void keyboardReachesTabsAndButtons();
    void focusFrameOnlyForTheKeyboard();
    void tabStopFollowsTheSelectedTab_data();
    void tabStopFollowsTheSelectedTab();
    void windowButtonsReport();
    void maximizeButtonKindAndTooltip();
    void buttonBackground_data();
    void buttonBackground();
    void glyphColour_data();
    void glyphColour();
    void glyphShapes();
    void tabAnimationsRespectTheSwitch();
    void tabSize();
    void narrowBarDropsTheVersion_data();
    void narrowBarDropsTheVersion();
};

void tst_TitleBar::init()
{
    // With animations off, hover and selection amounts jump to their end values, so colours can be
    // read right after an event.
    theme::setAnimationsEnabled(false);
}

void tst_TitleBar::cleanup()
{
    // Runs after a failed test as well, so the global switch never stays off.
    theme::setAnimationsEnabled(true);
}

void tst_TitleBar::layoutAndTexts()
{
    TitleBar bar;
    bar.setVersionText(QStringLiteral("Launcher %1").arg(QStringLiteral("1.4.0")));
    // The bar puts the text in capitals itself; the caller passes ordinary case.
    QCOMPARE(bar.versionLabel()->text(), QStringLiteral("LAUNCHER 1.4.0"));
    QCOMPARE(bar.versionLabel()->textFormat(), Qt::PlainText);
    // The label must not swallow the mouse: the strip under it belongs to the area that drags the
    // window.
    QVERIFY(bar.versionLabel()->property("captionPassthrough").toBool());
    QVERIFY(bar.versionLabel()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(bar.height(), 44);

    const QStringList labels{"Home", "News", "Community", "Settings"};
    const QStringList icons{"home", "news", "users", "settings"};
    for (int i = 0; i < 4; ++i) {
        QVERIFY(bar.tab(i));
        QCOMPARE(bar.tab(i)->text(), labels.at(i));
        QCOMPARE(bar.tab(i)->iconName(), icons.at(i));
        QCOMPARE(bar.tab(i)->accessibleName(), labels.at(i));
    }
    // One past the last tab gives null, so callers can probe an index without knowing the count.
    QVERIFY(!bar.tab(4));
    QVERIFY(bar.tab(0)->isChecked());
    QCOMPARE(bar.minimizeButton()->toolTip(), QStringLiteral("Minimise"));
    QCOMPARE(bar.maximizeButton()->toolTip(), QStringLiteral("Maximise"));
    QCOMPARE(bar.closeButton()->toolTip(), QStringLiteral("Close"));
    QCOMPARE(bar.closeButton()->size(), QSize(44, 44));

    // Left to right: word mark, tabs, version, window buttons.
    bar.resize(1200, 44);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // right() is the last pixel inside a widget (x + width - 1), so a strict "less than" still
    // allows neighbours that touch and fails on the first shared column.
    QVERIFY(bar.tab(0)->geometry().right() < bar.tab(1)->geometry().left());
    QVERIFY(bar.tab(3)->geometry().right() < bar.channelSelector()->geometry().left());
    QVERIFY(bar.channelSelector()->geometry().right() < bar.versionLabel()->geometry().left());
    QVERIFY(bar.versionLabel()->geometry().right() < bar.minimizeButton()->geometry().left());
    // At a width of 1200 this is column 1199: the close button reaches the very edge, with no dead
    // strip beside it.
    QCOMPARE(bar.closeButton()->geometry().right(), bar.width() - 1);
    // The shipped word mark loads, so no studio name label is made.
    QVERIFY(!bar.studioNameLabel());
    QVERIFY(bar.wordmark()->width() > 0);
}

void tst_TitleBar::missingWordmarkShowsTheStudioName()
{
    // Installed before the bar is built, so that the warning about the missing image is caught.
    test::LogCapture log;
    GameProfile profile;
    // Markup in the name shows whether the label would interpret it.
    profile.studio = QStringLiteral("<b>NORTHWIND</b> STUDIO");
    profile.artwork.studioLogo = QStringLiteral("images/no-such-wordmark.png");
    // In a frameless window, so that the hit test can be asked too.
    FramelessWindow window;
    window.resize(1200, 600);
    // The window is the parent and deletes the bar, hence no delete here.
    auto *bar = new TitleBar(profile, &window);
    bar->setGeometry(0, 0, 1200, 44);
    window.addCaptionWidget(bar);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(log.contains(QStringLiteral("Logo not found:"), QStringLiteral("orvel.ui")));
    // The word mark widget still exists without its image but takes no width, which leaves its
    // place to the name.
    QCOMPARE(bar->wordmark()->width(), 0);
    QLabel *name = bar->studioNameLabel();
    QVERIFY(name);
    QCOMPARE(name->text(), profile.studio);
    QCOMPARE(name->textFormat(), Qt::PlainText); // the profile's text, never markup
    QVERIFY(name->property("captionPassthrough").toBool());
    QVERIFY(name->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(name->width() > 0);
    QVERIFY(name->geometry().right() < bar->tab(0)->geometry().left());
    // Dragging over the name moves the window.
    QCOMPARE(window.hitTestLocal(name->geometry().center()), WindowHit::Caption);
    // The counterpart of the check above: a tab inside the caption widget keeps its clicks and
    // does not drag the window.
    QCOMPARE(window.hitTestLocal(bar->tab(0)->geometry().center()), WindowHit::Client);
}

void tst_TitleBar::accessibleNamesAndRoles()
{
    TitleBar bar;
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QAccessibleInterface *home = QAccessible::queryAccessibleInterface(bar.tab(0));
    QVERIFY(home);
    QCOMPARE(home->role(), QAccessible::PageTab);
    QCOMPARE(home->text(QAccessible::Name), QStringLiteral("Home"));
    // The interfaces are fetched once and asked again after each change, so these checks also show
    // that they report live state and not a copy.
    QVERIFY(home->state().selected);
    QAccessibleInterface *news = QAccessible::queryAccessibleInterface(bar.tab(1));
    QVERIFY(!news->state().selected);
    QSignalSpy pages(&bar, &TitleBar::pageRequested);
    QVERIFY(news->actionInterface());
    // Pressing through accessibility has to take the same road as a click: one signal, and the
    // selection moves from Home to News.
    news->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(pages.size(), 1);
    QVERIFY(news->state().selected);
    QVERIFY(!home->state().selected);

    QAccessibleInterface *maximize = QAccessible::queryAccessibleInterface(bar.maximizeButton());
    QCOMPARE(maximize->role(), QAccessible::Button);
    QCOMPARE(maximize->text(QAccessible::Name), QStringLiteral("Maximise"));
    bar.setMaximized(true);
    // The name follows the state on the same interface, without a new query.
    QCOMPARE(maximize->text(QAccessible::Name), QStringLiteral("Restore"));
    // A screen reader can press it.
    QSignalSpy close(&bar, &TitleBar::closeRequested);
    QAccessibleInterface *closeButton = QAccessible::queryAccessibleInterface(bar.closeButton());
    QVERIFY(closeButton->actionInterface());
    closeButton->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Waited for, because a press through the accessibility interface of a button may be animated
    // and report its click a little later.
    QTRY_COMPARE(close.size(), 1);
}

void tst_TitleBar::tabClicksEmitOnlyOnChange_data()
{
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QList<int>>("emitted");
    // A new bar shows page 0, so clicking tab 0 changes nothing and reports nothing.
    QTest::newRow("the shown page") << QList<int>{0} << QList<int>{};
    QTest::newRow("another page") << QList<int>{2} << QList<int>{2};
    QTest::newRow("twice the same") << QList<int>{1, 1} << QList<int>{1};
    // The first click leaves page 0, the second returns to it and the third finds it already
    // shown: three clicks, two signals.
    QTest::newRow("there and back") << QList<int>{3, 0, 0} << QList<int>{3, 0};
}

void tst_TitleBar::tabClicksEmitOnlyOnChange()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QList<int>, emitted);
    TitleBar bar;
    bar.resize(1200, 44);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy spy(&bar, &TitleBar::pageRequested);
    for (int index : clicks)
        QTest::mouseClick(bar.tab(index), Qt::LeftButton);
    QList<int> got;
    // The spy stores arguments as variants; each is read as a NavPage and turned into an int to
    // compare with the plain indexes of the row.
    for (const QList<QVariant> &args : spy)
        got << int(args.at(0).value<NavPage>());
    QCOMPARE(got, emitted);
    if (!clicks.isEmpty()) {
        QCOMPARE(bar.currentPage(), clicks.last());
        QVERIFY(bar.tab(clicks.last())->isChecked());
    }
    // Counts over all four tabs, so a tab left checked beside the new one is noticed as well.
    int checked = 0;
    for (int i = 0; i < 4; ++i)
        checked += bar.tab(i)->isChecked() ? 1 : 0;
    QCOMPARE(checked, 1);
}

// The signal stands for a choice made by the user. A page set from code moves the selection
// silently, so the code that sets it does not get its own change back as a request.
void tst_TitleBar::setCurrentPageEmitsNothing()
{
    TitleBar bar;
    QSignalSpy spy(&bar, &TitleBar::pageRequested);
    bar.setCurrentPage(2);
    QVERIFY(bar.tab(2)->isChecked());
    QVERIFY(!bar.tab(0)->isChecked());
    QCOMPARE(bar.currentPage(), 2);
    // No tab of that index: only the index is stored.
    bar.setCurrentPage(7);
    QCOMPARE(bar.currentPage(), 7);
    QVERIFY(bar.tab(2)->isChecked());
    QCOMPARE(spy.size(), 0);
    // Clicking tab 2 now is a change again (the stored page is 7).
    bar.resize(1200, 44);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QTest::mouseClick(bar.tab(2), Qt::LeftButton);
    // The click is reported although tab 2 was checked all along: the comparison is with the
    // stored page, not with the check mark.
    QCOMPARE(spy.size(), 1);
}

void tst_TitleBar::keyboardReachesTabsAndButtons()
{
    TitleBar bar;
    bar.resize(1200, 44);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // The count in this spy runs through the whole test: 1 after the click, 2 and 3 after the two
    // arrow keys, 4 after Return.
    QSignalSpy pages(&bar, &TitleBar::pageRequested);
    QSignalSpy closes(&bar, &TitleBar::closeRequested);

    // A click does not move the focus; the tabs form one group that Tab
    // enters at the checked tab and the arrow keys walk through.
    QTest::mouseClick(bar.tab(1), Qt::LeftButton);
    QCOMPARE(pages.size(), 1);
    QVERIFY(!bar.tab(1)->hasFocus());
    bar.tab(1)->setFocus(Qt::TabFocusReason);
    QVERIFY(bar.tab(1)->hasFocus());
    QTest::keyClick(bar.tab(1), Qt::Key_Right);
    QVERIFY(bar.tab(2)->hasFocus());
    // Moving to a tab selects it, as in any tab bar.
    QCOMPARE(bar.currentPage(), 2);
    QCOMPARE(pages.size(), 2);
    QTest::keyClick(bar.tab(2), Qt::Key_Space);
    // Space on the tab that is already current adds no signal.
    QCOMPARE(pages.size(), 2);
    QTest::keyClick(bar.tab(2), Qt::Key_Right);
    QVERIFY(bar.tab(3)->hasFocus());
    QCOMPARE(pages.last().at(0).value<NavPage>(), Settings);
    QCOMPARE(pages.size(), 3);
    // Enter on a tab that is not current selects it too.
    bar.setCurrentPage(0);
    // The key goes directly to tab 3, which is no longer the current page after the silent change
    // above, so this counts as a new choice.
    QTest::keyClick(bar.tab(3), Qt::Key_Return);
    // Waited for, as the key press may be turned into a click with a short delay.
    QTRY_COMPARE(pages.size(), 4);
    QCOMPARE(bar.currentPage(), 3);

    bar.closeButton()->setFocus(Qt::TabFocusReason);
    // Key_Enter is the keypad key, Key_Return above the main one; both have to work.
    QTest::keyClick(bar.closeButton(), Qt::Key_Enter);
    QTRY_COMPARE(closes.size(), 1);
}

void tst_TitleBar::focusFrameOnlyForTheKeyboard()
{
    TitleBar bar;
    bar.resize(1200, 44);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // Focus that Qt moves on after a click (the clicked button was disabled)
    // has the reason of a Tab press but shows no frame.
    QTest::mouseClick(bar.tab(1), Qt::LeftButton);
    bar.closeButton()->setFocus(Qt::TabFocusReason);
    QVERIFY(bar.closeButton()->hasFocus());
    QVERIFY(!bar.closeButton()->showsFocusFrame());
    // After a key press it is the keyboard's focus.
    QTest::keyClick(&bar, Qt::Key_Shift);
    // The focus reason is the same as for the close button above. Only the kind of input that came
    // last differs, and Shift alone is enough to change it without triggering anything.
    bar.minimizeButton()->setFocus(Qt::TabFocusReason);
    QVERIFY(bar.minimizeButton()->showsFocusFrame());
    bar.tab(1)->setFocus(Qt::BacktabFocusReason);
    QVERIFY(bar.tab(1)->showsFocusFrame());
    // The frame leaves together with the focus, so two controls never show it at once.
    QVERIFY(!bar.minimizeButton()->showsFocusFrame());
    // Focus given by activating the window shows no frame it did not have.
    bar.tab(1)->clearFocus();
    // The focus was cleared first because setFocus() on a widget that already has it sends no new
    // focus event, and the reason would go unnoticed.
    bar.tab(1)->setFocus(Qt::ActiveWindowFocusReason);
    QVERIFY(!bar.tab(1)->showsFocusFrame());
}

void tst_TitleBar::tabStopFollowsTheSelectedTab_data()
{
    // Only "setCurrentPage" and "keys then mouse" are told apart by name in the test; every value
    // except "setCurrentPage" ends in a mouse click.
    QTest::addColumn<QString>("switchBy"); // how the page changes before Tab is pressed
    // Never 0, since a new bar already starts at that tab and the row would pass without any
    // change.
    QTest::addColumn<int>("selected");

    QTest::newRow("mouse") << "mouse" << 2;
    QTest::newRow("mouse, last tab") << "mouse" << 3;
    QTest::newRow("window") << "setCurrentPage" << 1;
    QTest::newRow("keyboard, then mouse") << "keys then mouse" << 3;
}

void tst_TitleBar::tabStopFollowsTheSelectedTab()
{
    QFETCH(QString, switchBy);
    QFETCH(int, selected);
    TitleBar bar;
    bar.resize(1200, 44);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // Keyboard focus exists only in the active window; without this hasFocus() could stay false
    // whatever the bar does.
    QApplication::setActiveWindow(&bar);

    if (switchBy == QLatin1String("keys then mouse")) {
        // The keyboard visits the tabs first, then the mouse picks another.
        bar.tab(0)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(bar.tab(0), Qt::Key_Right);
        // Now the group last had its focus on tab 1. The mouse then selects tab 3 without focusing
        // it, so entering at the last focused tab instead of the checked one would fail below.
        QVERIFY(bar.tab(1)->hasFocus());
        bar.channelSelector()->setFocus(Qt::TabFocusReason);
    }
    if (switchBy == QLatin1String("setCurrentPage"))
        bar.setCurrentPage(selected);
    else
        QTest::mouseClick(bar.tab(selected), Qt::LeftButton);
    QVERIFY(bar.tab(selected)->isChecked());

    // Back from the control after the tabs, and round from the last button:
    // either way the tabs are entered at the selected one.
    bar.channelSelector()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(bar.channelSelector(), Qt::Key_Backtab, Qt::ShiftModifier);
    // On failure the message names the widget that did get the focus, which shows where the tab
    // order went wrong.
    QVERIFY2(bar.tab(selected)->hasFocus(),
             qPrintable(QStringLiteral("focus on %1")
                            .arg(QApplication::focusWidget()
                                     ? QApplication::focusWidget()->accessibleName()
                                     : QStringLiteral("nothing"))));
    bar.closeButton()->setFocus(Qt::TabFocusReason);
    // The close button ends the focus chain, so Tab wraps round to the start of the bar, where the
    // tabs are.
    QTest::keyClick(bar.closeButton(), Qt::Key_Tab);
    QVERIFY2(bar.tab(selected)->hasFocus(),
             qPrintable(QStringLiteral("focus on %1")
                            .arg(QApplication::focusWidget()
                                     ? QApplication::focusWidget()->accessibleName()
                                     : QStringLiteral("nothing"))));
}

void tst_TitleBar::windowButtonsReport()
{
    TitleBar bar;
    bar.resize(1200, 44);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy minimize(&bar, &TitleBar::minimizeRequested);
    QSignalSpy maximize(&bar, &TitleBar::maximizeRestoreRequested);
    QSignalSpy close(&bar, &TitleBar::closeRequested);
    QTest::mouseClick(bar.minimizeButton(), Qt::LeftButton);
    QTest::mouseClick(bar.maximizeButton(), Qt::LeftButton);
    // A second click is reported just like the first. The bar only passes on the wish; its own
    // state changes through setMaximized().
    QTest::mouseClick(bar.maximizeButton(), Qt::LeftButton);
    QTest::mouseClick(bar.closeButton(), Qt::LeftButton);
    QCOMPARE(minimize.size(), 1);
    QCOMPARE(maximize.size(), 2);
    QCOMPARE(close.size(), 1);
}

void tst_TitleBar::maximizeButtonKindAndTooltip()
{
    TitleBar bar;
    // The same button object is used throughout: maximising changes its kind and does not replace
    // it, so the pointer stays good.
    TitleBarButton *button = bar.maximizeButton();
    bar.setMaximized(true);
    QCOMPARE(button->kind(), TitleBarButton::Restore);
    QCOMPARE(button->toolTip(), QStringLiteral("Restore"));
    QCOMPARE(button->accessibleName(), QStringLiteral("Restore"));
    // Setting the same state again must leave the kind alone and not toggle it.
    bar.setMaximized(true);
    QCOMPARE(button->kind(), TitleBarButton::Restore);
    bar.setMaximized(false);
    QCOMPARE(button->kind(), TitleBarButton::Maximize);
    QCOMPARE(button->toolTip(), QStringLiteral("Maximise"));
    // A number cast to a kind, with no named constant behind it, is expected to give an empty
    // tooltip.
    QCOMPARE(TitleBarButton::toolTipFor(TitleBarButton::Kind(9)), QString());
}

// The expected values assume the black ground of renderOnBlack(). The close button uses the danger
// colours, the others a thin layer of the text colour, and pressing makes either layer denser.
void tst_TitleBar::buttonBackground_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("close hovered") << int(TitleBarButton::Close) << false
                                   << over(theme::color::dangerHover, 0.92);
    QTest::newRow("close pressed") << int(TitleBarButton::Close) << true
                                   << over(theme::color::danger, 1.0);
    QTest::newRow("minimise hovered") << int(TitleBarButton::Minimize) << false
                                      << over(theme::color::text, 0.09);
    QTest::newRow("minimise pressed") << int(TitleBarButton::Minimize) << true
                                      << over(theme::color::text, 0.16);
}

void tst_TitleBar::buttonBackground()
{
    QFETCH(int, kind);
    QFETCH(bool, pressed);
    QFETCH(QColor, expected);
    TitleBarButton button{TitleBarButton::Kind(kind)};
    // Pixel (3, 3) lies near the corner, clear of the glyph, so it shows the background alone; at
    // rest nothing is painted there.
    QCOMPARE(renderOnBlack(&button).pixelColor(3, 3), QColor(Qt::black));
    hover(&button, true);
    QCOMPARE(button.hoverAmount(), 1.0);
    // setDown() gives the pressed look without emitting a click. The button stays hovered, so the
    // pressed rows show that pressing wins over hovering.
    button.setDown(pressed);
    const QColor got = renderOnBlack(&button).pixelColor(3, 3);
    QVERIFY2(near(got, expected), qPrintable(describe(got) + " != " + describe(expected)));
}

void tst_TitleBar::glyphColour_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("resting") << true << false << theme::color::textMuted;
    QTest::newRow("hovered") << true << true << theme::color::text;
    QTest::newRow("disabled") << false << false << theme::color::textDim;
    // Being disabled outranks hovering, so this row expects the same dim colour as the one before
    // it.
    QTest::newRow("disabled while hovered") << false << true << theme::color::textDim;
}

void tst_TitleBar::glyphColour()
{
    QFETCH(bool, enabled);
    QFETCH(bool, hovered);
    QFETCH(QColor, expected);
    TitleBarButton button(TitleBarButton::Maximize);
    hover(&button, hovered);
    // Disabled after the hover event, so in the last row a button that is already hovered loses
    // its bright glyph.
    button.setEnabled(enabled);
    // The square's left side runs down column 17 from row 17.
    const QColor got = renderOnBlack(&button).pixelColor(17, 21);
    // Tolerance 0, because the line must cover its pixel completely; an antialiased or shifted
    // line would blend with the black and fail.
    QVERIFY2(near(got, expected, 0), qPrintable(describe(got) + " != " + describe(expected)));
}

void tst_TitleBar::glyphShapes()
{
    // One square for Maximise, two overlapping ones for Restore: the second
    // square's top edge (row 19) only exists in Restore.
    TitleBarButton button(TitleBarButton::Maximize);
    const QImage maximize = renderOnBlack(&button);
    // The corners at 17 and 26 put the square at ten pixels a side, and (21, 21) between them must
    // be empty, so it is an outline and not a filled block.
    QCOMPARE(maximize.pixelColor(17, 17), theme::color::textMuted);
    QCOMPARE(maximize.pixelColor(26, 26), theme::color::textMuted);
    QCOMPARE(maximize.pixelColor(21, 21), QColor(Qt::black));
    button.setKind(TitleBarButton::Restore);
    const QImage restore = renderOnBlack(&button);
    QCOMPARE(restore.pixelColor(20, 17), theme::color::textMuted); // first square's top
    QCOMPARE(restore.pixelColor(17, 23), theme::color::textMuted); // second square's left
    // The corner that Maximise painted is empty now, so the old square is really gone and not just
    // drawn over.
    QCOMPARE(restore.pixelColor(26, 26), QColor(Qt::black));
    QVERIFY(restore != maximize);
}

void tst_TitleBar::tabAnimationsRespectTheSwitch()
{
    // A tab by itself, outside any bar or group, so that it can be unchecked directly.
    NavTab tab(QStringLiteral("home"), QStringLiteral("Home"));
    tab.resize(tab.sizeHint());
    tab.setChecked(true);
    QCOMPARE(tab.selectionAmount(), 1.0);
    hover(&tab, true);
    QCOMPARE(tab.hoverAmount(), 1.0);
    tab.setChecked(false);
    hover(&tab, false);
    QCOMPARE(tab.selectionAmount(), 0.0);
    QCOMPARE(tab.hoverAmount(), 0.0);

    // With animations on the values travel and arrive.
    theme::setAnimationsEnabled(true);
    tab.setChecked(true);
    // Read before the event loop runs again, so the animation has had no time to finish; a value
    // of 1.0 here would mean a jump.
    QVERIFY(tab.selectionAmount() < 1.0);
    QTRY_COMPARE(tab.selectionAmount(), 1.0);

    // An exclusive group unchecks the other tab, which fades out too.
    TitleBar bar;
    bar.setCurrentPage(1);
    // Tab 0 started checked. Nothing unchecks it by name; selecting tab 1 does it through the
    // group.
    QTRY_COMPARE(bar.tab(0)->selectionAmount(), 0.0);
    QTRY_COMPARE(bar.tab(1)->selectionAmount(), 1.0);
}

void tst_TitleBar::tabSize()
{
    NavTab tab(QStringLiteral("users"), QStringLiteral("Community"));
    // Measured with the font the tab is expected to use, and not written as a number, because the
    // width of the text depends on the installed font.
    const int advance = QFontMetrics(theme::displayFont(11, 500, 0)).horizontalAdvance("Community");
    // The text width plus a fixed 51 pixels: a text of 60 pixels makes a tab of 111 by 30.
    QCOMPARE(tab.sizeHint(), QSize(advance + 51, 30));
    QCOMPARE(tab.minimumSizeHint(), tab.sizeHint());
    // Holds without any resize or layout, so the height is fixed by the tab itself.
    QCOMPARE(tab.height(), 30);
}

void tst_TitleBar::narrowBarDropsTheVersion_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("versionShown");
    QTest::newRow("window minimum") << 820 << false;
    QTest::newRow("first-run size") << 1400 << true;
}

// Nothing may overlap at any window width: below the room for everything,
// the version gives way instead of the tabs sliding over the word mark.
void tst_TitleBar::narrowBarDropsTheVersion()
{
    QFETCH(int, width);
    QFETCH(bool, versionShown);
    TitleBar bar;
    bar.setVersionText(QStringLiteral("Launcher 0.1.0"));
    bar.resize(width, 44);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // Waited for, because the bar may decide about the version only when it handles its resize or
    // layout events.
    QTRY_COMPARE(bar.versionLabel()->isVisible(), versionShown);
    QVERIFY2(bar.wordmark()->geometry().right() < bar.tab(0)->geometry().left(),
             "the first tab covers the word mark");
    QVERIFY(bar.tab(3)->geometry().right() < bar.channelSelector()->geometry().left());
    // Compared with the minimise button and not with the version, whose geometry means nothing in
    // the row where it is hidden.
    QVERIFY(bar.channelSelector()->geometry().right() < bar.minimizeButton()->geometry().left());
    QCOMPARE(bar.closeButton()->geometry().right(), bar.width() - 1);

    // And back: widening brings the version back.
    bar.resize(1400, 44);
    // Hiding must not be final: the narrow row has to get its version back, and the row that is
    // already 1400 wide has to keep it.
    QTRY_VERIFY(bar.versionLabel()->isVisible());
}

// The class with Q_OBJECT lives in this source file and not in a header, so its moc output has to
// be included after it.
QTEST_MAIN(tst_TitleBar)
#include "tst_titlebar.moc"
