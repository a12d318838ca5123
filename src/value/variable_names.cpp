/*
 * Gives variable names numeric ids and turns ids back into names. Ids from VARIABLE_ID_BASE
 * upwards are positions in a growing table, with a hash map for the way from name to id; lower ids
 * are passed to the installed builtin lookup. Name queries on the table go through MapLookup,
 * which sets the table up on first use, and the adding calls try the builtins before they store a
 * new name. A separate legacy list numbers its names from the same base, and a flag selects which
 * of the two answers count and name queries.
 */
#include "zarnith/value/variable_names.h"
#include "zarnith/value/variable_name_count.h"

#include <cstring>

#include "zarnith/foundation/hash_map.h"
#include "zarnith/foundation/memory_manager.h"

// Raised whenever an id could come to name something else or a name could come to have an id.
std::uint32_t g_VariableNamesGeneration = 0;
SVariableNameCounters g_VariableNameCounters;

namespace {

using TNameMap = CHashMap<const char*, std::int32_t, SHashMapStringKey>;
constexpr std::int32_t kNameMapBuckets = 128;

// The name at position p has the id VARIABLE_ID_BASE + p, so entries must not move within the
// table. The map's keys are separate copies of the names and do not point into m_names.
struct SNameTable {
    bool m_initialised = false;
    char** m_names = nullptr;
    std::int32_t m_count = 0;
    std::int32_t m_capacity = 0;
    TNameMap* m_map = nullptr;
    // Sized at initialisation and never filled; lookups that consult it find nothing.
    char** m_globals = nullptr;
    std::int32_t m_globalCount = 0;
};

struct SLegacyList {
    char** m_names = nullptr;
    std::int32_t m_count = 0;
    std::int32_t m_capacity = 0;
};

SNameTable g_table;
SLegacyList g_legacy;
bool g_useLegacy = false;
SBuiltinVariableLookup g_builtins;

// Each stored name exists twice, once in m_names and once as a map key, and both copies are freed
// here. The keys go before the map is deleted, while they can still be reached. The legacy list is
// left alone.
void FreeTable() {
    for (std::int32_t i = 0; i < g_table.m_count; ++i)
        if (g_table.m_names[i]) MEM_FREE(g_table.m_names[i]);
    if (g_table.m_names) MEM_FREE(g_table.m_names);
    if (g_table.m_map) {
        g_table.m_map->ForEach([](const char* key, std::int32_t) { MEM_FREE(const_cast<char*>(key)); });
        delete g_table.m_map;
    }
    if (g_table.m_globals) MEM_FREE(g_table.m_globals);
    g_table = SNameTable{};
}

void EnsureTable() {
    if (!g_table.m_initialised) Variable_InitNames(0, 0, 0);
}

void GrowNames(std::int32_t capacity) {
    g_table.m_names = static_cast<char**>(MEM_REALLOC(g_table.m_names, sizeof(char*) * static_cast<std::size_t>(capacity)));
    // Reallocation leaves the added slots with indeterminate contents; they are nulled so that a
    // test for a missing name works on them.
    for (std::int32_t i = g_table.m_capacity; i < capacity; ++i) g_table.m_names[i] = nullptr;
    g_table.m_capacity = capacity;
}

// Room for one more name: the table doubles, so adding n names moves O(n) pointers in all.
// The slot it takes is the one at the end.
void GrowForOneMore() {
    ++g_VariableNameCounters.slotsExamined;
    if (g_table.m_count < g_table.m_capacity) return;
    ++g_VariableNameCounters.tableGrowths;
    // From an empty table the capacity goes 8, 16, 32; from a preset capacity of 5 it goes to 13
    // and then 26.
    GrowNames(g_table.m_capacity < 8 ? g_table.m_capacity + 8 : g_table.m_capacity * 2);
}

std::int32_t MapLookup(const char* name) {
    EnsureTable();
    auto* element = g_table.m_map->Find(name);
    return element ? element->v : -1;
}

// The position must already lie within the capacity, so callers run GrowForOneMore first.
std::int32_t Store(std::int32_t position, const char* name) {
    g_table.m_names[position] = MemoryManager_Strdup(name);
    ++g_VariableNamesGeneration;
    std::int32_t id = VARIABLE_ID_BASE + position;
    g_table.m_map->Insert(MemoryManager_Strdup(name), id);
    return id;
}

}  // namespace

void Variable_SetBuiltinLookup(const SBuiltinVariableLookup& lookup) {
    g_builtins = lookup;
    ++g_VariableNamesGeneration;
}

std::int32_t Variable_FindBuiltin(const char* name) { return g_builtins.m_find ? g_builtins.m_find(name) : -1; }

bool Variable_NamesInitialised() { return g_table.m_initialised; }

// Drops the whole previous table, so ids handed out from it no longer stand for their old names.
// The generation rises to tell holders of such ids.
void Variable_InitNames(std::int32_t globalCount, std::int32_t nameCapacity, std::int32_t) {
    FreeTable();
    ++g_VariableNamesGeneration;
    g_table.m_initialised = true;
    if (globalCount > 0) {
        g_table.m_globals = static_cast<char**>(MEM_ALLOC(sizeof(char*) * static_cast<std::size_t>(globalCount)));
        g_table.m_globalCount = globalCount;
    }
    if (nameCapacity > 0) GrowNames(nameCapacity);
    g_table.m_map = new TNameMap(kNameMapBuckets);
}

// Returns the existing id when the table or the builtins know the name, the table being asked
// first. Declaring the same name twice therefore adds one entry.
std::int32_t Variable_Declare(const char* name, std::int32_t) {
    std::int32_t id = MapLookup(name);
    if (id >= 0) return id;
    id = Variable_FindBuiltin(name);
    if (id >= 0) return id;
    GrowForOneMore();
    return Store(g_table.m_count++, name);
}

std::int32_t Variable_FindOrAdd(const char* name) {
    std::int32_t id = MapLookup(name);
    if (id >= 0) return id;
    id = Variable_FindBuiltin(name);
    if (id >= 0) return id;
    // No slot below the count is ever emptied (names live as long as the table), so a new name
    // always goes at the end; looking for an empty slot first walked every name there is.
    GrowForOneMore();
    return Store(g_table.m_count++, name);
}

// Looks only in the table and gives -1 for a builtin name that is not stored there;
// Variable_FindExisting also asks the builtins. Neither adds a name.
std::int32_t Variable_Find(const char* name) { return MapLookup(name); }

std::int32_t Variable_FindExisting(const char* name) {
    std::int32_t id = MapLookup(name);
    return id >= 0 ? id : Variable_FindBuiltin(name);
}

// Asks the builtins before the table, the reverse of Variable_FindExisting. A scope kind outside
// the listed ones gives -1 even for a name the table holds.
std::int32_t Variable_FindForDebugger(const char* name, std::int32_t scopeKind) {
    std::int32_t id = Variable_FindBuiltin(name);
    if (id >= 0) return id;
    switch (scopeKind) {
        case 0:
        case 1:
        case 2:
        case 4: return MapLookup(name);
        default: return -1;
    }
}

// Adds the name to the legacy list when it is not found, so it does not return a failure for a new
// name. The first name added gets VARIABLE_ID_BASE and the third VARIABLE_ID_BASE + 2.
std::int32_t Code_Variable_Find(const char* name) {
    std::int32_t id = Variable_FindBuiltin(name);
    if (id >= 0) return id;
    for (std::int32_t i = 0; i < g_legacy.m_count; ++i)
        if (g_legacy.m_names[i] && std::strcmp(g_legacy.m_names[i], name) == 0) return VARIABLE_ID_BASE + i;
    if (g_legacy.m_count == g_legacy.m_capacity) {
        g_legacy.m_capacity += 8;
        g_legacy.m_names = static_cast<char**>(
            MEM_REALLOC(g_legacy.m_names, sizeof(char*) * static_cast<std::size_t>(g_legacy.m_capacity)));
    }
    g_legacy.m_names[g_legacy.m_count] = MemoryManager_Strdup(name);
    return VARIABLE_ID_BASE + g_legacy.m_count++;
}

void Variable_UseLegacyList(bool legacy) { g_useLegacy = legacy; }

std::int32_t Variable_NameCount() { return g_useLegacy ? g_legacy.m_count : g_table.m_count; }

// Gives a placeholder text and not null for an unknown id, so callers can append the result
// directly.
const char* Variable_GetName(std::int32_t id) {
    static const char kUnknown[] = "<unknown variable>";
    if (id < 0) return kUnknown;
    if (id < VARIABLE_ID_BASE) {
        const char* name = g_builtins.m_getName ? g_builtins.m_getName(id) : nullptr;
        return name ? name : kUnknown;
    }
    std::int32_t i = id - VARIABLE_ID_BASE;
    if (g_useLegacy) return (i < g_legacy.m_count && g_legacy.m_names[i]) ? g_legacy.m_names[i] : kUnknown;
    EnsureTable();
    if (i < g_table.m_count && g_table.m_names[i]) return g_table.m_names[i];
    // With no name at that position, the map is searched by value, which walks all its entries.
    const char* found = kUnknown;
    g_table.m_map->ForEach([&](const char* key, std::int32_t value) {
        if (value == id) found = key;
    });
    return found;
}
