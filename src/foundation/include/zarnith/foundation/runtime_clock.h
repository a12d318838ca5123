// The runtime's one microsecond clock. Everything that stamps or paces by time (the frame timer,
// the mixer's delayed starts and play stamps, its null device) reads it, so a test that installs
// its own clock controls all of them at once.
#pragma once

#include <cstdint>

// Starts the clock: Timing_GetMicroseconds counts from here.
void Timing_Init();
// Safe to call from any thread.
std::int64_t Timing_GetMicroseconds();

// Replaces the clock (tests); null restores the system's monotonic clock. Timing_Init and the
// sleeps use whichever clock is installed.
using TTimingClock = std::int64_t (*)();
void Timing_SetClock(TTimingClock clock);
// Whether a clock was installed in place of the system's.
bool Timing_ClockReplaced();
