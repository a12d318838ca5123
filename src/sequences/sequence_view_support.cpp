// Object lists of the sequence script views as arrays and back.
#include "sequence_view_support.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/native_property_args.h"

void SequenceView_Int32(RValue* result, std::int32_t value) {
    SetUndefined(*result);
    RValue_SetRaw(*result, eRValueKind_int32, static_cast<std::uint32_t>(value));
}

void SequenceView_ObjectOrMinusOne(RValue* result, QVObjectBase* object) {
    if (object)
        SetObject(*result, object);
    else
        SetNumber(*result, -1);
}

void SequenceView_RealArray(RValue* result, const double* values, std::int32_t count) {
    SetUndefined(*result);
    RValue_CreateArray(result);
    // The length is set before the loop, which writes straight into m_elements.
    result->pArray->SetLength(count);
    for (std::int32_t i = 0; i < count; ++i) result->pArray->m_elements[i] = RValue_Number(values[i]);
}

bool SequenceView_Reals(const RValue* value, std::int32_t count, double* out) {
    if (RValue_Kind(*value) != eRValueKind_array || !value->pArray) return false;
    const RefDynamicArrayOfRValue* array = value->pArray;
    // The length must match exactly: an array of 3 when count is 4 gives false with out untouched.
    // Storage is checked too, since the loop indexes m_elements directly.
    if (array->m_length != count || !array->m_elements) return false;
    for (std::int32_t i = 0; i < count; ++i) out[i] = RValue_ToReal(&array->m_elements[i]);
    return true;
}

void SequenceView_ObjectArray(RValue* result, const std::vector<QVObjectBase*>& objects) {
    SetUndefined(*result);
    RValue_CreateArray(result);
    result->pArray->SetLength(static_cast<std::int32_t>(objects.size()));
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The cell is filled field by field, so the collector is told separately, through the
        // write barrier, that the new array now refers to the object.
        RValue& cell = result->pArray->m_elements[i];
        cell.pObj = objects[i];
        cell.flags = 0;
        cell.kind = eRValueKind_object;
        GC_WriteBarrier(result->pArray, objects[i]);
    }
}

void SequenceView_ReadList(RValue* result, const std::vector<QVObjectBase*>& objects, std::int32_t index) {
    if (index == ARRAY_INDEX_NONE) {
        SequenceView_ObjectArray(result, objects);
        return;
    }
    const auto count = static_cast<std::int32_t>(objects.size());
    // Valid indexes run from 0 to count - 1, so index 3 of a 3-element list raises.
    // ARRAY_INDEX_NONE has been dealt with above, and result is not written if the raise returns.
    if (index < 0 || index >= count) {
        Error_Raise("trying to access index %d from an array with %d elements", index, count);
        return;
    }
    SetObject(*result, objects[static_cast<std::size_t>(index)]);
}

// Stops at the first cell that is not a non-null object of the wanted kind. Objects found before
// it stay appended to out: two tracks followed by a number give bad = 2 and two entries in out.
// The caller must already have ruled out a positive length without storage, as
// SequenceView_ListArgument does.
bool SequenceView_ObjectsOfKind(const RefDynamicArrayOfRValue* array, std::int32_t kind,
                                std::vector<QVObjectBase*>& out, std::int32_t& bad) {
    for (std::int32_t i = 0; i < array->m_length; ++i) {
        const RValue& cell = array->m_elements[i];
        if (RValue_Kind(cell) != eRValueKind_object || !cell.pObj || cell.pObj->m_kind != kind) {
            bad = i;
            return false;
        }
        out.push_back(cell.pObj);
    }
    return true;
}

const RefDynamicArrayOfRValue* SequenceView_ListArgument(RValue** args, const char* property, bool reportInvalid) {
    if (NativeSetterIndex(args) != ARRAY_INDEX_NONE) {
        Error_Raise("Can't currently set an individual element of the %s property", property);
        return nullptr;
    }
    if (RValue_Kind(*args[0]) != eRValueKind_array || !args[0]->pArray) return nullptr;
    const RefDynamicArrayOfRValue* array = args[0]->pArray;
    // An empty array passes even without storage, so assigning one reaches the caller as a list of
    // no entries instead of being refused.
    if (array->m_length > 0 && !array->m_elements) {
        if (reportInvalid) Error_Raise("Invalid array passed to %s property", property);
        return nullptr;
    }
    return array;
}

bool SequenceView_TrackList(RValue** args, std::vector<CSequenceBaseTrack*>& out) {
    const RefDynamicArrayOfRValue* array = SequenceView_ListArgument(args, "tracks", true);
    if (!array) return false;
    // Objects are gathered in a local vector, so a failure part-way leaves out alone.
    std::vector<QVObjectBase*> objects;
    std::int32_t bad = 0;
    if (!SequenceView_ObjectsOfKind(array, OBJECT_KIND_SEQUENCETRACK, objects, bad)) {
        Error_Raise("Entry %d in array passed to tracks property is not a track", bad);
        return false;
    }
    // Each entry is compared with the ones before it, so the later of a pair is reported: [a, b,
    // a] names entry 2. The work grows with the square of the length.
    for (std::size_t i = 0; i < objects.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (objects[i] == objects[j]) {
                Error_Raise("Entry %d in array passed to tracks property names a track already in the array",
                            static_cast<int>(i));
                return false;
            }
    out.clear();
    // The casts rest on the kind check above, which lets through only OBJECT_KIND_SEQUENCETRACK
    // objects.
    for (QVObjectBase* o : objects) out.push_back(static_cast<CSequenceBaseTrack*>(o));
    return true;
}
