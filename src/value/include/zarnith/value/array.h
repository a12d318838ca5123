// Script arrays: growable vectors of values that scripts share by reference but that behave
// as values when written through a different array owner (copy-on-write). The reference count
// only decides whether a write must copy; arrays themselves are collected.
#pragma once

#include <cstdint>

#include "zarnith/value/object.h"

// An element index must leave room for the length one past it: writing at the largest int32
// would overflow the length the array grows to, so that index is out of range.
inline constexpr std::int32_t kArrayIndexLimit = INT32_MAX;

class RefDynamicArrayOfRValue : public QVObjectBase {
public:
    RefDynamicArrayOfRValue();
    ~RefDynamicArrayOfRValue() override;

    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;
    void FreeImmediate(bool returnCells) override;
    void Free(bool returnCells, GCDecRefList* decRefs) override;

    void AddRef() { ++m_refCount; }
    // Takes the current array owner when the array has none.
    inline void ClaimOwner();
    // Grows (or shrinks) to exactly length elements; added elements are the number 0.
    void SetLength(std::int32_t length);
    // Whether the storage the array has holds one more element (Array_StorageFor: exact up
    // to 8 elements, then a power of two from 16, so only a length past 8 that is not a power
    // of two leaves room), so an append may write it and count it without SetLength.
    bool HasSpareStorage() const { return m_length > 8 && (m_length & (m_length - 1)) != 0; }

    std::int32_t m_refCount = 0;
    std::int32_t m_arrayFlags = 0;  // bit 0: immutable
    RValue* m_elements = nullptr;
    std::int64_t m_owner = 0;
    std::int32_t m_length = 0;
};

enum eArrayFlags : std::int32_t { eArrayFlag_Immutable = 1 };

// The array owner of the code running now (the virtual machine sets it).
extern std::int64_t g_CurrentArrayOwner;

inline void RefDynamicArrayOfRValue::ClaimOwner() {
    if (m_owner == 0) m_owner = g_CurrentArrayOwner;
}

// Elements of storage an array of `length` elements has: growing one element at a time (the
// usual arr[i] = ... loop) reallocates O(log n) times rather than once per element, and the
// record needs no capacity field.
std::int64_t Array_StorageFor(std::int32_t length);
// Copy-on-write option (bit 29 of the game's option bits); on at start.
extern bool g_ArrayCopyOnWrite;
// The array that holds the element most recently referenced by a write access.
extern RefDynamicArrayOfRValue* g_CurrentArrayReference;

// Set by array operations instead of failing; callers clear m_set before and test it after.
struct SArrayRangeError {
    bool m_set = false;
    std::int32_t m_index = 0;
    std::int32_t m_index2 = 0;
    std::int32_t m_length = 0;
    std::int32_t m_extra = -1;
};
extern SArrayRangeError g_ArrayRangeError;

// A new empty array: count 1, owner 0.
RefDynamicArrayOfRValue* Array_Create();
// The copy-on-write copy: count 1, the given owner, elements copied; the source loses one
// reference. Null gives null.
RefDynamicArrayOfRValue* Array_CopyForOwner(RefDynamicArrayOfRValue* source, std::int64_t owner);
// Makes v (holding nothing) an array value of a new empty array.
void RValue_CreateArray(RValue* v);

// Reads element index of the array in value, or in write mode yields a ptr value to it (see
// array.cpp). holder is the object whose variable is accessed (null: the global object).
// False when the index was out of range (the range-error record is set).
bool Array_AccessElement(RValue* result, RValue* value, QVObjectBase* holder, std::int32_t index, bool write,
                         bool grow);
// Writes newValue into element index of the value in slot (ARRAY_INDEX_NONE: the value itself).
void Array_AssignElement(RValue* slot, const RValue* newValue, QVObjectBase* self, std::int32_t index);
// Writes into an array value, growing it past the end.
void Array_SetElement(RValue* arrayValue, const RValue* newValue, QVObjectBase* self, std::int32_t index);
// Address of an element, or null; an unset value raises.
RValue* Array_GetElementPtr(RValue* value, std::int32_t index);
