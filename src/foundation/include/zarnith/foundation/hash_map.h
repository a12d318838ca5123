// CHashMap: open addressing with Robin Hood probing and backward-shift deletion, a
// power-of-two bucket count, growth by doubling once more than 0.6 of the buckets are used.
// Entries live in the bucket array (no allocation per entry); keys and values are plain data.
//
// A bucket holds the value, the key and the key's hash with bit 31 cleared; a stored hash of
// 0 marks an empty bucket, so a key whose hash masks to 0 is stored with hash 1. Lookups
// compare the key as well as the hash.
//
// KeyTraits gives `static std::uint32_t Hash(K)` and `static bool Equals(K, K)`; the traits
// below cover integer, pointer and text keys.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/string_hash.h"

inline std::uint32_t HashInt32(std::int32_t key) {
    return (1u - static_cast<std::uint32_t>(key) * 1640531535u) & 0x7FFFFFFFu;
}

inline bool CHashMap_CompareInt(std::int32_t a, std::int32_t b) { return a == b; }

// The hash of object-pointer sets.
inline std::uint32_t HashPointer(const void* p) {
    return static_cast<std::uint32_t>(((reinterpret_cast<std::uintptr_t>(p) >> 6) * 7 + 1) & 0x7FFFFFFFu);
}

struct SHashMapIntKey {
    static std::uint32_t Hash(std::int32_t key) { return HashInt32(key); }
    static bool Equals(std::int32_t a, std::int32_t b) { return CHashMap_CompareInt(a, b); }
};

struct SHashMapPointerKey {
    static std::uint32_t Hash(const void* key) { return HashPointer(key); }
    static bool Equals(const void* a, const void* b) { return a == b; }
};

// Keys are zero-terminated texts that the map does not own.
struct SHashMapStringKey {
    static std::uint32_t Hash(const char* key) { return HashCString(key); }
    static bool Equals(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }
};

template <typename K, typename V, typename KeyTraits>
class CHashMap {
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                  "buckets are moved with plain copies");

public:
    struct Element {
        V v;
        K k;
        std::uint32_t hash;  // 0: empty
    };
    // Called with an entry's key and value when the entry is replaced, deleted or cleared.
    using TEntryCallback = void (*)(K* key, V* value);

    // buckets is rounded up to a power of two.
    explicit CHashMap(int buckets = 8, TEntryCallback callback = nullptr) : m_deleteEntry(callback) { Reset(buckets); }
    ~CHashMap() { FreeBuckets(); }
    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    // Makes an empty bucket array of m_curSize buckets. False when the allocation fails.
    bool Init() {
        FreeBuckets();
        m_curMask = m_curSize - 1;
        m_numUsed = 0;
        m_growThreshold = static_cast<int>(m_curSize * 0.6);
        m_elements = static_cast<Element*>(
            MemoryManager::Alloc(sizeof(Element) * static_cast<std::size_t>(m_curSize), __FILE__, __LINE__, true));
        return m_elements != nullptr;
    }

    // Adds the entry or replaces the value (and key) of an equal key. False only when memory
    // for the buckets cannot be had.
    bool Insert(K key, V value) {
        if (!m_elements && !Init()) return false;
        if (m_numUsed > m_growThreshold && !Rebuild(m_curSize * 2) && m_numUsed >= m_curSize) return false;
        ++m_numUsed;
        Element carried{value, key, StoredHash(key)};
        int index = static_cast<int>(carried.hash) & m_curMask;
        int distance = 0;
        bool carryingNew = true;
        while (m_elements[index].hash != 0) {
            Element& resident = m_elements[index];
            const int residentDistance = Distance(index);
            if (residentDistance < distance) {
                Element displaced = resident;
                resident = carried;
                carried = displaced;
                distance = residentDistance;
                carryingNew = false;
            } else if (carryingNew && residentDistance == distance && resident.hash == carried.hash &&
                       KeyTraits::Equals(resident.k, key)) {
                if (m_deleteEntry) m_deleteEntry(&resident.k, &resident.v);
                resident = carried;
                --m_numUsed;
                return true;
            }
            index = (index + 1) & m_curMask;
            ++distance;
        }
        m_elements[index] = carried;
        return true;
    }

    Element* Find(K key) const {
        if (!m_elements) return nullptr;
        const std::uint32_t hash = StoredHash(key);
        int index = static_cast<int>(hash) & m_curMask;
        for (int probe = 0;; ++probe) {
            Element& e = m_elements[index];
            if (e.hash == 0 || probe > Distance(index)) return nullptr;
            if (e.hash == hash && KeyTraits::Equals(e.k, key)) return &e;
            index = (index + 1) & m_curMask;
        }
    }

    // Removes the entry when present; false when it was not.
    bool Delete(K key) {
        Element* e = Find(key);
        if (!e) return false;
        if (m_deleteEntry) m_deleteEntry(&e->k, &e->v);
        int index = static_cast<int>(e - m_elements);
        for (;;) {
            const int next = (index + 1) & m_curMask;
            if (m_elements[next].hash == 0 || Distance(next) == 0) break;
            m_elements[index] = m_elements[next];
            index = next;
        }
        std::memset(static_cast<void*>(&m_elements[index]), 0, sizeof(Element));
        --m_numUsed;
        return true;
    }

    // Drops every entry (through the callback) and starts again with as many buckets.
    void Clear() {
        if (m_elements && m_deleteEntry) {
            for (int i = 0; i < m_curSize; ++i) {
                if (m_elements[i].hash) m_deleteEntry(&m_elements[i].k, &m_elements[i].v);
            }
        }
        Init();
    }

    // The owners' shrink rule: when used x sparseFactor < buckets and there are more than
    // minBuckets, rebuild into the next power of two not below max(minBuckets, used x 1.6666666).
    // Entries keep their place in the map, so the callback is not called for them.
    bool Shrink(int sparseFactor, int minBuckets) {
        if (!m_elements) return false;
        const int count = ShrunkSize(m_curSize, m_numUsed, sparseFactor, minBuckets);
        return count != 0 && Rebuild(count);
    }

    // The bucket count that rule gives a map of size buckets holding used entries; 0 when it
    // leaves the map as it is.
    static int ShrunkSize(int size, int used, int sparseFactor, int minBuckets) {
        if (size <= minBuckets || used * sparseFactor >= size) return 0;
        const int wanted = static_cast<int>(used * 1.6666666);
        int count = 1;
        while (count < minBuckets || count < wanted) count <<= 1;
        return count > size ? 0 : count;
    }

    // Moves the entries into count buckets (a power of two above the used count).
    bool Resize(int count) { return m_elements && count > m_numUsed && Rebuild(count); }

    // Empties the map into a fresh array of at least buckets buckets, whatever it had grown to.
    bool Reset(int buckets) {
        m_curSize = 1;
        while (m_curSize < buckets && m_curSize < (1 << 30)) m_curSize <<= 1;
        return Init();
    }

    void FreeBuckets() {
        MemoryManager::Free(m_elements);
        m_elements = nullptr;
    }

    // Calls f(key, value) for every entry in bucket order; f must not change the map.
    template <typename F>
    void ForEach(F&& f) const {
        if (!m_elements) return;
        for (int i = 0; i < m_curSize; ++i) {
            if (m_elements[i].hash) f(m_elements[i].k, m_elements[i].v);
        }
    }

    int m_curSize = 0;  // buckets, a power of two
    int m_numUsed = 0;
    int m_curMask = 0;
    int m_growThreshold = 0;
    Element* m_elements = nullptr;
    TEntryCallback m_deleteEntry = nullptr;

private:
    static std::uint32_t StoredHash(K key) {
        const std::uint32_t hash = KeyTraits::Hash(key) & 0x7FFFFFFFu;
        return hash ? hash : 1;
    }

    int Distance(int index) const {
        return (m_curSize + index - static_cast<int>(m_elements[index].hash & static_cast<std::uint32_t>(m_curMask))) & m_curMask;
    }

    // Places an entry whose key is not in the map, without counting it.
    void Place(Element carried) {
        int index = static_cast<int>(carried.hash) & m_curMask;
        int distance = 0;
        while (m_elements[index].hash != 0) {
            const int residentDistance = Distance(index);
            if (residentDistance < distance) {
                Element displaced = m_elements[index];
                m_elements[index] = carried;
                carried = displaced;
                distance = residentDistance;
            }
            index = (index + 1) & m_curMask;
            ++distance;
        }
        m_elements[index] = carried;
    }

    // Moves every entry into a new array of count buckets (count must exceed the used count).
    bool Rebuild(int count) {
        if (count <= 0 || count > (1 << 30)) return false;
        auto* fresh = static_cast<Element*>(
            MemoryManager::Alloc(sizeof(Element) * static_cast<std::size_t>(count), __FILE__, __LINE__, true));
        if (!fresh) return false;
        Element* old = m_elements;
        const int oldSize = m_curSize;
        m_elements = fresh;
        m_curSize = count;
        m_curMask = count - 1;
        m_growThreshold = static_cast<int>(count * 0.6);
        for (int i = 0; i < oldSize; ++i) {
            if (old[i].hash) Place(old[i]);
        }
        MemoryManager::Free(old);
        return true;
    }
};
