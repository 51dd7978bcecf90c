/*
 * Filters a widget's own events to drive its hover fade and to activate it by mouse, key or screen
 * reader. The constructor installs the filter and registers the role; after that, eventFilter
 * consumes the clicks and keys it handles itself and passes other events on to the widget.
 * Activation ends in m_activate for a plain widget and in a click for a QAbstractButton.
 */
#include "widgets/controlbehaviour.h"

#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/accessiblecontrol.h"
#include "widgets/keyboardfocus.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVariantAnimation>
#include <QWidget>

namespace orvel {

ControlBehaviour::ControlBehaviour(QWidget *control, QAccessible::Role role,
                                   std::function<void()> activate, Options options)
    : QObject(control)
    , m_control(control)
    , m_activate(std::move(activate))
    , m_options(options)
    , m_hoverAnimation(theme::makeTransition(control, &m_hover))
{
    keyboardfocus::watch();
    control->setAttribute(Qt::WA_Hover);
    // The role is registered under the class name, not for one widget, so the callback finds the
    // behaviour through the widget it is given. Capturing this would tie the whole class to one
    // instance.
    registerAccessibleRole(control->metaObject()->className(), role, [](QWidget *widget) {
        if (ControlBehaviour *behaviour = of(widget))
            behaviour->press();
    });
    control->installEventFilter(this);
}

ControlBehaviour::~ControlBehaviour() = default;

// Searches direct children only, so a control that contains another one does not pick up the inner
// control's behaviour. Null in, or no behaviour attached, gives null.
ControlBehaviour *ControlBehaviour::of(const QWidget *control)
{
    return control ? control->findChild<ControlBehaviour *>(QString(), Qt::FindDirectChildrenOnly)
                   : nullptr;
}

bool ControlBehaviour::isButton() const
{
    return qobject_cast<QAbstractButton *>(m_control) != nullptr;
}

bool ControlBehaviour::showsFocusMark() const
{
    return keyboardfocus::showsMark(*m_control);
}

void ControlBehaviour::press()
{
    if (auto *button = qobject_cast<QAbstractButton *>(m_control))
        button->click();
    else if (m_activate)
        m_activate();
}

void ControlBehaviour::fadeHoverTo(double target)
{
    theme::animateTo(m_hoverAnimation, m_hover, target, theme::duration::hoverFade);
}

bool ControlBehaviour::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_control)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
        if (!(m_options & HoverOnlyWhenEnabled) || m_control->isEnabled())
            fadeHoverTo(1.0);
        break;
    case QEvent::Leave:
        fadeHoverTo(0.0);
        break;
    case QEvent::EnabledChange:
        // A pointer that left while the control was disabled may have left
        // no trace; coming back, the control must not keep the hover light.
        if (m_control->isEnabled() && !m_control->underMouse() && m_hover > 0.0)
            fadeHoverTo(0.0);
        break;
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // A button presses on Space itself, down and up like a click.
        const bool activates = enter
            || (!isButton() && (key->key() == Qt::Key_Space || key->key() == Qt::Key_Select));
        if (!activates)
            break;
        // Holding Enter activates once: repeats, and keys on a disabled control, do nothing but
        // are still consumed below, so they do not reach a parent.
        if (!key->isAutoRepeat() && m_control->isEnabled()) {
            if (auto *button = qobject_cast<QAbstractButton *>(m_control))
                button->animateClick();
            else if (m_activate)
                m_activate();
        }
        event->accept();
        return true;
    }
    case QEvent::MouseButtonPress:
        // Consumed because QWidget's own handler ignores a press, which would then travel on to
        // the parent.
        if (!isButton() && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            event->accept();
            return true;
        }
        break;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!isButton() && mouse->button() == Qt::LeftButton) {
            // Dragging off before letting go cancels the click: on a control 100 pixels wide, a
            // release at x = 120 is consumed but activates nothing.
            if (m_control->rect().contains(mouse->position().toPoint()) && m_activate)
                m_activate();
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        // Application filters run before this one, so keyboardfocus has already updated the
        // window's mark when the repaint reads it.
        m_control->update();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace orvel
