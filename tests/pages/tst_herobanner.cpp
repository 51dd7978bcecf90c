// The hero picture: the generated night scene (deterministic per size, its
// ridges and motes), the frame cache, and artwork with its fallbacks.

#include "pages/herobanner.h"
#include "support/logcapture.h"
#include "theme/theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace orvel;

namespace {

// Checks HeroBanner in two ways: its static functions are called directly with a size and a pixel
// ratio, and a live widget is then grabbed and compared with what those functions return. A grab
// paints the widget, and painting builds the cached frame that frame() hands out, so tests grab
// before they look at it. Pictures are compared as pixels after one conversion to RGB32, while
// reuse of a frame is checked through its cache key. Artwork is written into a temporary directory
// and messages are read from a log capture, both made anew before a test or data row runs.
QImage imageOf(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

// Two halves of clearly different colours, so the crop shows in the frame.
bool writeArtwork(const QString &path, const QSize &size)
{
    // A QImage starts with undefined pixels, so the two rectangles must cover it fully. The right
    // half takes the remainder of the integer division: a width of 5 gives 2 red columns and 3
    // blue ones.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, size.width() / 2, size.height()), QColor(200, 40, 40));
    p.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()),
               QColor(40, 40, 200));
    // The painter has to be finished before the image it draws on is saved.
    p.end();
    return image.save(path, "PNG");
}

} // namespace

class tst_HeroBanner : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sceneIsDeterministic_data();
    void sceneIsDeterministic();
    void seedAndSizeChangeTheScene();
    void moteCount_data();
    void moteCount();
    void ridgesRunPastBothEdges();
    void placeholderAtDeviceResolution_data();
    void placeholderAtDeviceResolution();
    void artworkCoversTheFrame_data();
    void artworkCoversTheFrame();
    void artworkFallbacks_data();
    void artworkFallbacks();
    void sameArtworkPathLoadsOnce();
    void frameIsCachedPerSize();
    void paintShowsTheShadedFrame();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<orvel::test::LogCapture> m_log;
};

// Qt Test calls this before each test function and before each data row, so log counts start from
// zero and files written by one row are not seen by the next.
void tst_HeroBanner::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_log = std::make_unique<orvel::test::LogCapture>();
}

void tst_HeroBanner::cleanup()
{
    m_log.reset();
    m_dir.reset();
}

void tst_HeroBanner::sceneIsDeterministic_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("1000x520") << QSize(1000, 520) << 1.0;
    QTest::newRow("640x360 at 1.5") << QSize(640, 360) << 1.5;
    QTest::newRow("tall 300x700 at 2") << QSize(300, 700) << 2.0;
}

void tst_HeroBanner::sceneIsDeterministic()
{
    QFETCH(QSize, size);
    QFETCH(qreal, ratio);
    // Both calls leave out the seed, so they share the default one. A scene drawn from a global or
    // time-based random source would fail the comparison below.
    const QImage first = imageOf(HeroBanner::renderPlaceholder(size, ratio));
    const QImage second = imageOf(HeroBanner::renderPlaceholder(size, ratio));
    QVERIFY2(first == second, "the same size and ratio gave different pixels");

    // Not a flat fill: the ridges are darker than the sky above them.
    const QColor sky = first.pixelColor(first.width() / 2, first.height() / 5);
    // The second row from the bottom, where the nearest ridge covers the sky. For 1000x520 the two
    // samples are at (500, 104) and (500, 518).
    const QColor ground = first.pixelColor(first.width() / 2, first.height() - 2);
    QVERIFY2(sky != ground, "the scene has no ridges");
}

void tst_HeroBanner::seedAndSizeChangeTheScene()
{
    const QSize size(800, 450);
    const QImage base = imageOf(HeroBanner::renderPlaceholder(size, 1.0));
    const QImage otherSeed = imageOf(HeroBanner::renderPlaceholder(size, 1.0, 12345));
    QVERIFY2(base != otherSeed, "another seed drew the same scene");

    // Another size is a scene of its own, not a stretched copy: the trees
    // and motes fall elsewhere relative to the picture.
    const PlaceholderScene a = HeroBanner::generateScene(size);
    const PlaceholderScene b = HeroBanner::generateScene(QSize(900, 450));
    QCOMPARE(a.ridges.size(), 3);
    QCOMPARE(b.ridges.size(), 3);
    bool differs = false;
    // The loop indexes both ridges with the tree count of the first, so it relies on the two
    // having equally many trees. Positions are divided by their own width: a tree at 400 of 800
    // and one at 450 of 900 are both 0.5 and count as the same place.
    for (int i = 0; i < a.ridges.first().trees.size() && !differs; ++i) {
        const double ax = a.ridges.first().trees.at(i).x / 800.0;
        const double bx = b.ridges.first().trees.at(i).x / 900.0;
        // qFuzzyCompare compares relative to the size of its arguments and does not work near
        // zero, so both values are moved up by one.
        differs = !qFuzzyCompare(1.0 + ax, 1.0 + bx);
    }
    QVERIFY2(differs || a.motes.size() != b.motes.size(), "another size gave the same layout");
}

void tst_HeroBanner::moteCount_data()
{
    // The expected counts fit one mote per 5200 square pixels, rounded down: 1000 x 520 is 520000,
    // which gives 100, and 100 x 50 is 5000, which gives none.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("motes");
    QTest::newRow("1000x520") << QSize(1000, 520) << 100;
    QTest::newRow("1400x850 truncates 228.8") << QSize(1400, 850) << 228;
    QTest::newRow("exactly one") << QSize(5200, 1) << 1;
    QTest::newRow("below one") << QSize(100, 50) << 0;
    QTest::newRow("empty") << QSize(0, 0) << 0;
}

void tst_HeroBanner::moteCount()
{
    QFETCH(QSize, size);
    QFETCH(int, motes);
    const PlaceholderScene scene = HeroBanner::generateScene(size);
    QCOMPARE(scene.motes.size(), motes);
    // Opacity may reach both ends of its range, while radius and position stay below their upper
    // limit. In the 5200x1 row the centre's y must therefore lie in 0 to just under 1. With no
    // motes the loop has nothing to check.
    for (const SceneMote &mote : scene.motes) {
        QVERIFY2(mote.alpha >= 8 && mote.alpha <= 33, qPrintable(QString::number(mote.alpha)));
        QVERIFY(mote.radius >= 0.4 && mote.radius < 1.5);
        QVERIFY(mote.centre.x() >= 0 && mote.centre.x() < size.width());
        QVERIFY(mote.centre.y() >= 0 && mote.centre.y() < size.height());
    }
}

void tst_HeroBanner::ridgesRunPastBothEdges()
{
    const QSize size(1000, 520);
    const PlaceholderScene scene = HeroBanner::generateScene(size);
    const QList<int> counts{46, 34, 24};
    QCOMPARE(scene.ridges.size(), counts.size());
    // Starting at zero also requires the first ridge to have a horizon above zero. Later ridges
    // must each have a larger value than the one before, which is the order they are drawn in.
    double previousHorizon = 0;
    for (int r = 0; r < counts.size(); ++r) {
        const SceneRidge &ridge = scene.ridges.at(r);
        QCOMPARE(ridge.treeCount, counts.at(r));
        // Indexes run from -1 to treeCount + 1, which makes three more trees than the count: 46
        // gives 49 trees, numbered -1 to 47. The extra ones carry the ridge past both edges, so no
        // gap shows at the sides.
        QCOMPARE(ridge.trees.size(), counts.at(r) + 3);
        QCOMPARE(ridge.trees.first().index, -1);
        QCOMPARE(ridge.trees.last().index, counts.at(r) + 1);
        QVERIFY2(ridge.trees.first().x < 0, "the first tree does not start left of the picture");
        QVERIFY2(ridge.trees.last().x > size.width(), "the last tree does not end right of it");
        QVERIFY2(ridge.horizon > previousHorizon, "ridges are not drawn far to near");
        previousHorizon = ridge.horizon;
    }
}

void tst_HeroBanner::placeholderAtDeviceResolution_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("device");
    QTest::newRow("1.0") << QSize(400, 320) << 1.0 << QSize(400, 320);
    // 333 x 1.5 is 499.5 and 221 x 1.5 is 331.5. Truncating would give 499x331 and leave the frame
    // a pixel short each way.
    QTest::newRow("1.5 halves round up") << QSize(333, 221) << 1.5 << QSize(500, 332);
    QTest::newRow("1.25") << QSize(1400, 850) << 1.25 << QSize(1750, 1063);
    QTest::newRow("2.0") << QSize(1400, 850) << 2.0 << QSize(2800, 1700);
}

void tst_HeroBanner::placeholderAtDeviceResolution()
{
    QFETCH(QSize, size);
    QFETCH(qreal, ratio);
    QFETCH(QSize, device);
    const QPixmap frame = HeroBanner::renderPlaceholder(size, ratio);
    // QPixmap::size() counts device pixels, not logical ones, so it is compared with the scaled
    // size.
    QCOMPARE(frame.size(), device);
    QCOMPARE(frame.devicePixelRatio(), ratio);
}

void tst_HeroBanner::artworkCoversTheFrame_data()
{
    QTest::addColumn<QSize>("artwork");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("ratio");
    // The frame is 600x300 device pixels. Covering it needs the larger factor, 0.3 rather than
    // 0.2, so the artwork becomes 900x300 and loses 150 pixels on each side.
    QTest::newRow("wide artwork, cropped at the sides") << QSize(3000, 1000) << QSize(400, 200) << 1.5;
    // Scaled by two thirds to 400x800, then cut by 300 pixels at the top and at the bottom.
    QTest::newRow("tall artwork, cropped top and bottom") << QSize(600, 1200) << QSize(400, 200) << 1.0;
    QTest::newRow("small artwork, scaled up") << QSize(100, 50) << QSize(400, 200) << 2.0;
}

void tst_HeroBanner::artworkCoversTheFrame()
{
    QFETCH(QSize, artwork);
    QFETCH(QSize, size);
    QFETCH(qreal, ratio);
    const QString path = m_dir->filePath(QStringLiteral("hero.png"));
    QVERIFY(writeArtwork(path, artwork));

    const QPixmap frame = HeroBanner::buildFrame(QPixmap(path), size, ratio);
    QCOMPARE(frame.devicePixelRatio(), ratio);
    QCOMPARE(frame.size(), QSize(qRound(size.width() * ratio), qRound(size.height() * ratio)));

    const QImage image = imageOf(frame);
    const QColor ink = theme::color::ink;
    const QList<QPoint> corners{{0, 0}, {image.width() - 1, 0}, {0, image.height() - 1},
                                {image.width() - 1, image.height() - 1}};
    // Artwork fitted inside the frame instead of covering it would leave bars, and at least two
    // corners would show the ink background.
    for (const QPoint &corner : corners)
        QVERIFY2(image.pixelColor(corner) != ink, "the artwork leaves the background showing");
    // Centred: the seam between the halves falls in the middle.
    QVERIFY(image.pixelColor(image.width() / 2 - 3, image.height() / 2).red() > 150);
    // Three pixels off the middle keeps clear of the blended columns that smooth scaling leaves at
    // the seam. The limit of 150 lies between the strong value 200 and the weak value 40 of each
    // half.
    QVERIFY(image.pixelColor(image.width() / 2 + 3, image.height() / 2).blue() > 150);
}

void tst_HeroBanner::artworkFallbacks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QtMsgType>("level");
    QTest::newRow("empty path") << "empty" << QString() << QtInfoMsg;
    QTest::newRow("missing file") << "missing" << "No hero artwork at" << QtInfoMsg;
    QTest::newRow("not an image") << "broken" << "Hero artwork exists but could not be decoded:"
                                  << QtWarningMsg;
}

void tst_HeroBanner::artworkFallbacks()
{
    QFETCH(QString, kind);
    QFETCH(QString, logged);
    QFETCH(QtMsgType, level);

    // Stays empty for the "empty" row, which therefore tests a banner with no artwork named.
    QString path;
    if (kind == QLatin1String("missing"))
        path = m_dir->filePath(QStringLiteral("nothing-here.jpg"));
    if (kind == QLatin1String("broken")) {
        path = m_dir->filePath(QStringLiteral("broken.png"));
        // The file is closed and flushed when it goes out of scope at the end of this block,
        // before the banner reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is not a picture");
    }

    HeroBanner banner;
    banner.resize(500, 320);
    banner.setArtwork(path);
    QVERIFY(!banner.hasArtwork());
    banner.grab();

    QVERIFY(!banner.frame().isNull());
    QVERIFY2(imageOf(banner.frame())
                 == imageOf(HeroBanner::renderPlaceholder(QSize(500, 320), banner.devicePixelRatioF())),
             "the fallback is not the generated scene");

    const QStringList ui = m_log->messages(QStringLiteral("orvel.ui"));
    // With no path nothing went wrong, so no line about artwork may appear. The level column of
    // that row is not looked at.
    if (logged.isEmpty()) {
        QVERIFY2(ui.filter(QStringLiteral("hero artwork"), Qt::CaseInsensitive).isEmpty(),
                 qPrintable(ui.join('\n')));
        return;
    }
    QCOMPARE(m_log->count(logged, QStringLiteral("orvel.ui")), 1);
    bool levelSeen = false;
    for (const auto &entry : m_log->entries())
        levelSeen |= entry.message.contains(logged) && entry.type == level;
    QVERIFY2(levelSeen, "logged at the wrong level");
    if (kind == QLatin1String("missing"))
        QVERIFY(m_log->contains(QStringLiteral("- using the generated placeholder scene")));
}

void tst_HeroBanner::sameArtworkPathLoadsOnce()
{
    const QString path = m_dir->filePath(QStringLiteral("hero.png"));
    QVERIFY(writeArtwork(path, QSize(64, 32)));
    HeroBanner banner;
    banner.setArtwork(path);
    banner.setArtwork(path);
    QVERIFY(banner.hasArtwork());
    // The second call with an unchanged path must neither read the file nor log again.
    QCOMPARE(m_log->count(QStringLiteral("Loaded hero artwork from"), QStringLiteral("orvel.ui")), 1);
}

void tst_HeroBanner::frameIsCachedPerSize()
{
    HeroBanner banner;
    banner.resize(600, 340);
    banner.show();
    // On a visible widget resize() delivers its event at once. A hidden one gets it when it is
    // next shown or grabbed, which would be too late for the null check made straight after the
    // resize below.
    QVERIFY(QTest::qWaitForWindowExposed(&banner));
    banner.grab();
    // The cache key identifies a pixmap's contents: an equal key after another grab means the
    // frame was reused, not drawn again with the same result.
    const qint64 first = banner.frame().cacheKey();
    QVERIFY(!banner.frame().isNull());

    banner.grab();
    QCOMPARE(banner.frame().cacheKey(), first);

    banner.resize(600, 340); // no change of size
    banner.grab();
    QCOMPARE(banner.frame().cacheKey(), first);

    banner.resize(640, 340);
    QVERIFY2(banner.frame().isNull(), "a resize kept the old frame");
    banner.grab();
    QVERIFY(banner.frame().cacheKey() != first);
    QCOMPARE(banner.frame().size(), QSize(qRound(640 * banner.devicePixelRatioF()),
                                          qRound(340 * banner.devicePixelRatioF())));

    // New artwork drops the frame too.
    const QString path = m_dir->filePath(QStringLiteral("hero.png"));
    QVERIFY(writeArtwork(path, QSize(64, 32)));
    const qint64 scene = banner.frame().cacheKey();
    banner.setArtwork(path);
    // Checked before the next grab, so it is setArtwork() itself that drops the frame and not the
    // following paint.
    QVERIFY(banner.frame().isNull());
    banner.grab();
    QVERIFY(banner.frame().cacheKey() != scene);
}

void tst_HeroBanner::paintShowsTheShadedFrame()
{
    HeroBanner banner;
    banner.resize(500, 320);
    banner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&banner));
    const QImage painted = banner.grab().toImage().convertToFormat(QImage::Format_RGB32);

    QPixmap expected = HeroBanner::renderPlaceholder(banner.size(), banner.devicePixelRatioF());
    {
        // The pixmap carries the device pixel ratio, so the painter works in logical coordinates
        // and the overlay takes the plain widget size. The block ends the painter before the
        // pixmap is read.
        QPainter p(&expected);
        HeroBanner::paintOverlay(p, banner.size());
    }
    QCOMPARE(painted, imageOf(expected));
    QCOMPARE(imageOf(banner.shadedFrame()), imageOf(expected));

    // The shading darkens the sky at the top edge and leaves the frame alone.
    const QImage frame = imageOf(banner.frame());
    const QPoint top(250, 2);
    QVERIFY2(qGray(painted.pixel(top)) < qGray(frame.pixel(top)), "no shading at the top edge");
    // If the shading were painted onto the cached frame itself, the frame would no longer equal a
    // newly drawn scene.
    QCOMPARE(frame, imageOf(HeroBanner::renderPlaceholder(banner.size(), banner.devicePixelRatioF())));
}

QTEST_MAIN(tst_HeroBanner)
#include "tst_herobanner.moc"
