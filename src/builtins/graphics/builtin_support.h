// What the group's three families share: every builtin's argument readers and result setters,
// and matrices as script arrays.
#pragma once

#include "zarnith/builtins/graphics/graphics_builtins.h"

#include <cstdint>

#include "zarnith/graphics/math/matrix.h"
#include "zarnith/builtins/graphics/matrix_arrays.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

class CInstance;

namespace gpubuiltins {

// One name of a registration table.

// The array a value holds, or null for any other kind.
inline RefDynamicArrayOfRValue* ArrayOf(const RValue& v) {
    return RValue_Kind(v) == eRValueKind_array ? v.pArray : nullptr;
}
inline std::int32_t LengthOf(const RefDynamicArrayOfRValue* array) { return array ? array->m_length : -1; }
// An array's elements, read with the argument getters as arguments would be.
inline RValue* Elements(RefDynamicArrayOfRValue* array) { return array->m_elements; }
}  // namespace gpubuiltins


// The gpu group's families, registered by Gpu_InitFunctions.
ZARNITH_ROUTINE(F_MatrixGet);
ZARNITH_ROUTINE(F_MatrixSet);
ZARNITH_ROUTINE(F_MatrixBuildIdentity);
ZARNITH_ROUTINE(F_MatrixBuild);
ZARNITH_ROUTINE(F_MatrixBuildLookAt);
ZARNITH_ROUTINE(F_MatrixBuildProjectionOrtho);
ZARNITH_ROUTINE(F_MatrixBuildProjectionPerspective);
ZARNITH_ROUTINE(F_MatrixBuildProjectionPerspectiveFov);
ZARNITH_ROUTINE(F_MatrixMultiply);
ZARNITH_ROUTINE(F_MatrixTransformVertex);
ZARNITH_ROUTINE(F_MatrixStackPush);
ZARNITH_ROUTINE(F_MatrixStackPop);
ZARNITH_ROUTINE(F_MatrixStackSet);
ZARNITH_ROUTINE(F_MatrixStackClear);
ZARNITH_ROUTINE(F_MatrixStackTop);
ZARNITH_ROUTINE(F_MatrixStackIsEmpty);

ZARNITH_ROUTINE(F_DrawLightDefineAmbient);
ZARNITH_ROUTINE(F_DrawLightDefineDirection);
ZARNITH_ROUTINE(F_DrawLightDefinePoint);
ZARNITH_ROUTINE(F_DrawLightEnable);
ZARNITH_ROUTINE(F_DrawSetLighting);
ZARNITH_ROUTINE(F_DrawLightGetAmbient);
ZARNITH_ROUTINE(F_DrawLightGet);
ZARNITH_ROUTINE(F_DrawGetLighting);
ZARNITH_ROUTINE(F_GpuSetFog);
ZARNITH_ROUTINE(F_GpuGetFog);
