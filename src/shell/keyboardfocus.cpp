/*
 * Remembers whether the last input was a key press or a pointer press and uses that to decide
 * whether a focus change shows its frame. watch() has to run once the application object exists;
 * until then the flag stays false and isVisibleFor() refuses each reason.
 */
#include "shell/keyboardfocus.h"

#include <QCoreApplication>
#include <QEvent>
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
        // The watcher only observes: returning false lets each event travel on to its receiver.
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
    // The application is the parent and deletes the watcher; the static pointer makes a second
    // call return early.
    watcher = new InputWatcher(app);
    app->installEventFilter(watcher);
}

bool isVisibleFor(Qt::FocusReason reason)
{
    switch (reason) {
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
