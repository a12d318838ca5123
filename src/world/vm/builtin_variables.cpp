// The builtin-variable registry: a fixed table in registration order and a name map.
#include "zarnith/vm/builtin_variables.h"

#include <cstdio>
#include <cstring>

#include "zarnith/files/load_save.h"
#include "zarnith/foundation/hash_map.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/variable_access.h"

// Registers the builtin variables in a fixed array, where an entry's position is its index, and
// keeps a hash map from name to that index. BuiltIn_Init empties both, passes the find and name
// functions to the variable code, and then registers the instance variables before the global
// ones, so the indices depend on registration order. BuiltIn_Free drops the map, the names and the
// counters, after which a lookup by name gives -1 until something is registered again.
SBuiltinVariable g_BuiltinVariables[kBuiltinVariableMax];
std::int32_t g_BuiltinVariableCount = 0;
std::int32_t g_InstanceBuiltinCount = 0;
std::int32_t g_BuiltinXIndex = -1;
TGetVarRoutine g_BuiltinXGetter = nullptr;
TSetVarRoutine g_BuiltinXSetter = nullptr;

namespace {

using TNameMap = CHashMap<const char*, std::int32_t, SHashMapStringKey>;
constexpr int kNameMapBuckets = 128;
TNameMap* g_names = nullptr;

void ClearTable() {
    // The names are heap copies made by BuiltIn_Add, so they are freed before the memset wipes the
    // table's pointers to them.
    for (std::int32_t i = 0; i < g_BuiltinVariableCount; ++i)
        if (g_BuiltinVariables[i].name) MEM_FREE(g_BuiltinVariables[i].name);
    std::memset(static_cast<void*>(g_BuiltinVariables), 0, sizeof(g_BuiltinVariables));
    g_BuiltinVariableCount = 0;
    g_InstanceBuiltinCount = 0;
    g_BuiltinXIndex = -1;
    g_BuiltinXGetter = nullptr;
    g_BuiltinXSetter = nullptr;
}

}  // namespace

void BuiltIn_Init() {
    ClearTable();
    delete g_names;
    g_names = new TNameMap(kNameMapBuckets);
    SBuiltinVariableLookup lookup;
    lookup.m_find = BuiltIn_Find;
    lookup.m_getName = BuiltIn_GetName;
    Variable_SetBuiltinLookup(lookup);
    BuiltIn_RegisterInstanceVariables();
    BuiltIn_RegisterGlobalVariables();
}

void BuiltIn_Add(const char* name, TGetVarRoutine getter, TSetVarRoutine setter) {
    // A full table drops the variable after the message and leaves the count and the map
    // untouched.
    if (g_BuiltinVariableCount >= kBuiltinVariableMax) {
        Common_ShowMessageBox("INTERNAL ERROR: Adding too many variables");
        return;
    }
    if (!g_names) g_names = new TNameMap(kNameMapBuckets);
    SBuiltinVariable& entry = g_BuiltinVariables[g_BuiltinVariableCount];
    entry.name = MemoryManager_Strdup(name ? name : "");
    entry.getter = getter;
    entry.setter = setter;
    entry.settable = setter != nullptr;
    // The map takes the count before it goes up: the first variable gets index 0 and leaves the
    // count at 1.
    g_names->Insert(entry.name, g_BuiltinVariableCount);
    ++g_BuiltinVariableCount;
}

std::int32_t BuiltIn_Find(const char* name) {
    if (!g_names || !name) return -1;
    auto* e = g_names->Find(name);
    return e ? e->v : -1;
}

const char* BuiltIn_GetName(std::int32_t index) {
    if (index < 0 || index >= g_BuiltinVariableCount) return "<unknown built-in variable>";
    return g_BuiltinVariables[index].name;
}

void BuiltIn_Free() {
    delete g_names;
    g_names = nullptr;
    ClearTable();
    Variable_FreeGlobalVarFlags();
}

// A trailing asterisk marks a variable registered without a setter.
void BuiltIn_DumpNames() {
    std::FILE* file = LoadSave_OpenFile("vnames.txt", "wt");
    if (!file) return;
    for (std::int32_t i = 0; i < g_BuiltinVariableCount; ++i)
        std::fprintf(file, g_BuiltinVariables[i].settable ? "%s\n" : "%s*\n", g_BuiltinVariables[i].name);
    std::fclose(file);
}
