// When a control shows its keyboard focus mark: the focus reason, the mark
// it had before, and whether the last input was a key or the pointer.

#include "theme/theme.h"
#include "widgets/keyboardfocus.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>
#include <QtTest>

using namespace orvel;

// Checks the rule that decides on the focus mark, first alone and then through real styled
// controls. A watcher started once in initTestCase() notes whether the last input was a key or the
// pointer. rule() sends such an input, then hands a made-up focus event and the earlier mark to
// showsMark(). The last test moves real focus between two controls and reads the keyboardFocus
// property, a window attribute and the painted edge.
class TestKeyboardFocus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rule_data();
    void rule();
    void stockControlsRingForTheKeyboardOnly_data();
    void stockControlsRingForTheKeyboardOnly();

private:
    // Receives the key or click that sets the last input in rule(). A QWidget may be a member here
    // because QTEST_MAIN creates the application before the test object.
    QWidget m_window;
};

void TestKeyboardFocus::initTestCase()
{
    // Must run before any test sends input, or the watcher would miss the key or click that rule()
    // depends on.
    keyboardfocus::watch();
    keyboardfocus::watch(); // a second control must not add a second watcher
    m_window.resize(100, 60);
    m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
}

// Gaining focus by Tab or a plain move follows the last input, and by mouse never shows the mark.
// Popup and window changes keep the mark as it was, in both directions. Losing focus in other ways
// clears it.
void TestKeyboardFocus::rule_data()
{
    QTest::addColumn<bool>("lastInputWasKey");
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("gained");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("expected");

    QTest::newRow("Tab after a key") << true << false << true << int(Qt::TabFocusReason) << true;
    QTest::newRow("Backtab after a key")
        << true << false << true << int(Qt::BacktabFocusReason) << true;
    QTest::newRow("shortcut after a key")
        << true << false << true << int(Qt::ShortcutFocusReason) << true;
    QTest::newRow("moved on after a key")
        << true << false << true << int(Qt::OtherFocusReason) << true;
    // Qt moves the focus on with a Tab reason when the clicked button is
    // disabled; the player used the pointer.
    QTest::newRow("Tab reason after a click")
        << false << false << true << int(Qt::TabFocusReason) << false;
    QTest::newRow("moved on after a click")
        << false << false << true << int(Qt::OtherFocusReason) << false;
    // The mouse reason wins over the last input: a key came last, yet no mark is expected.
    QTest::newRow("click") << true << false << true << int(Qt::MouseFocusReason) << false;
    // The last input was the pointer, but the control had its mark before the popup opened, so it
    // gets it back.
    QTest::newRow("popup closed, had it")
        << false << true << true << int(Qt::PopupFocusReason) << true;
    QTest::newRow("window back, had it")
        << false << true << true << int(Qt::ActiveWindowFocusReason) << true;
    // The reverse case: a key came last, but a control without a mark must not gain one just
    // because its window became active again.
    QTest::newRow("window back, had none")
        << true << false << true << int(Qt::ActiveWindowFocusReason) << false;
    // The mark stays while the focus is only lent to a popup. Dropping it here would leave nothing
    // to restore when the popup closes.
    QTest::newRow("leaves for a popup")
        << true << true << false << int(Qt::PopupFocusReason) << true;
    QTest::newRow("leaves for another window")
        << true << true << false << int(Qt::ActiveWindowFocusReason) << true;
    QTest::newRow("Tab away") << true << true << false << int(Qt::TabFocusReason) << false;
    QTest::newRow("cleared") << true << true << false << int(Qt::OtherFocusReason) << false;
}

void TestKeyboardFocus::rule()
{
    QFETCH(bool, lastInputWasKey);
    QFETCH(bool, before);
    QFETCH(bool, gained);
    QFETCH(int, reason);
    QFETCH(bool, expected);

    // The last input goes through the application, where the watcher sees it.
    if (lastInputWasKey)
        QTest::keyClick(&m_window, Qt::Key_Shift);
    else
        QTest::mouseClick(&m_window, Qt::LeftButton);

    // The event is only passed to the rule and never delivered, so no real focus moves and each
    // row tests one exact reason.
    const QFocusEvent event(gained ? QEvent::FocusIn : QEvent::FocusOut,
                            Qt::FocusReason(reason));
    QCOMPARE(keyboardfocus::showsMark(before, event), expected);
}

void TestKeyboardFocus::stockControlsRingForTheKeyboardOnly_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QColor>("ring");
    QTest::addColumn<QColor>("resting");
    QTest::newRow("secondary button")
        << "secondary" << QColor(theme::color::accentBright) << QColor(theme::color::borderStrong);
    QTest::newRow("danger button")
        << "danger" << QColor(theme::color::accentBright) << QColor(theme::color::danger);
    QTest::newRow("check box") << "check" << QColor(theme::color::accentBright)
                               << QColor(theme::color::borderStrong);
    // The checked box differs from the other three: it rests on accent and its ring is the text
    // colour, not accentBright.
    QTest::newRow("checked box") << "checked" << QColor(theme::color::text)
                                 << QColor(theme::color::accent);
}

void TestKeyboardFocus::stockControlsRingForTheKeyboardOnly()
{
    QFETCH(QString, control);
    QFETCH(QColor, ring);
    QFETCH(QColor, resting);
    QWidget window;
    // The ring and the resting edge come from the style sheet, so without it the colour checks
    // would have nothing to compare.
    window.setStyleSheet(theme::styleSheet());
    auto *layout = new QHBoxLayout(&window);
    QAbstractButton *first = nullptr;
    QAbstractButton *second = nullptr;
    // Looping over the addresses of both pointers makes two equal controls, one to hold the ring
    // and one to take the focus away.
    for (QAbstractButton **made : {&first, &second}) {
        // Matches both "check" and "checked". Other values become a button whose role property is
        // set before the window is shown, so the style sheet sees it when it is first applied.
        if (control.startsWith(QLatin1String("check"))) {
            *made = new QCheckBox(&window);
            (*made)->setChecked(control == QLatin1String("checked"));
        } else {
            *made = new QPushButton(QStringLiteral("Open logs"), &window);
            (*made)->setProperty("role", control);
        }
        layout->addWidget(*made);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // hasFocus() is true only inside the active window, so the checks below need this.
    QApplication::setActiveWindow(&window);
    // The ring is on the control's outer edge, half way down its left side.
    const auto edge = [](QAbstractButton *button) {
        return button->grab().toImage().pixelColor(0, button->height() / 2);
    };
    // Taken before any keyboard focus; after the click the first control must return to exactly
    // this colour.
    const QColor before = edge(first);
    if (resting.isValid())
        QCOMPARE(before, resting);

    // Shown, the window gave its first control the focus without a ring.
    QVERIFY(!first->property("keyboardFocus").toBool());
    // The first control already has the focus, and setFocus() on it would then send no new focus
    // event. Clearing it first lets the Tab reason arrive.
    first->clearFocus();
    // Shift makes a key the last input without moving the focus or pressing a button.
    QTest::keyClick(&window, Qt::Key_Shift);
    first->setFocus(Qt::TabFocusReason);
    QVERIFY(first->hasFocus());
    QVERIFY(first->property("keyboardFocus").toBool());
    // The mark is kept in two places, the control's property and this attribute on its window, and
    // both must change together.
    QVERIFY(window.testAttribute(Qt::WA_KeyboardFocusChange));
    QCOMPARE(edge(first), ring);

    // A click moves the focus without a ring, and takes the old one away.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(second->hasFocus());
    QVERIFY(!first->property("keyboardFocus").toBool());
    QVERIFY(!second->property("keyboardFocus").toBool());
    QVERIFY(!window.testAttribute(Qt::WA_KeyboardFocusChange));
    // Checks the pixels as well as the property: a property change alone does not make a style
    // sheet repaint the control.
    QCOMPARE(edge(first), before);
    // Compared with the ring and not with the resting colour, because a click can change the
    // control itself, for instance by toggling a check box.
    QVERIFY2(edge(second) != ring, "a click drew the keyboard's ring");
}

QTEST_MAIN(TestKeyboardFocus)
#include "tst_keyboardfocus.moc"
