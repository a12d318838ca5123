// Shared by the operator instruction handlers (arithmetic, bitwise, shifts, unary, comparison,
// duplication and the conversion variants): operand reading, ownership of popped strings and
// values, result slots, and the exits that end an instruction without a result.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "zarnith/value/ref_string.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "vm_internal.h"

namespace vmop {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

constexpr int D = eVMType_Double;
constexpr int F = eVMType_Float;
constexpr int I = eVMType_Int;
constexpr int L = eVMType_Long;
constexpr int B = eVMType_Bool;
constexpr int V = eVMType_Variable;
constexpr int S = eVMType_String;

// Bytes an operand of each declared type occupies for the operator instructions; the types
// above ".s" occupy none here.
constexpr int kOperandBytes[16] = {8, 4, 4, 8, 4, kVMValueSize, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr std::uint64_t kCanonicalNaNBits = 0x7FFFFFFFFFFFFFFFull;

// Double to integer as the processor's truncating conversion does it: toward zero, and the
// minimum for NaN and anything out of range. Scripts see these results.
inline std::int64_t TruncInt64(double d) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}
inline std::int32_t TruncInt32(double d) {
    if (!(d > -2147483649.0 && d < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(d);
}

// Integer division and remainder that never trap: the minimum divided by -1 wraps to the
// minimum with remainder 0. The divisor is non-zero.
inline std::int32_t Div32(std::int32_t a, std::int32_t b) {
    return b == -1 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a)) : a / b;
}
inline std::int64_t Div64(std::int64_t a, std::int64_t b) {
    return b == -1 ? static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(a)) : a / b;
}
inline std::int32_t Rem32(std::int32_t a, std::int32_t b) { return b == -1 ? 0 : a % b; }
inline std::int64_t Rem64(std::int64_t a, std::int64_t b) { return b == -1 ? 0 : a % b; }

inline std::int32_t Wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

inline double BitsToDouble(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
inline std::uint64_t DoubleToBits(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

// A value taken off the VM stack (a ".v" item, or a ".s" item as a string value): the holder
// owns its reference and drops it when the instruction ends, also when an error leaves by an
// exception.
struct SHeld {
    RValue v;
    SHeld() {
        v.v64 = 0;
        v.flags = 0;
        v.kind = eRValueKind_unset;
    }
    SHeld(const SHeld&) = delete;
    SHeld& operator=(const SHeld&) = delete;
    ~SHeld() {
        if (RValue_NeedsRelease(v)) RValue_Free(&v);
    }
    std::uint32_t Kind() const { return v.kind & RVALUE_KIND_MASK; }
    // Gives the reference away (it now lives elsewhere).
    void Forget() { v.kind = eRValueKind_undefined; }
};

inline const char* TextOf(const RefCountedString* s) { return (s && s->m_text) ? s->m_text : ""; }
inline std::int64_t LengthOf(const RefCountedString* s) {
    return (s && s->m_text) ? static_cast<std::int64_t>(static_cast<std::uint32_t>(s->m_size) & 0x7FFFFFFFu) : 0;
}

// A new string record (count 1) of the given length whose text the caller fills.
RefCountedString* NewStringOfLength(std::int64_t length);
// left followed by right; null when the result would exceed 2^31-1 bytes.
RefCountedString* Concatenate(const RefCountedString* left, const RefCountedString* right);

// The number a converted value holds (the conversions give numbers, int64 only on request).
inline double NumberOf(const RValue& v) {
    return RValue_Kind(v) == eRValueKind_int64 ? static_cast<double>(v.v64) : v.val;
}

// A computed result and where it goes.
struct SResult {
    int type;  // D, I, L, S or B
    double d;
    std::int32_t i;
    std::int64_t l;
    RefCountedString* s;
};

inline SResult DoubleResult(double d) { return SResult{D, d, 0, 0, nullptr}; }
inline SResult IntResult(std::int32_t i) { return SResult{I, 0, i, 0, nullptr}; }
inline SResult LongResult(std::int64_t l) { return SResult{L, 0, 0, l, nullptr}; }
inline SResult BoolResult(bool b) { return SResult{B, 0, b ? 1 : 0, 0, nullptr}; }

// Pushes the result at p (the stack pointer after the operands were removed): a 16-byte value
// when asValue, else a slot of the result's own type.
inline u8* PushResult(u8* p, const SResult& r, bool asValue) {
    if (asValue) {
        p -= kVMValueSize;
        switch (r.type) {
            case D: vmv::Set(p, DoubleToBits(r.d), eRValueKind_number); break;
            case I: vmv::Set(p, static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.i)), eRValueKind_int32); break;
            case L: vmv::Set(p, static_cast<std::uint64_t>(r.l), eRValueKind_int64); break;
            case S: vmv::Set(p, reinterpret_cast<std::uint64_t>(r.s), eRValueKind_string); break;
            default: vmv::Set(p, DoubleToBits(r.i ? 1.0 : 0.0), eRValueKind_bool); break;
        }
        return p;
    }
    switch (r.type) {
        case D: p -= 8; VM_StackWrite(p, r.d); break;
        case L: p -= 8; VM_StackWrite(p, r.l); break;
        case S: p -= 8; VM_StackWrite(p, r.s); break;
        default: p -= 4; VM_StackWrite(p, r.i); break;  // I and B
    }
    return p;
}

inline u8* PushValueNumber(u8* p, double d) {
    p -= kVMValueSize;
    vmv::SetNumber(p, d);
    return p;
}

// The running code cannot go on (a silenced error left the stack without the instruction's
// result): end it as a silenced instruction error does.
inline void EndRunningCode(VMExec* ctx) {
    if (ctx) VM_EndCodeOnError(ctx);
}

// An instruction that ends without pushing anything: either a throw is unwinding (the loop
// resumes at its catch) or the error was silenced and the code ends here.
inline u8* EndWithoutResult(VMExec* ctx, u8* p) {
    if (!g_Unwinding) EndRunningCode(ctx);
    return p;
}

// Unset operand of a dynamic variant: a ReferenceError.
inline u8* NotFound(VMExec* ctx, const char* message, u8* p) {
    VM_ThrowReferenceError(message);
    return EndWithoutResult(ctx, p);
}

// The instruction error; when silenced the operands are gone and nothing is pushed.
inline u8* Fail(VMExec* ctx, const char* message, u8* p) {
    VM_Error(ctx, "%s", message);
    return p;
}

// Reads both operands of a dynamic variant (right by the first type, left above it by the
// second) into holders; returns the stack pointer after both.
inline u8* TakeDynamicOperands(u32 w, u8* sp, SHeld* left, SHeld* right) {
    u8* p = VM_StackItemToValue(&right->v, VM_WordType1(w), sp);
    return VM_StackItemToValue(&left->v, VM_WordType2(w), p);
}

// An operand of the typed variants: read by its declared type and reduced to a class.
struct SOperand {
    int decl = 0;  // declared type (a parsed ".s" counts as ".d" once classified)
    int cls = 0;   // D, F, I, L, B, S, or the declared type when no computation takes it
    double d = 0;
    float f = 0;
    std::int32_t i = 0;
    std::int64_t l = 0;
    RefCountedString* s = nullptr;  // a string operand's record, owned by `held`
    SHeld held;                      // what the operand took off the stack (".v" and ".s")
};

// Reads the operand of the declared type at p, taking over its reference; returns its bytes.
inline int TakeOperand(SOperand* o, int decl, const u8* p) {
    o->decl = decl;
    o->cls = decl;
    switch (decl) {
        case D: o->d = VM_StackRead<double>(p); return 8;
        case F: o->f = VM_StackRead<float>(p); return 4;
        case I:
        case B: o->i = VM_StackRead<std::int32_t>(p); return 4;
        case L: o->l = VM_StackRead<std::int64_t>(p); return 8;
        case S:
            o->s = VM_StackRead<RefCountedString*>(p);
            o->held.v.pString = o->s;
            o->held.v.kind = eRValueKind_string;
            return 8;
        case V: o->held.v = vmv::Load(p); return kVMValueSize;
        default: return 0;
    }
}

// Messages of one operand side: the four refused kinds (ptr, undefined, array, any other) and
// the instruction error after a silenced failed parse of a ".v" string or of any other string.
struct SOperandTexts {
    const char* refused[4];
    const char* parseValue;
    const char* parseOther;
};

// The four refusal texts of an operand, in `refused` order, all starting with the instruction's
// prefix (such as "DoAdd :1:").
#define ZARNITH_OPERAND_ERRORS(prefix)                                                            \
    {prefix " illegal pointer use", prefix " undefined value", prefix " illegal array use",     \
     prefix " Malformed variable"}

// Classifies a taken operand. stringsStay keeps strings as class S; otherwise they are parsed as
// doubles ("unable to convert string ... to float"). A ".v" of a refused kind reports its error
// and keeps class V, which no computation takes.
void ClassifyOperand(SOperand* o, bool stringsStay, const SOperandTexts& texts, VMExec* ctx);

// A conversion of a dynamic variant: 0 done; otherwise the instruction ends (after the message
// for a plain failure).
int ConvertOrReport(int status, const char* message);

// Row (left operand) and column (right operand) of a word's specialised handler in the
// 3x3 tables of ".d", ".i" and ".v" operands; false when either type has no fast form.
bool FastOperandIndices(u32 w, int* left, int* right);

// Whether an instruction with its chosen handler pushes an int32 constant: "push.e" (the
// immediate, `immediate` set) or "push.i" (one operand word).
inline bool IsConstantIntPush(u32 w, TVMHandler handler, bool* immediate) {
    *immediate = handler == VM_PushImmediate;
    return *immediate || (handler == VM_Push4 && VM_WordType1(w) == I);
}

// The fused forms each group builds of its own handlers (see VM_FuseUpdate in vm_internal.h).
TVMHandler FuseArithmetic(const u32* const* at, const TVMHandler* handlers, int available, int* covered);
TVMHandler FuseComparison(const u32* const* at, const TVMHandler* handlers, int available, int* covered);
// Whether a handler FuseComparison gave runs the entry after its sequence itself.
bool ComparisonRunsEntryAfter(TVMHandler handler);
// Whether an instruction with its chosen handler reads a local plainly ("push.v x kind=local",
// no index): the fused forms that start with one read its cell themselves.
inline bool IsPlainLocalRead(const u32* at, TVMHandler handler) {
    constexpr u32 kPlainRefMask = 0xF8000000u, kPlainRef = kVarRefNoIndex | kVarRefKindInImmediate;
    return VM_NamesLocalVariable(*at) && (at[1] & kPlainRefMask) == kPlainRef && handler == VM_ChooseHandler(*at, at + 1);
}

// "push.v x; push.e k (or push.i k); op" one by one, as the loop would run them: the way back of
// the fused forms that start with a local or parameter read and a constant.
template <bool Immediate>
u8* RunLocalConstantOp(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    sp = VM_ChooseHandler(w, operand)(w, sp, operand, ctx);
    if (ctx->moved) return sp;
    const u32* push = operand + 1;
    ++ctx->handlerIndex;
    sp = Immediate ? VM_PushImmediate(*push, sp, push + 1, ctx) : VM_Push4(*push, sp, push + 1, ctx);
    const u32* op = push + (Immediate ? 1 : 2);
    ++ctx->handlerIndex;
    return VM_ChooseHandler(*op, op + 1)(*op, sp, op + 1, ctx);
}

// "push.v x; push k; set; bf/bt" with x a local (the test of a counted loop).
TVMHandler FuseLocalComparison(const u32* const* at, const TVMHandler* handlers, int available, int* covered);
// The local "x += k" (or -= k, k in the instruction) that ends a loop body, with its branch back,
// joined to the loop's test of x at the branch's target (a FuseLocalComparison form), or null.
TVMHandler FuseStepThenLocalTest(bool subtract, TVMHandler test);
// The same step and test running the loop body's first entry itself when the loop goes on
// (the loop then goes on past that entry); null for any other handler.
TVMHandler StepThenLocalTestRunningBody(TVMHandler step);
// "push.v a; push k; set; bf/bt" with a a parameter read (kind -13) and an entry after the branch,
// which the test runs itself when not taken; and whether a handler is such a test.
TVMHandler FuseArgumentComparison(const u32* const* at, const TVMHandler* handlers, int available, int* covered);
bool ArgumentComparisonRunsEntryAfter(TVMHandler handler);
// The form of such a test that goes on as `ways` says, or null: 1, taken, it also runs the entry at
// its branch's target; 4, that entry is the call f(a - k) of the same argument, which it makes
// itself; 2, not taken, the entry after it returns the same argument, which it does itself.
TVMHandler ArgumentComparisonGoingOn(TVMHandler handler, int ways);
// "push.v x; push k; add/sub/mul/div" with x a local.
TVMHandler FuseLocalArithmetic(const u32* const* at, const TVMHandler* handlers, int available, int* covered);
// "push.v x" before a FuseLocalArithmetic form `arith` and the "add.v.v; pop.v.v" (sub, mul) of
// FuseArithmetic after it, `update`, storing to the same local x as a plain store: the update of x
// in one handler, or null.
TVMHandler FuseLocalUpdate(TVMHandler arith, TVMHandler update);
// Whether a handler FuseArithmetic gave is "add.v.v; pop.v.v x" (sub, mul) with x a local.
bool IsValueArithThenLocalStore(TVMHandler handler);

// "push.v a; push k; add/sub/mul/div" with a a parameter read (kind -13), with the "call.i" of a
// script or the "ret.v" that takes the value when one follows.
TVMHandler FuseArgumentArithmetic(const u32* const* at, const TVMHandler* handlers, int available, int* covered);
// Whether a handler FuseArgumentArithmetic gave ends by its call or return (and so never runs
// another entry of its block itself).
bool ArgumentArithmeticEndsByCallOrReturn(TVMHandler handler);
// Whether it is "push.v a; push.e k; sub.i.v; call.i", the call f(a - k).
bool IsArgumentMinusConstantCall(TVMHandler handler);

// The variants of "conv" the core does not make itself (to-bool, to-number, a refused ".v"
// item converted after its error was silenced).
u8* ConvVariants(u32 w, u8* sp, const u32* operand, VMExec* ctx);


// Reads one operand of a specialised handler as it is stored: a double, an int32, or a value
// slot that must hold a number or bool (false sends the caller to its general handler). Inlined
// so the specialised handlers stay as tight as if written out.
template <int T>
[[gnu::always_inline]] inline bool FastOperand(const u8* at, double* d, std::int32_t* i) {
    if constexpr (T == V) {
        const std::uint32_t k = vmv::Kind(at);
        if (k != eRValueKind_number && k != eRValueKind_bool) return false;
        *d = vmv::Double(at);
    } else if constexpr (T == D) {
        *d = VM_StackRead<double>(at);
    } else {
        *i = VM_StackRead<std::int32_t>(at);
    }
    return true;
}

}  // namespace vmop
