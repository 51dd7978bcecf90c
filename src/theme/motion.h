#pragma once

#include <QObject>

class QAbstractAnimation;
class QVariantAnimation;
class QWidget;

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

// A transition for animateTo(), owned by owner, that writes each step to
// *value (a member of owner) and repaints owner.
QVariantAnimation *makeTransition(QWidget *owner, double *value);

// A loop for setLoopRunning() that eases from -> to and starts over every
// durationMs, owned by owner, writing each step to *value and repainting.
QVariantAnimation *makeLoop(QWidget *owner, double *value, double from, double to,
                            int durationMs);

} // namespace theme
} // namespace orvel
