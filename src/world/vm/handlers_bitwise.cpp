// The bitwise instructions and, or, xor, the shifts shl and shr (bit 15: unsigned), and the
// unary neg and not: typed and dynamic variants, with specialised typed forms of the binary
// ones for double, int32 and number-value operands.
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/vm/handlers.h"
#include "zarnith/vm/string_parse.h"
#include "operator_slots.h"
#include "operators_internal.h"
#include "instruction_handlers.h"

namespace vmop {
namespace {

// In handler-slot order from "and" (slot 14); neg and not have handlers of their own.
enum eBitOp { kAnd = 0, kOr = 1, kXor = 2, kShl = 5, kShr = 6, kBitOpCount = 7 };

// Only shr gives this bit a meaning; the typed path passes it on for shl too, and ComputeShift
// drops it there.
constexpr u32 kUnsignedShift = 0x8000;

// One operator's error texts. The right operand's come first because it is on top of the stack and
// is taken first. The typed path uses the operand and execution texts, the dynamic path the other
// four.
struct SBitTexts {
    SOperandTexts right;
    SOperandTexts left;
    const char* execution;
    const char* notFoundLeft;
    const char* notFoundRight;
    const char* convertLeft;
    const char* convertRight;
};

// The message is built by joining adjacent literals, so the argument has to be a string literal,
// not a pointer.
#define ZARNITH_STRING_ERROR(name) name " :: Execution Engine - Cannot operate on string type"

// The texts are shown to the game exactly as written here, slips included.
const SBitTexts kTexts[kBitOpCount] = {
    {{ZARNITH_OPERAND_ERRORS("DoAnd :1:"), ZARNITH_STRING_ERROR("DoAnd"), ZARNITH_STRING_ERROR("DoAnd")},
     {ZARNITH_OPERAND_ERRORS("DoAnd :2:"), ZARNITH_STRING_ERROR("DoAnd"), ZARNITH_STRING_ERROR("DoAnd")},
     "DoAnd :: Execution Error",
     "could not find variable before '&'",
     "could not find variable after '&'",
     "DoAdd - could not convert lhs expr to a number",
     "DoAdd - could not convert rhs expr to a number"},
    {{ZARNITH_OPERAND_ERRORS("DoOr :1:"), ZARNITH_STRING_ERROR("DoOr"), ZARNITH_STRING_ERROR("DoOr")},
     {ZARNITH_OPERAND_ERRORS("DoOr :2:"), ZARNITH_STRING_ERROR("DoOr"), ZARNITH_STRING_ERROR("DoOr")},
     "DoOr :: Execution Error",
     "could not find variable before '|'",
     "could not find variable after '|'",
     "DoOr - could not convert lhs expr to a number",
     "DoOr - could not convert rhs expr to a number"},
    {{ZARNITH_OPERAND_ERRORS("DoXor :1:"), ZARNITH_STRING_ERROR("DoXor"), ZARNITH_STRING_ERROR("DoXor")},
     {ZARNITH_OPERAND_ERRORS("DoXor :2:"), ZARNITH_STRING_ERROR("DoXor"), ZARNITH_STRING_ERROR("DoXor")},
     "DoXor :: Execution Error",
     "could not find variable before '^'",
     "could not find variable after '^'",
     "DoXor - could not convert lhs expr to a number",
     "DoXor - could not convert rhs expr to a number"},
    {},
    {},
    {{ZARNITH_OPERAND_ERRORS("DoShl ::"), ZARNITH_STRING_ERROR("DoShl"), ZARNITH_STRING_ERROR("DoShl")},
     {ZARNITH_OPERAND_ERRORS("DoShl :2:"), ZARNITH_STRING_ERROR("DoShl"), ZARNITH_STRING_ERROR("DoShl")},
     "DoShl :: Execution Error",
     "could not find variable before '<<'",
     "could not find variable after '<<'",
     "DoOr - could not convert lhs expr to a number",
     "DoOr - could not convert rhs expr to a number"},
    {{ZARNITH_OPERAND_ERRORS("DoShr :1:"), ZARNITH_STRING_ERROR("DoShr"), ZARNITH_STRING_ERROR("DoShr")},
     {ZARNITH_OPERAND_ERRORS("DoShr :2:"), ZARNITH_STRING_ERROR("DoShr"), ZARNITH_STRING_ERROR("DoShr")},
     "DoShr :: Execution Error",
     "could not find variable before '>>'",
     "could not find variable after '>>'",
     "DoOr - could not convert lhs expr to a number #2",
     "DoOr - could not convert rhs expr to a number #2"},
};


// Packs two type codes into one switch label, with order kept: (D, I) and (I, D) differ. Right
// codes must stay below 16 for the labels to be unique.
constexpr int Pair(int left, int right) { return left * 16 + right; }
inline bool IsNumberType(int t) { return t == D || t == I || t == L; }

// A double truncated toward zero; an int32 or bool sign-extended.
inline std::int64_t As64(const SOperand& o) {
    // The last branch reads the 64-bit field for whatever class is left, so callers rule out
    // non-numeric classes first.
    return o.cls == D ? TruncInt64(o.d) : (o.cls == I || o.cls == B) ? static_cast<std::int64_t>(o.i) : o.l;
}

// Anything but and/or is computed as xor, so a shift code must not get here.
std::int64_t Logic(int op, std::int64_t a, std::int64_t b) {
    return op == kAnd ? (a & b) : op == kOr ? (a | b) : (a ^ b);
}

// Returns null on success, otherwise the error text. Two bools give a bool, a double on either
// side gives a double, two int32s an int32, and the remaining number pairs an int64. For example
// 5.9 & 3 truncates to 5 & 3 and gives 1.0.
const char* ComputeLogic(int op, const SOperand& l, const SOperand& r, SResult* out) {
    const char* execution = kTexts[op].execution;
    const int pair = Pair(l.cls, r.cls);
    if (pair == Pair(B, B)) {
        const bool a = l.i != 0, b = r.i != 0;
        *out = BoolResult(op == kAnd ? (a && b) : op == kOr ? (a || b) : (a != b));
        return nullptr;
    }
    if (pair == Pair(B, D) || pair == Pair(D, B)) {
        // A bool and a double can be and-ed or or-ed, but xor has no result for them.
        if (op == kXor) return execution;
        if (op == kOr) {
            // In an or, the bool counts only when it is exactly 1: a stored 2 with 8.7 gives 8.0.
            // The and below uses the bool's full integer instead, so 2 & 6.0 gives 2.0.
            const SOperand& b = l.cls == B ? l : r;
            const SOperand& d = l.cls == B ? r : l;
            *out = DoubleResult(static_cast<double>(TruncInt64(d.d) | (b.i == 1 ? 1 : 0)));
            return nullptr;
        }
        *out = DoubleResult(static_cast<double>(As64(l) & As64(r)));
        return nullptr;
    }
    // A bool paired with an int32 or int64 also ends here, since bool is not among the number
    // types.
    if (!IsNumberType(l.cls) || !IsNumberType(r.cls)) return execution;
    // Working in 64 bits loses nothing for two int32s: their upper halves are copies of the sign,
    // so wrapping the result back is exact.
    const std::int64_t v = Logic(op, As64(l), As64(r));
    if (l.cls == D || r.cls == D) *out = DoubleResult(static_cast<double>(v));
    else if (l.cls == I && r.cls == I) *out = IntResult(Wrap32(v));
    else *out = LongResult(v);
    return nullptr;
}

// Only the low six bits of the count matter: 64 shifts by 0 and -1 by 63. The left shift goes
// through unsigned so that bits pushed out are dropped without signed overflow.
std::int64_t Shift64(bool left, bool logical, std::int64_t value, std::int64_t count) {
    const int c = static_cast<int>(count & 63);
    if (left) return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << c);
    if (logical) return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) >> c);
    return value >> c;
}
// As the 64-bit form, but with five count bits, so 33 shifts by 1. A logical shift of -8 by 1
// gives 2147483644, an arithmetic one -4.
std::int32_t Shift32(bool left, bool logical, std::int32_t value, std::int64_t count) {
    const int c = static_cast<int>(count & 31);
    if (left) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << c);
    if (logical) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) >> c);
    return value >> c;
}

// A shift result as a double: an unsigned shift gives the unsigned value.
inline double ShiftedDouble64(bool logical, std::int64_t v) {
    // The two readings differ only when the top bit survives, which for a logical shift means a
    // masked count of 0.
    return logical ? static_cast<double>(static_cast<std::uint64_t>(v)) : static_cast<double>(v);
}
// Thus -1 shifted logically by 0 becomes 4294967295.0, not -1.0.
inline double ShiftedDouble32(bool logical, std::int32_t v) {
    return logical ? static_cast<double>(static_cast<std::uint32_t>(v)) : static_cast<double>(v);
}

// Returns null on success, otherwise the error text. The pair of classes sets both the width of
// the shift and the class of the result.
const char* ComputeShift(int op, bool logical, const SOperand& l, const SOperand& r, SResult* out) {
    const bool left = op == kShl;
    // Without this a left shift carrying the unsigned bit would have its negative double results
    // read as huge positive ones.
    logical = logical && !left;
    switch (Pair(l.cls, r.cls)) {
        case Pair(D, D):
        case Pair(D, I):
        case Pair(D, L):
        case Pair(L, D):
            *out = DoubleResult(ShiftedDouble64(logical, Shift64(left, logical, As64(l), As64(r))));
            return nullptr;
        // An int32 on the left stays 32 bits wide even though the result is a double: 1 << 33.0
        // masks the count to 1 and gives 2.0, while 1.0 << 33 takes the 64-bit case above and
        // gives 8589934592.0.
        case Pair(I, D):
            *out = DoubleResult(ShiftedDouble32(logical, Shift32(left, logical, l.i, As64(r))));
            return nullptr;
        // An int32 shifted by an int64 count is sign-extended first, so a logical shift of -1 by 1
        // gives 9223372036854775807.
        case Pair(L, I):
        case Pair(I, L):
        case Pair(L, L):
            *out = LongResult(Shift64(left, logical, As64(l), As64(r)));
            return nullptr;
        case Pair(I, I):
            *out = IntResult(Shift32(left, logical, l.i, r.i));
            return nullptr;
        // A bool on either side has no case, so shifting it is an error.
        default: return kTexts[op].execution;
    }
}

// The general typed path: take both operands, classify them, check that the operator accepts the
// declared types, compute, push. From the first check on, p is past both operands, so the error
// exits drop them as well.
u8* BitTyped(int op, u32 w, u8* sp, VMExec* ctx) {
    const SBitTexts& t = kTexts[op];
    // Type 1 belongs to the right operand, which is on top; type 2 to the left one below it.
    const int t1 = VM_WordType1(w), t2 = VM_WordType2(w);
    SOperand r, l;
    u8* p = sp + TakeOperand(&r, t1, sp);
    // Where the left operand starts depends on how many bytes the right one took.
    p += TakeOperand(&l, t2, p);
    ClassifyOperand(&r, false, t.right, ctx);
    ClassifyOperand(&l, false, t.left, ctx);
    // The operator code is added to the slot of "and", so the enum values must keep matching the
    // slot order, gap included.
    if (VM_TypedOperatorResult(eVMSlot_And + op, l.decl, r.decl) < 0) return Fail(ctx, t.execution, p);
    SResult result{};
    const char* error = (op == kShl || op == kShr) ? ComputeShift(op, (w & kUnsignedShift) != 0, l, r, &result)
                                                   : ComputeLogic(op, l, r, &result);
    if (error) return Fail(ctx, error, p);
    // One ".v" operand is enough to make the result a full value rather than a bare typed item.
    return PushResult(p, result, t1 == V || t2 == V);
}

// The dynamic path follows script number rules: both operands are converted to 32-bit integers,
// whatever their kinds, and the result is a number value. Missing variables are reported before
// any conversion starts.
u8* BitDynamic(int op, u32 w, u8* sp, VMExec* ctx) {
    const SBitTexts& t = kTexts[op];
    SHeld left, right;
    u8* p = TakeDynamicOperands(w, sp, &left, &right);
    if (left.Kind() == eRValueKind_unset) return NotFound(ctx, t.notFoundLeft, p);
    if (right.Kind() == eRValueKind_unset) return NotFound(ctx, t.notFoundRight, p);
    const bool logical = op == kShr && (w & kUnsignedShift);
    const char* convertLeft = t.convertLeft;
    const char* convertRight = t.convertRight;
    // The unsigned shift reports conversion failures with texts of its own, in place of those in
    // the table.
    if (logical) {
        convertLeft = "DoOr - could not convert lhs expr to a number #1";
        convertRight = "DoOr - could not convert rhs expr to a number #1";
    }
    RValue a = RValue_Number(0), b = RValue_Number(0);
    // The left operand is converted first, so when both would fail its error is the one reported,
    // and no result is pushed.
    if (ConvertOrReport(logical ? JS_ToUint32(&a, &left.v) : JS_ToInt32(&a, &left.v), convertLeft))
        return EndWithoutResult(ctx, p);
    if (ConvertOrReport(op == kShr ? JS_ToUint32(&b, &right.v) : JS_ToInt32(&b, &right.v), convertRight))
        return EndWithoutResult(ctx, p);
    // The conversions give whole numbers in the int32 or uint32 range.
    const std::int64_t x = static_cast<std::int64_t>(a.val), y = static_cast<std::int64_t>(b.val);
    // Signed and unsigned conversions of one count differ by a multiple of 2^32, so its low five
    // bits are the same either way; -1 shifts by 31.
    const int count = static_cast<int>(y & 31);
    double v;
    switch (op) {
        case kAnd:
        case kOr:
        case kXor: v = Wrap32(Logic(op, x, y)); break;
        // Shifting as unsigned and casting back wraps into the sign: 1 << 31 gives -2147483648.
        case kShl: v = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << count); break;
        default:
            // The unsigned shift keeps its result non-negative: -1 shifted by 0 gives 4294967295.
            v = logical ? static_cast<double>(static_cast<std::uint32_t>(x) >> count)
                        : static_cast<double>(static_cast<std::int32_t>(x) >> count);
            break;
    }
    return PushValueNumber(p, v);
}

// Declared ".d", ".i" and ".v" operands, a ".v" being a number or bool.
template <int Op, int LT, int RT>
u8* FastBits(u32 w, u8* sp, const u32*, VMExec* ctx) {
    // A ".v" operand is read into the double variable, so from here on it is treated as a double.
    constexpr int LC = LT == V ? D : LT;
    constexpr int RC = RT == V ? D : RT;
    // The right operand is on top, so the left one begins after the right one's size.
    const u8* lp = sp + kOperandBytes[RT];
    double rd = 0, ld = 0;
    std::int32_t ri = 0, li = 0;
    // Nothing has been consumed yet, so the general path can start again from the same sp when a
    // ".v" holds another kind.
    if (!FastOperand<RT>(sp, &rd, &ri) || !FastOperand<LT>(lp, &ld, &li)) return BitTyped(Op, w, sp, ctx);
    u8* p = const_cast<u8*>(lp) + kOperandBytes[LT];
    const std::int64_t a = LC == D ? TruncInt64(ld) : li;
    const std::int64_t b = RC == D ? TruncInt64(rd) : ri;
    constexpr bool shift = Op == kShl || Op == kShr;
    const bool logical = Op == kShr && (w & kUnsignedShift);
    // Two int32s take 8 bytes and leave a bare 4-byte int32; every other pairing leaves a double
    // or a number value.
    if constexpr (LC == I && RC == I) {
        const std::int32_t v = shift ? Shift32(Op == kShl, logical, li, ri) : Wrap32(Logic(Op, a, b));
        p -= 4;
        VM_StackWrite(p, v);
        return p;
    } else {
        double v;
        if constexpr (!shift) v = static_cast<double>(Logic(Op, a, b));
        else if constexpr (LC == I) v = ShiftedDouble32(logical, Shift32(Op == kShl, logical, li, b));
        else v = ShiftedDouble64(logical, Shift64(Op == kShl, logical, a, b));
        // p is past both operands, so stepping back by the result's size puts it against the
        // deeper end. For ".d" and ".i", 12 bytes are taken and 8 written, and sp rises by 4.
        if constexpr (LT == V || RT == V) {
            p -= kVMValueSize;
            vmv::SetNumber(p, v);
        } else {
            p -= 8;
            VM_StackWrite(p, v);
        }
        return p;
    }
}

// Rows are the left operand and columns the right, both in the order double, int32, value;
// FastOperandIndices has to number them the same way.
template <int Op>
constexpr TVMHandler kFast[3][3] = {
    {FastBits<Op, D, D>, FastBits<Op, D, I>, FastBits<Op, D, V>},
    {FastBits<Op, I, D>, FastBits<Op, I, I>, FastBits<Op, I, V>},
    {FastBits<Op, V, D>, FastBits<Op, V, I>, FastBits<Op, V, V>},
};

// Picks the specialised handler from the instruction word alone, or null when the word is dynamic
// or has other operand types. The default case means shr, so this may be asked only about the five
// binary bit operators.
TVMHandler ChooseBits(u32 w, const u32*) {
    if (VM_WordVariant(w) != 0) return nullptr;
    int left, right;
    if (!FastOperandIndices(w, &left, &right)) return nullptr;
    switch (VM_WordSlot(w) - eVMSlot_And) {
        case kAnd: return kFast<kAnd>[left][right];
        case kOr: return kFast<kOr>[left][right];
        case kXor: return kFast<kXor>[left][right];
        case kShl: return kFast<kShl>[left][right];
        default: return kFast<kShr>[left][right];
    }
}

// Variant 0 is the typed form and any other the dynamic one; the four handlers below split the
// same way.
u8* DoAnd(u32 w, u8* sp, const u32*, VMExec* ctx) {
    return VM_WordVariant(w) ? BitDynamic(kAnd, w, sp, ctx) : BitTyped(kAnd, w, sp, ctx);
}
u8* DoOr(u32 w, u8* sp, const u32*, VMExec* ctx) {
    return VM_WordVariant(w) ? BitDynamic(kOr, w, sp, ctx) : BitTyped(kOr, w, sp, ctx);
}
u8* DoXor(u32 w, u8* sp, const u32*, VMExec* ctx) {
    return VM_WordVariant(w) ? BitDynamic(kXor, w, sp, ctx) : BitTyped(kXor, w, sp, ctx);
}
u8* DoShl(u32 w, u8* sp, const u32*, VMExec* ctx) {
    return VM_WordVariant(w) ? BitDynamic(kShl, w, sp, ctx) : BitTyped(kShl, w, sp, ctx);
}
u8* DoShr(u32 w, u8* sp, const u32*, VMExec* ctx) {
    return VM_WordVariant(w) ? BitDynamic(kShr, w, sp, ctx) : BitTyped(kShr, w, sp, ctx);
}

// ---------------------------------------------------------------- neg and not

constexpr std::uint64_t kSignBit64 = 0x8000000000000000ull;

// Flipping the sign bit turns 0.0 into -0.0 and leaves the payload of a NaN unchanged.
double Negate(double d) { return BitsToDouble(DoubleToBits(d) ^ kSignBit64); }
// The fraction is dropped before the bits are inverted: 5.7 becomes 5 and gives -6.0.
double Complement(double d) { return static_cast<double>(~TruncInt64(d)); }

// Parses a string operand as a double; after a silenced failed parse the instruction's own
// error follows.
double ParseUnary(const RefCountedString* s, const char* afterFailure, VMExec* ctx) {
    // If the error call returns, the caller still gets the parser's number and carries on with it.
    bool failed = false;
    const double d = VM_ParseDouble(s ? s->m_text : nullptr, true, &failed);
    if (failed) VM_Error(ctx, "%s", afterFailure);
    return d;
}

// Typed neg and not change the top item in place; a string becomes a 16-byte number value.
template <bool IsNeg>
u8* UnaryTyped(u32 w, u8* sp, VMExec* ctx) {
    const char* stringError = IsNeg ? ZARNITH_STRING_ERROR("DoNeg") : ZARNITH_STRING_ERROR("DoNot");
    switch (VM_WordType1(w)) {
        case D: {
            const double d = VM_StackRead<double>(sp);
            VM_StackWrite(sp, IsNeg ? Negate(d) : Complement(d));
            return sp;
        }
        case F: {
            const float f = VM_StackRead<float>(sp);
            // The float is negated through its bits, like a double, but its complement goes
            // through a 32-bit integer rather than a 64-bit one.
            if (IsNeg) {
                VM_StackWrite(sp, VM_StackRead<std::uint32_t>(sp) ^ 0x80000000u);
            } else {
                VM_StackWrite(sp, static_cast<float>(~TruncInt32(f)));
            }
            return sp;
        }
        case I: {
            const std::int32_t i = VM_StackRead<std::int32_t>(sp);
            // Subtracting from an unsigned zero lets the smallest int32 wrap to itself instead of
            // overflowing.
            VM_StackWrite(sp, IsNeg ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(i)) : ~i);
            return sp;
        }
        case B: {
            const std::int32_t i = VM_StackRead<std::int32_t>(sp);
            // Negating a declared bool is integer arithmetic, so 1 gives -1, but its "not" is
            // logical: 0 gives 1 and anything else 0.
            VM_StackWrite(sp, IsNeg ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(i)) : (i == 0 ? 1 : 0));
            return sp;
        }
        case L: {
            const std::int64_t l = VM_StackRead<std::int64_t>(sp);
            VM_StackWrite(sp, IsNeg ? static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(l)) : ~l);
            return sp;
        }
        case S: {
            SHeld text;
            text.v.pString = VM_StackRead<RefCountedString*>(sp);
            text.v.kind = eRValueKind_string;
            const double d = ParseUnary(text.v.pString, stringError, ctx);
            // The 8-byte string pointer gives way to a 16-byte value, so the stack grows by 8. The
            // new value covers the pointer's bytes, which is why the string is read and parsed
            // first.
            sp -= 8;
            vmv::SetNumber(sp, IsNeg ? Negate(d) : Complement(d));
            return sp;
        }
        case V: {
            // For numbers and integers only the payload is rewritten and the kind stays, so an
            // int32 remains an int32.
            switch (vmv::Kind(sp)) {
                case eRValueKind_number:
                case eRValueKind_bool: {
                    // A bool inside a value goes through its double, so unlike a declared bool it
                    // gets a bitwise "not".
                    const double d = vmv::Double(sp);
                    VM_StackWrite(sp, IsNeg ? Negate(d) : Complement(d));
                    return sp;
                }
                case eRValueKind_int32: {
                    const std::int32_t i = VM_StackRead<std::int32_t>(sp);
                    VM_StackWrite(sp, IsNeg ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(i)) : ~i);
                    return sp;
                }
                case eRValueKind_int64: {
                    const std::int64_t l = VM_StackRead<std::int64_t>(sp);
                    VM_StackWrite(sp, IsNeg ? static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(l)) : ~l);
                    return sp;
                }
                case eRValueKind_string: {
                    SHeld text;
                    text.v = vmv::Load(sp);
                    const double d = ParseUnary(text.v.pString, stringError, ctx);
                    vmv::SetNumber(sp, IsNeg ? Negate(d) : Complement(d));
                    return sp;
                }
                // The kinds from here down report an error and leave the operand where it was, so
                // the stack depth does not change.
                case eRValueKind_array:
                    VM_Error(ctx, IsNeg ? "DoNeg :1: illegal array use" : "DoNot :: illegal array use");
                    return sp;
                case eRValueKind_ptr:
                    VM_Error(ctx, IsNeg ? "DoNeg :1: illegal pointer use" : "DoNot :: Malformed variable");
                    return sp;
                case eRValueKind_undefined:
                    VM_Error(ctx, IsNeg ? "DoNeg :1: undefined value" : "DoNot :: Malformed variable");
                    return sp;
                default:
                    VM_Error(ctx, IsNeg ? "DoNeg :1: Malformed variable" : "DoNot :: Malformed variable");
                    return sp;
            }
        }
        default: return sp;
    }
}

// Serves two operators: with numeric set it only converts to a number, as unary plus does,
// otherwise it also negates.
u8* NegDynamic(u32 w, u8* sp, VMExec* ctx, bool numeric) {
    SHeld value;
    u8* p = VM_StackItemToValue(&value.v, VM_WordType1(w), sp);
    if (value.Kind() == eRValueKind_unset)
        return NotFound(ctx, numeric ? "could not find lhs variable in unary - #2" : "could not find lhs variable in unary-", p);
    RValue n = RValue_Number(0);
    if (ConvertOrReport(JS_ToNumber(&n, &value.v, false), "Unary - could not convert expr to a number"))
        return EndWithoutResult(ctx, p);
    const double d = NumberOf(n);
    if (numeric) return PushValueNumber(p, d);
    // A NaN is replaced by the one canonical bit pattern, since negating it could leave a
    // different one.
    return PushValueNumber(p, std::isnan(d) ? BitsToDouble(kCanonicalNaNBits) : -d);
}

// Pushes a bare 4-byte 0 or 1, not a number value, so the stack ends 4 bytes below the operand's
// far end.
u8* NotLogical(u32 w, u8* sp, VMExec* ctx) {
    SHeld value;
    u8* p = VM_StackItemToValue(&value.v, VM_WordType1(w), sp);
    if (value.Kind() == eRValueKind_unset) return NotFound(ctx, "could not find lhs variable in logical not", p);
    const std::int32_t result = JS_ToBoolean(&value.v) ? 0 : 1;
    p -= 4;
    VM_StackWrite(p, result);
    return p;
}

// Complements in 32 bits after an integer conversion: the string "7" becomes 7 and gives -8.
u8* NotBitwise(u32 w, u8* sp, VMExec* ctx) {
    SHeld value;
    u8* p = VM_StackItemToValue(&value.v, VM_WordType1(w), sp);
    if (value.Kind() == eRValueKind_unset) return NotFound(ctx, "could not find lhs variable in binary not", p);
    RValue n = RValue_Number(0);
    if (ConvertOrReport(JS_ToInt32(&n, &value.v), "Unary ~ could not convert expr to a number"))
        return EndWithoutResult(ctx, p);
    return PushValueNumber(p, ~static_cast<std::int32_t>(n.val));
}

// Variant 1 is unary minus on any value and variant 2 unary plus; the rest is the typed negation
// done in place.
u8* DoNeg(u32 w, u8* sp, const u32*, VMExec* ctx) {
    switch (VM_WordVariant(w)) {
        case 1: return NegDynamic(w, sp, ctx, false);
        case 2: return NegDynamic(w, sp, ctx, true);
        default: return UnaryTyped<true>(w, sp, ctx);
    }
}

// Variant 1 is the logical not, variant 2 the bitwise one; they differ in result size as well, a
// bare int32 against a number value.
u8* DoNot(u32 w, u8* sp, const u32*, VMExec* ctx) {
    switch (VM_WordVariant(w)) {
        case 1: return NotLogical(w, sp, ctx);
        case 2: return NotBitwise(w, sp, ctx);
        default: return UnaryTyped<false>(w, sp, ctx);
    }
}

#undef ZARNITH_STRING_ERROR

}  // namespace

}  // namespace vmop

namespace vmtable {
// These handler constants share their names with the operator codes in vmop but are separate
// objects. Being constinit, they are set before any run-time initialiser could read them.
constinit const TVMHandler kAnd = vmop::DoAnd;
constinit const TVMHandler kOr = vmop::DoOr;
constinit const TVMHandler kXor = vmop::DoXor;
constinit const TVMHandler kShl = vmop::DoShl;
constinit const TVMHandler kShr = vmop::DoShr;
// Covers the binary operators only; neg and not have no specialised forms.
constinit const TVMHandlerChooser kChooseBits = vmop::ChooseBits;
constinit const TVMHandler kNeg = vmop::DoNeg;
constinit const TVMHandler kNot = vmop::DoNot;
}  // namespace vmtable
