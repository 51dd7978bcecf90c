/*
 * Turns a named SVG resource into a tinted pixmap. iconPixmap() looks the request up in a
 * process-wide hash by iconCacheKey(); on a miss iconSvg() edits colour and stroke width into the
 * file's text, and the result is rendered and stored. The hash has no lock, so calls belong on the
 * GUI thread, as QPixmap does anyway.
 */
#include "theme/icons.h"

#include "app/logging.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace orvel {
namespace theme {

namespace {

// Never cleared: a fade between two fixed colours adds at most one entry per
// distinct 8-bit colour on the way, and failures stay cached so that each is
// reported once.
QHash<QString, QPixmap> &iconCache()
{
    static QHash<QString, QPixmap> cache;
    return cache;
}

} // namespace

QString iconCacheKey(const QString &name, int size, const QColor &colour,
                     double devicePixelRatio, double strokeWidth)
{
    // A name of "x" at 16, opaque red, ratio 1.25 and width 1.5 gives "x|16|#ffff0000|1.25|1.50";
    // numbers equal to two decimals share an entry.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(name)
        .arg(size)
        .arg(colour.name(QColor::HexArgb))
        .arg(devicePixelRatio, 0, 'f', 2)
        .arg(strokeWidth, 0, 'f', 2);
}

QByteArray iconSvg(const QString &name, const QColor &colour, double strokeWidth)
{
    QFile file(QStringLiteral(":/icons/tabler/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcUi) << "Icon not in resources:" << name;
        return QByteArray();
    }
    QString svg = QString::fromUtf8(file.readAll());
    svg.replace(QStringLiteral("currentColor"), colour.name(QColor::HexRgb));
    if (strokeWidth > 0) {
        // A plain text match: strokes written in another form or with another width keep theirs.
        svg.replace(QStringLiteral("stroke-width=\"2\""),
                    QStringLiteral("stroke-width=\"%1\"")
                        .arg(QString::number(strokeWidth, 'g', QLocale::FloatingPointShortest)));
    }
    return svg.toUtf8();
}

QPixmap iconPixmap(const QString &name, int size, const QColor &colour,
                   double devicePixelRatio, double strokeWidth)
{
    if (name.isEmpty() || size < 1)
        return QPixmap();

    QHash<QString, QPixmap> &cache = iconCache();
    const QString key = iconCacheKey(name, size, colour, devicePixelRatio, strokeWidth);
    const auto hit = cache.constFind(key);
    // Compared with the end, not tested for null, because a cached failure is itself a null
    // pixmap.
    if (hit != cache.constEnd())
        return hit.value();

    const QByteArray svg = iconSvg(name, colour, strokeWidth);
    if (svg.isEmpty()) {
        cache.insert(key, QPixmap());
        return QPixmap();
    }

    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        qCWarning(lcUi) << "Icon failed to parse:" << name;
        cache.insert(key, QPixmap());
        return QPixmap();
    }

    // 18 at a ratio of 1.25 is 22.5, rounded to 23 device pixels; the painter still works in
    // logical units, hence the plain size below.
    const int physical = static_cast<int>(std::round(size * devicePixelRatio));
    QPixmap pixmap(physical, physical);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    {
        // The scope ends the painter before the pixmap is copied into the cache.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    cache.insert(key, pixmap);
    return pixmap;
}

int iconCacheSize()
{
    return iconCache().size();
}

} // namespace theme
} // namespace orvel
