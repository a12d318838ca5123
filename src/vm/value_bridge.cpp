// The interpreter's calls into values, script objects and the try machinery. Until those
// modules are linked in, only the value kinds without references can be handled.
#include <cstdio>
#include <cstdlib>

#include "zarnith/vm/runtime_hooks.h"
#include "vm_internal.h"

namespace {
std::int64_t g_arrayOwner = 0;
int g_maxLocals = 0;
VMRuntimeHooks g_hooks;

// Stops the process instead of letting a counted reference be mishandled. Being noreturn, it also
// lets functions such as VM_NewStringRecord end without a return value.
[[noreturn]] void NotYet(const char* what) {
    std::fprintf(stderr, "VM: %s needs the value module\n", what);
    std::abort();
}
}  // namespace

// Replaces the whole set: a member left null drops the earlier hook, so to add one, start from a
// copy of VM_RuntimeHooks().
void VM_SetRuntimeHooks(const VMRuntimeHooks& hooks) { g_hooks = hooks; }
const VMRuntimeHooks& VM_RuntimeHooks() { return g_hooks; }

void* VM_NewStringRecord(const char*, std::uint32_t) { NotYet("a string"); }
void VM_ReleaseStringRecord(void* record) {
    if (record) NotYet("a string");
}
void VM_ThrowReferenceError(const char* text) { NotYet(text); }
void VM_ResetScratch() {}
std::int64_t VM_CurrentArrayOwner() { return g_arrayOwner; }
void VM_SetCurrentArrayOwner(std::int64_t owner) { g_arrayOwner = owner; }
QVObjectBase* VM_NewLocals(int) { return nullptr; }
void VM_FreeLocals(QVObjectBase*, bool) {}
int VM_MaxLocals() { return g_maxLocals; }
QVObjectBase* VM_GetPrototype(CInstance*) { return nullptr; }
void VM_SetPrototype(CInstance*, QVObjectBase*) {}
// Null until a staticObject hook is set, so callers have to test the result as IsStaticOk does.
QVObjectBase* Code_GetStaticObject(CCode* code) { return g_hooks.staticObject ? g_hooks.staticObject(code) : nullptr; }
void VM_ThrowValue(RValue* value) {
    if (g_hooks.throwValue) g_hooks.throwValue(value);
}

namespace vmv {
// Strings and arrays pass only with a null payload, and a ptr only without flag bit 8, which marks
// an owned pointer. Other kinds are simply overwritten with undefined.
void Release(std::uint8_t* slot) {
    const std::uint32_t kind = Kind(slot);
    if (kind == kString || kind == kArray) {
        if (VM_StackRead<std::uint64_t>(slot)) NotYet("a string or array");
    } else if (kind == kPtr && (VM_StackRead<std::uint32_t>(slot + 8) & 8)) {
        NotYet("an owned pointer");
    }
    SetUndefined(slot);
}
void MakeString(std::uint8_t*, const char*, std::uint32_t) { NotYet("a string"); }
}  // namespace vmv

// A raw 16-byte copy takes no reference, hence the stop for strings and arrays. The old content of
// dst is overwritten without being released.
void VM_CopyValue(RValue* dst, const RValue* src) {
    auto* d = reinterpret_cast<std::uint8_t*>(dst);
    const auto* s = reinterpret_cast<const std::uint8_t*>(src);
    const std::uint32_t kind = vmv::Kind(s);
    if (kind == vmv::kString || kind == vmv::kArray) NotYet("a string or array copy");
    std::memcpy(d, s, 16);
}
