/*
 * Gives a window without a system frame its resizing, dragging and maximising. Native messages
 * arrive through nativeEventFilter() and are handed to the platform code. Outside Windows, the
 * first show also installs an event filter on the native window, and handleWindowMouse() then
 * turns presses on borders and captions into system resizes, system moves and maximise toggles.
 * Both routes can ask hitTest(), which runs over the registered caption widgets. The mouse
 * handling shares two pieces of state between events: a caption press waiting for movement, and
 * whether an override cursor is set.
 */
#include "shell/framelesswindow.h"

#include "shell/platform/framelessnative.h"
#include "theme/theme.h"
#include "widgets/accessiblecontrol.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QShowEvent>
#include <QWindow>

#include <cmath>

namespace orvel {

FramelessWindow::FramelessWindow(QWidget *parent)
#ifdef Q_OS_WIN
    : QWidget(parent, Qt::Window)
#else
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
#endif
{
    // A window of its own to screen readers (a frame), not a filler.
    registerAccessibleRole(staticMetaObject.className(), QAccessible::Window);
    setMinimumSize(kMinimumWindowSize);
    setAutoFillBackground(true);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installNativeEventFilter(this);
}

// The override cursor and the native filter both belong to the application and would outlive the
// window, so they are taken back here.
FramelessWindow::~FramelessWindow()
{
    if (m_overrideCursor)
        QGuiApplication::restoreOverrideCursor();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

void FramelessWindow::addCaptionWidget(QWidget *widget)
{
    if (!widget)
        return;
    // A destroyed widget leaves a null entry, which cannot equal the non-null widget being added,
    // so a new widget is still appended.
    for (const QPointer<QWidget> &known : std::as_const(m_captions)) {
        if (known == widget)
            return;
    }
    m_captions.append(widget);
}

WindowHit FramelessWindow::hitTest(const QRect &windowRect, const QPoint &cursor, double ratio,
                                   bool maximized) const
{
    // The cast only satisfies the parameter type; the hit test reads the window's geometry and
    // children and changes nothing.
    return framelessHitTest(const_cast<FramelessWindow *>(this), m_captions, windowRect, cursor,
                            ratio, maximized);
}

WindowHit FramelessWindow::hitTestLocal(const QPoint &local) const
{
    const double ratio = devicePixelRatioF();
    // Qt's point is relative to the window, so the window rectangle starts at the origin. At a
    // ratio of 1.5, the point (4, 100) becomes (6, 150), which is inside the 9 px border and gives
    // Left in a window tall enough that this is no corner.
    const QRect device(0, 0, int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
    const QPoint point(int(std::lround(local.x() * ratio)), int(std::lround(local.y() * ratio)));
    // Full screen leaves no border to resize by, just as maximised does.
    return hitTest(device, point, ratio, isMaximized() || isFullScreen());
}

bool FramelessWindow::nativeEventFilter(const QByteArray &eventType, void *message,
                                        qintptr *result)
{
    return frameless::handleNativeEvent(this, eventType, message, result);
}

void FramelessWindow::toggleMaximized()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void FramelessWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The native window has to exist before it can be styled or filtered. The flag limits this
    // setup to one run, since a window that is hidden and shown again gets further show events.
    if (m_firstShowDone || !windowHandle())
        return;
    m_firstShowDone = true;
    frameless::adjustNativeStyle(this);
#ifndef Q_OS_WIN
    // Mouse events reach the window before any child widget, so a press on
    // a border resizes even where a child lies under it.
    windowHandle()->installEventFilter(this);
#endif
}

void FramelessWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const bool maximized = isMaximized();
    // Compared with the last known value, so that other state changes, such as minimising, do not
    // emit the signal again.
    if (maximized != m_maximized) {
        m_maximized = maximized;
        emit maximizedChanged(maximized);
    }
}

bool FramelessWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true consumes the event at the native window, so no child widget receives it.
    if (watched == windowHandle() && handleWindowMouse(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool FramelessWindow::handleWindowMouse(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        if (m_movePending) {
            // The first movement with the button held starts the system move,
            // so that a press without movement can still become a double click.
            if ((mouse->buttons() & Qt::LeftButton) && pos != m_pressPos)
                windowHandle()->startSystemMove();
            // The wait ends when the button is found released or once the move has started, so
            // startSystemMove() is called at most once per press. A move event at the pressed
            // position keeps waiting.
            if (!(mouse->buttons() & Qt::LeftButton) || pos != m_pressPos)
                m_movePending = false;
            return true;
        }
        // The shape follows the pointer only with no button held, so a drag begun inside a child
        // does not change the cursor when it crosses a border.
        if (mouse->buttons() == Qt::NoButton)
            showResizeCursor(hitTestLocal(pos));
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const QPoint pos = mouse->position().toPoint();
        const WindowHit hit = hitTestLocal(pos);
        if (hit == WindowHit::Client)
            return false;
        if (hit == WindowHit::Caption) {
            m_movePending = true;
            m_pressPos = pos;
            return true;
        }
        // Passing Client stands for the arrow and removes the override before the system takes
        // over the pointer.
        showResizeCursor(WindowHit::Client);
        windowHandle()->startSystemResize(resizeEdges(hit));
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (m_movePending) {
            m_movePending = false;
            return true;
        }
        return false;
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton
            || hitTestLocal(mouse->position().toPoint()) != WindowHit::Caption)
            return false;
        // Drops a wait begun by a press, so that movement after the toggle does not also start a
        // system move.
        m_movePending = false;
        toggleMaximized();
        return true;
    }
    case QEvent::Leave:
        showResizeCursor(WindowHit::Client);
        return false;
    default:
        return false;
    }
}

// Override cursors form a stack in Qt. m_overrideCursor keeps this window to one entry: the first
// border hit pushes it, a move to another border changes its shape, and the arrow pops it.
void FramelessWindow::showResizeCursor(WindowHit hit)
{
    // An override cursor, because the child under the border sets its own
    // shape on the native window as soon as the mouse enters it.
    const Qt::CursorShape shape = resizeCursor(hit);
    if (shape == Qt::ArrowCursor) {
        if (m_overrideCursor) {
            m_overrideCursor = false;
            QGuiApplication::restoreOverrideCursor();
        }
        return;
    }
    if (!m_overrideCursor) {
        m_overrideCursor = true;
        QGuiApplication::setOverrideCursor(QCursor(shape));
    } else {
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    }
}

} // namespace orvel
