// Shared between the files of calls, with-blocks, the internal builtins and the try machinery;
// not part of the library's interface.
#pragma once

#include <cstdint>
#include <cstring>

#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/bytecode.h"

struct VMExec;
class CCode;
class QVObjectBase;

// The try builtins (registered with the other internal builtins, in their fixed order).
ZARNITH_ROUTINE(F_TryHook);
ZARNITH_ROUTINE(F_TryUnhook);
ZARNITH_ROUTINE(F_Throw);
ZARNITH_ROUTINE(F_FinishCatch);
ZARNITH_ROUTINE(F_FinishFinally);

// The first instance an id names relative to self and other: -1 self, -2 other, -5 the global
// object, otherwise the instance tables (null when none).
CInstance* VM_FindFirstInstance(std::int32_t id, CInstance* self, CInstance* other);

// The instances a with-block collects, in an array whose entry 0 is reserved (left 0), so that
// three or more targets become the iterator array without another allocation.
struct SVMWithTargets {
    CInstance** items = nullptr;  // memory-manager storage; items[1..count]
    int count = 0;
    int capacity = 0;
    void Reserve(int n);
    void Add(CInstance* instance);
};
// Collects the targets of -3 (all active instances of the room, in list order) or of an object
// index (its instances and its descendants', then the pending instances of that object, each
// once, active ones only).
void VM_CollectWithTargets(std::int32_t target, SVMWithTargets* out);
// The instance of an id when it exists and is active.
CInstance* VM_FindActiveInstance(std::int32_t id);

// The bad-references setting: unresolvable targets are skipped silently while it is on.
bool VM_BadRefsIgnored();

// The script runner of function values and the code static objects.
void FunctionValues_Install();

// Installs the handlers of "pushenv", "popenv" and the special instructions.

// The one native call from bytecode (builtins by index, native function values): the n
// arguments lie at `block`, argument 0 first. Runs the routine with an empty collector owner and
// `name` as the current builtin (its argument errors name it); the previous name, array owner and
// argument position come back however the call ends, and the arguments are released. False
// when a throw left the call (nothing is to be stored then).
bool VM_CallNative(TRoutine routine, const char* name, CInstance* self, CInstance* other, int n, std::uint8_t* block,
                   VMExec* ctx, RValue* result);

// The one script call from bytecode: `code` runs inside the running context with the n
// arguments at `args` (argument 0 first); missing code is an error, code without instructions
// gives undefined. Returns the callee's empty-stack pointer, or where the result lies.
// The calls the call instruction does not make by constant index: index 499999 (the index on
// the stack), extension functions and calls of a value (".v").
std::uint8_t* VM_CallIndirect(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// A script's own name by its index, which need not be its code's (the trace of script calls
// gives it); the script table installs it after its code lookup (installing a code lookup drops
// it). Null: no name. A VM run over a bare code lookup has only the code's name to give.
using TVMScriptNameLookup = const char* (*)(int scriptIndex);
void VM_SetScriptNameLookup(TVMScriptNameLookup lookup);
const char* VM_ScriptName(int scriptIndex);
// `scriptName` is what the trace of script calls names (only read while it is on).
std::uint8_t* VM_CallScriptCode(CCode* code, const char* scriptName, int n, std::uint8_t* args, VMExec* ctx,
                                QVObjectBase* locals);
// The same for script `scriptIndex` of the script table, without locals.
std::uint8_t* VM_CallScriptIndex(int scriptIndex, int n, std::uint8_t* args, VMExec* ctx);

// Moves a builtin's argument block to an 8-byte aligned address when it is not (lowering it by
// 4 bytes into free stack space); returns the array to hand over.
inline std::uint8_t* VM_AlignArgs(std::uint8_t* sp, int n) {
    if (!(reinterpret_cast<std::uintptr_t>(sp) & 7)) return sp;
    std::uint8_t* args = sp - 4;
    // A value at a time, each read whole before it is written 4 bytes lower: the write reaches
    // only the value already moved, never the next one.
    for (int i = 0; i < n; ++i) {
        unsigned char value[kVMValueSize];
        std::memcpy(value, sp + i * kVMValueSize, kVMValueSize);
        std::memcpy(args + i * kVMValueSize, value, kVMValueSize);
    }
    return args;
}
