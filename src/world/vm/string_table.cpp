#include "zarnith/vm/string_table.h"

#include <cstring>
#include <vector>

#include "zarnith/value/ref_string.h"

namespace {

struct SStringTables {
    const std::uint8_t* base = nullptr;      // the game's string table (owned by the loader)
    const std::uint32_t* offsets = nullptr;  // entry i lies at base + offsets[i]
    int count = 0;                           // entries; 0 while no table is installed
    // The string value of each entry once "push.s" has made it (null until then): the table
    // holds one reference, each push adds one, so a constant is copied only once per table.
    std::vector<RefCountedString*> made;
    const char* const* debugTexts = nullptr;  // the remote debugger's expression strings
    int debugCount = 0;                       // their number
};

SStringTables g_tables;

void ReleaseMade() {
    for (RefCountedString*& s : g_tables.made) {
        if (s) s->Release();
        s = nullptr;
    }
}

}  // namespace

void VM_SetStringTable(const std::uint8_t* base, const std::uint32_t* offsets, int count) {
    ReleaseMade();
    g_tables.base = base;
    g_tables.offsets = offsets;
    g_tables.count = (base && offsets && count > 0) ? count : 0;
    g_tables.made.assign(static_cast<std::size_t>(g_tables.count), nullptr);
}

const char* VM_GetString(int index, std::uint32_t* length) {
    if (index < 0 || index >= g_tables.count) return nullptr;
    const std::uint8_t* entry = g_tables.base + g_tables.offsets[index];
    std::uint32_t n;
    std::memcpy(&n, entry, sizeof(n));
    if (length) *length = n;
    return reinterpret_cast<const char*>(entry + 4);
}

RefCountedString* VM_StringConstant(int index) {
    if (index < 0 || index >= g_tables.count) return RefCountedString::Create("");
    RefCountedString*& s = g_tables.made[static_cast<std::size_t>(index)];
    if (!s) s = RefCountedString::Create(VM_GetString(index));
    s->AddRef();
    return s;
}

int VM_GetStringCount() { return g_tables.count; }

void VM_SetDebuggerStrings(const char* const* texts, int count) {
    g_tables.debugTexts = texts;
    g_tables.debugCount = (texts && count > 0) ? count : 0;
}

const char* VM_GetDebuggerString(int index) {
    if (index < 0 || index >= g_tables.debugCount) return nullptr;
    const char* t = g_tables.debugTexts[index];
    return (t && *t) ? t : nullptr;
}
