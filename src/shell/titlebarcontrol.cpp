#include "shell/titlebarcontrol.h"

#include "theme/motion.h"
#include "widgets/keyboardfocus.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QVariantAnimation>

namespace orvel {

TitleBarControl::TitleBarControl(QWidget *parent)
    : QAbstractButton(parent)
    , m_hoverAnimation(theme::makeTransition(this, &m_hover))
{
    setFocusPolicy(Qt::TabFocus);
    keyboardfocus::watch();
    setAttribute(Qt::WA_Hover);
}

TitleBarControl::~TitleBarControl() = default;

void TitleBarControl::enterEvent(QEnterEvent *event)
{
    theme::animateTo(m_hoverAnimation, m_hover, 1.0, 110);
    QAbstractButton::enterEvent(event);
}

void TitleBarControl::leaveEvent(QEvent *event)
{
    theme::animateTo(m_hoverAnimation, m_hover, 0.0, 110);
    QAbstractButton::leaveEvent(event);
}

void TitleBarControl::keyPressEvent(QKeyEvent *event)
{
    // Space is handled by the base class; Enter acts the same.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TitleBarControl::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus = keyboardfocus::showsMark(m_keyboardFocus, *event);
    QAbstractButton::focusInEvent(event);
    update();
}

void TitleBarControl::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = keyboardfocus::showsMark(m_keyboardFocus, *event);
    QAbstractButton::focusOutEvent(event);
    update();
}

} // namespace orvel
