// The map's lookup index, kept beside its fixed buckets. The buckets give the walk order that
// scripts see and can hold any number of entries each; the index finds an entry without walking
// a bucket, so a map filled from outside text (a decoded JSON object, a read map text) costs
// constant time per key however many keys it has.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "zarnith/containers/ds_map.h"

// A list of nodes in insertion order (the order they keep inside their bucket).
struct SDSMapChain {
    SDSMapNode* first = nullptr;  // the oldest node of the list
    SDSMapNode* last = nullptr;   // the newest
    std::int32_t others = 0;      // nodes in the list whose key is not a string
};

// Hashes with a key drawn once per process, so that keys chosen from outside cannot be made to
// land in one slot of the index's own tables.
struct SDSMapHashSeeded {
    std::size_t operator()(std::uint32_t crc) const;
    std::size_t operator()(std::string_view text) const;
};

class CDSMapIndex {
public:
    // Indexes a node whose key and hash are set; order places it among nodes already indexed.
    void Add(SDSMapNode* node);
    void Remove(SDSMapNode* node);
    void Clear();
    // The node the bucket walk of the original table would find first: the oldest node with the
    // same hash whose key compares equal (the data-structure comparison with the map precision).
    SDSMapNode* Find(const RValue* key, std::uint32_t hash) const;
    // The oldest node whose key is a string of exactly this text (a string without text counts
    // as the empty text), or null.
    SDSMapNode* FindText(const RValue* key) const;
    // Nodes whose key is not a string: while there are none, a string key compares equal only to
    // string keys of its own text.
    std::int32_t OtherKeys() const { return m_otherKeys; }
    std::uint64_t NextOrder() { return ++m_lastOrder; }

private:
    std::unordered_map<std::uint32_t, SDSMapChain, SDSMapHashSeeded> m_byHash;     // every node, by key hash
    std::unordered_map<std::string_view, SDSMapChain, SDSMapHashSeeded> m_byText;  // string nodes, by text;
                                                                                   // the view is the first node's text
    std::int32_t m_otherKeys = 0;  // indexed nodes whose key is not a string
    std::uint64_t m_lastOrder = 0;  // the order given to the newest node
};
