// Code objects: one piece of executable code (an event, a script, a function declared in a
// script, a room or instance creation code, a global initialiser) with the buffer the
// interpreter runs, the global list of code objects, and the table of room codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zarnith/value/rvalue.h"
#include "zarnith/vm/vm_buffer.h"
#include "zarnith/value/routine.h"

// Code flags.
constexpr std::int32_t kCodeFlagArguments = 1;      // reads an Arguments object
constexpr std::int32_t kCodeFlagKeepLocals = 2;     // a method call's locals outlive the call
constexpr std::int32_t kCodeFlagNoLocals = 4;       // runs without a locals object
constexpr std::int32_t kCodeFlagConstructor = static_cast<std::int32_t>(0x80000000u);

class CCode {
public:
    // index bits 0-30: the code index; bit 31: constructor. kind = kindArgument + 1.
    CCode(std::int32_t index, int kindArgument);
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;
    virtual ~CCode();

    CCode* next = nullptr;
    std::int32_t kind = 1;
    std::uint8_t constructed = 0;
    const char* source = "";
    std::uint8_t reserved[56] = {};
    RValue value = RValue_Unset();  // the constant of a kind-3 code object
    VMBuffer* buffer = nullptr;
    VMBuffer* lines = nullptr;
    const char* sourceAgain = "";
    const char* name = nullptr;
    std::int32_t index = -1;
    void* nativeDescriptor = nullptr;
    std::uint8_t unlisted = 0;
    std::int32_t startOffset = 0;
    std::int32_t localsCount = 0;
    std::int32_t argCount = 0;
    std::int32_t flags = 0;
    QVObjectBase* statics = nullptr;
    // Whether a frame of this code keeps its locals in cells: 1 when the instructions reachable
    // from its start name a local variable, else 0 (methods compiled into a block whose other
    // code has locals); -1 until a frame of it is first entered with its block prepared.
    std::int32_t namesLocals = -1;
};

// The CODE chunk as the game-data loader keeps it: entry i lies at file + offsets[i].
// Bytecode version 15 and later use the longer entry layout.
void Code_SetChunk(const std::uint8_t* file, std::size_t fileSize, const std::uint32_t* offsets, int count,
                   int bytecodeVersion);
int Code_ChunkCount();
// Whether the game data has a CODE chunk at all (Code_SetChunk was given its offsets).
bool Code_HasChunk();

// Debug information per code index (from the debug side file); the loader installs it.
struct SVMCodeDebugSource {
    // The code's source text, or null.
    const char* (*source)(int codeIndex) = nullptr;
    // The code's line-table entries (pairs of int32) and their count, or null.
    const std::int32_t* (*lineTable)(int codeIndex, int* entryCount) = nullptr;
};
void Code_SetDebugSource(const SVMCodeDebugSource& source);

// Global list of every constructed code object, newest first.
CCode* Code_First();
int Code_ListCount();

// Table of codes referred to by table index (room and instance creation codes).
int Code_AddToTable(std::int32_t index, int kindArgument);
CCode* Code_GetByIndex(int tableIndex);
void Code_FreeTable();

// Runs a code object: always returns true. "-oldexec" switches execution off. The code gets the
// arguments of the function running when it is called (none outside any run) as its own.
bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc);
bool Code_ExecuteChecked(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc);
// The same for Script_Perform, which hands the script its own arguments: `scriptArgc` values at
// `scriptArgs` (null when there are none).
bool Code_ExecuteForScript(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc, int scriptArgc,
                           RValue* scriptArgs);
extern bool g_CodeExecutionOff;

// A rooted prototype for code statics and classes: class "[[Method]]", no prototype, a
// "toString" builtin function member and the ordinary property hook.
QVObjectBase* JS_CreateClassPrototype();
// The "toString" of script function objects: "function", then a space and the name when the
// function object has one.
ZARNITH_ROUTINE(JS_FunctionToString);

// "asset_get_index": the value starts as -1 and becomes the asset's index when the name names
// an asset. The asset tables install the lookup (index, or -1, and the asset type).
void Code_SetAssetLookup(int (*lookup)(const char* name, int* type));
bool Code_LookupAssetConstant(const char* name, RValue* value);
