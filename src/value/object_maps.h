// The maps under script objects: member id -> pooled cell, and the object sets of containers.
#pragma once

#include <cstdint>

#include "value_hash_map.h"
#include "zarnith/value/rvalue.h"

class QVObjectBase;

inline std::uint32_t HashMemberId(std::int32_t id) {
    // Unsigned arithmetic wraps, and the mask keeps 31 bits so the hash fits a non-negative int32.
    // Id 0 gives 1, id 1 gives 506952114.
    return (1u - static_cast<std::uint32_t>(id) * 1640531535u) & 0x7FFFFFFFu;
}
inline bool SameMemberId(std::int32_t a, std::int32_t b) { return a == b; }
inline std::uint32_t HashObjectPointer(QVObjectBase* p) {
    // The shift drops the low six address bits, so pointers within one 64-byte block collide and
    // SameObject tells them apart. Address 0x1000 gives 64 * 7 + 1 = 449.
    return static_cast<std::uint32_t>(((reinterpret_cast<std::uintptr_t>(p) >> 6) * 7 + 1) & 0x7FFFFFFFu);
}
inline bool SameObject(QVObjectBase* a, QVObjectBase* b) { return a == b; }

class CMemberMap : public ValueHashMap<std::int32_t, RValue*> {
public:
    explicit CMemberMap(std::int32_t buckets) { Init(buckets, HashMemberId, SameMemberId); }
    ~CMemberMap() { Release(); }
};

class ObjectSet : public ValueHashMap<QVObjectBase*, QVObjectBase*> {
public:
    explicit ObjectSet(std::int32_t buckets) { Init(buckets, HashObjectPointer, SameObject); }
    ~ObjectSet() { Release(); }
};
