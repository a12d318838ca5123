/*
 * Keeps the built-in functions in one growable table, where a function's position is its index,
 * and resolves names across script, extension and built-in functions. Entries are appended one at
 * a time or from row tables, with signatures in a parallel array. Other index ranges are served
 * through the installed hooks. Lookup by name is a linear scan.
 */
#include "zarnith/value/function_registry.h"

#include <cstring>

#include "zarnith/foundation/memory_manager.h"


SBuiltinFunction* g_BuiltinFunctions = nullptr;
int g_BuiltinFunctionCount = 0;

namespace {
SBuiltinFunction*& g_functions = g_BuiltinFunctions;
int& g_count = g_BuiltinFunctionCount;
int g_capacity = 0;
// Beside the entries, index for index: the signature texts of their rows (static strings).
const char** g_signatures = nullptr;
SFunctionTableHooks g_hooks;
constexpr int kGrowBy = 500;
}  // namespace

void Function_SetTableHooks(const SFunctionTableHooks& hooks) { g_hooks = hooks; }
const SFunctionTableHooks& Function_GetTableHooks() { return g_hooks; }

void Function_Add(const char* name, TRoutine function, int argc) {
    // Count and capacity both start at 0, so the first add allocates 500 entries and the 501st
    // grows the table to 1000. Growth may move the entries, so a name pointer obtained from
    // Function_Get must not be kept across later adds.
    if (g_count == g_capacity) {
        int capacity = g_capacity + kGrowBy;
        g_functions = static_cast<SBuiltinFunction*>(
            MEM_REALLOC(g_functions, static_cast<std::size_t>(capacity) * sizeof(SBuiltinFunction)));
        const std::size_t signatureBytes = static_cast<std::size_t>(capacity) * sizeof(const char*);
        g_signatures = static_cast<const char**>(MEM_REALLOC(g_signatures, signatureBytes));
        g_capacity = capacity;
    }
    SBuiltinFunction& e = g_functions[g_count++];
    std::memset(e.name, 0, sizeof(e.name));
    // A name that does not fit with its terminator is kept cut to 63 bytes.
    if (name) std::strncpy(e.name, name, sizeof(e.name) - 1);
    e.function = function;
    e.argc = argc;
    e.reserved = -1;
    g_signatures[g_count - 1] = nullptr;
}

void Function_AddTable(std::span<const SFunctionRow> rows) {
    for (const SFunctionRow& row : rows) {
        Function_Add(row.name, row.routine, row.argc);
        g_signatures[g_count - 1] = row.signature;
    }
}

// The first match wins: a later entry with the same name can be reached by index only.
int Function_FindBuiltin(const char* name) {
    if (!name || !*name) return -1;
    for (int i = 0; i < g_count; ++i)
        if (std::strcmp(g_functions[i].name, name) == 0) return i;
    return -1;
}

bool Function_Find(const char* name, int* index) {
    *index = -1;
    if (!name || !*name) return false;
    // Script functions hide extension functions, which hide built-ins. Each hook's own index is
    // shifted by its base, so script function 3 becomes kFunctionIndexScriptBase + 3.
    if (g_hooks.scriptFind) {
        int i = g_hooks.scriptFind(name);
        if (i >= 0) {
            *index = i + kFunctionIndexScriptBase;
            return true;
        }
    }
    if (int i = g_hooks.extensionFind ? g_hooks.extensionFind(name) : -1; i >= 0) {
        *index = i + kFunctionIndexExtensionBase;
        return true;
    }
    int i = Function_FindBuiltin(name);
    if (i < 0) return false;
    *index = i;
    return true;
}

bool Function_Get(int index, const char** name, TRoutine* function, int* argc) {
    if (index < 0 || index >= g_count) return false;
    *name = g_functions[index].name;
    *function = g_functions[index].function;
    *argc = g_functions[index].argc;
    return true;
}

int Function_GetArgCount(int index) {
    // Ranges are tested from the highest down. Script functions give -1 without a lookup; -100
    // means no such function.
    if (index > kFunctionIndexFromStack) {
        return g_hooks.extensionArgCount ? g_hooks.extensionArgCount(index - kFunctionIndexExtensionBase) : -100;
    }
    if (index >= kFunctionIndexScriptBase) return -1;
    if (index < 0 || index >= g_count) return -100;
    return g_functions[index].argc;
}

const char* Function_Signature(int index) { return index >= 0 && index < g_count ? g_signatures[index] : nullptr; }

void Function_Replace(const char* name, TRoutine function) {
    int i = Function_FindBuiltin(name);
    if (i >= 0) g_functions[i].function = function;
}

void Function_Free() {
    MEM_FREE(g_functions);
    g_functions = nullptr;
    MEM_FREE(g_signatures);
    g_signatures = nullptr;
    g_count = 0;
    // Clearing capacity along with count makes the next add allocate both arrays afresh.
    g_capacity = 0;
}
