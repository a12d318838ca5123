// The runtime's sleep and the scheduler-resolution bookkeeping, over the foundation's clock.
#pragma once

#include <cstdint>

#include "zarnith/foundation/runtime_clock.h"

// Sleeps t microseconds (nothing when t <= 0; at most 3 seconds). Precise: sleeps coarsely for
// all but the sleep margin and then spins on the clock, pumping the window messages, so the
// wake-up is as accurate as the clock.
void Timing_Sleep(std::int64_t microseconds, bool precise);

// The sleep margin in milliseconds: the part of a precise sleep that is spun rather than slept.
// It lives in the command-line record ("-sleepmargin"), where "options.ini", the OPTN constant
// and "display_set_sleep_margin" also write it.
int Timing_GetSleepMargin();
void Timing_SetSleepMargin(int milliseconds);

// The scheduler period in milliseconds. Linux timers need no resolution request, so setting
// one only records the period (clamped to 1..1,000,000 ms, as a system timer device would
// offer) and, while it is set, keeps the sleep margin at most that period; unsetting restores
// the margin that was in force before. 0 or less only unsets.
void SetSchedulerResolution(int milliseconds);
// The period that is set, or -1.
int Scheduler_GetPeriod();
// Unsets what SetSchedulerResolution set (end of the process).
void Scheduler_Unset();
