#include "theme/motion.h"

#include "app/logging.h"

#include <QAbstractAnimation>
#include <QVariantAnimation>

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
    animation->start(QAbstractAnimation::KeepWhenStopped);
}

void setLoopRunning(QAbstractAnimation *animation, bool wanted)
{
    if (!animation)
        return;
    if (wanted && g_animationsEnabled) {
        if (animation->state() != QAbstractAnimation::Running)
            animation->start(QAbstractAnimation::KeepWhenStopped);
    } else if (animation->state() != QAbstractAnimation::Stopped) {
        animation->stop();
    }
}

} // namespace theme
} // namespace orvel
