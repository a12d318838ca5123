/*
 * Stores which tags each asset carries and answers queries in both directions, from asset to tags
 * and from tags to assets. Tag texts are interned, so a tag is represented by one pointer and
 * lists are compared by pointer instead of by text. Queries therefore pass their texts through the
 * names table first, and a text it does not know cannot match. Loading replaces both tables, after
 * which AddTags and RemoveTags change them in place. Everything sits in one shared state that is
 * created on first use.
 */
#include "zarnith/rooms/tags.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"

namespace {

constexpr std::uint32_t kTagsVersion = 1;
constexpr int kFirstSlots = 128;

// The names table maps a text to the pointer that stands for it. Texts from the game file are not
// owned here, while those added at run time are copies listed in runTimeTags.
struct STagState {
    TagNameTable names{kFirstSlots};    // tag text -> interned text
    AssetTagTable assets{kFirstSlots};  // asset key -> its tag list (owned)
    TAssetNameSource assetName = nullptr;  // see TAssetNameSource
    std::vector<char*> runTimeTags;       // owned copies of tags added at run time, never freed
};
// Never destroyed: interned run-time tags live until the program ends.
STagState& Tags() {
    static STagState* state = new STagState;
    return *state;
}

// Packs the kind into the top 8 bits and the index into the lower 24: kind 3 with index 5 gives
// 0x03000005. A kind above 127 makes the key negative, so code that takes it apart casts to
// unsigned before shifting.
std::int32_t Key(std::int32_t index, std::int32_t kind) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(kind) << 24) | (static_cast<std::uint32_t>(index) & 0xFFFFFF));
}

// Frees the array and the list but not the texts, which other lists may share. The array comes
// from MemoryManager and the list from new, so each goes back its own way.
void FreeList(STagList* list) {
    if (!list) return;
    MemoryManager::Free(list->items);
    delete list;
}

// Compares pointers, not characters, so the tag must be an interned one.
bool ListHas(const STagList* list, const char* tag) {
    for (std::int32_t i = 0; i < list->count; ++i)
        if (list->items[i] == tag) return true;
    return false;
}

// Interns into a scratch copy, so callers' arrays stay as they were.
std::vector<const char*> Interned(const char** texts, std::int32_t count, bool create) {
    // A negative count gives an empty list. Null and unknown texts fall out during interning, so
    // the result can be shorter than the input.
    std::vector<const char*> out(texts, texts + (count > 0 ? count : 0));
    const std::int32_t n = TagManager::InternTags(out.data(), static_cast<std::int32_t>(out.size()), create);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool ListHasAny(const STagList* list, const std::vector<const char*>& tags) {
    for (const char* t : tags)
        if (ListHas(list, t)) return true;
    return false;
}

// Appends to a growing owned array (256 entries first, doubling).
template <typename T>
void Append(T*& items, std::int32_t& n, std::int32_t& capacity, T value) {
    // The caller holds the array, count and capacity, starting from null and zeros. The 257th
    // value moves the array to 512 entries. Values are moved with memcpy, so T has to be a plain
    // type such as a pointer or integer.
    if (n == capacity) {
        capacity = capacity ? capacity * 2 : 256;
        auto* grown = static_cast<T*>(MemoryManager::Alloc(sizeof(T) * static_cast<std::size_t>(capacity), __FILE__,
                                                         __LINE__, false));
        if (n) std::memcpy(grown, items, sizeof(T) * static_cast<std::size_t>(n));
        MemoryManager::Free(items);
        items = grown;
    }
    items[n++] = value;
}

}  // namespace

void TagManager::Reset() {
    STagState& s = Tags();
    // The lists have to be freed while the table can still reach them, before Init empties it.
    // Run-time texts stay allocated, as pointers to them may still be in use.
    s.assets.ForEach([](std::int32_t, STagList* list) { FreeList(list); });
    s.assets.Init();
    s.names.Init();
}

void TagManager::SetAssetNameSource(TAssetNameSource source) { Tags().assetName = source; }

bool TagManager::Load(CWadReader& chunk, std::string& error) {
    Reset();
    STagState& s = Tags();
    const std::uint32_t version = chunk.U32();
    // On another version this returns false but leaves error empty, which is how TAGS_Load tells
    // it from a damaged chunk.
    if (chunk.Ok() && version != kTagsVersion) {
        SECOND_CONSOLE("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int>(version), static_cast<int>(kTagsVersion));
        return false;
    }
    // Read everything first: a chunk that does not fit leaves the tables empty.
    std::vector<const char*> tags;
    // Tag texts live anywhere in the file (the string table); each must end inside it.
    const std::int32_t tagCount = chunk.I32();
    // The product is taken in 64 bits, since in 32 bits a count of 0x40000001 times 4 would wrap
    // to 4 and pass. The same check guards each asset's own count below.
    if (chunk.Ok() && (tagCount < 0 || std::uint64_t(tagCount) * 4 > chunk.Left()))
        chunk.Fail("a tag count of " + std::to_string(tagCount) + " does not fit its chunk");
    for (std::int32_t i = 0; i < tagCount && chunk.Ok(); ++i) tags.push_back(chunk.TextAt(chunk.U32()));
    struct SRecord {
        std::int32_t key;
        std::vector<const char*> tags;
    };
    std::vector<SRecord> records;
    std::vector<std::uint32_t> recordAt;
    if (chunk.Ok() && chunk.PointerList(recordAt, 8, false)) {
        for (std::uint32_t at : recordAt) {
            CWadReader r = chunk.From(at);
            SRecord rec;
            rec.key = r.I32();
            const std::int32_t n = r.I32();
            if (r.Ok() && (n < 0 || std::uint64_t(n) * 4 > r.Left()))
                r.Fail("an asset's tag count of " + std::to_string(n) + " does not fit its chunk");
            for (std::int32_t i = 0; i < n && r.Ok(); ++i) rec.tags.push_back(r.TextAt(r.U32()));
            if (!r.Ok()) {
                // Each record has its own reader, so its failure is passed on to the chunk, whose
                // state decides the result.
                chunk.Fail(r.Error());
                break;
            }
            records.push_back(std::move(rec));
        }
    }
    if (!chunk.Ok()) {
        error = chunk.Error();
        return false;
    }
    // The texts are stored as pointers, not copied, so the memory they were read from must stay
    // alive as long as the tables use them.
    for (const char* t : tags) s.names.Insert(t, t);
    for (SRecord& rec : records) {
        auto* list = new STagList;
        list->count = list->capacity = static_cast<std::int32_t>(rec.tags.size());
        list->items = static_cast<const char**>(
            MemoryManager::Alloc(sizeof(const char*) * (rec.tags.size() ? rec.tags.size() : 1), __FILE__, __LINE__, false));
        std::memcpy(list->items, rec.tags.data(), sizeof(const char*) * rec.tags.size());
        // When two records share a key, the earlier list is freed before the later one takes its
        // place, as nothing would point to it afterwards.
        if (auto* old = s.assets.Find(rec.key)) FreeList(old->v);
        s.assets.Insert(rec.key, list);
    }
    return true;
}

// Replaces the texts in place with their interned pointers and returns how many remain. Null,
// empty and, without create, unknown texts that are not in the table are squeezed out: two known
// texts with a null between them become entries 0 and 1. The write position never passes the read
// position, so no unread text is overwritten.
std::int32_t TagManager::InternTags(const char** texts, std::int32_t count, bool create) {
    STagState& s = Tags();
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const char* text = texts[i];
        if (!text) continue;
        if (auto* e = s.names.Find(text)) {
            texts[n++] = e->v;
        } else if (create && *text) {
            // The caller's text may not live long, so the table gets its own copy, terminator
            // included, used as both key and value.
            const std::size_t length = std::strlen(text) + 1;
            auto* copy = static_cast<char*>(MemoryManager::Alloc(length, "Files/Tags/TagManager", __LINE__, false));
            std::memcpy(copy, text, length);
            s.names.Insert(copy, copy);
            s.runTimeTags.push_back(copy);
            texts[n++] = copy;
        }
    }
    return n;
}

STagList* TagManager::FindAsset(std::int32_t key) {
    auto* e = Tags().assets.Find(key);
    return e ? e->v : nullptr;
}

// Returns true only if at least one tag was new to the asset. An asset without a list gets one
// even when no tag ends up being added, so GetTags then finds a list instead of null.
bool TagManager::AddTags(std::int32_t index, std::int32_t kind, const char** texts, std::int32_t count) {
    if (index < 0) return false;
    const std::int32_t key = Key(index, kind);
    if (!FindAsset(key)) Tags().assets.Insert(key, new STagList);
    STagList* list = FindAsset(key);
    if (!list) return false;
    const std::vector<const char*> tags = Interned(texts, count, true);
    const std::int32_t n = static_cast<std::int32_t>(tags.size());
    // Makes room for the case that every tag is new, so the loop below needs no bounds check. With
    // 3 tags held, 2 given and room for 4, the array grows to 5.
    if (list->count + n > list->capacity) {
        const std::int32_t capacity = list->count + n;
        auto* grown = static_cast<const char**>(
            MemoryManager::Alloc(sizeof(const char*) * static_cast<std::size_t>(capacity), __FILE__, __LINE__, false));
        if (list->count) std::memcpy(grown, list->items, sizeof(const char*) * static_cast<std::size_t>(list->count));
        MemoryManager::Free(list->items);
        list->items = grown;
        list->capacity = capacity;
    }
    const std::int32_t before = list->count;
    // The list is searched again for each tag, so a tag given twice in one call is added once.
    for (const char* t : tags)
        if (t && !ListHas(list, t)) list->items[list->count++] = t;
    return list->count > before;
}

bool TagManager::RemoveTags(std::int32_t index, std::int32_t kind, const char** texts, std::int32_t count) {
    if (index < 0) return false;
    STagList* list = FindAsset(Key(index, kind));
    if (!list) return false;
    bool removed = false;
    // Unknown texts are not created here, since no list could hold them.
    for (const char* t : Interned(texts, count, false)) {
        for (std::int32_t i = 0; i < list->count; ++i) {
            if (list->items[i] != t) continue;
            // The last tag fills the gap, so the order is not kept: removing a from a, b, c leaves
            // c, b.
            list->items[i] = list->items[--list->count];
            removed = true;
            break;
        }
    }
    return removed;
}

bool TagManager::ClearTags(std::int32_t index, std::int32_t kind) {
    if (index < 0) return false;
    STagList* list = FindAsset(Key(index, kind));
    if (!list) return false;
    // The list and its array stay for later tags, so the asset still has a list, now empty. The
    // result is true even if it was empty before.
    list->count = 0;
    return true;
}

// With all set, every text must be on the asset; otherwise one is enough. An empty query gives
// true for all and false for any, but an asset without a list fails either way.
bool TagManager::HasTags(std::int32_t index, std::int32_t kind, const char** texts, std::int32_t count, bool all) {
    const STagList* list = FindAsset(Key(index, kind));
    if (!list) return false;
    const std::vector<const char*> tags = Interned(texts, count, false);
    const auto n = static_cast<std::int32_t>(tags.size());
    // Of three texts with one unknown only two come back from interning, and checking just those
    // could wrongly succeed. A null text counts as missing in the same way.
    if (all && n < count) return false;  // an unknown text cannot be on the asset
    if (n <= 0) return all;
    for (const char* t : tags) {
        const bool has = ListHas(list, t);
        if (all && !has) return false;
        if (!all && has) return true;
    }
    return all;
}

// The list still belongs to the table, so callers must not free it, and Reset ends its life.
STagList* TagManager::GetTags(std::int32_t index, std::int32_t kind) { return FindAsset(Key(index, kind)); }

// The array is allocated through MemoryManager and left to the caller, while the names in it are
// not copied. The result is null when nothing matches. Assets for which the name source gives null
// are left out, so without a source the result is empty.
const char** TagManager::GetAssetsForTags(const char** texts, std::int32_t count, std::int32_t* n) {
    *n = 0;
    const std::vector<const char*> tags = Interned(texts, count, false);
    if (tags.empty()) return nullptr;
    const char** out = nullptr;
    std::int32_t capacity = 0;
    STagState& s = Tags();
    s.assets.ForEach([&](std::int32_t key, STagList* list) {
        if (!ListHasAny(list, tags)) return;
        const char* name = s.assetName ? s.assetName(static_cast<std::uint32_t>(key) >> 24, key & 0xFFFFFF) : nullptr;
        if (name) Append(out, *n, capacity, name);
    });
    return out;
}

// A kind of -1 searches all kinds. The ids hold only the index part of the key, so index 5 of two
// different kinds then appears twice. Note that kind comes before count here.
std::int32_t* TagManager::GetAssetIDsForTags(const char** texts, std::int32_t kind, std::int32_t count,
                                             std::int32_t* n) {
    *n = 0;
    const std::vector<const char*> tags = Interned(texts, count, false);
    if (tags.empty()) return nullptr;
    std::int32_t* out = nullptr;
    std::int32_t capacity = 0;
    Tags().assets.ForEach([&](std::int32_t key, STagList* list) {
        if (kind != -1 && static_cast<std::int32_t>(static_cast<std::uint32_t>(key) >> 24) != kind) return;
        if (ListHasAny(list, tags)) Append(out, *n, capacity, key & 0xFFFFFF);
    });
    return out;
}

void TagManager::DebugDump() {
    STagState& s = Tags();
    Console_Main().Output("--- all tag names ----\n");
    s.names.ForEach([](const char*, const char* text) {
        Console_Main().Output("%x: %s\n", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(text)), text);
    });
    Console_Main().Output("--- all asset tags ----\n");
    s.assets.ForEach([](std::int32_t key, STagList* list) {
        char joined[2048];
        std::size_t used = 0;
        joined[0] = '\0';
        for (std::int32_t i = 0; i < list->count; ++i) {
            // snprintf returns the length it wanted to write, not what fitted, so used can pass
            // the end of the buffer. With 2040 characters used, a 20-character tag brings it to
            // 2061, comma included; it is then set back to 2047 and the rest of the tags are left
            // out.
            const int wrote = std::snprintf(joined + used, sizeof joined - used, "%s%s", i ? "," : "", list->items[i]);
            if (wrote < 0) break;
            used += static_cast<std::size_t>(wrote);
            if (used >= sizeof joined - 1) {
                used = sizeof joined - 1;
                break;
            }
        }
        Console_Main().Output("%x:%s\n", static_cast<unsigned>(key), joined);
    });
}

bool TAGS_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    CWadReader chunk(file, SWadRange{body, size});
    // A wrong version leaves the game without tags and loading goes on.
    TagManager::Load(chunk, error);
    // Success is judged by the error text, not by Load's result, so the caller has to pass in an
    // empty string.
    return error.empty();
}
