// Handlers of the constant pushes, popz, the conversions between the number types, branches,
// ret and exit, calls of builtins and scripts by constant index, and the break dispatcher.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/scratch_buffer.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/handlers.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/string_parse.h"
#include "zarnith/vm/string_table.h"
#include "calls_internal.h"
#include "instruction_handlers.h"
#include "operators_internal.h"
#include "vm_internal.h"

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

TVMHandler g_breakHandlers[11];  // codes 0 .. -10

// ---------------------------------------------------------------- constant pushes

u8* PushDouble(u32, u8* sp, const u32* operand, VMExec*) {
    sp -= 8;
    std::memcpy(sp, operand, 8);
    return sp;
}

constexpr TVMHandler Push4 = VM_Push4;
constexpr TVMHandler PushImmediate = VM_PushImmediate;

u8* PushString(u32, u8* sp, const u32* operand, VMExec*) {
    sp -= 8;
    // An index outside the table gives the empty string rather than a read outside it.
    VM_StackWrite(sp, VM_StringConstant(static_cast<std::int32_t>(*operand)));
    return sp;
}

u8* PushDebugString(u32, u8* sp, const u32* operand, VMExec*) {
    const char* text = VM_GetDebuggerString(static_cast<std::int32_t>(*operand));
    sp -= 8;
    // Like the string table's pushes: an index outside the table gives the empty string.
    RefCountedString* record = RefCountedString::Create(text ? text : "");
    VM_StackWrite(sp, record);
    return sp;
}

u8* PushNothing(u32, u8* sp, const u32*, VMExec*) { return sp; }

TVMHandler ConstantPushFor(u32 w) {
    switch (VM_WordType1(w)) {
        case eVMType_Double:
        case eVMType_Long: return PushDouble;
        case eVMType_Float:
        case eVMType_Int:
        case eVMType_Bool: return Push4;
        case eVMType_Error: return PushImmediate;
        case eVMType_String: return PushString;
        case eVMType_DebugString: return PushDebugString;
        case eVMType_Variable: return nullptr;
        default: return PushNothing;
    }
}

u8* DoPushConstant(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const int type = VM_WordType1(w);
    if (type == eVMType_Variable) return VM_UnknownInstruction(w, sp, operand, ctx);
    if (!VM_WordHasOperand(w) && type != eVMType_Error && g_VMTypeSlotSize[type] != 0) {
        // No operand word follows: the constant is zero rather than the next instruction.
        static const u32 zero[2] = {0, 0};
        operand = zero;
    }
    return ConstantPushFor(w)(w, sp, operand, ctx);
}

TVMHandler ChoosePush(u32 w, const u32*) {
    if (!VM_WordHasOperand(w)) return nullptr;
    return ConstantPushFor(w);
}

// ---------------------------------------------------------------- popz and break

u8* PopZ(u32 w, u8* sp, const u32*, VMExec*) {
    switch (VM_WordType1(w)) {
        case eVMType_Variable:
            if (vmv::Kind(sp) == eRValueKind_unset) VM_ThrowReferenceError("DoPopNull : Could not find variable");
            vmv::Release(sp);
            return sp + kVMValueSize;
        case eVMType_String:
            if (auto* s = VM_StackRead<RefCountedString*>(sp)) s->Release();
            return sp + 8;
        case eVMType_Double:
        case eVMType_Long: return sp + 8;
        case eVMType_Float:
        case eVMType_Int:
        case eVMType_Bool: return sp + 4;
        default: return sp;
    }
}

u8* Break(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const int code = VM_WordImm16(w);
    if (code <= 0 && code >= -10) {
        if (TVMHandler h = g_breakHandlers[-code]) return h(w, sp, operand, ctx);
    }
    VM_Error(ctx, "Unhandled break instruction %08x", w & 0xFFFF);
    return sp;
}

// Slots 30 and 31 share one handler: words from 0xFF000000 are breaks.
u8* PopZOrBreak(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    return w >= 0xFF000000u ? Break(w, sp, operand, ctx) : PopZ(w, sp, operand, ctx);
}

// "popz.v" of a value that copies as its bits (a method's undefined result, a number): only
// dropped.
u8* PopZValue(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (VM_CopiesAsBits(VM_StackRead<std::uint32_t>(sp + 12))) return sp + kVMValueSize;
    return PopZ(w, sp, operand, ctx);
}

}  // namespace

// The same, then the entry after it run at once (its word follows popz's), as the loop would:
// a call's dropped result is popped on the way back into the caller's next instruction.
u8* VM_PopZValueThenNext(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (__builtin_expect(!VM_CopiesAsBits(VM_StackRead<std::uint32_t>(sp + 12)), 0)) {
        sp = PopZ(w, sp, operand, ctx);
        if (ctx->moved) return sp;
    } else {
        sp += kVMValueSize;
    }
    return VM_RunEntry(ctx->handlerIndex, operand, sp, ctx);
}

namespace {

TVMHandler ChoosePopZOrBreak(u32 w, const u32*) {
    if (w >= 0xFF000000u) return Break;
    return VM_WordType1(w) == eVMType_Variable ? PopZValue : PopZ;
}

// ---------------------------------------------------------------- conversions

// Conversions to integers take the x86 result for values out of range (and NaN): the
// smallest integer.
std::int32_t ToInt32(double d) {
    if (!(d > -2147483649.0 && d < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(d);
}
std::int64_t ToInt64(double d) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// An item read by its "from" class.
struct SConvSource {
    int cls;  // eVMType_Double, _Float, _Int, _Long, _Bool or _String
    double d;
    float f;
    std::int32_t i;
    std::int64_t l;
    RefCountedString* s;  // holds the item's reference
};

// Drops the reference of a string item once its text has been used, also when a parse error
// leaves by an exception.
struct SStringRelease {
    RefCountedString* s;
    ~SStringRelease() {
        if (s) s->Release();
    }
};

u8* PushNewString(u8* sp, const char* text) {
    sp -= 8;
    VM_StackWrite(sp, RefCountedString::Create(text));
    return sp;
}

u8* WriteConverted(const SConvSource& src, int to, u8* sp, VMExec* ctx) {
    if (src.cls == eVMType_String) {
        if (to == eVMType_String) {
            sp -= 8;
            VM_StackWrite(sp, src.s);
            return sp;
        }
        if (to == eVMType_Variable) {
            sp -= kVMValueSize;
            vmv::Set(sp, reinterpret_cast<std::uint64_t>(src.s), eRValueKind_string);
            return sp;
        }
        SStringRelease release{src.s};
        const char* text = (src.s && src.s->m_text) ? src.s->m_text : "";
        SConvSource parsed{eVMType_Double, 0, 0, 0, 0, nullptr};
        switch (to) {
            case eVMType_Double:
            case eVMType_Float: parsed.d = VM_ParseDouble(text, true, nullptr); break;
            case eVMType_Int:
            case eVMType_Long:
                parsed.cls = eVMType_Long;
                parsed.l = VM_ParseInt64(text, true, nullptr);
                break;
            case eVMType_Bool:
                parsed.cls = eVMType_Bool;
                parsed.i = VM_ParseBool(text, true, nullptr) ? 1 : 0;
                break;
            default: break;
        }
        return WriteConverted(parsed, to, sp, ctx);
    }
    switch (to) {
        case eVMType_Double: {
            double v = src.cls == eVMType_Double ? src.d
                       : src.cls == eVMType_Float ? static_cast<double>(src.f)
                       : src.cls == eVMType_Int   ? static_cast<double>(src.i)
                       : src.cls == eVMType_Long  ? static_cast<double>(src.l)
                                                  : (src.i ? 1.0 : 0.0);
            sp -= 8;
            VM_StackWrite(sp, v);
            return sp;
        }
        case eVMType_Float: {
            float v = src.cls == eVMType_Double ? static_cast<float>(src.d)
                      : src.cls == eVMType_Float ? src.f
                      : src.cls == eVMType_Int   ? static_cast<float>(src.i)
                      : src.cls == eVMType_Long  ? static_cast<float>(src.l)
                                                 : (src.i ? 1.0f : 0.0f);
            sp -= 4;
            VM_StackWrite(sp, v);
            return sp;
        }
        case eVMType_Int: {
            std::int32_t v = src.cls == eVMType_Double ? ToInt32(src.d)
                             : src.cls == eVMType_Float ? ToInt32(src.f)
                             : src.cls == eVMType_Int   ? src.i
                             : src.cls == eVMType_Long  ? static_cast<std::int32_t>(static_cast<std::uint32_t>(src.l))
                                                        : (src.i ? 1 : 0);
            sp -= 4;
            VM_StackWrite(sp, v);
            return sp;
        }
        case eVMType_Long: {
            std::int64_t v = src.cls == eVMType_Double ? ToInt64(src.d)
                             : src.cls == eVMType_Float ? ToInt64(src.f)
                             : src.cls == eVMType_Int   ? static_cast<std::int64_t>(src.i)
                             : src.cls == eVMType_Long  ? src.l
                                                        : (src.i ? 1 : 0);
            sp -= 8;
            VM_StackWrite(sp, v);
            return sp;
        }
        case eVMType_Bool: {
            std::int32_t v = src.cls == eVMType_Double ? (src.d > 0.5)
                             : src.cls == eVMType_Float ? (src.f > 0.5f)
                             : src.cls == eVMType_Int   ? (src.i > 0)
                             : src.cls == eVMType_Long  ? (src.l > 0)
                                                        : (src.i != 0);
            sp -= 4;
            VM_StackWrite(sp, v);
            return sp;
        }
        case eVMType_String: {
            char text[64];
            switch (src.cls) {
                case eVMType_Double: std::snprintf(text, sizeof(text), "%g", src.d); break;
                case eVMType_Float: std::snprintf(text, sizeof(text), "%g", static_cast<double>(src.f)); break;
                case eVMType_Int: std::snprintf(text, sizeof(text), "%d", src.i); break;
                case eVMType_Long: std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(src.l)); break;
                default: std::snprintf(text, sizeof(text), "%s", src.i ? "true" : "false"); break;
            }
            return PushNewString(sp, text);
        }
        case eVMType_Variable: {
            sp -= kVMValueSize;
            switch (src.cls) {
                case eVMType_Double: vmv::SetNumber(sp, src.d); break;
                case eVMType_Float: vmv::SetNumber(sp, src.f); break;
                case eVMType_Int: vmv::SetNumber(sp, src.i); break;
                case eVMType_Long: vmv::Set(sp, static_cast<std::uint64_t>(src.l), eRValueKind_int64); break;
                default: {
                    double b = src.i ? 1.0 : 0.0;
                    std::uint64_t bits;
                    std::memcpy(&bits, &b, 8);
                    vmv::Set(sp, bits, eRValueKind_bool);
                    break;
                }
            }
            return sp;
        }
        default:
            VM_Error(ctx, "DoConv :: Execution Error");
            return sp;
    }
}

u8* ConvExtended(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    return vmop::ConvVariants(w, sp, operand, ctx);
}

// A ".v" item of a kind the conversion refuses. With errors silenced VM_Error returns, and the
// extension still converts the item.
u8* ConvRefused(u32 w, u8* sp, const u32* operand, VMExec* ctx, const char* message) {
    VM_Error(ctx, "%s", message);
    return vmop::ConvVariants(w, sp, operand, ctx);
}

u8* DoConv(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const int from = VM_WordType1(w);
    const int to = VM_WordType2(w);
    if (VM_WordVariant(w) != 0) return ConvExtended(w, sp, operand, ctx);
    if (from > eVMType_String || to > eVMType_String) {
        VM_Error(ctx, "DoConv :: Execution Error");
        return sp;
    }
    SConvSource src{from, 0, 0, 0, 0, nullptr};
    if (from == eVMType_Variable) {
        switch (vmv::Kind(sp)) {
            case eRValueKind_number:
            case eRValueKind_bool:
                src.cls = eVMType_Double;
                src.d = vmv::Double(sp);
                break;
            case eRValueKind_int32:
            case eRValueKind_ref:
                src.cls = eVMType_Int;
                src.i = VM_StackRead<std::int32_t>(sp);
                break;
            case eRValueKind_int64:
            case eRValueKind_ptr:
            case eRValueKind_object:
                src.cls = eVMType_Long;
                src.l = VM_StackRead<std::int64_t>(sp);
                break;
            case eRValueKind_string:
                src.cls = eVMType_String;
                src.s = VM_StackRead<RefCountedString*>(sp);
                break;
            case eRValueKind_undefined:
            case eRValueKind_null:
                if (to != eVMType_Bool) return ConvRefused(w, sp, operand, ctx, "DoConv :1: illegal undefined/null use");
                src.cls = eVMType_Bool;
                src.i = VM_StackRead<std::int32_t>(sp);
                break;
            case eRValueKind_unset: VM_Error(ctx, "DoConv :1: Could not find variable"); return sp;
            case eRValueKind_array: return ConvRefused(w, sp, operand, ctx, "DoConv :1: illegal array use");
            default: return ConvRefused(w, sp, operand, ctx, "DoConv :1: Malformed variable");
        }
        sp += kVMValueSize;
    } else {
        switch (from) {
            case eVMType_Double: src.d = VM_StackRead<double>(sp); sp += 8; break;
            case eVMType_Float: src.f = VM_StackRead<float>(sp); sp += 4; break;
            case eVMType_Int:
            case eVMType_Bool: src.i = VM_StackRead<std::int32_t>(sp); sp += 4; break;
            case eVMType_Long: src.l = VM_StackRead<std::int64_t>(sp); sp += 8; break;
            case eVMType_String: src.s = VM_StackRead<RefCountedString*>(sp); sp += 8; break;
            default: break;
        }
    }
    return WriteConverted(src, to, sp, ctx);
}

// The conversions the prepared code uses most, without the table walk.
u8* ConvIntToValue(u32, u8* sp, const u32*, VMExec*) {
    const std::int32_t i = VM_StackRead<std::int32_t>(sp);
    sp -= 12;
    vmv::SetNumber(sp, i);
    return sp;
}

u8* ConvDoubleToValue(u32, u8* sp, const u32*, VMExec*) {
    const double d = VM_StackRead<double>(sp);
    sp -= 8;
    vmv::SetNumber(sp, d);
    return sp;
}

u8* ConvBoolToValue(u32, u8* sp, const u32*, VMExec*) {
    const double b = VM_StackRead<std::int32_t>(sp) ? 1.0 : 0.0;
    sp -= 12;
    std::uint64_t bits;
    std::memcpy(&bits, &b, 8);
    vmv::Set(sp, bits, eRValueKind_bool);
    return sp;
}

u8* ConvIntToBool(u32, u8* sp, const u32*, VMExec*) {
    VM_StackWrite<std::int32_t>(sp, VM_StackRead<std::int32_t>(sp) > 0);
    return sp;
}

u8* ConvDoubleToBool(u32, u8* sp, const u32*, VMExec*) {
    const double d = VM_StackRead<double>(sp);
    sp += 4;
    VM_StackWrite<std::int32_t>(sp, d > 0.5);
    return sp;
}

u8* ConvDoubleToInt(u32, u8* sp, const u32*, VMExec*) {
    const double d = VM_StackRead<double>(sp);
    sp += 4;
    VM_StackWrite<std::int32_t>(sp, ToInt32(d));
    return sp;
}

u8* ConvIntToDouble(u32, u8* sp, const u32*, VMExec*) {
    const std::int32_t i = VM_StackRead<std::int32_t>(sp);
    sp -= 4;
    VM_StackWrite<double>(sp, i);
    return sp;
}

// A value that is a number or a bool (the common case) without the kind table.
u8* ConvValueToBool(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const std::uint32_t kind = vmv::Kind(sp);
    if (kind != eRValueKind_number && kind != eRValueKind_bool) return DoConv(w, sp, operand, ctx);
    const double d = vmv::Double(sp);
    sp += 12;
    VM_StackWrite<std::int32_t>(sp, d > 0.5);
    return sp;
}

u8* ConvValueToDouble(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const std::uint32_t kind = vmv::Kind(sp);
    if (kind != eRValueKind_number && kind != eRValueKind_bool) return DoConv(w, sp, operand, ctx);
    const double d = vmv::Double(sp);
    sp += 8;
    VM_StackWrite<double>(sp, d);
    return sp;
}

// A number (or bool) to an int, as an array index is made.
u8* ConvValueToInt(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const std::uint32_t kind = vmv::Kind(sp);
    if (kind != eRValueKind_number && kind != eRValueKind_bool) return DoConv(w, sp, operand, ctx);
    const double d = vmv::Double(sp);
    sp += 12;
    VM_StackWrite<std::int32_t>(sp, ToInt32(d));
    return sp;
}

// "push.e k; conv.i.v": k pushed as a number value at once.
u8* PushImmediateValue(u32 w, u8* sp, const u32*, VMExec*) {
    sp -= kVMValueSize;
    vmv::SetNumber(sp, VM_WordImm16(w));
    return sp;
}

// The same, then the entry after it run at once (its word follows the conversion's), so that a
// run of entries that each run the next (a call's argument, the call, the callee's entries)
// goes on without the loop. The loop runs that entry where the stack must grow first, or once
// the chain's budget is spent (a long run of constants, each a native frame in a Debug build).
u8* PushImmediateValueThenNext(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    sp -= kVMValueSize;
    vmv::SetNumber(sp, VM_WordImm16(w));
    const std::int32_t next = ctx->handlerIndex + 1;
    if (__builtin_expect(sp < ctx->stackLimit || ctx->chainBudget == 0, 0)) {
        ctx->handlerIndex = next;
        VM_MarkMoved(ctx);
        return sp;
    }
    ctx->chainBudget -= 1;
    return VM_RunEntry(next, operand + 1, sp, ctx);
}

TVMHandler ChooseConv(u32 w, const u32*) {
    if (VM_WordVariant(w) != 0) return nullptr;
    const int from = VM_WordType1(w), to = VM_WordType2(w);
    switch (from * 16 + to) {
        case eVMType_Int * 16 + eVMType_Variable: return ConvIntToValue;
        case eVMType_Double * 16 + eVMType_Variable: return ConvDoubleToValue;
        case eVMType_Bool * 16 + eVMType_Variable: return ConvBoolToValue;
        case eVMType_Int * 16 + eVMType_Bool: return ConvIntToBool;
        case eVMType_Double * 16 + eVMType_Bool: return ConvDoubleToBool;
        case eVMType_Double * 16 + eVMType_Int: return ConvDoubleToInt;
        case eVMType_Int * 16 + eVMType_Double: return ConvIntToDouble;
        case eVMType_Variable * 16 + eVMType_Bool: return ConvValueToBool;
        case eVMType_Variable * 16 + eVMType_Double: return ConvValueToDouble;
        case eVMType_Variable * 16 + eVMType_Int: return ConvValueToInt;
        default: return nullptr;
    }
}

// ---------------------------------------------------------------- branches

}  // namespace

u8* VM_Jump(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const std::int32_t target = VM_PcOfOperand(ctx, operand) + VM_WordBranchBytes(w);
    std::int32_t index;
    // A target outside the block or inside an operand would send the loop anywhere.
    if (static_cast<u32>(target) > static_cast<u32>(ctx->buffer->size) || (index = ctx->buffer->indexOfPc[target >> 2]) < 0) {
        VM_Error(ctx, "Branch target %08x is not an instruction", static_cast<unsigned>(target));
        return sp;
    }
    VM_MoveTo(ctx, target, index);
    return sp;
}

u8* VM_BranchAlways(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    VM_CountBranch();
    return VM_Jump(w, sp, operand, ctx);
}

u8* VM_BranchPrepared(u32, u8* sp, const u32*, VMExec*) {
    VM_CountBranch();
    return sp;
}

namespace {

constexpr TVMHandler DoBt = VM_BranchIf<true>;
constexpr TVMHandler DoBf = VM_BranchIf<false>;

// ---------------------------------------------------------------- ret and exit

u8* DoRet(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const int type = VM_WordType1(w);
    int width = g_VMTypeSlotSize[type];
    if (type == eVMType_DebugString || type >= eVMType_Delete) width = 0;
    if (type == eVMType_Error) {
        sp -= kVMValueSize;
        vmv::SetUndefined(sp);
        width = kVMValueSize;
    }
    if (ctx->depth <= 0) {
        VM_EndCodeAt(ctx, operand);
        return sp;
    }
    VMCallFrame* f = ctx->frame;
    if (f && VM_IsFrameRecord(f) && !f->callerCode) {
        ctx->depth -= 1;
        return reinterpret_cast<u8*>(f) + sizeof(VMCallFrame);
    }
    // Fixed-size copies: a variable length would become a slow block move.
    if (width == kVMValueSize) {
        const RValue value = vmv::Load(sp);
        u8* slot = VM_PopFrame(sp, ctx) - kVMValueSize;
        vmv::Store(slot, value);
        return slot;
    }
    const std::uint64_t value = width == 8 ? VM_StackRead<std::uint64_t>(sp) : width == 4 ? VM_StackRead<std::uint32_t>(sp) : 0;
    u8* slot = VM_PopFrame(sp, ctx) - kVMValueSize;
    if (width == 8) VM_StackWrite<std::uint64_t>(slot, value);
    if (width == 4) VM_StackWrite<std::uint32_t>(slot, static_cast<std::uint32_t>(value));
    return slot;
}

TVMHandler ChooseRet(u32 w, const u32*) { return VM_WordType1(w) == eVMType_Variable ? VM_ReturnValue : nullptr; }

// The read apart and the return after it, as the loop would run them.
[[gnu::noinline]] u8* ReturnArgumentSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    sp = VM_PushArgumentSlow(w, sp, operand, ctx);
    if (ctx->moved) return sp;
    ++ctx->handlerIndex;
    return VM_ReturnValue(operand[1], sp, operand + 2, ctx);
}

u8* DoExit(u32, u8* sp, const u32* operand, VMExec* ctx) {
    if (ctx->depth <= 0) {
        VM_EndCodeAt(ctx, operand);
        return sp;
    }
    u8* slot = VM_PopFrame(sp, ctx) - kVMValueSize;
    vmv::SetUndefined(slot);
    return slot;
}

// ---------------------------------------------------------------- calls

// The arguments of a call that has ended. Plain values stay as they are in the freed slots;
// only a counted one is released (and its slot left undefined).
inline void ReleaseArguments(u8* args, int n) {
    for (int i = 0; i < n; ++i) {
        u8* slot = args + i * kVMValueSize;
        // Numbers first: most arguments are, and need the one test.
        if (__builtin_expect(vmv::Kind(slot) == eRValueKind_number, 1)) continue;
        if (__builtin_expect(RValue_NeedsRelease(vmv::Load(slot)), 0)) vmv::Release(slot);
    }
}

// Where VM_AlignArgs put the arguments of the block at `block` (4-byte aligned): found again
// rather than kept across the routine, which leaves a register for what the call restores.
inline u8* AlignedArgsAt(u8* block) { return block - (reinterpret_cast<std::uintptr_t>(block) & 7); }

// What a builtin call set, back as it was before the call.
[[gnu::always_inline]] inline void RestoreAfterBuiltin(std::int32_t owners, const char* builtin, std::int64_t arrayOwner,
                                                     u8* stackArgs) {
    if (__builtin_expect(g_GCOwners.m_count != owners, 0)) g_GCOwners.m_count = owners;
    g_CurrentBuiltinName = builtin;
    // Written only when the routine changed it (few do): a write on every call would make each
    // call's read of it wait for the last call's write.
    if (__builtin_expect(g_CurrentArrayOwner != arrayOwner, 0)) g_CurrentArrayOwner = arrayOwner;
    g_VMBuiltinStackArgs = stackArgs;
}

// The body of every native call, inlined into the builtin call so that the usual call makes one
// call, the routine's. Around the routine: an empty collector owner, the current builtin and its
// arguments, and the current builtin and the array owner restored when it returns or throws. The
// saved values are restored by hand on both ways out, so each is kept once across the call.
[[gnu::always_inline]] inline bool CallNativeInline(TRoutine routine, const char* name, CInstance* self,
                                                   CInstance* other, int n, u8* block, VMExec* ctx, RValue* result) {
    // Builtins take an 8-byte aligned argument array: lower the block by 4 bytes when needed.
    u8* args = VM_AlignArgs(block, n);
    const char* const savedBuiltin = g_CurrentBuiltinName;
    // Of what the call keeps across the routine, this one is only compared, never written back:
    // kept in memory, it leaves the registers to those written back on every call (a spilled
    // one makes the next call's read of it wait on two writes, not one).
    const volatile std::int64_t savedOwner = g_CurrentArrayOwner;
    u8* const savedArgs = g_VMBuiltinStackArgs;
    // The owner stack goes back to its depth before the call: the count read for the push is
    // kept rather than read again and clamped. The empty owner is pushed only over an owner:
    // over an empty stack or another empty owner the top already reads null, and the stores
    // saved are on every call's path.
    const std::int32_t savedOwners = g_GCOwners.m_count;
    if (savedOwners != 0 && g_GCOwners.m_entries[savedOwners - 1] != nullptr) GC_PushOwner(nullptr);
    g_CurrentBuiltinName = name;
    g_VMBuiltinStackArgs = block;
    try {
        routine(*result, self, other, n, reinterpret_cast<RValue*>(args));
    } catch (...) {
        // A runtime error leaves the call: its arguments go with it.
        ReleaseArguments(AlignedArgsAt(block), n);
        RestoreAfterBuiltin(savedOwners, savedBuiltin, savedOwner, savedArgs);
        throw;
    }
    RestoreAfterBuiltin(savedOwners, savedBuiltin, savedOwner, savedArgs);
    // Mostly this context still: written only when a script the routine ran left another.
    if (__builtin_expect(g_pCurrentExec != ctx, 0)) g_pCurrentExec = ctx;
    ScratchBuffer_Reset();
    // The arguments are this call's even when a throw left it: the thrown value holds its own
    // reference, and the catch only moves the stack pointer.
    ReleaseArguments(AlignedArgsAt(block), n);
    return !g_Unwinding;
}

// The builtin `index` called on the `n` arguments at sp, its result left in `result` (which
// holds undefined before); false where the call raised or a throw passes. `index` is never
// negative (the call's operand, tested when the call was prepared or made); the table may have
// changed since, so the count is tested here.
[[gnu::always_inline]] inline bool CallBuiltinForResult(int index, int n, u8* sp, VMExec* ctx, RValue* result) {
    if (__builtin_expect(static_cast<unsigned>(index) >= static_cast<unsigned>(Function_Count()), 0) ||
        __builtin_expect(!g_BuiltinFunctions[index].function, 0)) {
        VM_Error(ctx, "attempting to call invalid function with script index %d", index);
        return false;
    }
    const SBuiltinFunction& entry = g_BuiltinFunctions[index];
    return CallNativeInline(entry.function, entry.name, ctx->self, ctx->other, n, sp, ctx, result);
}

// Where a call of n arguments at sp leaves its result.
constexpr u8* BuiltinResultSlot(u8* sp, int n) { return n > 0 ? sp + (n - 1) * kVMValueSize : sp - kVMValueSize; }

[[gnu::always_inline]] inline u8* CallBuiltinUnprofiled(int index, int n, u8* sp, VMExec* ctx) {
    RValue result = RValue_Undefined();
    if (!CallBuiltinForResult(index, n, sp, ctx, &result)) return sp;
    u8* slot = BuiltinResultSlot(sp, n);
    vmv::StoreResult(slot, result);
    return slot;
}

// Kept out of line so that the usual call carries nothing of the profiler but the flag test.
[[gnu::noinline]] u8* CallBuiltinProfiled(int index, int n, u8* sp, VMExec* ctx) {
    const CProfileScope zone(PROFILE_BUILTIN, static_cast<std::uint32_t>(index));
    return CallBuiltinUnprofiled(index, n, sp, ctx);
}

[[gnu::noinline]] bool CallBuiltinForResultProfiled(int index, int n, u8* sp, VMExec* ctx, RValue* result) {
    const CProfileScope zone(PROFILE_BUILTIN, static_cast<std::uint32_t>(index));
    return CallBuiltinForResult(index, n, sp, ctx, result);
}

[[gnu::always_inline]] inline u8* CallBuiltinInline(int index, int n, u8* sp, VMExec* ctx) {
    if (__builtin_expect(Profiler_Active(), 0)) return CallBuiltinProfiled(index, n, sp, ctx);
    return CallBuiltinUnprofiled(index, n, sp, ctx);
}

u8* CallBuiltin(int index, int n, u8* sp, VMExec* ctx) { return CallBuiltinInline(index, n, sp, ctx); }

u8* CallScript(int scriptIndex, int n, u8* sp, VMExec* ctx) {
    return VM_CallScriptIndex(scriptIndex, n, sp, ctx);
}

// The call by constant index as prepared: `N` arguments (-1: as many as the word gives, for
// counts above kBuiltinCallForms - 2), the count known so that the argument steps unroll.
// `ThenNext`: then the entry after it runs at once (its word follows the call's operand), as the
// loop would, one dispatch less per call. A builtin that moved the run (an error that ends the
// code, a throw) leaves the rest to the loop, and so does a stack that must grow first or a
// spent chain budget.
template <int N, bool ThenNext>
u8* BuiltinCallByIndex(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const int n = N >= 0 ? N : static_cast<int>(w & 0xFFFF);
    sp = CallBuiltinInline(static_cast<std::int32_t>(*operand), n, sp, ctx);
    if (!ThenNext) return sp;
    // The loop's index as it ran the call: nothing a builtin runs leaves it changed unless it
    // moved the run.
    const std::int32_t next = ctx->handlerIndex;
    if (__builtin_expect(ctx->moved != 0, 0)) return sp;
    if (__builtin_expect(sp < ctx->stackLimit || ctx->chainBudget == 0, 0)) {
        VM_MarkMoved(ctx);
        return sp;
    }
    ctx->chainBudget -= 1;
    return VM_RunEntry(next, operand + 1, sp, ctx);
}
constexpr int kBuiltinCallForms = 5;  // by argument count 0..3, then any count
constexpr TVMHandler kBuiltinCalls[kBuiltinCallForms][2] = {  // [form][then next]
    {BuiltinCallByIndex<0, false>, BuiltinCallByIndex<0, true>},
    {BuiltinCallByIndex<1, false>, BuiltinCallByIndex<1, true>},
    {BuiltinCallByIndex<2, false>, BuiltinCallByIndex<2, true>},
    {BuiltinCallByIndex<3, false>, BuiltinCallByIndex<3, true>},
    {BuiltinCallByIndex<-1, false>, BuiltinCallByIndex<-1, true>},
};

// ---------------------------------------------------------------- builtin calls of plain items

// "f(x, 1)" as scripts mostly pass arguments: each one a plain local read ("push.v x
// kind=local") or a small constant ("push.e k; conv.i.v"), two words either way, then the call
// by index; and "s += f(...)" (-=, *=) on a local s around such a call. One handler writes the
// arguments straight into their stack slots and calls. A shape: 1..3 arguments, each a local or a
// constant (bit k of the mask set: the k-th pushed is a constant).
constexpr int kItemCallShapes = 14;
constexpr int ItemCallCount(int shape) { return shape < 2 ? 1 : shape < 6 ? 2 : 3; }
constexpr unsigned ItemCallConstants(int shape) {
    return static_cast<unsigned>(shape - ((1 << ItemCallCount(shape)) - 2));
}

// The item's instruction as the loop would run it (the handler index already names its place).
[[gnu::noinline]] u8* PushItemApart(const u32* at, u8* sp, VMExec* ctx) {
    return VM_ChooseHandler(*at, at + 1)(*at, sp, at + 1, ctx);
}

// What the call's result goes to: pushed as the call does (kItemsCall), s in "s += f(...)" (-=,
// *=: the call stands between "push.v s" and "add.v.v; pop.v.v s" of the same plain local s,
// kItemsAdd, kItemsSub, kItemsMul: the operation is the handler's own), or the local x of
// "x = f(...)" ("pop.v.v x" right after the call, kItemsStore).
enum eItemCallForm { kItemsCall, kItemsStore, kItemsAdd, kItemsSub, kItemsMul, kItemCallForms };

// The call of the items at sp (the call's word at `at`, its place in the handler index) and
// what follows it. `sRead`: the operand of the updated local's read, when it held a number
// (null otherwise); its cell is found again after the call, in the frame's cells as they are
// then, so that no more than the context, the stack and the words are kept across the routine.
template <int Form, bool ThenNext>
[[gnu::always_inline]] inline u8* FinishItemsCall(int n, const u32* at, u8* sp, const u32* sRead, VMExec* ctx) {
    const auto builtin = static_cast<std::int32_t>(at[1]);
    const u32* next = at + 2;
    // After the call the index is read back rather than kept across it: nothing a builtin runs
    // leaves it changed unless it moved the run.
    std::int32_t nextIndex;
    if constexpr (Form == kItemsCall) {
        sp = CallBuiltinInline(builtin, n, sp, ctx);
        if (__builtin_expect(ctx->moved != 0, 0)) return sp;
        nextIndex = ctx->handlerIndex;
    } else if constexpr (Form == kItemsStore) {
        RValue result = RValue_Undefined();
        const bool called = __builtin_expect(Profiler_Active(), 0)
                                ? CallBuiltinForResultProfiled(builtin, n, sp, ctx, &result)
                                : CallBuiltinForResult(builtin, n, sp, ctx, &result);
        if (__builtin_expect(!called, 0)) {
            // The store as it stands, from the loop (the index names it).
            if (!ctx->moved) VM_MarkMoved(ctx);
            return sp;
        }
        u8* slot = BuiltinResultSlot(sp, n);
        nextIndex = ctx->handlerIndex + 1;
        ctx->handlerIndex = nextIndex;  // the store's own place
        if (result.kind == eRValueKind_number && result.flags == 0) {
            sp = VM_LocalStoreNumber(result.val, *next, slot + kVMValueSize, next + 1, ctx);
        } else {
            vmv::StoreResult(slot, result);
            sp = VM_LocalStore(*next, slot, next + 1, ctx);
        }
        if (__builtin_expect(ctx->moved != 0, 0)) return sp;
        next += 2;  // past "pop.v.v x"
    } else {
        // The result taken as the routine leaves it, s's number on the stack under the arguments.
        RValue result = RValue_Undefined();
        const bool called = __builtin_expect(Profiler_Active(), 0)
                                ? CallBuiltinForResultProfiled(builtin, n, sp, ctx, &result)
                                : CallBuiltinForResult(builtin, n, sp, ctx, &result);
        u8* slot = BuiltinResultSlot(sp, n);
        RValue* const values = ctx->localValues;
        RValue* const s = sRead && values ? VM_LocalCell(ctx, values, sRead) : nullptr;
        // Both kinds at once: a number's is 0.
        static_assert(eRValueKind_number == 0);
        if (__builtin_expect(!called || !s || (result.kind | s->kind) != 0, 0)) {
            if (!called && ctx->moved) return sp;
            // The operation and the store as they stand, from the loop (the index names them).
            if (called) {
                vmv::StoreResult(slot, result);
                sp = slot;
            }
            VM_MarkMoved(ctx);
            return sp;
        }
        const double a = vmv::Double(slot + kVMValueSize), r = result.val;
        vmv::SetNumber(reinterpret_cast<u8*>(s), Form == kItemsAdd ? a + r : Form == kItemsSub ? a - r : a * r);
        sp = slot + 2 * kVMValueSize;
        next += 3;  // past "add.v.v" and "pop.v.v s"
        nextIndex = ctx->handlerIndex + 2;
    }
    if constexpr (!ThenNext) {
        return sp;
    } else {
        if (__builtin_expect(sp < ctx->stackLimit || ctx->chainBudget == 0, 0)) {
            ctx->handlerIndex = nextIndex;
            VM_MarkMoved(ctx);
            return sp;
        }
        ctx->chainBudget -= 1;
        return VM_RunEntry(nextIndex, next, sp, ctx);
    }
}


template <int Shape, int Form, bool ThenNext>
[[gnu::noinline]] u8* BuiltinCallOfItemsApart(const u32* operand, u8* sp, VMExec* ctx) {
    constexpr bool Update = Form >= kItemsAdd;
    constexpr int n = ItemCallCount(Shape);
    constexpr unsigned constants = ItemCallConstants(Shape);
    const u32* at = operand - 1;
    std::int32_t index = ctx->handlerIndex - 1;
    RValue* values = ctx->localValues;
    // Read once: the stack writes below might otherwise be taken to change it.
    std::intptr_t offsets = ctx->localOffsetsFromWords;
    const auto cellAt = [&](const u32* read) { return VM_LocalCellAt(values, offsets, read); };
    RValue* s = nullptr;  // the updated local's cell, while it holds a number
    if constexpr (Update) {
        if (values) {
            RValue* cell = cellAt(operand);
            if (cell->kind == eRValueKind_number) s = cell;
        }
        if (s) {
            vmv::SetNumber(sp - kVMValueSize, s->val);
            sp -= kVMValueSize;
        } else {
            sp = PushItemApart(at, sp, ctx);
            if (ctx->moved) return sp;
            values = ctx->localValues;
            offsets = ctx->localOffsetsFromWords;
        }
        at += 2;
        index += 1;
    }
    for (int k = 0; k < n; ++k, at += 2) {
        if ((constants >> k) & 1u) {
            sp -= kVMValueSize;
            vmv::SetNumber(sp, VM_WordImm16(*at));
            index += 2;
            continue;
        }
        const RValue* cell = values ? cellAt(at + 1) : nullptr;
        if (__builtin_expect(cell && VM_CopiesAsBits(cell->kind), 1)) {
            vmv::Store(sp - kVMValueSize, *cell);
            sp -= kVMValueSize;
        } else {
            ctx->handlerIndex = index + 1;
            sp = PushItemApart(at, sp, ctx);
            if (ctx->moved) return sp;
            values = ctx->localValues;
            offsets = ctx->localOffsetsFromWords;
        }
        index += 1;
    }
    // The call's own place, for its errors and the builtin's messages.
    ctx->handlerIndex = index + 1;
    return FinishItemsCall<Form, ThenNext>(n, at, sp, s ? operand : nullptr, ctx);
}

// An item's slot written as two 8-byte halves: the payload, then flags and kind together (the
// routine's reads of either take them from the one write in flight).
inline void PutItem(u8* slot, std::uint64_t payload, std::uint64_t flagsAndKind) {
    VM_StackWrite(slot, payload);
    VM_StackWrite(slot + 8, flagsAndKind);
}
inline void PutNumberItem(u8* slot, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    static_assert(eRValueKind_number == 0);
    PutItem(slot, bits, 0);
}
inline void PutCopyItem(u8* slot, const RValue& cell) {
    std::uint64_t flagsAndKind;
    std::memcpy(&flagsAndKind, &cell.flags, 8);
    PutItem(slot, static_cast<std::uint64_t>(cell.v64), flagsAndKind);
}

// Each part does what its instruction does and raises where it would: a local whose value is no
// plain copy is read by its own handler (the whole sequence then runs apart), the builtin sees
// the call's place, a sum the typed operation would not take as two numbers goes back to the loop
// at the operation, and the store is the local store's own. `ThenNext`: then the entry after the
// sequence runs at once, as BuiltinCallByIndex does.
template <int Shape, int Form, bool ThenNext>
u8* BuiltinCallOfItems(u32, u8* sp, const u32* operand, VMExec* ctx) {
    constexpr bool Update = Form >= kItemsAdd;
    constexpr int n = ItemCallCount(Shape);
    constexpr unsigned constants = ItemCallConstants(Shape);
    // The entries the items take: a constant two, a local read one, s's read one.
    constexpr int entries = (Update ? 1 : 0) + n + std::popcount(constants);
    RValue* const values = ctx->localValues;
    if (__builtin_expect(!values, 0)) return BuiltinCallOfItemsApart<Shape, Form, ThenNext>(operand, sp, ctx);
    const std::intptr_t offsets = ctx->localOffsetsFromWords;
    const auto cellAt = [&](const u32* read) { return VM_LocalCellAt(values, offsets, read); };
    const u32* const items = operand - 1 + (Update ? 2 : 0);
    RValue* s = nullptr;
    if constexpr (Update) {
        s = cellAt(operand);
        if (__builtin_expect(s->kind != eRValueKind_number, 0))
            return BuiltinCallOfItemsApart<Shape, Form, ThenNext>(operand, sp, ctx);
    }
    // Every local read a plain copy, or all of them run apart.
    const RValue* cells[n] = {};
    bool plain = true;
    for (int k = 0; k < n; ++k) {
        if ((constants >> k) & 1u) continue;
        cells[k] = cellAt(items + 2 * k + 1);
        plain = plain && VM_CopiesAsBits(cells[k]->kind);
    }
    if (__builtin_expect(!plain, 0)) return BuiltinCallOfItemsApart<Shape, Form, ThenNext>(operand, sp, ctx);
    if constexpr (Update) {
        sp -= kVMValueSize;
        PutNumberItem(sp, s->val);
    }
    for (int k = 0; k < n; ++k) {
        sp -= kVMValueSize;
        if ((constants >> k) & 1u) {
            PutNumberItem(sp, VM_WordImm16(items[2 * k]));
        } else {
            PutCopyItem(sp, *cells[k]);
        }
    }
    // The call's own place, for its errors and the builtin's messages.
    ctx->handlerIndex += entries;
    // Everything after is found from the argument block: the compiler, seeing the sequence's
    // stack end where it began, would otherwise keep the first stack pointer as well, and spill
    // what the call restores for want of a register.
    asm("" : "+r"(sp));
    return FinishItemsCall<Form, ThenNext>(n, items + 2 * n, sp, Update ? operand : nullptr, ctx);
}

template <int Form, bool ThenNext, int... Shapes>
constexpr std::array<TVMHandler, kItemCallShapes> ItemCallForms(std::integer_sequence<int, Shapes...>) {
    return {BuiltinCallOfItems<Shapes, Form, ThenNext>...};
}
template <int Form>
constexpr std::array<TVMHandler, kItemCallShapes> kItemCallsOf[2] = {  // [then next][shape]
    ItemCallForms<Form, false>(std::make_integer_sequence<int, kItemCallShapes>{}),
    ItemCallForms<Form, true>(std::make_integer_sequence<int, kItemCallShapes>{}),
};
constexpr const std::array<TVMHandler, kItemCallShapes>* kItemCalls[kItemCallForms] = {
    kItemCallsOf<kItemsCall>, kItemCallsOf<kItemsStore>, kItemCallsOf<kItemsAdd>, kItemCallsOf<kItemsSub>,
    kItemCallsOf<kItemsMul>};

u8* DoCall(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const int type = VM_WordType1(w);
    if (type == eVMType_Int) {
        const std::int32_t f = static_cast<std::int32_t>(*operand);
        const int n = static_cast<int>(w & 0xFFFF);
        if (f >= 0 && f < kFunctionIndexScriptBase) return CallBuiltin(f, n, sp, ctx);
        if (f >= kFunctionIndexScriptBase && f < kFunctionIndexExtensionBase && f != kFunctionIndexFromStack)
            return CallScript(f - kFunctionIndexScriptBase, n, sp, ctx);
    }
    if (type == eVMType_Int || type == eVMType_Variable) return VM_CallIndirect(w, sp, operand, ctx);
    if (type != eVMType_Int && type != eVMType_Variable) {
        VM_Error(ctx, "DoCall :: Execution Engine type error");
        return sp;
    }
    return VM_UnknownInstruction(w, sp, operand, ctx);
}

TVMHandler ChooseCall(u32 w, const u32* operand) {
    if (VM_WordType1(w) == eVMType_Variable) return VM_CallValuePrepared;
    if (VM_WordType1(w) != eVMType_Int || !VM_WordHasOperand(w)) return nullptr;
    const std::int32_t f = static_cast<std::int32_t>(*operand);
    if (f >= 0 && f < kFunctionIndexScriptBase)
        return kBuiltinCalls[std::min<u32>(w & 0xFFFF, kBuiltinCallForms - 1)][0];
    if (f >= kFunctionIndexScriptBase && f < kFunctionIndexExtensionBase && f != kFunctionIndexFromStack)
        return VM_CallScriptByIndex;
    return nullptr;
}

}  // namespace

bool VM_CallNative(TRoutine routine, const char* name, CInstance* self, CInstance* other, int n, u8* block,
                   VMExec* ctx, RValue* result) {
    return CallNativeInline(routine, name, self, other, n, block, ctx, result);
}

u8* VM_Return(u32 w, u8* sp, const u32* operand, VMExec* ctx) { return DoRet(w, sp, operand, ctx); }

u8* VM_UnknownInstruction(u32 w, u8* sp, const u32*, VMExec* ctx) {
    VM_Error(ctx, "Unknown instruction %08x", w);
    return sp;
}

u8* VM_TruncatedInstruction(u32 w, u8* sp, const u32*, VMExec* ctx) {
    VM_Error(ctx, "Truncated instruction %08x at %08x", w, static_cast<unsigned>(VM_CurrentPc(ctx)));
    return sp;
}

void VM_SetProcessMessages(void (*pump)()) { g_VMState.processMessages = pump; }

void VM_SetBreakHandler(int code, TVMHandler handler) {
    if (code <= 0 && code >= -10) g_breakHandlers[-code] = handler;
}


// "push.v a; ret.v" with a a parameter read: a plain argument goes straight to the return.
u8* VM_ReturnArgument(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const RValue* arg = VM_BitsArgument(operand, ctx);
    if (__builtin_expect(!arg, 0)) return ReturnArgumentSlow(w, sp, operand, ctx);
    ++ctx->handlerIndex;
    return VM_ReturnValueOf(arg, sp, ctx);
}

u8* VM_Conv(u32 w, u8* sp, const u32* operand, VMExec* ctx) { return DoConv(w, sp, operand, ctx); }

TVMHandler VM_PopZThenNext(TVMHandler handler) { return handler == PopZValue ? VM_PopZValueThenNext : nullptr; }
TVMHandler VM_BuiltinCallThenNext(TVMHandler handler) {
    for (const auto& forms : kBuiltinCalls)
        if (handler == forms[0]) return forms[1];
    return nullptr;
}
TVMHandler VM_BuiltinCallOfItemsThenNext(TVMHandler handler) {
    for (const auto* forms : kItemCalls)
        for (int shape = 0; shape < kItemCallShapes; ++shape)
            if (handler == forms[0][static_cast<std::size_t>(shape)]) return forms[1][static_cast<std::size_t>(shape)];
    return nullptr;
}

TVMHandler VM_FuseBuiltinCall(const std::uint32_t* const* at, const TVMHandler* handlers, int available, int* covered) {
    for (int first = 0; first < 2; ++first) {
        // first 1: "push.v s" before the arguments, updated after the call.
        if (first == 1 && (available < 1 || !vmop::IsPlainLocalRead(at[0], handlers[0]))) break;
        int k = first;
        unsigned constants = 0;
        for (int n = 0; n < 3; ++n) {
            // Every item two words, right after the one before.
            if (k >= available || at[k] != at[first] + 2 * n) break;
            if (vmop::IsPlainLocalRead(at[k], handlers[k])) {
                k += 1;
            } else if (k + 1 < available && handlers[k] == VM_PushImmediate && handlers[k + 1] == ConvIntToValue &&
                       at[k + 1] == at[k] + 1) {
                constants |= 1u << n;
                k += 2;
            } else {
                break;
            }
            const int c = k;  // the call, taking the n + 1 items
            if (c >= available || at[c] != at[first] + 2 * (n + 1) || handlers[c] != kBuiltinCalls[n + 1][0]) continue;
            const auto shape = static_cast<std::size_t>((1 << (n + 1)) - 2 + static_cast<int>(constants));
            constexpr std::uint32_t kPlainStore = kVarRefNoIndex | kVarRefKindInImmediate;
            if (first == 0) {
                // "pop.v.v x" of a local, plainly, right after: the result stored.
                if (c + 1 < available && at[c + 1] == at[c] + 2 && VM_IsLocalStore(handlers[c + 1]) &&
                    VM_NamesLocalVariable(*at[c + 1]) && (at[c + 1][1] & kPlainStore) == kPlainStore) {
                    *covered = c + 2;
                    return kItemCalls[kItemsStore][0][shape];
                }
                *covered = c + 1;
                return kItemCalls[kItemsCall][0][shape];
            }
            // "add.v.v; pop.v.v s" (sub, mul) right after, storing the same local plainly.
            int two = 0;
            if (c + 2 >= available || at[c + 1] != at[c] + 2 || at[c + 2] != at[c + 1] + 1 ||
                !vmop::IsValueArithThenLocalStore(vmop::FuseArithmetic(at + c + 1, handlers + c + 1, 2, &two)) ||
                !VM_NamesLocalVariable(*at[c + 2]) || (at[c + 2][1] & kPlainStore) != kPlainStore ||
                ((at[c + 2][1] ^ at[0][1]) & kVarRefSlotMask) != 0)
                break;
            const int op = VM_WordSlot(*at[c + 1]);
            *covered = c + 3;
            return kItemCalls[op == eVMSlot_Add ? kItemsAdd : op == eVMSlot_Sub ? kItemsSub : kItemsMul][0][shape];
        }
    }
    return nullptr;
}

TVMHandler VM_PushConstantThenNext(TVMHandler handler) {
    return handler == PushImmediateValue ? PushImmediateValueThenNext : nullptr;
}

TVMHandler VM_FuseConstantValue(const std::uint32_t* const* at, const TVMHandler* handlers, int available, int* covered) {
    (void)at;
    if (available < 2 || handlers[0] != VM_PushImmediate || handlers[1] != ConvIntToValue) return nullptr;
    *covered = 2;
    return PushImmediateValue;
}

namespace vmtable {
constinit const TVMHandler kPushConstant = DoPushConstant;
constinit const TVMHandlerChooser kChoosePushConstant = ChoosePush;
constinit const TVMHandler kPushImmediate = PushImmediate;
constinit const TVMHandler kConv = DoConv;
constinit const TVMHandlerChooser kChooseConv = ChooseConv;
constinit const TVMHandler kBranch = VM_BranchAlways;
constinit const TVMHandler kBranchTrue = DoBt;
constinit const TVMHandler kBranchFalse = DoBf;
constinit const TVMHandler kCall = DoCall;
constinit const TVMHandlerChooser kChooseCall = ChooseCall;
constinit const TVMHandler kRet = DoRet;
constinit const TVMHandlerChooser kChooseRet = ChooseRet;
constinit const TVMHandler kExit = DoExit;
// A handler installed in the slot in place of the table's one runs every exit.
constinit const TVMHandlerChooser kChooseExit = [](u32, const u32*) -> TVMHandler {
    return VM_GetSlotHandler(eVMSlot_Exit) == kExit ? VM_ExitPrepared : nullptr;
};
constinit const TVMHandler kPopZOrBreak = PopZOrBreak;
constinit const TVMHandlerChooser kChoosePopZOrBreak = ChoosePopZOrBreak;
}  // namespace vmtable
