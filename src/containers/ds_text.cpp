/*
 * Turns stacks, queues, lists, maps, priority queues and grids into hexadecimal text and rebuilds
 * them from it. A text starts with a tag, the kind's base number plus a format version, followed
 * by sizes and then value records. Writers emit the current version through WriteValue; readers
 * open the text with OpenText, pick a mode from the version, and pass one SDSReadBudget down
 * through ReadValue, so nested counts draw on the same allowance. Fields carry no names, so a
 * reader has to consume them in exactly the order its writer emits them. Maps also accept an older
 * colon-separated text that bypasses the stream.
 */
#include "zarnith/containers/ds_text.h"

#include <algorithm>
#include <cstring>

#include "zarnith/containers/ds_containers.h"
#include "zarnith/containers/ds_grid.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/stream.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/ref_string.h"

namespace {

// Bases are 100 apart, which leaves room for the version in the same integer: a list in version 3
// is tagged 303.
constexpr std::int32_t kTagStack = 100;
constexpr std::int32_t kTagQueue = 200;
constexpr std::int32_t kTagList = 300;
constexpr std::int32_t kTagMap = 400;
constexpr std::int32_t kTagPriority = 500;
constexpr std::int32_t kTagGrid = 600;
// Writers add this to the base and DS_TagVersion accepts nothing above it. ModeFor treats a
// version other than 1 and 2 as the current layout, so a new layout needs its own mode there as
// well.
constexpr std::int32_t kCurrentVersion = 3;

// The legacy flag wins over the version. Callers have already rejected version 0, so what falls
// through to Current is version 3.
eDSReadMode ModeFor(int version, bool legacy) {
    if (legacy) return eDSReadMode::Legacy;
    return version == 1 ? eDSReadMode::Version1 : version == 2 ? eDSReadMode::Version2 : eDSReadMode::Current;
}

// Makes value a string of the text read (the caller's copy is freed).
void TakeString(RValue* value, char* text, bool emptyForNone) {
    RValue_CreateString(value, text ? text : (emptyForNone ? "" : nullptr));
    MEM_FREE(text);
}

// Appends a new element to an array being read, its store owned by the array.
bool ReadElements(RefDynamicArrayOfRValue* array, std::int32_t count, CStream* s, eDSReadMode mode,
                  SDSReadBudget* budget) {
    // One element is reused for the whole run and released after it is stored. On failure the
    // elements already appended stay in the array, and ReadValue drops them together with the
    // outermost array.
    RValue element = RValue_Undefined();
    for (std::int32_t i = 0; i < count; ++i) {
        if (!ReadValue(&element, s, mode, budget)) return false;
        RValue arrayValue;
        arrayValue.pArray = array;
        arrayValue.flags = 0;
        arrayValue.kind = eRValueKind_array;
        CGCOwnerScope owner(array);
        // The index equals the current length, so the store appends. The owner scope above has to
        // be open around this call, since the array becomes the owner of what is stored.
        Array_SetElement(&arrayValue, &element, nullptr, array->m_length);
        RValue_MakeUndefined(&element);
    }
    return true;
}

// A new array value in value (which holds nothing).
RefDynamicArrayOfRValue* NewArray(RValue* value) {
    // The kind is overwritten without releasing an earlier payload, hence the need for an empty
    // value.
    RefDynamicArrayOfRValue* array = Array_Create();
    value->pArray = array;
    value->flags = 0;
    value->kind = eRValueKind_array;
    return array;
}

// An array of row arrays: each row an element count and that many records.
bool ReadRows(RValue* value, std::int32_t rows, CStream* s, eDSReadMode mode, SDSReadBudget* budget) {
    RefDynamicArrayOfRValue* outer = NewArray(value);
    for (std::int32_t r = 0; r < rows; ++r) {
        std::int32_t count;
        if (!DS_ReadCount(s, budget, &count)) return false;
        RValue row = RValue_Undefined();
        RefDynamicArrayOfRValue* inner = NewArray(&row);
        const bool ok = ReadElements(inner, count, s, mode, budget);
        RValue outerValue;
        outerValue.pArray = outer;
        outerValue.flags = 0;
        outerValue.kind = eRValueKind_array;
        {
            CGCOwnerScope owner(outer);
            // The row goes into the outer array before ok is tested, so a partly read row also has
            // an owner and is released with the outer array.
            Array_SetElement(&outerValue, &row, nullptr, outer->m_length);
        }
        RValue_MakeUndefined(&row);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// Gives the version hidden in a tag, or 0 for a foreign one. Tag 302 against base 300 gives 2; tag
// 403 against 300 gives 103, which is out of range, so 0.
int DS_TagVersion(std::int32_t tag, std::int32_t kind) {
    const std::int32_t v = tag - kind;
    return (v >= 1 && v <= kCurrentVersion) ? v : 0;
}

// Reads a count and charges it to the budget, which bounds the sum of the counts in one text and
// not just a single one. With 10 left, a count of 6 passes and leaves 4, and a following 5 is
// refused. A refused count is still stored in *count, so callers must test the result first.
bool DS_ReadCount(CStream* stream, SDSReadBudget* budget, std::int32_t* count) {
    *count = stream->ReadInteger();
    if (*count < 0 || *count > budget->m_left) return false;
    budget->m_left -= *count;
    return true;
}

// Replaces a null result with an allocated empty text, so the writers hand back a non-null
// pointer.
char* DS_StreamText(CStream* stream) {
    char* text = stream->ToHexString();
    if (!text) {
        text = static_cast<char*>(MEM_ALLOC(1));
        text[0] = '\0';
    }
    return text;
}

namespace {

// depth counts the arrays around the record. An array that contains itself would recurse
// without end: past the depth readers accept, arrays are written empty.
void WriteRecord(CStream* s, const RValue* value, std::int32_t depth) {
    const std::uint32_t kind = value->kind & RVALUE_KIND_MASK;
    s->WriteInteger(static_cast<std::int32_t>(kind));
    switch (kind) {
        case eRValueKind_number:
        case eRValueKind_bool:
            s->WriteReal(value->val);
            break;
        case eRValueKind_string:
            s->WriteString(RValue_GetString(value));
            break;
        case eRValueKind_array: {
            const RefDynamicArrayOfRValue* array = value->pArray;
            // With a limit of 4, arrays at depths 0 to 2 keep their elements and one at depth 3 is
            // written with count 0. The count is still written, so the record keeps its normal
            // shape.
            const std::int32_t n = (array && depth + 1 < kDSTextMaxDepth) ? array->m_length : 0;
            s->WriteInteger(n);
            for (std::int32_t i = 0; i < n; ++i) WriteRecord(s, &array->m_elements[i], depth + 1);
            break;
        }
        case eRValueKind_ptr:
        case eRValueKind_int64:
        case eRValueKind_ref:
            s->WriteInt64(value->v64);
            break;
        case eRValueKind_int32:
            s->WriteInteger(value->v32);
            break;
        case eRValueKind_undefined:
            break;
        // The kind word is already in the stream and no payload follows. ReadValue reads no
        // payload for such a kind either, so the next record still starts at the right place.
        default:
            MAIN_CONSOLE("Attempting to WriteValue for unsupported type %d\n", static_cast<int>(value->kind));
            break;
    }
}

}  // namespace

void WriteValue(CStream* s, const RValue* value) { WriteRecord(s, value, 0); }

// Releases what value held, so it must be initialised on entry. False comes from arrays alone:
// nested too deep, a count over the budget, or a failed element. An unsupported kind reads as
// undefined and still answers true.
bool ReadValue(RValue* value, CStream* s, eDSReadMode mode, SDSReadBudget* budget) {
    RValue_MakeUndefined(value);
    // Marks never come from outside: a text can only name plain kinds.
    const std::uint32_t kind = static_cast<std::uint32_t>(s->ReadInteger()) & RVALUE_KIND_MASK;
    if (mode == eDSReadMode::Legacy) {
        // A legacy record holds a kind, a real and a string whatever its kind. The real is read
        // just to step over it, and the string becomes the value.
        s->ReadReal();
        TakeString(value, s->ReadString(), false);
        return true;
    }
    switch (kind) {
        case eRValueKind_number:
            *value = RValue_Number(s->ReadReal());
            return true;
        case eRValueKind_string:
            TakeString(value, s->ReadString(), true);
            return true;
        case eRValueKind_array: {
            std::int32_t n;
            // The depth is tested before the count is read, which bounds the recursion from
            // ReadValue through ReadElements back to ReadValue.
            if (budget->m_depth >= kDSTextMaxDepth || !DS_ReadCount(s, budget, &n)) return false;
            ++budget->m_depth;
            bool ok;
            // Version 1 stores arrays as rows. Version 2 does too, except that a row count of 1
            // means a flat array: 1, 3, a, b, c reads as [a, b, c], while 2, 1, a, 2, b, c reads
            // as [[a], [b, c]].
            if (mode == eDSReadMode::Version1 || (mode == eDSReadMode::Version2 && n != 1)) {
                ok = ReadRows(value, n, s, mode, budget);
            } else {
                // In version 2, n was the row count 1, so the element count is still to be read.
                // In the current version n already is the element count.
                ok = mode != eDSReadMode::Version2 || DS_ReadCount(s, budget, &n);
                ok = ok && ReadElements(NewArray(value), n, s, mode, budget);
            }
            // Runs on failure too, so the depth is back at its earlier value whichever way the
            // array ends.
            --budget->m_depth;
            if (!ok) RValue_MakeUndefined(value);
            return ok;
        }
        default:
            break;
    }
    if (mode == eDSReadMode::Version1) {
        // Version 1 wrote no payload for other kinds. Kinds that would need an object or a
        // vector behind them read as undefined rather than as a kind with a null payload.
        switch (kind) {
            case eRValueKind_ptr:
            case eRValueKind_int32:
            case eRValueKind_int64:
            case eRValueKind_bool:
            case eRValueKind_ref:
            case eRValueKind_null:
            case eRValueKind_undefined:
                RValue_SetRaw(*value, kind, 0);
                break;
            default:
                break;
        }
        // Returns before the payload switch below: reading a payload here would consume the next
        // record.
        return true;
    }
    switch (kind) {
        case eRValueKind_bool:
            // The kind and a zero payload go in first and the real after them; the other order
            // would overwrite what was read.
            RValue_SetRaw(*value, kind, 0);
            value->val = s->ReadReal();
            break;
        case eRValueKind_ptr:
        case eRValueKind_int64:
        case eRValueKind_ref:
            RValue_SetRaw(*value, kind, s->ReadInt64());
            break;
        case eRValueKind_int32:
            RValue_SetRaw(*value, kind, 0);
            value->v32 = s->ReadInteger();
            break;
        case eRValueKind_undefined:
            break;
        // Consumes no payload, matching the writer's default case; the value stays undefined and
        // reading goes on.
        default:
            MAIN_CONSOLE("Attempting to ReadValue for unsupported type %d\n", static_cast<int>(kind));
            break;
    }
    return true;
}

namespace {

// Opens a text as a stream and reads its tag: the version, or 0 when the tag is not the kind's.
int OpenText(CStream& s, const char* text, std::int32_t kind) {
    // Loads the stream and consumes the tag, so it must come before the other reads. The stream is
    // then positioned at the first size field.
    s.FromHexString(text ? text : "");
    return DS_TagVersion(s.ReadInteger(), kind);
}

char* Finish(CStream& s) { return DS_StreamText(&s); }

// Reads count records into storage sized as they arrive: the budget bounds the count, and the
// storage is trimmed to exactly count at the end. False leaves the records read so far.
bool ReadRecords(RValue*& items, std::int32_t& capacity, std::int32_t count, CStream* s, eDSReadMode mode,
                 SDSReadBudget* budget, DS_GCProxy*& proxy, eDSType type, void* structure) {
    RValue temp = RValue_Undefined();
    for (std::int32_t i = 0; i < count; ++i) {
        if (i >= capacity) {
            // Growth follows the records that really arrive instead of trusting the count at once.
            // From no storage, a count of 100 grows through 16, 32, 64 and then 100, as the last
            // step is capped at the count.
            const std::int32_t grown = static_cast<std::int32_t>(std::min<std::int64_t>(count, std::max(16, capacity * 2)));
            items = static_cast<RValue*>(MEM_REALLOC(items, sizeof(RValue) * static_cast<std::size_t>(grown)));
            capacity = grown;
        }
        if (!ReadValue(&temp, s, mode, budget)) {
            RValue_MakeUndefined(&temp);
            // The container's own count is not set yet, so the stored records are released here.
            // The storage itself stays in items and capacity for the caller.
            for (std::int32_t j = 0; j < i; ++j) RValue_MakeUndefined(&items[j]);
            return false;
        }
        // The proxy must exist before the store that receives it. It is created at the first
        // collectable value and then reused, also across the two calls a priority queue makes.
        if (!proxy && DS_IsCollectable(temp)) proxy = new DS_GCProxy(type, structure);
        DS_StoreValue(&items[i], &temp, proxy);
        RValue_MakeUndefined(&temp);
    }
    // Growth stops at count, so a difference means the container came in with more storage than
    // needed. With capacity 40 and count 25, slots 25 to 39 are released before the block shrinks.
    if (capacity != count) {
        for (std::int32_t i = count; i < capacity; ++i) RValue_MakeUndefined(&items[i]);
        items = static_cast<RValue*>(MEM_REALLOC(items, sizeof(RValue) * static_cast<std::size_t>(count)));
        capacity = count;
    }
    return true;
}

// Stacks and lists: a count, then that many records into storage of exactly that size.
template <typename C>
bool ReadCountedItems(C* c, const char* text, bool legacy, std::int32_t tag, eDSType type) {
    CStream s(0);
    const int version = OpenText(s, text, tag);
    if (!version) return false;
    // Cleared after the tag check: a text of another kind leaves the container untouched, while a
    // later failure leaves it empty.
    c->Clear();
    SDSReadBudget budget;
    std::int32_t count;
    if (!DS_ReadCount(&s, &budget, &count)) return false;
    if (!ReadRecords(c->m_items, c->m_capacity, count, &s, ModeFor(version, legacy), &budget, c->m_proxy, type, c)) {
        c->Clear();
        return false;
    }
    // Set last, so the container does not report items until the full run has been read.
    c->m_count = count;
    return true;
}

// The layout ReadCountedItems expects: a stack of two values gives 103, 2 and two records.
char* WriteCountedItems(std::int32_t tag, const RValue* items, std::int32_t count) {
    CStream s(0);
    s.WriteInteger(tag + kCurrentVersion);
    s.WriteInteger(count);
    for (std::int32_t i = 0; i < count; ++i) WriteValue(&s, &items[i]);
    return Finish(s);
}

}  // namespace

// --- writers ----------------------------------------------------------------------------------

char* CDS_Stack::WriteToString() const { return WriteCountedItems(kTagStack, m_items, m_count); }

// Writes the storage as it stands, including slots below m_head and from m_tail up, so that head
// and tail stay valid as slot numbers when read back. The tail comes before the head.
char* CDS_Queue::WriteToString() const {
    CStream s(0);
    s.WriteInteger(kTagQueue + kCurrentVersion);
    s.WriteInteger(m_tail);
    s.WriteInteger(m_head);
    s.WriteInteger(m_capacity);
    for (std::int32_t i = 0; i < m_capacity; ++i) WriteValue(&s, &m_items[i]);
    return Finish(s);
}

char* CDS_List::WriteToString() const { return WriteCountedItems(kTagList, m_items, m_count); }

// Pairs are written as key then value in walk order; the count ahead of them must match the number
// of entries ForEach visits.
char* CDS_Map::WriteToString() const {
    CStream s(0);
    s.WriteInteger(kTagMap + kCurrentVersion);
    s.WriteInteger(m_count);
    ForEach([&s](SDSMapEntry* e) {
        WriteValue(&s, &e->m_key);
        WriteValue(&s, &e->m_value);
    });
    return Finish(s);
}

// The priorities come first as one run, then the values; entry i of both runs forms a pair.
char* CDS_Priority::WriteToString() const {
    CStream s(0);
    s.WriteInteger(kTagPriority + kCurrentVersion);
    s.WriteInteger(m_count);
    for (std::int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_priorities[i]);
    for (std::int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_values[i]);
    return Finish(s);
}

char* CDS_Grid::WriteToString() const {
    CStream s(0);
    s.WriteInteger(kTagGrid + kCurrentVersion);
    s.WriteInteger(m_width);
    s.WriteInteger(m_height);
    // Goes column by column although rows are contiguous in memory. A grid of width 2 and height 3
    // starts (0,0), (0,1), (0,2), (1,0), and the reader uses the same order.
    for (std::int32_t x = 0; x < m_width; ++x)
        for (std::int32_t y = 0; y < m_height; ++y) WriteValue(&s, Cell(x, y));
    return Finish(s);
}

// --- readers ----------------------------------------------------------------------------------

bool CDS_Stack::ReadFromString(const char* text, bool legacy) {
    return ReadCountedItems(this, text, legacy, kTagStack, eDSType_Stack);
}

bool CDS_Queue::ReadFromString(const char* text, bool legacy) {
    CStream s(0);
    const int version = OpenText(s, text, kTagQueue);
    if (!version) return false;
    Clear();
    const std::int32_t tail = s.ReadInteger();
    const std::int32_t head = s.ReadInteger();
    SDSReadBudget budget;
    std::int32_t capacity;
    // Keeps 0 <= head <= tail <= capacity, which Size, Head and Tail rely on to stay within the
    // slots.
    if (!DS_ReadCount(&s, &budget, &capacity) || head < 0 || head > tail || tail > capacity) return false;
    std::int32_t allocated = 0;
    // Starts from no storage, so ReadRecords ends with exactly the capacity named in the text.
    MEM_FREE(m_items);
    m_items = nullptr;
    const bool ok = ReadRecords(m_items, allocated, capacity, &s, ModeFor(version, legacy), &budget, m_proxy,
                                eDSType_Queue, this);
    // Stored before the result is tested, because m_items already points to the new block and
    // Clear must see the capacity that belongs to it.
    m_capacity = allocated;
    if (!ok) {
        Clear();
        return false;
    }
    m_tail = tail;
    m_head = head;
    return true;
}

bool CDS_List::ReadFromString(const char* text, bool legacy) {
    return ReadCountedItems(this, text, legacy, kTagList, eDSType_List);
}

bool CDS_Priority::ReadFromString(const char* text, bool legacy) {
    CStream s(0);
    const int version = OpenText(s, text, kTagPriority);
    if (!version) return false;
    Clear();
    const eDSReadMode mode = ModeFor(version, legacy);
    SDSReadBudget budget;
    std::int32_t count;
    if (!DS_ReadCount(&s, &budget, &count)) return false;
    // The values count against the budget as well as the priorities.
    if (count > budget.m_left) return false;
    // A pair costs two records and DS_ReadCount charged one. With a budget of 10, a count of 5
    // uses it up, while a count of 6 leaves 4 and is refused.
    budget.m_left -= count;
    bool ok = ReadRecords(m_priorities, m_priorityCapacity, count, &s, mode, &budget, m_proxy, eDSType_Priority, this);
    ok = ok && ReadRecords(m_values, m_valueCapacity, count, &s, mode, &budget, m_proxy, eDSType_Priority, this);
    if (!ok) {
        Clear();
        return false;
    }
    m_count = count;
    return true;
}

// A size of 0 or less gives a grid without cells and answers true, as the loops then do not run. A
// bad tag leaves the grid as it was; a failed cell leaves it with no cells.
bool CDS_Grid::ReadFromString(const char* text, bool legacy) {
    CStream s(0);
    const int version = OpenText(s, text, kTagGrid);
    if (!version) return false;
    const std::int32_t width = s.ReadInteger();
    const std::int32_t height = s.ReadInteger();
    SDSReadBudget budget;
    // The cell count is checked against the text's budget before anything is allocated.
    if (width > 0 && height > 0 && static_cast<std::int64_t>(width) * height > budget.m_left) {
        SetSize(0, 0);
        return false;
    }
    SetSize(width, height);
    const eDSReadMode mode = ModeFor(version, legacy);
    RValue temp = RValue_Undefined();
    for (std::int32_t x = 0; x < m_width; ++x) {
        for (std::int32_t y = 0; y < m_height; ++y) {
            if (!ReadValue(&temp, &s, mode, &budget)) {
                SetSize(0, 0);
                return false;
            }
            // Must precede the store, which is given m_proxy.
            NeedProxyFor(&temp);
            DS_StoreValue(Cell(x, y), &temp, m_proxy);
            RValue_MakeUndefined(&temp);
        }
    }
    return true;
}

namespace {

// Lower-case digits give -1 as well, which makes the field reader reject them.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One field of the legacy map text: hexadecimal pairs up to ':' or ',' or the end. A string
// field becomes the bytes; a number field the most significant bytes of a big-endian double
// (digits past 16 are ignored). False for a character that is not an upper-case hex digit or
// an odd digit count.
bool ReadLegacyField(const char*& p, bool isString, RValue* out) {
    // Stops on the delimiter without consuming it, so the caller can check which one ended the
    // field.
    const char* start = p;
    while (*p && *p != ':' && *p != ',') {
        if (HexDigit(*p) < 0) return false;
        ++p;
    }
    const std::size_t digits = static_cast<std::size_t>(p - start);
    if (digits % 2) return false;
    if (isString) {
        char* text = static_cast<char*>(MEM_ALLOC(digits / 2 + 1));
        for (std::size_t i = 0; i < digits / 2; ++i)
            text[i] = static_cast<char>(HexDigit(start[2 * i]) * 16 + HexDigit(start[2 * i + 1]));
        RValue_CreateString(out, text);
        MEM_FREE(text);
        return true;
    }
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint64_t byte =
            2 * i < digits ? static_cast<std::uint64_t>(HexDigit(start[2 * i]) * 16 + HexDigit(start[2 * i + 1])) : 0;
        // The first pair lands in the top byte and absent pairs count as 0: 3FF8 becomes
        // 0x3FF8000000000000, which is 1.5. An empty field gives 0.
        bits |= byte << (56 - 8 * i);
    }
    double d;
    std::memcpy(&d, &bits, 8);
    *out = RValue_Number(d);
    return true;
}

// Entries have the form flag:key:value, separated by commas. Bit 0 of the flag marks a string key
// and bit 1 a string value, so 1:6162:3FF8 maps the text "ab" to 1.5. A bad entry ends the read
// with false, and entries appended before it stay in the map.
bool ReadLegacyMap(CDS_Map* map, const char* p) {
    while (*p) {
        if (p[0] < '0' || p[0] > '3' || p[1] != ':') return false;
        const int flags = p[0] - '0';
        p += 2;
        RValue key = RValue_Undefined();
        RValue value = RValue_Undefined();
        bool ok = ReadLegacyField(p, flags & 1, &key) && *p == ':';
        if (ok) {
            ++p;
            ok = ReadLegacyField(p, flags & 2, &value);
        }
        if (ok) map->Append(&key, &value, DS_HashValue(&key));
        RValue_MakeUndefined(&key);
        RValue_MakeUndefined(&value);
        if (!ok) return false;
        // A comma at the very end is accepted. If the value stopped at a colon instead, the flag
        // check of the next round rejects it.
        if (*p == ',') ++p;
    }
    return true;
}

}  // namespace

// Clears before looking at the text, so unlike the other readers a text of the wrong kind also
// empties the map.
bool CDS_Map::ReadFromString(const char* text) {
    Clear();
    // The order of the tests keeps the read of the second character within a one-character text.
    if (!text || !text[0] || !text[1]) return false;
    // The stream form is hexadecimal, so a colon in second place can only be the older form.
    if (text[1] == ':') return ReadLegacyMap(this, text);
    CStream s(0);
    const int version = OpenText(s, text, kTagMap);
    if (!version) return false;
    const eDSReadMode mode = ModeFor(version, false);
    SDSReadBudget budget;
    std::int32_t count;
    // Each pair is two records.
    if (!DS_ReadCount(&s, &budget, &count) || count > budget.m_left) return false;
    budget.m_left -= count;
    RValue key = RValue_Undefined();
    RValue value = RValue_Undefined();
    bool ok = true;
    // A failed record ends the loop, but the pairs added before it stay in the map, so false can
    // come with a partly filled map.
    for (std::int32_t i = 0; i < count && ok; ++i) {
        ok = ReadValue(&key, &s, mode, &budget) && ReadValue(&value, &s, mode, &budget);
        if (ok) Add(&key, &value);
    }
    RValue_MakeUndefined(&key);
    RValue_MakeUndefined(&value);
    return ok;
}
