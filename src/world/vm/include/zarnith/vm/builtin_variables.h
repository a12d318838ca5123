// Builtin variables: engine state that game code reads and writes with variable syntax
// ("x", "room_speed", element 3 of "alarm"), each a getter and an optional setter in a fixed
// table filled once at start-up. Instance variables come first; their number is the
// instance-builtin count, and ids below it name builtins only on instances.
#pragma once

#include <cstddef>
#include <cstdint>

struct RValue;
class CInstance;

// arrayIndex is the element index the code wrote, or ARRAY_INDEX_NONE (0x80000000). A getter
// writes out (unset on entry); a setter reads value without taking it over. False only after
// a runtime error was raised, or for a write that cannot be stored.
using TGetVarRoutine = bool (*)(CInstance* self, std::int32_t arrayIndex, RValue* out);
using TSetVarRoutine = bool (*)(CInstance* self, std::int32_t arrayIndex, RValue* value);

struct SBuiltinVariable {
    char* name;
    TGetVarRoutine getter;
    TSetVarRoutine setter;  // null: read-only
    bool settable;
};

constexpr std::int32_t kBuiltinVariableMax = 500;
// Variable ids below this name builtin variables (where the instance has them); from it on they
// name members.
constexpr std::int32_t kBuiltinVariableIdLimit = 10000;
extern SBuiltinVariable g_BuiltinVariables[kBuiltinVariableMax];
extern std::int32_t g_BuiltinVariableCount;
// Entries below this index are instance variables.
extern std::int32_t g_InstanceBuiltinCount;
// The entry of "x" with its getter and setter as the instance variables registered them (an
// update of x in place moves the instance as that pair does); -1 until they are registered.
extern std::int32_t g_BuiltinXIndex;
extern TGetVarRoutine g_BuiltinXGetter;
extern TSetVarRoutine g_BuiltinXSetter;

// Makes the name map, empties the table and registers every variable in order.
void BuiltIn_Init();
// Appends an entry; the 501st shows "INTERNAL ERROR: Adding too many variables" and is dropped.
void BuiltIn_Add(const char* name, TGetVarRoutine getter, TSetVarRoutine setter);
std::int32_t BuiltIn_Find(const char* name);
// "<unknown built-in variable>" outside the table.
const char* BuiltIn_GetName(std::int32_t index);
void BuiltIn_Free();
// Writes every name to "vnames.txt", read-only ones marked with "*".
void BuiltIn_DumpNames();

void BuiltIn_RegisterInstanceVariables();
void BuiltIn_RegisterGlobalVariables();
// The shell owns the run state, the game header, frame timing, the display and input as game
// code sees them; it hands over the accessors of the variables over that state, by name, before
// BuiltIn_Init, which registers each at its fixed place. The list must outlive the registry.
// A variable the list does not name reads undefined and refuses writes.
struct SBuiltinAccessor {
    const char* name;
    TGetVarRoutine getter;
    TSetVarRoutine setter;  // null: read-only
};
void BuiltIn_SetShellAccessors(const SBuiltinAccessor* accessors, std::size_t count);

// The operating-system and rollback modules register their read-only variables last; until
// they install their registrars the names are registered here with getters that give
// undefined.
void BuiltIn_SetModuleRegistrars(void (*operatingSystem)(), void (*rollback)());

// The argument-relative flag ("argument_relative"); event code runs with it clear.
extern bool g_VMArgumentRelative;
