// The variants of "conv" the core does not make itself: to-bool (bit 0 of the variant),
// to-number (bit 1), and the conversion of a refused ".v" item after its error was silenced.
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/value_text.h"
#include "zarnith/vm/handlers.h"
#include "operators_internal.h"

namespace vmop {
namespace {

u8* ConvToBool(u32 w, u8* sp, VMExec* ctx) {
    SHeld item;
    u8* p = VM_StackItemToValue(&item.v, VM_WordType1(w), sp);
    if (item.Kind() == eRValueKind_unset) return NotFound(ctx, "could not find lhs variable on conv", p);
    const std::int32_t b = JS_ToBoolean(&item.v) ? 1 : 0;
    p -= 4;
    VM_StackWrite(p, b);
    return p;
}

u8* ConvToNumber(u32 w, u8* sp, VMExec* ctx) {
    SHeld item;
    u8* p = VM_StackItemToValue(&item.v, VM_WordType1(w), sp);
    if (item.Kind() == eRValueKind_unset) return NotFound(ctx, "could not find lhs variable on conv", p);
    RValue n = RValue_Number(0);
    if (ConvertOrReport(JS_ToNumber(&n, &item.v, false), "DoConv - could not convert expr to a number"))
        return EndWithoutResult(ctx, p);
    return PushValueNumber(p, NumberOf(n));
}

// Errors silenced: the refused value still converts the way builtin arguments do, so the
// stack keeps its shape for the few instructions that may still look at it.
u8* ConvRefusedValue(u32 w, u8* sp) {
    const int to = VM_WordType2(w);
    if (to == V) return sp;
    SHeld item;
    item.v = vmv::Load(sp);
    u8* p = sp + kVMValueSize;
    switch (to) {
        case D: p -= 8; VM_StackWrite(p, Arg_GetReal(&item.v, 0)); break;
        case F: p -= 4; VM_StackWrite(p, Arg_GetFloat(&item.v, 0)); break;
        case I: p -= 4; VM_StackWrite(p, Arg_GetInt32(&item.v, 0)); break;
        case L: p -= 8; VM_StackWrite(p, Arg_GetInt64(&item.v, 0)); break;
        case B: p -= 4; VM_StackWrite<std::int32_t>(p, Arg_GetBool(&item.v, 0) ? 1 : 0); break;
        default: {
            SValueText text;
            SValueTextScope scope{&text};
            RValue_AppendAsString(&text, &item.v);
            p -= 8;
            VM_StackWrite(p, RefCountedString::Create(text.m_start ? text.m_start : ""));
            break;
        }
    }
    return p;
}

}  // namespace

u8* ConvVariants(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const int variant = VM_WordVariant(w);
    if (variant & 1) return ConvToBool(w, sp, ctx);
    if (variant & 2) return ConvToNumber(w, sp, ctx);
    // Bits 2 and 3 alone select the typed conversion.
    if (variant != 0) return VM_Conv(w & ~0x0F00u, sp, operand, ctx);
    return ConvRefusedValue(w, sp);
}

}  // namespace vmop
