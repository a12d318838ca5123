#include "zarnith/foundation/runtime_clock.h"

#include <atomic>

#include "zarnith/platform/os.h"

namespace {

// The installed clock and its origin. Device threads read them while the main thread may set
// them, hence atomics.
struct SRuntimeClockState {
    std::atomic<TTimingClock> clock{nullptr};  // null: the system's monotonic clock
    std::atomic<std::int64_t> origin{0};      // raw reading taken by Timing_Init
};
SRuntimeClockState g_runtimeClock;

std::int64_t RawClock() {
    TTimingClock clock = g_runtimeClock.clock.load(std::memory_order_acquire);
    return clock ? clock() : platform::Clock_Microseconds();
}

}  // namespace

void Timing_Init() { g_runtimeClock.origin.store(RawClock(), std::memory_order_release); }

std::int64_t Timing_GetMicroseconds() { return RawClock() - g_runtimeClock.origin.load(std::memory_order_acquire); }

void Timing_SetClock(TTimingClock clock) { g_runtimeClock.clock.store(clock, std::memory_order_release); }

bool Timing_ClockReplaced() { return g_runtimeClock.clock.load(std::memory_order_acquire) != nullptr; }
