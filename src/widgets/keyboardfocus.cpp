/*
 * Works out from focus events and the last kind of input whether a window shows keyboard focus.
 * One application-wide filter records presses in g_lastInputWasKey and sends focus changes to
 * followFocus, which stores the answer on the window and restyles stock controls. Until watch()
 * has installed that filter, nothing here is updated.
 */
#include "widgets/keyboardfocus.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QObject>
#include <QStyle>
#include <QWidget>

namespace orvel::keyboardfocus {

namespace {

bool g_lastInputWasKey = false;

// Stock controls draw their ring from the stylesheet, which reads a
// property only when the widget is polished again.
void markStockControl(QWidget *widget, bool mark)
{
    const bool stock = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget)
                    || qobject_cast<QAbstractSlider *>(widget);
    // An unset property reads as false, so a control that was never marked is not polished again
    // for nothing.
    if (!stock || widget->property("keyboardFocus").toBool() == mark)
        return;
    widget->setProperty("keyboardFocus", mark);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Runs for both halves of a focus change. On Tab, the FocusOut clears the window's mark and the
// FocusIn sets it again from the last input. When a popup opens, the FocusOut keeps the window's
// mark but clears the stock control's ring, and the later FocusIn restores the ring from the
// window.
void followFocus(QWidget *widget, const QFocusEvent &event)
{
    QWidget *window = widget->window();
    const bool mark = showsMark(window->testAttribute(Qt::WA_KeyboardFocusChange), event);
    window->setAttribute(Qt::WA_KeyboardFocusChange, mark);
    markStockControl(widget, mark && event.gotFocus());
}

class InputWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            g_lastInputWasKey = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
            g_lastInputWasKey = false;
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            // Seen before the widget's own handler, which repaints it.
            if (watched->isWidgetType())
                followFocus(static_cast<QWidget *>(watched), *static_cast<QFocusEvent *>(event));
            break;
        default:
            break;
        }
        // Only observes; returning true would take the event away from its receiver.
        return false;
    }
};

} // namespace

void watch()
{
    static InputWatcher *watcher = nullptr;
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application nothing is recorded, so a later call can still install the watcher.
    if (watcher || !app)
        return;
    watcher = new InputWatcher(app);
    app->installEventFilter(watcher);
}

bool showsMark(bool before, const QFocusEvent &event)
{
    switch (event.reason()) {
    case Qt::PopupFocusReason:
    case Qt::ActiveWindowFocusReason:
        return before;
    default:
        break;
    }
    if (event.lostFocus())
        return false;
    // After a key press, setFocus() from code gives true; after a click it gives false. Focus
    // taken by the mouse itself falls to the default.
    switch (event.reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
        return g_lastInputWasKey;
    default:
        return false;
    }
}

bool showsMark(const QWidget &widget)
{
    // The attribute belongs to the whole window, so the focus test is what narrows it to one
    // widget.
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

} // namespace orvel::keyboardfocus
