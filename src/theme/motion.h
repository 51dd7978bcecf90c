#pragma once

#include <QObject>

class QAbstractAnimation;
class QVariantAnimation;

namespace orvel {
namespace theme {

// Announces changes of the process-wide animation switch. One instance,
// created on first use, without a parent, alive until exit.
class Motion : public QObject
{
    Q_OBJECT

public:
    static Motion *instance();

signals:
    void animationsEnabledChanged(bool enabled);

private:
    Motion() = default;
};

bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// Runs a one-shot transition from -> to; with the switch off it jumps to
// the end at once. A null animation is ignored.
void animateTo(QVariantAnimation *animation, double from, double to, int durationMs);

// Starts a looping animation when wanted and the switch is on, stops it
// otherwise. A null animation is ignored.
void setLoopRunning(QAbstractAnimation *animation, bool wanted);

} // namespace theme
} // namespace orvel
