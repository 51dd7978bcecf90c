#pragma once

#include <QAccessible>
#include <QObject>

#include <functional>

class QVariantAnimation;
class QWidget;

namespace orvel {

// What the custom-painted controls share, attached to each as a child that
// watches its events: the hover fade, a left click for controls that are
// not buttons, Enter (and for those, Space) to activate, the focus mark for
// the keyboard only, and a role and a press action for screen readers.
// Buttons keep their own press and Space; Enter animates a click.
class ControlBehaviour : public QObject
{
    Q_OBJECT

public:
    enum Option {
        NoOption = 0x0,
        // A disabled control does not light up under the pointer.
        HoverOnlyWhenEnabled = 0x1,
    };
    Q_DECLARE_FLAGS(Options, Option)

    // activate is what a click, a key or a screen reader's press does on a
    // control that is not a button; a button clicks. The role is
    // registered for the control's class.
    ControlBehaviour(QWidget *control, QAccessible::Role role,
                     std::function<void()> activate = {}, Options options = NoOption);
    ~ControlBehaviour() override;

    double hover() const { return m_hover; }
    // Focused, and brought there by the keyboard, as qtbase's styles read
    // State_HasFocus with State_KeyboardFocusChange.
    bool showsFocusMark() const;
    // What a screen reader's press does.
    void press();

    static ControlBehaviour *of(const QWidget *control);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fadeHoverTo(double target);
    bool isButton() const;

    QWidget *m_control = nullptr;
    std::function<void()> m_activate;
    Options m_options;
    double m_hover = 0.0;
    QVariantAnimation *m_hoverAnimation = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ControlBehaviour::Options)

} // namespace orvel
