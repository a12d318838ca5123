// The game frame timer of major-version-2 games: the game speed as a fixed rate in frames per
// second, or, with no fixed rate, the rate measured between ticks.
#pragma once

#include <cstdint>

class FrameTimer {
public:
    using Clock = std::int64_t (*)();

    // clock: microseconds; null uses Timing_GetMicroseconds.
    explicit FrameTimer(Clock clock = nullptr) : m_clock(clock) {}

    // Accumulated time 0, not paused, no delta; the last time is now with a fixed rate (so the
    // first tick measures from here) and 0 without one.
    void Reset();
    // Stores the rate (frames per second; 0 or less: real time) and resets.
    void SetRate(double rate);
    // One frame: with a fixed rate the time advances by exactly one frame period whatever the
    // clock says; otherwise it is the clock's time.
    void Tick();
    // The fixed rate; without one the rate the last delta gives, or 30 before any delta.
    double GetRate() const;

    void SetPaused(bool paused) { m_paused = paused; }
    bool IsPaused() const { return m_paused; }
    std::int64_t GetAccumulated() const { return m_accumulated; }
    std::int64_t GetLastDelta() const { return m_lastDelta; }
    double GetFixedRate() const { return m_fixedRate; }

private:
    std::int64_t Now() const;

    Clock m_clock;
    std::int64_t m_accumulated = 0;
    std::int64_t m_lastTime = 0;
    bool m_paused = false;
    double m_fixedRate = 0.0;
    std::int64_t m_lastDelta = 0;
};

// The game frame timer; reset once at program start.
extern FrameTimer g_FrameTimer;
