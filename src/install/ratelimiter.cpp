#include "install/ratelimiter.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace orvel {

namespace {

constexpr qint64 MinChunkBytes = 16 * 1024;
constexpr qint64 MaxChunkBytes = 1024 * 1024;

RateLimiter::Clock steadyClock()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

} // namespace

RateLimiter::RateLimiter(Clock clock)
    : m_clock(clock ? std::move(clock) : steadyClock())
{
}

void RateLimiter::setRate(qint64 bytesPerSecond)
{
    refill();
    const qint64 rate = std::max<qint64>(bytesPerSecond, 0);
    if (rate == m_rate)
        return;
    // A new limit starts with a full bucket of its own size; a debt from the
    // old one is kept, since those bytes were read already.
    const bool wasLimiting = m_rate > 0;
    m_rate = rate;
    if (m_rate > 0)
        m_tokens = wasLimiting ? std::min(m_tokens, double(m_rate) / 4.0) : double(m_rate) / 4.0;
    else
        m_tokens = 0;
}

qint64 RateLimiter::chunkBytes() const
{
    if (m_rate <= 0)
        return MaxChunkBytes;
    return std::clamp(m_rate / 8, MinChunkBytes, MaxChunkBytes);
}

void RateLimiter::refill()
{
    const qint64 now = m_clock();
    if (m_rate > 0 && now > m_last)
        m_tokens = std::min(m_tokens + double(now - m_last) * double(m_rate) / 1000.0,
                            double(m_rate) / 4.0);
    m_last = now;
}

int RateLimiter::waitMs()
{
    if (m_rate <= 0)
        return 0;
    refill();
    if (m_tokens >= 0)
        return 0;
    m_heldBack = true;
    return int(std::clamp<double>(std::ceil(-m_tokens * 1000.0 / double(m_rate)), 1, 60000));
}

void RateLimiter::charge(qint64 bytes)
{
    if (m_rate <= 0 || bytes <= 0)
        return;
    refill();
    m_tokens -= double(bytes);
}

bool RateLimiter::takeHeldBack()
{
    const bool held = m_heldBack;
    m_heldBack = false;
    return held;
}

} // namespace orvel
