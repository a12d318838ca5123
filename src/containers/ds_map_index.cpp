/*
 * Finds map nodes through two hash tables: one groups nodes by their stored hash, the other groups
 * string keys by text. Each table entry is a chain threaded through the nodes themselves and kept
 * in insertion order, so its first node is the oldest. The index does not own the nodes, and the
 * text table's keys are views of strings inside them. A node must therefore be removed before its
 * key is changed or freed. Both tables scatter their keys with a SipHash keyed at random for each
 * process.
 */
#include "ds_map_index.h"

#include <cstring>
#include <random>

#include "zarnith/containers/ds_compare.h"

namespace {

// SipHash-1-3 keys, drawn at the first map made.
struct SSipKey {
    std::uint64_t k0, k1;
};

// The keys stay fixed for the life of the process, because entries already in the tables were
// placed with them.
const SSipKey& SipKey() {
    static const SSipKey key = [] {
        std::random_device device;
        // Two 32-bit draws fill the upper and lower halves of one 64-bit word.
        auto draw = [&device] { return (static_cast<std::uint64_t>(device()) << 32) ^ device(); };
        return SSipKey{draw(), draw()};
    }();
    return key;
}

// The count must be from 1 to 63, since 0 would shift right by 64, which is undefined.
inline std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SSipState {
    std::uint64_t v0, v1, v2, v3;
    void Round() {
        v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
        v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
    }
    // Mixes in one message word with a single round, the 1 in SipHash-1-3.
    void Take(std::uint64_t m) {
        v3 ^= m;
        Round();
        v0 ^= m;
    }
};

std::uint64_t SipHash13(const void* data, std::size_t length) {
    const SSipKey& k = SipKey();
    SSipState s{k.k0 ^ 0x736f6d6570736575ULL, k.k1 ^ 0x646f72616e646f6dULL, k.k0 ^ 0x6c7967656e657261ULL,
                k.k1 ^ 0x7465646279746573ULL};
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t left = length;
    for (; left >= 8; left -= 8, p += 8) {
        // Copied with memcpy because the text may start at any address.
        std::uint64_t m;
        std::memcpy(&m, p, 8);
        s.Take(m);
    }
    // The last word carries the low byte of the length on top and up to seven leftover bytes
    // below. A 4-byte hash skips the loop and fits wholly in this word, with 4 in the top byte.
    std::uint64_t last = static_cast<std::uint64_t>(length) << 56;
    for (std::size_t i = 0; i < left; ++i) last |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    s.Take(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

bool IsString(const RValue* v) { return (v->kind & RVALUE_KIND_MASK) == eRValueKind_string; }

// The view borrows the value's string and is good only as long as that string lives. A null string
// gives an empty view, so it shares an entry with empty text.
std::string_view TextOf(const RValue* v) {
    const char* t = RValue_GetString(v);
    return t ? std::string_view(t) : std::string_view();
}

// Checks the hash first, so the costlier comparison runs only for likely matches. The counter goes
// up either way.
bool KeysEqual(const SDSMapNode* n, const RValue* key, std::uint32_t hash) {
    g_DSMapCounters.keyCompares.fetch_add(1, std::memory_order_relaxed);
    return n->m_hash == hash && DS_CompareValues(&n->m_entry.m_key, key, g_DSPrecision, false) == 0;
}

// Links a node into a list kept in insertion order. A new node goes last at once; only a node
// put back after its key changed walks back to its place.
template <SDSMapNode* SDSMapNode::*Prev, SDSMapNode* SDSMapNode::*Next>
void LinkOrdered(SDSMapChain* chain, SDSMapNode* node) {
    // With orders 1, 3 and 7 in the chain, a node of order 5 walks back past 7, stops at 3 and is
    // linked between them.
    SDSMapNode* after = chain->last;
    while (after && after->m_order > node->m_order) after = after->*Prev;
    SDSMapNode* before = after ? after->*Next : chain->first;
    node->*Prev = after;
    node->*Next = before;
    (after ? after->*Next : chain->first) = node;
    (before ? before->*Prev : chain->last) = node;
}

// The node must be in this chain. If it was first or last, the chain's own pointer moves to its
// neighbour.
template <SDSMapNode* SDSMapNode::*Prev, SDSMapNode* SDSMapNode::*Next>
void Unlink(SDSMapChain* chain, SDSMapNode* node) {
    (node->*Prev ? node->*Prev->*Next : chain->first) = node->*Next;
    (node->*Next ? node->*Next->*Prev : chain->last) = node->*Prev;
    node->*Prev = node->*Next = nullptr;
}

}  // namespace

// Hashes the stored CRC once more with the process keys, so patterns among the CRCs do not carry
// over into the table.
std::size_t SDSMapHashSeeded::operator()(std::uint32_t crc) const { return SipHash13(&crc, sizeof crc); }

std::size_t SDSMapHashSeeded::operator()(std::string_view text) const { return SipHash13(text.data(), text.size()); }

// The node's key, hash and order must be set beforehand. Nodes whose key is not a string join only
// the hash table and are counted in others and m_otherKeys, which let Find skip work.
void CDSMapIndex::Add(SDSMapNode* node) {
    SDSMapChain& same = m_byHash[node->m_hash];
    LinkOrdered<&SDSMapNode::m_hashPrev, &SDSMapNode::m_hashNext>(&same, node);
    node->m_textPrev = node->m_textNext = nullptr;
    if (!IsString(&node->m_entry.m_key)) {
        ++same.others;
        ++m_otherKeys;
        return;
    }
    const std::string_view text = TextOf(&node->m_entry.m_key);
    auto it = m_byText.find(text);
    if (it == m_byText.end()) {
        SDSMapChain chain;
        chain.first = chain.last = node;
        m_byText.emplace(text, chain);
        return;
    }
    // The chain is copied out because its entry is erased and made again under a new view.
    SDSMapChain chain = it->second;
    LinkOrdered<&SDSMapNode::m_textPrev, &SDSMapNode::m_textNext>(&chain, node);
    // The table's key is a view of the first node's text, which may now be this node's.
    m_byText.erase(it);
    m_byText.emplace(TextOf(&chain.first->m_entry.m_key), chain);
}

// Reads the node's current key and hash to find its chains, so both must still be the ones it was
// added with.
void CDSMapIndex::Remove(SDSMapNode* node) {
    auto same = m_byHash.find(node->m_hash);
    if (same != m_byHash.end()) {
        Unlink<&SDSMapNode::m_hashPrev, &SDSMapNode::m_hashNext>(&same->second, node);
        if (!IsString(&node->m_entry.m_key)) --same->second.others;
        if (!same->second.first) m_byHash.erase(same);
    }
    if (!IsString(&node->m_entry.m_key)) {
        --m_otherKeys;
        return;
    }
    auto it = m_byText.find(TextOf(&node->m_entry.m_key));
    if (it == m_byText.end()) return;
    SDSMapChain chain = it->second;
    Unlink<&SDSMapNode::m_textPrev, &SDSMapNode::m_textNext>(&chain, node);
    // The entry's key may be a view of the leaving node's string, so it is made again from the
    // node that is now first.
    m_byText.erase(it);
    if (chain.first) m_byText.emplace(TextOf(&chain.first->m_entry.m_key), chain);
}

// Leaves the links inside the nodes as they are, since the map frees the nodes right afterwards.
void CDSMapIndex::Clear() {
    m_byHash.clear();
    m_byText.clear();
    m_otherKeys = 0;
}

SDSMapNode* CDSMapIndex::FindText(const RValue* key) const {
    auto it = m_byText.find(TextOf(key));
    return it == m_byText.end() ? nullptr : it->second.first;
}

SDSMapNode* CDSMapIndex::Find(const RValue* key, std::uint32_t hash) const {
    if (IsString(key)) {
        // Among string keys only the same text compares equal, and its node carries the same
        // hash. Keys of other kinds with this hash may compare equal too (a number to its text);
        // the older of the two candidates is the one the bucket walk meets first.
        SDSMapNode* found = FindText(key);
        if (m_otherKeys == 0) return found;
        auto same = m_byHash.find(hash);
        if (same == m_byHash.end() || same->second.others == 0) return found;
        for (SDSMapNode* n = same->second.first; n; n = n->m_hashNext) {
            // The chain runs from oldest to youngest, so once a node is younger than the text
            // match, no older candidate can follow. With a match of order 5, a node of order 2 is
            // tried and one of order 8 ends the walk.
            if (found && n->m_order > found->m_order) break;
            if (!IsString(&n->m_entry.m_key) && KeysEqual(n, key, hash)) return n;
        }
        return found;
    }
    auto same = m_byHash.find(hash);
    if (same == m_byHash.end()) return nullptr;
    // String keys are tried here too, since one with the same hash may compare equal to a key of
    // another kind.
    for (SDSMapNode* n = same->second.first; n; n = n->m_hashNext)
        if (KeysEqual(n, key, hash)) return n;
    return nullptr;
}
