#include "pages/pagehelpers.h"

#include "theme/theme.h"

#include <QLabel>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

namespace orvel {

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    theme::setTextColour(label, colour);
    return label;
}

void drawCovering(QPainter &painter, const QPixmap &source, const QSize &deviceSize)
{
    if (source.isNull() || deviceSize.isEmpty())
        return;
    // Scaled straight to device pixels, so a high-density screen gets the
    // picture's own detail rather than a magnified logical-size copy.
    QPixmap scaled = source.scaled(deviceSize, Qt::KeepAspectRatioByExpanding,
                                   Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(1.0);
    painter.save();
    // Device coordinates: the pixmap's own ratio still scales a reset painter.
    painter.resetTransform();
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.scale(1.0 / ratio, 1.0 / ratio);
    painter.drawPixmap((deviceSize.width() - scaled.width()) / 2,
                       (deviceSize.height() - scaled.height()) / 2, scaled);
    painter.restore();
}

} // namespace orvel
