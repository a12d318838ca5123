// Script array builtins: creation, length queries, the element accessors (and their forms that
// answer the value written or replaced), comparison, copying, resizing and sorting.
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zarnith/containers/ds_compare.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/value_depth.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/operators.h"
#include "math_group.h"

namespace {

// A ptr argument is the address of a value slot (a reference the compiler passes); the value
// in the slot is the one meant.
RValue* Resolved(RValue* v) {
    if (RValue_Kind(*v) == eRValueKind_ptr && v->ptr) return static_cast<RValue*>(v->ptr);
    return v;
}

bool IsArrayValue(const RValue* v) { return RValue_Kind(*v) == eRValueKind_array; }
// An array value may still have no array behind it. The builtins rely on the difference to choose
// between the "not an array" and the "takes N arguments" messages.
bool HasArray(const RValue* v) { return IsArrayValue(v) && v->pArray; }

// Writes done while this lives act on the array in place (no copy-on-write), seen by every
// holder; the previous owner comes back even when an error leaves the builtin.
class CArrayOwnerScope {
public:
    // The array must not be null; callers test for that first.
    explicit CArrayOwnerScope(const RefDynamicArrayOfRValue* array) : m_saved(g_CurrentArrayOwner) {
        g_CurrentArrayOwner = array->m_owner;
    }
    ~CArrayOwnerScope() { g_CurrentArrayOwner = m_saved; }
    CArrayOwnerScope(const CArrayOwnerScope&) = delete;
    CArrayOwnerScope& operator=(const CArrayOwnerScope&) = delete;

private:
    std::int64_t m_saved;
};

// The range record is global and outlives the access that set it, so a builtin clears it before
// its own access to avoid reporting an older error.
void ClearRange() { g_ArrayRangeError.m_set = false; }
// True when a range error was recorded (and raised).
bool RaiseIfRange(const char* format) {
    if (!g_ArrayRangeError.m_set) return false;
    // Cleared before raising, because the raise may leave this function and a stale record would
    // then be reported by a later builtin. The format must take the index first and the length
    // second.
    g_ArrayRangeError.m_set = false;
    Error_Raise(format, g_ArrayRangeError.m_index, g_ArrayRangeError.m_length);
    return true;
}

// False (after the error) for an immutable array: the caller changes nothing, also when the
// error does not end the call (errors muted).
bool RequireMutable(const RefDynamicArrayOfRValue* array) {
    // A missing array passes here, which is why the callers test for null separately.
    if (!array || !(array->m_arrayFlags & eArrayFlag_Immutable)) return true;
    Error_Raise("Unable to resize an immutable array");
    return false;
}

// Releases elements [from, to) and leaves them undefined.
void ReleaseElements(RefDynamicArrayOfRValue* array, std::int32_t from, std::int32_t to) {
    for (std::int32_t i = from; i < to; ++i) RValue_MakeUndefined(&array->m_elements[i]);
}

// Equal lengths and equal elements, arrays inside compared the same way, walked with a stack of
// its own so that arrays nested many thousand deep compare like flat ones. A pair of arrays met
// again inside itself (arrays that hold each other) counts as different; nesting deeper than
// VALUE_MAX_DEPTH raises the depth error.
bool CompareArrays(const RefDynamicArrayOfRValue* a, const RefDynamicArrayOfRValue* b) {
    using TPair = std::pair<const RefDynamicArrayOfRValue*, const RefDynamicArrayOfRValue*>;
    struct SPairHash {
        std::size_t operator()(const TPair& p) const {
            return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
        }
    };
    struct SFrame {
        TPair pair;          // the arrays being compared
        std::int32_t next;   // their next element
    };
    std::vector<SFrame> frames;
    std::unordered_set<TPair, SPairHash> onPath;
    enum { kDifferent, kEqual, kOpened };
    // Decides a pair on the spot when it can, otherwise pushes a frame for the loop below. kOpened
    // therefore means "not known yet", and the loop treats only kDifferent as final.
    auto open = [&](const RefDynamicArrayOfRValue* x, const RefDynamicArrayOfRValue* y) {
        // One array against itself is equal whatever it holds.
        if (x == y) return kEqual;
        // A missing array counts as length 0, so it equals an empty one.
        if ((x ? x->m_length : 0) != (y ? y->m_length : 0)) return kDifferent;
        // onPath holds just the pairs still being compared. Since a pair is erased when its frame
        // ends, the same two arrays may appear side by side many times without being taken for a
        // cycle.
        if (!onPath.insert({x, y}).second) return kDifferent;
        if (frames.size() >= static_cast<std::size_t>(VALUE_MAX_DEPTH)) {
            Value_RaiseTooDeep();
            return kDifferent;
        }
        frames.push_back({{x, y}, 0});
        return kOpened;
    };
    if (const auto first = open(a, b); first != kOpened) return first == kEqual;
    while (!frames.empty()) {
        SFrame& f = frames.back();
        const RefDynamicArrayOfRValue* x = f.pair.first;
        const std::int32_t length = x ? x->m_length : 0;
        // Also ends a frame whose arrays are missing: their length is 0, so the pointers below are
        // not touched.
        if (f.next >= length) {
            onPath.erase(f.pair);
            frames.pop_back();
            continue;
        }
        const RValue* u = &x->m_elements[f.next];
        const RValue* v = &f.pair.second->m_elements[f.next];
        // Advanced before open() is called, because open() may grow the frames vector and leave f
        // dangling. Nothing may use f after that call.
        ++f.next;
        // An array against a value of another kind is not opened but left to DS_CompareValues.
        if (IsArrayValue(u) && IsArrayValue(v)) {
            if (open(u->pArray, v->pArray) == kDifferent) return false;
        } else if (DS_CompareValues(u, v, g_MathEpsilon, false) != 0) {
            return false;
        }
    }
    return true;
}

// The checks the one-dimensional setters share: the array to write into, or null after the
// error was raised. Which message a short call or a missing array gets is judged from argument 0
// itself ("array_set") or from the value it names ("array_set_pre").
RefDynamicArrayOfRValue* SetterArray(std::int32_t argc, RValue* args, const char* name, bool judgeResolved) {
    RValue* target = argc > 0 ? Resolved(&args[0]) : nullptr;
    if (argc == 3 && target && HasArray(target)) return target->pArray;
    // Given two arguments, the first a reference to an array slot, "array_set" says argument 0 is
    // not an array, while "array_set_pre" looks through the reference and says it takes 3
    // arguments. An array value with no array behind it gets the count message.
    if (argc > 0 && IsArrayValue(judgeResolved ? target : &args[0]))
        Error_Raise("%s :: takes 3 arguments", name);
    else
        Error_Raise("%s :: argument 0 is not an array", name);
    return nullptr;
}

// Element row of a two-dimensional write, made an array when it is not one: the row's array,
// or null when the row could not be reached (range error recorded).
RefDynamicArrayOfRValue* RowForWrite(RValue* outer, std::int32_t row, const char* notArrayMessage) {
    RValue reference = RValue_Undefined();
    {
        CArrayOwnerScope owner(outer->pArray);
        Array_AccessElement(&reference, outer, nullptr, row, true, true);
    }
    RValue* rowValue = Resolved(&reference);
    // The row counts only if the access handed back a reference to a slot inside the outer array.
    // A value left in the local variable itself is not part of it, and a write to that would be
    // lost.
    if (rowValue != &reference && HasArray(rowValue)) return rowValue->pArray;
    // Released before the raise, which may not return here.
    RValue_MakeUndefined(&reference);
    Error_Raise("%s", notArrayMessage);
    return nullptr;
}

// The checks of the two-dimensional setters: the outer array value, or null (after the error,
// or silently for a missing array when silentMissing).
RValue* Setter2DArray(std::int32_t argc, RValue* args, const char* countMessage, const char* notArrayMessage,
                      bool countAlsoForMissing) {
    RValue* target = argc > 0 ? Resolved(&args[0]) : nullptr;
    if (argc != 4) {
        if (!countAlsoForMissing || (target && IsArrayValue(target))) {
            Error_Raise("%s", countMessage);
        } else {
            Error_Raise("%s", notArrayMessage);
        }
        return nullptr;
    }
    // The count was checked above, so target is not null from here on.
    if (!IsArrayValue(target)) {
        Error_Raise("%s", notArrayMessage);
        return nullptr;
    }
    if (!target->pArray) {
        if (countAlsoForMissing) Error_Raise("%s", countMessage);
        return nullptr;
    }
    return target;
}

}  // namespace

ZARNITH_ROUTINE(F_ArrayCreate) {
    RValue_MakeUndefined(&result);
    RValue_CreateArray(&result);
    // The new array takes the current owner, so the writes below act on it in place.
    result.pArray->m_owner = g_CurrentArrayOwner;
    if (argc < 1) return;
    const std::int32_t size = ArgInt(argc, args, 0);
    // A size of zero or less gives an empty array, not an error.
    if (size <= 0) return;
    if (argc == 1) {
        const RValue zero = RValue_Number(0.0);
        // One write at the last index brings the array to its full length; for size 5 that is
        // index 4.
        Array_SetElement(&result, &zero, nullptr, size - 1);
        return;
    }
    // Runs downwards so that the first write sets the full length and the others fill slots that
    // exist: for size 3 the order is 2, 1, 0.
    for (std::int32_t i = size - 1; i >= 0; --i) Array_SetElement(&result, &args[1], nullptr, i);
}

ZARNITH_ROUTINE(F_ArrayLength) {
    // For anything but an array the result is left as the caller set it, without an error.
    if (argc > 0 && HasArray(&args[0])) {
        RValue_MakeUndefined(&result);
        result = RValue_Number(args[0].pArray->m_length);
    }
}

// The number of rows, which is the outer array's length; anything else gives 0.
ZARNITH_ROUTINE(F_ArrayHeight2D) {
    RValue_MakeUndefined(&result);
    result = RValue_Number(argc == 1 && HasArray(&args[0]) ? args[0].pArray->m_length : 0);
}

ZARNITH_ROUTINE(F_ArrayLength2D) {
    CPaddedArgs<2> a(argc, args);
    const std::int32_t row = ArgInt(a, 1);
    double length = 0;
    // A row out of range, or one that is not an array, gives 0 and no error. For [[1, 2, 3], 5],
    // row 0 gives 3 and rows 1 and 2 give 0.
    if (row >= 0 && HasArray(&a[0]) && row < a[0].pArray->m_length) {
        const RValue& element = a[0].pArray->m_elements[row];
        if (HasArray(&element)) length = element.pArray->m_length;
    }
    RValue_MakeUndefined(&result);
    result = RValue_Number(length);
}

ZARNITH_ROUTINE(F_ArrayGet) {
    CPaddedArgs<2> a(argc, args);
    RValue* target = Resolved(const_cast<RValue*>(&a[0]));
    if (!IsArrayValue(target)) {
        Error_Raise("array_get :: argument 0 is not an array %d(%08x)", static_cast<int>(target->kind), target->kind);
        return;
    }
    if (!target->pArray) {
        Error_Raise("array_get :: takes 2 arguments");
        return;
    }
    const std::int32_t index = ArgInt(a, 1);
    // The third argument is optional and lies outside the two padded ones, so it is read from args
    // with argc.
    const bool write = ArgBool(argc, args, 2);
    ClearRange();
    Array_AccessElement(&result, target, nullptr, index, write, false);
    RaiseIfRange("array_get :: Index [%d] out of range [%d]");
}

namespace {

// "array_set" and "array_set_pre": the same write, the latter answering the value written.
void SetElement(RValue& result, std::int32_t argc, RValue* args, const char* name, bool answer) {
    RefDynamicArrayOfRValue* array = SetterArray(argc, args, name, answer);
    if (!array) return;
    const std::int32_t index = ArgInt(argc, args, 1);
    ClearRange();
    // The write goes through the value slot, not the array pointer found above, so that a
    // copy-on-write has a slot to act on. The pointer serves only as the check.
    Array_SetElement(Resolved(&args[0]), &args[2], nullptr, index);
    // The name becomes part of a format string, so it must not contain a percent sign.
    std::string message = std::string(name) + " :: variable Index [%d] out of range [%d]";
    RaiseIfRange(message.c_str());
    if (answer) RValue_Copy(&result, &args[2]);
}

}  // namespace

ZARNITH_ROUTINE(F_ArraySet) { SetElement(result, argc, args, "array_set", false); }
ZARNITH_ROUTINE(F_ArraySetPre) { SetElement(result, argc, args, "array_set_pre", true); }

ZARNITH_ROUTINE(F_ArraySetPost) {
    CPaddedArgs<3> a(argc, args);
    RValue* target = Resolved(const_cast<RValue*>(&a[0]));
    const std::int32_t index = ArgInt(a, 1);
    ClearRange();
    // Reads the old value into the result first; after the write it would be gone.
    Array_AccessElement(&result, target, nullptr, index, false, false);
    // If the read was out of range, nothing is written.
    if (RaiseIfRange("array_set_post :: variable Index [%d] out of range [%d]")) return;
    if (HasArray(target)) Array_SetElement(target, &a[2], nullptr, index);
}

ZARNITH_ROUTINE(F_ArrayGet2D) {
    RValue* target = argc > 0 ? Resolved(&args[0]) : nullptr;
    if (argc != 3 || !HasArray(target)) {
        if (target && IsArrayValue(target))
            Error_Raise("array_get_2D :: takes 3 arguments");
        else
            Error_Raise("array_get_2D :: argument 0 is not an array");
        return;
    }
    const std::int32_t row = ArgInt(argc, args, 1);
    const std::int32_t column = ArgInt(argc, args, 2);
    ClearRange();
    // Holds a value of its own, so the paths below release it before they raise or return.
    RValue rowValue = RValue_Undefined();
    {
        CArrayOwnerScope owner(target->pArray);
        Array_AccessElement(&rowValue, target, nullptr, row, false, false);
    }
    RValue* resolvedRow = Resolved(&rowValue);
    if (!HasArray(resolvedRow)) {
        RValue_MakeUndefined(&rowValue);
        Error_Raise("array_get_2D :: first referenced entry is not an array");
        return;
    }
    // The order of these three steps matters: the column is read while the row is still held, then
    // the row is released, and the range error is raised last because it may not return.
    Array_AccessElement(&result, resolvedRow, nullptr, column, false, false);
    RValue_MakeUndefined(&rowValue);
    RaiseIfRange("array_get_2d :: variable Index [%d] out of range [%d]");
}

ZARNITH_ROUTINE(F_ArraySet2D) {
    RValue* target = Setter2DArray(argc, args, "array_set_2d :: takes 4 arguments",
                                   "array_set_2d :: argument 0 is not an array", false);
    if (!target) return;
    const std::int32_t row = ArgInt(argc, args, 1);
    const std::int32_t column = ArgInt(argc, args, 2);
    ClearRange();
    RefDynamicArrayOfRValue* inner = RowForWrite(target, row, "array_set_2D :: first referenced entry is not an array");
    if (!inner) return;
    // A temporary array value around the row's array. It takes no reference of its own, so it is
    // not handed to RValue_MakeUndefined; the outer array keeps the row alive.
    RValue innerValue = RValue_Undefined();
    innerValue.pArray = inner;
    innerValue.kind = eRValueKind_array;
    Array_SetElement(&innerValue, &args[3], nullptr, column);
    RaiseIfRange("array_set_2d :: variable Index [%d] out of range [%d]");
}

ZARNITH_ROUTINE(F_ArraySet2DPre) {
    RValue* target = Setter2DArray(argc, args, "array_set_2d_pre :: takes 4 arguments",
                                   "array_set_2d_pre :: argument 0 is not an array", true);
    if (!target) return;
    const std::int32_t row = ArgInt(argc, args, 1);
    const std::int32_t column = ArgInt(argc, args, 2);
    ClearRange();
    RefDynamicArrayOfRValue* inner =
        RowForWrite(target, row, "array_set_2D_pre :: first referenced entry is not an array");
    if (!inner) return;
    RValue innerValue = RValue_Undefined();
    innerValue.pArray = inner;
    innerValue.kind = eRValueKind_array;
    Array_SetElement(&innerValue, &args[3], nullptr, column);
    RaiseIfRange("array_set_2d_pre :: variable Index [%d] out of range [%d]");
    // Answers the value as passed in, without reading it back from the row.
    RValue_Copy(&result, &args[3]);
}

ZARNITH_ROUTINE(F_ArraySet2DPost) {
    if (argc != 4 || !HasArray(&args[0])) {
        if (argc > 0 && IsArrayValue(Resolved(&args[0])))
            Error_Raise("array_set_2d_post :: takes 4 arguments");
        else
            Error_Raise("array_set_2d_post :: argument 0 is not an array");
        return;
    }
    const std::int32_t row = ArgInt(argc, args, 1);
    const std::int32_t column = ArgInt(argc, args, 2);
    ClearRange();
    RefDynamicArrayOfRValue* inner =
        RowForWrite(&args[0], row, "array_set_2D_post :: first referenced entry is not an array");
    if (!inner) return;
    RValue innerValue = RValue_Undefined();
    innerValue.pArray = inner;
    innerValue.kind = eRValueKind_array;
    // The old value goes to the result before the write replaces it. Unlike in F_ArraySetPost, the
    // range is checked after both steps, so a failed read does not hold back the write.
    Array_AccessElement(&result, &innerValue, nullptr, column, false, false);
    Array_SetElement(&innerValue, &args[3], nullptr, column);
    RaiseIfRange("array_set_2d_post :: variable Index [%d] out of range [%d]");
}

ZARNITH_ROUTINE(F_ArrayEquals) {
    // Set first, so that each error path below answers false.
    SetBool(result, false);
    if (argc != 2) {
        Error_Raise("array_equals :: takes 2 arguments");
        return;
    }
    if (!IsArrayValue(&args[0]) || !IsArrayValue(&args[1])) {
        if (IsArrayValue(&args[0]))
            Error_Raise("array_equals :: argument 1 is not an array");
        else
            Error_Raise("array_equals :: argument 0 is not an array");
        return;
    }
    SetBool(result, CompareArrays(args[0].pArray, args[1].pArray));
}

ZARNITH_ROUTINE(F_ArrayCopy) {
    if (argc != 5) {
        Error_Raise("array_copy :: takes 5 arguments");
        return;
    }
    if (!IsArrayValue(&args[0]) || !IsArrayValue(&args[2])) {
        if (IsArrayValue(&args[0]))
            Error_Raise("array_copy :: argument 2 is not an array");
        else
            Error_Raise("array_copy :: argument 0 is not an array");
        return;
    }
    // Held in 64 bits so that adding k to a position near the 32-bit limit cannot overflow.
    const std::int64_t destination = ArgInt(argc, args, 1);
    const std::int64_t source = ArgInt(argc, args, 3);
    const std::int32_t count = ArgInt(argc, args, 4);
    // The last element first, so that the destination grows once.
    for (std::int64_t k = static_cast<std::int64_t>(count) - 1; k >= 0; --k) {
        // Fetched again on each turn: both arguments may name the same array, and a write can
        // change what is behind it.
        const RefDynamicArrayOfRValue* from = args[2].pArray;
        const std::int64_t at = source + k;
        // Source positions outside the array are skipped and their destinations stay as they were.
        // With source length 3, start 1 and count 5, only elements 2 and 1 are copied.
        if (!from || at < 0 || at >= from->m_length) continue;
        const std::int64_t to = destination + k;
        if (to > INT32_MAX) continue;
        // A destination too low for 32 bits becomes -1, so it stays negative instead of wrapping
        // to a valid index.
        Array_SetElement(&args[0], &from->m_elements[at], nullptr, static_cast<std::int32_t>(to < INT32_MIN ? -1 : to));
    }
    // Drops any range error the writes recorded: a copy that falls partly outside ends without a
    // message.
    ClearRange();
}

ZARNITH_ROUTINE(F_ArrayResize) {
    CPaddedArgs<2> a(argc, args);
    std::int32_t length = ArgInt(a, 1);
    if (!IsArrayValue(&a[0])) {
        Error_Raise("array_resize :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = a[0].pArray;
    if (!RequireMutable(array) || !array) return;
    // A negative length empties the array.
    if (length < 0) length = 0;
    // Elements beyond the new length are released while they can still be reached.
    if (length < array->m_length) ReleaseElements(array, length, array->m_length);
    array->SetLength(length);
}

ZARNITH_ROUTINE(F_ArrayPush) {
    if (argc < 1 || !IsArrayValue(&args[0])) {
        Error_Raise("array_push :: argument 0 is not an array");
        return;
    }
    if (argc < 2 || !args[0].pArray) return;
    CArrayOwnerScope owner(args[0].pArray);
    // Taken before the first write, since that write changes m_length.
    const std::int32_t start = args[0].pArray->m_length;
    // Last value first, so the array grows once. With length 3 and two values, argument 2 goes to
    // index 4, then argument 1 to index 3.
    for (std::int32_t i = argc - 1; i >= 1; --i) Array_AssignElement(&args[0], &args[i], nullptr, start + i - 1);
}

ZARNITH_ROUTINE(F_ArrayPop) {
    if (argc < 1 || !IsArrayValue(&args[0])) {
        Error_Raise("array_pop :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = args[0].pArray;
    // A missing or empty array leaves the result untouched and raises nothing.
    if (!array || array->m_length == 0) return;
    // Copied before the slot is released, so the result keeps the value alive.
    RValue_Copy(&result, &array->m_elements[array->m_length - 1]);
    ReleaseElements(array, array->m_length - 1, array->m_length);
    array->SetLength(array->m_length - 1);
}

ZARNITH_ROUTINE(F_ArrayInsert) {
    CPaddedArgs<2> a(argc, args);
    const std::int32_t index = ArgInt(a, 1);
    if (index < 0) {
        Error_Raise("array_insert :: base index cannot be negative");
        return;
    }
    if (!IsArrayValue(&a[0])) {
        Error_Raise("array_insert :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = a[0].pArray;
    if (!RequireMutable(array) || !array) return;
    const std::int32_t values = argc > 2 ? argc - 2 : 0;
    const std::int32_t oldLength = array->m_length;
    if (values > 0) {
        array->SetLength(oldLength + values);
        // Inserting two values at index 1 of [a, b, c] moves b and c to 3 and 4. The move is
        // bytewise, so slots 1 and 2 still hold the old bits of values that now live higher up;
        // they are zeroed, or the assignments below would release those values. At or past the old
        // end there is nothing to move.
        if (index < oldLength) {
            std::memmove(static_cast<void*>(array->m_elements + index + values), array->m_elements + index,
                         sizeof(RValue) * static_cast<std::size_t>(oldLength - index));
            std::memset(static_cast<void*>(array->m_elements + index), 0, sizeof(RValue) * static_cast<std::size_t>(values));
        }
    }
    CArrayOwnerScope owner(array);
    for (std::int32_t j = 0; j < values; ++j) Array_AssignElement(&args[0], &args[2 + j], nullptr, index + j);
}

ZARNITH_ROUTINE(F_ArrayDelete) {
    CPaddedArgs<3> a(argc, args);
    const std::int32_t index = ArgInt(a, 1);
    std::int32_t count = ArgInt(a, 2);
    if (index < 0) {
        Error_Raise("array_delete :: base index cannot be negative");
        return;
    }
    if (count < 0) {
        Error_Raise("array_delete :: count delete cannot be negative");
        return;
    }
    if (!IsArrayValue(&a[0])) {
        Error_Raise("array_delete :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = a[0].pArray;
    if (!RequireMutable(array) || !array) return;
    // An index equal to the length is allowed and deletes nothing, because the count is then cut
    // to 0.
    if (index > array->m_length) {
        Error_Raise("array_delete :: index is not within the array bounds");
        return;
    }
    // Limits the count to what follows the index, which also keeps index + count from overflowing:
    // length 5, index 3 and count 10 delete two elements.
    if (count > array->m_length - index) count = array->m_length - index;
    if (count == 0) return;
    // Deleting two at index 1 of [a, b, c, d, e] releases b and c, moves d and e down to 1 and 2,
    // zeroes slots 3 and 4 and sets the length to 3. Releasing must come first, as the move
    // overwrites those slots.
    ReleaseElements(array, index, index + count);
    std::memmove(static_cast<void*>(array->m_elements + index), array->m_elements + index + count,
                 sizeof(RValue) * static_cast<std::size_t>(array->m_length - index - count));
    // The moved tail's old slots are dropped without release: their values live on lower down.
    std::memset(static_cast<void*>(array->m_elements + array->m_length - count), 0,
                sizeof(RValue) * static_cast<std::size_t>(count));
    array->SetLength(array->m_length - count);
}

namespace {

// How "array_sort" orders two elements: negative places a before b.
class CSortOrder {
public:
    CSortOrder(CInstance* self, CInstance* other, const RValue* function, bool ascending)
        : m_self(self), m_other(other), m_function(function), m_ascending(ascending) {}

    int Compare(const RValue* a, const RValue* b) const {
        if (!m_function) {
            const int c = DS_CompareValues(a, b, g_MathEpsilon, false);
            return m_ascending ? c : -c;
        }
        // The comparator gets copies: whatever it does to its arguments stays with it.
        RValue first = RValue_Undefined(), second = RValue_Undefined(), answer = RValue_Undefined();
        RValue_Copy(&first, a);
        RValue_Copy(&second, b);
        RValue* pointers[2] = {&first, &second};
        Method_Call(m_self, m_other, &answer, 2, m_function, pointers);
        // When the comparator ended in an error its answer is not read; 0 is a filler, and
        // MergeSort tests g_Unwinding before it uses the comparison. The three values are released
        // on this path too.
        const int c = g_Unwinding ? 0 : RValue_ToInt32(&answer);
        RValue_MakeUndefined(&first);
        RValue_MakeUndefined(&second);
        RValue_MakeUndefined(&answer);
        return c;
    }

private:
    CInstance* m_self;
    CInstance* m_other;
    const RValue* m_function;  // null: compare the values themselves
    bool m_ascending;
};

// Bottom-up merge sort of positions into values. Each step only picks one of two candidates,
// so a comparator that contradicts itself yields some order, never a broken one.
bool MergeSort(std::vector<std::int32_t>& order, const RValue* values, const CSortOrder& sortOrder) {
    const std::size_t n = order.size();
    std::vector<std::int32_t> merged(n);
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t low = 0; low < n; low += 2 * width) {
            // The clamps handle lengths that are not a power of two. With n = 5 and width 2, the
            // last run starts at 4 and has mid = high = 5, so its right half is empty and it is
            // copied over as it is.
            const std::size_t mid = std::min(low + width, n), high = std::min(low + 2 * width, n);
            std::size_t i = low, j = mid, out = low;
            while (i < mid && j < high) {
                // Takes the right element only when it is strictly smaller, so equal elements keep
                // their original order.
                const bool takeRight = sortOrder.Compare(&values[order[j]], &values[order[i]]) < 0;
                // Leaves order half merged; the caller must not use it after false.
                if (g_Unwinding) return false;
                merged[out++] = takeRight ? order[j++] : order[i++];
            }
            while (i < mid) merged[out++] = order[i++];
            while (j < high) merged[out++] = order[j++];
        }
        // Each pass has filled all n positions of merged, so the swap gives a complete order and
        // the old buffer becomes the next target.
        order.swap(merged);
    }
    return true;
}

}  // namespace

ZARNITH_ROUTINE(F_ArraySort) {
    CPaddedArgs<2> a(argc, args);
    if (!IsArrayValue(&a[0])) {
        Error_Raise("array_sort :: argument 0 is not an array");
        return;
    }
    const RValue* how = &a[1];
    const std::uint32_t kind = RValue_Kind(*how);
    // Numbers count as functions, so 1 as the second argument names a comparator and does not mean
    // ascending. Other values that are not callable are read as a boolean direction.
    const bool isFunction = (kind == eRValueKind_object && JS_IsCallable(how)) || kind == eRValueKind_number ||
                            kind == eRValueKind_int32 || kind == eRValueKind_int64;
    const bool ascending = isFunction ? true : RValue_ToBool(how);
    RefDynamicArrayOfRValue* array = a[0].pArray;
    if (!RequireMutable(array) || !array || array->m_length < 2) return;

    // A comparator script may change or resize the array while the sort runs: the sort works on
    // a snapshot, held in the result slot so that the collector sees its values, and writes it
    // back whole at the end.
    RValue_MakeUndefined(&result);
    RValue_CreateArray(&result);
    RefDynamicArrayOfRValue* snapshot = result.pArray;
    snapshot->SetLength(array->m_length);
    {
        CGCOwnerScope gcOwner(snapshot);
        for (std::int32_t i = 0; i < array->m_length; ++i) RValue_Copy(&snapshot->m_elements[i], &array->m_elements[i]);
    }
    // Positions are sorted instead of values, so the snapshot's elements stay where they are
    // during the comparisons.
    std::vector<std::int32_t> order(static_cast<std::size_t>(snapshot->m_length));
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    const CSortOrder sortOrder(self, other, isFunction ? how : nullptr, ascending);
    // On an error in the comparator the sort writes nothing back to the array.
    if (MergeSort(order, snapshot->m_elements, sortOrder)) {
        // The comparator may have left the array with another length, so it is emptied and rebuilt
        // at the snapshot's length. Releasing the old elements does not lose the values, because
        // the snapshot holds its own copies.
        ReleaseElements(array, 0, array->m_length);
        array->SetLength(0);
        array->SetLength(static_cast<std::int32_t>(order.size()));
        CGCOwnerScope gcOwner(array);
        for (std::size_t i = 0; i < order.size(); ++i) RValue_Copy(&array->m_elements[i], &snapshot->m_elements[order[i]]);
    }
    // Lets go of the snapshot; the builtin itself answers undefined.
    RValue_MakeUndefined(&result);
}

ZARNITH_ROUTINE(F_ArraySetOwner) {
    CPaddedArgs<1> a(argc, args);
    // Sets the global that F_ArrayCreate stamps on new arrays and CArrayOwnerScope swaps for a
    // while; it stays until something sets it again.
    g_CurrentArrayOwner = ArgInt64(a, 0);
}
