// Handlers of the variable instructions: "push" of a variable, "push.l", "push.g", "push.b",
// "pop" (store, delete, swap), and the short forms the preparation step picks (the array
// reference sub-codes of the special instruction are in handlers_array_refs.cpp).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/rollback_gate.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/property.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/handlers.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/variable_access.h"
#include "zarnith/vm/variable_handlers.h"
#include "instruction_handlers.h"
#include "member_sites.h"
#include "operators_internal.h"
#include "variable_slots.h"
#include "vm_internal.h"

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;

// Operand bits of a plain variable: no index, instance kind in the immediate.
constexpr u32 kPlainRefMask = 0xF8000000u;
constexpr u32 kPlainRef = kVarRefNoIndex | kVarRefKindInImmediate;

struct SVarRef {
    i32 kind;
    i32 slot;
    i32 index;
    bool ref;       // a reference to the element is wanted (multi-dimensional access)
    bool writeRef;  // ... for a write: the array may grow
};

inline u8* DecodeRef(u32 w, const u32* operand, u8* sp, SVarRef* r) {
    r->index = ARRAY_INDEX_NONE;
    if (!VM_WordHasOperand(w)) {
        r->kind = VM_WordImm16(w);
        r->slot = -1;
        r->ref = r->writeRef = false;
        return sp;
    }
    const u32 ref = *operand;
    r->slot = static_cast<i32>(ref & kVarRefSlotMask);
    r->ref = (ref & kVarRefReference) != 0;
    r->writeRef = (ref & (kVarRefNoIndex | kVarRefReference)) == (kVarRefNoIndex | kVarRefReference);
    if (!(ref & kVarRefNoIndex) || r->writeRef) {
        r->index = VM_StackRead<i32>(sp);
        sp += 4;
    }
    if (ref & kVarRefKindInImmediate) {
        r->kind = VM_WordImm16(w);
        if (ref & kVarRefInstanceId) r->kind += kInstanceIdBase;
    } else {
        r->kind = VM_StackRead<i32>(sp);
        sp += 4;
        if (ref & kVarRefInstanceId) r->kind += kInstanceIdBase;
        // Targets on the stack are only where the instruction itself says so (the verifier
        // proved the stack for the immediate): a kind computed at run time names none.
        if (r->kind == eVMInst_StackTop || r->kind == eVMInst_Computed) r->kind = eVMInst_NoTarget;
    }
    return sp;
}

using vmv::SPopped;

inline std::uint32_t KindOf(const RValue& v) { return v.kind & RVALUE_KIND_MASK; }

const char* TargetName(VMExec* ctx, i32 kind) { return Variable_GetObjectName(ctx->self, ctx->other, kind); }

// A key or index given as a value: its real number truncated, out-of-range values as the
// smallest integer (an index no array has).
i32 IndexOf(const RValue* key) {
    const double d = std::trunc(RValue_ToReal(key));
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return std::numeric_limits<i32>::min();
    return static_cast<i32>(d);
}

void SetArrayValue(RValue* v, RefDynamicArrayOfRValue* array) {
    v->pArray = array;
    v->flags = 0;
    v->kind = eRValueKind_array;
}

// A member whose read is a plain copy: no getter (property object), no array owner to
// claim, no accessor, and set.
inline bool CopiesWhole(const RValue* cell) {
    const std::uint32_t kind = cell->kind & RVALUE_KIND_MASK;
    if (kind == eRValueKind_unset || kind == eRValueKind_array || kind == eRValueKind_accessor) return false;
    return !(cell->kind == eRValueKind_object && cell->pObj && cell->pObj->m_kind == OBJECT_KIND_PROPERTY);
}

// A copy of a value that CopiesWhole accepts into a stack slot, straight from the cell: a
// counted payload gains its reference, a copied ptr value never owns its object.
inline void CopyOut(u8* dst, const RValue* cell) {
    if (RValue_KindHoldsReference(cell->kind)) {
        RValue copy = RValue_Unset();
        RValue_Copy(&copy, cell);
        vmv::Store(dst, copy);
        return;
    }
    RValue copy = *cell;
    if ((copy.kind & RVALUE_KIND_MASK) == eRValueKind_ptr) copy.flags &= ~eRValueFlag_OwnsPtr;
    vmv::Store(dst, copy);
}

// Copies a whole member value into a stack slot when no property, array or accessor rule is
// involved; false leaves the slow path to do it.
inline bool ReadWhole(u8* dst, const RValue* cell) {
    if (!CopiesWhole(cell)) return false;
    CopyOut(dst, cell);
    return true;
}

inline bool CopiesAsBits(u32 kindWord) { return VM_CopiesAsBits(kindWord); }

void CannotResolve(VMExec* ctx, const SVarRef& r) {
    Error_Raise("Variable %s.%s(%d, %d) cannot be resolved.", TargetName(ctx, r.kind), Variable_GetName(r.slot),
                r.slot, r.index);
}

void ThrowCannotResolve(VMExec* ctx, const SVarRef& r) {
    char text[1024];
    std::snprintf(text, sizeof(text), "Variable %s.%s(%d, %d) cannot be resolved.", TargetName(ctx, r.kind),
                  Variable_GetName(r.slot), r.slot, r.index);
    VM_ThrowReferenceError(text);
}

// ---------------------------------------------------------------- reads by kind

bool ReadLocal(VMExec* ctx, const SVarRef& r, RValue* out) {
    QVObjectBase* locals = VM_FrameLocals(ctx);
    if (!locals || locals->m_slotCount == 0) return false;
    RValue* member = locals->GetOrCreateSlot(r.slot);
    if (r.ref && KindOf(*member) != eRValueKind_array) {
        RValue_Free(member);
        SetArrayValue(member, Array_Create());
        GC_WriteBarrier(locals, member->pArray);
    }
    return Array_AccessElement(out, member, locals, r.index, r.ref, r.writeRef);
}

bool HasSetLocal(VMExec* ctx, i32 slot) {
    QVObjectBase* locals = VM_FrameLocals(ctx);
    if (!locals || locals->m_slotCount == 0) return false;
    const RValue* member = Variable_FindSlot(locals, slot);
    return member && KindOf(*member) != eRValueKind_unset;
}

// Member id of an object without creating it.
RValue* FindMember(QVObjectBase* object, i32 id) { return object ? Variable_FindSlot(object, id) : nullptr; }

QVObjectBase* MemberObject(QVObjectBase* object, i32 id) {
    RValue* m = FindMember(object, id);
    return m && KindOf(*m) == eRValueKind_object ? m->pObj : nullptr;
}

// The argument object d static-object links away from the locals (kind -13 with a depth).
QVObjectBase* ArgumentScope(VMExec* ctx, i32 depth) {
    QVObjectBase* object = VM_FrameLocals(ctx);
    for (i32 i = 0; i < depth && object; ++i) object = object->m_pPrevObject;
    return object;
}

QVObjectBase* ArgumentObject(QVObjectBase* scope) { return MemberObject(MemberObject(scope, 0), 1); }

// Argument number of kinds -15 ("argument" takes the index; "argument0".."argument15"); -1 when
// the slot names none.
i32 ArgumentNumber(const SVarRef& r, i32* index) {
    const i32 argument = g_InstanceBuiltinCount + 1;  // "argument" follows "argument_relative"
    if (r.slot < argument || r.slot > argument + 16) return std::numeric_limits<i32>::min();
    if (r.slot == argument) {
        const i32 n = *index;
        *index = ARRAY_INDEX_NONE;
        return n;
    }
    return r.slot - argument - 1;
}

// Reads a property of an object by a key value's text.
bool ReadProperty(QVObjectBase* object, const RValue* key, RValue* out) {
    RValue name = RValue_Undefined();
    if (JS_ToString(&name, key) != eCall_Ok) {
        RValue_MakeUndefined(&name);
        return false;
    }
    const char* text = RValue_GetString(&name);
    bool ok = false;
    if (text) {
        if (JS_FindGetOwnHook(object)) {
            RValue raw = RValue_Unset();
            JS_GetProperty(object, &raw, text);
            const std::uint32_t kind = KindOf(raw);
            if ((kind == eRValueKind_object || kind == eRValueKind_accessor) && raw.pObj &&
                raw.pObj->m_kind == OBJECT_KIND_ACCESSOR) {
                *out = RValue_Undefined();
                JS_CallGetter(object, out, &raw);
            } else {
                RValue_Copy(out, &raw);
            }
            ok = true;
        } else {
            const i32 id = Variable_FindExisting(text);
            ok = id >= 0 && Variable_GetValue(AsInstance(object), id, ARRAY_INDEX_NONE, out, false, false);
        }
    }
    RValue_MakeUndefined(&name);
    return ok;
}

bool ReadStackTop(VMExec* ctx, const SVarRef& r, const RValue& target, RValue* out) {
    QVObjectBase* object = nullptr;
    switch (KindOf(target)) {
        case eRValueKind_object:
        case eRValueKind_ptr: object = static_cast<QVObjectBase*>(target.ptr); break;
        case eRValueKind_number:
        case eRValueKind_string:
        case eRValueKind_int32:
        case eRValueKind_int64:
        case eRValueKind_bool:
        case eRValueKind_ref: {
            const i32 id = RValue_ToInt32(&target);
            object = AsObject(Variable_FirstUsableInstance(id, ctx->self, ctx->other));
            if (!object) {
                Error_Raise("Unable to find instance for object index %d", id);
                return false;
            }
            break;
        }
        case eRValueKind_undefined:
            if (g_VMBadRefsIgnore) {
                *out = RValue_Undefined();
                return true;
            }
            CannotResolve(ctx, r);
            return false;
        case eRValueKind_unset:
            if (g_VMBadRefsIgnore) {
                *out = RValue_Undefined();
                return true;
            }
            ThrowCannotResolve(ctx, r);
            return false;
        default: {
            const i32 id = RValue_ToInt32(&target);
            object = AsObject(Instance_FindFirst(id, ctx->self, ctx->other));
            if (!object) {
                Error_Raise("Unable to get object for index %d\n", id);
                return false;
            }
            break;
        }
    }
    return Variable_GetValue(AsInstance(object), r.slot, r.index, out, r.ref, r.writeRef);
}

bool ReadComputed(VMExec* ctx, const SVarRef& r, RValue& container, const RValue& key, RValue* out) {
    switch (KindOf(container)) {
        case eRValueKind_array: return Array_AccessElement(out, &container, nullptr, IndexOf(&key), false, false);
        case eRValueKind_undefined:
            if (g_VMBadRefsIgnore) {
                *out = RValue_Undefined();
                return true;
            }
            CannotResolve(ctx, r);
            return false;
        case eRValueKind_unset:
            if (g_VMBadRefsIgnore) {
                *out = RValue_Undefined();
                return true;
            }
            ThrowCannotResolve(ctx, r);
            return false;
        case eRValueKind_number: {
            const i32 id = RValue_ToInt32(&container);
            CInstance* instance = Instance_FindFirst(id, ctx->self, ctx->other);
            if (!instance) {
                Error_Raise("Unable to get object for index %d\n", id);
                return false;
            }
            return ReadProperty(AsObject(instance), &key, out);
        }
        case eRValueKind_object:
        case eRValueKind_ptr:
            if (!container.ptr) return false;
            return ReadProperty(static_cast<QVObjectBase*>(container.ptr), &key, out);
        default: return false;
    }
}

bool ReadLocalChain(VMExec* ctx, const SVarRef& r, RValue* out) {
    bool ok = false;
    const u32 member = static_cast<u32>(r.slot - VARIABLE_ID_BASE);
    for (QVObjectBase* object = VM_FrameLocals(ctx); object && KindOf(*out) == eRValueKind_unset;
         object = object->m_pPrevObject) {
        if (object->m_slotCount <= member) continue;
        ok = Array_AccessElement(out, object->GetOrCreateSlot(r.slot), object, r.index, false, false);
    }
    return ok;
}

bool ReadArgument(VMExec* ctx, const SVarRef& r, RValue* out) {
    const i32 n = r.slot & 0xFF;
    const i32 depth = (r.slot >> 8) & 0xFF;
    if (depth == 0) {
        // Only argc arguments lie on the stack: anything beyond reads as undefined.
        const SVMArguments args = VM_ArgumentsOf(ctx);
        if (n >= args.argc) {
            *out = RValue_Undefined();
            return true;
        }
        RValue_Copy(out, &args.values[n]);
        return true;
    }
    RValue* member = FindMember(ArgumentObject(ArgumentScope(ctx, depth)), n);
    if (!member) return false;
    RValue_Copy(out, member);
    return true;
}

bool ReadArgumentVariable(VMExec* ctx, const SVarRef& r, RValue* out) {
    i32 index = r.index;
    const i32 n = ArgumentNumber(r, &index);
    if (n == std::numeric_limits<i32>::min()) return false;
    const SVMArguments args = VM_ArgumentsOf(ctx);
    if (n < 0 || n >= args.argc) {
        *out = RValue_Undefined();
        return true;
    }
    return Array_AccessElement(out, &args.values[n], nullptr, index, false, false);
}

bool ReadStatic(VMExec* ctx, const SVarRef& r, RValue* out) {
    QVObjectBase* statics = ctx->code ? Code_GetStaticObject(ctx->code) : nullptr;
    if (RValue* member = FindMember(statics, r.slot))
        return Array_AccessElement(out, member, statics, r.index, r.ref, r.writeRef);
    QVObjectBase* self = AsObject(ctx->self);
    return Variable_GetValue(self ? AsInstance(self->m_prototype) : nullptr, r.slot, r.index, out, r.ref, r.writeRef);
}

bool ReadBuiltinTarget(VMExec* ctx, const SVarRef& r, RValue* out) {
    if (Variable_IsGlobalVar(r.slot)) return Variable_Global_GetValue(r.slot, r.index, out, r.ref, r.writeRef);
    if (r.slot >= g_InstanceBuiltinCount && r.slot < kBuiltinVariableIdLimit) {
        if (r.slot >= g_BuiltinVariableCount || !g_BuiltinVariables[r.slot].getter) return false;
        *out = RValue_Unset();
        return g_BuiltinVariables[r.slot].getter(ctx->self, r.index, out);
    }
    return Variable_GetValue(ctx->self, r.slot, r.index, out, r.ref, r.writeRef);
}

// ---------------------------------------------------------------- push

// Stores the read value in the result slot, then reports what went wrong with the read.
u8* FinishPush(VMExec* ctx, const SVarRef& r, u8* slot, const RValue& out, bool ok) {
    vmv::Store(slot, out);
    if (KindOf(out) == eRValueKind_unset) {
        VM_Error(ctx, "Variable %s.%s(%d, %d) not set before reading it.", TargetName(ctx, r.kind),
                 Variable_GetName(r.slot), r.slot, r.index);
        return slot;
    }
    if (ok) return slot;
    const char* name = Variable_GetName(r.slot);
    if (g_ArrayRangeError.m_set) {
        VM_Error(ctx, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                 g_ArrayRangeError.m_index, g_ArrayRangeError.m_length, r.kind, name, r.slot, r.index);
    } else if (g_VariableInstanceNotFound) {
        VM_Error(ctx, "Unable to find any instance for object index '%d' name '%s'", r.kind, Object_GetName(r.kind));
    } else {
        const i32 shown = r.kind == eVMInst_Self ? (ctx->self && AsObject(ctx->self)->m_kind == OBJECT_KIND_INSTANCE
                                                        ? ctx->self->i_objectindex
                                                        : -1)
                                                 : r.kind;
        VM_Error(ctx, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", shown, name, r.slot, r.index);
    }
    return slot;
}

u8* PushVariable(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    SVarRef r;
    sp = DecodeRef(w, operand, sp, &r);
    CGCOwnerScope owner(nullptr);
    g_VariableInstanceNotFound = false;
    g_ArrayRangeError.m_set = false;

    SPopped popped;
    u8* slot;
    if (r.kind == eVMInst_StackTop) {
        popped.Take(sp);
        slot = sp;
    } else if (r.kind == eVMInst_Computed) {
        popped.Take(sp);       // container
        popped.Take(sp + kVMValueSize);  // key
        slot = sp + kVMValueSize;
    } else {
        slot = sp - kVMValueSize;
    }

    RValue out = RValue_Unset();
    bool ok = false;
    switch (r.kind) {
        case eVMInst_Self: ok = Variable_GetValue(ctx->self, r.slot, r.index, &out, r.ref, r.writeRef); break;
        case eVMInst_Other: ok = Variable_GetValue(ctx->other, r.slot, r.index, &out, r.ref, r.writeRef); break;
        case eVMInst_Noone: g_VariableInstanceNotFound = true; break;
        case eVMInst_Global: ok = Variable_Global_GetValue(r.slot, r.index, &out, r.ref, r.writeRef); break;
        case eVMInst_Builtin: ok = ReadBuiltinTarget(ctx, r, &out); break;
        case eVMInst_Local: ok = ReadLocal(ctx, r, &out); break;
        case eVMInst_LocalOrSelf:
            ok = r.slot >= VARIABLE_ID_BASE && HasSetLocal(ctx, r.slot)
                     ? ReadLocal(ctx, r, &out)
                     : Variable_GetValue(ctx->self, r.slot, r.index, &out, r.ref, r.writeRef);
            break;
        case eVMInst_StackTop: ok = ReadStackTop(ctx, r, popped.v[0], &out); break;
        case eVMInst_Computed: ok = ReadComputed(ctx, r, popped.v[0], popped.v[1], &out); break;
        case eVMInst_GlobalScope: ok = Variable_Scope_GetValue(r.slot, r.index, &out); break;
        case eVMInst_LocalChain: ok = ReadLocalChain(ctx, r, &out); break;
        case eVMInst_Argument: ok = ReadArgument(ctx, r, &out); break;
        case eVMInst_NoTarget: break;  // nothing is read: the unset result is the error
        case eVMInst_Arguments: ok = ReadArgumentVariable(ctx, r, &out); break;
        case eVMInst_Static: ok = ReadStatic(ctx, r, &out); break;
        default: {
            // -3 all, object indices, instance ids and anything below -16.
            ok = Variable_GetByTarget(r.kind, r.slot, r.index, &out, r.ref, r.writeRef);
            const bool named = r.kind == eVMInst_All || r.kind >= 0;
            if (!ok && named && g_VariableInstanceNotFound && !g_ArrayRangeError.m_set) {
                vmv::Store(slot, out);
                VM_Error(ctx, "Unable to find any instance for object index '%d' name '%s'", r.kind,
                         Object_GetName(r.kind));
                return slot;
            }
            break;
        }
    }
    if (g_Unwinding) return slot;
    return FinishPush(ctx, r, slot, out, ok);
}

// Plain local, self and global reads: the member's value when it is an ordinary one,
// otherwise the general read.
[[gnu::noinline]] u8* PushLocalSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue* values = ctx->localValues) {
        const RValue* cell = VM_LocalCell(ctx, values, operand);
        // A struct (not a property object): copied as a copy does it, the holder being told.
        if (KindOf(*cell) == eRValueKind_object && cell->pObj && cell->pObj->m_kind != OBJECT_KIND_PROPERTY) {
            if (QVObjectBase* owner = GC_GetCurrentOwner()) GC_WriteBarrier(owner, cell->pObj);
            vmv::Store(sp - kVMValueSize, *cell);
            return sp - kVMValueSize;
        }
        if (ReadWhole(sp - kVMValueSize, cell)) return sp - kVMValueSize;
        // A whole array, as the general read gives it: claimed by the running code, counted.
        if (KindOf(*cell) == eRValueKind_array && cell->pArray) {
            cell->pArray->ClaimOwner();
            cell->pArray->AddRef();
            vmv::Store(sp - kVMValueSize, *cell);
            return sp - kVMValueSize;
        }
        return PushVariable(w, sp, operand, ctx);
    }
    QVObjectBase* locals = VM_FrameLocals(ctx);
    if (locals && locals->m_slotCount) {
        const RValue* member = VM_FindLocalCell(ctx, locals, static_cast<i32>(*operand & kVarRefSlotMask));
        if (member && ReadWhole(sp - kVMValueSize, member)) return sp - kVMValueSize;
    }
    return PushVariable(w, sp, operand, ctx);
}

// Whether a local's cell is read as its 16 bytes: a plain value, and a struct too while no holder
// is to be told of its copy (as PushLocalSlow).
[[gnu::always_inline]] inline bool ReadsAsBits(const RValue* cell) {
    return CopiesAsBits(cell->kind) || (cell->kind == eRValueKind_object && g_GCOwners.m_count == 0 && cell->pObj &&
                                        cell->pObj->m_kind != OBJECT_KIND_PROPERTY);
}

// The common case kept small (no registers to save): a cell whose value is its 16 bytes.
u8* PushLocalPlain(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue* values = ctx->localValues) {
        const RValue* cell = VM_LocalCell(ctx, values, operand);
        if (ReadsAsBits(cell)) {
            vmv::Store(sp - kVMValueSize, *cell);
            return sp - kVMValueSize;
        }
    }
    return PushLocalSlow(w, sp, operand, ctx);
}

}  // namespace

// A parameter of the running function (kind -13 at depth 0): the argument itself.
u8* VM_PushArgumentSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const i32 slot = static_cast<i32>(*operand & kVarRefSlotMask);
    if ((slot & 0xFF00) == 0) {
        const i32 n = slot & 0xFF;
        const SVMArguments args = VM_ArgumentsOf(ctx);
        if (n >= args.argc) {
            vmv::SetUndefined(sp - kVMValueSize);
            return sp - kVMValueSize;
        }
        if (ReadWhole(sp - kVMValueSize, &args.values[n])) return sp - kVMValueSize;
    }
    return PushVariable(w, sp, operand, ctx);
}

namespace {

// A self member read: an instance's builtin variable through its getter, else the remembered
// cell when it holds a plain value; PushSelfMember does the rest.
[[gnu::noinline]] u8* PushSelfBuiltin(u32 w, u8* sp, const u32* operand, VMExec* ctx);
[[gnu::noinline]] u8* PushSelfMember(u32 w, u8* sp, const u32* operand, VMExec* ctx);
u8* PushSelfPlain(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    QVObjectBase* self = AsObject(ctx->self);
    const i32 id = static_cast<i32>(*operand & kVarRefSlotMask);
    if (!self) return PushVariable(w, sp, operand, ctx);
    if (id < g_InstanceBuiltinCount && self->m_kind == OBJECT_KIND_INSTANCE)
        return PushSelfBuiltin(w, sp, operand, ctx);
    const RValue* cell = VM_RememberedMember(VM_MemberSite(operand), self, id);
    if (cell && CopiesAsBits(cell->kind)) {
        vmv::Store(sp - kVMValueSize, *cell);
        return sp - kVMValueSize;
    }
    return PushSelfMember(w, sp, operand, ctx);
}

u8* PushSelfBuiltin(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const i32 id = static_cast<i32>(*operand & kVarRefSlotMask);
    TGetVarRoutine getter = g_BuiltinVariables[id].getter;
    if (!getter) return PushVariable(w, sp, operand, ctx);
    g_VariableInstanceNotFound = false;
    g_ArrayRangeError.m_set = false;
    RValue out = RValue_Unset();
    const bool ok = getter(ctx->self, ARRAY_INDEX_NONE, &out);
    const SVarRef r{eVMInst_Self, id, ARRAY_INDEX_NONE, false, false};
    return FinishPush(ctx, r, sp - kVMValueSize, out, ok);
}

// A member of self not remembered yet or holding a counted value.
u8* PushSelfMember(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const i32 id = static_cast<i32>(*operand & kVarRefSlotMask);
    if (const RValue* cell = VM_FindMemberAt(AsObject(ctx->self), id, operand)) {
        if (ReadWhole(sp - kVMValueSize, cell)) return sp - kVMValueSize;
    }
    return PushVariable(w, sp, operand, ctx);
}

// The global object's cell of a member: its dense slot, else the one the site remembers.
inline RValue* GlobalCell(QVObjectBase* global, i32 id, const u32* operand) {
    if (global->m_slots && static_cast<u32>(id) < global->m_slotCount) return &global->m_slots[id];
    return VM_RememberedMember(VM_MemberSite(operand), global, id);
}

[[gnu::noinline]] u8* PushGlobalMember(u32 w, u8* sp, const u32* operand, VMExec* ctx);
u8* PushGlobalPlain(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    QVObjectBase* global = g_pGlobal;
    if (global && global->m_slotCount) {
        const RValue* cell = GlobalCell(global, static_cast<i32>(*operand & kVarRefSlotMask), operand);
        if (cell && CopiesAsBits(cell->kind)) {
            vmv::Store(sp - kVMValueSize, *cell);
            return sp - kVMValueSize;
        }
    }
    return PushGlobalMember(w, sp, operand, ctx);
}

u8* PushGlobalMember(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    QVObjectBase* global = g_pGlobal;
    if (global && global->m_slotCount) {
        const RValue* cell = VM_FindMemberAt(global, static_cast<i32>(*operand & kVarRefSlotMask), operand);
        if (cell && ReadWhole(sp - kVMValueSize, cell)) return sp - kVMValueSize;
    }
    return PushVariable(w, sp, operand, ctx);
}

// The struct a member access names by the value on top: a script object that is not an
// instance (instances have builtin variables and rollback rules); null otherwise.
inline QVObjectBase* PlainStruct(const RValue& target) {
    if (KindOf(target) != eRValueKind_object || !target.pObj) return nullptr;
    QVObjectBase* object = target.pObj;
    return object->m_kind == OBJECT_KIND_INSTANCE ? nullptr : object;
}

// "struct.member" read: a member the struct holds itself, copied over the target (an object
// value, which has nothing to release); getters, arrays, inherited and missing members take
// the general read.
[[gnu::noinline]] u8* PushStackTopMember(u32 w, u8* sp, const u32* operand, VMExec* ctx);
u8* PushStackTopPlain(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (QVObjectBase* object = PlainStruct(vmv::Load(sp))) {
        const RValue* cell =
            VM_RememberedMember(VM_MemberSite(operand), object, static_cast<i32>(*operand & kVarRefSlotMask));
        if (cell && CopiesAsBits(cell->kind)) {
            vmv::Store(sp, *cell);
            return sp;
        }
    }
    return PushStackTopMember(w, sp, operand, ctx);
}

// The read above for a member not remembered yet or holding a counted value.
u8* PushStackTopMember(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    RValue target = vmv::Load(sp);
    if (QVObjectBase* object = PlainStruct(target)) {
        const RValue* cell = VM_FindMemberAt(object, static_cast<i32>(*operand & kVarRefSlotMask), operand);
        if (cell && CopiesWhole(cell)) {
            CopyOut(sp, cell);
            return sp;
        }
    }
    return PushVariable(w, sp, operand, ctx);
}

// "local[i]" read (index on the stack, kind in the immediate): an element in range that reads
// as a plain copy; anything else takes the general read.
[[gnu::noinline]] u8* PushLocalElementSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const RValue* member = nullptr;
    if (RValue* values = ctx->localValues) {
        member = VM_LocalCell(ctx, values, operand);
    } else if (QVObjectBase* locals = VM_FrameLocals(ctx); locals && locals->m_slotCount) {
        member = VM_FindLocalCell(ctx, locals, static_cast<i32>(*operand & kVarRefSlotMask));
    }
    const i32 index = VM_StackRead<i32>(sp);
    if (member && KindOf(*member) == eRValueKind_array && member->pArray && index >= 0 &&
        index < member->pArray->m_length) {
        const RValue* element = &member->pArray->m_elements[index];
        if (CopiesWhole(element)) {
            CopyOut(sp + 4 - kVMValueSize, element);
            return sp + 4 - kVMValueSize;
        }
    }
    return PushVariable(w, sp, operand, ctx);
}

// The common case kept small: a bare element in range of an array in a local cell.
u8* PushLocalElement(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue* values = ctx->localValues) {
        const RValue* cell = VM_LocalCell(ctx, values, operand);
        const i32 index = VM_StackRead<i32>(sp);
        if (KindOf(*cell) == eRValueKind_array && cell->pArray && index >= 0 && index < cell->pArray->m_length) {
            const RValue* element = &cell->pArray->m_elements[index];
            if (CopiesAsBits(element->kind)) {
                vmv::Store(sp + 4 - kVMValueSize, *element);
                return sp + 4 - kVMValueSize;
            }
        }
    }
    return PushLocalElementSlow(w, sp, operand, ctx);
}

// ---------------------------------------------------------------- a[i] with a and i locals

u8* FastLocalStore(u32 w, u8* sp, const u32* operand, VMExec* ctx);

// "push.v i; conv.v.i" then the element read or store of "a" whose operand lies at operand + 3,
// run instruction by instruction, as the loop would run them.
template <bool Store>
[[gnu::noinline]] u8* ElementAtLocalSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    sp = PushLocalPlain(w, sp, operand, ctx);
    if (ctx->moved) return sp;
    ++ctx->handlerIndex;
    sp = VM_Conv(operand[1], sp, operand + 2, ctx);
    if (ctx->moved) return sp;
    ++ctx->handlerIndex;
    return Store ? FastLocalStore(operand[2], sp, operand + 3, ctx) : PushLocalElement(operand[2], sp, operand + 3, ctx);
}

// The array a local cell holds and the element index a local cell's number gives, or null
// (the index then stands unchecked): only a number in [0, 2^31) is taken as it stands,
// everything else gets the conversion's own rules on the slow path.
inline RefDynamicArrayOfRValue* ArrayAndIndex(const RValue* indexCell, const RValue* arrayCell, i32* index) {
    if (indexCell->kind != eRValueKind_number || KindOf(*arrayCell) != eRValueKind_array) return nullptr;
    const double d = indexCell->val;
    if (!(d >= 0 && d < 2147483648.0)) return nullptr;
    *index = static_cast<i32>(d);
    return arrayCell->pArray;
}

// "push.v i; conv.v.i; push.v a[]": a bare element in range read in place.
u8* PushElementAtLocal(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue* values = ctx->localValues) {
        i32 index;
        const RefDynamicArrayOfRValue* array =
            ArrayAndIndex(VM_LocalCell(ctx, values, operand), VM_LocalCell(ctx, values, operand + 3), &index);
        if (array && index < array->m_length && CopiesAsBits(array->m_elements[index].kind)) {
            vmv::Store(sp - kVMValueSize, array->m_elements[index]);
            return sp - kVMValueSize;
        }
    }
    return ElementAtLocalSlow<false>(w, sp, operand, ctx);
}

u8* PushSlot(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (VM_WordType1(w) == eVMType_Variable) return PushVariable(w, sp, operand, ctx);
    return vmtable::kPushConstant(w, sp, operand, ctx);
}

TVMHandler ChoosePush(u32 w, const u32* operand) {
    if (VM_WordType1(w) != eVMType_Variable) return vmtable::kChoosePushConstant(w, operand);
    if (VM_WordHasOperand(w) && (*operand & kPlainRefMask) == kVarRefKindInImmediate &&
        VM_WordImm16(w) == eVMInst_Local)
        return PushLocalElement;
    if (!VM_WordHasOperand(w) || (*operand & kPlainRefMask) != kPlainRef) return PushVariable;
    switch (VM_WordImm16(w)) {
        case eVMInst_Local: return PushLocalPlain;
        case eVMInst_Argument: return VM_PushArgument;
        case eVMInst_Self: return PushSelfPlain;
        case eVMInst_Global: return PushGlobalPlain;
        case eVMInst_StackTop: return PushStackTopPlain;
        default: return PushVariable;
    }
}

// ---------------------------------------------------------------- local += constant

u8* FastLocalStore(u32 w, u8* sp, const u32* operand, VMExec* ctx);
u8* PopSelfPlain(u32 w, u8* sp, const u32* operand, VMExec* ctx);
u8* PopStackTopPlain(u32 w, u8* sp, const u32* operand, VMExec* ctx);

// Runs the prepared entries from `k` up to `end` of the running block, as the loop would.
u8* RunEntries(std::int32_t k, std::int32_t end, u8* sp, VMExec* ctx) {
    VM_NoChain(ctx);
    const VMBuffer* buffer = ctx->buffer;
    while (k < end) {
        const u32* at = buffer->wordAt[k];
        const std::int32_t next = buffer->nextIndex[k];
        sp = VM_RunEntry(k, at, sp, ctx);
        if (ctx->moved) return sp;
        k = next;
    }
    return sp;
}

// The number cell of "x" for an update in place, or null: a local's frame cell, or a member of
// self the push last found (never an instance's builtin variable, nor while the rollback guard
// watches instance writes).
template <bool Self>
[[gnu::always_inline]] inline RValue* UpdatableCell(const u32* operand, VMExec* ctx) {
    RValue* cell = nullptr;
    if constexpr (Self) {
        QVObjectBase* self = AsObject(ctx->self);
        if (!self) return nullptr;
        const i32 id = static_cast<i32>(*operand & kVarRefSlotMask);
        if (self->m_kind == OBJECT_KIND_INSTANCE && (id < kBuiltinVariableIdLimit || g_RollbackGate.multiplayerActive))
            return nullptr;
        cell = VM_RememberedMember(VM_MemberSite(operand), self, id);
    } else {
        RValue* values = ctx->localValues;
        if (!values) return nullptr;
        cell = VM_LocalCell(ctx, values, operand);
    }
    return cell && cell->kind == eRValueKind_number ? cell : nullptr;
}

// The instance whose builtin "x" the operand names, for an update in place, or null. Read and
// written through its registered pair, x is the instance's position as a 32-bit float: the update
// adds in doubles and moves the instance as that setter does. Not while the rollback guard
// watches instance writes.
[[gnu::always_inline]] inline CInstance* UpdatableX(const u32* operand, VMExec* ctx) {
    const i32 id = static_cast<i32>(*operand & kVarRefSlotMask);
    if (id != g_BuiltinXIndex || id < 0) return nullptr;
    QVObjectBase* self = AsObject(ctx->self);
    if (!self || self->m_kind != OBJECT_KIND_INSTANCE || g_RollbackGate.multiplayerActive) return nullptr;
    const SBuiltinVariable& entry = g_BuiltinVariables[id];
    if (entry.getter != g_BuiltinXGetter || entry.setter != g_BuiltinXSetter || !entry.settable) return nullptr;
    // As the push and the pop of the general path leave them.
    g_VariableInstanceNotFound = false;
    g_ArrayRangeError.m_set = false;
    return ctx->self;
}

// The update's instructions as they stand, past the first `done` of them (run by `first`).
template <TVMHandler First>
[[gnu::noinline]] u8* RunUpdate(u32 w, u8* sp, const u32* operand, VMExec* ctx, std::int32_t done,
                                std::int32_t count) {
    const std::int32_t first = ctx->handlerIndex - 1;
    sp = First(w, sp, operand, ctx);
    if (ctx->moved) return sp;
    return RunEntries(first + done, first + count, sp, ctx);
}

// The four of "x += k" as they stand, then the plain branch after them, counted.
template <TVMHandler First>
[[gnu::noinline]] u8* RunUpdateThenBranch(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const std::int32_t first = ctx->handlerIndex - 1;
    sp = RunUpdate<First>(w, sp, operand, ctx, 1, 4);
    if (ctx->moved) return sp;
    ctx->handlerIndex = first + 5;
    VM_CountBranch();
    return sp;
}

// The entry after an update's four (the code's "exit" or "ret"), run at once by the update.
// `Exits`: that entry is "exit", whose lean return needs neither its word nor its handler.
template <bool Exits>
[[gnu::always_inline]] inline u8* RunReturnAfterUpdate(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if constexpr (Exits) return VM_ExitAfterUpdate(w, sp, operand, ctx);
    const std::int32_t end = ctx->handlerIndex + 3;
    return VM_RunEntry(end, ctx->buffer->wordAt[end], sp, ctx);
}
// The same after `Update` as it stands, when it did not move the run.
template <TVMHandler Update>
[[gnu::noinline]] u8* UpdateThenReturn(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const std::int32_t end = ctx->handlerIndex + 3;
    sp = Update(w, sp, operand, ctx);
    if (ctx->moved) return sp;
    return VM_RunEntry(end, ctx->buffer->wordAt[end], sp, ctx);
}

// "push.v x; push.e k (or push.i k); add.i.v (or sub.i.v); pop.v.v x" with x a local or a
// member of self: the shape of i++ and hp -= k. A number is updated in place, as the four
// instructions leave it; anything else runs the four as they stand.
// `Branch`: a plain branch inside the block follows (the end of a loop body), counted here;
// the loop goes on at its target.
// `Returns`: the code's "exit" or "ret" follows, run here (UpdateThenReturn); `Exits`: it is "exit".
template <bool Self, bool Immediate, bool Subtract, bool Branch = false, bool Returns = false, bool Exits = false>
u8* AddConstant(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue* cell = UpdatableCell<Self>(operand, ctx)) {
        const u32* push = operand + 1;  // the constant's word
        const double k = Immediate ? VM_WordImm16(*push) : static_cast<i32>(push[1]);
        *cell = RValue_Number(Subtract ? cell->val - k : cell->val + k);
        if constexpr (Branch) VM_CountBranch();
        if constexpr (Returns) return RunReturnAfterUpdate<Exits>(w, sp, operand, ctx);
        return sp;
    }
    if constexpr (Self) {
        if (CInstance* instance = UpdatableX(operand, ctx)) {
            const u32* push = operand + 1;
            const double k = Immediate ? VM_WordImm16(*push) : static_cast<i32>(push[1]);
            const double x = instance->i_x;
            instance->SetPosition(static_cast<float>(Subtract ? x - k : x + k), instance->i_y);
            if constexpr (Branch) VM_CountBranch();
            if constexpr (Returns) return RunReturnAfterUpdate<Exits>(w, sp, operand, ctx);
            return sp;
        }
    }
    if constexpr (Returns) return UpdateThenReturn<AddConstant<Self, Immediate, Subtract>>(w, sp, operand, ctx);
    if constexpr (Branch) {
        if constexpr (Self) return RunUpdateThenBranch<PushSelfPlain>(w, sp, operand, ctx);
        return RunUpdateThenBranch<PushLocalPlain>(w, sp, operand, ctx);
    }
    if constexpr (Self) return RunUpdate<PushSelfPlain>(w, sp, operand, ctx, 1, 4);
    return RunUpdate<PushLocalPlain>(w, sp, operand, ctx, 1, 4);
}

// The number `Value` (an argument, a local or a member of self) would push for the operand,
// when reading it does nothing else (no getter, no general read); null otherwise.
template <TVMHandler Value>
const RValue* PlainNumber(const u32* operand, VMExec* ctx) {
    const RValue* cell = nullptr;
    if constexpr (Value == VM_PushArgument) {
        // A plain argument read (VM_IsPlainArgumentRead: the update is fused only for one). A
        // running context always has a frame (VM_Exec makes the outermost one): not tested for.
        return VM_NumberArgument(operand, ctx);
    } else if constexpr (Value == PushLocalPlain) {
        RValue* values = ctx->localValues;
        if (!values) return nullptr;
        cell = VM_LocalCell(ctx, values, operand);
    } else {
        QVObjectBase* self = AsObject(ctx->self);
        const i32 id = static_cast<i32>(*operand & kVarRefSlotMask);
        if (!self || (id < g_InstanceBuiltinCount && self->m_kind == OBJECT_KIND_INSTANCE)) return nullptr;
        cell = VM_RememberedMember(VM_MemberSite(operand), self, id);
    }
    return cell && cell->kind == eRValueKind_number ? cell : nullptr;
}

// "push.v x; push.v v; add.v.v (or sub.v.v); pop.v.v x" with x a local or a member of self
// and v read by `Value` (an argument, a local, a member of self): the shape of x += argument0.
// Two numbers are added in place, as the four instructions leave them; anything else runs them
// as they stand.
// `Returns` and `Exits` as for AddConstant.
template <bool Self, TVMHandler Value, bool Subtract, bool Returns = false, bool Exits = false>
u8* AddValue(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    RValue* cell = UpdatableCell<Self>(operand, ctx);
    if (const RValue* v = cell ? PlainNumber<Value>(operand + 2, ctx) : nullptr) {
        *cell = RValue_Number(Subtract ? cell->val - v->val : cell->val + v->val);
        if constexpr (Returns) return RunReturnAfterUpdate<Exits>(w, sp, operand, ctx);
        return sp;
    }
    if constexpr (Returns) return UpdateThenReturn<AddValue<Self, Value, Subtract>>(w, sp, operand, ctx);
    if constexpr (Self) return RunUpdate<PushSelfPlain>(w, sp, operand, ctx, 1, 4);
    return RunUpdate<PushLocalPlain>(w, sp, operand, ctx, 1, 4);
}

// An update that the code's "exit" or "ret" follows (x += v ending a method) runs that entry
// itself, so the code's first entry moves the run and a call runs it straight from the call
// (VM_ChainInto) instead of leaving it to the loop. In place (`Returns` above) the update only
// jumps on to it; the update as it stands (`Update`), which may move the run, runs here, out of
// line so that the update in place saves no registers.
template <bool Self, bool Subtract, bool Exits>
TVMHandler ReturningUpdateOf(TVMHandler update) {
    if (update == AddConstant<Self, true, Subtract>) return AddConstant<Self, true, Subtract, false, true, Exits>;
    if (update == AddConstant<Self, false, Subtract>) return AddConstant<Self, false, Subtract, false, true, Exits>;
    if (update == AddValue<Self, VM_PushArgument, Subtract>) return AddValue<Self, VM_PushArgument, Subtract, true, Exits>;
    if (update == AddValue<Self, PushLocalPlain, Subtract>) return AddValue<Self, PushLocalPlain, Subtract, true, Exits>;
    if (update == AddValue<Self, PushSelfPlain, Subtract>) return AddValue<Self, PushSelfPlain, Subtract, true, Exits>;
    return nullptr;
}
template <bool Exits>
TVMHandler ReturningUpdateOf(TVMHandler fused) {
    TVMHandler found = ReturningUpdateOf<true, false, Exits>(fused);
    if (!found) found = ReturningUpdateOf<true, true, Exits>(fused);
    if (!found) found = ReturningUpdateOf<false, false, Exits>(fused);
    if (!found) found = ReturningUpdateOf<false, true, Exits>(fused);
    return found;
}

template <bool Self, TVMHandler Value>
TVMHandler AddValueFor(bool subtract) {
    return subtract ? AddValue<Self, Value, true> : AddValue<Self, Value, false>;
}

template <bool Self>
TVMHandler AddConstantFor(bool immediate, bool subtract) {
    if (immediate) return subtract ? AddConstant<Self, true, true> : AddConstant<Self, true, false>;
    return subtract ? AddConstant<Self, false, true> : AddConstant<Self, false, false>;
}

// ---------------------------------------------------------------- members of a struct in a local

// The member cell a "push.v p kind=local" followed by a stack-top access names, as that
// access's site remembers it, or null. `member`: the access's operand.
inline RValue* RememberedLocalMember(const u32* operand, const u32* member, VMExec* ctx) {
    QVObjectBase* object = VM_LocalStruct(operand, ctx);
    if (!object) return nullptr;
    return VM_RememberedMemberTaking(VM_MemberSite(member), object, static_cast<i32>(*member & kVarRefSlotMask));
}

// "push.v p kind=local; push.v x kind=stacktop": p.x read without pushing p (a struct pushed
// only to be read through has no holder to tell). Anything unusual runs the two as they stand.
[[gnu::noinline]] u8* PushLocalMemberSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (QVObjectBase* object = VM_LocalStruct(operand, ctx)) {
        const u32* member = operand + 2;
        const RValue* cell = VM_FindMemberAt(object, static_cast<i32>(*member & kVarRefSlotMask), member);
        if (cell && CopiesWhole(cell)) {
            CopyOut(sp - kVMValueSize, cell);
            return sp - kVMValueSize;
        }
    }
    return VM_Fused<PushLocalPlain, 1, true, PushStackTopPlain>(w, sp, operand, ctx);
}

// A remembered member holding a counted value (a method, a string).
[[gnu::noinline]] u8* PushLocalMemberCopy(u32 w, u8* sp, const u32* operand, VMExec* ctx, const RValue* cell) {
    if (CopiesWhole(cell)) {
        CopyOut(sp - kVMValueSize, cell);
        return sp - kVMValueSize;
    }
    return VM_Fused<PushLocalPlain, 1, true, PushStackTopPlain>(w, sp, operand, ctx);
}

u8* PushLocalMember(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const RValue* cell = RememberedLocalMember(operand, operand + 2, ctx);
    if (!cell) return PushLocalMemberSlow(w, sp, operand, ctx);
    if (CopiesAsBits(cell->kind)) {
        vmv::Store(sp - kVMValueSize, *cell);
        return sp - kVMValueSize;
    }
    return PushLocalMemberCopy(w, sp, operand, ctx, cell);
}

// "push.v p kind=local; pop.v.v x kind=stacktop": p.x = value, a plain value over a plain member.
u8* PopLocalMember(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    RValue* cell = RememberedLocalMember(operand, operand + 2, ctx);
    if (cell && CopiesAsBits(cell->kind) && CopiesAsBits(vmv::Kind(sp))) {
        *cell = vmv::Load(sp);
        return sp + kVMValueSize;
    }
    return VM_Fused<PushLocalPlain, 1, true, PopStackTopPlain>(w, sp, operand, ctx);
}

// "p.x += k" as the six instructions "push.v p; push.v x kind=stacktop; push.e k (or push.i k);
// add.i.v (or sub.i.v); push.v p; pop.v.v x kind=stacktop": a number member is updated in
// place, as the six leave it; anything else runs them as they stand.
template <bool Immediate, bool Subtract>
u8* AddConstantToLocalMember(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const u32* member = operand + 2;
    RValue* cell = RememberedLocalMember(operand, member, ctx);
    if (cell && cell->kind == eRValueKind_number) {
        const u32* push = member + 1;  // the constant's word
        const double k = Immediate ? VM_WordImm16(*push) : static_cast<i32>(push[1]);
        *cell = RValue_Number(Subtract ? cell->val - k : cell->val + k);
        return sp;
    }
    return RunUpdate<PushLocalMember>(w, sp, operand, ctx, 2, 6);
}

// "p.y += q.x" (or "p.y -= v" with v a local) as the seven (six) instructions "push.v p;
// push.v y kind=stacktop; push.v q; push.v x kind=stacktop (or push.v v); add.v.v (or sub.v.v);
// push.v p; pop.v.v y kind=stacktop": numbers on both sides are added in place, as the
// instructions leave them; anything else runs them as they stand. Reading y before or after
// the value makes no difference, as reading the value changes nothing.
template <bool Member, bool Subtract>
u8* AddValueToLocalMember(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    RValue* cell = RememberedLocalMember(operand, operand + 2, ctx);
    if (cell && cell->kind == eRValueKind_number) {
        const u32* value = operand + 4;  // the value's first operand
        const RValue* v =
            Member ? RememberedLocalMember(value, value + 2, ctx) : VM_LocalCell(ctx, ctx->localValues, value);
        if (v && v->kind == eRValueKind_number) {
            *cell = RValue_Number(Subtract ? cell->val - v->val : cell->val + v->val);
            return sp;
        }
    }
    return RunUpdate<PushLocalMember>(w, sp, operand, ctx, 2, Member ? 7 : 6);
}

// The typed "add"/"sub" of a ".i" constant (or a ".v" value) over a ".v" value, as the update
// fusions take it; false for anything else. `subtract` tells which.
bool IsConstantUpdate(u32 op, bool* subtract, int right = eVMType_Int) {
    const int slot = VM_WordSlot(op);
    // Typed forms only: ".i" constant over a ".v" value ("add" variants 1 and 2 and "sub"
    // variant 1 are the dynamic ones).
    if ((slot != eVMSlot_Add && slot != eVMSlot_Sub) || VM_WordType1(op) != right ||
        VM_WordType2(op) != eVMType_Variable)
        return false;
    const int variant = VM_WordVariant(op);
    if (variant == 1 || (slot == eVMSlot_Add && variant == 2)) return false;
    *subtract = slot == eVMSlot_Sub;
    return true;
}

// The handler for a member access through a struct in a local starting at at[0], or null: "p.x
// += k" over six instructions, else a read or a write of p.x over two.
TVMHandler FuseLocalMember(const std::uint32_t* const* at, const TVMHandler* handlers, int available, int* covered) {
    if (available < 2 || handlers[0] != PushLocalPlain) return nullptr;
    const u32 local = at[0][1] & kVarRefSlotMask;
    if (available >= 6 && handlers[1] == PushStackTopPlain && handlers[4] == PushLocalPlain &&
        handlers[5] == PopStackTopPlain && (at[4][1] & kVarRefSlotMask) == local &&
        (at[1][1] & kVarRefSlotMask) == (at[5][1] & kVarRefSlotMask)) {
        const bool immediate = handlers[2] == VM_PushImmediate;
        bool subtract = false;
        if ((immediate || (handlers[2] == VM_Push4 && VM_WordType1(*at[2]) == eVMType_Int)) &&
            IsConstantUpdate(*at[3], &subtract)) {
            *covered = 6;
            if (immediate)
                return subtract ? AddConstantToLocalMember<true, true> : AddConstantToLocalMember<true, false>;
            return subtract ? AddConstantToLocalMember<false, true> : AddConstantToLocalMember<false, false>;
        }
    }
    // p.y += q.x or p.y += v.
    if (available >= 6 && handlers[1] == PushStackTopPlain && handlers[2] == PushLocalPlain) {
        const int n = available >= 7 && handlers[3] == PushStackTopPlain ? 2 : 1;
        bool subtract = false;
        if (available >= 5 + n && handlers[3 + n] == PushLocalPlain && handlers[4 + n] == PopStackTopPlain &&
            (at[3 + n][1] & kVarRefSlotMask) == local &&
            (at[1][1] & kVarRefSlotMask) == (at[4 + n][1] & kVarRefSlotMask) &&
            IsConstantUpdate(*at[2 + n], &subtract, eVMType_Variable)) {
            *covered = 5 + n;
            if (n == 2) return subtract ? AddValueToLocalMember<true, true> : AddValueToLocalMember<true, false>;
            return subtract ? AddValueToLocalMember<false, true> : AddValueToLocalMember<false, false>;
        }
    }
    // p.m(...): the call's word follows the member read's operand.
    if (available >= 4 && handlers[1] == PushLocalPlain && at[1][1] == at[0][1] && handlers[2] == PushStackTopPlain &&
        handlers[3] == VM_CallValuePrepared && at[3] == at[2] + 2) {
        *covered = 4;
        return VM_CallLocalMethod;
    }
    if (handlers[1] == PushStackTopPlain) {
        *covered = 2;
        return PushLocalMember;
    }
    if (handlers[1] == PopStackTopPlain) {
        *covered = 2;
        return PopLocalMember;
    }
    return nullptr;
}

// The handler for "x += k" or "x += v" starting at at[0], or null.
TVMHandler FuseUpdate(const std::uint32_t* const* at, const TVMHandler* handlers, int available, int* covered) {
    if (available < 4) return nullptr;
    const bool local = handlers[0] == PushLocalPlain && handlers[3] == FastLocalStore;
    const bool self = handlers[0] == PushSelfPlain && handlers[3] == PopSelfPlain;
    if (!local && !self) return nullptr;
    // The store: a plain one of the same variable.
    constexpr u32 kPlainStore = kVarRefNoIndex | kVarRefKindInImmediate;
    const u32 pushRef = at[0][1], popRef = at[3][1];
    if ((popRef & kPlainStore) != kPlainStore || (pushRef & kVarRefSlotMask) != (popRef & kVarRefSlotMask))
        return nullptr;
    const bool immediate = handlers[1] == VM_PushImmediate;
    bool subtract = false;
    if (immediate || (handlers[1] == VM_Push4 && VM_WordType1(*at[1]) == eVMType_Int)) {
        if (!IsConstantUpdate(*at[2], &subtract)) return nullptr;
        *covered = 4;
        return self ? AddConstantFor<true>(immediate, subtract) : AddConstantFor<false>(immediate, subtract);
    }
    // x += v with v an argument, a local or a member of self.
    const TVMHandler value = handlers[1];
    if ((value != VM_PushArgument && value != PushLocalPlain && value != PushSelfPlain) ||
        (value == VM_PushArgument && !VM_IsPlainArgumentRead(at[1], value)) ||
        !IsConstantUpdate(*at[2], &subtract, eVMType_Variable))
        return nullptr;
    *covered = 4;
    if (value == VM_PushArgument)
        return self ? AddValueFor<true, VM_PushArgument>(subtract) : AddValueFor<false, VM_PushArgument>(subtract);
    if (value == PushLocalPlain)
        return self ? AddValueFor<true, PushLocalPlain>(subtract) : AddValueFor<false, PushLocalPlain>(subtract);
    return self ? AddValueFor<true, PushSelfPlain>(subtract) : AddValueFor<false, PushSelfPlain>(subtract);
}

// "push.l" and "push.g": the member without creating it, copied.
u8* PushLocalShortcut(u32, u8* sp, const u32* operand, VMExec* ctx) {
    const i32 id = static_cast<i32>(*operand & kVarRefSlotMask);
    sp -= kVMValueSize;
    QVObjectBase* locals = VM_FrameLocals(ctx);
    const RValue* member = locals ? Variable_FindSlot(locals, id) : nullptr;
    if (member && KindOf(*member) != eRValueKind_unset) {
        RValue copy = RValue_Unset();
        RValue_Copy(&copy, member);
        vmv::Store(sp, copy);
        return sp;
    }
    vmv::Set(sp, 0, eRValueKind_unset);
    VM_Error(ctx, "local variable %s(%d) not set before reading it.", Variable_GetName(id), id);
    return sp;
}

u8* PushGlobalShortcut(u32, u8* sp, const u32* operand, VMExec* ctx) {
    const i32 id = static_cast<i32>(*operand & kVarRefSlotMask);
    sp -= kVMValueSize;
    const RValue* member = g_pGlobal ? Variable_FindSlot(g_pGlobal, id) : nullptr;
    if (member && KindOf(*member) != eRValueKind_unset) {
        RValue copy = RValue_Unset();
        RValue_Copy(&copy, member);
        vmv::Store(sp, copy);
        return sp;
    }
    vmv::Set(sp, 0, eRValueKind_unset);
    VM_Error(ctx, "global variable name '%s' index (%d) not set before reading it.", Variable_GetName(id), id);
    return sp;
}

// "push.b": a builtin variable without an instance.
u8* PushBuiltinShortcut(u32, u8* sp, const u32* operand, VMExec* ctx) {
    const i32 id = static_cast<i32>(*operand & kVarRefSlotMask);
    sp -= kVMValueSize;
    vmv::SetNumber(sp, 0);
    if (id >= g_BuiltinVariableCount) {
        VM_Error(ctx, "DoPushBuiltin :: variable index is out of range %d max is %d", id, g_BuiltinVariableCount);
        return sp;
    }
    // Instance variables need an instance: without one the value stays 0.
    if (id < g_InstanceBuiltinCount || !g_BuiltinVariables[id].getter) return sp;
    RValue out = RValue_Number(0);
    g_BuiltinVariables[id].getter(nullptr, ARRAY_INDEX_NONE, &out);
    vmv::Store(sp, out);
    return sp;
}

// ---------------------------------------------------------------- pop

// The value a "pop" stores, by the second type. False for a type it cannot store.
bool PopValue(int type, bool intForm, u8** sp, RValue* v) {
    switch (type) {
        case eVMType_Double:
            *v = RValue_Number(VM_StackRead<double>(*sp));
            *sp += 8;
            return true;
        case eVMType_Int:
            *v = RValue_Number(VM_StackRead<i32>(*sp));
            *sp += 4;
            return true;
        case eVMType_Long: {
            const std::int64_t l = VM_StackRead<std::int64_t>(*sp);
            *v = intForm ? RValue_Number(static_cast<double>(l)) : RValue_Int64(l);
            *sp += 8;
            return true;
        }
        case eVMType_Bool:
            *v = RValue_Number(VM_StackRead<i32>(*sp) ? 1.0 : 0.0);
            v->kind = eRValueKind_bool;
            *sp += 4;
            return true;
        case eVMType_Variable:
            *v = vmv::Load(*sp);
            *sp += kVMValueSize;
            return true;
        case eVMType_String:
            v->pString = VM_StackRead<RefCountedString*>(*sp);
            v->flags = 0;
            v->kind = eRValueKind_string;
            *sp += 8;
            return true;
        default: return false;
    }
}

// Pushes the result of a delete.
u8* PushBool(u8* sp, bool b) {
    sp -= kVMValueSize;
    const double d = b ? 1.0 : 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    vmv::Set(sp, bits, eRValueKind_bool);
    return sp;
}

struct SStoreResult {
    bool ok = true;
    bool deleted = false;  // the bool a delete pushes
    bool done = false;     // an error has been reported; nothing more to check
};

bool StoreBuiltinTarget(VMExec* ctx, const SVarRef& r, RValue* value) {
    if (Variable_IsGlobalVar(r.slot)) {
        Variable_Global_SetValue(r.slot, r.index, value);
        return true;
    }
    if (r.slot >= g_InstanceBuiltinCount && r.slot < kBuiltinVariableIdLimit) {
        if (r.slot >= g_BuiltinVariableCount) return false;
        const SBuiltinVariable& entry = g_BuiltinVariables[r.slot];
        if (!entry.settable) {
            Error_Raise("unable to set built in variable %s\n", entry.name);
            return false;
        }
        return entry.setter(ctx->self, r.index, value);
    }
    return Variable_SetValue(ctx->self, r.slot, r.index, value);
}

bool StoreLocal(VMExec* ctx, const SVarRef& r, RValue* value, bool deleteMode, SStoreResult* res) {
    QVObjectBase* locals = VM_FrameLocals(ctx);
    if (!locals || locals->m_slotCount == 0) return true;
    if (deleteMode) {
        const RValue* member = Variable_FindSlot(locals, r.slot);
        res->deleted = member && KindOf(*member) == eRValueKind_undefined;
        return true;
    }
    CGCOwnerScope owner(locals);
    Array_AssignElement(locals->GetOrCreateSlot(r.slot), value, locals, r.index);
    return true;
}

bool StoreStackTop(VMExec* ctx, const SVarRef& r, const RValue& target, RValue* value) {
    switch (KindOf(target)) {
        case eRValueKind_object:
        case eRValueKind_ptr:
            if (!target.ptr) return true;
            return Variable_SetValue(AsInstance(static_cast<QVObjectBase*>(target.ptr)), r.slot, r.index, value);
        case eRValueKind_number:
        case eRValueKind_int32:
        case eRValueKind_int64:
        case eRValueKind_bool:
        case eRValueKind_ref: return Variable_SetByTarget(RValue_ToInt32(&target), r.slot, r.index, value);
        default:
            if (!g_VMBadRefsIgnore) CannotResolve(ctx, r);
            return true;
    }
}

bool StoreComputed(VMExec* ctx, const SVarRef& r, RValue& container, const RValue& key, RValue* value,
                   bool deleteMode, SStoreResult* res) {
    const std::uint32_t kind = KindOf(container);
    if (kind == eRValueKind_array) {
        if (deleteMode) return true;
        Array_AssignElement(&container, value, nullptr, IndexOf(&key));
        return true;
    }
    if ((kind == eRValueKind_object || kind == eRValueKind_ptr) && container.ptr) {
        QVObjectBase* object = static_cast<QVObjectBase*>(container.ptr);
        RValue name = RValue_Undefined();
        const int status = JS_ToString(&name, &key);
        const char* text = status == eCall_Ok ? RValue_GetString(&name) : nullptr;
        if (!text) {
            RValue_MakeUndefined(&name);
            if (status == eCall_Unwinding) return true;
            Error_Raise("could not convert array-style access key to a string");
            return true;
        }
        if (deleteMode) {
            RValue result = RValue_Number(0);
            result.kind = eRValueKind_bool;
            if (TDeletePropertyHook hook = JS_FindDeleteHook(object)) hook(object, &result, text, false);
            res->deleted = KindOf(result) != eRValueKind_undefined && result.val != 0;
            RValue_MakeUndefined(&name);
            return true;
        }
        RValue* member = QVObjectBase_FindByName(object, text);
        if (member && (KindOf(*member) == eRValueKind_object || KindOf(*member) == eRValueKind_accessor) &&
            member->pObj && member->pObj->m_kind == OBJECT_KIND_ACCESSOR) {
            RValue accessor = *member;
            JS_CallSetter(object, value, &accessor);
        } else if (JS_FindDefineHook(object)) {
            JS_PutValue(object, value, text, false);
        } else {
            CGCOwnerScope owner(object);
            Array_AssignElement(QVObjectBase_GetOrCreateByName(object, text), value, object, ARRAY_INDEX_NONE);
        }
        RValue_MakeUndefined(&name);
        return true;
    }
    if (!g_VMBadRefsIgnore)
        Error_Raise("Variable %s[%s](%d, %d) cannot be resolved.", TargetName(ctx, r.kind), Variable_GetName(r.slot),
                    r.slot, r.index);
    return true;
}

bool StoreLocalChain(VMExec* ctx, const SVarRef& r, RValue* value, bool deleteMode, SStoreResult* res) {
    for (QVObjectBase* object = VM_FrameLocals(ctx); object; object = object->m_pPrevObject) {
        RValue* member = Variable_FindSlot(object, r.slot);
        if (!member || KindOf(*member) == eRValueKind_unset) continue;
        if (deleteMode) {
            res->deleted = (member->flags & eRValueFlag_Configurable) != 0;
            if (res->deleted) RValue_MakeUndefined(member);
            return true;
        }
        CGCOwnerScope owner(object);
        Array_AssignElement(member, value, object, r.index);
        return true;
    }
    return deleteMode;
}

bool StoreArgument(VMExec* ctx, const SVarRef& r, RValue* value, bool deleteMode, SStoreResult* res) {
    if (deleteMode) return true;
    const i32 n = r.slot & 0xFF;
    const i32 depth = (r.slot >> 8) & 0xFF;
    if (depth == 0) {
        // Only argc arguments lie on the stack: a write beyond them fails.
        const SVMArguments args = VM_ArgumentsOf(ctx);
        if (n >= args.argc) return false;
        VM_FrameNeedsFullReturn(ctx);
        RValue_Copy(&args.values[n], value);
        return true;
    }
    QVObjectBase* scope = ArgumentScope(ctx, depth);
    if (!scope) {
        VM_Error(ctx, "Unable to find any instance for argument scope '%d / %d'", n, depth);
        res->done = true;
        return true;
    }
    QVObjectBase* arguments = ArgumentObject(scope);
    if (!arguments) return false;
    CGCOwnerScope owner(arguments);
    RValue* member = arguments->GetOrCreateSlot(n);
    RValue_MakeUndefined(member);
    RValue_Copy(member, value);
    return true;
}

bool StoreArgumentVariable(VMExec* ctx, const SVarRef& r, RValue* value) {
    i32 index = r.index;
    const i32 n = ArgumentNumber(r, &index);
    const SVMArguments args = VM_ArgumentsOf(ctx);
    if (n < 0 || n >= args.argc) return false;
    VM_FrameNeedsFullReturn(ctx);
    Array_AssignElement(&args.values[n], value, nullptr, index);
    return true;
}

bool StoreStatic(VMExec* ctx, const SVarRef& r, RValue* value) {
    QVObjectBase* statics = ctx->code ? Code_GetStaticObject(ctx->code) : nullptr;
    if (!statics) return true;
    if (RValue* member = Variable_FindSlot(statics, r.slot)) {
        CGCOwnerScope owner(statics);
        Array_AssignElement(member, value, statics, r.index);
        return true;
    }
    return Variable_SetValue(AsInstance(statics), r.slot, r.index, value);
}

// What a store that failed, or ran out of an array's range, reports.
void ReportStore(VMExec* ctx, const SVarRef& r, bool ok) {
    if (g_ArrayRangeError.m_set) {
        VM_Error(ctx, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                 g_ArrayRangeError.m_index, g_ArrayRangeError.m_length, r.kind, Variable_GetName(r.slot), r.slot,
                 r.index);
    } else if (!ok) {
        if (g_RollbackGate.lockCount > 0)
            VM_Error(ctx, "Pop :: Execution Error - Variable set failed %s. %s", Variable_GetName(r.slot), "No error");
        else
            VM_Error(ctx, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                     Variable_GetName(r.slot));
    }
}

u8* PopSwap(u32 w, u8* sp, VMExec* ctx) {
    const int width = g_VMTypeSlotSize[VM_WordType2(w)];
    const i32 o = static_cast<std::int8_t>(w & 0xFF) * 4;
    const i32 m = static_cast<std::int8_t>((w >> 8) & 0xFF) * 4;
    // Only moves inside the live stack: corrupt code gets an error, not a write elsewhere.
    u8* top = ctx->frame ? reinterpret_cast<u8*>(ctx->frame) : ctx->stack + ctx->stackSize;
    if (o < 0 || sp + o + (o > width ? o : width) > top || sp + m > top) {
        VM_Error(ctx, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    u8 saved[kVMValueSize];
    std::memcpy(saved, sp, static_cast<std::size_t>(width));
    std::memmove(sp + o - width, sp + o, static_cast<std::size_t>(o));
    std::memcpy(sp + o, saved, static_cast<std::size_t>(width));
    return sp + m;
}

u8* PopVariable(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const int type1 = VM_WordType1(w);
    const int type2 = VM_WordType2(w);
    if (type1 == eVMType_Error) return PopSwap(w, sp, ctx);
    if (type1 != eVMType_Variable && type1 != eVMType_Int) {
        VM_Error(ctx, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    CGCOwnerScope owner(nullptr);
    g_VariableInstanceNotFound = false;
    g_ArrayRangeError.m_set = false;

    SVarRef r;
    SPopped popped;
    RValue* stored = nullptr;  // the value to store, held by popped
    RValue nothing = RValue_Undefined();
    bool deleteMode = false;
    if (type1 == eVMType_Int) {
        RValue value;
        if (!PopValue(type2, true, &sp, &value)) {
            VM_Error(ctx, "Pop :: Execution Engine");
            return sp;
        }
        popped.v[popped.n] = value;
        stored = &popped.v[popped.n++];
        sp = DecodeRef(w, operand, sp, &r);
        if (r.ref) stored->flags &= ~eRValueFlag_Configurable;
    } else {
        sp = DecodeRef(w, operand, sp, &r);
    }
    const int targets = r.kind == eVMInst_StackTop ? 1 : r.kind == eVMInst_Computed ? 2 : 0;
    RValue* target = &popped.v[popped.n];
    for (int i = 0; i < targets; ++i, sp += kVMValueSize) popped.Take(sp);
    if (type1 == eVMType_Variable) {
        RValue value;
        if (type2 == eVMType_Delete) {
            deleteMode = true;
            stored = &nothing;
        } else if (type2 == eVMType_Unset && r.kind == eVMInst_LocalChain) {
            if (QVObjectBase* locals = VM_FrameLocals(ctx); r.slot != VARIABLE_ID_BASE && locals) {
                RValue* member = locals->GetOrCreateSlot(r.slot);
                RValue_MakeUndefined(member);
            }
            return sp;
        } else if (!PopValue(type2, false, &sp, &value)) {
            VM_Error(ctx, "Pop :: Execution Engine");
            return sp;
        } else {
            popped.v[popped.n] = value;
            stored = &popped.v[popped.n++];
        }
    }

    if (deleteMode && targets && KindOf(*target) == eRValueKind_unset) {
        VM_ThrowReferenceError("Cannot find variable to delete");
        return sp;
    }

    SStoreResult res;
    switch (r.kind) {
        case eVMInst_Self: res.ok = Variable_SetValue(ctx->self, r.slot, r.index, stored); break;
        case eVMInst_Other: res.ok = Variable_SetValue(ctx->other, r.slot, r.index, stored); break;
        case eVMInst_All:
        case eVMInst_Noone:
        case eVMInst_NoTarget:
            VM_Error(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s", r.kind,
                     Variable_GetName(r.slot));
            return sp;
        case eVMInst_Global: Variable_Global_SetValue(r.slot, r.index, stored); break;
        case eVMInst_Builtin: res.ok = StoreBuiltinTarget(ctx, r, stored); break;
        case eVMInst_Local: res.ok = StoreLocal(ctx, r, stored, deleteMode, &res); break;
        case eVMInst_LocalOrSelf:
            if (Variable_IsGlobalVar(r.slot))
                Variable_Global_SetValue(r.slot, r.index, stored);
            else
                res.ok = Variable_SetValue(ctx->self, r.slot, r.index, stored);
            break;
        case eVMInst_StackTop: res.ok = StoreStackTop(ctx, r, *target, stored); break;
        case eVMInst_Computed: res.ok = StoreComputed(ctx, r, target[0], target[1], stored, deleteMode, &res); break;
        case eVMInst_GlobalScope:
            if (deleteMode) {
                res.deleted = Variable_Scope_Delete(r.slot, r.index);
            } else {
                Variable_Scope_SetValue(r.slot, r.index, stored);
            }
            break;
        case eVMInst_LocalChain: res.ok = StoreLocalChain(ctx, r, stored, deleteMode, &res); break;
        case eVMInst_Argument: res.ok = StoreArgument(ctx, r, stored, deleteMode, &res); break;
        case eVMInst_Arguments: res.ok = StoreArgumentVariable(ctx, r, stored); break;
        case eVMInst_Static: res.ok = StoreStatic(ctx, r, stored); break;
        default:
            if (r.kind >= 0) {
                res.ok = Variable_SetByTarget(r.kind, r.slot, r.index, stored);
            } else {
                VM_Error(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s", r.kind,
                         Variable_GetName(r.slot));
                return sp;
            }
            break;
    }
    if (g_Unwinding || res.done) return sp;
    if (deleteMode) return PushBool(sp, res.deleted);
    ReportStore(ctx, r, res.ok);
    return sp;
}

// A store into a frame's local cell, as the general store into its locals object would do it:
// the cell takes the value's reference (an array is claimed by the running code), a plain value
// goes into an element of an array this code owns. False, untouched, for anything else: a
// property or accessor in the cell, an owning or borrowed native pointer, an element that holds
// an object or array, an array due for a copy on write.
inline bool StoreLocalCell(RValue* cell, i32 index, const u8* sp) {
    const std::uint32_t cellKind = KindOf(*cell);
    const std::uint32_t valueKind = vmv::Kind(sp);
    if (valueKind == eRValueKind_ptr || valueKind == eRValueKind_accessor || cellKind == eRValueKind_accessor)
        return false;
    if (index == ARRAY_INDEX_NONE) {
        if (cellKind == eRValueKind_object && cell->pObj && cell->pObj->m_kind == OBJECT_KIND_PROPERTY) return false;
        const RValue value = vmv::Load(sp);
        if (valueKind == eRValueKind_array && value.pArray) value.pArray->ClaimOwner();
        if (RValue_NeedsRelease(*cell)) RValue_Free(cell);
        *cell = value;
        return true;
    }
    if (cellKind != eRValueKind_array || !cell->pArray || index < 0 || RValue_KindHoldsReference(valueKind))
        return false;
    RefDynamicArrayOfRValue* array = cell->pArray;
    if ((array->m_arrayFlags & eArrayFlag_Immutable) || index > array->m_length ||
        (g_ArrayCopyOnWrite && array->m_owner != g_CurrentArrayOwner && array->m_refCount != 1))
        return false;
    if (index < array->m_length) {
        const std::uint32_t elementKind = KindOf(array->m_elements[index]);
        if (elementKind == eRValueKind_object || elementKind == eRValueKind_array || elementKind == eRValueKind_accessor)
            return false;
    }
    array->ClaimOwner();
    if (index == array->m_length) array->SetLength(index + 1);
    RValue* element = &array->m_elements[index];
    if (RValue_NeedsRelease(*element)) RValue_Free(element);
    *element = vmv::Load(sp);
    return true;
}

// The fast store to a local: no messages, the general rules otherwise.
[[gnu::noinline]] u8* LocalStoreSlow(u32, u8* sp, const u32* operand, VMExec* ctx) {
    const u32 ref = *operand;
    i32 index = ARRAY_INDEX_NONE;
    if (!(ref & kVarRefNoIndex)) {
        index = VM_StackRead<i32>(sp);
        sp += 4;
    }
    if (!(ref & kVarRefKindInImmediate)) sp += 4;
    if (RValue* values = ctx->localValues) {
        if (StoreLocalCell(VM_LocalCell(ctx, values, operand), index, sp)) return sp + kVMValueSize;
    }
    QVObjectBase* locals = VM_FrameLocals(ctx);
    if (locals && locals->m_slotCount) {
        const i32 id = static_cast<i32>(ref & kVarRefSlotMask);
        RValue* member = VM_FindLocalCell(ctx, locals, id);
        if (!member) {
            member = locals->GetOrCreateSlot(id);
            if (id >= 0) VM_RememberLocalCell(ctx, locals, id, member);
        }
        const std::uint32_t memberKind = KindOf(*member);
        const std::uint32_t valueKind = vmv::Kind(sp);
        // Plain values into plain members: the assignment is a copy of the 16 bytes.
        if (index == ARRAY_INDEX_NONE && valueKind != eRValueKind_ptr && !RValue_KindHoldsReference(valueKind) &&
            valueKind != eRValueKind_accessor && memberKind != eRValueKind_array && memberKind != eRValueKind_object &&
            memberKind != eRValueKind_accessor) {
            if (RValue_KindHoldsReference(memberKind) ||
                (memberKind == eRValueKind_ptr && (member->flags & eRValueFlag_OwnsPtr)))
                RValue_Free(member);
            *member = vmv::Load(sp);
            return sp + kVMValueSize;
        }
        // A plain value into an element of an array this code owns (no copy on write due), in
        // range or one past the end.
        if (index != ARRAY_INDEX_NONE && memberKind == eRValueKind_array && member->pArray && index >= 0 &&
            valueKind != eRValueKind_ptr && !RValue_KindHoldsReference(valueKind) && valueKind != eRValueKind_accessor) {
            RefDynamicArrayOfRValue* array = member->pArray;
            if (!(array->m_arrayFlags & eArrayFlag_Immutable) && index <= array->m_length &&
                !(g_ArrayCopyOnWrite && array->m_owner != g_CurrentArrayOwner && array->m_refCount != 1)) {
                array->ClaimOwner();
                if (index == array->m_length) array->SetLength(index + 1);
                RValue* element = &array->m_elements[index];
                const std::uint32_t elementKind = KindOf(*element);
                if (elementKind != eRValueKind_object && elementKind != eRValueKind_array &&
                    elementKind != eRValueKind_accessor) {
                    if (RValue_NeedsRelease(*element)) RValue_Free(element);
                    *element = vmv::Load(sp);
                    return sp + kVMValueSize;
                }
                CGCOwnerScope owner(array);
                RValue value = vmv::Load(sp);
                RValue_Assign(element, &value, locals, index);
                return sp + kVMValueSize;
            }
        }
        CGCOwnerScope owner(locals);
        RValue value = vmv::Load(sp);
        Array_AssignElement(member, &value, locals, index);
    }
    vmv::Release(sp);
    return sp + kVMValueSize;
}

// Appends the bare value at `value` to an array whose storage is full.
[[gnu::noinline]] void AppendGrowing(RefDynamicArrayOfRValue* array, const u8* value) {
    array->ClaimOwner();
    const i32 index = array->m_length;
    array->SetLength(index + 1);
    std::memcpy(&array->m_elements[index], value, kVMValueSize);
}

// A bare value (at `value`) into element `index` of an array the running code may write in
// place (not immutable, no copy on write due): over a bare element in range, or appended.
// False, untouched, for anything else.
inline bool StoreBareElement(RefDynamicArrayOfRValue* array, i32 index, const u8* value) {
    if (!array || index < 0 || index > array->m_length || !CopiesAsBits(VM_StackRead<u32>(value + 12)) ||
        (array->m_arrayFlags & eArrayFlag_Immutable) ||
        (g_ArrayCopyOnWrite && array->m_owner != g_CurrentArrayOwner && array->m_refCount != 1))
        return false;
    if (index < array->m_length) {
        if (!CopiesAsBits(array->m_elements[index].kind)) return false;
    } else if (array->HasSpareStorage()) {
        ++array->m_length;
    } else {
        AppendGrowing(array, value);
        return true;
    }
    array->ClaimOwner();
    std::memcpy(&array->m_elements[index], value, kVMValueSize);
    return true;
}

// The common case kept small: a bare value over a bare or unset cell.
u8* FastLocalStore(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    constexpr u32 kPlainStore = kVarRefNoIndex | kVarRefKindInImmediate;
    if (RValue* values = ctx->localValues; values && (*operand & kPlainStore) == kPlainStore) {
        RValue* cell = VM_LocalCell(ctx, values, operand);
        const u32 valueKind = VM_StackRead<u32>(sp + 12);
        if (CopiesAsBits(valueKind) && (CopiesAsBits(cell->kind) || KindOf(*cell) == eRValueKind_unset)) {
            std::memcpy(cell, sp, kVMValueSize);
            return sp + kVMValueSize;
        }
    } else if (values && (*operand & kPlainStore) == kVarRefKindInImmediate) {
        // A bare value over a bare element in range of an array this code may write in place.
        RValue* cell = VM_LocalCell(ctx, values, operand);
        RefDynamicArrayOfRValue* array = KindOf(*cell) == eRValueKind_array ? cell->pArray : nullptr;
        if (StoreBareElement(array, VM_StackRead<i32>(sp), sp + 4)) return sp + 4 + kVMValueSize;
    }
    return LocalStoreSlow(w, sp, operand, ctx);
}

// "push.v i; conv.v.i; pop.v.v a[]": a bare value stored in place.
u8* PopElementAtLocal(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue* values = ctx->localValues) {
        i32 index;
        RefDynamicArrayOfRValue* array =
            ArrayAndIndex(VM_LocalCell(ctx, values, operand), VM_LocalCell(ctx, values, operand + 3), &index);
        if (StoreBareElement(array, index, sp)) return sp + kVMValueSize;
    }
    return ElementAtLocalSlow<true>(w, sp, operand, ctx);
}

// "push.v s; push.v i; conv.v.i; push.v a[]; add.v.v; pop.v.v s" (s += a[i], all locals): a
// number element added to a number in place, as the six instructions leave it.
[[gnu::noinline]] u8* AddElementAtLocalSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const std::int32_t first = ctx->handlerIndex - 1;
    sp = PushLocalPlain(w, sp, operand, ctx);
    if (ctx->moved) return sp;
    ctx->handlerIndex = first + 2;
    sp = PushElementAtLocal(operand[1], sp, operand + 2, ctx);
    if (ctx->moved) return sp;
    const u32* add = operand + 6;
    ctx->handlerIndex = first + 5;
    sp = VM_ChooseHandler(*add, add + 1)(*add, sp, add + 1, ctx);
    if (ctx->moved) return sp;
    ctx->handlerIndex = first + 6;
    return FastLocalStore(add[1], sp, add + 2, ctx);
}

u8* AddElementAtLocal(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue* values = ctx->localValues) {
        RValue* sum = VM_LocalCell(ctx, values, operand);
        i32 index;
        const RefDynamicArrayOfRValue* array =
            ArrayAndIndex(VM_LocalCell(ctx, values, operand + 2), VM_LocalCell(ctx, values, operand + 5), &index);
        if (array && index < array->m_length && sum->kind == eRValueKind_number &&
            array->m_elements[index].kind == eRValueKind_number) {
            *sum = RValue_Number(sum->val + array->m_elements[index].val);
            return sp;
        }
    }
    return AddElementAtLocalSlow(w, sp, operand, ctx);
}

// "push.v x; push.e k (or push.i k); mul.i.v (add, sub, div); push.v i; conv.v.i; pop.v.v a[]"
// with x, i and a locals (a[i] = x * k): the number stored in place as the two fused forms
// (LocalArith, PopElementAtLocal) would store it; anything else runs them as they stand.
template <int Slot, bool Immediate>
[[gnu::noinline]] u8* ArithThenPopElementSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    sp = vmop::RunLocalConstantOp<Immediate>(w, sp, operand, ctx);
    if (ctx->moved) return sp;
    const u32* push = operand + (Immediate ? 3 : 4);  // the index's read
    ++ctx->handlerIndex;
    return PopElementAtLocal(*push, sp, push + 1, ctx);
}

template <int Slot, bool Immediate>
u8* ArithThenPopElement(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue* values = ctx->localValues) {
        const RValue* x = VM_LocalCell(ctx, values, operand);
        const u32* index = operand + (Immediate ? 4 : 5);  // the index's operand word
        i32 at;
        RefDynamicArrayOfRValue* array =
            ArrayAndIndex(VM_LocalCell(ctx, values, index), VM_LocalCell(ctx, values, index + 3), &at);
        if (array && x->kind == eRValueKind_number) {
            const double k = Immediate ? VM_WordImm16(operand[1]) : static_cast<i32>(operand[2]);
            double v;
            if constexpr (Slot == eVMSlot_Add) v = x->val + k;
            else if constexpr (Slot == eVMSlot_Sub) v = x->val - k;
            else if constexpr (Slot == eVMSlot_Mul) v = x->val * k;
            else v = x->val / k;
            const RValue value = RValue_Number(v);
            if (StoreBareElement(array, at, reinterpret_cast<const u8*>(&value))) return sp;
        }
    }
    return ArithThenPopElementSlow<Slot, Immediate>(w, sp, operand, ctx);
}

template <int Slot>
TVMHandler ArithThenPopElementFor(bool immediate) {
    return immediate ? ArithThenPopElement<Slot, true> : ArithThenPopElement<Slot, false>;
}

// The handler for an element of a local indexed by a local starting at at[0], or null.
TVMHandler FuseElement(const std::uint32_t* const* at, const TVMHandler* handlers, int available, int* covered) {
    if (available < 3 || handlers[0] != PushLocalPlain) return nullptr;
    if (available >= 6 && handlers[1] == PushLocalPlain && handlers[5] == FastLocalStore &&
        FuseElement(at + 1, handlers + 1, 3, covered) == PushElementAtLocal) {
        constexpr u32 kPlainStore = kVarRefNoIndex | kVarRefKindInImmediate;
        const u32 add = *at[4];
        const u32 pushRef = at[0][1], popRef = at[5][1];
        if (VM_WordSlot(add) == eVMSlot_Add && VM_WordVariant(add) == 0 && VM_WordType1(add) == eVMType_Variable &&
            VM_WordType2(add) == eVMType_Variable && at[1] == at[0] + 2 && at[4] == at[3] + 2 && at[5] == at[4] + 1 &&
            (popRef & kPlainRefMask) == kPlainStore && (pushRef & kVarRefSlotMask) == (popRef & kVarRefSlotMask)) {
            *covered = 6;
            return AddElementAtLocal;
        }
    }
    const u32 conv = *at[1];
    if (VM_WordSlot(conv) != eVMSlot_Conv || VM_WordVariant(conv) != 0 || VM_WordType1(conv) != eVMType_Variable ||
        VM_WordType2(conv) != eVMType_Int)
        return nullptr;
    const bool read = handlers[2] == PushLocalElement;
    if (!read && handlers[2] != FastLocalStore) return nullptr;
    // The handlers find the later words from the first operand.
    if (at[1] != at[0] + 2 || at[2] != at[1] + 1 || (at[2][1] & kPlainRefMask) != kVarRefKindInImmediate) return nullptr;
    *covered = 3;
    return read ? PushElementAtLocal : PopElementAtLocal;
}

// Plain self and global stores of plain values into existing plain members.
inline bool PlainStore(RValue* cell, const u8* sp, bool keepFlags) {
    const std::uint32_t cellKind = KindOf(*cell);
    const std::uint32_t valueKind = vmv::Kind(sp);
    if (valueKind == eRValueKind_ptr || valueKind == eRValueKind_accessor || valueKind == eRValueKind_unset ||
        RValue_KindHoldsReference(valueKind) || cellKind == eRValueKind_array || cellKind == eRValueKind_object ||
        cellKind == eRValueKind_accessor || cellKind == eRValueKind_unset || cellKind == eRValueKind_ptr)
        return false;
    if (RValue_KindHoldsReference(cellKind)) RValue_Free(cell);
    const std::uint32_t flags = cell->flags;
    *cell = vmv::Load(sp);
    if (keepFlags) cell->flags = flags;
    return true;
}

// A self member write: a plain value into the remembered cell holding a plain value, else
// PopSelfMember; an instance's builtin variable through its setter. Instances while the game
// runs always take the general write, for the rollback guard.
[[gnu::noinline]] u8* PopSelfBuiltin(u32 w, u8* sp, const u32* operand, VMExec* ctx);
[[gnu::noinline]] u8* PopSelfMember(u32 w, u8* sp, const u32* operand, VMExec* ctx);
u8* PopSelfPlain(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    QVObjectBase* self = AsObject(ctx->self);
    const i32 id = static_cast<i32>(*operand & kVarRefSlotMask);
    if (!self || (g_RollbackGate.multiplayerActive && self->m_kind == OBJECT_KIND_INSTANCE))
        return PopVariable(w, sp, operand, ctx);
    // Builtin variable ids name members like any other on a struct.
    if (id >= kBuiltinVariableIdLimit || self->m_kind != OBJECT_KIND_INSTANCE) {
        RValue* cell = VM_RememberedMember(VM_MemberSite(operand), self, id);
        if (cell && CopiesAsBits(cell->kind) && CopiesAsBits(vmv::Kind(sp))) {
            *cell = vmv::Load(sp);
            return sp + kVMValueSize;
        }
        return PopSelfMember(w, sp, operand, ctx);
    }
    if (id < g_InstanceBuiltinCount && g_BuiltinVariables[id].settable) return PopSelfBuiltin(w, sp, operand, ctx);
    return PopVariable(w, sp, operand, ctx);
}

// An instance builtin's setter, without the general decode.
u8* PopSelfBuiltin(u32, u8* sp, const u32* operand, VMExec* ctx) {
    const i32 id = static_cast<i32>(*operand & kVarRefSlotMask);
    g_ArrayRangeError.m_set = false;
    SPopped popped;
    RValue& value = popped.Take(sp);
    const bool ok = g_BuiltinVariables[id].setter(ctx->self, ARRAY_INDEX_NONE, &value);
    if (!g_Unwinding) ReportStore(ctx, SVarRef{eVMInst_Self, id, ARRAY_INDEX_NONE, false, false}, ok);
    return sp + kVMValueSize;
}

// A member of self not remembered yet, or a counted value on either side.
u8* PopSelfMember(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    RValue* cell = VM_FindMemberAt(AsObject(ctx->self), static_cast<i32>(*operand & kVarRefSlotMask), operand);
    if (cell && PlainStore(cell, sp, false)) return sp + kVMValueSize;
    return PopVariable(w, sp, operand, ctx);
}

// Global stores keep the cell's flags.
[[gnu::noinline]] u8* PopGlobalMember(u32 w, u8* sp, const u32* operand, VMExec* ctx);
u8* PopGlobalPlain(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    QVObjectBase* global = g_pGlobal;
    if (global && global->m_slotCount) {
        RValue* cell = GlobalCell(global, static_cast<i32>(*operand & kVarRefSlotMask), operand);
        if (cell && CopiesAsBits(cell->kind) && CopiesAsBits(vmv::Kind(sp))) {
            const std::uint32_t flags = cell->flags;
            *cell = vmv::Load(sp);
            cell->flags = flags;
            return sp + kVMValueSize;
        }
    }
    return PopGlobalMember(w, sp, operand, ctx);
}

u8* PopGlobalMember(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    QVObjectBase* global = g_pGlobal;
    if (global && global->m_slotCount) {
        RValue* cell = VM_FindMemberAt(global, static_cast<i32>(*operand & kVarRefSlotMask), operand);
        if (cell && PlainStore(cell, sp, true)) return sp + kVMValueSize;
    }
    return PopVariable(w, sp, operand, ctx);
}

// "struct.member = value": a plain value into a plain member the struct holds itself (the
// target, an object value, has nothing to release).
[[gnu::noinline]] u8* PopStackTopMember(u32 w, u8* sp, const u32* operand, VMExec* ctx);
u8* PopStackTopPlain(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (QVObjectBase* object = PlainStruct(vmv::Load(sp))) {
        RValue* cell =
            VM_RememberedMember(VM_MemberSite(operand), object, static_cast<i32>(*operand & kVarRefSlotMask));
        if (cell && CopiesAsBits(cell->kind) && CopiesAsBits(vmv::Kind(sp + kVMValueSize))) {
            *cell = vmv::Load(sp + kVMValueSize);
            return sp + 2 * kVMValueSize;
        }
    }
    return PopStackTopMember(w, sp, operand, ctx);
}

// The write above for a member not remembered yet or a counted value on either side.
u8* PopStackTopMember(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    RValue target = vmv::Load(sp);
    if (QVObjectBase* object = PlainStruct(target)) {
        RValue* cell = VM_FindMemberAt(object, static_cast<i32>(*operand & kVarRefSlotMask), operand);
        if (cell && PlainStore(cell, sp + kVMValueSize, false)) return sp + 2 * kVMValueSize;
    }
    return PopVariable(w, sp, operand, ctx);
}

TVMHandler ChoosePop(u32 w, const u32* operand) {
    if (VM_WordType1(w) != eVMType_Variable || VM_WordType2(w) != eVMType_Variable || !VM_WordHasOperand(w))
        return nullptr;
    const i32 kind = VM_WordImm16(w);
    if (kind == eVMInst_Local) return FastLocalStore;
    if ((*operand & kPlainRefMask) != kPlainRef) return nullptr;
    if (kind == eVMInst_Self) return PopSelfPlain;
    if (kind == eVMInst_Global) return PopGlobalPlain;
    if (kind == eVMInst_StackTop) return PopStackTopPlain;
    return nullptr;
}

}  // namespace

u8* VM_LocalStore(u32 w, u8* sp, const u32* operand, VMExec* ctx) { return FastLocalStore(w, sp, operand, ctx); }
// The number a fused operation computed, stored by the local store at `operand` (`sp` as the
// operation left it, the number not pushed): straight into a bare or unset cell, so the value
// does not go through the stack on its way there; anything else pushes it for the store.
u8* VM_LocalStoreNumber(double value, u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    constexpr u32 kPlainStore = kVarRefNoIndex | kVarRefKindInImmediate;
    if (RValue* values = ctx->localValues; values && (*operand & kPlainStore) == kPlainStore) {
        RValue* cell = VM_LocalCell(ctx, values, operand);
        if (CopiesAsBits(cell->kind) || KindOf(*cell) == eRValueKind_unset) {
            vmv::SetNumber(reinterpret_cast<u8*>(cell), value);
            return sp;
        }
    }
    sp -= kVMValueSize;
    vmv::SetNumber(sp, value);
    return FastLocalStore(w, sp, operand, ctx);
}

bool VM_IsLocalStore(TVMHandler handler) { return handler == FastLocalStore; }

TVMHandler VM_FuseUpdate(const std::uint32_t* const* at, const TVMHandler* handlers, int available, int* covered) {
    if (TVMHandler fused = FuseLocalMember(at, handlers, available, covered)) return fused;
    return FuseUpdate(at, handlers, available, covered);
}

TVMHandler VM_LocalUpdateThenBranch(TVMHandler fused) {
    if (fused == AddConstant<false, true, false>) return AddConstant<false, true, false, true>;
    if (fused == AddConstant<false, true, true>) return AddConstant<false, true, true, true>;
    if (fused == AddConstant<false, false, false>) return AddConstant<false, false, false, true>;
    if (fused == AddConstant<false, false, true>) return AddConstant<false, false, true, true>;
    return nullptr;
}

TVMHandler VM_FuseElement(const std::uint32_t* const* at, const TVMHandler* handlers, int available, int* covered) {
    return FuseElement(at, handlers, available, covered);
}

TVMHandler VM_FuseArithThenElementStore(const std::uint32_t* const* at, const TVMHandler* single, const TVMHandler* fused,
                                       int available) {
    int covered = 0;
    if (available < 6 || fused[3] != PopElementAtLocal || !fused[0] ||
        vmop::FuseLocalArithmetic(at, single, available, &covered) != fused[0] || covered != 3 || at[3] != at[2] + 1)
        return nullptr;
    const bool immediate = single[1] == VM_PushImmediate;
    switch (VM_WordSlot(*at[2])) {
        case eVMSlot_Add: return ArithThenPopElementFor<eVMSlot_Add>(immediate);
        case eVMSlot_Sub: return ArithThenPopElementFor<eVMSlot_Sub>(immediate);
        case eVMSlot_Mul: return ArithThenPopElementFor<eVMSlot_Mul>(immediate);
        case eVMSlot_Div: return ArithThenPopElementFor<eVMSlot_Div>(immediate);
        default: return nullptr;
    }
}

TVMHandler VM_UpdateThenReturn(TVMHandler fused, bool exits) {
    return exits ? ReturningUpdateOf<true>(fused) : ReturningUpdateOf<false>(fused);
}

bool VM_IsLocalStepThenBranch(TVMHandler handler, bool* subtract) {
    *subtract = handler == AddConstant<false, true, true, true>;
    return *subtract || handler == AddConstant<false, true, false, true>;
}

std::uint8_t* VM_LocalStepThenBranch(bool subtract, std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand,
                                     VMExec* ctx) {
    return subtract ? AddConstant<false, true, true, true>(w, sp, operand, ctx)
                    : AddConstant<false, true, false, true>(w, sp, operand, ctx);
}

u8* VM_CallLocalMethodApart(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const std::int32_t first = ctx->handlerIndex - 1;
    sp = PushLocalPlain(w, sp, operand, ctx);
    if (ctx->moved) return sp;
    return RunEntries(first + 1, first + 4, sp, ctx);
}

namespace vmtable {
constinit const TVMHandler kPushVariable = PushSlot;
constinit const TVMHandlerChooser kChoosePushVariable = ChoosePush;
constinit const TVMHandler kPushLocalShortcut = PushLocalShortcut;
constinit const TVMHandler kPushGlobalShortcut = PushGlobalShortcut;
constinit const TVMHandler kPushBuiltinShortcut = PushBuiltinShortcut;
constinit const TVMHandler kPopVariable = PopVariable;
constinit const TVMHandlerChooser kChoosePopVariable = ChoosePop;
}  // namespace vmtable
