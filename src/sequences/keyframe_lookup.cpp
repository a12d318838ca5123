/*
 * Finds the keys of a keyframe store that are active at a position, or that a moving playhead
 * touches, and keeps the stack that names a path through tracks.
 * KeyFrameStore_FindCrossedKeyframes splits one playback step into at most two straight runs, and
 * KeyFrameStore_FindKeysInRange answers each run as a pair of key indices. The searches halve the
 * list by m_position, so keys must stand in ascending order. The stack functions share
 * g_TrackStack, and STrackPath::Copy takes a snapshot of it to hash and compare.
 */
#include <algorithm>
#include <cmath>

#include "zarnith/sequences/sequence_playback.h"

// Only the first count entries are live: a pop lowers count and leaves the old pointer in place.
STrackStack g_TrackStack;

namespace {

constexpr float kOpenEnd = 3.4028235e38f;

// Where a key's span ends: a stretched key reaches the next key, the last one without end.
float SpanEnd(const CKeyFrameStore* store, std::int32_t i) {
    const Keyframe* k = store->m_keyframes[i];
    if (!k->m_stretch) return k->m_position + k->m_length;
    if (i + 1 < store->m_count) return store->m_keyframes[i + 1]->m_position;
    return k->m_position + kOpenEnd;
}

bool Holds(const CKeyFrameStore* store, std::int32_t i, float x) {
    return store->m_keyframes[i]->m_position <= x && x < SpanEnd(store, i);
}

}  // namespace

// With keys at 0, 10 and 20 and x = 5, mid starts at 1, hi drops to 1, and mid becomes 0, equal to
// lo, which ends the loop; key 0 is then tested. A position in a gap gives -1.
std::int32_t KeyFrameStore_FindKeyAt(const CKeyFrameStore* store, float x, float end) {
    if (!store || store->m_count <= 0) return -1;
    const std::int32_t n = store->m_count;
    std::int32_t lo = 0, hi = n, mid = n / 2;
    while (n > 1 && mid != lo) {
        if (Holds(store, mid, x)) return mid;
        if (x < store->m_keyframes[mid]->m_position) hi = mid;
        else lo = mid;
        mid = (lo + hi) / 2;
    }
    if (Holds(store, mid, x)) return mid;
    // Spans exclude their end, so a position exactly at the end of playback would otherwise miss a
    // last key that finishes there.
    if (mid == n - 1 && x == end && SpanEnd(store, mid) == end) return mid;
    return -1;
}

bool KeyFrameStore_FindKeysInRange(const CKeyFrameStore* store, float a, float b, float direction, bool edge,
                                   float end, std::int32_t* first, std::int32_t* last) {
    if (!store || store->m_count <= 0) return false;
    const std::int32_t n = store->m_count;
    Keyframe* const* keys = store->m_keyframes;
    const float lo = std::min(a, b), hi = std::max(a, b);
    bool lowInclusive, highInclusive;
    // A forward run takes [lo, hi), the other direction (lo, hi], so two runs of one direction
    // that meet do not both count a key starting at the join. The edge flag closes the open side
    // at end or at 0.
    if (direction > 0) {
        lowInclusive = true;
        highInclusive = edge && hi == end;
    } else {
        highInclusive = true;
        lowInclusive = edge && lo == 0;
    }
    if (highInclusive ? keys[0]->m_position > hi : keys[0]->m_position >= hi) return false;
    const Keyframe* lastKey = keys[n - 1];
    if (!lastKey->m_stretch) {
        const float e = lastKey->m_position + lastKey->m_length;
        if (lowInclusive ? e < lo : e <= lo) return false;
    }
    // The last key starting at or before lo (0 when none), stepped past when it ends before lo.
    auto starts = [&](float at, bool inclusive) {
        std::int32_t l = 0, h = n;
        while (l < h) {
            const std::int32_t m = (l + h) / 2;
            const float p = keys[m]->m_position;
            if (inclusive ? p <= at : p < at) l = m + 1;
            else h = m;
        }
        return l - 1;
    };
    std::int32_t f = std::max(starts(lo, true), 0);
    const float fEnd = keys[f]->m_position + keys[f]->m_length;
    if (fEnd < lo || (fEnd == lo && !lowInclusive)) ++f;
    const std::int32_t l = starts(hi, highInclusive);
    // Two keys at 0 and 10, both 5 long, and a forward run from 6 to 8 give f = 1 and l = 0: the
    // run lies in the gap.
    if (l < f) return false;
    if (a <= b) *first = f, *last = l;
    else *first = l, *last = f;
    return true;
}

bool KeyFrameStore_FindCrossedKeyframes(const CKeyFrameStore* store, std::int32_t mode, float inverseStep,
                                        float length, float previous, float now, float direction, bool edge,
                                        bool wrapped, std::int32_t firsts[2], std::int32_t lasts[2]) {
    firsts[0] = firsts[1] = lasts[0] = lasts[1] = -1;
    auto range = [&](int pair, float x, float y, float d, bool f, float e) {
        return KeyFrameStore_FindKeysInRange(store, x, y, d, f, e, &firsts[pair], &lasts[pair]);
    };
    const float P = previous, N = now, D = direction, L = length;
    bool found = false;
    switch (mode) {
        case ePlayback_OneShot: return range(0, P, N, D, edge, L);
        case ePlayback_Loop:
            if (D > 0) {
                if (!wrapped && P <= N) return range(0, P, N, D, edge, L);
                // With length 60, a forward step from 58 to 3 becomes 58 to 60 in pair 0 and 0 to
                // 3 in pair 1. A skipped or empty run leaves its pair at -1.
                if (!(edge && P == L)) found |= range(0, P, L, D, edge, L);
                found |= range(1, 0, N, D, edge, L);
            } else {
                if (!wrapped && N <= P) return range(0, P, N, D, edge, L);
                if (!(edge && P == 0)) found |= range(0, P, 0, D, edge, L);
                found |= range(1, L, N, D, edge, L);
            }
            return found;
        case ePlayback_PingPong: {
            // A full step moves 1 / inverseStep, so a shorter net move means the playhead turned.
            // With inverseStep 1, going from 0.25 to 0.75 moves 0.5, less than 0.99, and is read
            // as 0.25 down to 0, then up to 0.75.
            const float T = inverseStep > 0 ? 0.99f / inverseStep : 0.0f;
            if (D > 0) {
                if (!wrapped && P <= N && N - P >= T) return range(0, P, N, D, false, -1);
                if (!(edge && P <= 0)) found |= range(0, P, 0, -D, false, -1);
                found |= range(1, 0, N, D, edge, L);
            } else {
                if (!wrapped && N <= P && P - N >= T) return range(0, P, N, D, false, -1);
                if (!(edge && L <= P)) found |= range(0, P, L, -D, false, -1);
                found |= range(1, L, N, D, edge, L);
            }
            return found;
        }
        default: return false;
    }
}

float KeyFrameStore_GetKeyLength(const CKeyFrameStore* store, std::int32_t index, float end) {
    if (!store || index < 0 || index >= store->m_count) return 0;
    const Keyframe* k = store->m_keyframes[index];
    if (!k->m_stretch) return k->m_length;
    const float next = index + 1 < store->m_count ? store->m_keyframes[index + 1]->m_position : end;
    return next - k->m_position - 1;
}

// ---- the track stack and paths ------------------------------------------------------------

void TrackStack_Push(const void* object) {
    STrackStack& s = g_TrackStack;
    if (static_cast<std::size_t>(s.count) == s.entries.size()) s.entries.resize(s.entries.empty() ? 16 : s.entries.size() * 2);
    s.entries[static_cast<std::size_t>(s.count++)] = object;
}

void TrackStack_Pop() {
    if (g_TrackStack.count > 0) --g_TrackStack.count;
}

STrackPath STrackPath::Copy() {
    STrackPath p;
    p.entries.assign(g_TrackStack.entries.begin(), g_TrackStack.entries.begin() + g_TrackStack.count);
    return p;
}

std::uint32_t STrackPath::Hash(const void* const* entries, std::int32_t count) {
    std::uint32_t h = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        const auto x = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(entries[k]));
        // The shift depends on the place in the path, so order affects the hash; s stays within 0
        // to 31, which keeps both shifts valid for 32 bits.
        const std::uint32_t s = static_cast<std::uint32_t>(k + 7) % 32;
        h ^= (x << (31 - s)) | (x >> s);
    }
    return h;
}

bool STrackPath::Equals(const void* const* other, std::int32_t count) const {
    // Comparing sizes first keeps std::equal from reading past the end of other.
    if (static_cast<std::size_t>(count) != entries.size()) return false;
    return std::equal(entries.begin(), entries.end(), other);
}
