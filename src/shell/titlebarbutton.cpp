#include "shell/titlebarbutton.h"

#include "theme/theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvel {

TitleBarButton::TitleBarButton(Kind kind, QWidget *parent)
    : TitleBarControl(QAccessible::Button, parent)
    , m_kind(kind)
{
    setCursor(Qt::ArrowCursor);
    setFixedSize(sizeHint());
    setToolTip(toolTipFor(kind));
    setAccessibleName(toolTipFor(kind));
}

TitleBarButton::~TitleBarButton() = default;

QString TitleBarButton::toolTipFor(Kind kind)
{
    switch (kind) {
    case Minimize:
        return tr("Minimise");
    case Maximize:
        return tr("Maximise");
    case Restore:
        return tr("Restore");
    case Close:
        return tr("Close");
    }
    return QString();
}

void TitleBarButton::setKind(Kind kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    const QString tip = kind == Restore ? tr("Restore") : tr("Maximise");
    setToolTip(tip);
    setAccessibleName(tip);
    update();
}

QSize TitleBarButton::sizeHint() const
{
    // Square, as high as the bar.
    return QSize(theme::metric::titleBarHeight, theme::metric::titleBarHeight);
}

void TitleBarButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);

    const bool pressed = isDown();
    QColor background;
    double opacity = 0.0;
    if (m_kind == Close) {
        background = pressed ? theme::color::danger : theme::color::dangerHover;
        opacity = hoverAmount() * (pressed ? 1.0 : 0.92);
    } else {
        background = theme::color::text;
        opacity = hoverAmount() * (pressed ? 0.16 : 0.09);
    }
    if (opacity > 0.0) {
        p.setOpacity(opacity);
        p.fillRect(rect(), background);
        p.setOpacity(1.0);
    }

    QColor glyph = theme::color::textMuted;
    if (hoverAmount() > 0.0)
        glyph = theme::color::text;
    if (!isEnabled())
        glyph = theme::color::textDim;

    const QRectF g((width() - 10) / 2.0, (height() - 10) / 2.0, 10.0, 10.0);
    // One logical pixel at every scale: a cosmetic pen of one device pixel
    // turns the glyphs into hairlines on a high-density screen.
    const double ratio = devicePixelRatioF();
    QPen pen(glyph, std::max(1.0, std::round(ratio)), Qt::SolidLine, Qt::SquareCap,
             Qt::MiterJoin);
    pen.setCosmetic(true);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);

    switch (m_kind) {
    case Minimize: {
        const double y = std::round(g.center().y()) + 0.5;
        p.drawLine(QPointF(g.left(), y), QPointF(g.right(), y));
        break;
    }
    case Maximize:
        p.drawRect(QRectF(std::round(g.left()) + 0.5, std::round(g.top()) + 0.5, 9.0, 9.0));
        break;
    case Restore:
        p.drawRect(QRectF(std::round(g.left() + 2.5) + 0.5, std::round(g.top()) + 0.5, 6.5, 6.5));
        p.drawRect(QRectF(std::round(g.left()) + 0.5, std::round(g.top() + 2.5) + 0.5, 6.5, 6.5));
        break;
    case Close: {
        // Antialiased diagonals spread each device pixel over two, so the
        // cross gets a wider pen to be as bright as the square and the line
        // beside it; from the pixel centres, like them.
        QPen cross = pen;
        cross.setWidthF(pen.widthF() * 1.5);
        p.setPen(cross);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF c(std::round(g.left()) + 0.5, std::round(g.top()) + 0.5, 9.0, 9.0);
        p.drawLine(c.topLeft(), c.bottomRight());
        p.drawLine(c.topRight(), c.bottomLeft());
        p.setRenderHint(QPainter::Antialiasing, false);
        break;
    }
    }

    if (showsFocusFrame()) {
        // Keyboard focus only (the button never takes focus by a click).
        QPen focus(theme::color::accent, 1.0);
        focus.setCosmetic(true);
        p.setPen(focus);
        p.drawRect(rect().adjusted(2, 2, -3, -3));
    }
}

} // namespace orvel
