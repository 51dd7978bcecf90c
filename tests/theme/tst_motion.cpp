// The animation switch and the two helpers every animation goes through.

#include "theme/motion.h"
#include "theme/theme.h"
#include "support/logcapture.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <QWidget>
#include <QtTest>

#include <memory>

using namespace orvel;

namespace {

// Lives from initTestCase() to cleanupTestCase(). uiMessages() dereferences it without a check, so
// it must not be called outside that span.
std::unique_ptr<orvel::test::LogCapture> g_log;

QStringList uiMessages()
{
    return g_log->messages(QStringLiteral("orvel.ui"));
}

// A hover-fade widget as the title-bar buttons build one: the value follows
// the animation and the fill is painted from it.
class FadeProbe : public QWidget
{
public:
    // Connects the animation so that each value it reports is stored before the repaint is
    // requested; paintEvent() then reads the new value.
    FadeProbe()
    {
        // animateToJumpsWhenOff() samples the pixel at (4, 4), so the widget needs a size that
        // covers that point without a layout.
        setFixedSize(8, 8);
        fade.setEasingCurve(QEasingCurve::OutCubic);
        // Sender and receiver share a thread, so the slot runs inside the emission. That lets a
        // case read the value right after hover(), before the event loop turns.
        QObject::connect(&fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            value = v.toDouble();
            update();
        });
    }

    // Passes the present value as the start, so a reversal midway does not jump: at 0.4,
    // hover(false) fades from 0.4 to 0.0.
    void hover(bool on) { theme::animateTo(&fade, value, on ? 1.0 : 0.0, 110); }

    // A plain member, not a heap object. Whatever runs it must leave it alive when it stops.
    QVariantAnimation fade;
    double value = 0.0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // 0.0 gives the panel colour and 1.0 the accent. The fill covers the whole widget, so a
        // single pixel is enough to read the state.
        p.fillRect(rect(), theme::mix(theme::color::panel, theme::color::accent, value));
    }
};

// A looping pulse as the status badge keeps one: it runs while wanted and
// the switch is on, and rests at full opacity otherwise.
class PulseProbe : public QObject
{
public:
    PulseProbe()
    {
        pulse.setStartValue(0.25);
        pulse.setEndValue(1.0);
        pulse.setDuration(1400);
        // A count of -1 loops until stop() is called, so the pulse never ends by itself.
        pulse.setLoopCount(-1);
        connect(&pulse, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &v) { opacity = v.toDouble(); });
        // The switch object outlives the probe. Naming the probe as context ends this connection
        // when the probe is destroyed.
        connect(theme::Motion::instance(), &theme::Motion::animationsEnabledChanged, this,
                [this] { refresh(); });
    }

    // Records the wish before refreshing, so it is kept even while the switch is off and can be
    // honoured later.
    void setConnecting(bool connecting)
    {
        wanted = connecting;
        refresh();
    }

    // Runs on both kinds of change, the wish and the switch. The loop is handled first and the
    // opacity reset last, so a value written during the call cannot outlast the reset.
    void refresh()
    {
        theme::setLoopRunning(&pulse, wanted);
        // Stopping a loop leaves its last value behind; without this a pulse stopped at 0.6 would
        // stay drawn at 0.6.
        if (!theme::animationsEnabled() || !wanted)
            opacity = 1.0;
    }

    QVariantAnimation pulse;
    // Kept apart from the animation's running state, which is also false when the switch alone
    // holds the pulse back.
    bool wanted = false;
    double opacity = 1.0;
};

} // namespace

class tst_Motion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // Has to stay the first case. Qt Test runs slots in declaration order, and cleanup() turns the
    // switch on after each case, which would hide a wrong starting value.
    void switchStartsOn();
    void settingTheCurrentValueIsSilent();
    void changesAreLoggedAndAnnounced();
    void motionIsOneObject();
    void animateToJumpsWhenOff();
    void animateToRunsWhenOn();
    void animateToRestartsFromTheGivenValue();
    void setLoopRunning_data();
    void setLoopRunning();
    void runningLoopIsNotRestarted();
    void pulseFollowsTheSwitch();
    void nullAnimationsAreIgnored();
    void madeAnimationsWriteTheirValue();
};

void tst_Motion::initTestCase()
{
    g_log = std::make_unique<orvel::test::LogCapture>();
}

void tst_Motion::cleanupTestCase()
{
    // Released while the application still exists, not during static destruction after main has
    // returned.
    g_log.reset();
}

void tst_Motion::init()
{
    // Also drops the message that cleanup() causes when the previous case ended with the switch
    // off.
    g_log->clear();
}

void tst_Motion::cleanup()
{
    // Runs after a failed case too, so a check that returned early cannot hand a switched-off
    // state to the next case.
    theme::setAnimationsEnabled(true);
}

void tst_Motion::switchStartsOn()
{
    QVERIFY(theme::animationsEnabled());
}

void tst_Motion::settingTheCurrentValueIsSilent()
{
    QSignalSpy spy(theme::Motion::instance(), &theme::Motion::animationsEnabledChanged);
    theme::setAnimationsEnabled(true);
    QCOMPARE(spy.count(), 0);
    QVERIFY2(uiMessages().isEmpty(), qPrintable(uiMessages().join(u'\n')));

    // The real change to off logs and signals once. Both records are emptied afterwards, so the
    // repeated call below is measured alone.
    theme::setAnimationsEnabled(false);
    g_log->clear();
    spy.clear();
    theme::setAnimationsEnabled(false);
    QCOMPARE(spy.count(), 0);
    QVERIFY(uiMessages().isEmpty());
    QVERIFY(!theme::animationsEnabled());
}

void tst_Motion::changesAreLoggedAndAnnounced()
{
    QSignalSpy spy(theme::Motion::instance(), &theme::Motion::animationsEnabledChanged);
    theme::setAnimationsEnabled(false);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    // Compares the whole list, so a second message for the same change would fail as well.
    QCOMPARE(uiMessages(), QStringList{QStringLiteral("Interface animations off")});
    QVERIFY(!theme::animationsEnabled());

    theme::setAnimationsEnabled(true);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), true);
    QCOMPARE(uiMessages().last(), QStringLiteral("Interface animations on"));
    QVERIFY(theme::animationsEnabled());
}

void tst_Motion::motionIsOneObject()
{
    theme::Motion *motion = theme::Motion::instance();
    QVERIFY(motion);
    QCOMPARE(theme::Motion::instance(), motion);
    // Without a parent, no other object's destruction can delete the shared instance.
    QVERIFY(!motion->parent());
}

void tst_Motion::animateToJumpsWhenOff()
{
    theme::setAnimationsEnabled(false);
    FadeProbe probe;
    // A QPointer turns null when its object is destroyed, which shows at the end whether the
    // probe's member survived two stops.
    QPointer<QVariantAnimation> alive(&probe.fade);

    probe.hover(true);
    // At once, without the event loop having run.
    QCOMPARE(probe.value, 1.0);
    // A run of zero length reaches its end value and stops inside start(). The duration of 0 shows
    // that the requested 110 was replaced.
    QCOMPARE(probe.fade.state(), QAbstractAnimation::Stopped);
    QCOMPARE(probe.fade.duration(), 0);

    // One repaint shows the end state.
    const QImage image = probe.grab().toImage();
    QCOMPARE(QColor(image.pixel(4, 4)).name(), QColor(theme::color::accent).name());

    probe.hover(false);
    QCOMPARE(probe.value, 0.0);
    QCoreApplication::processEvents();
    QVERIFY2(alive, "the animation was deleted when it stopped");
}

void tst_Motion::animateToRunsWhenOn()
{
    FadeProbe probe;
    probe.hover(true);
    QCOMPARE(probe.fade.state(), QAbstractAnimation::Running);
    QCOMPARE(probe.fade.duration(), 110);
    QCOMPARE(probe.fade.startValue().toDouble(), 0.0);
    QCOMPARE(probe.fade.endValue().toDouble(), 1.0);
    // The first tick may already have moved the value, so only the end value is ruled out here.
    QVERIFY(probe.value < 1.0);
    // The wait runs the event loop that drives the fade; 2000 ms leaves a slow machine ample room
    // for a 110 ms run.
    QVERIFY(QTest::qWaitFor([&] { return probe.fade.state() == QAbstractAnimation::Stopped; },
                            2000));
    QCOMPARE(probe.value, 1.0);
}

void tst_Motion::animateToRestartsFromTheGivenValue()
{
    QVariantAnimation animation;
    QList<double> seen;
    connect(&animation, &QVariantAnimation::valueChanged, this,
            [&seen](const QVariant &v) { seen << v.toDouble(); });
    // A full second gives the wait below time to catch the fade well before its end.
    theme::animateTo(&animation, 0.0, 1.0, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty() && seen.last() > 0.05, 2000);
    // A trigger mid-way stops the running fade and starts from where it is.
    const double current = seen.last();
    // Emptied so that the final check reads a value of the second run, not a leftover of the
    // first.
    seen.clear();
    theme::animateTo(&animation, current, 0.0, 110);
    QCOMPARE(animation.state(), QAbstractAnimation::Running);
    QCOMPARE(animation.startValue().toDouble(), current);
    QTRY_COMPARE_WITH_TIMEOUT(animation.state(), QAbstractAnimation::Stopped, 2000);
    QCOMPARE(seen.last(), 0.0);
}

// In each row runningAfter equals enabled and wanted; runningBefore must make no difference to the
// outcome.
void tst_Motion::setLoopRunning_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("runningBefore");
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<bool>("runningAfter");
    QTest::newRow("on, wanted, stopped") << true << false << true << true;
    QTest::newRow("on, wanted, running") << true << true << true << true;
    QTest::newRow("on, unwanted, running") << true << true << false << false;
    QTest::newRow("on, unwanted, stopped") << true << false << false << false;
    QTest::newRow("off, wanted, stopped") << false << false << true << false;
    QTest::newRow("off, wanted, running") << false << true << true << false;
    QTest::newRow("off, unwanted, running") << false << true << false << false;
}

void tst_Motion::setLoopRunning()
{
    QFETCH(bool, enabled);
    QFETCH(bool, runningBefore);
    QFETCH(bool, wanted);
    QFETCH(bool, runningAfter);

    QVariantAnimation loop;
    loop.setStartValue(0.0);
    loop.setEndValue(1.0);
    loop.setDuration(1200);
    loop.setLoopCount(-1);
    // Started directly and before the switch is set, so the "off, running" rows meet a loop that
    // is still going when the helper is called.
    if (runningBefore)
        loop.start();
    theme::setAnimationsEnabled(enabled);

    theme::setLoopRunning(&loop, wanted);
    QCOMPARE(loop.state() == QAbstractAnimation::Running, runningAfter);
    // Not running could also mean paused, so the stopped state is asked for by name.
    if (!runningAfter)
        QCOMPARE(loop.state(), QAbstractAnimation::Stopped);
}

void tst_Motion::runningLoopIsNotRestarted()
{
    QVariantAnimation loop;
    loop.setStartValue(0.0);
    loop.setEndValue(1.0);
    loop.setDuration(1200);
    loop.setLoopCount(-1);
    theme::setLoopRunning(&loop, true);
    // Some time must have passed, or a restart at 0 could not be told from a loop left alone.
    QTRY_VERIFY_WITH_TIMEOUT(loop.currentTime() > 50, 2000);
    const int before = loop.currentTime();
    theme::setLoopRunning(&loop, true);
    QCOMPARE(loop.state(), QAbstractAnimation::Running);
    QVERIFY2(loop.currentTime() >= before, "the running loop jumped back to its start");
}

void tst_Motion::pulseFollowsTheSwitch()
{
    theme::setAnimationsEnabled(false);
    PulseProbe badge;
    badge.setConnecting(true);
    QCOMPARE(badge.pulse.state(), QAbstractAnimation::Stopped);
    QCOMPARE(badge.opacity, 1.0);

    // Turning the switch on while connecting starts the pulse at once.
    theme::setAnimationsEnabled(true);
    // Checked before the event loop runs again: the switch's signal reaches refresh() within the
    // setAnimationsEnabled() call.
    QCOMPARE(badge.pulse.state(), QAbstractAnimation::Running);
    QTRY_VERIFY_WITH_TIMEOUT(badge.opacity < 1.0, 2000);

    // Off while pulsing: stopped and drawn fully opaque.
    theme::setAnimationsEnabled(false);
    QCOMPARE(badge.pulse.state(), QAbstractAnimation::Stopped);
    QCOMPARE(badge.opacity, 1.0);

    // Leaving the connecting state with the switch on stops it too.
    theme::setAnimationsEnabled(true);
    QCOMPARE(badge.pulse.state(), QAbstractAnimation::Running);
    badge.setConnecting(false);
    QCOMPARE(badge.pulse.state(), QAbstractAnimation::Stopped);
    QCOMPARE(badge.opacity, 1.0);
}

// Passes when the calls return. Both switch states are tried because animateTo() jumps in one and
// runs in the other.
void tst_Motion::nullAnimationsAreIgnored()
{
    theme::animateTo(nullptr, 0.0, 1.0, 110);
    theme::setLoopRunning(nullptr, true);
    theme::setLoopRunning(nullptr, false);
    theme::setAnimationsEnabled(false);
    theme::animateTo(nullptr, 0.0, 1.0, 110);
    theme::setLoopRunning(nullptr, true);
    QVERIFY(!theme::animationsEnabled());
}

void tst_Motion::madeAnimationsWriteTheirValue()
{
    // Before the owner, so the animations die first.
    double hover = -1.0;
    double pulse = -1.0;
    auto owner = std::make_unique<QWidget>();
    QPointer<QVariantAnimation> fade = theme::makeTransition(owner.get(), &hover);
    QPointer<QVariantAnimation> loop = theme::makeLoop(owner.get(), &pulse, 0.25, 1.0, 1400);
    QVERIFY(fade && loop);
    QCOMPARE(loop->startValue().toDouble(), 0.25);
    QCOMPARE(loop->endValue().toDouble(), 1.0);
    QCOMPARE(loop->duration(), 1400);
    QCOMPARE(loop->loopCount(), -1);
    // Making an animation neither starts it nor writes its target, even though the loop's range is
    // already set.
    QCOMPARE(loop->state(), QAbstractAnimation::Stopped);
    QCOMPARE(hover, -1.0);
    QCOMPARE(pulse, -1.0);

    theme::animateTo(fade, 0.0, 1.0, 110);
    QTRY_COMPARE_WITH_TIMEOUT(hover, 1.0, 2000);
    theme::setLoopRunning(loop, true);
    // Strictly above 0.25, so resting at the start value does not count as running.
    QTRY_VERIFY_WITH_TIMEOUT(pulse > 0.25 && pulse < 1.0, 2000);

    // A QObject deletes its children, so destroying the widget must take both animations with it.
    owner.reset();
    QVERIFY2(!fade && !loop, "the animations outlived their owner");
}

QTEST_MAIN(tst_Motion)
#include "tst_motion.moc"
