// The table of every native function that script code can call by name. The table index of an
// entry is its function index; scripts (100000 + i) and extension functions (500000 + i) share
// the same index space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zarnith/value/routine.h"

// Function index space shared by builtins, scripts and extension functions.
constexpr int kFunctionIndexScriptBase = 100000;
constexpr int kFunctionIndexExtensionBase = 500000;
constexpr int kFunctionIndexFromStack = 499999;

// While a builtin runs, g_CurrentBuiltinName (conversions.h) points at its entry, whose first
// field is the name.
struct SBuiltinFunction {
    char name[64];
    TRoutine function;
    std::int32_t argc;  // -1: any number
    std::int32_t reserved;
};

void Function_Add(const char* name, TRoutine function, int argc);

// One row of a builtin group's table.
struct SFunctionRow {
    const char* name;
    TRoutine routine;
    int argc;  // -1: any number
    // How a game calls it, for the reference and the data-file builder's messages: the
    // arguments by name ("[...]" around those that may be left out, "..." for any number more)
    // and, after "→", what it returns ("x, y, depth, object → instance id", "→ seed"); no
    // arrow: nothing a game uses. Null where no one has written it yet.
    const char* signature = nullptr;
};
// Registers the rows in their order: how every builtin group registers its names.
void Function_AddTable(std::span<const SFunctionRow> rows);
bool Function_Find(const char* name, int* index);
bool Function_Get(int index, const char** name, TRoutine* function, int* argc);
int Function_GetArgCount(int index);
// The signature text of the row that registered the builtin (see SFunctionRow), or null.
const char* Function_Signature(int index);
// The release mode's switch between the checked and unchecked forms of a few builtins: a script
// chooses it while the game runs, after registration.
void Function_Replace(const char* name, TRoutine function);
void Function_Free();

extern SBuiltinFunction* g_BuiltinFunctions;
extern int g_BuiltinFunctionCount;
inline int Function_Count() { return g_BuiltinFunctionCount; }
// Null outside the table.
inline const SBuiltinFunction* Function_Entry(int index) {
    return (index >= 0 && index < g_BuiltinFunctionCount) ? &g_BuiltinFunctions[index] : nullptr;
}
// Searches the builtin table alone (no scripts or extensions); -1 when absent.
int Function_FindBuiltin(const char* name);

// The lookups of the script table and of the extension functions, which the interpreter
// installs: the registry sits below both. The finders give the index within their table, or -1.
struct SFunctionTableHooks {
    int (*scriptFind)(const char* name) = nullptr;
    int (*extensionFind)(const char* name) = nullptr;
    int (*extensionArgCount)(int id) = nullptr;  // -100 for an id no package declares
};
void Function_SetTableHooks(const SFunctionTableHooks& hooks);
const SFunctionTableHooks& Function_GetTableHooks();
