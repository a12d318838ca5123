// The engine's one matrix convention and its builders, the drawing depth and the orthographic
// projection state.
//
// SMatrix44 is sixteen single-precision floats, row-major: element (row r, column c) is m[4r + c].
// Points are row vectors multiplied on the left, (x, y, z, 1) . M, so translation sits in m[12],
// m[13], m[14] and a product A . B applies A first. A vertex goes through world, then view, then
// projection; projections are left-handed (the camera looks along +z) and map depth onto 0..1.
// All arithmetic is single precision, as the stored data and the shaders expect.
#pragma once

#include <cstdint>

struct SMatrix44 {
    float m[16];
};

// Degrees to radians, as a single.
constexpr float kDegToRad = 0.017453292f;

// out = a . b. out must be neither a nor b: elements are written as they are computed.
void Matrix_Multiply(SMatrix44* out, const SMatrix44& a, const SMatrix44& b);
SMatrix44* Matrix_MultiplyInto(SMatrix44* out, const SMatrix44& a, const SMatrix44& b);
// Inverse by cofactors, in place; false (and unchanged) for a determinant of exactly 0.
bool Matrix_Invert(SMatrix44* m);
// Normalises the axis in place (a zero axis gives NaNs); angle in degrees.
void Matrix_BuildRotationAxis(SMatrix44* out, float axis[3], float angle);
// These three turn the opposite way from the axis form: RotationZ(a) is RotationAxis(z, -a).
void Matrix_BuildRotationX(SMatrix44* out, float angle);
void Matrix_BuildRotationY(SMatrix44* out, float angle);
void Matrix_BuildRotationZ(SMatrix44* out, float angle);
void Matrix_BuildLookAt(SMatrix44* out, const float eye[3], const float at[3], const float up[3]);
// The projections give the identity for a zero width (fovy) or height (aspect), or znear == zfar.
void Matrix_BuildOrtho(SMatrix44* out, float width, float height, float znear, float zfar);
void Matrix_BuildPerspective(SMatrix44* out, float width, float height, float znear, float zfar);
void Matrix_BuildPerspectiveFov(SMatrix44* out, float fovy, float aspect, float znear, float zfar);
// Translation, rotations in degrees and scales in one: a point is rotated about y, then x, then z
// (RotationY . RotationX . RotationZ), scaled along the axes, then moved by (x, y, z).
void Matrix_Build(SMatrix44* out, float x, float y, float z, float xrot, float yrot, float zrot, float xscale,
                  float yscale, float zscale);

// The scripts' matrix stack. Slot 0 is the base; the stack is empty at depth 0. The base holds
// zeros until the first clear or pop below it makes it the identity.
constexpr int kMatrixStackSlots = 51;
struct SMatrixStack {
    SMatrix44 slots[kMatrixStackSlots] = {};  // slot k: the matrix at depth k; slots above the top keep old contents
    int depth = 0;                            // the top slot, 0..50
};
extern SMatrixStack g_MatrixStack;
// False (nothing changes) when the stack is full. With a matrix the new top is matrix . top, so
// the pushed transform applies before those already on the stack; without one, a copy of the top.
bool MatrixStack_Push(const SMatrix44* matrix);
// Below the base the depth stays 0 and the base becomes the identity.
void MatrixStack_Pop();
void MatrixStack_Clear();

// The projection last set through a view setter. Only the y sign is read: it is multiplied into
// the height of the view setters' orthographic projections.
struct SProjectionRecord {
    std::uint8_t orthographic = 1;  // the last view-setter projection was orthographic
    float znear = 1.0f;             // its near plane
    float zfar = 32000.0f;          // its far plane
    std::int32_t ySign = 1;         // nothing changes it; cameras flip y unless it is -1
};
extern SProjectionRecord g_Projection;

// The z every drawer writes into its vertices; kept within -16000..16000 by GR_SetDepth.
extern float g_DrawDepth;
// Set by GR_SetOrthoMatrices: sprite drawing skips its off-view test while it is set; the surface
// target stack saves it per target; room drawing sets it around sprites with their own projection.
extern std::uint8_t g_OrthoProjection;

// z within -16000..16000; NaN passes through.
float GR_ClampDepth(float z);
void GR_SetDepth(float z);
// Makes the world rectangle (x, y, w, h), turned by angle degrees about its centre, fill the
// current target, by setting the back end's view and projection directly. The world matrix stays.
void GR_SetOrthoMatrices(float x, float y, float w, float h, float angle);

// Raised by every world, view and projection change so that the culling bounds are recomputed.
extern bool g_MatricesDirty;
void GR_MarkMatricesDirty();
