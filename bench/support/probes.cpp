/*
 * Measures this process's memory from the Linux proc files, and the longest pause of an event loop
 * from the spacing of a timer's ticks.
 */
#include "support/probes.h"

#include <QFile>

#include <algorithm>

#include <sys/resource.h>

namespace orvel::bench {

namespace {

double statusMb(const QByteArray &key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            // A line such as "VmRSS: 20480 kB" gives 20480 / 1024 = 20; -1 means the key was not
            // found.
            if (line.startsWith(key))
                return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return -1;
}

} // namespace

void resetPeakRss()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

double peakRssMb()
{
    const double peak = statusMb("VmHWM:");
    if (peak >= 0)
        return peak;
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

double currentRssMb()
{
    return statusMb("VmRSS:");
}

GapProbe::GapProbe(double *maxGapMs) : m_maxGapMs(maxGapMs)
{
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(5);
    // A loop blocked for 40 ms delivers its tick late, and that gap is kept if it is the largest.
    // start() does not clear the caller's maximum.
    QObject::connect(&m_ticker, &QTimer::timeout, [this] {
        *m_maxGapMs = std::max(*m_maxGapMs, m_sinceTick.nsecsElapsed() / 1e6);
        m_sinceTick.restart();
    });
}

void GapProbe::start()
{
    m_sinceTick.start();
    m_ticker.start();
}

} // namespace orvel::bench
