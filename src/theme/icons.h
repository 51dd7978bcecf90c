#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QByteArray;

namespace orvel {
namespace theme {

// A tinted line icon from ":/icons/tabler/<name>.svg", rendered at the
// device pixel ratio and cached for the life of the process (failures
// too). strokeWidth <= 0 keeps the file's own width.
QPixmap iconPixmap(const QString &name, int size, const QColor &colour,
                   double devicePixelRatio, double strokeWidth = 0.0);

// The cache key of one request, and the recoloured, restroked SVG text;
// split out so they can be tested.
QString iconCacheKey(const QString &name, int size, const QColor &colour,
                     double devicePixelRatio, double strokeWidth);
QByteArray iconSvg(const QString &name, const QColor &colour, double strokeWidth);

// Number of cached entries, failures included.
int iconCacheSize();

} // namespace theme
} // namespace orvel
