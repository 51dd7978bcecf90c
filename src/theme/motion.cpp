/*
 * Drives widget animations under one process-wide on/off switch. A widget creates its animation
 * with makeTransition() or makeLoop(), which tie each step to a double and a repaint, then steers
 * it with animateTo() or setLoopRunning(). Those two read the switch when called, so a change
 * reaches a running animation only when its owner calls again.
 */
#include "theme/motion.h"

#include "app/logging.h"

#include <QAbstractAnimation>
#include <QVariantAnimation>
#include <QWidget>

namespace orvel {
namespace theme {

namespace {
bool g_animationsEnabled = true;
}

Motion *Motion::instance()
{
    // Never deleted: widgets may still disconnect from it during exit.
    static Motion *motion = new Motion;
    return motion;
}

bool animationsEnabled()
{
    return g_animationsEnabled;
}

void setAnimationsEnabled(bool enabled)
{
    if (enabled == g_animationsEnabled)
        return;
    // Set before the signal, so that slots calling setLoopRunning() already see the new value.
    g_animationsEnabled = enabled;
    qCInfo(lcUi) << "Interface animations" << (enabled ? "on" : "off");
    emit Motion::instance()->animationsEnabledChanged(enabled);
}

void animateTo(QVariantAnimation *animation, double from, double to, int durationMs)
{
    if (!animation)
        return;
    animation->stop();
    animation->setDuration(g_animationsEnabled ? durationMs : 0);
    animation->setStartValue(from);
    animation->setEndValue(to);
    // KeepWhenStopped leaves the object alive, so one animation serves repeated calls.
    animation->start(QAbstractAnimation::KeepWhenStopped);
}

void setLoopRunning(QAbstractAnimation *animation, bool wanted)
{
    if (!animation)
        return;
    if (wanted && g_animationsEnabled) {
        // A running loop is left alone, so repeated calls do not throw it back to its start.
        if (animation->state() != QAbstractAnimation::Running)
            animation->start(QAbstractAnimation::KeepWhenStopped);
    } else if (animation->state() != QAbstractAnimation::Stopped) {
        animation->stop();
    }
}

namespace {

void follow(QVariantAnimation *animation, QWidget *owner, double *value)
{
    // The owner as context ends the connection with the widget, so value must stay valid as long
    // as owner does.
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [owner, value](const QVariant &step) {
                         *value = step.toDouble();
                         owner->update();
                     });
}

} // namespace

QVariantAnimation *makeTransition(QWidget *owner, double *value)
{
    auto *animation = new QVariantAnimation(owner);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    follow(animation, owner, value);
    return animation;
}

QVariantAnimation *makeLoop(QWidget *owner, double *value, double from, double to,
                            int durationMs)
{
    auto *animation = new QVariantAnimation(owner);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(durationMs);
    // Endless; each lap jumps from the end value back to the start value, so a smooth loop needs
    // ends that look alike.
    animation->setLoopCount(-1);
    animation->setEasingCurve(QEasingCurve::InOutSine);
    // Connected last: setting the values above must not write *value.
    follow(animation, owner, value);
    return animation;
}

} // namespace theme
} // namespace orvel
