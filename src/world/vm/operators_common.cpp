/*
 * Builds the strings the operator handlers work with, reduces a taken operand to the class a
 * computation uses, and picks the row and column of the fast handler tables. An operand arrives
 * from TakeOperand with its declared type as its class; ClassifyOperand then refines that from the
 * kind of the held value, parsing strings where the instruction wants numbers.
 */
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/function_call.h"
#include "zarnith/vm/string_parse.h"
#include "operators_internal.h"

namespace vmop {

// The text buffer has one byte more than the length and comes uncleared, so only the terminator is
// set until the caller fills the rest. The length must fit an int32, which is how m_size keeps it.
RefCountedString* NewStringOfLength(std::int64_t length) {
    auto* s = static_cast<RefCountedString*>(MEM_ALLOC(sizeof(RefCountedString)));
    s->m_count = 1;
    s->m_size = static_cast<std::int32_t>(length);
    s->m_text = static_cast<char*>(MEM_ALLOC_NOCLEAR(static_cast<std::size_t>(length) + 1));
    s->m_text[length] = '\0';
    return s;
}

RefCountedString* Concatenate(const RefCountedString* left, const RefCountedString* right) {
    const std::int64_t a = LengthOf(left), b = LengthOf(right);
    // The sum is formed in 64 bits, so 0x7FFFFFFF + 1 gives 0x80000000 and is refused instead of
    // wrapping.
    if (a + b > 0x7FFFFFFF) return nullptr;
    RefCountedString* s = NewStringOfLength(a + b);
    // Length 0 can mean a null record, so its pointer is not touched then.
    if (a) std::memcpy(s->m_text, left->m_text, static_cast<std::size_t>(a));
    if (b) std::memcpy(s->m_text + a, right->m_text, static_cast<std::size_t>(b));
    return s;
}

namespace {
double ParseOperandText(const RefCountedString* s, const char* afterFailure, VMExec* ctx) {
    bool failed = false;
    const double d = VM_ParseDouble(s ? s->m_text : nullptr, true, &failed);
    // Only reached with errors silenced: the instruction reports its own error as well.
    if (failed && afterFailure) VM_Error(ctx, "%s", afterFailure);
    return d;
}
}  // namespace

void ClassifyOperand(SOperand* o, bool stringsStay, const SOperandTexts& texts, VMExec* ctx) {
    if (o->decl == S) {
        if (!stringsStay) {
            o->d = ParseOperandText(o->s, texts.parseOther, ctx);
            o->cls = D;
            // From here on the operand counts as a declared double; a parsed ".v" string changes
            // only its class and stays declared V.
            o->decl = D;
        }
        return;
    }
    if (o->decl != V) return;
    switch (o->held.Kind()) {
        case eRValueKind_number:
        case eRValueKind_bool:
            o->cls = D;
            o->d = o->held.v.val;
            return;
        case eRValueKind_int32:
            o->cls = I;
            o->i = o->held.v.v32;
            return;
        case eRValueKind_int64:
            o->cls = L;
            o->l = o->held.v.v64;
            return;
        case eRValueKind_string:
            // Only borrowed: `held` keeps the reference and drops it.
            o->s = o->held.v.pString;
            if (stringsStay) {
                o->cls = S;
            } else {
                o->d = ParseOperandText(o->s, texts.parseValue, ctx);
                o->cls = D;
            }
            return;
        case eRValueKind_ptr: VM_Error(ctx, "%s", texts.refused[0]); return;
        case eRValueKind_undefined: VM_Error(ctx, "%s", texts.refused[1]); return;
        case eRValueKind_array: VM_Error(ctx, "%s", texts.refused[2]); return;
        default: VM_Error(ctx, "%s", texts.refused[3]); return;
    }
}

// Only eCall_Failed raises the message; other statuses pass through silently for the caller to act
// on.
int ConvertOrReport(int status, const char* message) {
    if (status == eCall_Failed) Error_Raise("%s", message);
    return status;
}

namespace {
int FastIndex(int type) { return type == D ? 0 : type == I ? 1 : type == V ? 2 : -1; }
}  // namespace

// The second type is the left operand: with type 1 int and type 2 variable, right becomes 1 and
// left 2. Both outputs are written even when the result is false.
bool FastOperandIndices(u32 w, int* left, int* right) {
    *left = FastIndex(VM_WordType2(w));
    *right = FastIndex(VM_WordType1(w));
    return *left >= 0 && *right >= 0;
}

}  // namespace vmop
