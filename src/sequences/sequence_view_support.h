// Pieces the script views of sequence objects share: object lists as arrays and back.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/value/array.h"
#include "zarnith/value/object.h"

// A new array of the objects, in order.
void SequenceView_ObjectArray(RValue* result, const std::vector<QVObjectBase*>& objects);
// The objects of an array value, all of `kind`; false with `bad` the first index of another.
bool SequenceView_ObjectsOfKind(const RefDynamicArrayOfRValue* array, std::int32_t kind,
                                std::vector<QVObjectBase*>& out, std::int32_t& bad);
