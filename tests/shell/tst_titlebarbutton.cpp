// The window buttons' glyphs on screens of different density: one logical
// pixel thick at every scale, and the close cross as bright as the others.

#include "shell/titlebarbutton.h"
#include "theme/theme.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace orvel;

Q_DECLARE_METATYPE(orvel::TitleBarButton::Kind)

namespace {

// How far a pixel is from the background, 0..255 (the largest channel
// difference).
int distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

struct Glyph
{
    int peak = 0;       // the brightest glyph pixel
    int thickness = 0;  // lit device rows through the centre column
    double ink = 0;     // summed brightness, per device pixel of glyph length
};

Glyph measure(const QImage &image, TitleBarButton::Kind kind, double ratio)
{
    const QRgb background = image.pixel(0, 0);
    Glyph glyph;
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int d = distance(image.pixel(x, y), background);
            glyph.peak = std::max(glyph.peak, d);
            sum += d;
        }
    }
    const int column = image.width() / 2;
    for (int y = 0; y < image.height(); ++y) {
        if (distance(image.pixel(column, y), background) > glyph.peak / 2)
            ++glyph.thickness;
    }
    // Length of the strokes in device pixels: a 10 px line, a 9 px square,
    // two 9 px diagonals.
    double length = 10;
    if (kind == TitleBarButton::Maximize)
        length = 36;
    else if (kind == TitleBarButton::Close)
        length = 2 * 9 * std::sqrt(2.0);
    glyph.ink = sum / (length * ratio);
    return glyph;
}

QImage render(TitleBarButton::Kind kind, QScreen *screen)
{
    TitleBarButton button(kind);
    button.setScreen(screen);
    button.move(screen->geometry().topLeft() + QPoint(20, 20));
    button.show();
    if (!QTest::qWaitForWindowExposed(&button))
        return {};
    return button.grab().toImage();
}

} // namespace

class tst_TitleBarButton : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void glyphsScaleWithTheScreen_data();
    void glyphsScaleWithTheScreen();
};

void tst_TitleBarButton::initTestCase()
{
    QCOMPARE(QGuiApplication::screens().size(), 3);
}

void tst_TitleBarButton::glyphsScaleWithTheScreen_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<double>("ratio");
    QTest::newRow("1.0") << 0 << 1.0;
    QTest::newRow("1.5") << 1 << 1.5;
    QTest::newRow("2.0") << 2 << 2.0;
}

void tst_TitleBarButton::glyphsScaleWithTheScreen()
{
    QFETCH(int, screen);
    QFETCH(double, ratio);
    QScreen *target = QGuiApplication::screens().at(screen);
    QCOMPARE(target->devicePixelRatio(), ratio);

    const QImage minimize = render(TitleBarButton::Minimize, target);
    const QImage maximize = render(TitleBarButton::Maximize, target);
    const QImage close = render(TitleBarButton::Close, target);
    QVERIFY(!minimize.isNull() && !maximize.isNull() && !close.isNull());
    QCOMPARE(minimize.width(), int(std::lround(44 * ratio)));

    const Glyph line = measure(minimize, TitleBarButton::Minimize, ratio);
    const Glyph square = measure(maximize, TitleBarButton::Maximize, ratio);
    const Glyph cross = measure(close, TitleBarButton::Close, ratio);

    // The line is one logical pixel: as many device rows as the scale,
    // rounded.
    QCOMPARE(line.thickness, std::max(1, int(std::lround(ratio))));
    QVERIFY2(square.thickness == 2 * line.thickness,
             qPrintable(QStringLiteral("square edges %1 rows, line %2")
                            .arg(square.thickness)
                            .arg(line.thickness)));

    // The cross reaches the full glyph colour, and carries as much of it per
    // length as its neighbours do.
    QVERIFY2(cross.peak >= line.peak * 9 / 10,
             qPrintable(QStringLiteral("cross peak %1, line %2").arg(cross.peak).arg(line.peak)));
    QVERIFY2(cross.ink >= 0.85 * square.ink,
             qPrintable(QStringLiteral("cross %1, square %2 per device pixel")
                            .arg(cross.ink)
                            .arg(square.ink)));
}

int main(int argc, char **argv)
{
    // Three screens at the scales players use.
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,
        "screens": [
          {"name": "one", "x": 0, "y": 0, "width": 1366, "height": 768,
           "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
          {"name": "one-and-a-half", "x": 1366, "y": 0, "width": 1280, "height": 720,
           "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.5},
          {"name": "two", "x": 2646, "y": 0, "width": 1600, "height": 900,
           "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toLocal8Bit());
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    Theme::apply();
    tst_TitleBarButton test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_titlebarbutton.moc"
