/*
 * Implements a map as a fixed array of buckets, each holding a chain of nodes in insertion order,
 * with a separate index for fast lookup. A key's hash picks the bucket through m_mask, and
 * iteration runs bucket by bucket, oldest node first within each, so it is not insertion order
 * overall. Lookups go to the index, so a node must be added to or removed from both the chains and
 * the index. Clearing opens a destruction pass that ends nested structures before the nodes are
 * freed. The functions at the end build maps or add to them by handle.
 */
#include "zarnith/containers/ds_map.h"

#include <atomic>
#include <cstdarg>

#include "ds_map_index.h"

#include "zarnith/containers/ds_compare.h"
#include "zarnith/foundation/crc32.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/collector.h"

SDSMapCounters g_DSMapCounters;

namespace {

constexpr std::int32_t kDefaultBuckets = 256;

// Hashes the bit pattern, so two numbers that are merely close hash apart. A lookup by hash can
// therefore miss a key that DS_CompareValues would accept within g_DSPrecision.
std::uint32_t HashDouble(double d) { return CRC32_Block(&d, 8); }

// Refuses the listed kinds and anything numbered above eRValueKind_ref. Only Set consults it; Add
// and Replace take the key as it comes.
bool IsLegalKey(const RValue* key) {
    switch (key->kind & RVALUE_KIND_MASK) {
        case eRValueKind_vec3:
        case eRValueKind_vec4:
        case eRValueKind_vec44:
        case eRValueKind_accessor:
        case eRValueKind_null:
        case eRValueKind_iterator:
            return false;
        default:
            return (key->kind & RVALUE_KIND_MASK) <= eRValueKind_ref;
    }
}

}  // namespace

// Keys that should count as one must hash alike, since the index compares only nodes with the same
// hash.
std::uint32_t DS_HashValue(const RValue* key) {
    switch (key->kind & RVALUE_KIND_MASK) {
        case eRValueKind_number: return HashDouble(key->val);
        case eRValueKind_string: return CRC32_String(RValue_GetString(key));
        case eRValueKind_array:
        case eRValueKind_ptr:
        case eRValueKind_vec3:
        case eRValueKind_object:
        case eRValueKind_vec4:
        case eRValueKind_vec44:
        // Hashes the eight bytes of the value itself, not what it may point to, so two separate
        // arrays with equal contents are different keys.
        case eRValueKind_accessor: return CRC32_Block(&key->v64, 8);
        case eRValueKind_undefined:
        case eRValueKind_unset: return 0;
        // The kinds that equal a number hash as that number, so 1, int32 1, int64 1 and true
        // are one key. Null and iterators have no number and hash as 0.
        case eRValueKind_int32:
        case eRValueKind_ref: return HashDouble(static_cast<double>(key->v32));
        // Large integers lose precision here: 2^53 and 2^53 + 1 become the same double and share a
        // hash, which leaves it to the comparison to tell them apart.
        case eRValueKind_int64: return HashDouble(static_cast<double>(key->v64));
        case eRValueKind_bool: return HashDouble(key->val);
        default: return HashDouble(0.0);
    }
}

namespace {
// Maps are made on any thread (asynchronous results fill theirs on their own threads).
std::atomic<std::uint64_t> g_nextMapSerial{1};
}  // namespace

CDS_Map::CDS_Map(std::int32_t buckets) : m_serial(g_nextMapSerial.fetch_add(1, std::memory_order_relaxed)) {
    // A count the mask cannot serve (0 or less) gets the default table.
    if (buckets <= 0) buckets = kDefaultBuckets;
    // Nothing here sets the bucket heads, so the map relies on this memory coming back zeroed.
    m_buckets = static_cast<SDSMapBucket*>(MEM_ALLOC(sizeof(SDSMapBucket) * static_cast<std::size_t>(buckets)));
    // With 256 buckets the mask is 255, and hash 0x1234 goes to bucket 0x34. The count should be a
    // power of two: 10 buckets would give mask 9, which reaches only buckets 0, 1, 8 and 9.
    m_mask = buckets - 1;
    m_index = std::make_unique<CDSMapIndex>();
}

// The map may have been destroyed already; Destroy leaves m_buckets null, and a second run then
// skips Clear.
CDS_Map::~CDS_Map() { Destroy(); }

void CDS_Map::NeedProxyFor(const RValue* key, const RValue* value) {
    if (!m_proxy && (DS_IsCollectable(*key) || DS_IsCollectable(*value))) m_proxy = new DS_GCProxy(eDSType_Map, this);
}

SDSMapNode* CDS_Map::FindNode(const RValue* key, std::uint32_t hash) const {
    if (!m_buckets) return nullptr;
    return m_index->Find(key, hash);
}

// Serves FindNext and FindPrevious. Unlike FindNode it ignores the hash, so it also finds keys
// equal only within the precision, at the cost of walking the whole map when the shortcut does not
// apply.
SDSMapNode* CDS_Map::FindNodeByCompare(const RValue* key) const {
    if (!m_buckets) return nullptr;
    // While every key is a string, only a string of the same text compares equal to a string,
    // and the oldest such node comes first in the walk.
    if ((key->kind & RVALUE_KIND_MASK) == eRValueKind_string && m_index->OtherKeys() == 0)
        return m_index->FindText(key);
    for (std::int32_t b = 0; b <= m_mask; ++b)
        for (SDSMapNode* n = m_buckets[b].m_first; n; n = n->m_next) {
            g_DSMapCounters.keyCompares.fetch_add(1, std::memory_order_relaxed);
            if (DS_CompareValues(&n->m_entry.m_key, key, g_DSPrecision, false) == 0) return n;
        }
    return nullptr;
}

// The stored hash gives the node's own bucket, so the search for the next filled one starts just
// after it. From bucket 255 of 256 the loop does not run and the result is null.
SDSMapNode* CDS_Map::NodeAfter(SDSMapNode* n) const {
    if (n->m_next) return n->m_next;
    for (std::uint32_t b = (n->m_hash & static_cast<std::uint32_t>(m_mask)) + 1; b <= static_cast<std::uint32_t>(m_mask); ++b)
        if (m_buckets[b].m_first) return m_buckets[b].m_first;
    return nullptr;
}

SDSMapNode* CDS_Map::NodeBefore(SDSMapNode* n) const {
    if (n->m_prev) return n->m_prev;
    // The index is signed so that a node in bucket 0 starts at -1 and ends the loop at once; an
    // unsigned index would wrap.
    for (std::int64_t b = static_cast<std::int64_t>(n->m_hash & static_cast<std::uint32_t>(m_mask)) - 1; b >= 0; --b)
        if (m_buckets[b].m_last) return m_buckets[b].m_last;
    return nullptr;
}

// The entry lives inside its node, which stays put while others are added. The pointer is good
// until this entry is deleted or the map is cleared, copied into or destroyed.
SDSMapEntry* CDS_Map::Find(const RValue* key) const {
    SDSMapNode* n = FindNode(key, DS_HashValue(key));
    return n ? &n->m_entry : nullptr;
}

// Adds a node without looking for the key, so callers must know it is absent. They must also have
// made the proxy if the key or value is collectable.
SDSMapEntry* CDS_Map::Append(const RValue* key, const RValue* value, std::uint32_t hash) {
    auto* node = static_cast<SDSMapNode*>(MEM_ALLOC(sizeof(SDSMapNode)));
    node->m_hash = hash;
    node->m_order = m_index->NextOrder();
    // The node is raw memory, so both fields are made valid values before anything is copied over
    // them.
    node->m_entry.m_key = RValue_Undefined();
    node->m_entry.m_value = RValue_Undefined();
    if (DS_IsCollectable(*key) || DS_IsCollectable(*value)) {
        CGCOwnerScope owner(m_proxy);
        RValue_Copy(&node->m_entry.m_key, key);
        RValue_Copy(&node->m_entry.m_value, value);
    } else {
        RValue_Copy(&node->m_entry.m_key, key);
        RValue_Copy(&node->m_entry.m_value, value);
    }
    SDSMapBucket& b = m_buckets[hash & static_cast<std::uint32_t>(m_mask)];
    node->m_next = nullptr;
    node->m_prev = b.m_last;
    if (b.m_last)
        b.m_last->m_next = node;
    else
        b.m_first = node;
    b.m_last = node;
    ++m_count;
    // Comes after the key, hash and order are filled in, because the index files the node by all
    // three.
    m_index->Add(node);
    return &node->m_entry;
}

// Leaves the map unchanged and returns false if the key is already there; Set and Replace are the
// ways to overwrite.
bool CDS_Map::Add(const RValue* key, const RValue* value) {
    const std::uint32_t hash = DS_HashValue(key);
    if (FindNode(key, hash)) return false;
    NeedProxyFor(key, value);
    Append(key, value, hash);
    return true;
}

// A non-null text wins over the number. The temporary key and value are released afterwards, since
// Append stores its own copies.
bool CDS_Map::AddRealOrString(const char* key, double number, const char* text) {
    RValue k;
    RValue_CreateString(&k, key);
    RValue v = RValue_Number(number);
    if (text) RValue_CreateString(&v, text);
    const bool added = Add(&k, &v);
    RValue_MakeUndefined(&k);
    RValue_MakeUndefined(&v);
    return added;
}

// Overwrites or adds. For a key that is already present, previous receives the old value; for a
// new key it receives the value being stored.
void CDS_Map::Set(const RValue* key, const RValue* value, RValue* previous) {
    if (!IsLegalKey(key)) Error_Raise("Illegal key type for ds_map");
    NeedProxyFor(key, value);
    const std::uint32_t hash = DS_HashValue(key);
    const bool collectable = DS_IsCollectable(*key) || DS_IsCollectable(*value);
    if (SDSMapNode* n = FindNode(key, hash)) {
        if (previous) DS_CopyValue(previous, &n->m_entry.m_value);
        // The given key replaces the stored one (an int32 1 takes the place of the number 1);
        // the index holds the node by its key, so it takes the node again.
        CGCOwnerScope owner(collectable ? m_proxy : nullptr);
        // Has to run before the key changes, because the index finds the node by its current text.
        // The node keeps its hash and order, so its place in the iteration does not move.
        m_index->Remove(n);
        DS_CopyValue(&n->m_entry.m_key, key);
        m_index->Add(n);
        DS_CopyValue(&n->m_entry.m_value, value);
        return;
    }
    if (previous) DS_CopyValue(previous, value);
    Append(key, value, hash);
}

// Keeps the stored key and changes only the value, unlike Set. It still adds a missing key, but
// returns false for it.
bool CDS_Map::Replace(const RValue* key, const RValue* value) {
    const std::uint32_t hash = DS_HashValue(key);
    NeedProxyFor(key, value);
    if (SDSMapNode* n = FindNode(key, hash)) {
        CGCOwnerScope owner(DS_IsCollectable(*value) ? m_proxy : nullptr);
        DS_CopyValue(&n->m_entry.m_value, value);
        return true;
    }
    Append(key, value, hash);
    return false;
}

// Releases the value as a plain one, so a nested structure it names stays alive. The index goes
// first, while the node's key is still intact.
void CDS_Map::Delete(const RValue* key) {
    const std::uint32_t hash = DS_HashValue(key);
    SDSMapNode* n = FindNode(key, hash);
    if (!n) return;
    m_index->Remove(n);
    SDSMapBucket& b = m_buckets[hash & static_cast<std::uint32_t>(m_mask)];
    (n->m_prev ? n->m_prev->m_next : b.m_first) = n->m_next;
    (n->m_next ? n->m_next->m_prev : b.m_last) = n->m_prev;
    RValue_MakeUndefined(&n->m_entry.m_key);
    RValue_MakeUndefined(&n->m_entry.m_value);
    MEM_FREE(n);
    --m_count;
}

SDSMapEntry* CDS_Map::FindFirst() const {
    for (std::int32_t b = 0; m_buckets && b <= m_mask; ++b)
        if (m_buckets[b].m_first) return &m_buckets[b].m_first->m_entry;
    return nullptr;
}

SDSMapEntry* CDS_Map::FindLast() const {
    for (std::int32_t b = m_mask; m_buckets && b >= 0; --b)
        if (m_buckets[b].m_last) return &m_buckets[b].m_last->m_entry;
    return nullptr;
}

// Returns null both after the last entry and when the key is not found. A loop that deletes as it
// goes must fetch the next key before deleting the current one.
SDSMapEntry* CDS_Map::FindNext(const RValue* key) const {
    SDSMapNode* found = FindNodeByCompare(key);
    SDSMapNode* next = found ? NodeAfter(found) : nullptr;
    return next ? &next->m_entry : nullptr;
}

SDSMapEntry* CDS_Map::FindPrevious(const RValue* key) const {
    SDSMapNode* found = FindNodeByCompare(key);
    SDSMapNode* previous = found ? NodeBefore(found) : nullptr;
    return previous ? &previous->m_entry : nullptr;
}

void CDS_Map::FreeNodes() {
    // The index holds views of the key strings, so it is emptied before those strings are
    // released.
    if (m_index) m_index->Clear();
    // Buckets past the last counted entry are empty already.
    std::int32_t left = m_count;
    for (std::int32_t b = 0; left > 0 && m_buckets && b <= m_mask; ++b) {
        for (SDSMapNode* n = m_buckets[b].m_first; n;) {
            SDSMapNode* next = n->m_next;
            RValue_MakeUndefined(&n->m_entry.m_key);
            RValue_MakeUndefined(&n->m_entry.m_value);
            MEM_FREE(n);
            --left;
            n = next;
        }
        m_buckets[b].m_first = m_buckets[b].m_last = nullptr;
    }
    m_count = 0;
}

void CDS_Map::Clear() {
    CDSLockGuard hold;
    m_visitStamp = DS_NewVisitStamp();
    ClearInPass(m_visitStamp);
}

void CDS_Map::ClearInPass(std::int32_t stamp) {
    CDSLockGuard hold;
    // Nested structures first, in iteration order; a nested pass never enters this map again,
    // so the chains stay as they are while we walk them.
    if (m_count > 0) {
        ForEach([stamp](SDSMapEntry* e) { DS_ReleaseNested(&e->m_value, stamp); });
        // The values are already undefined here, so mainly the keys and the nodes themselves
        // remain to be freed.
        FreeNodes();
    }
    DS_DetachProxy(m_proxy);
}

// Can be run repeatedly. Afterwards lookups return null and Copy does nothing, but entries must
// not be added, because Append needs the buckets.
void CDS_Map::Destroy() {
    if (m_buckets) Clear();
    MEM_FREE(m_buckets);
    m_buckets = nullptr;
    DS_DetachProxy(m_proxy);
}

// A null source leaves this map as it is, whereas CDS_List::Copy clears the list. The old values
// are dropped without ending nested structures.
void CDS_Map::Copy(const CDS_Map* source) {
    if (source == this || !source || !m_buckets) return;
    FreeNodes();
    if (!m_proxy && source->m_proxy) m_proxy = new DS_GCProxy(eDSType_Map, this);
    // The two maps may have different bucket counts, so entries are appended afresh and the
    // iteration order can differ from the source's.
    source->ForEach([this](SDSMapEntry* e) { Append(&e->m_key, &e->m_value, DS_HashValue(&e->m_key)); });
}

void CDS_Map::MarkValues() const {
    ForEach([](SDSMapEntry* e) {
        RValue_MarkObject(&e->m_key);
        RValue_MarkObject(&e->m_value);
    });
}

// Each entry takes three arguments: a key, a double and a text or null, as in (2, "id", 5.0,
// nullptr, "name", 0.0, "abc"). The number must be written as a double, since 5 would be passed as
// an int and misread. The map gets its handle only once it is filled, and a repeated key keeps its
// first value.
std::int32_t DS_CreateMapFromValues(std::int32_t count, ...) {
    auto* map = new CDS_Map();
    va_list args;
    va_start(args, count);
    for (std::int32_t i = 0; i < count; ++i) {
        const char* key = va_arg(args, const char*);
        const double number = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        map->AddRealOrString(key, number, text);
    }
    va_end(args);
    return DS_AddMap(map);
}

// Returns true whenever the map exists, even if the key was already taken; added tells whether the
// value went in. The lock spans the lookup and the add, so the map cannot be destroyed by another
// lock holder in between.
bool DS_MapAddValueLocked(std::int32_t handle, const char* key, const RValue& value, bool* added) {
    if (added) *added = false;
    if (!key) return false;
    CDSLockGuard hold;
    CDS_Map* map = DS_GetMap(handle);
    if (!map) return false;
    RValue k;
    RValue_CreateString(&k, key);
    const bool fresh = map->Add(&k, &value);
    if (added) *added = fresh;
    RValue_MakeUndefined(&k);
    return true;
}

bool DS_MapAddBool(std::int32_t handle, const char* key, bool value) {
    RValue v = RValue_Number(value ? 1.0 : 0.0);
    // Only the kind changes; the 1.0 or 0.0 stays in val, where DS_HashValue reads it for a bool.
    v.kind = eRValueKind_bool;
    return DS_MapAddValueLocked(handle, key, v);
}

bool DS_MapAddReal(std::int32_t handle, const char* key, double value) {
    return DS_MapAddValueLocked(handle, key, RValue_Number(value));
}

// Serials start at 1, so 0 means no map. A reused handle gives a different serial, which lets a
// caller notice that its map has been replaced.
std::uint64_t DS_MapSerial(std::int32_t handle) {
    CDSLockGuard hold;
    const CDS_Map* map = DS_GetMap(handle);
    return map ? map->Serial() : 0;
}
