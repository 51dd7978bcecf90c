/*
 * Draws a compact button with the current channel's name and opens the channel popup next to it. A
 * pick only emits channelSelected and leaves the shown channel alone, so a listener has to call
 * setChannelId for the name to change. Both setters end in refreshSize, which keeps the width, the
 * accessible name and the painting in step with the profile and the id.
 */
#include "widgets/channelselector.h"

#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/channelpopup.h"
#include "widgets/controlbehaviour.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace orvel {

namespace {

// Shared by sizeHint and paintEvent, so the name is measured in the font it is drawn with.
QFont nameFont()
{
    return theme::font(theme::Type::Channel);
}

} // namespace

ChannelSelector::ChannelSelector(QWidget *parent)
    : QWidget(parent)
    , m_profile(GameProfile::instance())
    , m_channelId(m_profile.defaultChannel)
{
    // A click, Enter, Space and a screen reader's press open the popup.
    m_behaviour = new ControlBehaviour(this, QAccessible::ButtonMenu, [this] { showPopup(); });
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(26);
    setToolTip(tr("Choose which build of the game the launcher follows"));
    setAccessibleDescription(toolTip());
    refreshSize();
}

ChannelSelector::~ChannelSelector() = default;

void ChannelSelector::setChannelId(const QString &channelId)
{
    // Emits no signal, so a handler of channelSelected can call this without starting a loop.
    m_channelId = channelId;
    refreshSize();
}

void ChannelSelector::setProfile(const GameProfile &profile)
{
    m_profile = profile;
    // The old id may not exist in the new profile, so the selection returns to the default. A
    // popup already open keeps the rows it was built with.
    m_channelId = m_profile.defaultChannel;
    refreshSize();
}

ChannelPopup *ChannelSelector::popup() const
{
    return m_popup;
}

QString ChannelSelector::shownName() const
{
    return m_profile.channel(m_channelId).name.toUpper();
}

void ChannelSelector::refreshSize()
{
    setAccessibleName(tr("Branch: %1").arg(m_profile.channel(m_channelId).name));
    setFixedWidth(sizeHint().width());
    updateGeometry();
    update();
}

QSize ChannelSelector::sizeHint() const
{
    // The 36 px are 10 before the name, 8 spare and 18 for the chevron's side. A name 80 px wide
    // gives a width of 116: paintEvent's text box spans 10 to 98 and the chevron is centred at
    // 102.
    return QSize(QFontMetrics(nameFont()).horizontalAdvance(shownName()) + 36, 26);
}

QPoint ChannelSelector::popupPosition(const QRect &selectorGlobal, const QSize &popupSize,
                                      const QRect &available)
{
    // Right edges aligned, 4 px below.
    int x = selectorGlobal.x() + selectorGlobal.width() - 372;
    int y = selectorGlobal.y() + selectorGlobal.height() + 4;
    if (!available.isNull()) {
        // Keeps a margin of about 8 px at both sides; 380 is the popup's 372 plus 8. On a screen
        // from 0 to 1919, x stays between 8 and 1539. If the screen is too narrow for both limits,
        // the left one wins.
        x = qMax(available.left() + 8, qMin(available.right() - 380, x));
        // Flips above the selector when the bottom does not fit. For a selector at y = 1000, 26
        // high, and a popup of 247, y is 1030; on a screen ending at 1079 that overflows, so y
        // becomes 749.
        if (y + popupSize.height() > available.bottom())
            y = selectorGlobal.top() - popupSize.height() - 4;
    }
    return QPoint(x, y);
}

void ChannelSelector::showPopup()
{
    if (m_popup)
        return;
    auto *popup = new ChannelPopup(m_profile.channels, m_channelId,
                                   [self = QPointer<ChannelSelector>(this)](const QString &id) {
                                       // The popup has already closed when this runs; if the
                                       // selector is gone by then, the pick is dropped.
                                       if (self)
                                           emit self->channelSelected(id);
                                   },
                                   this);
    m_popup = popup;
    // The popup needs its real height before it is shown, since popupPosition decides from it
    // whether to flip.
    popup->adjustSize();

    const QRect global(mapToGlobal(QPoint(0, 0)), size());
    // A window dragged partly off the desktop can leave the corner on no
    // screen; the window's own screen still keeps the popup reachable.
    const QScreen *screen = QGuiApplication::screenAt(global.topLeft());
    if (!screen)
        screen = this->screen();
    // Without a screen the rectangle is null, and popupPosition then skips its limits.
    const QRect available = screen ? screen->availableGeometry() : QRect();
    popup->move(popupPosition(global, popup->size(), available));
    popup->show();
}

void ChannelSelector::keyPressEvent(QKeyEvent *event)
{
    // The keys a combo box opens its list with; Enter and Space activate.
    switch (event->key()) {
    case Qt::Key_F4:
    case Qt::Key_Down:
        showPopup();
        event->accept();
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void ChannelSelector::paintEvent(QPaintEvent *)
{
    // One blend factor drives all the colours: 0 at rest, 1 when fully hovered. The focus mark
    // jumps straight to 1, so keyboard focus looks the same as a full hover.
    const double t = m_behaviour->showsFocusMark() ? 1.0 : m_behaviour->hover();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect(), theme::mix(theme::color::panelSunken, theme::color::panelRaised, t));
    theme::drawOutline(painter, rect(), theme::mix(theme::color::border, theme::color::accent, t));

    painter.setPen(theme::mix(theme::color::textMuted, theme::color::text, t));
    painter.setFont(nameFont());
    painter.drawText(QRect(10, 0, width() - 28, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     shownName());

    // Only the slanted chevron is smoothed; the fill and outline above stay on whole pixels.
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(QBrush(theme::mix(theme::color::textDim, theme::color::accent, t)), 1.3,
             Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double cx = width() - 14;
    const double cy = height() / 2 - 1;
    QPainterPath chevron;
    chevron.moveTo(cx - 3.5, cy - 1.5);
    chevron.lineTo(cx, cy + 2.0);
    chevron.lineTo(cx + 3.5, cy - 1.5);
    painter.drawPath(chevron);
}

} // namespace orvel
