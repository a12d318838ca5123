/*
 * Tells which type an operator gives for two operand types, or -1 when the pair has none.
 * VM_TypedOperatorResult turns away types out of range and sends the slot to the arithmetic or the
 * bitwise rules, which share NumberDomain for two plain numbers. Only types are handled here; no
 * values are computed.
 */
#include "operator_slots.h"

#include "zarnith/vm/bytecode.h"

namespace {

constexpr int D = eVMType_Double, I = eVMType_Int, L = eVMType_Long, B = eVMType_Bool, V = eVMType_Variable,
              S = eVMType_String;

bool IsNumber(int t) { return t == D || t == I || t == L; }

// Mixed pairs with a double compute in double, int32 pairs in int32, the others in int64.
int NumberDomain(int l, int r) {
    if (l == D || r == D) return D;
    if (l == I && r == I) return I;
    return L;
}

int ArithmeticResult(int slot, int left, int right) {
    // Only "add" and "mul" keep their strings; the others parse them as doubles.
    const bool keepsStrings = slot == eVMSlot_Add || slot == eVMSlot_Mul;
    if (!keepsStrings) {
        if (left == S) left = D;
        if (right == S) right = D;
    }
    if (left == V || right == V) {
        // One variable operand makes the result a variable; a bool beside it has no result in
        // arithmetic.
        const int other = left == V ? right : left;
        return IsNumber(other) || other == V || other == S ? V : -1;
    }
    if (IsNumber(left) && IsNumber(right)) {
        // Depends on the order: a double by an int64 gives int64, an int64 by a double gives
        // double.
        if (slot == eVMSlot_Rem && left == D && right == L) return L;
        return NumberDomain(left, right);
    }
    // Also depends on the order: int32 plus string gives int32, string plus int32 gives -1.
    if (slot == eVMSlot_Add && right == S) return left == S ? S : IsNumber(left) ? left : -1;
    if (slot == eVMSlot_Mul && left == S && right == S) return S;  // a slot, but no computation
    return -1;
}

int BitwiseResult(int slot, int left, int right) {
    if (left == S) left = D;
    if (right == S) right = D;
    const bool logic = slot == eVMSlot_And || slot == eVMSlot_Or || slot == eVMSlot_Xor;
    if (left == V || right == V) {
        const int other = left == V ? right : left;
        if (other == D || other == I || other == V) return V;
        // Beside a variable, an int64 has no result for the shifts, and a bool has one for "and"
        // and "or" only.
        if (other == L && logic) return V;
        if (other == B && (slot == eVMSlot_And || slot == eVMSlot_Or)) return V;
        return -1;
    }
    if (IsNumber(left) && IsNumber(right)) return NumberDomain(left, right);
    if (left == B && right == B) return B;  // the shifts have the slot, but no computation
    return -1;
}

}  // namespace

int VM_TypedOperatorResult(int slot, int left, int right) {
    if (left > S || right > S || left < 0 || right < 0) return -1;
    switch (slot) {
        case eVMSlot_Add:
        case eVMSlot_Sub:
        case eVMSlot_Mul:
        case eVMSlot_Div:
        case eVMSlot_Rem:
        case eVMSlot_Mod: return ArithmeticResult(slot, left, right);
        case eVMSlot_And:
        case eVMSlot_Or:
        case eVMSlot_Xor:
        case eVMSlot_Shl:
        case eVMSlot_Shr: return BitwiseResult(slot, left, right);
        default: return -1;
    }
}
