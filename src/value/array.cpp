/*
 * Implements script arrays: a block of RValue elements that grows on demand, is registered with
 * the collector and is shared by reference count. Array_AccessElement reads an element, or hands
 * out a pointer to a nested array for a chained write, while Array_AssignElement first makes the
 * slot hold a writable array and then lets Array_SetElement store the value. Copy on write
 * compares an array's m_owner with g_CurrentArrayOwner, so that global must be right before a
 * write starts. A bad index is recorded in g_ArrayRangeError instead of being raised. Where code
 * here stores a new array pointer directly into a value, it reports the new holder through
 * GC_WriteBarrier.
 */
#include "zarnith/value/array.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/property.h"

std::int64_t g_CurrentArrayOwner = 0;
bool g_ArrayCopyOnWrite = true;
// The array that holds the element last handed out by a write access; the pointer in that result
// leads into this array's storage.
RefDynamicArrayOfRValue* g_CurrentArrayReference = nullptr;
SArrayRangeError g_ArrayRangeError;

namespace {

// Only records the failure, overwriting any earlier one; nothing is raised here.
void SetRangeError(std::int32_t index, std::int32_t length) {
    g_ArrayRangeError.m_set = true;
    g_ArrayRangeError.m_index = index;
    g_ArrayRangeError.m_index2 = 0;
    g_ArrayRangeError.m_length = length;
    g_ArrayRangeError.m_extra = -1;
}

// Overwrites the value without releasing what it held, so a caller replacing live content frees it
// first. The array's existing reference moves into the value and no count is added.
void SetArrayValue(RValue* v, RefDynamicArrayOfRValue* array) {
    v->pArray = array;
    v->flags = 0;
    v->kind = eRValueKind_array;
}

// A property getter that hands out an object must tell the collector who holds it now.
void BarrierOnFetched(const RValue* v) {
    std::uint32_t kind = v->kind & RVALUE_KIND_MASK;
    if ((kind == eRValueKind_array || kind == eRValueKind_object || kind == eRValueKind_accessor) && v->pObj)
        GC_WriteBarrier(GC_GetCurrentOwner(), v->pObj);
}

// The write barrier needs a holder; a value with no holding object is treated as held by the
// global object.
QVObjectBase* HolderOr(QVObjectBase* holder) { return holder ? holder : g_pGlobal; }

}  // namespace

RefDynamicArrayOfRValue::RefDynamicArrayOfRValue() : QVObjectBase(0, eRValueKind_unset) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_ARRAY;
}

RefDynamicArrayOfRValue::~RefDynamicArrayOfRValue() {
    // After Free the length is already 0, so this loop does nothing and only the block goes. On
    // the other paths the elements are released while their storage still exists.
    for (std::int32_t i = 0; i < m_length; ++i) RValue_MakeUndefined(&m_elements[i]);
    if (m_elements) MEM_FREE(m_elements);
    m_elements = nullptr;
    m_length = 0;
}

// Small arrays are sized exactly, larger ones to the next power of two.
std::int64_t Array_StorageFor(std::int32_t length) {
    if (length <= 8) return length;
    // Lengths 9 to 16 give 16, and 17 gives 32. The result is 64-bit because a length above 2^30
    // rounds up to 2^31, which does not fit in an int32.
    return std::max<std::int64_t>(16, static_cast<std::int64_t>(std::bit_ceil(static_cast<std::uint32_t>(length))));
}

// Resizes the array, treating a negative length as 0. The block is reallocated only when the
// rounded storage changes: 9 to 10 stays within 16 elements, while 16 to 17 asks for 32. Any
// element pointer taken earlier may be stale afterwards.
void RefDynamicArrayOfRValue::SetLength(std::int32_t length) {
    if (length < 0) length = 0;
    if (length == m_length) return;
    if (length == 0) {
        if (m_elements) MEM_FREE(m_elements);
        m_elements = nullptr;
    } else {
        std::int64_t storage = Array_StorageFor(length);
        if (!m_elements || storage != Array_StorageFor(m_length))
            // Unzeroed: the new elements are set just below, the spare storage when it is reached.
            m_elements = static_cast<RValue*>(MemoryManager::ReAlloc(
                m_elements, sizeof(RValue) * static_cast<std::size_t>(storage), __FILE__, __LINE__, false));
        // Every element added by growth is the number 0. One added element (an append) is two
        // plain stores: the library's short memset is a masked vector store, which costs far more
        // on the fresh page an append often lands on.
        if (length == m_length + 1)
            RValue_SetRaw(m_elements[m_length], eRValueKind_number, 0);
        else if (length > m_length)
            std::memset(static_cast<void*>(m_elements + m_length), 0,
                        sizeof(RValue) * static_cast<std::size_t>(length - m_length));
    }
    // Stored last, because the storage comparison and the fill above both need the old length.
    m_length = length;
}

void RefDynamicArrayOfRValue::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    // The elements are queued only if the array carries the current mark epoch after the base
    // call.
    if (m_markEpoch != g_GCState.m_epoch) return;
    for (std::int32_t i = 0; i < m_length; ++i) RValue_MarkObject(&m_elements[i]);
}

// Leaves m_length alone, so the destructor still sees the elements and releases them.
void RefDynamicArrayOfRValue::FreeImmediate(bool returnCells) {
    FreeMembers(returnCells, nullptr);
    delete this;
}

// Releases the elements, or defers part of that work when a list is given: strings and arrays go
// to the list, and all other kinds are released here.
void RefDynamicArrayOfRValue::Free(bool returnCells, GCDecRefList* decRefs) {
    FreeMembers(returnCells, decRefs);
    for (std::int32_t i = 0; i < m_length; ++i) {
        RValue* element = &m_elements[i];
        std::uint32_t kind = element->kind & RVALUE_KIND_MASK;
        if (decRefs && (kind == eRValueKind_string || kind == eRValueKind_array)) {
            // The list keeps the address of this element, not a copy, so the element block must
            // outlive the entry.
            decRefs->Add(element, false);
            continue;
        }
        RValue_MakeUndefined(element);
    }
    // The storage stays until the main thread has dropped the handed-over references.
    m_length = 0;
    // With a list, the array itself is handed over too, since deleting it now would leave the
    // element addresses dangling. Without one, the destructor finds length 0 and frees just the
    // block.
    if (decRefs)
        decRefs->AddArray(this);
    else
        delete this;
}

RefDynamicArrayOfRValue* Array_Create() {
    auto* array = new RefDynamicArrayOfRValue();
    // The one reference belongs to the caller, who stores it in a value without counting again.
    array->m_refCount = 1;
    return array;
}

void RValue_CreateArray(RValue* v) { SetArrayValue(v, Array_Create()); }

// Moves the caller's reference from the source to a new array: the copy starts at 1 and the source
// loses 1. The caller must therefore replace its pointer with the result, as both callers here do.
// A null source gives null.
RefDynamicArrayOfRValue* Array_CopyForOwner(RefDynamicArrayOfRValue* source, std::int64_t owner) {
    if (!source) return nullptr;
    RefDynamicArrayOfRValue* copy = Array_Create();
    copy->m_owner = owner;
    // Growth fills the new elements with the number 0, so each RValue_Copy below writes over a
    // valid value.
    copy->SetLength(source->m_length);
    {
        // The copy is the current owner during the loop, as it is the object that will hold
        // whatever the elements refer to.
        CGCOwnerScope scope(copy);
        for (std::int32_t i = 0; i < source->m_length; ++i) RValue_Copy(&copy->m_elements[i], &source->m_elements[i]);
    }
    --source->m_refCount;
    return copy;
}

// Reads copy the element into result. Writes instead leave a pointer to the element, after making
// sure it is an array, so that a chained write such as a[2][5] can go on into it. False means that
// an error was raised or that g_ArrayRangeError was filled in.
bool Array_AccessElement(RValue* result, RValue* value, QVObjectBase* holder, std::int32_t index, bool write,
                         bool grow) {
    std::uint32_t kind = value->kind & RVALUE_KIND_MASK;
    // No index means the whole value is wanted; write and grow play no part in this case.
    if (index == ARRAY_INDEX_NONE) {
        if (kind == eRValueKind_array && value->pArray) value->pArray->ClaimOwner();
        if (RValue_IsProperty(value)) {
            Property_Get(value->pObj, result, holder, ARRAY_INDEX_NONE);
            BarrierOnFetched(result);
        } else {
            RValue_Copy(result, value);
        }
        return true;
    }

    if (kind != eRValueKind_array) {
        if (!write) {
            // A property may stand in for an array when read: its getter receives the index and
            // works out the result.
            if (RValue_IsProperty(value)) {
                Property_Get(value->pObj, result, holder, index);
                BarrierOnFetched(result);
                return true;
            }
            Error_Raise("trying to index a variable which is not an array");
            return false;
        }
        // Writing through a value that is not an array discards it and puts an empty array in its
        // place.
        RValue_Free(value);
        RefDynamicArrayOfRValue* fresh = Array_Create();
        fresh->ClaimOwner();
        SetArrayValue(value, fresh);
        GC_WriteBarrier(HolderOr(holder), fresh);
    }

    RefDynamicArrayOfRValue* array = value->pArray;
    if (write && array) {
        if (grow && index >= array->m_length && index < kArrayIndexLimit) array->SetLength(index + 1);
        if (grow && g_ArrayCopyOnWrite && array->m_owner != g_CurrentArrayOwner) {
            array = Array_CopyForOwner(array, g_CurrentArrayOwner);
            value->pArray = array;
            GC_WriteBarrier(HolderOr(holder), array);
        }
        if (index >= 0 && index < array->m_length) {
            RValue* element = &array->m_elements[index];
            // The next index level needs an array here, so any other content of the element is
            // released and replaced by an empty array.
            if ((element->kind & RVALUE_KIND_MASK) != eRValueKind_array) {
                RValue_Free(element);
                RefDynamicArrayOfRValue* inner = Array_Create();
                SetArrayValue(element, inner);
                // The holder is the containing array, not the object that holds the outer value.
                GC_WriteBarrier(array, inner);
            }
            RValue_MakeUndefined(result);
            // This address is good only until the array's storage moves, for example when an
            // append takes it from 8 to 9 elements.
            result->ptr = element;
            result->kind = eRValueKind_ptr;
            g_CurrentArrayReference = array;
            return true;
        }
    } else if (!write && array && index >= 0 && index < array->m_length) {
        RValue* element = &array->m_elements[index];
        // An element can itself be a property, in which case the getter's result is returned and
        // not the property object.
        if (RValue_IsProperty(element)) {
            Property_Get(element->pObj, result, holder, index);
            BarrierOnFetched(result);
        } else {
            RValue_Copy(result, element);
        }
        return true;
    }

    // Reached for an index outside the array and for a null array, which is reported with length
    // 0. The result is left as a number, not undefined.
    SetRangeError(index, array ? array->m_length : 0);
    RValue_MakeUndefined(result);
    result->kind = eRValueKind_number;
    return false;
}

void Array_AssignElement(RValue* slot, const RValue* newValue, QVObjectBase* self, std::int32_t index) {
    std::uint32_t kind = slot->kind & RVALUE_KIND_MASK;
    // Properties, and plain values assigned without an index, need no array handling and go to
    // RValue_Assign.
    if (RValue_IsProperty(slot) || (index == ARRAY_INDEX_NONE && kind != eRValueKind_array)) {
        RValue_Assign(slot, newValue, self, index);
        return;
    }
    if (index == ARRAY_INDEX_NONE) {
        if ((newValue->kind & RVALUE_KIND_MASK) == eRValueKind_array && newValue->pArray)
            newValue->pArray->ClaimOwner();
        // Must come before the slot is cleared, or assigning a value to itself would destroy the
        // content about to be copied.
        if (slot == newValue) return;
        RValue_MakeUndefined(slot);
        RValue_Copy(slot, newValue);
        return;
    }

    QVObjectBase* holder = HolderOr(GC_GetCurrentOwner());
    if (kind != eRValueKind_array) {
        RValue_Free(slot);
        SetArrayValue(slot, Array_Create());
        GC_WriteBarrier(holder, slot->pArray);
    } else if (!slot->pArray) {
        slot->pArray = Array_Create();
        GC_WriteBarrier(holder, slot->pArray);
    } else if (g_ArrayCopyOnWrite && slot->pArray->m_owner != g_CurrentArrayOwner && slot->pArray->m_refCount != 1) {
        // Copies only when the array is both shared and owned elsewhere. With m_refCount at 1 this
        // slot is the sole holder, so the array is written in place.
        slot->pArray = Array_CopyForOwner(slot->pArray, g_CurrentArrayOwner);
        GC_WriteBarrier(holder, slot->pArray);
    }
    slot->pArray->ClaimOwner();
    Array_SetElement(slot, newValue, self, index);
}

// Stores one element, growing the array if the index lies past the end. The value must already be
// of array kind, since pArray is read without a check, and copy on write is left to the caller.
void Array_SetElement(RValue* arrayValue, const RValue* newValue, QVObjectBase* self, std::int32_t index) {
    RefDynamicArrayOfRValue* array = arrayValue->pArray;
    if (!array) return;
    if (array->m_arrayFlags & eArrayFlag_Immutable) {
        Error_Raise("Unable to write to immutable array");
        return;
    }
    if (index < 0 || index >= kArrayIndexLimit) {
        SetRangeError(index, array->m_length);
        return;
    }
    if (index >= array->m_length) {
        // The new value may be an element of this very array: find it again after the move.
        const RValue* oldStart = array->m_elements;
        bool inside = oldStart && newValue >= oldStart && newValue < oldStart + array->m_length;
        // If newValue is element 2 of a full 8-element array and index is 8, growth asks for 16
        // elements and may move the block; offset 2 then finds the value again.
        std::ptrdiff_t offset = inside ? newValue - oldStart : 0;
        array->SetLength(index + 1);
        if (inside) newValue = array->m_elements + offset;
    }
    CGCOwnerScope owner(array);
    RValue_Assign(&array->m_elements[index], newValue, self, index);
}

// Never grows the array and records no range error: a wrong kind, null array or bad index just
// gives null, and only an unset value raises. The pointer goes stale once the storage moves.
RValue* Array_GetElementPtr(RValue* value, std::int32_t index) {
    std::uint32_t kind = value->kind & RVALUE_KIND_MASK;
    if (kind == eRValueKind_unset) {
        Error_Raise("ARRAY argument is unset");
        return nullptr;
    }
    if (kind != eRValueKind_array || !value->pArray) return nullptr;
    RefDynamicArrayOfRValue* array = value->pArray;
    return (index >= 0 && index < array->m_length) ? &array->m_elements[index] : nullptr;
}
