// The word-mark view: where the image comes from, its size at a screen
// ratio other than 1, and the warnings for missing and broken images.
// Runs at a scale factor of 1.5, where rounding and blur faults show.

#include "support/logcapture.h"
#include "widgets/logoview.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace orvel;

namespace {

// Created in initTestCase and released by main before the QApplication goes, so it is not left to
// static destruction. Tests share it, and init empties it before each run.
std::unique_ptr<orvel::test::LogCapture> g_log;

// The logical width an image shows at when scaled to height device pixels.
int expectedWidth(const QString &resource, int height, double ratio)
{
    // Scaling comes first and the division after, because rounding in logical pixels can give
    // another width. A 100 x 30 image at height 24 and ratio 1.5 is scaled to 120 x 36, and 120 /
    // 1.5 gives 80. An image that does not load stays null and yields 0.
    const QImage image(resource);
    const QImage scaled = image.scaledToHeight(qRound(height * ratio), Qt::SmoothTransformation);
    return qRound(scaled.width() / ratio);
}

} // namespace

class TestLogoView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loads_data();
    void loads();
    void failures_data();
    void failures();
    void failureAfterSuccessClears();
    void passiveToMouse();
};

void TestLogoView::initTestCase()
{
    g_log = std::make_unique<orvel::test::LogCapture>();
    // The expected sizes are worked out for 1.5. If the platform ignores the factor, the failure
    // here makes Qt Test skip the test functions.
    QCOMPARE(qApp->devicePixelRatio(), 1.5);
}

void TestLogoView::init()
{
    // Qt Test calls this before each data row too, so a warning from one row cannot count against
    // the next.
    g_log->clear();
}

void TestLogoView::loads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("expectedHeight");

    QTest::newRow("Qt resource, used without lookup") << ":/images/orvel-wordmark.png" << 24 << 24;
    QTest::newRow("relative path, looked up") << "images/coldmeridian-wordmark.png" << 120 << 120;
    QTest::newRow("height 0 acts as 1") << ":/images/orvel-wordmark.png" << 0 << 1;
    QTest::newRow("negative height acts as 1") << ":/images/orvel-wordmark.png" << -5 << 1;
}

void TestLogoView::loads()
{
    QFETCH(QString, path);
    QFETCH(int, height);
    QFETCH(int, expectedHeight);

    // The test's own answer to the lookup: a path without a leading colon must show the same image
    // as that path under ":/".
    const QString resource = path.startsWith(QLatin1Char(':')) ? path : QStringLiteral(":/") + path;
    const double ratio = 1.5;
    LogoView view;
    view.setLogo(path, height);

    QVERIFY2(g_log->messages(QStringLiteral("orvel.ui")).isEmpty(),
             qPrintable(g_log->lines().join(QLatin1Char('\n'))));
    const int width = expectedWidth(resource, expectedHeight, ratio);
    // A null image would give 0 here, and a view that loaded nothing could then match it.
    QVERIFY(width > 0);
    QCOMPARE(view.size(), QSize(width, expectedHeight));
    // Equal limits keep a layout from stretching or squeezing the image.
    QCOMPARE(view.minimumSize(), view.maximumSize());
    QCOMPARE(view.sizeHint(), QSize(width, expectedHeight));

    // Drawn at device resolution, not blown up from a logical-size copy.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QPixmap shot = view.grab();
    QCOMPARE(shot.devicePixelRatio(), ratio);
    const QImage image = shot.toImage().convertToFormat(QImage::Format_ARGB32);
    // The grab is in device pixels: height 24 gives 36 rows, 120 gives 180, and 1 gives 2, since
    // 1.5 rounds up.
    QCOMPARE(image.height(), qRound(expectedHeight * ratio));
}

void TestLogoView::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("warning");

    QTest::newRow("missing") << "images/no-such-mark.png" << "Logo not found: \"images/no-such-mark.png\"";
    // A path that starts with a colon skips the lookup, so a missing one only fails at decoding
    // and gets the other message.
    QTest::newRow("missing resource") << ":/images/no-such-mark.png"
                                      << "Logo could not be decoded: \":/images/no-such-mark.png\"";
    // "@garbage" is a marker. failures() swaps it for the path of a real file, which is known only
    // at run time.
    QTest::newRow("not an image") << "@garbage" << "Logo could not be decoded: \"@garbage\"";
    QTest::newRow("no name: nothing shown, nothing logged") << "" << "";
}

void TestLogoView::failures()
{
    QFETCH(QString, path);
    QFETCH(QString, warning);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (path == QLatin1String("@garbage")) {
        path = dir.filePath(QStringLiteral("broken.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The bytes open with the PNG signature and then break off into text, so the file looks
        // like a PNG until it is decoded.
        file.write("\x89PNG\r\n\x1a\n not really");
        file.close();
        warning.replace(QLatin1String("@garbage"), path);
    }

    LogoView view;
    view.setLogo(path, 30);
    // A failed logo takes no width but keeps the height it was asked for.
    QCOMPARE(view.size(), QSize(0, 30));
    QCOMPARE(view.sizeHint(), QSize(0, 30));
    const QStringList expected = warning.isEmpty() ? QStringList()
                                                   : QStringList{QStringLiteral("WARN ") + warning};
    // The whole list is compared, so a second warning fails the test as surely as a missing one.
    QCOMPARE(g_log->lines(QStringLiteral("orvel.ui")), expected);
}

void TestLogoView::failureAfterSuccessClears()
{
    LogoView view;
    view.setLogo(QStringLiteral(":/images/orvel-wordmark.png"), 24);
    QVERIFY(view.width() > 0);
    // The same view is used again: the size of the first image must not outlive the failed second
    // load.
    view.setLogo(QStringLiteral("images/no-such-mark.png"), 24);
    QCOMPARE(view.size(), QSize(0, 24));
    QCOMPARE(view.sizeHint(), QSize(0, 24));
}

void TestLogoView::passiveToMouse()
{
    LogoView view;
    QVERIFY(view.testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(view.property("captionPassthrough"), QVariant(true));
    QCOMPARE(view.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(view.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

int main(int argc, char **argv)
{
    // Qt reads this variable while the application object is built, so it must be set first.
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication app(argc, argv);
    TestLogoView test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int result = QTest::qExec(&test, argc, argv);
    // Done by hand because app is a local of main and is destroyed before statics are.
    g_log.reset();
    return result;
}

#include "tst_logoview.moc"
