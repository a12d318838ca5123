// Matrices as script arrays of 16 numbers in SMatrix44's element order: the back end's view,
// projection and world matrices, the builders, products, and the scripts' matrix stack. Numbers
// are read as floats, so everything here computes in single precision like the GPU.
#include "builtin_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"

using namespace gpubuiltins;

namespace gpubuiltins {

void SetNumberArray(RValue& result, const double* values, int count) {
    RValue_MakeUndefined(&result);
    RValue_CreateArray(&result);
    RefDynamicArrayOfRValue* array = result.pArray;
    array->m_owner = g_CurrentArrayOwner;
    array->SetLength(count);
    for (int i = 0; i < count; ++i) array->m_elements[i] = RValue_Number(values[i]);
}

void SetMatrix(RValue& result, const SMatrix44& matrix) {
    double values[16];
    for (int i = 0; i < 16; ++i) values[i] = matrix.m[i];
    SetNumberArray(result, values, 16);
}

void ReadMatrix(RefDynamicArrayOfRValue* array, SMatrix44* out) {
    RValue* elements = Elements(array);
    for (int i = 0; i < 16; ++i) {
        const RValue& e = elements[i];
        out->m[i] = float(RValue_Kind(e) == eRValueKind_number ? e.val : ArgReal(16, elements, i));
    }
}

}  // namespace gpubuiltins

namespace {

SMatrix44 Identity() {
    SMatrix44 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// The matrix type argument: 0 view, 1 projection, 2 world. False (and the error raised) otherwise.
bool ReadMatrixType(std::int32_t argc, RValue* args, int* type) {
    *type = ArgInt(argc, args, 0);
    if (static_cast<unsigned>(*type) > kMatrixWorld) {
        Error_Raise("Illegal matrix type");
        return false;
    }
    return true;
}

// The perspective builders refuse a zero in their first two arguments (the first scaled first);
// the builder itself gives the identity for znear equal to zfar.
void BuildPerspective(RValue& result, std::int32_t argc, RValue* args, float firstScale,
                      void (*build)(SMatrix44*, float, float, float, float), const char* zeroError) {
    const float a = ArgFloat(argc, args, 0), b = ArgFloat(argc, args, 1);
    if (a == 0.0f || b == 0.0f) return Error_Raise("%s", zeroError);
    SMatrix44 m;
    build(&m, a * firstScale, b, ArgFloat(argc, args, 2), ArgFloat(argc, args, 3));
    SetMatrix(result, m);
}

}  // namespace

ZARNITH_ROUTINE(F_MatrixGet) {
    int type;
    if (!ReadMatrixType(argc, args, &type)) return;
    SMatrix44 m;
    GR_D3D_GetMatrix(type, &m);
    SetMatrix(result, m);
}

ZARNITH_ROUTINE(F_MatrixSet) {
    int type;
    if (!ReadMatrixType(argc, args, &type)) return;
    // A missing matrix is refused like any non-array, so nothing past the passed arguments is read.
    RefDynamicArrayOfRValue* array = argc > 1 ? ArrayOf(args[1]) : nullptr;
    if (!array) return Error_Raise("Illegal argument type, expecting matrix");
    if (array->m_length != 16) return Error_Raise("Illegal matrix");
    SMatrix44 m;
    ReadMatrix(array, &m);
    // The sprite culling bounds depend on the world matrix only.
    if (type == kMatrixWorld) GR_MarkMatricesDirty();
    else g_GraphicsFrame.cullSuspended = false;  // a view or projection of the script's own
    GR_D3D_SetMatrix(type, m);
}

ZARNITH_ROUTINE(F_MatrixBuildIdentity) { SetMatrix(result, Identity()); }

ZARNITH_ROUTINE(F_MatrixBuild) {
    if (argc != 9) return Error_Raise("Illegal argument count or type");
    float a[9];
    for (int i = 0; i < 9; ++i) a[i] = ArgFloat(argc, args, i);
    SMatrix44 m;
    Matrix_Build(&m, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
    SetMatrix(result, m);
}

ZARNITH_ROUTINE(F_MatrixBuildLookAt) {
    float a[9];
    for (int i = 0; i < 9; ++i) a[i] = ArgFloat(argc, args, i);
    SMatrix44 m;
    Matrix_BuildLookAt(&m, &a[0], &a[3], &a[6]);
    SetMatrix(result, m);
}

ZARNITH_ROUTINE(F_MatrixBuildProjectionOrtho) {
    SMatrix44 m;
    Matrix_BuildOrtho(&m, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                      ArgFloat(argc, args, 3));
    SetMatrix(result, m);
}

ZARNITH_ROUTINE(F_MatrixBuildProjectionPerspective) {
    BuildPerspective(result, argc, args, 1.0f, Matrix_BuildPerspective,
                     "matrix_build_projection_perspective() - can't have width or height of zero");
}

ZARNITH_ROUTINE(F_MatrixBuildProjectionPerspectiveFov) {
    BuildPerspective(result, argc, args, kDegToRad, Matrix_BuildPerspectiveFov,
                     "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
}

ZARNITH_ROUTINE(F_MatrixMultiply) {
    if (argc != 2) return Error_Raise("Illegal argument count expected 2 got %d", argc);
    RefDynamicArrayOfRValue* a = ArrayOf(args[0]);
    RefDynamicArrayOfRValue* b = ArrayOf(args[1]);
    if (!a || !b) return Error_Raise("Illegal argument type expected array");
    if (a->m_length != 16 || b->m_length != 16) return Error_Raise("Illegal matrix expected array with 16 elements");
    SMatrix44 ma, mb, out;
    ReadMatrix(a, &ma);
    ReadMatrix(b, &mb);
    Matrix_Multiply(&out, ma, mb);
    SetMatrix(result, out);
}

ZARNITH_ROUTINE(F_MatrixTransformVertex) {
    RefDynamicArrayOfRValue* array = argc > 0 ? ArrayOf(args[0]) : nullptr;
    if (!array) return Error_Raise("Illegal argument type");
    // A shorter array would be read past its end: refuse it as matrix_set does.
    if (array->m_length != 16) return Error_Raise("Illegal matrix");
    SMatrix44 m;
    ReadMatrix(array, &m);
    const float x = ArgFloat(argc, args, 1), y = ArgFloat(argc, args, 2), z = ArgFloat(argc, args, 3);
    const float* e = m.m;
    const double out[3] = {x * e[0] + y * e[4] + z * e[8] + e[12], x * e[1] + y * e[5] + z * e[9] + e[13],
                           x * e[2] + y * e[6] + z * e[10] + e[14]};
    SetNumberArray(result, out, 3);
}

ZARNITH_ROUTINE(F_MatrixStackPush) {
    if (g_MatrixStack.depth >= kMatrixStackSlots - 1) return Error_Raise("matrix_stack_push() - stack is full");
    if (argc == 0) {
        MatrixStack_Push(nullptr);
        return;
    }
    // Further arguments are not used; the first must be a matrix whatever the count.
    RefDynamicArrayOfRValue* array = ArrayOf(args[0]);
    if (!array) return Error_Raise("matrix_stack_push() - argument must be matrix");
    if (array->m_length != 16) return Error_Raise("matrix_stack_push() - matrix not valid");
    SMatrix44 m;
    ReadMatrix(array, &m);
    MatrixStack_Push(&m);
}

ZARNITH_ROUTINE(F_MatrixStackPop) { MatrixStack_Pop(); }

ZARNITH_ROUTINE(F_MatrixStackSet) {
    RefDynamicArrayOfRValue* array = argc == 1 ? ArrayOf(args[0]) : nullptr;
    if (!array) return Error_Raise("matrix_stack_set() - expects matrix");
    if (array->m_length != 16) return Error_Raise("matrix_stack_set() - Illegal matrix");
    ReadMatrix(array, &g_MatrixStack.slots[g_MatrixStack.depth]);
}

ZARNITH_ROUTINE(F_MatrixStackClear) { MatrixStack_Clear(); }

ZARNITH_ROUTINE(F_MatrixStackTop) { SetMatrix(result, g_MatrixStack.slots[g_MatrixStack.depth]); }

ZARNITH_ROUTINE(F_MatrixStackIsEmpty) { SetNumber(result, g_MatrixStack.depth == 0 ? 1 : 0); }
