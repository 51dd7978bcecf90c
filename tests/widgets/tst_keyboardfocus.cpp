// When a control shows its keyboard focus mark: the focus reason, the mark
// it had before, and whether the last input was a key or the pointer.

#include "widgets/keyboardfocus.h"

#include <QApplication>
#include <QFocusEvent>
#include <QWidget>
#include <QtTest>

using namespace orvel;

class TestKeyboardFocus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rule_data();
    void rule();

private:
    QWidget m_window;
};

void TestKeyboardFocus::initTestCase()
{
    keyboardfocus::watch();
    keyboardfocus::watch(); // a second control must not add a second watcher
    m_window.resize(100, 60);
    m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
}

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
    QTest::newRow("click") << true << false << true << int(Qt::MouseFocusReason) << false;
    QTest::newRow("popup closed, had it")
        << false << true << true << int(Qt::PopupFocusReason) << true;
    QTest::newRow("window back, had it")
        << false << true << true << int(Qt::ActiveWindowFocusReason) << true;
    QTest::newRow("window back, had none")
        << true << false << true << int(Qt::ActiveWindowFocusReason) << false;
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

    const QFocusEvent event(gained ? QEvent::FocusIn : QEvent::FocusOut,
                            Qt::FocusReason(reason));
    QCOMPARE(keyboardfocus::showsMark(before, event), expected);
}

QTEST_MAIN(TestKeyboardFocus)
#include "tst_keyboardfocus.moc"
