/*
 * Turns the entries of a loaded bytecode file into CCode objects and runs them. Code_SetChunk and
 * Code_SetDebugSource fill shared state that the CCode constructor reads, so they have to be
 * called before the objects that depend on them are built. Code_AddToTable gives each request a
 * slot for Code_GetByIndex, while a linked list through the objects tracks them apart from the
 * table. The execute functions end in one helper that either runs bytecode or copies a stored
 * value.
 */
#include "zarnith/vm/code.h"

#include <cstring>
#include <string>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/value_text.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "vm_internal.h"

bool g_CodeExecutionOff = false;

namespace {

// The pointers are borrowed: CCode objects point straight into the file bytes for their name and
// instructions, so the bytes must stay in place as long as those objects are used.
struct SCodeChunk {
    const std::uint8_t* file = nullptr;
    std::size_t fileSize = 0;
    const std::uint32_t* offsets = nullptr;
    int count = 0;
    int version = 0;
    bool present = false;
} g_chunk;

SVMCodeDebugSource g_debug;
int (*g_assetLookup)(const char* name, int* type) = nullptr;

CCode* g_first = nullptr;
int g_listCount = 0;

CCode** g_table = nullptr;
int g_tableCount = 0;
int g_tableCapacity = 0;

template <typename T>
T Read(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// The entry of a code index, or null when it lies outside the file.
const std::uint8_t* Entry(int index, std::size_t bytes) {
    if (index < 0 || index >= g_chunk.count || !g_chunk.file) return nullptr;
    std::uint32_t off = g_chunk.offsets[index];
    // Offset 0 means no entry. Checking off against the size first keeps the subtraction from
    // wrapping: with a 100-byte file, offset 90 and 20 bytes wanted, only 10 remain and the entry
    // is refused.
    if (off == 0 || off > g_chunk.fileSize || g_chunk.fileSize - off < bytes) return nullptr;
    return g_chunk.file + off;
}

}  // namespace

void Code_SetChunk(const std::uint8_t* file, std::size_t fileSize, const std::uint32_t* offsets, int count,
                   int bytecodeVersion) {
    g_chunk = SCodeChunk{file, fileSize, offsets, (file && offsets && count > 0) ? count : 0, bytecodeVersion,
                        file != nullptr && offsets != nullptr};
}

bool Code_HasChunk() { return g_chunk.present; }

int Code_ChunkCount() { return g_chunk.count; }

void Code_SetDebugSource(const SVMCodeDebugSource& source) { g_debug = source; }

// The top bit of the index argument is a constructor mark and is masked off before the lookup.
// Without a usable entry the object still gets its kind and index, but no buffer.
CCode::CCode(std::int32_t indexArgument, int kindArgument) {
    const std::int32_t codeIndex = indexArgument & 0x7FFFFFFF;
    const bool modern = g_chunk.version >= 15;
    const std::uint8_t* entry = Entry(codeIndex, modern ? 20 : 8);
    if (entry) {
        const std::uint32_t nameOffset = Read<std::uint32_t>(entry);
        const std::uint32_t length = Read<std::uint32_t>(entry + 4);
        const std::uint8_t* words;
        std::int32_t locals = 0, argsWord = 0;
        if (modern) {
            locals = Read<std::uint16_t>(entry + 8);
            argsWord = Read<std::uint16_t>(entry + 10);
            // The stored distance is signed and counts from its own field, not from the entry: a
            // field at file position 112 holding -40 puts the instructions at 72.
            words = entry + 12 + Read<std::int32_t>(entry + 12);
            startOffset = static_cast<std::int32_t>(Read<std::uint32_t>(entry + 16));
            localsCount = locals;
            // The low 13 bits are the argument count and the top three the flags, so 0x2002 gives
            // 2 arguments and flags 1.
            argCount = argsWord & 0x1FFF;
            flags = (argsWord >> 13) & 7;
        } else {
            words = entry + 8;
        }
        // Bytecode that would reach outside the file is not run.
        const bool inside = words >= g_chunk.file && words <= g_chunk.file + g_chunk.fileSize &&
                            static_cast<std::size_t>(g_chunk.file + g_chunk.fileSize - words) >= length;
        buffer = new VMBuffer();
        // The length is cut to whole 4-byte words, so 10 becomes 8. Size 0 for bytecode outside
        // the file makes ExecuteWithArguments skip it.
        buffer->size = inside ? static_cast<std::int32_t>(length & ~3u) : 0;
        buffer->locals = locals;
        buffer->argsWord = argsWord;
        buffer->words = inside ? const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(words)) : nullptr;
        if (nameOffset && nameOffset < g_chunk.fileSize)
            name = reinterpret_cast<const char*>(g_chunk.file + nameOffset);
        if (g_debug.source) {
            if (const char* text = g_debug.source(codeIndex)) source = text;
        }
        if (g_debug.lineTable) {
            int entries = 0;
            if (const std::int32_t* table = g_debug.lineTable(codeIndex, &entries)) {
                lines = new VMBuffer();
                lines->words = const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(table));
                lines->size = entries * 8;
            }
        }
    }
    sourceAgain = source;
    if (indexArgument & static_cast<std::int32_t>(0x80000000u)) flags |= kCodeFlagConstructor;
    constructed = 1;
    kind = kindArgument + 1;
    std::memset(reserved, 0, sizeof(reserved));
    value = RValue_Unset();
    index = codeIndex;
    // Only a negative argument that found no entry stays off the list; the destructor checks the
    // same mark before it tries to unlink.
    if (indexArgument >= 0 || entry) {
        next = g_first;
        g_first = this;
        ++g_listCount;
    } else {
        unlisted = 1;
    }
}

CCode::~CCode() {
    if (!unlisted) {
        for (CCode** p = &g_first; *p; p = &(*p)->next) {
            if (*p == this) {
                *p = next;
                --g_listCount;
                break;
            }
        }
    }
    delete buffer;
    delete lines;
}

CCode* Code_First() { return g_first; }
int Code_ListCount() { return g_listCount; }

int Code_AddToTable(std::int32_t index, int kindArgument) {
    if (g_tableCount == g_tableCapacity) {
        // The first allocation fits the whole chunk; later ones grow by half, rounded up. Without
        // the + 1 a capacity of 1 would stay at 1; with it the steps go 1, 2, 3, 5.
        int capacity = g_tableCapacity == 0 ? (g_chunk.count > 0 ? g_chunk.count : 1) : (g_tableCapacity * 3 + 1) / 2;
        g_table = static_cast<CCode**>(MEM_REALLOC(g_table, sizeof(CCode*) * static_cast<std::size_t>(capacity)));
        g_tableCapacity = capacity;
    }
    // An index of -1 still takes a slot, holding null, so later table indices keep their places.
    CCode* code = (g_chunk.count > 0 && index != -1) ? new CCode(index, kindArgument) : nullptr;
    g_table[g_tableCount] = code;
    return g_tableCount++;
}

CCode* Code_GetByIndex(int tableIndex) {
    return (tableIndex >= 0 && tableIndex < g_tableCount) ? g_table[tableIndex] : nullptr;
}

void Code_FreeTable() {
    for (int i = 0; i < g_tableCount; ++i) delete g_table[i];
    MEM_FREE(g_table);
    g_table = nullptr;
    g_tableCount = g_tableCapacity = 0;
}

namespace {
// True comes back on every path, even when nothing ran, so callers cannot read success from it.
// Kinds here are one above the constructor's kindArgument.
bool ExecuteWithArguments(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc, RValue* args) {
    if (g_CodeExecutionOff || !code) return true;
    g_ErrorState.occurred = false;
    if (code->kind == 1 || code->kind == 2) {
        if (code->buffer && code->buffer->size > 0) VM_Exec(code, self, other, result, nullptr, argc, args);
    } else if (code->kind == 3) {
        if (result) RValue_Copy(result, &code->value);
    }
    return true;
}
}  // namespace

bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int) {
    // Read only now: a run reached from running code takes that function's arguments (an event a
    // builtin performs), and hands back what it writes to them (VM_Exec).
    const SVMArguments running = VM_RunningArguments();
    return ExecuteWithArguments(self, other, code, result, running.argc, running.values);
}

bool Code_ExecuteChecked(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc) {
    return Code_Execute(self, other, code, result, argc);
}

// Uses the arguments the caller passes, where Code_Execute takes those of the running function.
bool Code_ExecuteForScript(CInstance* self, CInstance* other, CCode* code, RValue* result, int, int scriptArgc,
                           RValue* scriptArgs) {
    return ExecuteWithArguments(self, other, code, result, scriptArgc, scriptArgs);
}

QVObjectBase* JS_CreateClassPrototype() {
    QVObjectBase* prototype = RValue_NewStruct();
    prototype->m_flags |= eObjectFlag_Extensible;
    prototype->m_prototype = nullptr;
    prototype->m_className = "[[Method]]";
    RValue toString = RValue_Undefined();
    toString.pObj = JS_CreateBuiltinFunction(JS_StructToString, 0, false);
    toString.kind = eRValueKind_object;
    prototype->AddRValue("toString", &toString, eRValueFlag_Configurable | eRValueFlag_Writable);
    prototype->m_getOwnProperty = JS_OrdinaryGetOwnProperty;
    ObjectContainer_Add(prototype);
    return prototype;
}

// Only a script reference with a non-empty name is named: "foo" gives "function foo", anything
// else plain "function".
ZARNITH_ROUTINE(JS_FunctionToString) {
    QVObjectBase* object = AsObject(self);
    const char* name = (object && object->m_kind == OBJECT_KIND_SCRIPTREF) ? static_cast<CScriptRef*>(object)->m_name
                                                                          : nullptr;
    if (name && *name) {
        std::string text = std::string("function ") + name;
        RValue_SetString(&result, text.c_str());
    } else {
        RValue_SetString(&result, "function");
    }
}

void Code_SetAssetLookup(int (*lookup)(const char* name, int* type)) { g_assetLookup = lookup; }

// On failure, or with no lookup installed, the value is left at -1 and false is returned; index 0
// counts as found.
bool Code_LookupAssetConstant(const char* name, RValue* value) {
    RValue_MakeUndefined(value);
    *value = RValue_Number(-1);
    int type = -1;
    const int index = g_assetLookup ? g_assetLookup(name, &type) : -1;
    if (index < 0) return false;
    *value = RValue_Number(index);
    return true;
}
