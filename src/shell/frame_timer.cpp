/*
 * Keeps game time in microseconds, moved on by Tick through a fixed period or the clock, and
 * derives the frame rate from it.
 */
#include "zarnith/shell/frame_timer.h"

#include "zarnith/shell/timing.h"

FrameTimer g_FrameTimer;

std::int64_t FrameTimer::Now() const { return m_clock ? m_clock() : Timing_GetMicroseconds(); }

void FrameTimer::Reset() {
    m_accumulated = 0;
    m_lastTime = m_fixedRate > 0.0 ? Now() : 0;
    m_paused = false;
    m_lastDelta = 0;
}

void FrameTimer::SetRate(double rate) {
    m_fixedRate = rate;
    Reset();
}

void FrameTimer::Tick() {
    std::int64_t next;
    if (m_fixedRate > 0.0) {
        // A rate from the game data may be tiny: one frame is held below 10^12 microseconds.
        const double period = 1000000.0 / m_fixedRate;
        // At a rate of 60 the period is 16666.67, cut to 16666.
        next = m_lastTime + (period < 1e12 ? static_cast<std::int64_t>(period) : std::int64_t{1000000000000});
    } else {
        next = Now();
    }
    m_lastDelta = next - m_lastTime;
    m_lastTime = next;
    // A paused tick still moves m_lastTime, so paused time is not added after resuming.
    if (!m_paused) m_accumulated += m_lastDelta;
}

double FrameTimer::GetRate() const {
    if (m_fixedRate > 0.0) return m_fixedRate;
    if (m_lastDelta > 0) return 1000000.0 / static_cast<double>(m_lastDelta);
    return 30.0;
}
