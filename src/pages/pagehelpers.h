#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPainter;
class QPixmap;
class QSize;
class QWidget;

namespace orvel {

// A label for text that may come from outside (feeds, profiles): plain text
// only, so nothing in it can become markup, a link or an image.
QLabel *plainLabel(const QString &text, const QFont &font, const QColor &colour,
                   QWidget *parent);

// Draws source scaled to the smallest size that covers a pixmap of
// deviceSize device pixels, centred, the overflow cropped equally on both
// sides; the painter paints on that pixmap.
void drawCovering(QPainter &painter, const QPixmap &source, const QSize &deviceSize);

} // namespace orvel
