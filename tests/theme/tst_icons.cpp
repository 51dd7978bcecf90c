// The icon provider: recolouring, restroking, device-pixel-ratio rendering
// and the process-wide cache. Icons that must vanish or be broken are added
// at run time from a resource file made with rcc.

#include "theme/icons.h"
#include "theme/theme.h"
#include "support/logcapture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace orvel;

namespace {

// Shared by all tests: made in initTestCase(), emptied by init() and released in
// cleanupTestCase(). uiMessages() dereferences it, so it must exist before any test body runs.
std::unique_ptr<orvel::test::LogCapture> g_log;

QStringList uiMessages()
{
    return g_log->messages(QStringLiteral("orvel.ui"));
}

// Measures how much is drawn, whatever the colour: a wider stroke covers more pixels and raises
// the sum. One opaque and one half-covered pixel give 255 + 128 = 383. A null pixmap gives 0.
qint64 alphaSum(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            sum += qAlpha(image.pixel(x, y));
    }
    return sum;
}

// The icon's text as shipped, before the provider changes it; empty when there is no such
// resource.
QByteArray tablerSource(const QString &name)
{
    QFile file(QStringLiteral(":/icons/tabler/%1.svg").arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The icon cache outlives each test, so tests compare iconCacheSize() with a count taken at their
// own start, never with a fixed number. Tests that expect new entries must ask for a combination
// of name, size, colour, ratio and stroke that no other test uses.
class tst_Icons : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void cacheKey_data();
    void cacheKey();
    void svgIsRecolouredAndRestroked_data();
    void svgIsRecolouredAndRestroked();
    void pixmapSizeFollowsRatio_data();
    void pixmapSizeFollowsRatio();
    void pixmapIsDrawnInTheColour();
    void strokeWidthChangesTheDrawing();
    void sameArgumentsReadNoFile();
    void alphaGivesSecondEntryWithSameDrawing();
    void unknownIconLoggedOnce();
    void brokenIconLoggedOnce();
    void invalidRequestsAreNotCached_data();
    void invalidRequestsAreNotCached();

private:
    // Holds the probe sources and the compiled resource file, which must stay there because it is
    // registered again during the run.
    QTemporaryDir m_dir;
    // Path of the compiled resource file; empty until initTestCase() gets as far as compiling it.
    QString m_rcc;
};

void tst_Icons::initTestCase()
{
    g_log = std::make_unique<orvel::test::LogCapture>();

    const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/rcc";
    if (!QFileInfo::exists(rcc))
        QSKIP("rcc is needed to add icons at run time");
    QVERIFY(m_dir.isValid());
    // QFile creates no folders, so the writes below need this one first.
    QDir(m_dir.path()).mkpath(QStringLiteral("icons/tabler"));
    // True only when every byte was accepted.
    const auto write = [this](const QString &name, const QByteArray &data) {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    };
    // A valid drawing under a name of its own, so it can be taken away at run time without
    // touching the shipped icons.
    QVERIFY(write("icons/tabler/probe-cached.svg", tablerSource("home")));
    // Cut off inside an attribute: the file is found and read, but does not parse, which keeps
    // this failure apart from a missing icon.
    QVERIFY(write("icons/tabler/probe-broken.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><path d="));
    // The prefix "/" and these relative names place the probes under :/icons/tabler/, the folder
    // of the shipped icons, so they can be requested by bare name like any other.
    QVERIFY(write("probe.qrc", "<RCC><qresource prefix=\"/\">"
                               "<file>icons/tabler/probe-cached.svg</file>"
                               "<file>icons/tabler/probe-broken.svg</file>"
                               "</qresource></RCC>"));
    m_rcc = m_dir.filePath("probe.rcc");
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    // --binary yields a file that QResource can load at run time, instead of C++ source to be
    // built in.
    process.start(rcc, {"--binary", "-o", m_rcc, "probe.qrc"});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QResource::registerResource(m_rcc));
    // Registering succeeds for any well-formed file; this shows that the probe is at the expected
    // path.
    QVERIFY(QFile::exists(":/icons/tabler/probe-cached.svg"));
}

void tst_Icons::cleanupTestCase()
{
    // Released here and not at static destruction, which comes after the application object is
    // gone.
    g_log.reset();
}

void tst_Icons::init()
{
    // Runs before every test and every data row, so exact comparisons with uiMessages() see only
    // that row's messages.
    g_log->clear();
}

void tst_Icons::cacheKey_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("stroke");
    QTest::addColumn<QString>("key");
    // The key is name, logical size, colour as #aarrggbb, ratio and stroke, the last two with two
    // decimals. A colour given without alpha is opaque, hence the leading ff.
    QTest::newRow("example") << "home" << 15 << QColor("#677181") << 1.5 << 0.0
                             << "home|15|#ff677181|1.50|0.00";
    // Alpha 128 is hexadecimal 80, and 11, 14, 20 are 0b, 0e, 14.
    QTest::newRow("alpha and stroke") << "arrow-right" << 16 << QColor(11, 14, 20, 128) << 1.25
                                      << 1.5 << "arrow-right|16|#800b0e14|1.25|1.50";
    // 1.3333 becomes 1.33, so ratios that differ only beyond the second decimal share an entry.
    QTest::newRow("ratio rounded") << "news" << 20 << QColor(Qt::white) << 1.3333 << 2.0
                                   << "news|20|#ffffffff|1.33|2.00";
}

void tst_Icons::cacheKey()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(QColor, colour);
    QFETCH(double, ratio);
    QFETCH(double, stroke);
    QFETCH(QString, key);
    QCOMPARE(theme::iconCacheKey(name, size, colour, ratio, stroke), key);
}

void tst_Icons::svgIsRecolouredAndRestroked_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<double>("stroke");
    QTest::addColumn<QString>("colourText");
    QTest::addColumn<QString>("strokeText");
    // Zero and negative widths both mean that the file's own width of 2 stays.
    QTest::newRow("file's width") << QColor(theme::color::textDim) << 0.0 << "#677181"
                                  << "stroke-width=\"2\"";
    QTest::newRow("negative keeps width") << QColor(theme::color::ink) << -1.0 << "#0b0e14"
                                          << "stroke-width=\"2\"";
    QTest::newRow("1.5") << QColor(theme::color::text) << 1.5 << "#e8ebf0"
                         << "stroke-width=\"1.5\"";
    // Widths are written without trailing zeros: 1.0 becomes "1", not "1.0".
    QTest::newRow("1") << QColor(theme::color::accent) << 1.0 << "#6b9bd4" << "stroke-width=\"1\"";
    QTest::newRow("2.5") << QColor(theme::color::danger) << 2.5 << "#c25048"
                         << "stroke-width=\"2.5\"";
    QTest::newRow("alpha does not reach the svg") << QColor(0x67, 0x71, 0x81, 128) << 0.0
                                                  << "#677181" << "stroke-width=\"2\"";
}

void tst_Icons::svgIsRecolouredAndRestroked()
{
    QFETCH(QColor, colour);
    QFETCH(double, stroke);
    QFETCH(QString, colourText);
    QFETCH(QString, strokeText);

    const QByteArray source = tablerSource("settings");
    const QString svg = QString::fromUtf8(theme::iconSvg("settings", colour, stroke));
    QVERIFY(!svg.contains(QLatin1String("currentColor")));
    // Equal counts show that each currentColor was replaced, not just the first one.
    QCOMPARE(svg.count(colourText), int(source.count("currentColor")));
    QCOMPARE(svg.count(strokeText), int(source.count("stroke-width=\"2\"")));
    // In rows that keep the width, the expected text is the source's own, so its absence can be
    // asked for only when the width changes.
    if (strokeText != QLatin1String("stroke-width=\"2\""))
        QVERIFY(!svg.contains(QLatin1String("stroke-width=\"2\"")));
    QVERIFY(uiMessages().isEmpty());
}

void tst_Icons::pixmapSizeFollowsRatio_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("physical");
    // The physical side is size times ratio, rounded: 15 × 1.25 = 18.75 gives 19, 15 × 1.5 = 22.5
    // gives 23, and 15 × 1.75 = 26.25 gives 26.
    QTest::newRow("15 at 1.25") << 15 << 1.25 << 19;
    QTest::newRow("15 at 1.5, half rounds up") << 15 << 1.5 << 23;
    QTest::newRow("16 at 1") << 16 << 1.0 << 16;
    QTest::newRow("24 at 2") << 24 << 2.0 << 48;
    QTest::newRow("15 at 1.75") << 15 << 1.75 << 26;
}

void tst_Icons::pixmapSizeFollowsRatio()
{
    QFETCH(int, size);
    QFETCH(double, ratio);
    QFETCH(int, physical);
    const QPixmap pixmap = theme::iconPixmap("home", size, theme::color::text, ratio);
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.size(), QSize(physical, physical));
    // The ratio must be stored in the pixmap, or painters would show it at its physical size.
    QCOMPARE(pixmap.devicePixelRatio(), ratio);
    QVERIFY(pixmap.hasAlphaChannel());
    // The drawing covers the logical square, not just its top-left part.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int right = 0, bottom = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Faint antialiased pixels do not count as drawing.
            if (qAlpha(image.pixel(x, y)) > 64) {
                right = qMax(right, x);
                bottom = qMax(bottom, y);
            }
        }
    }
    // For 24 at ratio 2 the limit is 48 × 3 / 4 = 36, while a drawing made at the logical size
    // would end by pixel 23.
    QVERIFY2(right >= physical * 3 / 4 && bottom >= physical * 3 / 4,
             qPrintable(QStringLiteral("drawing ends at %1,%2").arg(right).arg(bottom)));
}

void tst_Icons::pixmapIsDrawnInTheColour()
{
    const QColor colour = theme::color::danger;
    const QImage image = theme::iconPixmap("shield-check", 24, colour, 2.0)
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Only solid pixels are compared, since rounding at partly transparent edges can shift
            // their colour.
            if (qAlpha(pixel) == 255) {
                ++opaque;
                QCOMPARE(QColor(pixel).name(), colour.name());
            }
        }
    }
    // Without this count an empty pixmap would pass, as the loop would compare nothing.
    QVERIFY2(opaque > 20, "the icon has almost no solid stroke");
}

void tst_Icons::strokeWidthChangesTheDrawing()
{
    const QColor colour = theme::color::text;
    const qint64 thin = alphaSum(theme::iconPixmap("world", 24, colour, 2.0, 1.0));
    const qint64 normal = alphaSum(theme::iconPixmap("world", 24, colour, 2.0, 0.0));
    const qint64 same = alphaSum(theme::iconPixmap("world", 24, colour, 2.0, 2.0));
    const qint64 thick = alphaSum(theme::iconPixmap("world", 24, colour, 2.0, 3.0));
    // Rules out a null pixmap, which would sum to 0 and still be less than the normal one.
    QVERIFY(thin > 0);
    QVERIFY2(thin < normal && normal < thick, "stroke width did not reach the drawing");
    // Width 2 is the file's own: the same drawing under its own key.
    QCOMPARE(same, normal);
}

void tst_Icons::sameArgumentsReadNoFile()
{
    const QColor colour = theme::color::accent;
    const QPixmap first = theme::iconPixmap("probe-cached", 20, colour, 1.25);
    QVERIFY(!first.isNull());
    const int entries = theme::iconCacheSize();

    // With the file gone, the same request is still served, so it read none.
    QVERIFY(QResource::unregisterResource(m_rcc));
    // Guards the test itself: if the file were still there, the next request would prove nothing.
    QVERIFY(!QFile::exists(":/icons/tabler/probe-cached.svg"));
    const QPixmap second = theme::iconPixmap("probe-cached", 20, colour, 1.25);
    // QPixmap copies that share their data have the same cacheKey(), so equality means the stored
    // pixmap came back and not a fresh, identical drawing.
    QCOMPARE(second.cacheKey(), first.cacheKey());
    QCOMPARE(theme::iconCacheSize(), entries);
    QVERIFY(uiMessages().isEmpty());

    // Another colour is another key, and that one needs the file.
    QVERIFY(theme::iconPixmap("probe-cached", 20, theme::color::text, 1.25).isNull());
    QCOMPARE(uiMessages(), QStringList{"Icon not in resources: \"probe-cached\""});
    // Test slots run in declaration order, and brokenIconLoggedOnce() still needs the probes.
    QVERIFY(QResource::registerResource(m_rcc));
}

void tst_Icons::alphaGivesSecondEntryWithSameDrawing()
{
    const QColor opaque = theme::color::online;
    QColor translucent = opaque;
    translucent.setAlpha(128);
    const int before = theme::iconCacheSize();
    const QPixmap a = theme::iconPixmap("download", 18, opaque, 1.5);
    const QPixmap b = theme::iconPixmap("download", 18, translucent, 1.5);
    // Alpha is part of the key, so each colour adds an entry; no other test asks for this icon at
    // size 18.
    QCOMPARE(theme::iconCacheSize(), before + 2);
    QVERIFY(a.cacheKey() != b.cacheKey());
    // The alpha does not reach the svg: both are drawn in the opaque colour.
    QCOMPARE(a.toImage(), b.toImage());
}

void tst_Icons::unknownIconLoggedOnce()
{
    const int before = theme::iconCacheSize();
    QVERIFY(theme::iconPixmap("no-such-icon", 16, theme::color::text, 1.0).isNull());
    QVERIFY(theme::iconPixmap("no-such-icon", 16, theme::color::text, 1.0).isNull());
    QVERIFY(theme::iconPixmap("no-such-icon", 16, theme::color::text, 1.0).isNull());
    // Three requests give one message and one new entry: the null result is cached too, and later
    // requests are answered from it without logging.
    QCOMPARE(uiMessages(), QStringList{"Icon not in resources: \"no-such-icon\""});
    QCOMPARE(theme::iconCacheSize(), before + 1);
}

void tst_Icons::brokenIconLoggedOnce()
{
    if (m_rcc.isEmpty())
        QSKIP("no run-time resources");
    const int before = theme::iconCacheSize();
    QVERIFY(theme::iconPixmap("probe-broken", 16, theme::color::text, 1.0).isNull());
    QVERIFY(theme::iconPixmap("probe-broken", 16, theme::color::text, 1.0).isNull());
    // The message differs from that of a missing icon, and this failure is cached and logged once
    // in the same way.
    QCOMPARE(uiMessages(), QStringList{"Icon failed to parse: \"probe-broken\""});
    QCOMPARE(theme::iconCacheSize(), before + 1);
}

void tst_Icons::invalidRequestsAreNotCached_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::newRow("empty name") << "" << 16;
    QTest::newRow("size 0") << "home" << 0;
    QTest::newRow("negative size") << "home" << -4;
    // With no message expected either, this row shows that a bad size is refused before the icon
    // is looked up.
    QTest::newRow("unknown and size 0") << "no-such-icon-either" << 0;
}

void tst_Icons::invalidRequestsAreNotCached()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    const int before = theme::iconCacheSize();
    QVERIFY(theme::iconPixmap(name, size, theme::color::text, 1.0).isNull());
    // Unlike a missing or broken icon, an invalid request leaves no entry.
    QCOMPARE(theme::iconCacheSize(), before);
    QVERIFY(uiMessages().isEmpty());
}

// Supplies the application object that QPixmap needs.
QTEST_MAIN(tst_Icons)
#include "tst_icons.moc"
