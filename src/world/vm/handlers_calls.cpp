// The calls the core's call handler passes on: a script index taken from the stack (499999),
// extension functions (from 500000) and calls of a value (".v", callv); and the script call
// inside the running context that they share.
#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/error_objects.h"
#include "zarnith/value/object.h"
#include "zarnith/value/scratch_buffer.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/array.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/extension.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/handlers.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/script.h"
#include "zarnith/vm/try_machinery.h"
#include "calls_internal.h"
#include "member_sites.h"
#include "vm_internal.h"

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

// Where a call of n arguments at sp leaves its result: the deepest argument's slot, or a new
// slot when there are none.
inline u8* ResultSlot(u8* args, int n) { return n > 0 ? args + (n - 1) * kVMValueSize : args - kVMValueSize; }

}  // namespace

// The one script call from bytecode: a code object inside the running context.
u8* VM_CallScriptCode(CCode* code, const char* scriptName, int n, u8* args, VMExec* ctx, QVObjectBase* locals) {
    if (!code) {
        VM_Error(ctx, "call to non-existent script\n");
        return args;
    }
    if (!code->buffer) {
        for (int i = 0; i < n; ++i) vmv::Release(args + i * kVMValueSize);
        u8* slot = ResultSlot(args, n);
        vmv::SetUndefined(slot);
        return slot;
    }
    if (g_VMTraceScripts) Console_Main().Output("script call = %s\n", scriptName ? scriptName : "");
    u8* callee = VM_CallCode(code, n, args, ctx, locals);
    return callee ? callee : args;
}

u8* VM_CallScriptIndex(int scriptIndex, int n, u8* args, VMExec* ctx) {
    // The name is looked up only for the trace: the usual call pays nothing for it.
    return VM_CallScriptCode(VM_ScriptCode(scriptIndex), g_VMTraceScripts ? VM_ScriptName(scriptIndex) : nullptr, n,
                             args, ctx, nullptr);
}

namespace {

// Index 499999: the script index is the value on top, the arguments lie below it.
u8* CallIndexFromStack(int n, u8* sp, VMExec* ctx) {
    if (n < 1) {
        VM_Error(ctx, "attempting to call invalid function with script index %d", kFunctionIndexFromStack);
        return sp;
    }
    const RValue top = vmv::Load(sp);
    const std::int32_t index = Arg_GetInt32(&top, 0);
    vmv::Release(sp);
    return VM_CallScriptIndex(index - kFunctionIndexScriptBase, n - 1, sp + kVMValueSize, ctx);
}

u8* CallExtension(int id, int n, u8* sp, VMExec* ctx) {
    u8* args = VM_AlignArgs(sp, n);
    RValue result = RValue_Undefined();
    try {
        Extension_Call(ctx->self, ctx->other, id, n, reinterpret_cast<RValue*>(args), &result);
    } catch (...) {
        for (int i = 0; i < n; ++i) vmv::Release(args + i * kVMValueSize);
        throw;
    }
    g_pCurrentExec = ctx;
    for (int i = 0; i < n; ++i) vmv::Release(args + i * kVMValueSize);
    u8* slot = ResultSlot(sp, n);
    vmv::StoreResult(slot, result);
    return slot;
}

CScriptRef* FunctionObjectOf(const RValue& v) {
    if (RValue_Kind(v) != eRValueKind_object || !v.pObj || v.pObj->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
    return static_cast<CScriptRef*>(v.pObj);
}

// A member of a function object by a fixed name, as QVObjectBase_FindByName finds it, with the
// name's id looked up again only when the name tables have changed (every callv asks). The cell
// found last is remembered: a loop calls one function over and over.
struct SFixedMember {
    const char* name;
    std::uint32_t generation = 0;
    std::int32_t id = -1;
    bool known = false;
    QVObjectBase* object = nullptr;  // whose cell `cell` is; null: none remembered
    RValue* cell = nullptr;
    std::uint64_t epoch = 0;         // g_MemberCells.epoch when it was found

    RValue* In(QVObjectBase* of) {
        if (!known || generation != Variable_NamesGeneration()) {
            id = Variable_FindExisting(name);
            generation = Variable_NamesGeneration();
            known = true;
            object = nullptr;
        }
        if (id < 0) return nullptr;
        const std::uint64_t now = g_MemberCells.epoch.load(std::memory_order_relaxed);
        if (of == object && epoch == now) return cell;
        cell = of->GetOrCreateSlot(id);
        object = of;
        epoch = now;
        return cell;
    }
};
SFixedMember g_boundArgsMember{"[[BoundArgs]]"};
SFixedMember g_lengthMember{"length"};

// The values a method binds in front of the call's arguments: member 1 of its
// "[[BoundArgs]]" object, an array.
RefDynamicArrayOfRValue* BoundArguments(CScriptRef* function) {
    RValue* member = g_boundArgsMember.In(function);
    if (!member || RValue_Kind(*member) != eRValueKind_object || !member->pObj) return nullptr;
    RValue* values = member->pObj->FindMapSlot(1);
    if (!values || RValue_Kind(*values) != eRValueKind_array || !values->pArray) return nullptr;
    return values->pArray->m_length > 0 ? values->pArray : nullptr;
}

// A constructor's frame makes self's prototype its static object; when the call runs with
// another self than the caller's, the change moves to that self.
void SwitchSelf(VMExec* ctx, CInstance* self) {
    if (ctx->self == self) return;
    VMCallFrame* f = ctx->frame;
    if (ctx->code && (ctx->code->flags & kCodeFlagConstructor)) {
        if (ctx->self) AsObject(ctx->self)->SetPrototype(f->selfPrototype);
        f->selfPrototype = self ? AsObject(self)->m_prototype : nullptr;
        if (self) AsObject(self)->SetPrototype(Code_GetStaticObject(ctx->code));
    }
    ctx->self = self;
    g_CurrentArrayOwner = reinterpret_cast<std::int64_t>(self);
}

}  // namespace

void VM_MethodEntered(VMExec* ctx, const CCode* code, CInstance* self) {
    const std::int32_t flags = code->flags;
    if (!(flags & kCodeFlagNoLocals)) ctx->localsPending = VM_MaxLocals() + 1;
    // The frame entered is the method's own (ctx->code): only a constructor's moves a prototype.
    if (__builtin_expect(flags & kCodeFlagConstructor, 0)) {
        SwitchSelf(ctx, self);
    } else {
        ctx->self = self;
        g_CurrentArrayOwner = reinterpret_cast<std::int64_t>(self);
    }
}

namespace {

// Ends a callv that cannot call anything: the operands go and the result is undefined.
u8* AbandonCall(u8* sp, int slots) {
    for (int i = 0; i < slots; ++i) vmv::Release(sp + i * kVMValueSize);
    u8* slot = sp + (slots - 1) * kVMValueSize;
    vmv::SetUndefined(slot);
    return slot;
}

double DeclaredLength(CScriptRef* function) {
    RValue* cell = g_lengthMember.In(function);
    if (!cell || RValue_Kind(*cell) != eRValueKind_number) return -1.0;
    return cell->val;
}

// The code of the usual callv: an unbound script function called on a struct or instance (a
// method call as compiled), whose locals are made on first use and which takes no more
// arguments than the n passed. Null for any other function.
inline CCode* MethodCode(CScriptRef* function, int n) {
    if (!function || !function->m_script || RValue_Kind(function->m_boundSelf) == eRValueKind_object) return nullptr;
    CCode* code = function->m_script->code;
    if (!code || !code->buffer || g_VMTraceScripts) return nullptr;
    if (!(code->flags & kCodeFlagNoLocals) &&
        (RValue_Kind(function->m_staticValue) == eRValueKind_object || (code->flags & kCodeFlagKeepLocals)))
        return nullptr;
    const double declared = DeclaredLength(function);
    if (declared > n && declared < 65536.0) return nullptr;
    return code;
}

// Enters such a method's code with its n arguments at `args` and `self` for self, as the
// general path would. Returns the callee's stack pointer, or `args` when the call could not be
// made.
template <bool FromPrepared>
__attribute__((always_inline)) inline u8* EnterMethod(CCode* code, CInstance* self, int n, u8* args, VMExec* ctx) {
    if (FromPrepared) return VM_EnterMethodPrepared(code, n, args, ctx, self);
    const int depth = ctx->depth;
    u8* callee = VM_CallCode(code, n, args, ctx, nullptr);
    if (!callee) return args;
    if (ctx->depth > depth) VM_MethodEntered(ctx, code, self);
    return callee;
}

// The usual callv with its callee and self on the stack (MethodCode); null, having done
// nothing, for any other call.
template <bool FromPrepared>
u8* CallScriptMethod(int n, u8* sp, VMExec* ctx) {
    CScriptRef* function = FunctionObjectOf(vmv::Load(sp));
    CCode* code = MethodCode(function, n);
    if (!code) return nullptr;
    const RValue selfValue = vmv::Load(sp + kVMValueSize);
    if (RValue_Kind(selfValue) != eRValueKind_object) return nullptr;
    vmv::Release(sp);
    vmv::Release(sp + kVMValueSize);
    return EnterMethod<FromPrepared>(code, AsInstance(selfValue.pObj), n, sp + 2 * kVMValueSize, ctx);
}

// callv: the callee on top, the self below it, the n arguments below those.
u8* CallValue(int n, u8* sp, VMExec* ctx) {
    if (u8* done = CallScriptMethod<false>(n, sp, ctx)) return done;
    const int slots = n + 2;
    RValue callee = vmv::Load(sp);
    RValue made = RValue_Undefined();
    switch (RValue_Kind(callee)) {
        case eRValueKind_number:
        case eRValueKind_int32:
        case eRValueKind_int64:
        case eRValueKind_bool: {
            const std::int32_t index = RValue_ToInt32(&callee);
            const bool builtin = index >= 0 && index < Function_Count();
            const bool script = index >= kFunctionIndexScriptBase && Script_Exists(index);
            if (!builtin && !script) {
                u8* slot = AbandonCall(sp, slots);
                Error_Raise("attempting to call invalid function with script index %d", index);
                return slot;
            }
            RValue scope = RValue_Undefined();
            VM_MakeMethod(&made, ctx->self, ctx->other, &scope, &callee);
            callee = made;
            break;
        }
        default: break;
    }
    CScriptRef* function = FunctionObjectOf(callee);
    // The operands of a call that cannot be made are released before the error leaves.
    if (!function) {
        u8* slot = AbandonCall(sp, slots);
        if (RValue_Kind(callee) == eRValueKind_unset) {
            JS_ThrowReferenceError("Invalid callv target");
        } else if (!VM_BadRefsIgnored()) {
            Error_Raise("Invalid callv target #2");
        }
        return slot;
    }
    if (!function->m_script && !function->m_nativeFunction) {
        u8* slot = AbandonCall(sp, slots);
        Error_Raise("Invalid callv target #1");
        return slot;
    }

    // Self: the bound one, or the value below the callee.
    CInstance* self = nullptr;
    const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(slots) * kVMValueSize;  // distance of the block's end from sp
    std::ptrdiff_t argsAt = 32;                                         // distance of argument 0 from sp
    RefDynamicArrayOfRValue* bound = nullptr;
    if (RValue_Kind(function->m_boundSelf) == eRValueKind_object) {
        self = AsInstance(function->m_boundSelf.pObj);
        bound = BoundArguments(function);
    } else {
        const RValue selfValue = vmv::Load(sp + kVMValueSize);
        switch (RValue_Kind(selfValue)) {
            case eRValueKind_object: self = AsInstance(selfValue.pObj); break;
            case eRValueKind_ptr: self = static_cast<CInstance*>(selfValue.ptr); break;
            default: {
                const std::int32_t id = RValue_ToInt32(&selfValue);
                self = VM_FindFirstInstance(id, ctx->self, ctx->other);
                if (!self) {
                    if (function->m_nativeFunction && !function->m_script) {
                        u8* slot = AbandonCall(sp, slots);
                        Error_Raise("Unable to get object for index %d\n", id);
                        return slot;
                    }
                    self = ctx->self;
                }
                break;
            }
        }
    }
    vmv::Release(sp);
    vmv::Release(sp + kVMValueSize);

    // Bound values go in front of argument 0: into the self and callee slots, then new space.
    if (bound) {
        const int k = bound->m_length;
        if (k > 2) {
            u8* moved = VM_EnsureStackBytes(sp, ctx, static_cast<std::int64_t>(k - 2) * kVMValueSize);
            if (!moved) return sp;
            sp = moved;
        }
        argsAt -= static_cast<std::ptrdiff_t>(k) * kVMValueSize;
        for (int j = 0; j < k; ++j) {
            u8* slot = sp + argsAt + j * kVMValueSize;
            RValue value = RValue_Undefined();
            RValue_Copy(&value, &bound->m_elements[j]);
            vmv::Store(slot, value);
        }
        n += k;
    }

    if (function->m_script) {
        CCode* code = function->m_script->code;
        QVObjectBase* locals = nullptr;
        // A frame that frees its locals and needs no static link gets them made on first use.
        bool pending = false;
        if (code && !(code->flags & kCodeFlagNoLocals)) {
            if (RValue_Kind(function->m_staticValue) == eRValueKind_object || (code->flags & kCodeFlagKeepLocals)) {
                locals = VM_NewLocals(VM_MaxLocals());
                if (RValue_Kind(function->m_staticValue) == eRValueKind_object)
                    locals->m_pPrevObject = function->m_staticValue.pObj;
            } else {
                pending = true;
            }
        }
        const double declared = DeclaredLength(function);
        if (declared > n && declared < 65536.0) {
            const int length = static_cast<int>(declared);
            const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(length - n) * kVMValueSize;
            u8* moved = VM_EnsureStackBytes(sp + argsAt - shift, ctx, 0);
            if (!moved) return sp;
            sp = moved - argsAt + shift;
            std::memmove(sp + argsAt - shift, sp + argsAt, static_cast<std::size_t>(n) * kVMValueSize);
            argsAt -= shift;
            for (int i = n; i < length; ++i) vmv::SetUndefined(sp + argsAt + i * kVMValueSize);
            n = length;
        }
        const int depth = ctx->depth;
        u8* result = VM_CallScriptCode(code, function->m_script->name, n, sp + argsAt, ctx, locals);
        if (ctx->depth > depth) {
            if (locals && !(code->flags & kCodeFlagKeepLocals)) ctx->localsBorrowed = 0;
            if (pending) ctx->localsPending = VM_MaxLocals() + 1;
            SwitchSelf(ctx, self);
        } else if (locals) {
            VM_FreeLocals(locals, false);
        }
        return result;
    }

    RValue result = RValue_Undefined();
    if (!VM_CallNative(function->m_nativeFunction, function->m_name, self, ctx->other, n, sp + argsAt, ctx, &result))
        return sp;
    u8* slot = sp + end - kVMValueSize;
    vmv::StoreResult(slot, result);
    return slot;
}

}  // namespace

u8* VM_CallIndirect(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const int n = static_cast<int>(w & 0xFFFF);
    if (VM_WordType1(w) == eVMType_Variable) return CallValue(n, sp, ctx);
    const std::int32_t f = static_cast<std::int32_t>(*operand);
    if (f == kFunctionIndexFromStack) return CallIndexFromStack(n, sp, ctx);
    if (f >= kFunctionIndexExtensionBase) return CallExtension(f - kFunctionIndexExtensionBase, n, sp, ctx);
    VM_Error(ctx, "attempting to call invalid function with script index %d", f);
    return sp;
}

namespace {

// The site meets another function value (or none checked yet): MethodCode's checks, remembered
// when the function has a "length" cell to watch. Out of line, so that the usual call makes only
// tail calls and saves no registers.
[[gnu::noinline]] u8* CallLocalMethodChecked(const RValue* member, QVObjectBase* self, u32 w, u8* sp,
                                             const u32* operand, VMExec* ctx) {
    const int n = static_cast<int>(operand[5] & 0xFFFF);
    SMethodSite& site = VM_MethodSiteOf(operand);
    CScriptRef* function = FunctionObjectOf(*member);
    CCode* code = MethodCode(function, n);
    site.function = nullptr;
    site.epoch = 0;  // never current: the epoch starts at 1
    site.self = nullptr;
    // MethodCode looked at its "length" cell; without one, nothing is remembered.
    if (code && g_lengthMember.object == function && g_lengthMember.cell) {
        site.function = function;
        site.code = code;
        site.length = g_lengthMember.cell;
        site.epoch = g_lengthMember.epoch;
        site.generation = g_lengthMember.generation;
    }
    if (!code) return VM_CallLocalMethodApart(w, sp, operand, ctx);
    // Where the call alone would run: the caller resumes past it and errors name it.
    ctx->handlerIndex += 3;
    return VM_EnterMethodAt(site.callee, code, n, sp, ctx, AsInstance(self));
}

// The call once the site stands for the function called, as VM_CallLocalMethod makes it.
u8* EnterSiteMethod(SMethodSite& site, QVObjectBase* self, u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const int n = static_cast<int>(operand[5] & 0xFFFF);
    if (VM_MethodSitePads(site, n)) return VM_CallLocalMethodApart(w, sp, operand, ctx);
    // Where the call alone would run: the caller resumes past it and errors name it.
    ctx->handlerIndex += 3;
    return VM_EnterMethodAt(site.callee, site.code, n, sp, ctx, AsInstance(self));
}

}  // namespace

// p's struct, its member through the read's site, then the function checked unless the site
// checked it last.
u8* VM_CallLocalMethodFound(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    QVObjectBase* self = VM_LocalStruct(operand, ctx);
    if (!self) return VM_CallLocalMethodApart(w, sp, operand, ctx);
    const u32* read = operand + 4;  // the member read's operand
    const RValue* member =
        VM_RememberedMemberTaking(VM_MemberSite(read), self, static_cast<std::int32_t>(*read & kVarRefSlotMask));
    if (!member) return VM_CallLocalMethodApart(w, sp, operand, ctx);
    SMethodSite& site = VM_MethodSiteOf(operand);
    const std::uint64_t epoch = g_MemberCells.epoch.load(std::memory_order_relaxed);
    if (!VM_MethodSiteStillCalls(site, member, epoch)) return CallLocalMethodChecked(member, self, w, sp, operand, ctx);
    site.operand = operand;
    site.self = self;
    site.member = member;
    return EnterSiteMethod(site, self, w, sp, operand, ctx);
}

u8* VM_CallValuePrepared(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (u8* done = CallScriptMethod<true>(static_cast<int>(w & 0xFFFF), sp, ctx)) return done;
    return VM_CallIndirect(w, sp, operand, ctx);
}

void VM_InstallCalls() {
    FunctionValues_Install();
    TryMachinery_Install();
    Script_InstallLookups();
}
