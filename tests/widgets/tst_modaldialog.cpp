// The launcher's dialog: both kinds, their defaults, the details toggle,
// keyboard, painting and dragging.

#include "theme/theme.h"
#include "widgets/modaldialog.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace orvel;

namespace {

// Runs step on the dialog an entry point has just opened. The step must
// close the dialog; one still open afterwards is rejected, so that a broken
// step leaves nothing behind for the next test.
void onOpenDialog(const std::function<void(ModalDialog *)> &step, bool *reached)
{
    // Looks the dialog up instead of taking a pointer, so one helper serves confirm and showError.
    // When no dialog is modal, reached stays as the caller set it, and the caller's check on it
    // reports the failure.
    auto *dialog = qobject_cast<ModalDialog *>(QApplication::activeModalWidget());
    if (!dialog)
        return;
    *reached = true;
    // The step closes the dialog, which may lead to its deletion. The guard then turns null, where
    // the plain pointer would dangle.
    QPointer<ModalDialog> guard(dialog);
    step(dialog);
    if (guard && guard->isVisible())
        guard->reject();
}

QPushButton *button(ModalDialog *dialog, const char *name)
{
    // Finds children by object name and gives null when there is none. The callers use the result
    // directly, so the names they pass must match those set in the dialog.
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

int openDialogs()
{
    // Hidden dialogs are counted as well as visible ones, so a count of 0 means that the dialogs
    // have been destroyed, not merely closed.
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += qobject_cast<ModalDialog *>(widget) ? 1 : 0;
    return count;
}

QColor pixel(const QImage &image, int x, int y)
{
    // This QColor constructor ignores the alpha of the pixel and makes the colour opaque, so it
    // can be compared with an opaque theme colour.
    return QColor(image.pixel(x, y));
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once for
// each row. Some tests go through confirm and showError, which share one queue, and must leave it
// empty for the next test. Others build a dialog on the stack and own it.
class TestModalDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buttons_data();
    void buttons();
    void confirmOutcome_data();
    void confirmOutcome();
    void errorDetails_data();
    void errorDetails();
    void detailsToggleRestoresHeight();
    void detailsGrowAboutTheCentre();
    void entryPointsReturnAtOnce();
    void dialogsWaitTheirTurn_data();
    void dialogsWaitTheirTurn();
    void queuedDialogsGoWithTheirParent();
    void outsideTextStaysPlain();
    void accentPainting_data();
    void accentPainting();
    void dragging_data();
    void dragging();
};

void TestModalDialog::initTestCase()
{
    // Runs once, before any dialog is built. accentPainting later compares painted pixels with the
    // theme's colours.
    Theme::apply();
}

void TestModalDialog::buttons_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("confirmText");
    QTest::addColumn<QString>("confirmRole");
    QTest::addColumn<bool>("cancelShown");

    // The label column is what is passed in and confirmText what must be shown: an empty label
    // falls back to "Confirm".
    QTest::newRow("confirm, empty label") << int(ModalDialog::Confirm) << QString()
                                          << "Confirm" << "secondary" << true;
    QTest::newRow("confirm, own label") << int(ModalDialog::Confirm) << "Reset settings"
                                        << "Reset settings" << "secondary" << true;
    QTest::newRow("error") << int(ModalDialog::Error) << QString() << "Close" << "danger"
                           << false;
}

void TestModalDialog::buttons()
{
    QFETCH(int, kind);
    QFETCH(QString, label);
    QFETCH(QString, confirmText);
    QFETCH(QString, confirmRole);
    QFETCH(bool, cancelShown);

    // The empty callback is part of the test: the dialog is rejected below with nobody to tell.
    if (kind == ModalDialog::Confirm)
        ModalDialog::confirm(nullptr, QStringLiteral("RESET"), QStringLiteral("Sure?"), label, {});
    else
        ModalDialog::showError(nullptr, QStringLiteral("FAILED"), QStringLiteral("No."),
                               QString());
    bool reached = false;
    // A failed check inside the lambda returns from the lambda only, not from the test. The dialog
    // is then still open, and onOpenDialog rejects it.
    onOpenDialog(
        [&](ModalDialog *dialog) {
            QCOMPARE(int(dialog->kind()), kind);
            // The mask leaves other window flags out of the comparison, so only these two are
            // required.
            QCOMPARE(dialog->windowFlags() & (Qt::Dialog | Qt::FramelessWindowHint),
                     Qt::Dialog | Qt::FramelessWindowHint);
            QCOMPARE(dialog->width(), 460);
            // Answered dialogs do disappear, as confirmOutcome checks, but not by way of this
            // attribute.
            QVERIFY(!dialog->testAttribute(Qt::WA_DeleteOnClose));
            QPushButton *confirm = button(dialog, "confirmButton");
            QPushButton *cancel = button(dialog, "cancelButton");
            QCOMPARE(confirm->text(), confirmText);
            QCOMPARE(confirm->property("role").toString(), confirmRole);
            QVERIFY(confirm->isDefault());
            QCOMPARE(cancel->isVisible(), cancelShown);
            QCOMPARE(cancel->property("role").toString(), QStringLiteral("secondary"));
            QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
            if (cancelShown) {
                // QRect::right() is left + width - 1, hence the extra 1. A cancel button 80 wide
                // at x = 100 has its right at 179, and a confirm button at 190 then gives 190 -
                // 179 - 1 = 10.
                QCOMPARE(confirm->geometry().left() - cancel->geometry().right() - 1, 10);
                // With a width of 460 the button's last column may be 432 at most, which leaves at
                // least 27 columns free beside it.
                QVERIFY2(confirm->geometry().right() < dialog->width() - 27,
                         "the confirm button sits in the right margin");
            }
            QVERIFY2(!button(dialog, "detailsToggle")->isVisible(),
                     "a dialog without detail offers no details toggle");
            dialog->reject();
        },
        &reached);
    // Without this check a dialog that never opened would pass, since none of the checks in the
    // lambda would have run.
    QVERIFY2(reached, "the entry point did not open a modal dialog");
}

void TestModalDialog::confirmOutcome_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("confirm button") << "confirm" << true;
    QTest::newRow("cancel button") << "cancel" << false;
    QTest::newRow("Enter") << "enter" << true;
    QTest::newRow("Escape") << "escape" << false;
}

void TestModalDialog::confirmOutcome()
{
    QFETCH(QString, action);
    QFETCH(bool, accepted);

    int answers = 0;
    // Starts as the opposite of the expected answer, so a callback that never runs, or that passes
    // the wrong value, cannot match by luck.
    bool result = !accepted;
    ModalDialog::confirm(nullptr, QStringLiteral("QUIT"),
                         QStringLiteral("Stop the download and quit?"), QStringLiteral("Quit"),
                         [&](bool answer) {
                             ++answers;
                             result = answer;
                         });
    bool reached = false;
    onOpenDialog(
        [&](ModalDialog *dialog) {
            // The keys go to the dialog itself and not to a button, so Enter tests that the
            // default button answers and Escape that the dialog refuses.
            if (action == QLatin1String("confirm"))
                QTest::mouseClick(button(dialog, "confirmButton"), Qt::LeftButton);
            else if (action == QLatin1String("cancel"))
                QTest::mouseClick(button(dialog, "cancelButton"), Qt::LeftButton);
            else if (action == QLatin1String("enter"))
                QTest::keyClick(dialog, Qt::Key_Return);
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
            QVERIFY2(!dialog->isVisible(), "the action did not close the dialog");
        },
        &reached);
    QVERIFY(reached);
    // There is no waiting here: the callback must have run by the time the click or key has been
    // handled, and exactly once.
    QCOMPARE(answers, 1);
    QCOMPARE(result, accepted);
    // The answered dialog goes; nothing is left open or waiting.
    QTRY_VERIFY(!ModalDialog::current());
    // Polled, because the answered dialog may be destroyed only once the event loop runs again.
    QTRY_COMPARE(openDialogs(), 0);
}

void TestModalDialog::errorDetails_data()
{
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("toggleShown");

    // The toggle depends on the detail text alone: an empty detail means there is nothing to show.
    QTest::newRow("no detail") << QString() << false;
    QTest::newRow("detail") << "HTTP 503 from cdn.example" << true;
}

void TestModalDialog::errorDetails()
{
    QFETCH(QString, detail);
    QFETCH(bool, toggleShown);

    ModalDialog::showError(nullptr, QStringLiteral("DOWNLOAD FAILED"),
                           QStringLiteral("The download failed."), detail);
    bool reached = false;
    onOpenDialog(
        [&](ModalDialog *dialog) {
            QPushButton *toggle = button(dialog, "detailsToggle");
            auto *details = dialog->findChild<QPlainTextEdit *>(QStringLiteral("details"));
            QCOMPARE(toggle->isVisible(), toggleShown);
            QCOMPARE(toggle->text(), QStringLiteral("Show technical details"));
            QCOMPARE(toggle->property("role").toString(), QStringLiteral("link"));
            QVERIFY2(!details->isVisible(), "details must stay hidden until asked for");
            // The text is already in place while the box is hidden, so the toggle only has to
            // change what is visible.
            QCOMPARE(details->toPlainText(), detail);
            QVERIFY(details->isReadOnly());
            // The fixed height holds while hidden too. detailsToggleRestoresHeight counts on the
            // same 110.
            QCOMPARE(details->height(), 110);
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("body"))->text(),
                     QStringLiteral("The download failed."));
            QTest::keyClick(dialog, Qt::Key_Escape);
        },
        &reached);
    QVERIFY(reached);
}

void TestModalDialog::detailsToggleRestoresHeight()
{
    // Built on the stack, so the test owns the dialog and it goes at the end of the scope, with no
    // queue to drain.
    ModalDialog dialog(ModalDialog::Error, QStringLiteral("FAILED"),
                       QStringLiteral("The update check failed."), nullptr);
    dialog.setDetail(QStringLiteral("line one\nline two"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Measured only after the window is exposed, when the layout has settled. Both later heights
    // are judged against it.
    const int first = dialog.height();
    QPushButton *toggle = button(&dialog, "detailsToggle");
    auto *details = dialog.findChild<QPlainTextEdit *>(QStringLiteral("details"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(details->isVisible());
    QCOMPARE(toggle->text(), QStringLiteral("Hide technical details"));
    // A lower bound, since the layout may add spacing to the 110 pixels of the box.
    QVERIFY2(dialog.height() >= first + 110,
             qPrintable(QStringLiteral("opened height %1 from %2").arg(dialog.height()).arg(first)));
    QVERIFY2(dialog.isVisible(), "the toggle must not close the dialog");

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!details->isVisible());
    QCOMPARE(toggle->text(), QStringLiteral("Show technical details"));
    // This one is exact: closing the details must take back all that opening them added, or each
    // round would leave the dialog taller.
    QCOMPARE(dialog.height(), first);
}

void TestModalDialog::detailsGrowAboutTheCentre()
{
    QWidget window;
    // Inside the offscreen screen (800 x 600), so that nothing is kept on it.
    window.setGeometry(60, 40, 680, 520);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ModalDialog *dialog = ModalDialog::showError(&window, QStringLiteral("FAILED"),
                                                 QStringLiteral("The branch could not be switched."),
                                                 QStringLiteral("HTTP 503\nfrom the content host"));
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const QPoint centre = window.geometry().center();
    // A lambda, so that each call measures the dialog anew. The distance is the horizontal plus
    // the vertical offset. Up to 2 is allowed because centres are whole pixels and an odd change
    // in height cannot be split evenly.
    const auto offCentre = [&] { return (dialog->geometry().center() - centre).manhattanLength(); };
    QVERIFY2(offCentre() <= 2, qPrintable(QStringLiteral("opened %1 px off the window's centre")
                                              .arg(offCentre())));
    const int closedHeight = dialog->height();
    // The first pass opens the details and the second closes them. Growing downwards only would
    // shift the centre by about half of the added height, far beyond 2 pixels.
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(button(dialog, "detailsToggle"), Qt::LeftButton);
        // Waits for the height to change on the first pass. On the second, i == 1 makes the
        // condition true at once.
        QTRY_VERIFY(dialog->height() != closedHeight || i == 1);
        QVERIFY2(offCentre() <= 2,
                 qPrintable(QStringLiteral("%1 px off the window's centre with the details %2")
                                .arg(offCentre())
                                .arg(i == 0 ? "open" : "closed")));
    }
    dialog->reject();
}

void TestModalDialog::entryPointsReturnAtOnce()
{
    // An entry point that turned an event loop of its own would run this
    // timer before returning.
    bool ranInside = false;
    bool inside = true;
    // The timer copies the value inside has when it fires: true during the two calls, false
    // afterwards. It captures locals by reference, so it has to fire before this function returns,
    // which the qWait below provides for.
    QTimer::singleShot(0, qApp, [&] { ranInside = inside; });
    ModalDialog *error = ModalDialog::showError(nullptr, QStringLiteral("FAILED"),
                                                QStringLiteral("No."), QString());
    ModalDialog *question = ModalDialog::confirm(nullptr, QStringLiteral("QUIT"),
                                                 QStringLiteral("Sure?"), QString(), {});
    inside = false;
    // The first dialog is visible although no event has been processed yet, and the second one
    // waits behind it.
    QVERIFY(error->isVisible());
    QVERIFY(!question->isVisible());
    // Gives the timer its chance to fire. Before this, ranInside would be false merely because
    // nothing had run.
    QTest::qWait(20);
    QVERIFY2(!ranInside, "an entry point ran the event loop before it returned");
    error->reject();
    QTRY_VERIFY(question->isVisible());
    question->reject();
    QTRY_COMPARE(openDialogs(), 0);
}

void TestModalDialog::dialogsWaitTheirTurn_data()
{
    QTest::addColumn<bool>("acceptFirst");
    // Both rows expect the same sequel, since either answer must make way for the next dialog.
    QTest::newRow("first accepted") << true;
    QTest::newRow("first refused") << false;
}

void TestModalDialog::dialogsWaitTheirTurn()
{
    QFETCH(bool, acceptFirst);
    QStringList order;
    ModalDialog *question = ModalDialog::confirm(
        nullptr, QStringLiteral("RESET"), QStringLiteral("Sure?"), QString(),
        [&](bool accepted) { order << (accepted ? "accepted" : "refused"); });
    ModalDialog *first = ModalDialog::showError(nullptr, QStringLiteral("ONE"),
                                                QStringLiteral("First."), QString());
    ModalDialog *second = ModalDialog::showError(nullptr, QStringLiteral("TWO"),
                                                 QStringLiteral("Second."), QString());
    // The plain pointer may dangle once the dialog has been answered, so its end is watched
    // through this guard.
    QPointer<ModalDialog> firstGuard(first);
    QCOMPARE(ModalDialog::current(), question);
    // The dialog on show is not counted: three were requested, one is up and two wait.
    QCOMPARE(ModalDialog::waiting(), 2);
    QVERIFY(question->isVisible());
    QVERIFY2(!first->isVisible() && !second->isVisible(), "a dialog opened over another");

    if (acceptFirst)
        QTest::mouseClick(button(question, "confirmButton"), Qt::LeftButton);
    else
        QTest::keyClick(question, Qt::Key_Escape);
    // The answer and the change to the next dialog both happen within the click or key, so these
    // checks do not poll. Comparing the whole list also shows that there was one answer only.
    QCOMPARE(order, QStringList{acceptFirst ? "accepted" : "refused"});
    QCOMPARE(ModalDialog::current(), first);
    QVERIFY(first->isVisible());
    QVERIFY(!second->isVisible());
    QTest::mouseClick(button(first, "confirmButton"), Qt::LeftButton);
    QCOMPARE(ModalDialog::current(), second);
    QVERIFY(second->isVisible());
    QTest::keyClick(second, Qt::Key_Escape);
    QCOMPARE(ModalDialog::current(), nullptr);
    QCOMPARE(ModalDialog::waiting(), 0);
    QTRY_VERIFY2(!firstGuard, "an answered dialog was kept");
    QTRY_COMPARE(openDialogs(), 0);
}

void TestModalDialog::queuedDialogsGoWithTheirParent()
{
    // On the heap because the test deletes it itself, while one dialog is showing and another is
    // waiting.
    auto *window = new QWidget;
    window->resize(800, 500);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    bool answered = false;
    ModalDialog::showError(window, QStringLiteral("ONE"), QStringLiteral("First."), QString());
    ModalDialog::confirm(window, QStringLiteral("TWO"), QStringLiteral("Second?"), QString(),
                         [&](bool) { answered = true; });
    // Both dialogs have this window as their parent. The one on show and the one in the queue must
    // leave the queue's records without being answered.
    delete window;
    QTRY_COMPARE(ModalDialog::waiting(), 0);
    QVERIFY(!ModalDialog::current());
    QVERIFY2(!answered, "a question was answered for a window that is gone");
    // The queue still works afterwards.
    ModalDialog *later = ModalDialog::showError(nullptr, QStringLiteral("THREE"),
                                                QStringLiteral("Third."), QString());
    // Shown at once, which proves that the deleted dialogs do not still hold the place of the
    // current one.
    QCOMPARE(ModalDialog::current(), later);
    QVERIFY(later->isVisible());
    later->reject();
    QTRY_COMPARE(openDialogs(), 0);
}

void TestModalDialog::outsideTextStaysPlain()
{
    // As rich text this would become a link and an image. It goes into the title, the body and the
    // details, since each of them can carry text from outside.
    const QString markup = QStringLiteral("<a href=\"https://x.example\">click</a><img src=x>");
    ModalDialog dialog(ModalDialog::Error, markup, markup, nullptr);
    dialog.setDetail(markup);
    for (const char *name : {"title", "body"}) {
        auto *label = dialog.findChild<QLabel *>(QLatin1String(name));
        // QLabel guesses the format by default and would take this markup for rich text, so the
        // plain format has to be set explicitly.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), markup);
        QVERIFY(!label->openExternalLinks());
    }
    // Had the text been added as HTML, the tags would be missing from what comes back.
    QCOMPARE(dialog.findChild<QPlainTextEdit *>(QStringLiteral("details"))->toPlainText(),
             markup);
}

void TestModalDialog::accentPainting_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QColor>("accent");

    QTest::newRow("error") << int(ModalDialog::Error) << QColor(theme::color::danger);
    QTest::newRow("confirm") << int(ModalDialog::Confirm) << QColor(theme::color::borderStrong);
}

void TestModalDialog::accentPainting()
{
    QFETCH(int, kind);
    QFETCH(QColor, accent);

    ModalDialog dialog(ModalDialog::Kind(kind), QStringLiteral("TITLE"), QStringLiteral("Body"),
                       nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage image = dialog.grab().toImage();
    const int w = image.width();
    const int h = image.height();
    // Rows 0 and 1 carry the accent and row 2, checked last, is already panel: the top edge is two
    // pixels deep. The sides and the bottom are sampled at their outermost pixel.
    QCOMPARE(pixel(image, w / 2, 0), accent);
    QCOMPARE(pixel(image, w / 2, 1), accent);
    QCOMPARE(pixel(image, 0, h / 2), accent);
    QCOMPARE(pixel(image, w - 1, h / 2), accent);
    QCOMPARE(pixel(image, w / 2, h - 1), accent);
    // One pixel in from the left and from the bottom is panel again, so those two edges are one
    // pixel wide.
    QCOMPARE(pixel(image, 1, h - 2), QColor(theme::color::panel));
    QCOMPARE(pixel(image, w / 2, 2), QColor(theme::color::panel));
}

void TestModalDialog::dragging_data()
{
    QTest::addColumn<QString>("grip");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<bool>("moves");

    QTest::newRow("by the title") << "title" << QPoint(40, 25) << true;
    QTest::newRow("by the body") << "body" << QPoint(-30, 12) << true;
    // The press and the release fall on the same point, which makes a plain click.
    QTest::newRow("a button keeps its click") << "cancelButton" << QPoint(0, 0) << false;
}

void TestModalDialog::dragging()
{
    QFETCH(QString, grip);
    QFETCH(QPoint, offset);
    QFETCH(bool, moves);

    ModalDialog dialog(ModalDialog::Confirm, QStringLiteral("TITLE"),
                       QStringLiteral("A body long enough to press on."), nullptr);
    // Leaves room on every side, so that neither offset carries the dialog against the edge of the
    // screen.
    dialog.move(200, 150);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPoint start = dialog.pos();
    auto *widget = dialog.findChild<QWidget *>(grip);
    QVERIFY(widget);
    // In the coordinates of the pressed widget, as QTest expects, not in those of the dialog.
    const QPoint at = widget->rect().center();

    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseMove(widget, at + offset);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at + offset);

    if (moves) {
        // From (200, 150) the title row must end at (240, 175) and the body row at (170, 162).
        // Polled, since a window move may take effect late.
        QTRY_COMPARE(dialog.pos(), start + offset);
        QVERIFY(dialog.isVisible());
    } else {
        QCOMPARE(dialog.pos(), start);
        QVERIFY2(!dialog.isVisible(), "the button lost its click to the drag");
        // The click got through: it closed the dialog with the cancel button's result, and the
        // dialog stayed in place.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
}

QTEST_MAIN(TestModalDialog)
#include "tst_modaldialog.moc"
