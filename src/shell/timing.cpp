/*
 * Sleeps for spans given in microseconds and keeps a scheduler period that caps the sleep margin.
 * A precise sleep leaves the bulk of the wait to the platform and polls the clock for the rest;
 * the margin, in milliseconds, sets how long that polled part is. Setting a period saves the
 * margin and unsetting puts it back.
 */
#include "zarnith/shell/timing.h"

#include "zarnith/foundation/console.h"
#include "zarnith/platform/os.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/launch.h"

namespace {

constexpr std::int64_t kMaxSleep = 3000000;
constexpr int kMinPeriod = 1;
constexpr int kMaxPeriod = 1000000;

struct SSchedulerState {
    bool set = false;
    int period = 0;
    int savedSleepMargin = 0;
};
SSchedulerState g_scheduler;

}  // namespace

int Timing_GetSleepMargin() { return g_CommandLine.sleepMargin; }
void Timing_SetSleepMargin(int milliseconds) { g_CommandLine.sleepMargin = milliseconds; }

void Timing_Sleep(std::int64_t t, bool precise) {
    if (t <= 0) return;
    if (t > kMaxSleep) t = kMaxSleep;
    if (!precise) {
        platform::Sleep_Microseconds(t);
        return;
    }
    std::int64_t start = Timing_GetMicroseconds();
    // With t = 16700 and a margin of 10 this is 6700 / 1000 = 6, so 6 ms are slept and about 10.7
    // ms polled.
    std::int64_t coarseMs = (t - static_cast<std::int64_t>(Timing_GetSleepMargin()) * 1000) / 1000;
    if (coarseMs > 0) platform::Sleep_Microseconds(coarseMs * 1000);
    for (;;) {
        std::int64_t now = Timing_GetMicroseconds();
        // A clock that steps back ends the wait instead of prolonging it.
        if (now >= start + t || now < start) break;
        ProcessMessages();
    }
}

void Scheduler_Unset() {
    if (!g_scheduler.set) return;
    MAIN_CONSOLE("Unsetting previous scheduler resolution of %d\n", g_scheduler.period);
    g_scheduler.set = false;
    Timing_SetSleepMargin(g_scheduler.savedSleepMargin);
}

void SetSchedulerResolution(int milliseconds) {
    // Must precede the save below, or the capped margin would be saved as the original.
    Scheduler_Unset();
    if (milliseconds <= 0) return;
    int period = milliseconds < kMinPeriod ? kMinPeriod : (milliseconds > kMaxPeriod ? kMaxPeriod : milliseconds);
    g_scheduler.period = period;
    g_scheduler.set = true;
    MAIN_CONSOLE("Setting scheduler resolution to %d\n", period);
    g_scheduler.savedSleepMargin = Timing_GetSleepMargin();
    if (Timing_GetSleepMargin() > period) Timing_SetSleepMargin(period);
}

int Scheduler_GetPeriod() { return g_scheduler.set ? g_scheduler.period : -1; }
