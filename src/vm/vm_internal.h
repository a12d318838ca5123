// Shared between the interpreter's own files; not part of the library's interface.
#pragma once

#include <cstdint>
#include <cstring>

#include "zarnith/vm/interpreter.h"

std::uint8_t* VM_UnknownInstruction(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
std::uint8_t* VM_TruncatedInstruction(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);

// Installs the handlers of this instructions in the dispatch table (once).
void VM_InstallCoreHandlers();

// Ends the process after a corrupted frame record: only a broken stack gets here.
[[noreturn]] void VM_FatalTrap(const char* what);

// Stack-overflow error of the running code (VM stack or native stack exhausted).
void VM_RaiseStackOverflow(VMExec* ctx);

// Makes room for `bytes` more bytes below sp (growing the stack when needed); returns the moved
// stack pointer, or null when the stack cannot grow (the error has been raised).
std::uint8_t* VM_EnsureStackBytes(std::uint8_t* sp, VMExec* ctx, std::int64_t bytes);

// What the interpreter needs of values, script objects and the runtime around it.
void* VM_NewStringRecord(const char* text, std::uint32_t length);  // a RefCountedString, count 1
void VM_ReleaseStringRecord(void* record);
void VM_ThrowReferenceError(const char* text);
void VM_ResetScratch();
std::int64_t VM_CurrentArrayOwner();
void VM_SetCurrentArrayOwner(std::int64_t owner);
QVObjectBase* VM_NewLocals(int slotCount);
void VM_FreeLocals(QVObjectBase* locals, bool returnCells);
int VM_MaxLocals();
QVObjectBase* VM_GetPrototype(CInstance* self);
void VM_SetPrototype(CInstance* self, QVObjectBase* prototype);
QVObjectBase* Code_GetStaticObject(CCode* code);
void VM_ThrowValue(RValue* value);

// Raw 16-byte value slots on the VM stack.
namespace vmv {
constexpr std::uint32_t kNumber = 0;
constexpr std::uint32_t kString = 1;
constexpr std::uint32_t kArray = 2;
constexpr std::uint32_t kPtr = 3;
constexpr std::uint32_t kVec3 = 4;
constexpr std::uint32_t kUndefined = 5;
constexpr std::uint32_t kObject = 6;
constexpr std::uint32_t kInt32 = 7;
constexpr std::uint32_t kInt64 = 10;
constexpr std::uint32_t kNull = 12;
constexpr std::uint32_t kBool = 13;
constexpr std::uint32_t kRef = 15;
constexpr std::uint32_t kUnset = 0xFFFFFF;
constexpr std::uint32_t kKindMask = 0xFFFFFF;

inline std::uint32_t Kind(const std::uint8_t* slot) { return VM_StackRead<std::uint32_t>(slot + 12) & kKindMask; }
inline void Set(std::uint8_t* slot, std::uint64_t payload, std::uint32_t kind, std::uint32_t flags = 0) {
    VM_StackWrite(slot, payload);
    VM_StackWrite(slot + 8, flags);
    VM_StackWrite(slot + 12, kind);
}
inline void SetNumber(std::uint8_t* slot, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Set(slot, bits, kNumber);
}
inline void SetUndefined(std::uint8_t* slot) { Set(slot, 0, kUndefined); }
inline double Double(const std::uint8_t* slot) { return VM_StackRead<double>(slot); }

// Releases the reference a slot holds (strings, arrays, owned pointers) and leaves it undefined.
void Release(std::uint8_t* slot);
// A new string value holding a copy of `length` bytes of text.
void MakeString(std::uint8_t* slot, const char* text, std::uint32_t length);
}  // namespace vmv

std::uint8_t* VM_DebuggerTrap(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
void VM_CopyValue(RValue* dst, const RValue* src);
