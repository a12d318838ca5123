// Names of variables and object members as slot ids. Ids below 100000 are builtin variables
// (their registry belongs to the virtual machine, which installs its lookups); 100000 + i is
// entry i of the variable-name table, or of the legacy name list for bytecode before
// version 15.
#pragma once

#include <cstdint>

constexpr std::int32_t VARIABLE_ID_BASE = 100000;

// Whether Variable_InitNames has made a table (runtime errors become script exceptions only then).
bool Variable_NamesInitialised();
// Frees the previous table and sizes a new one (the local count is not used).
void Variable_InitNames(std::int32_t globalCount, std::int32_t nameCapacity, std::int32_t localCount);
// Registers a name of the game data (the scope kind is not used).
std::int32_t Variable_Declare(const char* name, std::int32_t scopeKind);
// The name's id, adding the name when it has none; builtin variables give their index. Member
// names come from outside text too (every key of a parsed JSON object): adding one costs
// constant time.
std::int32_t Variable_FindOrAdd(const char* name);
// What adding names costs, for the checks that it does not grow with the names already there.
struct SVariableNameCounters {
    std::uint64_t slotsExamined = 0;  // table slots looked at for a place for a new name
    std::uint64_t tableGrowths = 0;   // times the name table was made larger
};
extern SVariableNameCounters g_VariableNameCounters;
// The id of a registered name, -1 when absent (builtin variables are not consulted).
std::int32_t Variable_Find(const char* name);
// The id a name already has as a member name, without adding it: the builtin index for a
// builtin variable's name, else Variable_Find.
std::int32_t Variable_FindExisting(const char* name);
// Changes whenever a lookup by name could answer differently (a name added, the tables reset or
// the builtin lookup replaced): ids found by name can be kept until it changes. Read inline:
// method calls ask on every call.
extern std::uint32_t g_VariableNamesGeneration;
inline std::uint32_t Variable_NamesGeneration() { return g_VariableNamesGeneration; }
std::int32_t Variable_FindForDebugger(const char* name, std::int32_t scopeKind);
// Legacy list (bytecode before version 15): builtin index, or the position of the name,
// appending it when new.
std::int32_t Code_Variable_Find(const char* name);
// Selects the legacy list for Variable_GetName (set by the loader from the bytecode version).
void Variable_UseLegacyList(bool legacy);
// The name of an id; "<unknown variable>" when none.
const char* Variable_GetName(std::int32_t id);

// Lookups of the builtin-variable registry: index of a name (-1 when none) and name of an index.
struct SBuiltinVariableLookup {
    std::int32_t (*m_find)(const char* name) = nullptr;
    const char* (*m_getName)(std::int32_t index) = nullptr;
};
void Variable_SetBuiltinLookup(const SBuiltinVariableLookup& lookup);
std::int32_t Variable_FindBuiltin(const char* name);
