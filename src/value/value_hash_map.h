// Open-addressing map with Robin Hood probing and backward-shift deletion, power-of-two
// bucket counts and a 0.6 load limit. A stored hash of 0 marks an empty bucket.
#pragma once

#include <cstdint>
#include <cstring>

#include "zarnith/foundation/memory_manager.h"

// Entries move by plain assignment and no destructor runs on removal, so whatever K and V point to
// remains the caller's to free. Init must run before the first Insert.
template <typename K, typename V>
struct ValueHashMap {
    struct Bucket {
        V m_value;
        K m_key;
        std::uint32_t m_hash;
    };
    using HashFn = std::uint32_t (*)(K key);
    using EqualFn = bool (*)(K a, K b);

    std::int32_t m_bucketCount = 0;
    std::int32_t m_used = 0;
    std::int32_t m_mask = 0;
    std::int32_t m_threshold = 0;
    Bucket* m_buckets = nullptr;
    HashFn m_hashFn = nullptr;
    EqualFn m_equalFn = nullptr;

    // The count must be a power of two, since m_mask picks the home bucket by its low bits.
    void Init(std::int32_t bucketCount, HashFn hash, EqualFn equal) {
        m_hashFn = hash;
        m_equalFn = equal;
        Allocate(bucketCount);
    }
    void Release() {
        if (m_buckets) MEM_FREE(m_buckets);
        m_buckets = nullptr;
        m_used = 0;
    }
    std::uint32_t HashOf(K key) const {
        std::uint32_t h = m_hashFn(key) & 0x7FFFFFFFu;
        return h ? h : 1;  // 0 marks an empty bucket
    }
    // How far an entry sits from its home bucket, wrapping at the end: with 8 buckets, home 6 and
    // index 1 give (8 + 1 - 6) & 7 = 3.
    std::int32_t DistanceAt(std::int32_t index) const {
        return (m_bucketCount + index - static_cast<std::int32_t>(m_buckets[index].m_hash & m_mask)) & m_mask;
    }
    // The returned pointer holds only until the next Insert, Delete or Rebuild, which may move
    // entries.
    Bucket* Find(K key) const {
        if (!m_buckets) return nullptr;
        std::uint32_t h = HashOf(key);
        std::int32_t index = static_cast<std::int32_t>(h & m_mask);
        for (std::int32_t probe = 0;; ++probe) {
            Bucket& b = m_buckets[index];
            // A resident nearer its home than this probe proves the key absent, because Insert
            // would have displaced that resident.
            if (b.m_hash == 0 || probe > DistanceAt(index)) return nullptr;
            if (b.m_hash == h && m_equalFn(b.m_key, key)) return &b;
            index = (index + 1) & m_mask;
        }
    }
    // Adds or replaces.
    void Insert(K key, V value) {
        // Checked before adding: 8 buckets give a threshold of 4, so a fifth entry fits and the
        // next Insert doubles the table, even if it only replaces.
        if (m_used > m_threshold) Rebuild(m_bucketCount * 2);
        ++m_used;
        Bucket carried{value, key, HashOf(key)};
        std::int32_t index = static_cast<std::int32_t>(carried.m_hash & m_mask);
        std::int32_t distance = 0;
        while (m_buckets[index].m_hash != 0) {
            Bucket& resident = m_buckets[index];
            std::int32_t d = DistanceAt(index);
            // The entry farther from home takes the bucket, and the displaced one is carried on
            // from its own distance.
            if (d < distance) {
                Bucket t = resident;
                resident = carried;
                carried = t;
                distance = d;
            } else if (d == distance && resident.m_hash == carried.m_hash && m_equalFn(resident.m_key, carried.m_key)) {
                resident = carried;
                // Takes back the count added above, as a replacement adds no entry.
                --m_used;
                return;
            }
            index = (index + 1) & m_mask;
            ++distance;
        }
        m_buckets[index] = carried;
    }
    bool Delete(K key) {
        Bucket* b = Find(key);
        if (!b) return false;
        std::int32_t index = static_cast<std::int32_t>(b - m_buckets);
        for (;;) {
            std::int32_t next = (index + 1) & m_mask;
            // Later entries shift back one bucket until an empty one or one already at home, so no
            // gap cuts a probe short. Homes 2, 2, 3 in buckets 2 to 4: deleting the first moves
            // the others to 2 and 3 and empties 4.
            if (m_buckets[next].m_hash == 0 || DistanceAt(next) == 0) break;
            m_buckets[index] = m_buckets[next];
            index = next;
        }
        m_buckets[index].m_hash = 0;
        --m_used;
        return true;
    }
    // Rebuilds into newCount buckets (a power of two that holds every entry).
    void Rebuild(std::int32_t newCount) {
        // Entries are inserted anew because the mask changes their homes; Allocate zeroes m_used
        // and each Insert counts again.
        Bucket* old = m_buckets;
        std::int32_t oldCount = m_bucketCount;
        Allocate(newCount);
        for (std::int32_t i = 0; i < oldCount; ++i)
            if (old[i].m_hash != 0) Insert(old[i].m_key, old[i].m_value);
        if (old) MEM_FREE(old);
    }
    // Empties the map keeping its bucket count.
    void Clear() {
        if (m_buckets) std::memset(static_cast<void*>(m_buckets), 0, sizeof(Bucket) * m_bucketCount);
        m_used = 0;
    }

private:
    void Allocate(std::int32_t bucketCount) {
        m_bucketCount = bucketCount;
        m_mask = bucketCount - 1;
        m_used = 0;
        m_threshold = static_cast<std::int32_t>(bucketCount * 0.6);
        // Lookups and inserts rely on new buckets having hash 0.
        m_buckets = static_cast<Bucket*>(MEM_ALLOC(sizeof(Bucket) * bucketCount));
    }
};

// Next power of two not below n (n >= 1).
inline std::int32_t ValueHash_NextPowerOfTwo(std::int32_t n) {
    // 5 gives 8 and 8 stays 8; n must not exceed 1073741824, the largest power of two that fits.
    std::int32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}
