// orvel-artwork: renders an SVG into a PNG with a transparent ground, at a
// whole-number scale or as a square icon of a given size, or into a Windows
// icon holding several sizes. Same input, same Qt: same bytes out.

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QTextStream>
#include <QtEndian>

#include <cstdio>

namespace {

const char kUsage[] =
    "usage: orvel-artwork <input.svg> <output.png> [scale, default 2]\n"
    "       orvel-artwork --size N <input.svg> <output.png>\n"
    "       orvel-artwork --ico <input.svg> <output.ico> N [N...]";

int fail(const QString &message)
{
    QTextStream(stderr) << "orvel-artwork: " << message << '\n';
    return 1;
}

enum class Fit { Fill, Centre };

// The view box drawn into an image of the given size: stretched over all of
// it, or kept in its aspect and centred (an icon of a wide drawing).
QImage render(QSvgRenderer &renderer, const QSize &size, Fit fit)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QRectF target(QPointF(0, 0), QSizeF(size));
    if (fit == Fit::Centre) {
        const QSizeF fitted = renderer.viewBoxF().size().scaled(QSizeF(size), Qt::KeepAspectRatio);
        target = QRectF(QPointF((size.width() - fitted.width()) / 2,
                                (size.height() - fitted.height()) / 2),
                        fitted);
    }
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        renderer.render(&painter, target);
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool writePng(QIODevice *device, const QImage &image, QString *error)
{
    QImageWriter writer(device, "png");
    // Qt 6 takes the PNG compression on a 0-100 scale (100 is zlib level 9);
    // a zlib-style 9 here would store the pixels all but uncompressed.
    writer.setCompression(100);
    if (writer.write(image))
        return true;
    *error = writer.errorString();
    return false;
}

bool writePngFile(const QString &path, const QImage &image, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    if (!writePng(&file, image, error))
        return false;
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// A Windows icon whose images are stored as PNG, which every Windows since
// Vista reads at any size. A size of 256 is written as 0 in the directory,
// as the format wants.
bool writeIco(const QString &path, QSvgRenderer &renderer, const QList<int> &sizes,
              QString *error)
{
    QList<QByteArray> images;
    for (const int size : sizes) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!writePng(&buffer, render(renderer, QSize(size, size), Fit::Centre), error))
            return false;
        images << buffer.data();
    }

    QByteArray out;
    const auto put16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    const auto put32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    put16(0); // reserved
    put16(1); // type: icon
    put16(quint16(sizes.size()));
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const char side = char(sizes.at(i) >= 256 ? 0 : sizes.at(i));
        out.append(side);  // width
        out.append(side);  // height
        out.append('\0');  // no palette
        out.append('\0');  // reserved
        put16(1);          // colour planes
        put16(32);         // bits per pixel
        put32(quint32(images.at(i).size()));
        put32(offset);
        offset += quint32(images.at(i).size());
    }
    for (const QByteArray &image : std::as_const(images))
        out.append(image);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool parseSize(const QString &text, int *size)
{
    bool ok = false;
    *size = text.toInt(&ok);
    return ok && *size >= 1 && *size <= 1024;
}

} // namespace

int main(int argc, char **argv)
{
    // Offscreen: the tool runs on build machines without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QStringList args = app.arguments();
    args.removeFirst();
    if (args.isEmpty())
        return fail(QString::fromLatin1(kUsage));

    QString mode;
    if (args.first().startsWith(QLatin1String("--"))) {
        mode = args.takeFirst();
        if (mode != QLatin1String("--size") && mode != QLatin1String("--ico"))
            return fail(QStringLiteral("unknown option %1\n%2").arg(mode, QString::fromLatin1(kUsage)));
    }

    int side = 0;
    if (mode == QLatin1String("--size")) {
        if (args.size() != 3)
            return fail(QString::fromLatin1(kUsage));
        if (!parseSize(args.takeFirst(), &side))
            return fail(QStringLiteral("size must be a whole number from 1 to 1024"));
    }

    QList<int> icoSizes;
    if (mode == QLatin1String("--ico")) {
        if (args.size() < 3)
            return fail(QString::fromLatin1(kUsage));
        for (const QString &text : args.mid(2)) {
            int size = 0;
            if (!parseSize(text, &size) || size > 256)
                return fail(QStringLiteral("icon sizes must be whole numbers from 1 to 256"));
            icoSizes << size;
        }
        args = args.mid(0, 2);
    }

    int scale = 2;
    if (mode.isEmpty()) {
        if (args.size() < 2 || args.size() > 3)
            return fail(QString::fromLatin1(kUsage));
        bool ok = true;
        if (args.size() == 3)
            scale = args.takeLast().toInt(&ok);
        if (!ok || scale < 1 || scale > 16)
            return fail(QStringLiteral("scale must be a whole number from 1 to 16"));
    }

    const QString input = args.at(0);
    const QString output = args.at(1);
    QSvgRenderer renderer(input);
    if (!renderer.isValid())
        return fail(QStringLiteral("cannot read %1").arg(input));
    const QRectF box = renderer.viewBoxF();
    if (box.isEmpty())
        return fail(QStringLiteral("%1 has an empty view box").arg(input));

    QString error;
    bool written = false;
    if (!icoSizes.isEmpty()) {
        written = writeIco(output, renderer, icoSizes, &error);
    } else {
        const QImage image =
            side > 0 ? render(renderer, QSize(side, side), Fit::Centre)
                     : render(renderer, QSize(qRound(box.width() * scale), qRound(box.height() * scale)),
                              Fit::Fill);
        written = writePngFile(output, image, &error);
    }
    if (!written)
        return fail(QStringLiteral("cannot write %1: %2").arg(output, error));
    return 0;
}
