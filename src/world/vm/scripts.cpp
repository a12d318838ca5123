/*
 * Keeps the table of scripts read from a file chunk, turns its entries into code objects, and
 * finds and runs them by index or name. SCPT_Load fills the table, Script_Prepare then creates the
 * codes and runs the global init codes, and Script_Free drops both along with the init indices.
 * Script_SetGlobalInitCodes has to come before Script_Prepare, which works from its list. An index
 * from kFunctionIndexScriptBase up stands for a table slot plus that base: Script_Find returns the
 * bare slot, Script_FindIndex the one with the base.
 */
#include "zarnith/vm/script.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/extension.h"
#include "zarnith/vm/interpreter.h"
#include "calls_internal.h"
#include "vm_internal.h"

namespace {

int g_count = 0;
// Runs parallel to g_names. A slot is null where the chunk's entry was 0, so a valid index does
// not yet mean a script.
CScript** g_scripts = nullptr;
char** g_names = nullptr;  // the table's own copies of the names; lookups by name use these

std::vector<std::int32_t> g_globalInitIndices;
CCode** g_globalInitCodes = nullptr;
// Entries created so far in g_globalInitCodes; it stays below the number of indices when the game
// ends during the run.
int g_globalInitMade = 0;

SScriptPrepareHooks g_prepareHooks;

// Goes through memcpy because a position in the file need not be aligned for T.
template <typename T>
T ReadAt(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// The zero-terminated text at a file offset, or null when it does not end inside the file.
const char* TextAt(const std::uint8_t* file, std::size_t fileSize, std::uint32_t offset) {
    // Offset 0 stands for no text. The range check comes first so that fileSize - offset below
    // cannot wrap.
    if (offset == 0 || offset >= fileSize) return nullptr;
    if (!std::memchr(file + offset, 0, fileSize - offset)) return nullptr;
    return reinterpret_cast<const char*>(file + offset);
}

// Also releases a half-filled table, since deleting a null script does nothing. Resetting the
// pointers and the count lets it run again on an empty table.
void FreeTable() {
    VM_ScriptCodesChanged();
    for (int i = 0; i < g_count; ++i) {
        delete g_scripts[i];
        MEM_FREE(g_names[i]);
    }
    MEM_FREE(g_scripts);
    MEM_FREE(g_names);
    g_scripts = nullptr;
    g_names = nullptr;
    g_count = 0;
}

void FreeGlobalInitCodes() {
    for (int i = 0; i < g_globalInitMade; ++i) delete g_globalInitCodes[i];
    MEM_FREE(g_globalInitCodes);
    g_globalInitCodes = nullptr;
    g_globalInitMade = 0;
}

bool HasPrefix(const char* name) {
    return std::strncmp(name, kScriptNamePrefix, kScriptNamePrefixLength) == 0;
}

}  // namespace

CScript::~CScript() {
    delete code;
    MEM_FREE(sourceText);
}

// Reads an 8-byte entry: the name's offset, then a code index or the source text's offset,
// depending on Code_HasChunk. The name points into the file's memory and is valid only as long as
// that is, whereas the source text is copied.
bool CScript::Load(const std::uint8_t* file, std::size_t fileSize, std::uint32_t entryOffset) {
    // Subtracting instead of adding 8 to the offset avoids overflow: in a file of 100 bytes, entry
    // 92 passes and 93 is refused.
    if (!file || entryOffset >= fileSize || fileSize - entryOffset < 8) return false;
    const std::uint32_t nameOffset = ReadAt<std::uint32_t>(file + entryOffset);
    const std::uint32_t second = ReadAt<std::uint32_t>(file + entryOffset + 4);
    name = nullptr;
    if (nameOffset) {
        name = TextAt(file, fileSize, nameOffset);
        if (!name) return false;
    }
    delete code;
    code = nullptr;
    MEM_FREE(sourceText);
    sourceText = nullptr;
    if (Code_HasChunk()) {
        codeIndex = static_cast<std::int32_t>(second);
    } else {
        // Without compiled code the entry names the script's source text.
        if (second) {
            const char* text = TextAt(file, fileSize, second);
            if (!text) return false;
            sourceText = MemoryManager_Strdup(text);
        }
        codeIndex = -1;
    }
    return true;
}

// Needs the codeIndex that Load stored. Without a code chunk it fails, which makes Script_Prepare
// stop with a compilation error.
bool CScript::Compile() {
    if (!Code_HasChunk()) return false;
    code = new CCode(codeIndex, 0);
    VM_ScriptCodesChanged();
    return true;
}

void Script_Init() {
    if (g_scripts) Console_Second().Output("Script_Init called with Script_Main_number %d\n", g_count);
    FreeTable();
}

bool SCPT_Load(const std::uint8_t* chunk, std::uint32_t size, const std::uint8_t* file, std::size_t fileSize) {
    // A chunk that is refused leaves no table behind.
    FreeTable();
    if (!chunk || size < 4) return false;
    const std::uint32_t n = ReadAt<std::uint32_t>(chunk);
    // Bounds the count by the bytes after the count field: a chunk of 12 bytes holds at most 2
    // entries. Dividing the size avoids the overflow that 4 * n could have.
    if (n > (size - 4) / 4) return false;
    g_count = static_cast<int>(n);
    g_scripts = static_cast<CScript**>(MEM_ALLOC(sizeof(CScript*) * (n ? n : 1)));
    g_names = static_cast<char**>(MEM_ALLOC(sizeof(char*) * (n ? n : 1)));
    // All slots are nulled before the first load, because a failure midway calls FreeTable, which
    // walks g_count slots.
    for (std::uint32_t i = 0; i < n; ++i) {
        g_scripts[i] = nullptr;
        g_names[i] = nullptr;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t entry = ReadAt<std::uint32_t>(chunk + 4 + 4 * i);
        // The slot stays null, so later scripts keep the index of their chunk position.
        if (entry == 0) continue;
        auto* script = new CScript();
        if (!script->Load(file, fileSize, entry)) {
            delete script;
            FreeTable();
            return false;
        }
        g_scripts[i] = script;
        g_names[i] = MemoryManager_Strdup(script->name);
    }
    return true;
}

// Stops at the first script that does not compile, before any global init code has run. Empty
// slots are skipped.
bool Script_Prepare() {
    ScriptRef_GetSharedPrototype();
    for (int i = 0; i < g_count; ++i) {
        CScript* script = g_scripts[i];
        if (!script || script->Compile()) continue;
        const std::string& last = g_ErrorState.lastText;
        char text[2048];
        std::snprintf(text, sizeof(text), "COMPILATION ERROR in Script: %s\n%s", g_names[i] ? g_names[i] : "",
                      last.c_str());
        // Shown rather than thrown: nothing runs yet that could catch it.
        Error_RaiseMessage(text, true, true);
        return false;
    }

    if (g_prepareHooks.debuggerWaiting && g_prepareHooks.debuggerWaiting()) {
        Console_Second().Output("Waiting for debugger to connect...\n");
        // Blocks until the hook reports that nothing is waited for any more; the poll is what can
        // let the debugger connect meanwhile.
        while (g_prepareHooks.debuggerWaiting()) {
            if (g_prepareHooks.debuggerPoll) g_prepareHooks.debuggerPoll();
        }
    }

    // Drops the codes of an earlier call, whose array would otherwise be lost when the pointer is
    // overwritten.
    FreeGlobalInitCodes();
    const int count = static_cast<int>(g_globalInitIndices.size());
    g_globalInitCodes = static_cast<CCode**>(MEM_ALLOC(sizeof(CCode*) * static_cast<std::size_t>(count ? count : 1)));
    for (int i = 0; i < count; ++i) g_globalInitCodes[i] = nullptr;
    for (int i = 0; i < count; ++i) {
        if (g_prepareHooks.gameEnding && g_prepareHooks.gameEnding()) break;
        CCode* code = new CCode(g_globalInitIndices[static_cast<std::size_t>(i)], 0);
        g_globalInitCodes[i] = code;
        // Counted before it runs, so Script_GlobalInitCode already finds the code during its own
        // execution and FreeGlobalInitCodes will delete it.
        g_globalInitMade = i + 1;
        RValue scratch = RValue_Undefined();
        CInstance* global = AsInstance(g_pGlobal);
        // Caught for each code separately, so an exception whose handler returns does not keep the
        // following init codes from running.
        try {
            Code_ExecuteChecked(global, global, code, &scratch, 0);
        } catch (QVZELException& e) {
            Exception_HandleUncaught(e.Value());
        }
        RValue_MakeUndefined(&scratch);
    }
    return true;
}

void Script_Free() {
    Console_Second().Output("Script_Free called with %d and global %d\n", g_count,
                            static_cast<int>(g_globalInitIndices.size()));
    FreeTable();
    FreeGlobalInitCodes();
    g_globalInitIndices.clear();
}

CScript* Script_Get(int index) { return (index >= 0 && index < g_count) ? g_scripts[index] : nullptr; }

bool Script_Exists(int index) {
    if (index >= kFunctionIndexScriptBase) index -= kFunctionIndexScriptBase;
    return Script_Get(index) != nullptr;
}

int Script_Count() { return g_count; }

// Searches from the end, so of two scripts with the same name the later one wins. The name must
// match in full, prefix included.
int Script_Find(const char* name) {
    if (!name) return -1;
    for (int i = g_count - 1; i >= 0; --i)
        if (g_scripts[i] && g_names[i] && std::strcmp(g_names[i], name) == 0) return i;
    return -1;
}

// Accepts the name with or without the script prefix. Both forms are tested slot by slot from the
// end, so a later slot wins whichever form it matches; a match in slot 3 returns
// kFunctionIndexScriptBase + 3.
int Script_FindIndex(const char* name) {
    if (!name) return -1;
    char prefixed[1024];
    std::snprintf(prefixed, sizeof(prefixed), "%s%s", kScriptNamePrefix, name);
    for (int i = g_count - 1; i >= 0; --i) {
        if (!g_scripts[i] || !g_names[i]) continue;
        if (std::strcmp(g_names[i], prefixed) == 0 || std::strcmp(g_names[i], name) == 0)
            return kFunctionIndexScriptBase + i;
    }
    return -1;
}

// Searches forward, so the first script with that code index is returned. Scripts without a code
// object are passed over, which means nothing is found before Script_Prepare.
CScript* Script_FindByCodeId(int codeIndex) {
    for (int i = 0; i < g_count; ++i)
        if (g_scripts[i] && g_scripts[i]->code && g_scripts[i]->code->index == codeIndex) return g_scripts[i];
    return nullptr;
}

CScript* Script_FindByFunction(void*) { return nullptr; }

// Takes a bare slot or an index with the base. The text belongs to the table and is valid until
// FreeTable; the prefix is skipped by moving the pointer, without a copy.
const char* Script_GetName(int index) {
    if (index >= kFunctionIndexScriptBase) index -= kFunctionIndexScriptBase;
    if (index < 0 || index >= g_count || !g_scripts[index] || !g_names[index]) return "<undefined>";
    const char* name = g_names[index];
    return HasPrefix(name) ? name + kScriptNamePrefixLength : name;
}

bool Script_Perform(int index, CInstance* self, CInstance* other, int argc, RValue* result,
                    SScriptArguments* arguments) {
    if (index >= kFunctionIndexScriptBase) index -= kFunctionIndexScriptBase;
    CScript* script = Script_Get(index);
    if (!script) return false;
    CCode* code = script->code;
    // An empty code counts as performed: nothing runs and `result` keeps what it held.
    if (code && code->buffer && code->buffer->size == 0) return true;

    RValue* values = arguments ? arguments->values : nullptr;
    // Never more values than the block holds.
    if (!values || argc < 0) argc = 0;
    // With a capacity of 16, a call with argc 20 passes 16 values.
    if (arguments && argc > arguments->capacity) argc = arguments->capacity;
    // The script's run takes them as its own: its frame holds them while it runs, and the
    // caller's frame stays what "argument_count" and argument reads see once it ends.
    Code_ExecuteForScript(self, other, code, result, self ? 1 : 0, argc, values);
    // Leaves the slots that were passed undefined, so the block holds no stale values for its next
    // use.
    for (int i = 0; i < argc; ++i) RValue_MakeUndefined(&values[i]);
    return true;
}

// Only stores the indices; the code objects are made in Script_Prepare. A count of 0 or less
// empties the list.
void Script_SetGlobalInitCodes(const std::int32_t* codeIndices, int count) {
    g_globalInitIndices.assign(codeIndices, codeIndices + (count > 0 ? count : 0));
}

CCode* Script_GlobalInitCode(int i) { return (i >= 0 && i < g_globalInitMade) ? g_globalInitCodes[i] : nullptr; }

void Script_SetPrepareHooks(const SScriptPrepareHooks& hooks) { g_prepareHooks = hooks; }

// Connects the VM and the function registry to this table. The lookups take a bare slot and read
// the table at each call, so they stay valid across a reload.
void Script_InstallLookups() {
    VM_SetScriptCodeLookup([](int index) -> CCode* {
        CScript* script = Script_Get(index);
        return script ? script->code : nullptr;
    });
    VM_SetScriptNameLookup([](int index) -> const char* {
        CScript* script = Script_Get(index);
        return script ? script->name : nullptr;
    });
    // The current hooks are read first and written back, so those not replaced here are kept.
    SFunctionTableHooks table = Function_GetTableHooks();
    table.scriptFind = Script_Find;
    table.extensionFind = Extension_GetFunctionId;
    table.extensionArgCount = Extension_GetArgCount;
    Function_SetTableHooks(table);
    SFunctionRegistryHooks registry;
    registry.m_builtinCount = Function_Count;
    registry.m_scriptGet = Script_Get;
    Function_SetRegistryHooks(registry);
}
