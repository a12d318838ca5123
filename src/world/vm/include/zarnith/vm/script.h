// The script table: named pieces of compiled code that other code calls by name or by function
// index (100000 + script index). Filled from the SCPT chunk, compiled into code objects when the
// game is prepared, searched by name for the function registry and the extensions, and run on
// behalf of native callers (timelines, script_execute, extension initialisation). Also the list
// of global-initialisation codes, run once after the scripts are compiled.
#pragma once

#include <cstddef>
#include <cstdint>

struct RValue;
class CCode;
class CInstance;
class QVObjectBase;

constexpr const char* kScriptNamePrefix = "zel_Script_";
constexpr int kScriptNamePrefixLength = 11;

class CScript {
public:
    CScript() = default;
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;
    virtual ~CScript();

    CCode* code = nullptr;           // owned; null until compiled
    std::int32_t codeIndex = -1;     // entry of the CODE chunk; bit 31 marks a constructor
    const char* name = nullptr;      // inside the game-data file, not owned
    char* sourceText = nullptr;      // the source a file without a CODE chunk names (owned)
    QVObjectBase* classPrototype = nullptr;  // made by the first method of this script

    // Reads the SCPT entry at `entryOffset` of the file. False when the entry or its name lies
    // outside the file.
    bool Load(const std::uint8_t* file, std::size_t fileSize, std::uint32_t entryOffset);
    bool Compile();
    CCode* GetCode() const { return code; }
};

// A native caller's arguments: capacity and the values (owned by the caller until the script
// has run; Script_Perform releases the first argc of them).
struct SScriptArguments {
    std::int32_t capacity = 0;
    RValue* values = nullptr;
};

void Script_Init();
// Reads the SCPT chunk (body of `size` bytes; entry offsets are absolute offsets into the
// file). False when the chunk or an entry does not fit in the file.
bool SCPT_Load(const std::uint8_t* chunk, std::uint32_t size, const std::uint8_t* file, std::size_t fileSize);
bool Script_Prepare();
void Script_Free();

CScript* Script_Get(int index);
bool Script_Exists(int index);  // a script index, or a function index from 100000
int Script_Count();
int Script_Find(const char* name);
int Script_FindIndex(const char* name);  // 100000 + slot, or -1
CScript* Script_FindByCodeId(int codeIndex);
CScript* Script_FindByFunction(void* function);
// "<undefined>" for an empty slot or an index outside the table.
const char* Script_GetName(int index);
bool Script_Perform(int index, CInstance* self, CInstance* other, int argc, RValue* result,
                    SScriptArguments* arguments);

// The code indices the GLOB chunk names, in order (copied).
void Script_SetGlobalInitCodes(const std::int32_t* codeIndices, int count);
CCode* Script_GlobalInitCode(int i);  // null before Script_Prepare made it

// What Script_Prepare needs of the run state and the remote debugger; the owners install them.
struct SScriptPrepareHooks {
    // True once the game is ending (new-room code -100): the remaining initialisers do not run.
    bool (*gameEnding)() = nullptr;
    // The debugger server was started with the wait request and it has not been met yet.
    bool (*debuggerWaiting)() = nullptr;
    // One round of the per-frame debugger service.
    void (*debuggerPoll)() = nullptr;
};
void Script_SetPrepareHooks(const SScriptPrepareHooks& hooks);

// Makes the script table what the function registry, the interpreter and function values
// consult (script lookups by index and by name).
void Script_InstallLookups();
