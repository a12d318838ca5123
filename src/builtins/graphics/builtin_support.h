// What the group's three families share: every builtin's argument readers and result setters,
// and matrices as script arrays.
#pragma once

#include <cstdint>

#include "zarnith/graphics/matrix.h"
#include "zarnith/graphics/matrix_arrays.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/function_registry.h"

class CInstance;

#define GPU_ROUTINE(name) void name(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args)

namespace gpubuiltins {

// One name of a registration table.
struct GpuBuiltin {
    const char* name;
    TRoutine routine;
    int argc;  // -1: any number
};

// The array a value holds, or null for any other kind.
inline RefDynamicArrayOfRValue* ArrayOf(const RValue& v) {
    return RValue_Kind(v) == eRValueKind_array ? v.pArray : nullptr;
}
inline std::int32_t LengthOf(const RefDynamicArrayOfRValue* array) { return array ? array->m_length : -1; }
// An array's elements, read with the argument getters as arguments would be.
inline RValue* Elements(RefDynamicArrayOfRValue* array) { return array->m_elements; }
}  // namespace gpubuiltins

struct SGraphicsShellBuiltins;

// The graphics group's families, registered by GraphicsFunctions_Register.
void DrawFunctions_Register();
void TextureFunctions_Register();
void FontFunctions_Register();
void TextFunctions_Register();
void SurfaceFunctions_Register();
void WindowFunctions_Register(const SGraphicsShellBuiltins& shell);
void SkeletonFunctions_Register();

// The gpu group's families, registered by GpuFunctions_Register.
GPU_ROUTINE(F_MatrixGet);
GPU_ROUTINE(F_MatrixSet);
GPU_ROUTINE(F_MatrixBuildIdentity);
GPU_ROUTINE(F_MatrixBuild);
GPU_ROUTINE(F_MatrixBuildLookAt);
GPU_ROUTINE(F_MatrixBuildProjectionOrtho);
GPU_ROUTINE(F_MatrixBuildProjectionPerspective);
GPU_ROUTINE(F_MatrixBuildProjectionPerspectiveFov);
GPU_ROUTINE(F_MatrixMultiply);
GPU_ROUTINE(F_MatrixTransformVertex);
GPU_ROUTINE(F_MatrixStackPush);
GPU_ROUTINE(F_MatrixStackPop);
GPU_ROUTINE(F_MatrixStackSet);
GPU_ROUTINE(F_MatrixStackClear);
GPU_ROUTINE(F_MatrixStackTop);
GPU_ROUTINE(F_MatrixStackIsEmpty);

GPU_ROUTINE(F_DrawLightDefineAmbient);
GPU_ROUTINE(F_DrawLightDefineDirection);
GPU_ROUTINE(F_DrawLightDefinePoint);
GPU_ROUTINE(F_DrawLightEnable);
GPU_ROUTINE(F_DrawSetLighting);
GPU_ROUTINE(F_DrawLightGetAmbient);
GPU_ROUTINE(F_DrawLightGet);
GPU_ROUTINE(F_DrawGetLighting);
GPU_ROUTINE(F_GpuSetFog);
GPU_ROUTINE(F_GpuGetFog);
