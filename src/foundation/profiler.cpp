/*
 * Times nested zones within a frame and gathers them into a call tree held in g_Profiler.
 * BeginFrame decides whether the frame is measured, Push and Pop move down and up the tree, and
 * EndFrame adds up the frame and may record a sample of it. Entries refer to each other by index,
 * with entry 0 as the root, so their vector may grow at any time. The tree outlives the frame and
 * builds up until WriteDebugPacket sends it and starts a new one. Bookkeeping time measured in
 * ownTime is subtracted from zone, step and frame times.
 */
#include "zarnith/foundation/profiler.h"

#include <algorithm>
#include <cstring>

#include "zarnith/foundation/runtime_clock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define ZARNITH_PROFILER_TSC 1
#endif

SProfiler g_Profiler;

namespace {

// Indexed directly by phase number, so the order must follow the PHASE_ enumerators. A name left
// out would shift the later ones and leave a null at the end.
constexpr const char* kPhaseNames[PHASE_COUNT] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame",
};

// These three capacities are only first reservations; the vectors can grow past them.
constexpr std::size_t kZoneCapacity = 10;
constexpr std::size_t kEntryCapacity = 128;
constexpr std::size_t kSampleCapacity = 32768;
constexpr std::uint32_t kChildCacheSize = 4096;  // a power of two

// Walking the children is the search; the cache only spares it for a context seen before.
std::uint32_t CacheSlot(std::int32_t parent, std::uint32_t key) {
    // The shift folds high bits into the low 12 that the mask keeps. Two contexts may still share
    // a slot, so FindOrAddChild checks what it finds there.
    const std::uint32_t h = (static_cast<std::uint32_t>(parent) * 0x9E3779B1u) ^ (key * 0x85EBCA77u);
    return (h ^ (h >> 15)) & (kChildCacheSize - 1);
}

// A replaced runtime clock (tests) times the zones itself, in microseconds.
bool TicksAreMicros() {
#ifdef ZARNITH_PROFILER_TSC
    return Timing_ClockReplaced();
#else
    return true;
#endif
}

std::int64_t Ticks() {
#ifdef ZARNITH_PROFILER_TSC
    if (!Timing_ClockReplaced()) return static_cast<std::int64_t>(__rdtsc());
#endif
    return Timing_GetMicroseconds();
}

// Fractions are cut off: at 0.0005 microseconds per tick, 3000 ticks give 1, not 1.5.
std::int64_t ToMicros(const SProfiler& p, std::int64_t ticks) {
    return TicksAreMicros() ? ticks : static_cast<std::int64_t>(static_cast<double>(ticks) * p.microsPerTick);
}

// The tick rate against the runtime clock since Init; refined each frame once 10 ms have passed.
void Calibrate(SProfiler& p, std::int64_t minimumMicros) {
    if (TicksAreMicros()) return;
    const std::int64_t micros = Timing_GetMicroseconds() - p.calibrationMicros;
    const std::int64_t ticks = Ticks() - p.calibrationTicks;
    // Too short a span keeps the previous rate, and the test on ticks also prevents a division by
    // zero. For example, 10000 microseconds over 30000000 ticks give about 0.00033.
    if (micros >= minimumMicros && ticks > 0) p.microsPerTick = static_cast<double>(micros) / static_cast<double>(ticks);
}

// Zones and cache slots hold entry indexes, so they must be emptied together with the entries. The
// root is put back at once because current = 0 refers to it.
void ResetTree(SProfiler& p) {
    p.zones.clear();
    p.entries.clear();
    p.entries.push_back(SProfileEntry{});
    p.childCache.assign(kChildCacheSize, -1);
    p.current = 0;
}

std::int32_t FindOrAddChild(SProfiler& p, std::uint32_t key) {
    // This reference stays valid across the push_back below, since that grows entries and not
    // childCache.
    std::int32_t& cached = p.childCache[CacheSlot(p.current, key)];
    // Index 0 is the root and never a child, so only positive values count as filled. Key and
    // parent are both compared because another context may have taken the slot.
    if (cached > 0) {
        const SProfileEntry& e = p.entries[static_cast<std::size_t>(cached)];
        if (e.key == key && e.parent == p.current) return cached;
    }
    std::int32_t last = -1;
    for (std::int32_t i = p.entries[static_cast<std::size_t>(p.current)].firstChild; i >= 0;
         i = p.entries[static_cast<std::size_t>(i)].nextSibling) {
        if (p.entries[static_cast<std::size_t>(i)].key == key) return cached = i;
        // Remembers the tail, so that a new child is appended and siblings stay in the order they
        // were first seen.
        last = i;
    }
    const auto index = static_cast<std::int32_t>(p.entries.size());
    SProfileEntry entry;
    entry.key = key;
    entry.parent = p.current;
    p.entries.push_back(entry);
    cached = index;
    if (last < 0) {
        p.entries[static_cast<std::size_t>(p.current)].firstChild = index;
    } else {
        p.entries[static_cast<std::size_t>(last)].nextSibling = index;
    }
    return index;
}

void PushKey(SProfiler& p, std::uint32_t kind, std::uint32_t id, std::int64_t t0) {
    const std::int32_t entry = FindOrAddChild(p, Profiler_Key(kind, id));
    p.current = entry;
    // Subtracting ownTime here and again in Pop removes just the overhead added in between. With
    // t0 1000 and ownTime 40, start is 960; a Pop at 1500 with ownTime 100 gives 440, which is 500
    // elapsed less 60 of overhead.
    p.zones.push_back(SProfileZone{kind, id, entry, t0 - p.ownTime});
}

// Turns the top four bits into a decimal range: key 0x20000005 becomes 200005.
std::int32_t SampleId(std::uint32_t key) {
    return static_cast<std::int32_t>((key & 0x0FFFFFFFu) + (key >> 28) * 100000u);
}

// Writes the lowest byte first on every host: 0x01020304 goes out as 04 03 02 01.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutS32(std::vector<std::uint8_t>& out, std::int32_t v) { PutU32(out, static_cast<std::uint32_t>(v)); }
void PutF32(std::vector<std::uint8_t>& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutU32(out, bits);
}

}  // namespace

const char* Profiler_PhaseName(std::uint32_t phase) { return phase < PHASE_COUNT ? kPhaseNames[phase] : nullptr; }

namespace Profiler {

void Init(const char* dumpPath, int intervalSeconds, bool keepSamples) {
    SProfiler& p = g_Profiler;
    p.initialised = true;
    p.dumpToFile = dumpPath != nullptr;
    // A dump path rules out samples, even when the caller asks for them.
    p.keepSamples = dumpPath == nullptr && keepSamples;
    p.lastDump = -1;
    p.dumpInterval = intervalSeconds;
    p.frameCount = 0;
    p.totalFrameTime = p.totalBetweenFrames = p.totalStepTime = p.lastStepTime = 0;
    // Zero means there is no previous frame, so the first BeginFrame adds nothing to
    // totalBetweenFrames.
    p.frameStart = 0;
    p.ownTime = p.publishedOwnTime = 0;
    p.active = false;
    if (!TicksAreMicros()) {
        // A first rate from a short wait; every frame refines it.
        p.calibrationMicros = Timing_GetMicroseconds();
        p.calibrationTicks = Ticks();
        while (Timing_GetMicroseconds() - p.calibrationMicros < 200) {
        }
        Calibrate(p, 1);
    }
    p.inFrame = false;
    p.zones.reserve(kZoneCapacity);
    p.entries.reserve(kEntryCapacity);
    ResetTree(p);
    p.samples.clear();
    if (p.keepSamples) p.samples.reserve(kSampleCapacity);
    if (dumpPath) {
        p.enabled = true;
        p.dumpPath = dumpPath;
    }
}

void Shutdown() {
    SProfiler& p = g_Profiler;
    if (!p.initialised) return;
    p = SProfiler{};
}

// Switching off acts at once, but switching on waits for the next BeginFrame. The result is the
// active state, so enabling an idle profiler returns false.
bool SetEnabled(bool enabled) {
    g_Profiler.enabled = enabled;
    if (!enabled) g_Profiler.active = false;
    return g_Profiler.active;
}

void SetPaused(bool paused) {
    g_Profiler.paused = paused;
    if (paused) g_Profiler.active = false;
}

void BeginFrame() {
    SProfiler& p = g_Profiler;
    if (!p.initialised || !p.enabled || p.paused) {
        p.active = false;
        // Forgets the last start so that the time spent disabled or paused is not counted between
        // frames.
        p.frameStart = 0;
        return;
    }
    p.active = true;
    p.inFrame = true;
    Calibrate(p, 10000);
    // Must come before the reset below, as it keeps the previous frame's overhead.
    p.publishedOwnTime = ToMicros(p, p.ownTime);
    p.ownTime = 0;
    // Zone starts have the old ownTime worked into them, so none may survive its reset.
    p.zones.clear();
    p.current = 0;
    const std::int64_t now = Ticks();
    // Measured from start to start, so this covers the whole previous frame as well as the gap
    // after it.
    if (p.frameStart != 0) p.totalBetweenFrames += ToMicros(p, now - p.frameStart);
    p.frameStart = now;
}

bool EndFrame() {
    SProfiler& p = g_Profiler;
    p.inFrame = false;
    if (!p.active) return false;
    ++p.frameCount;
    const std::int64_t t = ToMicros(p, Ticks() - p.ownTime - p.frameStart);
    const std::int64_t now = Timing_GetMicroseconds();
    p.totalFrameTime += t;
    if (p.keepSamples) {
        const std::size_t n = p.entries.size();
        // A grown tree may need more than one doubling.
        const std::size_t need = p.samples.size() + 3 * n + 3;
        // Starting from at least kSampleCapacity keeps the doubling from beginning at zero. With
        // 32760 values stored and 5 entries, need is 32778 and the capacity becomes 65536.
        std::size_t capacity = std::max(p.samples.capacity(), kSampleCapacity);
        while (capacity < need) capacity *= 2;
        p.samples.reserve(capacity);
        p.samples.push_back(static_cast<std::int32_t>(t));
        p.samples.push_back(static_cast<std::int32_t>(p.lastStepTime));
        p.samples.push_back(static_cast<std::int32_t>(n));
        if (n > 1) {
            for (SProfileEntry& e : p.entries) {
                p.samples.push_back(SampleId(e.key));
                p.samples.push_back(e.frameTime);
                // Cleared so that the next sample holds one frame's time, while total keeps adding
                // up.
                e.frameTime = 0;
                // Packs both links into one value: sibling 5 and child 3 give 0x00050003, and a
                // link of -1 becomes 0xFFFF in its half.
                p.samples.push_back(static_cast<std::int32_t>((static_cast<std::uint32_t>(e.nextSibling) << 16) |
                                                              (static_cast<std::uint32_t>(e.firstChild) & 0xFFFFu)));
            }
        }
    }
    if (p.dumpToFile && p.dumpInterval > 0) {
        // The first measured frame only starts the interval. Later, true tells the caller that a
        // dump is due; nothing is written here.
        if (p.lastDump < 0) {
            p.lastDump = now;
        } else if (now - p.lastDump > static_cast<std::int64_t>(p.dumpInterval) * 1000000) {
            p.lastDump = now;
            return true;
        }
    }
    return false;
}

void Push(std::uint32_t kind, std::uint32_t id) {
    SProfiler& p = g_Profiler;
    const std::int64_t t0 = Ticks();
    PushKey(p, kind, id, t0);
    p.ownTime += Ticks() - t0;
}

void Pop() {
    SProfiler& p = g_Profiler;
    // The stack can be empty when BeginFrame has cleared zones that were still open.
    if (p.zones.empty()) return;
    const SProfileZone zone = p.zones.back();
    p.zones.pop_back();
    const std::int64_t d = ToMicros(p, Ticks() - p.ownTime - zone.start);
    SProfileEntry& e = p.entries[static_cast<std::size_t>(zone.entry)];
    ++e.calls;
    // The time includes that of nested zones, as nothing is taken off for children.
    e.total += static_cast<std::uint64_t>(d);
    e.frameTime += static_cast<std::int32_t>(d);
    p.current = p.zones.empty() ? 0 : p.zones.back().entry;
}

void BeginStep() {
    SProfiler& p = g_Profiler;
    const std::int64_t t0 = Ticks();
    p.stepStart = t0 - p.ownTime;
    p.lastStepTime = 0;
    PushKey(p, PROFILE_PHASE, PHASE_DO_A_STEP, t0);
    p.ownTime += Ticks() - t0;
}

void EndStep() {
    SProfiler& p = g_Profiler;
    // Closes the zone opened by BeginStep, so every zone pushed during the step must already be
    // popped.
    Pop();
    const std::int64_t t = ToMicros(p, Ticks() - p.ownTime - p.stepStart);
    p.totalStepTime += t;
    p.lastStepTime = t;
}

void WriteDebugPacket(std::vector<std::uint8_t>& reply) {
    SProfiler& p = g_Profiler;
    // The tree is sent only between frames and after at least one measured frame; otherwise the
    // reply is a single 0.
    if (p.inFrame || p.frameCount <= 0) {
        PutS32(reply, 0);
        return;
    }
    PutS32(reply, p.frameCount);
    PutF32(reply, static_cast<float>(p.totalFrameTime) / 1000.0f);
    PutF32(reply, static_cast<float>(p.totalStepTime) / 1000.0f);
    PutF32(reply, static_cast<float>(p.totalBetweenFrames) / 1000.0f);
    const auto n = static_cast<std::int32_t>(p.entries.size());
    PutS32(reply, n);
    if (n > 1) {
        for (const SProfileEntry& e : p.entries) {
            PutU32(reply, static_cast<std::uint32_t>(SampleId(e.key)));
            PutU32(reply, static_cast<std::uint32_t>(e.calls));
            PutU32(reply, static_cast<std::uint32_t>(e.total));
            // Links are row numbers within this packet, so the rows must go out in entry order,
            // root included.
            PutS32(reply, e.firstChild);
            PutS32(reply, e.nextSibling);
        }
    }
    PutU32(reply, p.keepSamples ? 1u : 0u);
    if (p.keepSamples) {
        // No length precedes the samples; the third value of each sample gives its entry count,
        // and a count of 1 has no entry rows after it.
        for (std::int32_t v : p.samples) PutS32(reply, v);
        p.samples.clear();
    }
    p.frameCount = 0;
    p.totalFrameTime = p.totalStepTime = p.totalBetweenFrames = 0;
    ResetTree(p);
}

// Flattens the tree: a key found under several parents becomes one row with summed calls and
// times. The root is skipped, and rows with equal totals keep the order they were first met.
std::vector<SDumpRow> MergedRows() {
    std::vector<SDumpRow> rows;
    const auto& entries = g_Profiler.entries;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const SProfileEntry& e = entries[i];
        auto it = std::find_if(rows.begin(), rows.end(), [&](const SDumpRow& r) { return r.key == e.key; });
        if (it == rows.end()) {
            rows.push_back(SDumpRow{e.key, e.calls, e.total});
        } else {
            it->calls += e.calls;
            it->total += e.total;
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const SDumpRow& a, const SDumpRow& b) { return a.total > b.total; });
    return rows;
}

}  // namespace Profiler

void Profiler_EndScope() {
    // A scope that ends after profiling was switched off is ignored; its zone is dropped by the
    // next BeginFrame.
    if (g_Profiler.active) Profiler::Pop();
}
