/*
 * Paints a service status as a coloured dot with a label beside it. The badge starts as
 * connecting; setStatus() stores each new status, refreshes the tooltip and the accessible texts,
 * and starts or stops the pulse loop. That loop drives m_pulse, which paintEvent() uses as the
 * dot's opacity only while connecting. When the animation switch changes, the same start-or-stop
 * decision is made again from the stored status.
 */
#include "pages/statusbadge.h"

#include "game/gamemanager.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/accessiblecontrol.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVariantAnimation>

namespace orvel {

namespace {

// The online halo (radius 6.6) around the dot (radius 3) must fit inside the
// badge: centred 3 px from the edge, its left part would be cut off.
constexpr double DotCentreX = 7.0;
constexpr int LabelLeft = 20;

// Connecting and Offline share the dim colour, so only the label and the pulse tell them apart.
// The return after the switch also covers a value outside the enum.
QColor dotColour(ServiceStatus status)
{
    switch (status) {
    case ServiceStatus::Online:
        return theme::color::online;
    case ServiceStatus::Maintenance:
    case ServiceStatus::Degraded:
        return theme::color::warning;
    case ServiceStatus::Connecting:
    case ServiceStatus::Offline:
        break;
    }
    return theme::color::textDim;
}

} // namespace

StatusBadge::StatusBadge(QWidget *parent)
    : QWidget(parent)
    , m_status(ServiceStatus::Connecting)
{
    registerAccessibleRole(staticMetaObject.className(), QAccessible::StaticText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(16);
    setAccessibleName(label(m_status));

    m_pulseAnimation = theme::makeLoop(this, &m_pulse, 0.25, 1.0, theme::duration::statusPulse);
    theme::setLoopRunning(m_pulseAnimation, true);
    connect(theme::Motion::instance(), &theme::Motion::animationsEnabledChanged, this,
            &StatusBadge::onAnimationsEnabledChanged);
}

StatusBadge::~StatusBadge() = default;

QString StatusBadge::label(ServiceStatus status)
{
    switch (status) {
    case ServiceStatus::Connecting:
        return tr("CONNECTING");
    case ServiceStatus::Online:
        return tr("ONLINE");
    case ServiceStatus::Offline:
        return tr("OFFLINE");
    case ServiceStatus::Maintenance:
        return tr("MAINTENANCE");
    case ServiceStatus::Degraded:
        return tr("DEGRADED");
    }
    return QString();
}

bool StatusBadge::isPulsing() const
{
    return m_pulseAnimation->state() == QAbstractAnimation::Running;
}

void StatusBadge::setStatus(ServiceStatus status, const QString &detail)
{
    m_status = status;
    const QString text = label(status);
    setToolTip(detail.isEmpty() ? text : detail);
    setAccessibleName(text);
    setAccessibleDescription(detail);

    const bool connecting = status == ServiceStatus::Connecting;
    theme::setLoopRunning(m_pulseAnimation, connecting);
    // A stopped loop can leave the value part-way between 0.25 and 1.0, so it is put back to 1.0.
    // Connecting with animations off thus shows a steady, full dot.
    if (!connecting || !theme::animationsEnabled())
        m_pulse = 1.0;
    updateGeometry();
    update();
}

void StatusBadge::onAnimationsEnabledChanged(bool enabled)
{
    theme::setLoopRunning(m_pulseAnimation, m_status == ServiceStatus::Connecting);
    if (!enabled) {
        m_pulse = 1.0;
        update();
    }
}

QFont StatusBadge::labelFont() const
{
    return theme::font(theme::Type::Tag);
}

QSize StatusBadge::sizeHint() const
{
    // A label 60 px wide asks for 80 px. The result changes with the status, which is why
    // setStatus() calls updateGeometry().
    return QSize(QFontMetrics(labelFont()).horizontalAdvance(label(m_status)) + LabelLeft, 16);
}

void StatusBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const QPointF centre(DotCentreX, height() / 2.0);

    painter.setOpacity(m_status == ServiceStatus::Connecting ? m_pulse : 1.0);
    painter.setBrush(dotColour(m_status));
    painter.drawEllipse(centre, 3.0, 3.0);

    if (m_status == ServiceStatus::Online) {
        painter.setOpacity(0.18);
        painter.setBrush(QColor(theme::color::online));
        painter.drawEllipse(centre, 6.6, 6.6);
    }

    // Opacity carries over between drawing calls: without this reset the label would be drawn at
    // 0.18 when online and would fade with the dot while connecting.
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(theme::color::textMuted);
    painter.setFont(labelFont());
    painter.drawText(QRect(LabelLeft, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     label(m_status));
}

} // namespace orvel
