// The progress track: clamping, the forward glide and the jump back, the
// sweep, the animation switch, and what each value paints.

#include "pages/progresstrack.h"
#include "theme/motion.h"
#include "theme/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QtTest>

#include <limits>

using namespace orvel;

namespace {

QImage render(ProgressTrack &track)
{
    return track.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Turns a theme colour into the packed form that QImage::pixel() returns, so the two compare as
// plain integers.
QRgb rgb(const QColor &colour)
{
    return colour.rgb();
}

} // namespace

class TestProgressTrack : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void construction();
    void determinatePainting_data();
    void determinatePainting();
    void glidesForwardJumpsBack();
    void unchangedValueKeepsGlide();
    void switchOffMidGlide();
    void sweepLength_data();
    void sweepLength();
    void sweep();
    void sweepPainting();
    void accessibleValue_data();
    void accessibleValue();
};

void TestProgressTrack::init()
{
    // Animations are on by default here, since most of these tests watch movement. Those that need
    // a settled picture turn them off in their own body.
    theme::setAnimationsEnabled(true);
}

void TestProgressTrack::cleanup()
{
    theme::setAnimationsEnabled(true);
}

void TestProgressTrack::construction()
{
    ProgressTrack track;
    QCOMPARE(track.height(), 4);
    QCOMPARE(track.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(track.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(track.value(), 0.0);
    QVERIFY(!track.isIndeterminate());
    track.setThickness(3);
    QCOMPARE(track.height(), 3);
    // Thickness has a floor of one pixel: 3 is kept, while 0 and -4 both give a height of 1.
    track.setThickness(0);
    QCOMPARE(track.height(), 1);
    track.setThickness(-4);
    QCOMPARE(track.height(), 1);
    QCOMPARE(QAccessible::queryAccessibleInterface(&track)->role(), QAccessible::ProgressBar);
}

void TestProgressTrack::determinatePainting_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("stored");
    QTest::addColumn<int>("filled"); // on a 200-pixel track

    QTest::newRow("half") << 0.5 << 0.5 << 100;
    QTest::newRow("above one clamps to full") << 1.7 << 1.0 << 200;
    QTest::newRow("below zero clamps to none") << -0.2 << 0.0 << 0;
    // On 200 pixels 0.004 is 0.8 of a pixel and rounds up to 1, while 0.002 in the next row is 0.4
    // and rounds to 0. The stored value keeps its precision in both; only the painting rounds.
    QTest::newRow("a sliver rounds to one pixel") << 0.004 << 0.004 << 1;
    QTest::newRow("less than half a pixel") << 0.002 << 0.002 << 0;
    // NaN compares false against both bounds, so a plain range check would let it through. It has
    // to be stored as 0.
    QTest::newRow("not a number draws none") << std::numeric_limits<double>::quiet_NaN() << 0.0
                                             << 0;
}

void TestProgressTrack::determinatePainting()
{
    QFETCH(double, value);
    QFETCH(double, stored);
    QFETCH(int, filled);

    // Without a glide the shown value equals the stored one at once, so the picture can be checked
    // right away.
    theme::setAnimationsEnabled(false);
    ProgressTrack track;
    track.resize(200, 4);
    if (stored == 0.0)
        track.setValue(0.6); // so that a clamp to 0 has something to undo
    track.setValue(value);
    QCOMPARE(track.value(), stored);
    QCOMPARE(track.shownValue(), stored);

    const QImage image = render(track);
    for (int x = 0; x < 200; ++x) {
        QRgb expected = rgb(theme::color::panelSunken);
        // The last two filled pixels are the bright tip. A fill of 100 has accent on 0 to 97,
        // bright on 98 and 99 and the sunken colour from 100 on; a fill of 1 is all tip.
        if (x < filled)
            expected = x >= filled - 2 ? rgb(theme::color::accentBright) : rgb(theme::color::accent);
        QVERIFY2(image.pixel(x, 2) == expected,
                 qPrintable(QStringLiteral("pixel %1 of a %2-pixel fill").arg(x).arg(filled)));
    }
}

void TestProgressTrack::glidesForwardJumpsBack()
{
    ProgressTrack track;
    track.setValue(0.8);
    QVERIFY2(track.isGliding(), "a forward step glides");
    // No event loop has run since setValue, so the glide cannot have arrived yet. The next line
    // turns the loop until it does.
    QVERIFY(track.shownValue() < 0.8);
    QTRY_COMPARE(track.shownValue(), 0.8);

    // A new job: from 0.8 down to 0.3 at once.
    track.setValue(0.3);
    QCOMPARE(track.shownValue(), 0.3);
    QVERIFY2(!track.isGliding(), "a step back must not animate");

    // And a step back in the middle of a glide stops it.
    track.setValue(0.9);
    QVERIFY(track.isGliding());
    track.setValue(0.1);
    QVERIFY(!track.isGliding());
    QCOMPARE(track.shownValue(), 0.1);
}

void TestProgressTrack::unchangedValueKeepsGlide()
{
    ProgressTrack track;
    track.setValue(0.5);
    QTRY_COMPARE(track.shownValue(), 0.5);
    // qFuzzyCompare treats doubles as equal when they differ by about one part in 10^12 or less.
    // Here the difference is two parts in 10^15, so the track must take it as no change.
    track.setValue(0.5 + 1e-15);
    QVERIFY2(!track.isGliding(), "a value equal under the fuzzy compare restarted the glide");
    QCOMPARE(track.value(), 0.5);
}

void TestProgressTrack::switchOffMidGlide()
{
    ProgressTrack track;
    track.setValue(0.9);
    QVERIFY(track.isGliding());
    // Turning the switch off must finish a running glide on its target, not freeze it halfway. The
    // later step to 0.95 shows that new values then land directly.
    theme::setAnimationsEnabled(false);
    QVERIFY(!track.isGliding());
    QCOMPARE(track.shownValue(), 0.9);
    track.setValue(0.95);
    QCOMPARE(track.shownValue(), 0.95);
}

void TestProgressTrack::sweepLength_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("length");

    QTest::newRow("150") << 150 << 60;
    // The length is a quarter of the width, rounded down, with a minimum of 60. At 240 both rules
    // give 60; 247 / 4 is 61.75 and becomes 61; a width of 0 still gives 60.
    QTest::newRow("240, the crossover") << 240 << 60;
    QTest::newRow("247") << 247 << 61;
    QTest::newRow("600") << 600 << 150;
    QTest::newRow("0") << 0 << 60;
}

void TestProgressTrack::sweepLength()
{
    QFETCH(int, width);
    QFETCH(int, length);
    QCOMPARE(ProgressTrack::sweepLength(width), length);
}

void TestProgressTrack::sweep()
{
    ProgressTrack track;
    QVERIFY(!track.isSweeping());
    track.setIndeterminate(true);
    QVERIFY(track.isIndeterminate());
    QVERIFY(track.isSweeping());

    theme::setAnimationsEnabled(false);
    QVERIFY2(!track.isSweeping(), "the switch must stop the sweep");
    theme::setAnimationsEnabled(true);
    QVERIFY2(track.isSweeping(), "the switch must restart the sweep");

    // Turning the switch on again must restart only a track that is still indeterminate, so the
    // mode is left before the switch is toggled.
    track.setIndeterminate(false);
    QVERIFY(!track.isSweeping());
    theme::setAnimationsEnabled(false);
    theme::setAnimationsEnabled(true);
    QVERIFY2(!track.isSweeping(), "the switch started a sweep on a determinate track");

    theme::setAnimationsEnabled(false);
    // The opposite order to the start of this test: the mode is set while the switch is already
    // off.
    track.setIndeterminate(true);
    QVERIFY2(!track.isSweeping(), "a sweep started with animations off");
}

void TestProgressTrack::sweepPainting()
{
    // A determinate fill must not show through the sweep.
    theme::setAnimationsEnabled(false);
    ProgressTrack track;
    track.resize(600, 4);
    // A full fill would colour the whole track, so any part of it showing through would be caught
    // by the samples below.
    track.setValue(1.0);
    track.setIndeterminate(true);
    QImage image = render(track);
    // With the phase at rest (0) the segment lies left of the track.
    for (int x = 0; x < 600; x += 7)
        QCOMPARE(image.pixel(x, 1), rgb(theme::color::panelSunken));

    theme::setAnimationsEnabled(true);
    // Somewhere in the loop the segment crosses the middle of the track.
    QTRY_VERIFY(render(track).pixel(300, 1) != rgb(theme::color::panelSunken));
}

void TestProgressTrack::accessibleValue_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("percent");
    QTest::newRow("none") << 0.0 << 0.0;
    QTest::newRow("part") << 0.425 << 42.5;
    QTest::newRow("beyond the end") << 1.7 << 100.0;
}

void TestProgressTrack::accessibleValue()
{
    QFETCH(double, value);
    QFETCH(double, percent);
    ProgressTrack track;
    // Starting from 0.9 makes every row a real change, including the one that ends at 0. The row
    // for 1.7 then steps forward to 1.0 and is read before a glide could end, so the accessible
    // value must report the target and not the position shown.
    track.setValue(0.9);
    track.setValue(value);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&track);
    QAccessibleValueInterface *values = accessible->valueInterface();
    // valueInterface() may return null. QVERIFY2 leaves the test in that case, before the pointer
    // is used.
    QVERIFY2(values, "the track offers no value to screen readers");
    QCOMPARE(values->currentValue().toDouble(), percent);
    QCOMPARE(values->minimumValue().toDouble(), 0.0);
    QCOMPARE(values->maximumValue().toDouble(), 100.0);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Progress"));
    QVERIFY2(!accessible->text(QAccessible::Description).contains(QLatin1Char('%')),
             "the value still hides in the description");
}

// As widgets are tested, main() has to create a QApplication, which this macro does.
QTEST_MAIN(TestProgressTrack)
#include "tst_progresstrack.moc"
