// The arithmetic instructions mul, div, rem, mod, add and sub: typed (by the declared types and
// the kinds of ".v" operands), dynamic (script semantics through the abstract operations) and
// numeric variants, plus specialised typed forms for the double, int32 and number-value pairs
// that loops run most.
#include <algorithm>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/vm/handlers.h"
#include "zarnith/vm/string_parse.h"
#include "operator_slots.h"
#include "operators_internal.h"
#include "instruction_handlers.h"

namespace vmop {
namespace {

// fmod, without the library call for the usual case: for two whole numbers below 2^53 the
// remainder is the integer one (both truncate towards zero, so the sign follows the dividend),
// and a zero result keeps the dividend's sign as fmod's does.
inline double Remainder(double a, double b) {
    constexpr double kExact = 9007199254740992.0;  // 2^53: every whole double below it is exact in 64 bits
    if (std::fabs(a) < kExact && std::fabs(b) < kExact) {
        const auto ia = static_cast<std::int64_t>(a);
        const auto ib = static_cast<std::int64_t>(b);
        if (ib != 0 && static_cast<double>(ia) == a && static_cast<double>(ib) == b) {
            // In the 32-bit range (most loops' counters) the narrower division, several times faster.
            const bool narrow = ia == static_cast<std::int32_t>(ia) && ib == static_cast<std::int32_t>(ib) && ib != -1;
            const std::int64_t r = narrow ? static_cast<std::int32_t>(ia) % static_cast<std::int32_t>(ib) : ia % ib;
            return r != 0 ? static_cast<double>(r) : std::copysign(0.0, a);
        }
    }
    return std::fmod(a, b);
}

// The same for a whole divisor other than 0 that the code holds as a constant: a dividend in the
// int32 range (a loop's counter) takes the narrow division without the checks of the divisor,
// and gives what Remainder gives (k = -1 included: |a| < 2^31 never holds INT32_MIN).
[[gnu::noinline]] double RemainderOutOfLine(double a, double b) { return Remainder(a, b); }
inline double RemainderByConstant(double a, std::int32_t k) {
    if (std::fabs(a) < 2147483648.0) {
        const auto ia = static_cast<std::int32_t>(a);
        if (static_cast<double>(ia) == a) {
            const std::int32_t r = ia % k;
            return r != 0 ? static_cast<double>(r) : std::copysign(0.0, a);
        }
    }
    return RemainderOutOfLine(a, k);
}

// In handler-slot order (slot - 8).
enum eArithOp { kMul, kDiv, kRem, kMod, kAdd, kSub, kArithOpCount };

struct SArithTexts {
    SOperandTexts right;
    SOperandTexts left;
    const char* execution;
    const char* divideByZero;
    const char* notFoundLeft;
    const char* notFoundRight;
    const char* convertLeft;
    const char* convertRight;
};

// The texts are shown to the game exactly as written here, slips included ("DoSub:: ").
const SArithTexts kTexts[kArithOpCount] = {
    // mul
    {{{"illegal pointer use", "undefined value", "illegal array use", "Variable is malformed"}, nullptr, nullptr},
     {{"illegal pointer use", "undefined value", "Variable is malformed", "Variable is malformed"}, nullptr, nullptr},
     "DoMul :: Execution Error",
     nullptr,
     "could not find lhs variable on multiply",
     "could not find lhs variable on multiply",
     "Could not convert left-hand-side of '*' operator to a number",
     "Could not convert right-hand-side of '*' operator to a number"},
    // div
    {{ZARNITH_OPERAND_ERRORS("DoDiv :1:"), "DoDiv :1: Execution Engine - Cannot operate on string type",
      "DoDiv :: Execution Engine - Cannot operate on string type"},
     {ZARNITH_OPERAND_ERRORS("DoDiv :2:"), "DoDiv :: Execution Engine - Cannot operate on string type",
      "DoDiv :: Execution Engine - Cannot operate on string type"},
     "DoDiv :: Execution Error",
     "DoDiv :: Divide by zero",
     "could not find lhs variable on div",
     "could not find lhs variable on div",
     "Could not convert left-hand-side of '*' operator to a number",
     "Could not convert right-hand-side of '*' operator to a number"},
    // rem
    {{ZARNITH_OPERAND_ERRORS("DoRem :1:"), "DoRem :1: Execution Engine - Cannot operate on string type",
      "DoRem :: Execution Engine - Cannot operate on string type"},
     {ZARNITH_OPERAND_ERRORS("DoRem :2:"), "DoRem :: Execution Engine - Cannot operate on string type",
      "DoRem :: Execution Engine - Cannot operate on string type"},
     "DoRem :: Execution Error",
     "DoRem :: Divide by zero",
     nullptr,
     nullptr,
     nullptr,
     nullptr},
    // mod
    {{ZARNITH_OPERAND_ERRORS("DoMod :1:"), "DoMod :: Execution Engine - Cannot operate on string type",
      "DoMod :: Execution Engine - Cannot operate on string type"},
     {ZARNITH_OPERAND_ERRORS("DoMod :2:"), "DoMod :: Execution Engine - Cannot operate on string type",
      "DoMod :: Execution Engine - Cannot operate on string type"},
     "DoMod :: Execution Error",
     "DoMod :: Divide by zero",
     "could not find lhs variable on mod",
     "could not find lhs variable on mod",
     "Could not convert left-hand-side of '%' operator to a number",
     "Could not convert right-hand-side of '%' operator to a number"},
    // add
    {{ZARNITH_OPERAND_ERRORS("DoAdd :1:"), nullptr, nullptr},
     {ZARNITH_OPERAND_ERRORS("DoAdd :2:"), nullptr, nullptr},
     "DoAdd :: Execution Error",
     nullptr,
     "could not find variable before '+' operator",
     "could not find variable after '+' operator",
     "Could not convert left-hand-side of add operator to a number",
     "Could not convert right-hand-side of add operator to a number"},
    // sub
    {{ZARNITH_OPERAND_ERRORS("DoSub :1:"), "DoSub :: Execution Engine - Cannot operate on string type",
      "DoSub :: Execution Engine - Cannot operate on string type"},
     {ZARNITH_OPERAND_ERRORS("DoSub :2:"), "DoSub :: Execution Engine - Cannot operate on string type",
      "DoSub :: Execution Engine - Cannot operate on string type"},
     "DoSub:: Execution Error",
     nullptr,
     "could not find variable before '-'",
     "could not find variable after '-'",
     "Could not convert left-hand-side of subtraction operator to a number",
     "Could not convert right-hand-side of subtraction operator to a number"},
};

constexpr int Pair(int left, int right) { return left * 16 + right; }
inline bool IsNumberType(int t) { return t == D || t == I || t == L; }

inline double AsDouble(const SOperand& o) { return o.cls == D ? o.d : o.cls == I ? o.i : static_cast<double>(o.l); }
inline std::int64_t AsInt64(const SOperand& o) { return o.cls == I ? o.i : o.l; }

enum eDomain { kNoDomain, kDoubleDomain, kInt32Domain, kInt64Domain };

// Mixed pairs with a double compute in double, int32 pairs in int32, the others in int64.
eDomain NumberDomain(const SOperand& l, const SOperand& r) {
    if (!IsNumberType(l.cls) || !IsNumberType(r.cls)) return kNoDomain;
    if (l.cls == D || r.cls == D) return kDoubleDomain;
    if (l.cls == I && r.cls == I) return kInt32Domain;
    return kInt64Domain;
}

std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t WrapSub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t WrapMul(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// The right text repeated count times; null when the result would exceed 2^31-1 bytes.
RefCountedString* Repeat(const RefCountedString* text, std::int32_t count) {
    if (count <= 0) return NewStringOfLength(0);
    const std::int64_t unit = LengthOf(text);
    if (unit * count > 0x7FFFFFFF) return nullptr;
    const std::int64_t total = unit * count;
    RefCountedString* s = NewStringOfLength(total);
    if (total == 0) return s;
    // Doubling copies: a short text repeated many times costs a few large copies.
    std::memcpy(s->m_text, text->m_text, static_cast<std::size_t>(unit));
    for (std::int64_t filled = unit; filled < total;) {
        const std::int64_t n = std::min(filled, total - filled);
        std::memcpy(s->m_text + filled, s->m_text, static_cast<std::size_t>(n));
        filled += n;
    }
    return s;
}

// The typed computation by class pair; returns the error text, or null with *out set.
const char* Compute(int op, const SOperand& l, const SOperand& r, SResult* out) {
    const SArithTexts& t = kTexts[op];
    const eDomain domain = NumberDomain(l, r);
    const int pair = Pair(l.cls, r.cls);
    switch (op) {
        case kAdd:
        case kSub:
        case kMul: {
            if (domain == kDoubleDomain) {
                const double a = AsDouble(l), b = AsDouble(r);
                *out = DoubleResult(op == kAdd ? a + b : op == kSub ? a - b : a * b);
                return nullptr;
            }
            if (domain != kNoDomain) {
                const std::int64_t a = AsInt64(l), b = AsInt64(r);
                const std::int64_t v = op == kAdd ? WrapAdd(a, b) : op == kSub ? WrapSub(a, b) : WrapMul(a, b);
                *out = domain == kInt32Domain ? IntResult(Wrap32(v)) : LongResult(v);
                return nullptr;
            }
            if (op == kAdd) {
                switch (pair) {
                    case Pair(D, S):
                        *out = DoubleResult(l.d + TruncInt32(VM_ParseDouble(r.s ? r.s->m_text : nullptr, true, nullptr)));
                        return nullptr;
                    case Pair(I, S):
                        *out = IntResult(Wrap32(static_cast<std::int64_t>(l.i) +
                                                Wrap32(VM_ParseInt64(r.s ? r.s->m_text : nullptr, true, nullptr))));
                        return nullptr;
                    case Pair(L, S):
                        *out = LongResult(WrapAdd(l.l, VM_ParseInt64(r.s ? r.s->m_text : nullptr, true, nullptr)));
                        return nullptr;
                    case Pair(S, S): {
                        RefCountedString* s = Concatenate(l.s, r.s);
                        if (!s) return t.execution;
                        *out = SResult{S, 0, 0, 0, s};
                        return nullptr;
                    }
                    default: return t.execution;
                }
            }
            if (op == kMul && (pair == Pair(D, S) || pair == Pair(I, S))) {
                RefCountedString* s = Repeat(r.s, l.cls == D ? TruncInt32(l.d) : l.i);
                if (!s) return t.execution;
                *out = SResult{S, 0, 0, 0, s};
                return nullptr;
            }
            return t.execution;
        }
        case kDiv:
        case kMod: {
            const bool mod = op == kMod;
            switch (domain) {
                case kDoubleDomain:
                    if (!mod) {
                        *out = DoubleResult(AsDouble(l) / AsDouble(r));
                        return nullptr;
                    }
                    if (std::fabs(AsDouble(r)) < 1e-10) return t.divideByZero;
                    *out = DoubleResult(Remainder(AsDouble(l), AsDouble(r)));
                    return nullptr;
                case kInt32Domain:
                    if (r.i == 0) return t.divideByZero;
                    *out = IntResult(mod ? Rem32(l.i, r.i) : Div32(l.i, r.i));
                    return nullptr;
                case kInt64Domain:
                    if (AsInt64(r) == 0) return t.divideByZero;
                    *out = LongResult(mod ? Rem64(AsInt64(l), AsInt64(r)) : Div64(AsInt64(l), AsInt64(r)));
                    return nullptr;
                default: return t.execution;
            }
        }
        case kRem:
            // The integer quotient; a double divisor below 1 in magnitude counts as zero.
            switch (pair) {
                case Pair(D, D):
                    if (TruncInt32(r.d) == 0) return t.divideByZero;
                    *out = DoubleResult(static_cast<double>(Div64(TruncInt64(l.d), TruncInt64(r.d))));
                    return nullptr;
                case Pair(I, D): {
                    const std::int32_t divisor = TruncInt32(r.d);
                    if (divisor == 0) return t.divideByZero;
                    *out = DoubleResult(Div32(l.i, divisor));
                    return nullptr;
                }
                case Pair(D, I):
                    if (r.i == 0) return t.divideByZero;
                    *out = DoubleResult(static_cast<double>(Div64(TruncInt64(l.d), r.i)));
                    return nullptr;
                case Pair(L, D):
                    if (TruncInt32(r.d) == 0) return t.divideByZero;
                    *out = DoubleResult(static_cast<double>(Div64(l.l, TruncInt64(r.d))));
                    return nullptr;
                case Pair(D, L):
                    if (r.l == 0) return t.divideByZero;
                    *out = LongResult(Div64(TruncInt64(l.d), r.l));
                    return nullptr;
                case Pair(I, I):
                    if (r.i == 0) return t.divideByZero;
                    *out = IntResult(Div32(l.i, r.i));
                    return nullptr;
                case Pair(I, L):
                case Pair(L, I):
                case Pair(L, L):
                    if (AsInt64(r) == 0) return t.divideByZero;
                    *out = LongResult(Div64(AsInt64(l), AsInt64(r)));
                    return nullptr;
                default: return t.execution;
            }
        default: return t.execution;
    }
}

u8* ArithTyped(int op, u32 w, u8* sp, VMExec* ctx) {
    const SArithTexts& t = kTexts[op];
    const int t1 = VM_WordType1(w), t2 = VM_WordType2(w);
    SOperand r, l;
    u8* p = sp + TakeOperand(&r, t1, sp);
    p += TakeOperand(&l, t2, p);
    const bool stringsStay = op == kAdd || op == kMul;
    ClassifyOperand(&r, stringsStay, t.right, ctx);
    ClassifyOperand(&l, stringsStay, t.left, ctx);
    if (VM_TypedOperatorResult(eVMSlot_Mul + op, l.decl, r.decl) < 0) return Fail(ctx, t.execution, p);
    SResult result{};
    if (const char* error = Compute(op, l, r, &result)) return Fail(ctx, error, p);
    return PushResult(p, result, t1 == V || t2 == V);
}

// ---------------------------------------------------------------- dynamic and numeric variants

u8* AddDynamic(u32 w, u8* sp, VMExec* ctx) {
    SHeld left, right;
    u8* p = TakeDynamicOperands(w, sp, &left, &right);
    if (left.Kind() == eRValueKind_unset) return NotFound(ctx, kTexts[kAdd].notFoundLeft, p);
    if (right.Kind() == eRValueKind_unset) return NotFound(ctx, kTexts[kAdd].notFoundRight, p);
    SHeld lp, rp;
    if (ConvertOrReport(F_JS_ToPrimitive(&lp.v, &left.v, JS_HINT_NUMBER),
                        "Could not convert left-hand-side of add operator to a primitive"))
        return EndWithoutResult(ctx, p);
    if (ConvertOrReport(F_JS_ToPrimitive(&rp.v, &right.v, JS_HINT_NUMBER),
                        "Could not convert right-hand-side of add operator to a primitive"))
        return EndWithoutResult(ctx, p);
    if (lp.Kind() == eRValueKind_string || rp.Kind() == eRValueKind_string) {
        SHeld ls, rs;
        if (JS_ToString(&ls.v, &lp.v) != eCall_Ok || JS_ToString(&rs.v, &rp.v) != eCall_Ok)
            return EndWithoutResult(ctx, p);
        RefCountedString* s = Concatenate(ls.v.pString, rs.v.pString);
        if (!s) return Fail(ctx, kTexts[kAdd].execution, p);
        return PushResult(p, SResult{S, 0, 0, 0, s}, true);
    }
    RValue a = RValue_Number(0), b = RValue_Number(0);
    if (ConvertOrReport(JS_ToNumber(&a, &lp.v, false), kTexts[kAdd].convertLeft)) return EndWithoutResult(ctx, p);
    if (ConvertOrReport(JS_ToNumber(&b, &rp.v, false), kTexts[kAdd].convertRight)) return EndWithoutResult(ctx, p);
    return PushValueNumber(p, NumberOf(a) + NumberOf(b));
}

u8* AddNumeric(u32 w, u8* sp, VMExec* ctx) {
    SHeld left, right;
    u8* p = TakeDynamicOperands(w, sp, &left, &right);
    if (left.Kind() == eRValueKind_unset) return NotFound(ctx, "could not find variable before '+'", p);
    if (right.Kind() == eRValueKind_unset) return NotFound(ctx, "could not find variable after '+'", p);
    RValue a = RValue_Number(0), b = RValue_Number(0);
    if (ConvertOrReport(JS_ToNumber(&a, &left.v, false),
                        "Could not convert left-hand-side of add operator to a number # 2"))
        return EndWithoutResult(ctx, p);
    if (ConvertOrReport(JS_ToNumber(&b, &right.v, false),
                        "Could not convert right-hand-side of add operator to a number # 2"))
        return EndWithoutResult(ctx, p);
    return PushValueNumber(p, NumberOf(a) + NumberOf(b));
}

// ECMAScript's remainder: NaN (the canonical pattern) for NaN operands, an infinite dividend
// or a zero divisor; the dividend for an infinite divisor or a zero dividend.
double ScriptRemainder(double a, double b) {
    if (std::isnan(a) || std::isnan(b) || std::isinf(a) || b == 0) return BitsToDouble(kCanonicalNaNBits);
    if (std::isinf(b) || a == 0) return a;
    return Remainder(a, b);
}

u8* NumberDynamic(int op, u32 w, u8* sp, VMExec* ctx) {
    const SArithTexts& t = kTexts[op];
    SHeld left, right;
    u8* p = TakeDynamicOperands(w, sp, &left, &right);
    if (left.Kind() == eRValueKind_unset) return NotFound(ctx, t.notFoundLeft, p);
    if (right.Kind() == eRValueKind_unset) return NotFound(ctx, t.notFoundRight, p);
    RValue a = RValue_Number(0), b = RValue_Number(0);
    if (ConvertOrReport(JS_ToNumber(&a, &left.v, false), t.convertLeft)) return EndWithoutResult(ctx, p);
    if (ConvertOrReport(JS_ToNumber(&b, &right.v, false), t.convertRight)) return EndWithoutResult(ctx, p);
    const double x = NumberOf(a), y = NumberOf(b);
    double v;
    switch (op) {
        case kSub: v = x - y; break;
        case kMul: v = x * y; break;
        case kDiv: v = x / y; break;
        default: v = ScriptRemainder(x, y); break;
    }
    return PushValueNumber(p, v);
}

// ---------------------------------------------------------------- handlers by slot

u8* DoMul(u32 w, u8* sp, const u32*, VMExec* ctx) {
    return VM_WordVariant(w) == 1 ? NumberDynamic(kMul, w, sp, ctx) : ArithTyped(kMul, w, sp, ctx);
}
u8* DoDiv(u32 w, u8* sp, const u32*, VMExec* ctx) {
    return VM_WordVariant(w) == 1 ? NumberDynamic(kDiv, w, sp, ctx) : ArithTyped(kDiv, w, sp, ctx);
}
u8* DoRem(u32 w, u8* sp, const u32*, VMExec* ctx) { return ArithTyped(kRem, w, sp, ctx); }
u8* DoMod(u32 w, u8* sp, const u32*, VMExec* ctx) {
    return VM_WordVariant(w) == 1 ? NumberDynamic(kMod, w, sp, ctx) : ArithTyped(kMod, w, sp, ctx);
}
u8* DoAdd(u32 w, u8* sp, const u32*, VMExec* ctx) {
    switch (VM_WordVariant(w)) {
        case 1: return AddDynamic(w, sp, ctx);
        case 2: return AddNumeric(w, sp, ctx);
        default: return ArithTyped(kAdd, w, sp, ctx);
    }
}
u8* DoSub(u32 w, u8* sp, const u32*, VMExec* ctx) {
    return VM_WordVariant(w) == 1 ? NumberDynamic(kSub, w, sp, ctx) : ArithTyped(kSub, w, sp, ctx);
}

bool IsTypedVariant(int op, int variant) {
    if (op == kRem) return true;
    if (op == kAdd) return variant != 1 && variant != 2;
    return variant != 1;
}

// ---------------------------------------------------------------- specialised typed forms

// Declared ".d", ".i" and ".v" operands; a ".v" that is not a number or bool, an integer
// division by zero and the divisors the errors are about take the general handler: then null,
// having written nothing.
template <int Op, int LT, int RT>
[[gnu::always_inline]] inline u8* FastArithResult(u8* sp) {
    constexpr int rightBytes = kOperandBytes[RT];
    constexpr int LC = LT == V ? D : LT;
    constexpr int RC = RT == V ? D : RT;
    constexpr bool asValue = LT == V || RT == V;
    const u8* lp = sp + rightBytes;
    double rd = 0, ld = 0;
    std::int32_t ri = 0, li = 0;
    if (!FastOperand<RT>(sp, &rd, &ri) || !FastOperand<LT>(lp, &ld, &li)) return nullptr;
    u8* p = const_cast<u8*>(lp) + kOperandBytes[LT];
    if constexpr (LC == I && RC == I) {
        std::int32_t v;
        if constexpr (Op == kAdd) v = Wrap32(static_cast<std::int64_t>(li) + ri);
        else if constexpr (Op == kSub) v = Wrap32(static_cast<std::int64_t>(li) - ri);
        else if constexpr (Op == kMul) v = Wrap32(static_cast<std::int64_t>(li) * ri);
        else {
            if (ri == 0) return nullptr;
            v = Op == kMod ? Rem32(li, ri) : Div32(li, ri);
        }
        p -= 4;
        VM_StackWrite(p, v);
        return p;
    } else {
        const double a = LC == D ? ld : li;
        const double b = RC == D ? rd : ri;
        double v;
        if constexpr (Op == kAdd) v = a + b;
        else if constexpr (Op == kSub) v = a - b;
        else if constexpr (Op == kMul) v = a * b;
        else if constexpr (Op == kDiv) v = a / b;
        else if constexpr (Op == kMod) {
            if (std::fabs(b) < 1e-10) return nullptr;
            v = Remainder(a, b);
        } else {  // rem
            if constexpr (RC == D) {
                if (TruncInt32(rd) == 0) return nullptr;
            } else {
                if (ri == 0) return nullptr;
            }
            if constexpr (LC == I) v = Div32(li, TruncInt32(rd));
            else if constexpr (RC == D) v = static_cast<double>(Div64(TruncInt64(ld), TruncInt64(rd)));
            else v = static_cast<double>(Div64(TruncInt64(ld), ri));
        }
        if constexpr (asValue) {
            p -= kVMValueSize;
            vmv::SetNumber(p, v);
        } else {
            p -= 8;
            VM_StackWrite(p, v);
        }
        return p;
    }
}

template <int Op, int LT, int RT>
u8* FastArith(u32 w, u8* sp, const u32*, VMExec* ctx) {
    if (u8* result = FastArithResult<Op, LT, RT>(sp)) return result;
    return ArithTyped(Op, w, sp, ctx);
}

// The typed operation, then the call or return `Then` that takes its value (the next
// instruction, its word at `next`), as VM_Fused runs them: the general handler's way, kept out of
// line so that the fast one saves no registers.
template <int Op, TVMHandler Then>
[[gnu::noinline]] u8* ArithTypedThen(u32 w, u8* sp, const u32* next, VMExec* ctx) {
    sp = ArithTyped(Op, w, sp, ctx);
    if (ctx->moved) return sp;
    ++ctx->handlerIndex;
    return Then(*next, sp, next + 1, ctx);
}
// "add.v.v" (sub, mul) and the call or return that takes the value.
template <int Op, TVMHandler Then>
u8* FastArithThen(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    u8* result = FastArithResult<Op, V, V>(sp);
    if (__builtin_expect(!result, 0)) return ArithTypedThen<Op, Then>(w, sp, operand, ctx);
    ++ctx->handlerIndex;
    return Then(*operand, result, operand + 1, ctx);
}
// The sum, difference or product of the two number (or bool) values on top of the stack, or
// false for anything else (the general rule's way).
template <int Op>
[[gnu::always_inline]] inline bool NumberPairResult(const u8* sp, double* v) {
    double rd = 0, ld = 0;
    std::int32_t ri = 0, li = 0;
    if (!FastOperand<V>(sp, &rd, &ri) || !FastOperand<V>(sp + kVMValueSize, &ld, &li)) return false;
    *v = Op == kAdd ? ld + rd : Op == kSub ? ld - rd : ld * rd;
    return true;
}
// The same with the local store: the number goes to its cell in its register (s = s + v).
template <int Op>
u8* FastArithThenLocalStore(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    double v;
    if (__builtin_expect(!NumberPairResult<Op>(sp, &v), 0)) return ArithTypedThen<Op, VM_LocalStore>(w, sp, operand, ctx);
    ++ctx->handlerIndex;
    return VM_LocalStoreNumber(v, *operand, sp + 2 * kVMValueSize, operand + 1, ctx);
}
// The same with the return: the number goes to it in its register, not through the stack.
template <int Op>
u8* FastArithThenReturn(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    double v;
    if (__builtin_expect(!NumberPairResult<Op>(sp, &v), 0)) return ArithTypedThen<Op, VM_ReturnValue>(w, sp, operand, ctx);
    ++ctx->handlerIndex;
    return VM_ReturnNumber(v, sp + 2 * kVMValueSize, ctx);
}

template <int Op>
constexpr TVMHandler kFast[3][3] = {
    {FastArith<Op, D, D>, FastArith<Op, D, I>, FastArith<Op, D, V>},
    {FastArith<Op, I, D>, FastArith<Op, I, I>, FastArith<Op, I, V>},
    {FastArith<Op, V, D>, FastArith<Op, V, I>, FastArith<Op, V, V>},
};

TVMHandler ChooseArith(u32 w, const u32*) {
    const int op = VM_WordSlot(w) - eVMSlot_Mul;
    if (!IsTypedVariant(op, VM_WordVariant(w))) return nullptr;
    int left, right;
    if (!FastOperandIndices(w, &left, &right)) return nullptr;
    switch (op) {
        case kMul: return kFast<kMul>[left][right];
        case kDiv: return kFast<kDiv>[left][right];
        case kRem: return kFast<kRem>[left][right];
        case kMod: return kFast<kMod>[left][right];
        case kAdd: return kFast<kAdd>[left][right];
        default: return kFast<kSub>[left][right];
    }
}

// "push.e k" or "push.i k" and the typed operation on it and the item below: the shapes of
// x * 3, i + 1 and n - 2. Indexed by the left operand's fast index.
template <int Op, TVMHandler Push, int PushWords>
constexpr TVMHandler kPushArith[3] = {
    VM_Fused<Push, PushWords, false, FastArith<Op, D, I>>,
    VM_Fused<Push, PushWords, false, FastArith<Op, I, I>>,
    VM_Fused<Push, PushWords, false, FastArith<Op, V, I>>,
};

template <int Op>
TVMHandler PushArith(bool immediate, int left) {
    return immediate ? kPushArith<Op, VM_PushImmediate, 0>[left] : kPushArith<Op, VM_Push4, 1>[left];
}

// A sum, difference or product of a variable is often the argument of a call, the value
// returned or what a local is set to (f(n - 1), return a + b, s = s + v): the call by constant
// index, the return or the local's store that takes it runs in the same handler. Indexed by
// [op: add, sub, mul][then: call, return, local store].
template <TVMHandler Push, int PushWords>
constexpr TVMHandler kPushArithThen[3][3] = {
    {VM_Fused<kPushArith<kAdd, Push, PushWords>[2], PushWords + 1, true, VM_CallScriptByIndex>,
     VM_Fused<kPushArith<kAdd, Push, PushWords>[2], PushWords + 1, true, VM_ReturnValue>,
     VM_Fused<kPushArith<kAdd, Push, PushWords>[2], PushWords + 1, true, VM_LocalStore>},
    {VM_Fused<kPushArith<kSub, Push, PushWords>[2], PushWords + 1, true, VM_CallScriptByIndex>,
     VM_Fused<kPushArith<kSub, Push, PushWords>[2], PushWords + 1, true, VM_ReturnValue>,
     VM_Fused<kPushArith<kSub, Push, PushWords>[2], PushWords + 1, true, VM_LocalStore>},
    {VM_Fused<kPushArith<kMul, Push, PushWords>[2], PushWords + 1, true, VM_CallScriptByIndex>,
     VM_Fused<kPushArith<kMul, Push, PushWords>[2], PushWords + 1, true, VM_ReturnValue>,
     VM_Fused<kPushArith<kMul, Push, PushWords>[2], PushWords + 1, true, VM_LocalStore>},
};
constexpr TVMHandler kArithThen[3][3] = {
    {FastArithThen<kAdd, VM_CallScriptByIndex>, FastArithThenReturn<kAdd>, FastArithThenLocalStore<kAdd>},
    {FastArithThen<kSub, VM_CallScriptByIndex>, FastArithThenReturn<kSub>, FastArithThenLocalStore<kSub>},
    {FastArithThen<kMul, VM_CallScriptByIndex>, FastArithThenReturn<kMul>, FastArithThenLocalStore<kMul>},
};

constexpr TVMHandler kArithPlain[3] = {FastArith<kAdd, V, V>, FastArith<kSub, V, V>, FastArith<kMul, V, V>};

// Which of the three operations `op` is (-1: none of them), and which of call, return and local
// store `next` is (-1: none).
int ThenOp(int op) { return op == kAdd ? 0 : op == kSub ? 1 : op == kMul ? 2 : -1; }
int ThenKind(TVMHandler next) {
    return next == VM_CallScriptByIndex ? 0 : next == VM_ReturnValue ? 1 : VM_IsLocalStore(next) ? 2 : -1;
}

}  // namespace

TVMHandler FuseArithmetic(const u32* const* at, const TVMHandler* handlers, int available, int* covered) {
    bool immediate;
    if (available >= 2 && ThenKind(handlers[1]) >= 0) {
        // Two variables' sum, difference or product, then the call or return.
        for (int k = 0; k < 3; ++k) {
            if (handlers[0] != kArithPlain[k]) continue;
            *covered = 2;
            return kArithThen[k][ThenKind(handlers[1])];
        }
    }
    if (available < 2 || !IsConstantIntPush(*at[0], handlers[0], &immediate)) return nullptr;
    const u32 w = *at[1];
    const int op = VM_WordSlot(w) - eVMSlot_Mul;
    if (op < 0 || op >= kArithOpCount) return nullptr;
    int left, right;
    if (!IsTypedVariant(op, VM_WordVariant(w)) || !FastOperandIndices(w, &left, &right) || right != 1) return nullptr;
    // Only where the group's own typed handler was chosen for the operation.
    if (handlers[1] != ChooseArith(w, at[1] + 1)) return nullptr;
    if (available >= 3 && left == 2 && ThenOp(op) >= 0 && ThenKind(handlers[2]) >= 0) {
        *covered = 3;
        return immediate ? kPushArithThen<VM_PushImmediate, 0>[ThenOp(op)][ThenKind(handlers[2])]
                         : kPushArithThen<VM_Push4, 1>[ThenOp(op)][ThenKind(handlers[2])];
    }
    *covered = 2;
    switch (op) {
        case kMul: return PushArith<kMul>(immediate, left);
        case kDiv: return PushArith<kDiv>(immediate, left);
        case kRem: return PushArith<kRem>(immediate, left);
        case kMod: return PushArith<kMod>(immediate, left);
        case kAdd: return PushArith<kAdd>(immediate, left);
        default: return PushArith<kSub>(immediate, left);
    }
}

// ---------------------------------------------------------------- a local and a constant

namespace {

// "a op k" for the number a that the read whose operand words start at `operand` gave (the push
// of k follows it), pushed as a number value: what the typed operation gives a number.
template <int Op, bool Immediate>
[[gnu::always_inline]] inline u8* PushWithConstant(double a, const u32* operand, u8* sp) {
    const u32* push = operand + 1;
    const double k = Immediate ? VM_WordImm16(*push) : static_cast<std::int32_t>(push[1]);
    double v;
    if constexpr (Op == kAdd) v = a + k;
    else if constexpr (Op == kSub) v = a - k;
    else if constexpr (Op == kMul) v = a * k;
    else v = a / k;
    sp -= kVMValueSize;
    vmv::SetNumber(sp, v);
    return sp;
}

// Whether at[1] and at[2] are "push.e k (or push.i k)" and the typed + - * / of the value read by
// at[0] and that constant, each word right after the other.
bool ReadWithConstantOp(const u32* const* at, const TVMHandler* handlers, bool* immediate) {
    int rest = 0, left, right;
    return IsConstantIntPush(*at[1], handlers[1], immediate) && FuseArithmetic(at + 1, handlers + 1, 2, &rest) &&
           FastOperandIndices(*at[2], &left, &right) && left == 2 && at[1] == at[0] + 2 &&
           at[2] == at[1] + (*immediate ? 1 : 2);
}

template <bool Immediate>
[[gnu::noinline]] u8* LocalArithSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    return RunLocalConstantOp<Immediate>(w, sp, operand, ctx);
}

// "push.v x; push.e k (or push.i k); add.i.v" (sub, mul, div) with x a local in the frame's
// cells: i * 2, n - 1. A number gives the number the typed operation gives, pushed as a value;
// anything else runs the three as they stand.
template <int Op, bool Immediate>
u8* LocalArith(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue* values = ctx->localValues) {
        const RValue* cell = VM_LocalCell(ctx, values, operand);
        if (cell->kind == eRValueKind_number) return PushWithConstant<Op, Immediate>(cell->val, operand, sp);
    }
    return LocalArithSlow<Immediate>(w, sp, operand, ctx);
}

template <int Op>
TVMHandler LocalArithFor(bool immediate) {
    return immediate ? LocalArith<Op, true> : LocalArith<Op, false>;
}

// "a op k" as the typed operation on a number value and an int32 constant computes it, for a
// constant that takes no error path (a modulus by zero does).
template <int Op>
[[gnu::always_inline]] inline double WithConstant(double a, double k) {
    if constexpr (Op == kAdd) return a + k;
    else if constexpr (Op == kSub) return a - k;
    else if constexpr (Op == kMul) return a * k;
    else if constexpr (Op == kDiv) return a / k;
    else return RemainderByConstant(a, static_cast<std::int32_t>(k));
}

// The five one by one, as the loop would run them: the way back of LocalArithThenConstant.
template <bool Immediate>
[[gnu::noinline]] u8* LocalArithThenConstantSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    sp = RunLocalConstantOp<Immediate>(w, sp, operand, ctx);
    if (ctx->moved) return sp;
    const u32* push = operand + (Immediate ? 3 : 4);
    ++ctx->handlerIndex;
    sp = VM_PushImmediate(*push, sp, push + 1, ctx);
    ++ctx->handlerIndex;
    return VM_ChooseHandler(push[1], push + 2)(push[1], sp, push + 2, ctx);
}

// "push.v x; push k; op; push.e k2; op2" with x a local in the frame's cells: a local under two
// constants in a row (i * 3 % 7, x * 2 + 1), op + - * / and op2 + - * / or mod by a constant other
// than 0. A number gives what the two typed operations give, pushed once as a number value;
// anything else runs the five as they stand.
template <int Op, bool Immediate, int Op2>
u8* LocalArithThenConstant(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue* values = ctx->localValues) {
        const RValue* cell = VM_LocalCell(ctx, values, operand);
        if (cell->kind == eRValueKind_number) {
            const u32* push = operand + 1;
            const double k = Immediate ? VM_WordImm16(*push) : static_cast<std::int32_t>(push[1]);
            const double k2 = VM_WordImm16(push[Immediate ? 2 : 3]);
            sp -= kVMValueSize;
            vmv::SetNumber(sp, WithConstant<Op2>(WithConstant<Op>(cell->val, k), k2));
            return sp;
        }
    }
    return LocalArithThenConstantSlow<Immediate>(w, sp, operand, ctx);
}

template <int Op>
constexpr TVMHandler kLocalArithThenConstant[2][5] = {  // [immediate][op2: * / mod + -]
    {LocalArithThenConstant<Op, false, kMul>, LocalArithThenConstant<Op, false, kDiv>,
     LocalArithThenConstant<Op, false, kMod>, LocalArithThenConstant<Op, false, kAdd>,
     LocalArithThenConstant<Op, false, kSub>},
    {LocalArithThenConstant<Op, true, kMul>, LocalArithThenConstant<Op, true, kDiv>,
     LocalArithThenConstant<Op, true, kMod>, LocalArithThenConstant<Op, true, kAdd>,
     LocalArithThenConstant<Op, true, kSub>},
};

// ---------------------------------------------------------------- a local updated by one

// No second operation: the forms of LocalArith.
constexpr int kNoOp2 = -1;

// The number "y op k" (then "op2 k2") gives for the local y whose read's operand words start at
// `operand`, as LocalArith and LocalArithThenConstant compute it; false when y is no number.
template <int Op, bool Immediate, int Op2>
[[gnu::always_inline]] inline bool LocalArithNumber(const VMExec* ctx, RValue* values, const u32* operand, double* out) {
    const RValue* cell = VM_LocalCell(ctx, values, operand);
    if (cell->kind != eRValueKind_number) return false;
    const u32* push = operand + 1;
    const double k = Immediate ? VM_WordImm16(*push) : static_cast<std::int32_t>(push[1]);
    double v = WithConstant<Op>(cell->val, k);
    if constexpr (Op2 != kNoOp2) v = WithConstant<Op2>(v, VM_WordImm16(push[Immediate ? 2 : 3]));
    *out = v;
    return true;
}

// The read of x as it stands; the loop goes on at the arithmetic's own entry, which the handler
// index already names.
[[gnu::noinline]] u8* LocalUpdateSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    sp = VM_ChooseHandler(w, operand)(w, sp, operand, ctx);
    if (!ctx->moved) VM_MarkMoved(ctx);
    return sp;
}

// "push.v x; <y op k [op2 k2]>; add.v.v (sub, mul); pop.v.v x" with x and y locals in the frame's
// cells (x += i * 3 % 7, x -= y * 2): two numbers give what the typed operations and the local
// store give, x updated in its cell without a push; anything else reads x and lets the loop run
// the rest as it stands. The operation on x is read from its word (the arithmetic's words end
// right before it).
template <int Op, bool Immediate, int Op2>
u8* LocalUpdateByArith(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue* values = ctx->localValues) {
        RValue* x = VM_LocalCell(ctx, values, operand);
        const u32* y = operand + 2;
        double v;
        if (x->kind == eRValueKind_number && LocalArithNumber<Op, Immediate, Op2>(ctx, values, y, &v)) {
            const int update = VM_WordSlot(y[(Immediate ? 3 : 4) + (Op2 != kNoOp2 ? 2 : 0)]) - eVMSlot_Mul;
            const double a = x->val;
            vmv::SetNumber(reinterpret_cast<u8*>(x), update == kAdd ? a + v : update == kSub ? a - v : a * v);
            return sp;
        }
    }
    return LocalUpdateSlow(w, sp, operand, ctx);
}

// Beside kLocalArithThenConstant and LocalArithFor: the update by each form.
template <int Op>
constexpr TVMHandler kLocalUpdateThenConstant[2][5] = {
    {LocalUpdateByArith<Op, false, kMul>, LocalUpdateByArith<Op, false, kDiv>, LocalUpdateByArith<Op, false, kMod>,
     LocalUpdateByArith<Op, false, kAdd>, LocalUpdateByArith<Op, false, kSub>},
    {LocalUpdateByArith<Op, true, kMul>, LocalUpdateByArith<Op, true, kDiv>, LocalUpdateByArith<Op, true, kMod>,
     LocalUpdateByArith<Op, true, kAdd>, LocalUpdateByArith<Op, true, kSub>},
};

// The update by the local arithmetic `arith` (a FuseLocalArithmetic form of operation Op), or null.
template <int Op>
TVMHandler LocalUpdateFor(TVMHandler arith) {
    for (int imm = 0; imm < 2; ++imm) {
        for (int column = 0; column < 5; ++column)
            if (arith == kLocalArithThenConstant<Op>[imm][column]) return kLocalUpdateThenConstant<Op>[imm][column];
        if (arith == LocalArithFor<Op>(imm != 0))
            return imm ? LocalUpdateByArith<Op, true, kNoOp2> : LocalUpdateByArith<Op, false, kNoOp2>;
    }
    return nullptr;
}

// The column of kLocalArithThenConstant for "push.e k2; op2" at at[0], at[1] (their handlers
// `handlers`) taking the value below as a number value and k2 as an int32, or -1.
int ConstantOpColumn(const u32* const* at, const TVMHandler* handlers) {
    int left, right;
    const u32 w = *at[1];
    const int op = VM_WordSlot(w) - eVMSlot_Mul;
    if (handlers[0] != VM_PushImmediate || at[1] != at[0] + 1 || op < 0 || op >= kArithOpCount || op == kRem ||
        !IsTypedVariant(op, VM_WordVariant(w)) || !FastOperandIndices(w, &left, &right) || left != 2 || right != 1 ||
        handlers[1] != ChooseArith(w, at[1] + 1))
        return -1;
    // A modulus by 0 raises its error on the general path.
    if (op == kMod && VM_WordImm16(*at[0]) == 0) return -1;
    return op == kMul ? 0 : op == kDiv ? 1 : op == kMod ? 2 : op == kAdd ? 3 : 4;
}

}  // namespace

TVMHandler FuseLocalArithmetic(const u32* const* at, const TVMHandler* handlers, int available, int* covered) {
    bool immediate = false;
    if (available < 3 || !IsPlainLocalRead(at[0], handlers[0]) || !ReadWithConstantOp(at, handlers, &immediate))
        return nullptr;
    if (const int column = available >= 5 && at[3] == at[2] + 1 ? ConstantOpColumn(at + 3, handlers + 3) : -1;
        column >= 0) {
        const int imm = immediate ? 1 : 0;
        switch (VM_WordSlot(*at[2]) - eVMSlot_Mul) {
            case kMul: *covered = 5; return kLocalArithThenConstant<kMul>[imm][column];
            case kDiv: *covered = 5; return kLocalArithThenConstant<kDiv>[imm][column];
            case kAdd: *covered = 5; return kLocalArithThenConstant<kAdd>[imm][column];
            case kSub: *covered = 5; return kLocalArithThenConstant<kSub>[imm][column];
            default: break;
        }
    }
    switch (VM_WordSlot(*at[2]) - eVMSlot_Mul) {
        case kMul: *covered = 3; return LocalArithFor<kMul>(immediate);
        case kDiv: *covered = 3; return LocalArithFor<kDiv>(immediate);
        case kAdd: *covered = 3; return LocalArithFor<kAdd>(immediate);
        case kSub: *covered = 3; return LocalArithFor<kSub>(immediate);
        default: return nullptr;
    }
}

bool IsValueArithThenLocalStore(TVMHandler handler) {
    for (int k = 0; k < 3; ++k)
        if (handler == kArithThen[k][2]) return true;
    return false;
}

TVMHandler FuseLocalUpdate(TVMHandler arith, TVMHandler update) {
    if (!IsValueArithThenLocalStore(update)) return nullptr;
    if (TVMHandler fused = LocalUpdateFor<kMul>(arith)) return fused;
    if (TVMHandler fused = LocalUpdateFor<kDiv>(arith)) return fused;
    if (TVMHandler fused = LocalUpdateFor<kAdd>(arith)) return fused;
    return LocalUpdateFor<kSub>(arith);
}

// ---------------------------------------------------------------- an argument and a constant

namespace {

// What follows the operation in an argument's fused arithmetic: nothing, the call by constant
// index that takes the value as its last argument, or the return of it.
enum eArgumentThen { kThenNothing, kThenCall, kThenReturn };

// The instructions one by one, as the loop would run them: the way back of ArgumentArith.
template <bool Immediate, int Then>
[[gnu::noinline]] u8* ArgumentArithSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    sp = RunLocalConstantOp<Immediate>(w, sp, operand, ctx);
    if constexpr (Then == kThenNothing) {
        return sp;
    } else {
        if (ctx->moved) return sp;
        const u32* next = operand + (Immediate ? 3 : 4);
        ++ctx->handlerIndex;
        return Then == kThenCall ? VM_CallScriptByIndex(*next, sp, next + 1, ctx) : VM_ReturnValue(*next, sp, next + 1, ctx);
    }
}

// "push.v a; push.e k (or push.i k); add.i.v" (sub, mul, div) with a a parameter of the running
// function (kind -13), and the call or return that takes the value when one follows: f(n - 1),
// return n * 2. A number argument gives the number the typed operation gives, computed where the
// argument lies; anything else runs the instructions as they stand.
template <int Op, bool Immediate, int Then>
u8* ArgumentArith(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const RValue* arg = VM_NumberArgument(operand, ctx);
    if (__builtin_expect(!arg, 0)) return ArgumentArithSlow<Immediate, Then>(w, sp, operand, ctx);
    sp = PushWithConstant<Op, Immediate>(arg->val, operand, sp);
    if constexpr (Then == kThenNothing) {
        return sp;
    } else {
        const u32* next = operand + (Immediate ? 3 : 4);
        ctx->handlerIndex += 3;  // the call's or return's own place
        return Then == kThenCall ? VM_CallScriptByIndexAfterNumber(*next, sp, next + 1, ctx)
                                 : VM_ReturnValue(*next, sp, next + 1, ctx);
    }
}

template <int Op>
constexpr TVMHandler kArgumentArith[2][3] = {  // [immediate][then]
    {ArgumentArith<Op, false, kThenNothing>, ArgumentArith<Op, false, kThenCall>, ArgumentArith<Op, false, kThenReturn>},
    {ArgumentArith<Op, true, kThenNothing>, ArgumentArith<Op, true, kThenCall>, ArgumentArith<Op, true, kThenReturn>},
};

}  // namespace

bool ArgumentArithmeticEndsByCallOrReturn(TVMHandler handler) {
    for (const auto* table : {kArgumentArith<kMul>, kArgumentArith<kDiv>, kArgumentArith<kAdd>, kArgumentArith<kSub>})
        for (int imm = 0; imm < 2; ++imm)
            if (handler == table[imm][kThenCall] || handler == table[imm][kThenReturn]) return true;
    return false;
}

bool IsArgumentMinusConstantCall(TVMHandler handler) { return handler == kArgumentArith<kSub>[1][kThenCall]; }

TVMHandler FuseArgumentArithmetic(const u32* const* at, const TVMHandler* handlers, int available, int* covered) {
    bool immediate = false;
    if (available < 3 || !VM_IsPlainArgumentRead(at[0], handlers[0]) || !ReadWithConstantOp(at, handlers, &immediate))
        return nullptr;
    int then = kThenNothing;
    if (available >= 4 && at[3] == at[2] + 1) {
        if (handlers[3] == VM_CallScriptByIndex) then = kThenCall;
        else if (handlers[3] == VM_ReturnValue) then = kThenReturn;
    }
    const int imm = immediate ? 1 : 0;
    *covered = then == kThenNothing ? 3 : 4;
    switch (VM_WordSlot(*at[2]) - eVMSlot_Mul) {
        case kMul: return kArgumentArith<kMul>[imm][then];
        case kDiv: return kArgumentArith<kDiv>[imm][then];
        case kAdd: return kArgumentArith<kAdd>[imm][then];
        case kSub: return kArgumentArith<kSub>[imm][then];
        default: return nullptr;
    }
}

}  // namespace vmop

namespace vmtable {
constinit const TVMHandler kMul = vmop::DoMul;
constinit const TVMHandler kDiv = vmop::DoDiv;
constinit const TVMHandler kRem = vmop::DoRem;
constinit const TVMHandler kMod = vmop::DoMod;
constinit const TVMHandler kAdd = vmop::DoAdd;
constinit const TVMHandler kSub = vmop::DoSub;
constinit const TVMHandlerChooser kChooseArith = vmop::ChooseArith;
}  // namespace vmtable
