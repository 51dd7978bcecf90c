#include "widgets/keyboardfocus.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QObject>

namespace orvel::keyboardfocus {

namespace {

bool g_lastInputWasKey = false;

class InputWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override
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
        default:
            break;
        }
        return false;
    }
};

} // namespace

void watch()
{
    static InputWatcher *watcher = nullptr;
    QCoreApplication *app = QCoreApplication::instance();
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

} // namespace orvel::keyboardfocus
