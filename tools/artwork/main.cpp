// orvel-artwork: renders an SVG at a whole-number scale into a PNG with a
// transparent ground. Same input, same Qt: same bytes out.

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

int fail(const QString &message)
{
    QTextStream(stderr) << "orvel-artwork: " << message << '\n';
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Offscreen: the tool runs on build machines without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    if (args.size() < 3 || args.size() > 4)
        return fail(QStringLiteral("usage: orvel-artwork <input.svg> <output.png> [scale, default 2]"));
    bool ok = true;
    const int scale = args.size() == 4 ? args.at(3).toInt(&ok) : 2;
    if (!ok || scale < 1 || scale > 16)
        return fail(QStringLiteral("scale must be a whole number from 1 to 16"));

    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid())
        return fail(QStringLiteral("cannot read %1").arg(args.at(1)));

    const QRectF box = renderer.viewBoxF();
    const QSize size(qRound(box.width() * scale), qRound(box.height() * scale));
    if (size.isEmpty())
        return fail(QStringLiteral("%1 has an empty view box").arg(args.at(1)));

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        renderer.render(&painter, QRectF(QPointF(0, 0), size));
    }

    QImageWriter writer(args.at(2), "png");
    // Qt 6 takes the PNG compression on a 0-100 scale (100 is zlib level 9);
    // a zlib-style 9 here would store the pixels all but uncompressed.
    writer.setCompression(100);
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32)))
        return fail(QStringLiteral("cannot write %1: %2").arg(args.at(2), writer.errorString()));
    return 0;
}
