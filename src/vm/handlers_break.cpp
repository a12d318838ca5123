// Sub-codes -1 to -10 of the special instruction: array references for multi-dimensional
// writes, the array owner, statics initialised once, and the nullish test.
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/handlers.h"
#include "zarnith/vm/interpreter.h"
#include "calls_internal.h"
#include "vm_internal.h"

// Only one reference fits here, so a second SaveARef before RestoreARef replaces the first.
RefDynamicArrayOfRValue* g_SavedArrayReference = nullptr;

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

// Exclusive bound: 31999 passes ChkIndex, 32000 raises the error.
constexpr std::int32_t kMaxArrayIndex = 32000;

// Reads the 4-byte index without popping it, so the instruction that follows still finds it on top
// of the stack.
u8* ChkIndex(u32, u8* sp, const u32*, VMExec* ctx) {
    const std::int32_t index = VM_StackRead<std::int32_t>(sp);
    if (index < 0)
        VM_Error(ctx, "Array index must be positive");
    else if (index >= kMaxArrayIndex)
        VM_Error(ctx, "Array index must be < %d", kMaxArrayIndex);
    return sp;
}

// The value an array operand stands for: the slot itself, or the value a ptr slot points at.
RValue* Referenced(RValue* slot) {
    // The result may be the caller's own local slot, so it lives no longer than that local. A null
    // ptr slot comes back as itself, still of kind ptr, which PushAC then rejects as not an array.
    return (slot->kind == eRValueKind_ptr && slot->ptr) ? static_cast<RValue*>(slot->ptr) : slot;
}

// Takes the length from g_ArrayRangeError, so it has to run right after the failed access, before
// another one overwrites the record.
void RaiseRange(std::int32_t index) {
    Error_Raise("Variable Index [%d] out of range [%d]", index, g_ArrayRangeError.m_length);
}

// Stack on entry: the 4-byte index at sp, the 16-byte array operand at sp + 4. The element
// overwrites the operand, so the net effect is a pop of 4 bytes.
u8* PushAF(u32, u8* sp, const u32*, VMExec*) {
    const std::int32_t index = VM_StackRead<std::int32_t>(sp);
    sp += 4;
    RValue slot = vmv::Load(sp);
    RValue element = RValue_Undefined();
    // Cleared first, so that a set flag after the call can only come from this read.
    g_ArrayRangeError.m_set = false;
    const bool ok = Array_AccessElement(&element, Referenced(&slot), nullptr, index, false, false);
    if (!ok && g_ArrayRangeError.m_set) {
        RValue_MakeUndefined(&element);
        RaiseRange(index);
        return sp;
    }
    // The element has been fetched by now, so the operand's reference can go before Store
    // overwrites its slot. A ptr operand is not released here.
    if (slot.kind != eRValueKind_ptr) RValue_Free(&slot);
    vmv::Store(sp, element);
    return sp;
}

// Last step of a multi-dimensional write. Pops 36 bytes: the index (4) at sp, the element
// reference (16) at sp + 4 and the value (16) at sp + 20.
u8* PopAF(u32, u8* sp, const u32*, VMExec*) {
    const std::int32_t index = VM_StackRead<std::int32_t>(sp);
    const RValue reference = vmv::Load(sp + 4);
    RValue value = vmv::Load(sp + 20);
    sp += 36;
    // Only a non-null ptr, such as PushAC leaves, can be written through. The value is already off
    // the stack, so it is freed here before the error.
    if (RValue_Kind(reference) != eRValueKind_ptr || !reference.ptr) {
        RValue_Free(&value);
        Error_Raise("Array setup incorrect");
        return sp;
    }
    g_ArrayRangeError.m_set = false;
    {
        // The array that PushAC last stepped through acts as the collector's owner during the
        // assignment. Push and pop hang on the same test, which keeps the owner stack balanced
        // when there is none.
        QVObjectBase* owner = g_CurrentArrayReference;
        if (owner) GC_PushOwner(owner);
        Array_AssignElement(static_cast<RValue*>(reference.ptr), &value, nullptr, index);
        if (owner) GC_PopOwners(1);
    }
    // The reference serves one store; left set, it would be the owner of a later, unrelated one.
    g_CurrentArrayReference = nullptr;
    RValue_Free(&value);
    if (g_ArrayRangeError.m_set) RaiseRange(index);
    return sp;
}

// Goes one dimension deeper in a write. For a[2][5] = v, PushAC with index 2 turns the operand a
// into a pointer to a[2], and PopAF with index 5 stores v through it. Missing outer elements and
// inner arrays are made on the way.
u8* PushAC(u32, u8* sp, const u32*, VMExec*) {
    const std::int32_t index = VM_StackRead<std::int32_t>(sp);
    sp += 4;
    RValue slot = vmv::Load(sp);
    RValue* value = Referenced(&slot);
    if (RValue_Kind(*value) != eRValueKind_array) {
        Error_Raise("variable is not an array");
        return sp;
    }
    RefDynamicArrayOfRValue* array = value->pArray;
    if (!array || index < 0) {
        Error_Raise("Variable Index [%d] out of range [%d]", index, array ? array->m_length : 0);
        return sp;
    }
    // Only an array without an owner takes the current one; an existing owner stays.
    if (!array->m_owner) array->m_owner = g_CurrentArrayOwner;
    // Growth comes before the element's address is taken: index 4 in an array of length 2 makes it
    // 5 long, and only then is m_elements indexed.
    if (index >= array->m_length) array->SetLength(index + 1);
    RValue* element = &array->m_elements[index];
    // Whatever else the element held, a number for example, is freed and replaced by a new empty
    // array.
    if (RValue_Kind(*element) != eRValueKind_array) {
        RValue_Free(element);
        element->pArray = Array_Create();
        element->flags = 0;
        element->kind = eRValueKind_array;
        GC_WriteBarrier(array, element->pArray);
    }
    // The slot's own reference to the outer array gives way to the element reference.
    if (slot.kind != eRValueKind_ptr) RValue_Free(&slot);
    RValue reference = RValue_Ptr(element);
    vmv::Store(sp, reference);
    // Read by PopAF, which names this array as owner while it assigns.
    g_CurrentArrayReference = array;
    return sp;
}

// Pops the 4-byte owner id and widens it with its sign; PushAC gives it to arrays that have none.
u8* SetOwner(u32, u8* sp, const u32*, VMExec*) {
    g_CurrentArrayOwner = static_cast<std::int64_t>(VM_StackRead<std::int32_t>(sp));
    return sp + 4;
}

// Pushes 1 when the marker made by SetStatic exists and 0 otherwise, also when there is no code or
// no static object. Presence decides, not the marker's value.
u8* IsStaticOk(u32, u8* sp, const u32*, VMExec* ctx) {
    std::int32_t ok = 0;
    if (ctx->code) {
        QVObjectBase* statics = Code_GetStaticObject(ctx->code);
        ok = (statics && statics->FindMapSlot(kStaticsInitialisedMember)) ? 1 : 0;
    }
    sp -= 4;
    VM_StackWrite(sp, ok);
    return sp;
}

u8* SetStatic(u32, u8* sp, const u32*, VMExec* ctx) {
    if (!ctx->code) return sp;
    if (QVObjectBase* statics = Code_GetStaticObject(ctx->code)) {
        RValue* marker = statics->GetOrCreateMapSlot(kStaticsInitialisedMember);
        RValue_MakeUndefined(marker);
        *marker = RValue_Number(1);
    }
    return sp;
}

// Saves the reference across code that runs between a PushAC and its PopAF: a nested array write
// there would overwrite and then clear g_CurrentArrayReference.
u8* SaveARef(u32, u8* sp, const u32*, VMExec*) {
    g_SavedArrayReference = g_CurrentArrayReference;
    return sp;
}

u8* RestoreARef(u32, u8* sp, const u32*, VMExec*) {
    g_CurrentArrayReference = g_SavedArrayReference;
    g_SavedArrayReference = nullptr;
    return sp;
}

// Leaves the tested value in place and pushes a 4-byte result above it. Undefined and a null ptr
// give 1; the number 0 gives 0.
u8* IsNullish(u32, u8* sp, const u32*, VMExec*) {
    const RValue v = vmv::Load(sp);
    const std::uint32_t kind = RValue_Kind(v);
    const std::int32_t nullish = (kind == eRValueKind_undefined || (kind == eRValueKind_ptr && !v.ptr)) ? 1 : 0;
    sp -= 4;
    VM_StackWrite(sp, nullish);
    return sp;
}

}  // namespace

// The handlers have internal linkage, so this registration is the only way the dispatcher can
// reach them.
void VM_InstallBreakHandlers() {
    VM_SetBreakHandler(eVMBreak_ChkIndex, ChkIndex);
    VM_SetBreakHandler(eVMBreak_PushAF, PushAF);
    VM_SetBreakHandler(eVMBreak_PopAF, PopAF);
    VM_SetBreakHandler(eVMBreak_PushAC, PushAC);
    VM_SetBreakHandler(eVMBreak_SetOwner, SetOwner);
    VM_SetBreakHandler(eVMBreak_IsStaticOk, IsStaticOk);
    VM_SetBreakHandler(eVMBreak_SetStatic, SetStatic);
    VM_SetBreakHandler(eVMBreak_SaveARef, SaveARef);
    VM_SetBreakHandler(eVMBreak_RestoreARef, RestoreARef);
    VM_SetBreakHandler(eVMBreak_IsNullish, IsNullish);
}
