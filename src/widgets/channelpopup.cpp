/*
 * Shows the channels as a popup list and reports the chosen one through a callback. Mouse,
 * keyboard and screen reader choices all end in pick, which closes the popup before it runs the
 * completion; a dismissal closes it without calling the completion. The highlight has no field of
 * its own: it lives in the rows' hovered flags, which the pointer and the arrow keys both change,
 * so the keyboard carries on from the row under the pointer.
 */
#include "widgets/channelpopup.h"

#include "data/gameprofile.h"
#include "theme/theme.h"
#include "widgets/accessiblecontrol.h"
#include "widgets/channelrow.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace orvel {

ChannelPopup::ChannelPopup(const QString &currentId, Completion completion, QWidget *parent)
    : ChannelPopup(GameProfile::instance().channels, currentId, std::move(completion), parent)
{
}

ChannelPopup::ChannelPopup(const QList<ReleaseChannel> &channels, const QString &currentId,
                           Completion completion, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_completion(std::move(completion))
{
    registerAccessibleRole(staticMetaObject.className(), QAccessible::PopupMenu);
    setAttribute(Qt::WA_DeleteOnClose);
    // The press that closes the popup on its selector must not reach the
    // selector again as a fresh press, or the same click would reopen it.
    setAttribute(Qt::WA_NoMouseReplay);
    // ChannelSelector::popupPosition has this width written into its arithmetic, so the two must
    // change together.
    setFixedWidth(372);
    setAccessibleName(tr("Build branch"));

    auto *layout = new QVBoxLayout(this);
    // The 30 px on top hold the header that paintEvent draws, with its dividing line at y = 29;
    // the single pixels on the other sides keep the rows off the outline.
    layout->setContentsMargins(1, 30, 1, 1);
    layout->setSpacing(0);
    for (const ReleaseChannel &channel : channels) {
        auto *row = new ChannelRow(channel, channel.id == currentId, this);
        // Going through highlight clears a row the keyboard had lit, which gets no leave event of
        // its own.
        connect(row, &ChannelRow::hoverEntered, this, [this, row] { highlight(m_rows.indexOf(row)); });
        connect(row, &ChannelRow::pressRequested, this, [this, row] { pick(row); });
        layout->addWidget(row);
        m_rows.append(row);
    }
}

ChannelPopup::~ChannelPopup() = default;

void ChannelPopup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme::color::panel);
    theme::drawOutline(painter, rect(), theme::color::borderStrong);
    painter.setPen(theme::color::textDim);
    painter.setFont(theme::font(theme::Type::Overline));
    painter.drawText(QRect(16, 8, width() - 32, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     tr("BUILD BRANCH"));
    painter.fillRect(QRect(0, 29, width(), 1), theme::color::border);
}

void ChannelPopup::mouseReleaseEvent(QMouseEvent *event)
{
    // The rows do not handle mouse buttons, so a release over one propagates here in the popup's
    // coordinates and is matched by geometry.
    const QPoint at = event->position().toPoint();
    for (ChannelRow *row : std::as_const(m_rows)) {
        if (row->geometry().contains(at)) {
            pick(row);
            return;
        }
    }
    // A release outside the rows, the header included, dismisses the popup without a choice.
    close();
}

void ChannelPopup::keyPressEvent(QKeyEvent *event)
{
    const int count = int(m_rows.size());
    const int current = highlighted();
    // The first arrow key starts from the channel being followed.
    int active = -1;
    for (int i = 0; i < count && active < 0; ++i) {
        if (m_rows.at(i)->isActive())
            active = i;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Down:
        // With row 2 active and nothing highlighted, the first Down lights row 2 and the next row
        // 3; it stops at the last row without wrapping. With no active row, Down starts at the
        // first row and Up at the last.
        if (count > 0)
            highlight(current < 0 ? qMax(active, 0) : qMin(current + 1, count - 1));
        return;
    case Qt::Key_Up:
        if (count > 0)
            highlight(current < 0 ? (active < 0 ? count - 1 : active) : qMax(current - 1, 0));
        return;
    case Qt::Key_Home:
    case Qt::Key_PageUp:
        if (count > 0)
            highlight(0);
        return;
    case Qt::Key_End:
    case Qt::Key_PageDown:
        if (count > 0)
            highlight(count - 1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        // With nothing highlighted the key is consumed and the popup stays open.
        if (current >= 0)
            pick(m_rows.at(current));
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void ChannelPopup::highlight(int index)
{
    for (int i = 0; i < m_rows.size(); ++i)
        m_rows.at(i)->setHovered(i == index);
    if (index >= 0 && index < m_rows.size()) {
        // The highlight moves without any change of Qt keyboard focus, so this event is what tells
        // screen readers which row is current.
        QAccessibleEvent focus(m_rows.at(index), QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

int ChannelPopup::highlighted() const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i)->isHovered())
            return i;
    }
    return -1;
}

void ChannelPopup::pick(ChannelRow *row)
{
    // The id and the completion are copied to locals first, so nothing after close() reads the row
    // or the popup.
    const QString id = row->id();
    // Closing deletes the popup later, not now, so the completion still has
    // its captures; it must not touch the popup itself.
    const Completion completion = m_completion;
    close();
    if (completion)
        completion(id);
}

} // namespace orvel
