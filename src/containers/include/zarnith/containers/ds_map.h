// The keyed container behind the map builtins and the carrier of every asynchronous event's
// results. Keys are found by a CRC-32 of the key's bytes and the data-structure comparison, in a
// chained table whose bucket count is fixed when the map is made; the bucket order is also the
// order in which scripts walk a map.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "zarnith/containers/ds_handles.h"

class CDSMapIndex;

struct SDSMapEntry {
    RValue m_key;
    RValue m_value;
};

// A chain node; the entry lives inside it.
struct SDSMapNode {
    SDSMapNode* m_prev;  // within the bucket
    SDSMapNode* m_next;
    std::uint32_t m_hash;  // of the key
    SDSMapEntry m_entry;
    std::uint64_t m_order;        // when it was added: its place among nodes of its bucket
    SDSMapNode* m_hashPrev;       // the index's list of nodes with the same hash
    SDSMapNode* m_hashNext;
    SDSMapNode* m_textPrev;       // the index's list of string keys with the same text
    SDSMapNode* m_textNext;
};

struct SDSMapBucket {
    SDSMapNode* m_first;
    SDSMapNode* m_last;
};

// What finding keys costs, for the checks that a map's lookups stay short however the keys
// were chosen.
struct SDSMapCounters {
    std::atomic<std::uint64_t> keyCompares{0};  // stored keys compared with a key being looked up
};
extern SDSMapCounters g_DSMapCounters;

// The key hash: CRC-32 of a number's 8 bytes, of a string's text, of a reference's payload;
// 0 for undefined and unset; integers and bools hash as the number they equal.
std::uint32_t DS_HashValue(const RValue* key);

class CDS_Map {
public:
    // A bucket count of 0 or less gives 256; counts should be powers of two.
    explicit CDS_Map(std::int32_t buckets = 256);
    virtual ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    // False (and nothing changes) when an equal key exists.
    bool Add(const RValue* key, const RValue* value);
    bool AddRealOrString(const char* key, double number, const char* text);
    // Raises "Illegal key type for ds_map" for vec, accessor, null, iterator and unset keys.
    void Set(const RValue* key, const RValue* value, RValue* previous = nullptr);
    // True when the key existed; otherwise adds and gives false.
    bool Replace(const RValue* key, const RValue* value);
    void Delete(const RValue* key);
    bool Exists(const RValue* key) const { return Find(key) != nullptr; }
    SDSMapEntry* Find(const RValue* key) const;
    SDSMapEntry* FindFirst() const;
    SDSMapEntry* FindLast() const;
    // Neighbours in iteration order of the first entry comparing equal to key (no hash test).
    SDSMapEntry* FindNext(const RValue* key) const;
    SDSMapEntry* FindPrevious(const RValue* key) const;
    std::int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    // Under "DsMutex": destroys nested structures, releases every entry; keeps the buckets.
    void Clear();
    void ClearInPass(std::int32_t stamp);
    // Clears, frees the table and detaches the proxy; the caller deletes the map.
    void Destroy();
    void Copy(const CDS_Map* source);
    bool ReadFromString(const char* text);
    char* WriteToString() const;
    void MarkValues() const;
    // Calls f(entry) in iteration order; f must not add entries to this map. The walk stops
    // once every counted entry was seen, so small maps do not pay for their empty buckets.
    template <typename F>
    void ForEach(F&& f) const {
        std::int32_t left = m_count;
        for (std::int32_t b = 0; left > 0 && b <= m_mask && m_buckets; ++b)
            for (SDSMapNode* n = m_buckets[b].m_first; n; n = n->m_next) {
                --left;
                f(&n->m_entry);
            }
    }
    std::int32_t BucketCount() const { return m_mask + 1; }
    // Tells this map apart from any other made in the process, also from a later one that the
    // allocator placed at the same address: code that holds a handle across script code compares
    // serials, never addresses.
    std::uint64_t Serial() const { return m_serial; }

    SDSMapBucket* m_buckets = nullptr;  // m_mask + 1 chains, null after Destroy
    std::int32_t m_mask = 0;            // bucket count - 1
    std::int32_t m_count = 0;           // entries
    std::int32_t m_visitStamp = 0;      // the destruction pass that entered this map last
    DS_GCProxy* m_proxy = nullptr;      // created when a collectable key or value is first stored
    std::unique_ptr<CDSMapIndex> m_index;  // finds a key's node without walking its bucket
    const std::uint64_t m_serial;       // unique per map made in the process, from 1

    // Appends a new entry (copies) to its bucket without a duplicate test.
    SDSMapEntry* Append(const RValue* key, const RValue* value, std::uint32_t hash);
    void NeedProxyFor(const RValue* key, const RValue* value);

private:
    SDSMapNode* FindNode(const RValue* key, std::uint32_t hash) const;
    // The first node in walk order whose key compares equal to key (no hash test).
    SDSMapNode* FindNodeByCompare(const RValue* key) const;
    SDSMapNode* NodeAfter(SDSMapNode* n) const;
    SDSMapNode* NodeBefore(SDSMapNode* n) const;
    void FreeNodes();
};

// Builds a 256-bucket map from count triples (key text, number, value text or null) passed as
// variadic arguments; a repeated key keeps its first value. Fills a slot under "DsMutex" only
// at the end, so it may run on any thread. Returns the handle.
std::int32_t DS_CreateMapFromValues(std::int32_t count, ...);
// Under "DsMutex": the serial of the map in the slot, or 0 for a free slot or a bad handle.
std::uint64_t DS_MapSerial(std::int32_t handle);
// Add a (string key, bool or number) pair under "DsMutex"; false for a null key or a bad
// handle, true otherwise (also when the key already existed).
// The same for any value; *added (when given) tells whether the key was new.
bool DS_MapAddValueLocked(std::int32_t handle, const char* key, const RValue& value, bool* added = nullptr);
bool DS_MapAddBool(std::int32_t handle, const char* key, bool value);
bool DS_MapAddReal(std::int32_t handle, const char* key, double value);
