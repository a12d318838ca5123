// Sub-codes of the special instruction besides the array references (which the variable
// instructions own): the index check, the array owner, statics initialised once, and the
// nullish test.
#include "zarnith/value/array.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/handlers.h"
#include "zarnith/vm/interpreter.h"
#include "calls_internal.h"
#include "vm_internal.h"
#include "instruction_handlers.h"

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

constexpr std::int32_t kMaxArrayIndex = 32000;

u8* ChkIndex(u32, u8* sp, const u32*, VMExec* ctx) {
    const std::int32_t index = VM_StackRead<std::int32_t>(sp);
    if (index < 0)
        VM_Error(ctx, "Array index must be positive");
    else if (index >= kMaxArrayIndex)
        VM_Error(ctx, "Array index must be < %d", kMaxArrayIndex);
    return sp;
}

u8* SetOwner(u32, u8* sp, const u32*, VMExec* ctx) {
    // A plain frame's return leaves the owner as it finds it, which holds only while the owner is
    // the frame's self: this frame takes the lean return, which gives its caller's self back.
    VM_SelfWillChange(ctx);
    g_CurrentArrayOwner = static_cast<std::int64_t>(VM_StackRead<std::int32_t>(sp));
    return sp + 4;
}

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

u8* IsNullish(u32, u8* sp, const u32*, VMExec*) {
    const RValue v = vmv::Load(sp);
    const std::uint32_t kind = RValue_Kind(v);
    const std::int32_t nullish = (kind == eRValueKind_undefined || (kind == eRValueKind_ptr && !v.ptr)) ? 1 : 0;
    sp -= 4;
    VM_StackWrite(sp, nullish);
    return sp;
}

}  // namespace

namespace vmtable {
constinit const TVMHandler kChkIndex = ChkIndex;
constinit const TVMHandler kSetOwner = SetOwner;
constinit const TVMHandler kIsStaticOk = IsStaticOk;
constinit const TVMHandler kSetStatic = SetStatic;
constinit const TVMHandler kIsNullish = IsNullish;
}  // namespace vmtable
