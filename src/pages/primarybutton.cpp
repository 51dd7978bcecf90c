#include "pages/primarybutton.h"

#include "theme/icons.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/keyboardfocus.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace orvel {

PrimaryButton::PrimaryButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    keyboardfocus::watch();
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_hoverAnimation = theme::makeTransition(this, &m_hover);
    m_shimmerAnimation = theme::makeLoop(this, &m_shimmer, 0.0, 1.0, theme::duration::buttonShimmer);

    connect(theme::Motion::instance(), &theme::Motion::animationsEnabledChanged, this,
            [this] { theme::setLoopRunning(m_shimmerAnimation, m_busy); });
}

PrimaryButton::~PrimaryButton() = default;

bool PrimaryButton::isShimmering() const
{
    return m_shimmerAnimation->state() == QAbstractAnimation::Running;
}

void PrimaryButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    setEnabled(!busy);
    setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    theme::setLoopRunning(m_shimmerAnimation, busy);
    update();
}

QSize PrimaryButton::sizeHint() const
{
    const QFontMetrics metrics(theme::font(theme::Type::PrimaryButton));
    return QSize(qMax(metrics.horizontalAdvance(text()) + 118, 210), 54);
}

QSize PrimaryButton::minimumSizeHint() const
{
    return sizeHint();
}

void PrimaryButton::enterEvent(QEnterEvent *event)
{
    if (isEnabled())
        theme::animateTo(m_hoverAnimation, m_hover, 1.0, 110);
    QAbstractButton::enterEvent(event);
}

void PrimaryButton::leaveEvent(QEvent *event)
{
    theme::animateTo(m_hoverAnimation, m_hover, 0.0, 110);
    QAbstractButton::leaveEvent(event);
}

void PrimaryButton::keyPressEvent(QKeyEvent *event)
{
    // Space is handled by the base; Enter is what players press on a
    // launcher's one big button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()
        && !event->isAutoRepeat()) {
        animateClick();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PrimaryButton::changeEvent(QEvent *event)
{
    // A pointer that left while the button was busy may have left no trace;
    // coming back enabled, it must not keep the hover light.
    if (event->type() == QEvent::EnabledChange && isEnabled() && !underMouse() && m_hover > 0.0)
        theme::animateTo(m_hoverAnimation, m_hover, 0.0, 110);
    QAbstractButton::changeEvent(event);
}

void PrimaryButton::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus = keyboardfocus::showsMark(m_keyboardFocus, *event);
    QAbstractButton::focusInEvent(event);
}

void PrimaryButton::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = keyboardfocus::showsMark(m_keyboardFocus, *event);
    QAbstractButton::focusOutEvent(event);
}

void PrimaryButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = 6.0;
    const Qt::Alignment centred = Qt::AlignCenter;

    if (m_busy) {
        painter.setPen(theme::color::borderStrong);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(r, radius, radius);
        painter.fillRect(QRect(0, height() - 2, width(), 2), theme::color::border);
        theme::paintSweep(painter, QRect(0, height() - 2, width(), 2), width() / 3, m_shimmer,
                          theme::color::accent);
        painter.setPen(theme::color::textMuted);
        painter.setFont(theme::font(theme::Type::PrimaryButtonBusy));
        painter.drawText(r, centred, text());
        return;
    }

    if (isEnabled()) {
        QColor fill = theme::color::action;
        if (m_hover > 0.0)
            fill = theme::mix(theme::color::action, theme::color::actionHover, m_hover);
        const bool pressed = isDown();
        if (pressed)
            fill = fill.darker(112);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(r, radius, radius);

        const int shift = pressed ? 1 : 0;
        painter.setPen(theme::color::ink);
        painter.setFont(theme::font(theme::Type::PrimaryButton));
        painter.drawText(rect().adjusted(0, shift, -38, shift), centred, text());

        const QPixmap arrow = theme::iconPixmap(QStringLiteral("arrow-right"), 20,
                                                theme::color::ink, devicePixelRatioF());
        painter.drawPixmap(QPointF(width() - 29 + 3.0 * m_hover, (height() - 20) / 2 + shift),
                           arrow);

        if (hasFocus() && m_keyboardFocus) {
            QColor frame = theme::color::ink;
            frame.setAlphaF(0.35);
            painter.setPen(frame);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -4, -4), radius, radius);
        }
        return;
    }

    painter.setPen(theme::color::border);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(r, radius, radius);
    painter.setPen(theme::color::textDim);
    painter.setFont(theme::font(theme::Type::PrimaryButton));
    painter.drawText(r, centred, text());
}

} // namespace orvel
