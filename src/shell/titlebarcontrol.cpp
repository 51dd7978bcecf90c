/*
 * Delegates hover and focus-frame state to one ControlBehaviour made in the constructor; the two
 * queries read it afresh at each call and cache nothing.
 */
#include "shell/titlebarcontrol.h"

#include "widgets/controlbehaviour.h"

namespace orvel {

TitleBarControl::TitleBarControl(QAccessible::Role role, QWidget *parent)
    : QAbstractButton(parent)
    , m_behaviour(new ControlBehaviour(this, role))
{
    setFocusPolicy(Qt::TabFocus);
}

TitleBarControl::~TitleBarControl() = default;

double TitleBarControl::hoverAmount() const
{
    return m_behaviour->hover();
}

bool TitleBarControl::showsFocusFrame() const
{
    return m_behaviour->showsFocusMark();
}

} // namespace orvel
