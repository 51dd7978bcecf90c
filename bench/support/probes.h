#pragma once

#include <QElapsedTimer>
#include <QTimer>

namespace orvel::bench {

// Peak resident memory from now on: Linux lets a process reset its own
// high-water mark.
void resetPeakRss();
double peakRssMb();
double currentRssMb();

// What a 5 ms animation on the window would see. The bare loop carries one
// too: an active precise timer costs every turn of the event loop a few
// clock reads, a few per cent of a small file, and that cost belongs to
// neither side.
class GapProbe
{
public:
    explicit GapProbe(double *maxGapMs);
    void start();
    void stop() { m_ticker.stop(); }

private:
    double *m_maxGapMs;
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
};

} // namespace orvel::bench
