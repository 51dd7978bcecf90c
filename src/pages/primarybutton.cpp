/*
 * Paints a large button in one of three looks: busy, enabled or disabled. setBusy() switches the
 * first on and off, disabling the button and running the loop meant to move m_shimmer while it
 * lasts. paintEvent() draws from m_busy, the enabled and pressed states, m_shimmer and the hover
 * amount kept by ControlBehaviour.
 */
#include "pages/primarybutton.h"

#include "theme/icons.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/controlbehaviour.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVariantAnimation>

namespace orvel {

PrimaryButton::PrimaryButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Enter is what players press on a launcher's one big button.
    m_behaviour = new ControlBehaviour(this, QAccessible::Button, {},
                                       ControlBehaviour::HoverOnlyWhenEnabled);
    m_shimmerAnimation = theme::makeLoop(this, &m_shimmer, 0.0, 1.0, theme::duration::buttonShimmer);

    // Passes the current m_busy on again when the animation setting changes, so a button that is
    // already busy need not wait for the next setBusy() call.
    connect(theme::Motion::instance(), &theme::Motion::animationsEnabledChanged, this,
            [this] { theme::setLoopRunning(m_shimmerAnimation, m_busy); });
}

PrimaryButton::~PrimaryButton() = default;

double PrimaryButton::hoverAmount() const
{
    return m_behaviour->hover();
}

bool PrimaryButton::isShimmering() const
{
    return m_shimmerAnimation->state() == QAbstractAnimation::Running;
}

// A repeated value returns early and leaves the running loop alone. Leaving the busy state enables
// the button whatever it was before, so a caller that wants it disabled has to say so afterwards.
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

// Measures with the theme font that paintEvent() uses, not the widget's own. The 118 extra pixels
// leave room for padding and the arrow: a 120 pixel text gives 238, while one of 92 or less gives
// the minimum of 210.
QSize PrimaryButton::sizeHint() const
{
    const QFontMetrics metrics(theme::font(theme::Type::PrimaryButton));
    return QSize(qMax(metrics.horizontalAdvance(text()) + 118, 210), 54);
}

QSize PrimaryButton::minimumSizeHint() const
{
    return sizeHint();
}

void PrimaryButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Half a pixel in on each side, so the one pixel outline falls on whole pixels and is not
    // clipped at the edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = 6.0;
    const Qt::Alignment centred = Qt::AlignCenter;

    // Tested before isEnabled(), because a busy button is disabled too and would otherwise get the
    // plain disabled look.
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

    const double hover = m_behaviour->hover();
    if (isEnabled()) {
        QColor fill = theme::color::action;
        if (hover > 0.0)
            fill = theme::mix(theme::color::action, theme::color::actionHover, hover);
        const bool pressed = isDown();
        if (pressed)
            fill = fill.darker(112);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(r, radius, radius);

        // Label and arrow move down together by one pixel while the button is pressed.
        const int shift = pressed ? 1 : 0;
        painter.setPen(theme::color::ink);
        painter.setFont(theme::font(theme::Type::PrimaryButton));
        // Centres the label in the space left of the arrow. At a width of 210 that is 0 to 172,
        // while the arrow starts at 181 and slides to 184 at a hover of 1.0.
        painter.drawText(rect().adjusted(0, shift, -38, shift), centred, text());

        const QPixmap arrow = theme::iconPixmap(QStringLiteral("arrow-right"), 20,
                                                theme::color::ink, devicePixelRatioF());
        painter.drawPixmap(QPointF(width() - 29 + 3.0 * hover, (height() - 20) / 2 + shift),
                           arrow);

        if (m_behaviour->showsFocusMark()) {
            QColor frame = theme::color::ink;
            frame.setAlphaF(0.35);
            painter.setPen(frame);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -4, -4), radius, radius);
        }
        return;
    }

    // Disabled but not busy: no fill and no arrow, so the label is centred over the full width.
    painter.setPen(theme::color::border);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(r, radius, radius);
    painter.setPen(theme::color::textDim);
    painter.setFont(theme::font(theme::Type::PrimaryButton));
    painter.drawText(r, centred, text());
}

} // namespace orvel
