// The shipped artwork and line icons: that each resource is there and well
// formed, and a sample sheet of them on the launcher's ground, written to the
// build folder so a person can look at it.

#include "theme/icons.h"
#include "theme/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QtTest>

using namespace orvel;

namespace {

const QStringList kIconNames{
    QStringLiteral("home"),          QStringLiteral("news"),
    QStringLiteral("users"),         QStringLiteral("settings"),
    QStringLiteral("arrow-right"),   QStringLiteral("alert-triangle"),
    QStringLiteral("chevron-right"), QStringLiteral("download"),
    QStringLiteral("folder"),        QStringLiteral("player-play"),
    QStringLiteral("refresh"),       QStringLiteral("shield-check"),
    QStringLiteral("world"),
};

// Bounding box of the pixels whose alpha exceeds the threshold.
QRect opaqueBounds(const QImage &image, int threshold = 16)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int left = argb.width(), top = argb.height(), right = -1, bottom = -1;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) > threshold) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

double meanLightnessOfOpaque(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) == 255) {
                sum += QColor(line[x]).lightnessF();
                ++count;
            }
        }
    }
    return count ? sum / count : 0.0;
}

} // namespace

class tst_Artwork : public QObject
{
    Q_OBJECT

private slots:
    void tablerIconsAreOutlineSources_data();
    void tablerIconsAreOutlineSources();
    void tablerLicenceShipsBesideIcons();
    void wordmarks_data();
    void wordmarks();
    void markReadsAtSmallSizes();
    void artworkSourcesMatchShippedPngs_data();
    void artworkSourcesMatchShippedPngs();
    void sampleSheet();
};

void tst_Artwork::tablerIconsAreOutlineSources_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : kIconNames)
        QTest::newRow(qPrintable(name)) << name;
}

void tst_Artwork::tablerIconsAreOutlineSources()
{
    QFETCH(QString, name);
    QFile file(QStringLiteral(":/icons/tabler/%1.svg").arg(name));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name + " is not in the resources"));
    const QByteArray svg = file.readAll();
    // The provider recolours and restrokes by these two texts alone.
    QVERIFY2(svg.contains("stroke=\"currentColor\""), qPrintable(name + " lacks currentColor"));
    QVERIFY2(svg.contains("stroke-width=\"2\""), qPrintable(name + " lacks stroke-width=\"2\""));
    QVERIFY2(svg.contains("viewBox=\"0 0 24 24\""), qPrintable(name + " is not on a 24 grid"));
    QVERIFY2(svg.contains("fill=\"none\""), qPrintable(name + " is not an outline icon"));
    QSvgRenderer renderer(svg);
    QVERIFY2(renderer.isValid(), qPrintable(name + " does not parse"));
}

void tst_Artwork::tablerLicenceShipsBesideIcons()
{
    const QString folder = QStringLiteral(ORVEL_SOURCE_DIR "/resources/icons/tabler");
    QFile licence(folder + QStringLiteral("/LICENSE"));
    QVERIFY(licence.open(QIODevice::ReadOnly));
    QVERIFY(licence.readAll().contains("MIT License"));
    QFile readme(folder + QStringLiteral("/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    // The pinned version must be written down where the icons live.
    QVERIFY(QRegularExpression(QStringLiteral("@tabler/icons@\\d+\\.\\d+\\.\\d+"))
                .match(QString::fromUtf8(readme.readAll()))
                .hasMatch());
}

void tst_Artwork::wordmarks_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("studio") << QStringLiteral(":/images/orvel-wordmark.png");
    QTest::newRow("game") << QStringLiteral(":/images/coldmeridian-wordmark.png");
}

void tst_Artwork::wordmarks()
{
    QFETCH(QString, path);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path + " does not decode"));
    QVERIFY(image.hasAlphaChannel());
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // Transparent ground: most of the area is empty.
    qint64 clear = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x)
            clear += qAlpha(argb.pixel(x, y)) == 0;
    }
    QVERIFY2(clear * 2 > qint64(argb.width()) * argb.height(), "the ground is not transparent");
    // Trimmed to the letters, so a fixed display height is the cap height.
    const QRect bounds = opaqueBounds(argb);
    QVERIFY(!bounds.isEmpty());
    QVERIFY2(bounds.top() <= 2 && bounds.bottom() >= argb.height() - 3,
             "the letters do not fill the image's height");
    QVERIFY2(bounds.left() <= 2 && bounds.right() >= argb.width() - 3,
             "the letters do not fill the image's width");
    // Light on dark.
    QVERIFY2(meanLightnessOfOpaque(argb) > 0.6, "the word mark is not light");
}

void tst_Artwork::markReadsAtSmallSizes()
{
    const QImage mark(QStringLiteral(":/icons/orvel-mark.png"));
    QVERIFY(!mark.isNull());
    QCOMPARE(mark.size(), QSize(256, 256));
    for (int size : {16, 32}) {
        const QImage small = mark.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_ARGB32);
        // The ring must survive the scaling: bright-blue pixels at its left,
        // a darker tile in the middle.
        const QColor ringLeft(small.pixel(size * 33 / 128, size / 2));
        const QColor centre(small.pixel(size / 2, size / 2));
        QVERIFY2(ringLeft.lightnessF() - centre.lightnessF() > 0.25,
                 qPrintable(QStringLiteral("ring and tile blur together at %1 px").arg(size)));
        QVERIFY(ringLeft.blue() > ringLeft.red());
    }
}

void tst_Artwork::artworkSourcesMatchShippedPngs_data()
{
    QTest::addColumn<QString>("svg");
    QTest::addColumn<QString>("png");
    const QString src = QStringLiteral(ORVEL_SOURCE_DIR "/resources/");
    QTest::newRow("mark") << src + "artwork/orvel-mark.svg" << src + "icons/orvel-mark.png";
    QTest::newRow("studio") << src + "artwork/orvel-wordmark.svg"
                            << src + "images/orvel-wordmark.png";
    QTest::newRow("game") << src + "artwork/coldmeridian-wordmark.svg"
                          << src + "images/coldmeridian-wordmark.png";
}

void tst_Artwork::artworkSourcesMatchShippedPngs()
{
    QFETCH(QString, svg);
    QFETCH(QString, png);
    QSvgRenderer renderer(svg);
    QVERIFY2(renderer.isValid(), qPrintable(svg));
    const QImage shipped(png);
    QVERIFY2(!shipped.isNull(), qPrintable(png));
    // Rendered at twice the size of the source.
    QCOMPARE(shipped.size(), (renderer.viewBoxF().size() * 2).toSize());
    // Mostly transparent ground and flat colours: a compressed file is a
    // small fraction of the raw pixels. One near the raw size was written
    // without compression.
    const qint64 raw = qint64(shipped.width()) * shipped.height() * 4;
    const qint64 stored = QFileInfo(png).size();
    QVERIFY2(stored * 4 < raw, qPrintable(QStringLiteral("%1 holds %2 bytes for %3 raw: "
                                                         "re-run tools/artwork/render.sh")
                                              .arg(png).arg(stored).arg(raw)));

    QImage fresh(shipped.size(), QImage::Format_ARGB32_Premultiplied);
    fresh.fill(Qt::transparent);
    {
        QPainter painter(&fresh);
        painter.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(fresh.size())));
    }
    // An edited source with a stale PNG shows as many differing pixels;
    // antialiasing may differ by a step between Qt builds.
    const QImage a = fresh.convertToFormat(QImage::Format_ARGB32);
    const QImage b = shipped.convertToFormat(QImage::Format_ARGB32);
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAbs(qAlpha(p) - qAlpha(q)) > 24)
                ++differing;
        }
    }
    QVERIFY2(differing * 200 < qint64(a.width()) * a.height(),
             qPrintable(QStringLiteral("%1 pixels differ: re-run tools/artwork/render.sh")
                            .arg(differing)));
}

void tst_Artwork::sampleSheet()
{
    const double dpr = 1.0;
    QImage sheet(920, 560, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(theme::color::ink);
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);

    // Title bar strip: mark, studio word mark at 13 px, icons as tabs.
    p.fillRect(QRect(0, 0, sheet.width(), 44), theme::color::panel);
    const QImage mark(QStringLiteral(":/icons/orvel-mark.png"));
    p.drawImage(QRect(14, 14, 16, 16), mark);
    const QImage studio(QStringLiteral(":/images/orvel-wordmark.png"));
    const int studioWidth = studio.width() * 13 / studio.height();
    p.drawImage(QRect(40, 16, studioWidth, 13), studio);
    int x = 40 + studioWidth + 28;
    const QStringList tabs{QStringLiteral("home"), QStringLiteral("news"),
                           QStringLiteral("users"), QStringLiteral("settings")};
    for (int i = 0; i < tabs.size(); ++i) {
        const QColor colour = i == 0 ? theme::color::text : theme::color::textDim;
        const QPixmap icon = theme::iconPixmap(tabs.at(i), 15, colour, dpr);
        QVERIFY(!icon.isNull());
        p.drawPixmap(x, 15, icon);
        x += 30;
    }

    // Marks at the sizes the desktop uses.
    int mx = 24;
    for (int size : {128, 64, 32, 24, 16}) {
        p.drawImage(QRect(mx, 64, size, size), mark);
        mx += size + 20;
    }

    // Every icon in the colours the widgets use, at two stroke widths.
    const QList<QColor> colours{theme::color::textDim, theme::color::text, theme::color::accent,
                                theme::color::online, theme::color::warning,
                                theme::color::danger};
    int row = 0;
    for (double stroke : {0.0, 1.5}) {
        int ix = 24;
        const int iy = 212 + row * 40;
        for (int i = 0; i < kIconNames.size(); ++i) {
            const QColor colour = colours.at(i % colours.size());
            const QPixmap icon = theme::iconPixmap(kIconNames.at(i), 24, colour, dpr, stroke);
            QVERIFY2(!icon.isNull(), qPrintable(kIconNames.at(i)));
            p.drawPixmap(ix, iy, icon);
            ix += 40;
        }
        ++row;
    }

    // Primary button: the arrow drawn in the ground colour on the action fill.
    p.setBrush(theme::color::action);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRect(560, 208, 180, 48), 6, 6);
    p.drawPixmap(700, 220, theme::iconPixmap(QStringLiteral("arrow-right"), 24,
                                             theme::color::ink, dpr));

    // The game word mark at its home-page height, over a night gradient.
    QLinearGradient night(0, 300, 0, 560);
    night.setColorAt(0, theme::color::panelRaised);
    night.setColorAt(1, theme::color::ink);
    p.fillRect(QRect(0, 300, sheet.width(), 260), night);
    const QImage game(QStringLiteral(":/images/coldmeridian-wordmark.png"));
    const int gameWidth = game.width() * 76 / game.height();
    p.drawImage(QRect(24, 330, gameWidth, 76), game);
    // And both at their logical size (the PNGs are drawn at twice it).
    p.drawImage(QRect(24 + gameWidth + 60, 330, game.width() / 2, game.height() / 2), game);
    p.drawImage(QRect(24, 490, studio.width() / 2, studio.height() / 2), studio);
    p.end();

    const QString out = QStringLiteral(ORVEL_BINARY_DIR "/tests/theme/theme-sample.png");
    QDir().mkpath(QFileInfo(out).absolutePath());
    QVERIFY2(sheet.save(out), qPrintable(out));

    // The 16 px title-bar mark and the first tab icon left visible marks.
    QVERIFY(!opaqueBounds(sheet.copy(14, 14, 16, 16)).isEmpty());
    const QColor tabPixel = QColor(sheet.copy(40 + studioWidth + 28, 15, 15, 15)
                                       .scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                       .pixel(0, 0));
    QVERIFY2(tabPixel.lightnessF() > QColor(theme::color::panel).lightnessF(),
             "the home icon did not show on the title bar");
}

QTEST_MAIN(tst_Artwork)
#include "tst_artwork.moc"
