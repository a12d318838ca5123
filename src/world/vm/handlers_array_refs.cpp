// The array reference sub-codes of the special instruction: "pushaf", "popaf", "pushac",
// "savearef" and "restorearef", which multi-dimensional element access is compiled to.
#include <cstdint>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/handlers.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/variable_handlers.h"
#include "vm_internal.h"
#include "instruction_handlers.h"

// Together these handlers walk nested arrays and store into them. For a store such as a[2][3] = v,
// PushAC turns a and 2 into a pointer to the inner array's element slot and records the containing
// array in g_CurrentArrayReference; PopAF then stores through that pointer and clears the record.
// PushAF is the read side and leaves the record alone. The variable here parks the record between
// SaveARef and RestoreARef, one level deep, so a second save overwrites the first.
RefDynamicArrayOfRValue* g_SavedArrayReference = nullptr;

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;
using vmv::SPopped;

// The array value a reference instruction works on: the value itself, or the one a ptr points at.
RValue* Referenced(RValue* v) {
    // A null ptr yields the value itself, so the callers meet a non-array kind and nothing is
    // dereferenced.
    return v->kind == eRValueKind_ptr && v->ptr ? static_cast<RValue*>(v->ptr) : v;
}

// The index is on top and the array value below it; the element overwrites the array's slot, so
// the stack shrinks by just the 4 index bytes.
u8* PushAF(u32, u8* sp, const u32*, VMExec*) {
    const i32 index = VM_StackRead<i32>(sp);
    sp += 4;
    SPopped popped;
    RValue& v = popped.Take(sp);
    RValue out = RValue_Unset();
    // The flag is global, so one left over from an earlier access would be reported as this one's.
    g_ArrayRangeError.m_set = false;
    const bool ok = Array_AccessElement(&out, Referenced(&v), nullptr, index, false, false);
    vmv::Store(sp, out);
    if (!ok && g_ArrayRangeError.m_set)
        Error_Raise("Variable Index [%d] out of range [%d]", g_ArrayRangeError.m_index, g_ArrayRangeError.m_length);
    return sp;
}

u8* PopAF(u32, u8* sp, const u32*, VMExec*) {
    const i32 index = VM_StackRead<i32>(sp);
    sp += 4;
    const RValue reference = vmv::Load(sp);
    sp += kVMValueSize;
    SPopped popped;
    RValue& value = popped.Take(sp);
    sp += kVMValueSize;
    // All three operands are already off the stack here, so the early return leaves it balanced.
    if (reference.kind != eRValueKind_ptr || !reference.ptr) {
        Error_Raise("Array setup incorrect");
        return sp;
    }
    g_ArrayRangeError.m_set = false;
    {
        // The array recorded by PushAC is the owner only while the assignment runs.
        CGCOwnerScope owner(g_CurrentArrayReference);
        Array_AssignElement(static_cast<RValue*>(reference.ptr), &value, nullptr, index);
    }
    g_CurrentArrayReference = nullptr;
    if (g_ArrayRangeError.m_set)
        Error_Raise("Variable Index [%d] out of range [%d]", g_ArrayRangeError.m_index, g_ArrayRangeError.m_length);
    return sp;
}

u8* PushAC(u32, u8* sp, const u32*, VMExec*) {
    const i32 index = VM_StackRead<i32>(sp);
    sp += 4;
    SPopped popped;
    RValue& v = popped.Take(sp);
    RValue* arrayValue = Referenced(&v);
    if (RValue_Kind(*arrayValue) != eRValueKind_array) {
        vmv::SetUndefined(sp);
        Error_Raise("variable is not an array");
        return sp;
    }
    RefDynamicArrayOfRValue* array = arrayValue->pArray;
    // A null array is reported with length 0, and the upper limit bounds how far one index can
    // grow the array.
    if (!array || index < 0 || index >= kArrayIndexLimit) {
        vmv::SetUndefined(sp);
        Error_Raise("Variable Index [%d] out of range [%d]", index, array ? array->m_length : 0);
        return sp;
    }
    array->ClaimOwner();
    // Index 4 on an array of length 2 grows it to 5; the element address is taken afterwards, once
    // the slot exists.
    if (index >= array->m_length) array->SetLength(index + 1);
    RValue* element = &array->m_elements[index];
    // Whatever else the slot held is freed and replaced by an empty array, so missing dimensions
    // appear on the way down.
    if (RValue_Kind(*element) != eRValueKind_array) {
        RValue_Free(element);
        element->pArray = Array_Create();
        element->flags = 0;
        element->kind = eRValueKind_array;
        GC_WriteBarrier(array, element->pArray);
    }
    vmv::Set(sp, reinterpret_cast<std::uint64_t>(element), eRValueKind_ptr);
    g_CurrentArrayReference = array;
    return sp;
}

u8* SaveARef(u32, u8* sp, const u32*, VMExec*) {
    g_SavedArrayReference = g_CurrentArrayReference;
    return sp;
}

u8* RestoreARef(u32, u8* sp, const u32*, VMExec*) {
    // Needed because a PopAF run in between clears the current reference.
    g_CurrentArrayReference = g_SavedArrayReference;
    g_SavedArrayReference = nullptr;
    return sp;
}

}  // namespace

namespace vmtable {
constinit const TVMHandler kPushAF = PushAF;
constinit const TVMHandler kPopAF = PopAF;
constinit const TVMHandler kPushAC = PushAC;
constinit const TVMHandler kSaveARef = SaveARef;
constinit const TVMHandler kRestoreARef = RestoreARef;
}  // namespace vmtable
