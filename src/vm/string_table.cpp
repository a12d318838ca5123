/*
 * Looks up strings by index in two borrowed tables, one of length-prefixed entries and one of
 * plain debugger texts. Only pointers are kept, so the tables must outlive every lookup and every
 * returned string.
 */
#include "zarnith/vm/string_table.h"

#include <cstring>

namespace {
const std::uint8_t* g_base = nullptr;
const std::uint32_t* g_offsets = nullptr;
int g_count = 0;
const char* const* g_debugTexts = nullptr;
int g_debugCount = 0;
}  // namespace

void VM_SetStringTable(const std::uint8_t* base, const std::uint32_t* offsets, int count) {
    g_base = base;
    g_offsets = offsets;
    // A missing table becomes count 0, so the index test in VM_GetString fails before a null
    // pointer is used.
    g_count = (base && offsets && count > 0) ? count : 0;
}

const char* VM_GetString(int index, std::uint32_t* length) {
    if (index < 0 || index >= g_count) return nullptr;
    const std::uint8_t* entry = g_base + g_offsets[index];
    std::uint32_t n;
    // The length sits in the 4 bytes before the text; memcpy copes with an unaligned entry.
    std::memcpy(&n, entry, sizeof(n));
    if (length) *length = n;
    return reinterpret_cast<const char*>(entry + 4);
}

int VM_GetStringCount() { return g_count; }

void VM_SetDebuggerStrings(const char* const* texts, int count) {
    g_debugTexts = texts;
    g_debugCount = (texts && count > 0) ? count : 0;
}

const char* VM_GetDebuggerString(int index) {
    if (index < 0 || index >= g_debugCount) return nullptr;
    const char* t = g_debugTexts[index];
    return (t && *t) ? t : nullptr;
}

