#pragma once

#include <QtGlobal>

#include <functional>

namespace orvel {

// Keeps the bytes a download job reads under a rate: a token bucket that
// fills at the rate and holds at most a quarter second's worth. Reads are
// charged after they happen (a reader may take one chunk into debt) and the
// reader waits while the bucket is in debt, so any span of time t sees at
// most rate * t plus a quarter second and one chunk. Owned by the download
// manager; its client asks before each read. The clock can be replaced, so
// tests run the bucket on a clock of their own.
class RateLimiter
{
public:
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;

    explicit RateLimiter(Clock clock = Clock());

    // 0 or less: no limit. Takes effect at once, for reads already under way.
    void setRate(qint64 bytesPerSecond);
    qint64 rate() const { return m_rate; }
    bool isLimiting() const { return m_rate > 0; }

    // What a reader should take at once at most under the current rate (an
    // eighth of a second's worth, 16 KiB to 1 MiB).
    qint64 chunkBytes() const;
    // 0 when a read may go ahead now, else the milliseconds to wait.
    int waitMs();
    void charge(qint64 bytes);
    // Whether a reader was made to wait since the last call.
    bool takeHeldBack();

private:
    void refill();

    Clock m_clock;
    qint64 m_rate = 0;
    double m_tokens = 0;
    qint64 m_last = 0;
    bool m_heldBack = false;
};

} // namespace orvel
