/*
 * Paints one channel as a fixed-height row and signals pointer entry and screen reader presses,
 * leaving the choice to its owner. The hovered flag is changed both by the row's own enter and
 * leave events and from outside through setHovered, so keeping a single row lit is the owner's
 * job. The texts and the active flag are fixed at construction.
 */
#include "widgets/channelrow.h"

#include "data/gameprofile.h"
#include "theme/theme.h"
#include "widgets/accessiblecontrol.h"

#include <QFontMetrics>
#include <QPainter>

namespace orvel {

ChannelRow::ChannelRow(const ReleaseChannel &channel, bool active, QWidget *parent)
    : QWidget(parent)
    , m_id(channel.id)
    , m_name(channel.name)
    , m_description(channel.description)
    , m_active(active)
{
    // The cast holds because the function is registered under this class's name. The lambda must
    // stay without captures to convert to the plain function pointer AccessiblePress.
    registerAccessibleRole(staticMetaObject.className(), QAccessible::MenuItem,
                           [](QWidget *row) { emit static_cast<ChannelRow *>(row)->pressRequested(); });
    setFixedHeight(54);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_name);
    setAccessibleDescription(m_description);
    // Set on inactive rows too, so that they are announced as checkable but not checked.
    setProperty("accessibleChecked", m_active);
}

ChannelRow::~ChannelRow() = default;

void ChannelRow::setHovered(bool hovered)
{
    // The popup sets every row on each move of the highlight; this keeps unchanged rows from
    // repainting.
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    update();
}

void ChannelRow::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    emit hoverEntered();
    QWidget::enterEvent(event);
}

void ChannelRow::leaveEvent(QEvent *event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void ChannelRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_hovered)
        painter.fillRect(rect(), theme::color::panelRaised);
    if (m_active)
        painter.fillRect(QRect(0, 0, 2, height()), theme::color::accent);

    // Both texts come from the profile, which an override file can change:
    // elide rather than let a long one run under the tag or the margin.
    const QFont nameFont = theme::font(theme::Type::Emphasis);
    painter.setPen(theme::color::text);
    painter.setFont(nameFont);
    // Capitals are applied before measuring because they change the width. The text starts at 16
    // and may take width() - 90, so it ends at width() - 74, where the tag begins: in a row 370 px
    // wide, 16 + 280 = 296.
    const QString name
        = QFontMetrics(nameFont).elidedText(m_name.toUpper(), Qt::ElideRight, width() - 90);
    painter.drawText(QRect(16, 9, width() - 90, 18), Qt::AlignLeft | Qt::AlignVCenter, name);

    const QFont bodyFont = theme::font(theme::Type::Caption);
    painter.setPen(theme::color::textMuted);
    painter.setFont(bodyFont);
    const QString description
        = QFontMetrics(bodyFont).elidedText(m_description, Qt::ElideRight, width() - 32);
    // No tag shares this line, so the text runs to the 16 px right margin.
    painter.drawText(QRect(16, 28, width() - 32, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     description);

    if (m_active) {
        painter.setPen(theme::color::accent);
        painter.setFont(theme::font(theme::Type::Tag));
        painter.drawText(QRect(width() - 74, 9, 58, 18), Qt::AlignRight | Qt::AlignVCenter,
                         tr("ACTIVE"));
    }
}

} // namespace orvel
