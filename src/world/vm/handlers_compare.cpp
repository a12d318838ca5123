// "set": the typed comparisons (with the epsilon rule for numbers), the script relational and
// equality operators, strict equality and "in"; and "dup" with its swap mode.
#include <algorithm>
#include <cassert>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/property.h"
#include "zarnith/vm/handlers.h"
#include "zarnith/vm/operators.h"
#include "zarnith/vm/string_parse.h"
#include "operators_internal.h"
#include "instruction_handlers.h"

double g_MathEpsilon = 0.00001;

namespace vmop {
namespace {

enum eCompareKind {
    kLess = 1,
    kLessEqual = 2,
    kEqual = 3,
    kNotEqual = 4,
    kGreaterEqual = 5,
    kGreater = 6,
    kScriptLess = 7,
    kScriptGreater = 8,
    kScriptLessEqual = 9,
    kScriptGreaterEqual = 10,
    kIn = 11,
    kScriptEqual = 12,
    kScriptNotEqual = 13,
    kStrictEqual = 14,
    kStrictNotEqual = 15,
};

// The decision on a difference d of left minus right; NaN makes every kind false.
inline bool Decide(int kind, double d, double eps) {
    switch (kind) {
        case kLess: return d < -eps;
        case kLessEqual: return d <= eps;
        case kEqual: return d >= -eps && d <= eps;
        case kNotEqual: return d < -eps || d > eps;
        case kGreaterEqual: return d >= -eps;
        case kGreater: return d > eps;
        default: return false;
    }
}

// Decide(kind, x - k, eps), where the test against -eps is taken as k - x against eps (the two
// differences are exact negations), which needs no negated epsilon.
inline bool DecideAgainst(int kind, double x, double k, double eps) {
    if (kind == kLess) return k - x > eps;
    if (kind == kGreaterEqual) return k - x <= eps;
    return Decide(kind, x - k, eps);
}

// Classes of the typed comparison.
enum eCompareClass { cDouble, cFloat, cInt32, cBool, cInt64, cString, cReference, cUndefined, cNone };

struct SCompareOperand {
    int cls = cNone;
    bool array = false;
    double d = 0;
    float f = 0;
    std::int64_t i = 0;  // int32, bool and int64 classes
    std::uint64_t ref = 0;
    const RefCountedString* s = nullptr;
    SHeld held;
};

int TakeCompareOperand(SCompareOperand* o, int decl, const u8* p, const char* malformed, VMExec* ctx) {
    switch (decl) {
        case D: o->cls = cDouble; o->d = VM_StackRead<double>(p); return 8;
        case F: o->cls = cFloat; o->f = VM_StackRead<float>(p); return 4;
        case I: o->cls = cInt32; o->i = VM_StackRead<std::int32_t>(p); return 4;
        case B: o->cls = cBool; o->i = VM_StackRead<std::int32_t>(p); return 4;
        case L: o->cls = cInt64; o->i = VM_StackRead<std::int64_t>(p); return 8;
        case S:
            o->cls = cString;
            o->s = VM_StackRead<RefCountedString*>(p);
            o->held.v.pString = const_cast<RefCountedString*>(o->s);
            o->held.v.kind = eRValueKind_string;
            return 8;
        case V: break;
        default: return 0;
    }
    o->held.v = vmv::Load(p);
    const RValue& v = o->held.v;
    switch (o->held.Kind()) {
        case eRValueKind_number:
        case eRValueKind_bool: o->cls = cDouble; o->d = v.val; break;
        case eRValueKind_int32:
        case eRValueKind_ref: o->cls = cInt32; o->i = v.v32; break;
        case eRValueKind_int64: o->cls = cInt64; o->i = v.v64; break;
        case eRValueKind_string: o->cls = cString; o->s = v.pString; break;
        case eRValueKind_array: o->array = true; [[fallthrough]];
        case eRValueKind_ptr:
        case eRValueKind_object: o->cls = cReference; o->ref = static_cast<std::uint64_t>(v.v64); break;
        case eRValueKind_undefined: o->cls = cUndefined; break;
        default: VM_Error(ctx, "%s", malformed); break;
    }
    return kVMValueSize;
}

inline int Sign(std::int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// strcmp order; a null text equals an empty one, and against any other text it counts as
// greater whichever side it is on.
int CompareTexts(const RefCountedString* a, const RefCountedString* b) {
    const char* x = a ? a->m_text : nullptr;
    const char* y = b ? b->m_text : nullptr;
    if (!x || !y) {
        const char* other = x ? x : y;
        return (!other || !*other) ? 0 : 1;
    }
    return Sign(std::strcmp(x, y));
}

// A string operand parsed for the comparison; a failed parse raises for the ordering kinds
// (silenced: the value 0 goes on) and makes == and != a mismatch.
struct SParsed {
    bool ok;
    double d;
    std::int64_t i;
};

SParsed ParseForCompare(int kind, int as, const RefCountedString* s) {
    const char* text = s ? s->m_text : nullptr;
    const bool raise = kind != kEqual && kind != kNotEqual;
    SParsed r{true, 0, 0};
    bool failed = false;
    if (as == cDouble) {
        r.d = VM_ParseDouble(text, raise, &failed);
    } else if (as == cInt64) {
        r.i = VM_ParseInt64(text, raise, &failed);
    } else {
        r.i = VM_ParseBool(text, raise, &failed) ? 1 : 0;
    }
    if (failed) {
        if (!raise) r.ok = false;
        r.d = 0;
        r.i = 0;
    }
    return r;
}

inline bool IsInteger(int c) { return c == cInt32 || c == cInt64 || c == cBool; }

// The difference of two doubles; both NaN: 2 epsilon (only !=, >= and > hold), both infinite
// of one sign: 0.
double DoubleDifference(double a, double b, double eps) {
    const double d = a - b;
    if (!std::isnan(d)) return d;
    if (std::isinf(a) && std::isinf(b)) return 0;
    if (std::isnan(a) && std::isnan(b)) return 2 * eps;
    return d;
}

bool CompareTyped(int kind, const SCompareOperand& l, const SCompareOperand& r, VMExec* ctx) {
    const double eps = g_MathEpsilon;
    const bool ordering = kind != kEqual && kind != kNotEqual;
    if ((l.array || r.array) && ordering) {
        const bool allowed = (l.array || l.cls == cUndefined) && (r.array || r.cls == cUndefined);
        if (!allowed) {
            VM_Error(ctx, "illegal array use");
            return kind == kNotEqual;
        }
    }
    const int lc = l.cls, rc = r.cls;
    if (lc == cDouble && rc == cDouble) return Decide(kind, DoubleDifference(l.d, r.d, eps), eps);
    if ((lc == cDouble && (rc == cInt32 || rc == cInt64)) || ((lc == cInt32 || lc == cInt64) && rc == cDouble)) {
        const double a = lc == cDouble ? l.d : static_cast<double>(l.i);
        const double b = rc == cDouble ? r.d : static_cast<double>(r.i);
        return Decide(kind, a - b, eps);
    }
    if (IsInteger(lc) && IsInteger(rc) && !((lc == cBool && rc == cInt64) || (lc == cInt64 && rc == cBool))) {
        const std::int64_t d = static_cast<std::int64_t>(static_cast<std::uint64_t>(l.i) - static_cast<std::uint64_t>(r.i));
        return Decide(kind, static_cast<double>(d), eps);
    }
    if ((lc == cDouble && rc == cBool) || (lc == cBool && rc == cDouble)) {
        const double a = lc == cDouble ? l.d : static_cast<double>(l.i);
        const double b = rc == cDouble ? r.d : static_cast<double>(r.i);
        return Decide(kind, std::trunc(a - b), eps);
    }
    if ((lc == cString) != (rc == cString)) {
        const SCompareOperand& text = lc == cString ? l : r;
        const SCompareOperand& other = lc == cString ? r : l;
        const bool textOnLeft = lc == cString;
        switch (other.cls) {
            case cDouble:
            case cFloat: {
                const SParsed p = ParseForCompare(kind, cDouble, text.s);
                if (!p.ok) return kind == kNotEqual;
                const double n = other.cls == cDouble ? other.d : static_cast<double>(other.f);
                const double a = textOnLeft ? p.d : n, b = textOnLeft ? n : p.d;
                double d = a - b;
                if (std::isnan(d) && std::isinf(a) && std::isinf(b)) d = 0;
                return Decide(kind, d, eps);
            }
            case cInt32:
            case cInt64:
            case cBool: {
                const SParsed p = ParseForCompare(kind, other.cls == cBool ? cBool : cInt64, text.s);
                if (!p.ok) return kind == kNotEqual;
                const std::int64_t a = textOnLeft ? p.i : other.i, b = textOnLeft ? other.i : p.i;
                const std::int64_t d = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
                return Decide(kind, static_cast<double>(d), eps);
            }
            default: return kind == kNotEqual;
        }
    }
    if (lc == cString && rc == cString) return Decide(kind, CompareTexts(l.s, r.s), 0);
    if (lc == cReference && rc == cReference) return Decide(kind, l.ref < r.ref ? -1 : l.ref > r.ref ? 1 : 0, 0);
    if (lc == cUndefined && rc == cUndefined) return Decide(kind, 0, 0);
    return kind == kNotEqual;
}

u8* SetTyped(int kind, u32 w, u8* sp, VMExec* ctx) {
    SCompareOperand r, l;
    u8* p = sp + TakeCompareOperand(&r, VM_WordType1(w), sp, "DoSet :1: Malformed variable", ctx);
    p += TakeCompareOperand(&l, VM_WordType2(w), p, "DoSet :2: Malformed variable", ctx);
    // Kind 0 compares nothing: false.
    const std::int32_t result = kind == 0 ? 0 : CompareTyped(kind, l, r, ctx) ? 1 : 0;
    p -= 4;
    VM_StackWrite(p, result);
    return p;
}

inline u8* PushBool(u8* p, bool b) {
    p -= 4;
    VM_StackWrite<std::int32_t>(p, b ? 1 : 0);
    return p;
}

u8* SetScript(int kind, u32 w, u8* sp, VMExec* ctx) {
    SHeld left, right;
    u8* p = TakeDynamicOperands(w, sp, &left, &right);
    const bool leftUnset = left.Kind() == eRValueKind_unset, rightUnset = right.Kind() == eRValueKind_unset;
    switch (kind) {
        case kScriptLess:
        case kScriptGreater:
        case kScriptLessEqual:
        case kScriptGreaterEqual: {
            if (leftUnset || rightUnset) return NotFound(ctx, "could not find lhs variable on assignment", p);
            RValue r = RValue_Undefined();
            const bool leftFirst = kind == kScriptLess || kind == kScriptGreaterEqual;
            const int status =
                leftFirst ? JS_LessThan(&r, &left.v, &right.v, true) : JS_LessThan(&r, &right.v, &left.v, false);
            if (status != eCall_Ok) return EndWithoutResult(ctx, p);
            const bool isTrue = RValue_Kind(r) != eRValueKind_undefined && r.val != 0;
            if (kind == kScriptLess || kind == kScriptGreater) return PushBool(p, isTrue);
            return PushBool(p, !isTrue && RValue_Kind(r) != eRValueKind_undefined);
        }
        case kIn: {
            if (leftUnset) return NotFound(ctx, "could not find variable before 'in'", p);
            if (rightUnset) return NotFound(ctx, "could not find variable after 'in'", p);
            if (right.Kind() != eRValueKind_object || !right.v.pObj) {
                Error_Raise("right-hand side of in operator must be an object");
                return EndWithoutResult(ctx, p);
            }
            SHeld name;
            if (ConvertOrReport(JS_ToString(&name.v, &left.v), "could not convert left-hand side of in operator to a string"))
                return EndWithoutResult(ctx, p);
            const char* text = RValue_GetString(&name.v);
            RValue found = RValue_Unset();
            JS_GetProperty(right.v.pObj, &found, text ? text : "");
            return PushBool(p, RValue_Kind(found) != eRValueKind_unset);
        }
        case kScriptEqual:
        case kScriptNotEqual: {
            if (leftUnset) return NotFound(ctx, "could not find variable before comparison", p);
            if (rightUnset) return NotFound(ctx, "could not find variable after comparison", p);
            double equal = 0;
            if (JS_Equals(&equal, &left.v, &right.v) != eCall_Ok) return EndWithoutResult(ctx, p);
            return PushBool(p, (equal != 0) == (kind == kScriptEqual));
        }
        default: {
            if (leftUnset) return NotFound(ctx, "could not find variable before '==='/'!=='", p);
            if (rightUnset) return NotFound(ctx, "could not find variable after '==='/'!=='", p);
            return PushBool(p, JS_StrictEquals(&left.v, &right.v) == (kind == kStrictEqual));
        }
    }
}

u8* DoSet(u32 w, u8* sp, const u32*, VMExec* ctx) {
    const int kind = VM_WordVariant(w);
    return kind <= kGreater ? SetTyped(kind, w, sp, ctx) : SetScript(kind, w, sp, ctx);
}

// Specialised typed comparisons of doubles, int32s and number values.
template <int Kind, int LT, int RT>
u8* FastSet(u32 w, u8* sp, const u32*, VMExec* ctx) {
    const u8* lp = sp + kOperandBytes[RT];
    double rd = 0, ld = 0;
    std::int32_t ri = 0, li = 0;
    if (!FastOperand<RT>(sp, &rd, &ri) || !FastOperand<LT>(lp, &ld, &li)) return SetTyped(Kind, w, sp, ctx);
    const double eps = g_MathEpsilon;
    double d;
    if constexpr (LT == I && RT == I) {
        d = static_cast<double>(static_cast<std::int64_t>(li) - ri);
    } else {
        const double a = LT == I ? li : ld;
        const double b = RT == I ? ri : rd;
        d = a - b;
        if constexpr (LT != I && RT != I) {
            if (__builtin_expect(d != d, 0)) d = DoubleDifference(a, b, eps);
        }
    }
    u8* p = const_cast<u8*>(lp) + kOperandBytes[LT] - 4;
    VM_StackWrite<std::int32_t>(p, Decide(Kind, d, eps) ? 1 : 0);
    return p;
}

template <int Kind>
constexpr TVMHandler kFastSet[3][3] = {
    {FastSet<Kind, D, D>, FastSet<Kind, D, I>, FastSet<Kind, D, V>},
    {FastSet<Kind, I, D>, FastSet<Kind, I, I>, FastSet<Kind, I, V>},
    {FastSet<Kind, V, D>, FastSet<Kind, V, I>, FastSet<Kind, V, V>},
};

TVMHandler ChooseSet(u32 w, const u32*) {
    int left, right;
    if (!FastOperandIndices(w, &left, &right)) return nullptr;
    switch (VM_WordVariant(w)) {
        case kLess: return kFastSet<kLess>[left][right];
        case kLessEqual: return kFastSet<kLessEqual>[left][right];
        case kEqual: return kFastSet<kEqual>[left][right];
        case kNotEqual: return kFastSet<kNotEqual>[left][right];
        case kGreaterEqual: return kFastSet<kGreaterEqual>[left][right];
        case kGreater: return kFastSet<kGreater>[left][right];
        default: return nullptr;
    }
}

// A comparison and the conditional branch on its result (the shape of every loop test and
// "if"), optionally with the constant compared against pushed first ("push.e 2; set.i.v; bf").
template <int Kind, int L, int R, bool JumpIfTrue>
constexpr TVMHandler kSetBranch = VM_Fused<FastSet<Kind, L, R>, 0, true, VM_BranchIf<JumpIfTrue>>;

template <int Kind, TVMHandler Push, int PushWords, int L>
constexpr TVMHandler kPushSet = VM_Fused<Push, PushWords, false, FastSet<Kind, L, I>>;

template <int Kind, TVMHandler Push, int PushWords, int L, bool JumpIfTrue>
constexpr TVMHandler kPushSetBranch =
    VM_Fused<kPushSet<Kind, Push, PushWords, L>, PushWords + 1, true, VM_BranchIf<JumpIfTrue>>;

// A variable against a constant, then the branch, with an instruction after it in the block:
// the loop test of almost every loop, whose body then starts without a dispatch.
template <int Kind, TVMHandler Push, int PushWords, bool JumpIfTrue>
constexpr TVMHandler kPushSetBranchThenNext =
    VM_Fused<kPushSet<Kind, Push, PushWords, V>, PushWords + 1, true, VM_BranchIfThenNext<JumpIfTrue>>;

template <int Kind>
constexpr TVMHandler kThenNext[2][2] = {  // [immediate][branch]
    {kPushSetBranchThenNext<Kind, VM_Push4, 1, false>, kPushSetBranchThenNext<Kind, VM_Push4, 1, true>},
    {kPushSetBranchThenNext<Kind, VM_PushImmediate, 0, false>, kPushSetBranchThenNext<Kind, VM_PushImmediate, 0, true>},
};
constexpr const TVMHandler* kAllThenNext[] = {kThenNext<kLess>[0],         kThenNext<kLess>[1],
                                             kThenNext<kLessEqual>[0],    kThenNext<kLessEqual>[1],
                                             kThenNext<kEqual>[0],        kThenNext<kEqual>[1],
                                             kThenNext<kNotEqual>[0],     kThenNext<kNotEqual>[1],
                                             kThenNext<kGreaterEqual>[0], kThenNext<kGreaterEqual>[1],
                                             kThenNext<kGreater>[0],      kThenNext<kGreater>[1]};

// branch: -1 none, 0 "bf", 1 "bt".
template <int Kind, int L>
TVMHandler FusedSetFor(int pushKind, int right, int branch) {
    constexpr int kNoPush = 0, kImmediate = 1;
    if (pushKind == kNoPush) {
        switch (right) {
            case 0: return branch ? kSetBranch<Kind, L, D, true> : kSetBranch<Kind, L, D, false>;
            case 1: return branch ? kSetBranch<Kind, L, I, true> : kSetBranch<Kind, L, I, false>;
            default: return branch ? kSetBranch<Kind, L, V, true> : kSetBranch<Kind, L, V, false>;
        }
    }
    if (pushKind == kImmediate) {
        if (branch < 0) return kPushSet<Kind, VM_PushImmediate, 0, L>;
        return branch ? kPushSetBranch<Kind, VM_PushImmediate, 0, L, true>
                      : kPushSetBranch<Kind, VM_PushImmediate, 0, L, false>;
    }
    if (branch < 0) return kPushSet<Kind, VM_Push4, 1, L>;
    return branch ? kPushSetBranch<Kind, VM_Push4, 1, L, true> : kPushSetBranch<Kind, VM_Push4, 1, L, false>;
}

template <int Kind>
TVMHandler FusedSetFor(int pushKind, int left, int right, int branch) {
    switch (left) {
        case 0: return FusedSetFor<Kind, D>(pushKind, right, branch);
        case 1: return FusedSetFor<Kind, I>(pushKind, right, branch);
        default: return FusedSetFor<Kind, V>(pushKind, right, branch);
    }
}

// "bt" or "bf" with the core's own handler: 1 or 0; -1 otherwise.
int BranchKind(u32 w, TVMHandler handler) {
    if (VM_WordSlot(w) == eVMSlot_Bt && handler == VM_BranchIf<true>) return 1;
    if (VM_WordSlot(w) == eVMSlot_Bf && handler == VM_BranchIf<false>) return 0;
    return -1;
}

// ---------------------------------------------------------------- dup

constexpr u32 kSwapMode = 0x8000;

// The running code's items lie between sp and its frame record: reading past it would take
// the frame or another code's items for values.
inline bool ItemsPresent(const u8* sp, std::int64_t bytes, const VMExec* ctx) {
    const u8* bottom = ctx->frame ? reinterpret_cast<const u8*>(ctx->frame) : ctx->stack + ctx->stackSize;
    return bytes <= bottom - sp;
}

u8* DupSwap(u32 w, u8* sp, VMExec* ctx) {
    const int type = VM_WordType1(w);
    if (type != I && type != V) {
        Error_Raise("Argument type %d currently unhandled by DoDup swap mode", type);
        return sp;
    }
    const std::int64_t unit = type == I ? 4 : kVMValueSize;
    const std::int64_t m = w & 0x7FF, k = (w >> 11) & 0xF;
    if (!ItemsPresent(sp, (m + k) * unit, ctx)) {
        VM_Error(ctx, "DoDup :: stack underflow");
        return sp;
    }
    std::rotate(sp, sp + m * unit, sp + (m + k) * unit);
    return sp;
}

u8* DoDup(u32 w, u8* sp, const u32*, VMExec* ctx) {
    // Both type fields together: the second type must be 0 and the first one of .d to .s.
    const int type = static_cast<int>((w >> 16) & 0xFF);
    if (type > S) return sp;
    if (w & kSwapMode) return DupSwap(w, sp, ctx);
    const std::int64_t n = static_cast<std::int64_t>(w & 0x7FFF) + 1;
    const std::int64_t size = kOperandBytes[type];
    const std::int64_t bytes = n * size;
    if (!ItemsPresent(sp, bytes, ctx)) {
        VM_Error(ctx, "DoDup :: stack underflow");
        return sp;
    }
    // The loop keeps 1024 bytes free below the stack pointer; more needs room made first.
    if (bytes > 1024) {
        // Measured from the top, which stays put when the stack moves.
        const std::ptrdiff_t fromTop = (ctx->stack + ctx->stackSize) - sp;
        u8* moved = VM_EnsureStackBytes(sp, ctx, bytes);
        if (!moved) return ctx->stack + ctx->stackSize - fromTop;
        sp = moved;
    }
    u8* to = sp - bytes;
    std::memcpy(to, sp, static_cast<std::size_t>(bytes));
    if (type == S) {
        for (std::int64_t k = 0; k < n; ++k) {
            const RefCountedString* s = VM_StackRead<RefCountedString*>(to + k * 8);
            VM_StackWrite(to + k * 8, s ? RefCountedString::Create(s->m_text) : nullptr);
        }
    } else if (type == V) {
        for (std::int64_t k = 0; k < n; ++k) {
            const RValue source = vmv::Load(sp + k * kVMValueSize);
            RValue copy = source;
            if (RValue_KindHoldsReference(source.kind)) RValue_CopyShared(&copy, &source);
            // Only one value may own a native object: the copy borrows it.
            if (RValue_Kind(source) == eRValueKind_ptr) copy.flags &= ~eRValueFlag_OwnsPtr;
            vmv::Store(to + k * kVMValueSize, copy);
        }
    }
    return to;
}

// One number-like value duplicated: no reference to take.
u8* DupOneValue(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue_KindHoldsReference(vmv::Kind(sp)) || vmv::Kind(sp) == eRValueKind_ptr || !ItemsPresent(sp, kVMValueSize, ctx))
        return DoDup(w, sp, operand, ctx);
    std::memcpy(sp - kVMValueSize, sp, kVMValueSize);
    return sp - kVMValueSize;
}

u8* DupOne8(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (!ItemsPresent(sp, 8, ctx)) return DoDup(w, sp, operand, ctx);
    std::memcpy(sp - 8, sp, 8);
    return sp - 8;
}

u8* DupOne4(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (!ItemsPresent(sp, 4, ctx)) return DoDup(w, sp, operand, ctx);
    std::memcpy(sp - 4, sp, 4);
    return sp - 4;
}

TVMHandler ChooseDup(u32 w, const u32*) {
    if ((w & 0xFFFF) != 0) return nullptr;
    switch ((w >> 16) & 0xFF) {
        case V: return DupOneValue;
        case D:
        case L: return DupOne8;
        case F:
        case I:
        case B: return DupOne4;
        default: return nullptr;
    }
}

}  // namespace

TVMHandler FuseComparison(const u32* const* at, const TVMHandler* handlers, int available, int* covered) {
    bool immediate = false;
    const bool pushed = IsConstantIntPush(*at[0], handlers[0], &immediate);
    const int first = pushed ? 1 : 0;  // the comparison's place in the sequence
    if (first >= available) return nullptr;
    const u32 w = *at[first];
    if (VM_WordSlot(w) != eVMSlot_Set) return nullptr;
    int left, right;
    const TVMHandler set = ChooseSet(w, at[first] + 1);
    if (!set || handlers[first] != set || !FastOperandIndices(w, &left, &right)) return nullptr;
    if (pushed && right != 1) return nullptr;
    const int branch = first + 1 < available ? BranchKind(*at[first + 1], handlers[first + 1]) : -1;
    if (!pushed && branch < 0) return nullptr;
    *covered = first + 1 + (branch >= 0 ? 1 : 0);
    const int pushKind = !pushed ? 0 : immediate ? 1 : 2;
    if (pushed && branch >= 0 && left == 2 && *covered < available) {
        const int b = branch ? 1 : 0, imm = immediate ? 1 : 0;
        switch (VM_WordVariant(w)) {
            case kLess: return kThenNext<kLess>[imm][b];
            case kLessEqual: return kThenNext<kLessEqual>[imm][b];
            case kEqual: return kThenNext<kEqual>[imm][b];
            case kNotEqual: return kThenNext<kNotEqual>[imm][b];
            case kGreaterEqual: return kThenNext<kGreaterEqual>[imm][b];
            default: return kThenNext<kGreater>[imm][b];
        }
    }
    switch (VM_WordVariant(w)) {
        case kLess: return FusedSetFor<kLess>(pushKind, left, right, branch);
        case kLessEqual: return FusedSetFor<kLessEqual>(pushKind, left, right, branch);
        case kEqual: return FusedSetFor<kEqual>(pushKind, left, right, branch);
        case kNotEqual: return FusedSetFor<kNotEqual>(pushKind, left, right, branch);
        case kGreaterEqual: return FusedSetFor<kGreaterEqual>(pushKind, left, right, branch);
        default: return FusedSetFor<kGreater>(pushKind, left, right, branch);
    }
}

bool ComparisonRunsEntryAfter(TVMHandler handler) {
    for (const TVMHandler* pair : kAllThenNext)
        if (handler == pair[0] || handler == pair[1]) return true;
    return false;
}

// ---------------------------------------------------------------- a local against a constant

namespace {

// LocalSetBranch's end on the branch that gives the host its turn.
[[gnu::noinline]] u8* PumpThenBranch(bool jump, u8* sp, const u32* set, VMExec* ctx) {
    if (g_VMState.processMessages) g_VMState.processMessages();
    if (!jump) return sp;
    ctx->handlerIndex += 3;
    return VM_Jump(set[1], sp, set + 2, ctx);
}

// The four instructions of LocalSetBranch one by one, as the loop would run them.
template <bool Immediate, bool JumpIfTrue>
[[gnu::noinline]] u8* LocalSetBranchSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    sp = RunLocalConstantOp<Immediate>(w, sp, operand, ctx);
    if (ctx->moved) return sp;
    const u32* set = operand + (Immediate ? 2 : 3);
    ++ctx->handlerIndex;
    return VM_BranchIf<JumpIfTrue>(set[1], sp, set + 2, ctx);
}

// "push.v x; push.e k (or push.i k); set.i.v; bf (or bt)" with x a local in the frame's cells:
// the test of a counted loop. A number is compared as the typed comparison compares a value
// with an int, without going through the stack; anything else runs the four as they stand.
template <int Kind, bool Immediate, bool JumpIfTrue>
u8* LocalSetBranch(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (RValue* values = ctx->localValues) {
        const RValue* cell = VM_LocalCell(ctx, values, operand);
        if (cell->kind == eRValueKind_number) {
            const u32* push = operand + 1;
            const u32* set = push + (Immediate ? 1 : 2);
            const double k = Immediate ? VM_WordImm16(*push) : static_cast<std::int32_t>(push[1]);
            const bool jump = DecideAgainst(Kind, cell->val, k, g_MathEpsilon) == JumpIfTrue;
            // The host's turn comes rarely: its call stays off this path, which then needs no frame.
            if (__builtin_expect((++g_VMState.branchCount & 4095u) == 0, 0)) return PumpThenBranch(jump, sp, set, ctx);
            if (!jump) return sp;
            ctx->handlerIndex += 3;  // the branch's own place, for a target it refuses
            return VM_Jump(set[1], sp, set + 2, ctx);
        }
    }
    return LocalSetBranchSlow<Immediate, JumpIfTrue>(w, sp, operand, ctx);
}

template <int Kind>
TVMHandler LocalSetBranchFor(bool immediate, int branch) {
    if (immediate) return branch ? LocalSetBranch<Kind, true, true> : LocalSetBranch<Kind, true, false>;
    return branch ? LocalSetBranch<Kind, false, true> : LocalSetBranch<Kind, false, false>;
}

// The words of "x += k; b test" from the step's first operand word (the push of k, the add,
// the pop and its operand come before the branch), and the test the branch goes to.
inline const u32* StepTest(const u32* operand) {
    const u32* b = operand + 5;
    return b + VM_WordBranchWords(*b);
}

// The handler index of the test a fused step goes to, kept at the step's branch word (operand + 5)
// among the block's local offsets when the code was prepared; read with the offsets the step's
// local was read with (the frame's cells are set).
inline std::int32_t StepTestIndex(const u32* operand, const VMExec* ctx) {
    return *reinterpret_cast<const std::int32_t*>(reinterpret_cast<std::uintptr_t>(operand + 5) +
                                                  ctx->localOffsetsFromWords);
}

// The loop's body (the entry after the test, entry `test` + 4, whose word follows the test's
// branch) run at once, as the loop would next, unless the stack must grow first or the chain's
// budget is spent: then the run moves there, for the loop to run it.
[[gnu::always_inline]] inline u8* RunLoopBody(std::int32_t test, const u32* body, u8* sp, VMExec* ctx) {
    if (__builtin_expect(sp < ctx->stackLimit || ctx->chainBudget == 0, 0)) {
        ctx->handlerIndex = test + 4;
        VM_MarkMoved(ctx);
        return sp;
    }
    ctx->chainBudget -= 1;
    return VM_RunEntry(test + 4, body, sp, ctx);
}

// The handler's own arguments in the same registers: the fast path's way out is a jump.
template <bool Subtract, bool RunsBody>
[[gnu::noinline]] u8* StepThenLocalTestSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const u32* test = StepTest(operand);
    // The test's move is looked at below: nothing it runs may chain on.
    if (RunsBody) VM_NoChain(ctx);
    sp = VM_LocalStepThenBranch(Subtract, w, sp, operand, ctx);
    if (ctx->moved) return sp;
    const std::int32_t t = ctx->buffer->indexOfPc[test - ctx->buffer->words];
    if (!RunsBody) return VM_RunEntry(t, test, sp, ctx);
    sp = VM_RunEntry(t, test, sp, ctx);
    if (ctx->moved) return sp;
    // Not taken: on in the body, which the loop goes on after.
    ctx->handlerIndex = t + 4;
    VM_MarkMoved(ctx);
    return sp;
}

// "x += k; b test" ending a loop body whose test "x < n" (a LocalSetBranch of the same local)
// is the branch's target: the step, the branch and the test in one handler, the loop going on
// in the body (the entry after the test) or leaving it. Both branches are counted; when one of
// them gives the host its turn, or x is not a number in the frame's cells, the two entries run
// as they stand.
// `RunsBody`: the loop going on, the body's first entry runs here (RunLoopBody), so that a body
// entered from a return (a method called in the loop) goes on without the dispatch loop.
template <bool Subtract, int Kind, bool Immediate, bool JumpIfTrue, bool RunsBody = false>
u8* StepThenLocalTest(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    RValue* values = ctx->localValues;
    // Both branches counted; kept in a register across the cell's write.
    const std::uint32_t branches = g_VMState.branchCount + 2;
    if (values && (branches & 4095u) >= 2) {
        RValue* cell = VM_LocalCell(ctx, values, operand);
        if (cell->kind == eRValueKind_number) {
            const double step = VM_WordImm16(operand[1]);
            const double x = Subtract ? cell->val - step : cell->val + step;
            *cell = RValue_Number(x);
            g_VMState.branchCount = branches;
            const u32* test = StepTest(operand);
            const u32* push = test + 2;
            const u32* set = push + (Immediate ? 1 : 2);
            const double k = Immediate ? VM_WordImm16(*push) : static_cast<std::int32_t>(push[1]);
            assert(StepTestIndex(operand, ctx) == ctx->buffer->indexOfPc[test - ctx->buffer->words]);
            if (DecideAgainst(Kind, x, k, g_MathEpsilon) != JumpIfTrue) {
                if constexpr (!RunsBody) return sp;
                return RunLoopBody(StepTestIndex(operand, ctx), set + 2, sp, ctx);
            }
            ctx->handlerIndex = StepTestIndex(operand, ctx) + 4;  // the test's branch, for a target it refuses
            return VM_Jump(set[1], sp, set + 2, ctx);
        }
    }
    return StepThenLocalTestSlow<Subtract, RunsBody>(w, sp, operand, ctx);
}

// Every form, [subtract][immediate][branch][runs body].
template <int Kind>
constexpr TVMHandler kStepThenLocalTest[2][2][2][2] = {
    {{{StepThenLocalTest<false, Kind, false, false>, StepThenLocalTest<false, Kind, false, false, true>},
      {StepThenLocalTest<false, Kind, false, true>, StepThenLocalTest<false, Kind, false, true, true>}},
     {{StepThenLocalTest<false, Kind, true, false>, StepThenLocalTest<false, Kind, true, false, true>},
      {StepThenLocalTest<false, Kind, true, true>, StepThenLocalTest<false, Kind, true, true, true>}}},
    {{{StepThenLocalTest<true, Kind, false, false>, StepThenLocalTest<true, Kind, false, false, true>},
      {StepThenLocalTest<true, Kind, false, true>, StepThenLocalTest<true, Kind, false, true, true>}},
     {{StepThenLocalTest<true, Kind, true, false>, StepThenLocalTest<true, Kind, true, false, true>},
      {StepThenLocalTest<true, Kind, true, true>, StepThenLocalTest<true, Kind, true, true, true>}}},
};

template <int Kind>
TVMHandler StepThenLocalTestFor(bool subtract, TVMHandler test) {
    for (const bool immediate : {false, true})
        for (const int branch : {0, 1}) {
            if (test != LocalSetBranchFor<Kind>(immediate, branch)) continue;
            return kStepThenLocalTest<Kind>[subtract ? 1 : 0][immediate ? 1 : 0][branch][0];
        }
    return nullptr;
}

template <int Kind>
TVMHandler StepThenLocalTestRunningBodyFor(TVMHandler step) {
    for (const auto& bySubtract : kStepThenLocalTest<Kind>)
        for (const auto& byImmediate : bySubtract)
            for (const auto& forms : byImmediate)
                if (step == forms[0]) return forms[1];
    return nullptr;
}

}  // namespace

TVMHandler FuseStepThenLocalTest(bool subtract, TVMHandler test) {
    TVMHandler both = StepThenLocalTestFor<kLess>(subtract, test);
    if (!both) both = StepThenLocalTestFor<kLessEqual>(subtract, test);
    if (!both) both = StepThenLocalTestFor<kEqual>(subtract, test);
    if (!both) both = StepThenLocalTestFor<kNotEqual>(subtract, test);
    if (!both) both = StepThenLocalTestFor<kGreaterEqual>(subtract, test);
    if (!both) both = StepThenLocalTestFor<kGreater>(subtract, test);
    return both;
}

TVMHandler StepThenLocalTestRunningBody(TVMHandler step) {
    TVMHandler found = StepThenLocalTestRunningBodyFor<kLess>(step);
    if (!found) found = StepThenLocalTestRunningBodyFor<kLessEqual>(step);
    if (!found) found = StepThenLocalTestRunningBodyFor<kEqual>(step);
    if (!found) found = StepThenLocalTestRunningBodyFor<kNotEqual>(step);
    if (!found) found = StepThenLocalTestRunningBodyFor<kGreaterEqual>(step);
    if (!found) found = StepThenLocalTestRunningBodyFor<kGreater>(step);
    return found;
}

namespace {

// Whether at[1..3] are "push.e k (or push.i k); set; bf (or bt)" comparing the value read by at[0]
// with that constant, each word right after the other; which push and branch (0 "bf", 1 "bt").
bool ReadComparedWithConstant(const u32* const* at, const TVMHandler* handlers, bool* immediate, int* branch) {
    int rest = 0, left, right;
    if (!IsConstantIntPush(*at[1], handlers[1], immediate) || !FuseComparison(at + 1, handlers + 1, 3, &rest) ||
        rest != 3 || !FastOperandIndices(*at[2], &left, &right) || left != 2)
        return false;
    *branch = BranchKind(*at[3], handlers[3]);
    return at[1] == at[0] + 2 && at[2] == at[1] + (*immediate ? 1 : 2) && at[3] == at[2] + 1 && *branch >= 0;
}

}  // namespace

TVMHandler FuseLocalComparison(const u32* const* at, const TVMHandler* handlers, int available, int* covered) {
    bool immediate = false;
    int branch = -1;
    if (available < 4 || !IsPlainLocalRead(at[0], handlers[0]) ||
        !ReadComparedWithConstant(at, handlers, &immediate, &branch))
        return nullptr;
    *covered = 4;
    switch (VM_WordVariant(*at[2])) {
        case kLess: return LocalSetBranchFor<kLess>(immediate, branch);
        case kLessEqual: return LocalSetBranchFor<kLessEqual>(immediate, branch);
        case kEqual: return LocalSetBranchFor<kEqual>(immediate, branch);
        case kNotEqual: return LocalSetBranchFor<kNotEqual>(immediate, branch);
        case kGreaterEqual: return LocalSetBranchFor<kGreaterEqual>(immediate, branch);
        default: return LocalSetBranchFor<kGreater>(immediate, branch);
    }
}

// ---------------------------------------------------------------- an argument against a constant

namespace {

// "push.v a; push.e k (or push.i k); set.i.v; bf (or bt)" one by one, the branch not taken running
// the entry after it: the way back of ArgumentSetBranch.
template <bool Immediate, bool JumpIfTrue>
[[gnu::noinline]] u8* ArgumentSetBranchSlow(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    sp = RunLocalConstantOp<Immediate>(w, sp, operand, ctx);
    if (ctx->moved) return sp;
    const u32* set = operand + (Immediate ? 2 : 3);
    ++ctx->handlerIndex;
    return VM_BranchIfThenNext<JumpIfTrue>(set[1], sp, set + 2, ctx);
}

// The same test with a parameter of the running function (kind -13) in place of the local: the
// end test of a recursion ("if (n < 2) return n"). A number argument is compared where it lies;
// not taken, the entry after the branch runs here (one dispatch less on the way to the return),
// or with `kReturnsIt` in `Ways` that entry's return of the same argument is made here; taken,
// with `kRunsTarget`, the entry at the target runs here too (the recursive call), and with
// `kCallsWithIt`, where that entry is the call f(a - k) of the same argument, the call is made
// here; with `kTargetAfterReturn` too that call's entry is known to follow the return made here
// ("if (a < k) return a;" then the call), so neither its place nor its word is looked up.
// Anything else, and the branch that gives the host its turn, run the four as they stand.
constexpr int kRunsTarget = 1, kReturnsIt = 2, kCallsWithIt = 4, kTargetAfterReturn = 8;
template <int Kind, bool Immediate, bool JumpIfTrue, int Ways>
u8* ArgumentSetBranch(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const RValue* arg = VM_NumberArgument(operand, ctx);
    if (__builtin_expect(!arg || ((g_VMState.branchCount + 1) & 4095u) == 0, 0))
        return ArgumentSetBranchSlow<Immediate, JumpIfTrue>(w, sp, operand, ctx);
    ++g_VMState.branchCount;
    const u32* push = operand + 1;
    const u32* set = push + (Immediate ? 1 : 2);
    const double k = Immediate ? VM_WordImm16(*push) : static_cast<std::int32_t>(push[1]);
    // "a < k" and "a >= k" decide on the difference against -epsilon: taken the other way round,
    // k - a (exactly its negation), they decide against epsilon itself, one negation less.
    constexpr int kMirrored = Kind == kLess ? kGreater : Kind == kGreaterEqual ? kLessEqual : Kind;
    const bool decided = kMirrored != Kind ? Decide(kMirrored, k - arg->val, g_MathEpsilon)
                                           : Decide(Kind, arg->val - k, g_MathEpsilon);
    if (decided == JumpIfTrue) {
        if constexpr ((Ways & kCallsWithIt) != 0) {
            // The target is "push.v a; push.e k; sub.i.v; call.i" of the same argument: f(a - k).
            const u32* target;
            std::int32_t t;
            if constexpr ((Ways & kTargetAfterReturn) != 0) {
                // Right after "bf" and the return of "push.v a; ret.v" (three words, two entries).
                target = set + 5;
                t = ctx->handlerIndex + 5;
            } else {
                target = set + 1 + VM_WordBranchBytes(set[1]) / 4;
                const VMBuffer* buffer = ctx->buffer;
                t = buffer->indexOfPc[target - buffer->words];
            }
            sp -= kVMValueSize;
            vmv::SetNumber(sp, arg->val - VM_WordImm16(target[2]));
            ctx->handlerIndex = t + 4;  // the call's own place
            // A call that does not move the run has the loop go on after the target's entry, as
            // after an entry run straight from a move (VM_ChainInto).
            ctx->chainedEntry = t;
            VM_RaiseDispatchLimit(ctx);
            return VM_CallScriptByIndexAfterNumber(target[4], sp, target + 5, ctx);
        } else if constexpr ((Ways & kRunsTarget) != 0) {
            const u32* target = set + 1 + VM_WordBranchBytes(set[1]) / 4;
            // The target's entry runs here, as the loop would after the move (VM_ChainEntry). Only
            // prepared code runs these forms, whose positions come from the handler index.
            return VM_ChainEntry(ctx->buffer->indexOfPc[target - ctx->buffer->words], target, sp, ctx);
        } else {
            ctx->handlerIndex += 3;  // the branch's own place, for a target it refuses
            return VM_Jump(set[1], sp, set + 2, ctx);
        }
    }
    if constexpr ((Ways & kReturnsIt) != 0) {
        ctx->handlerIndex += 5;  // the return's own place
        return VM_ReturnNumber(arg->val, sp, ctx);
    } else {
        return VM_RunEntry(ctx->handlerIndex + 3, set + 2, sp, ctx);
    }
}

template <int Kind, int Ways>
constexpr TVMHandler kArgumentSetBranch[2][2] = {  // [immediate][branch]
    {ArgumentSetBranch<Kind, false, false, Ways>, ArgumentSetBranch<Kind, false, true, Ways>},
    {ArgumentSetBranch<Kind, true, false, Ways>, ArgumentSetBranch<Kind, true, true, Ways>},
};
// kTargetAfterReturn counts only with both kReturnsIt and kCallsWithIt (the fuser gives it so).
template <int Kind>
constexpr const TVMHandler (*kArgumentSetBranchWays[16])[2] = {
    kArgumentSetBranch<Kind, 0>, kArgumentSetBranch<Kind, 1>,  kArgumentSetBranch<Kind, 2>, kArgumentSetBranch<Kind, 3>,
    kArgumentSetBranch<Kind, 4>, kArgumentSetBranch<Kind, 4>,  kArgumentSetBranch<Kind, 6>, kArgumentSetBranch<Kind, 6>,
    kArgumentSetBranch<Kind, 0>, kArgumentSetBranch<Kind, 1>,  kArgumentSetBranch<Kind, 2>, kArgumentSetBranch<Kind, 3>,
    kArgumentSetBranch<Kind, 4>, kArgumentSetBranch<Kind, 4>,  kArgumentSetBranch<Kind, 14>, kArgumentSetBranch<Kind, 14>};
// By comparison kind (less to greater), then by the ways it goes on (as the fuser gives them: 0).
constexpr const TVMHandler (*const* kAllArgumentSetBranch[6])[2] = {
    kArgumentSetBranchWays<kLess>,      kArgumentSetBranchWays<kLessEqual>,    kArgumentSetBranchWays<kEqual>,
    kArgumentSetBranchWays<kNotEqual>,  kArgumentSetBranchWays<kGreaterEqual>, kArgumentSetBranchWays<kGreater>,
};

}  // namespace

TVMHandler FuseArgumentComparison(const u32* const* at, const TVMHandler* handlers, int available, int* covered) {
    // An entry must follow the branch: the test runs it when not taken.
    bool immediate = false;
    int branch = -1;
    if (available < 5 || !VM_IsPlainArgumentRead(at[0], handlers[0]) ||
        !ReadComparedWithConstant(at, handlers, &immediate, &branch))
        return nullptr;
    *covered = 4;
    const int kind = VM_WordVariant(*at[2]);
    return kAllArgumentSetBranch[(kind >= kLess && kind <= kGreater ? kind : kGreater) - kLess][0][immediate ? 1 : 0]
                                [branch];
}

bool ArgumentComparisonRunsEntryAfter(TVMHandler handler) {
    return ArgumentComparisonGoingOn(handler, 0) != nullptr;
}

TVMHandler ArgumentComparisonGoingOn(TVMHandler handler, int ways) {
    for (const auto* byWays : kAllArgumentSetBranch)
        for (int from = 0; from < 16; ++from)
            for (int imm = 0; imm < 2; ++imm)
                for (int branch = 0; branch < 2; ++branch)
                    if (handler == byWays[from][imm][branch]) return byWays[ways][imm][branch];
    return nullptr;
}

}  // namespace vmop

namespace vmtable {
constinit const TVMHandler kSet = vmop::DoSet;
constinit const TVMHandlerChooser kChooseSet = vmop::ChooseSet;
constinit const TVMHandler kDup = vmop::DoDup;
constinit const TVMHandlerChooser kChooseDup = vmop::ChooseDup;
}  // namespace vmtable
