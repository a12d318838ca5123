// Matrices as script arrays of 16 numbers in SMatrix44's element order, for every group of
// builtins that hands matrices to scripts or takes them back.
#pragma once

#include "zarnith/graphics/math/matrix.h"
#include "zarnith/value/array.h"
#include "zarnith/value/rvalue.h"

namespace gpubuiltins {

// result becomes a new array of these numbers.
void SetNumberArray(RValue& result, const double* values, int count);
void SetMatrix(RValue& result, const SMatrix44& matrix);
// Sixteen elements, each rounded to a float; the caller has checked the length.
void ReadMatrix(RefDynamicArrayOfRValue* array, SMatrix44* out);

}  // namespace gpubuiltins
