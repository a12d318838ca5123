/*
 * Builds, multiplies and inverts 4x4 matrices, and holds the scripts' matrix stack, the draw depth
 * and the flag for changed matrices. The builders overwrite their output completely, either
 * element by element or by zeroing it and then setting the nonzero entries. The stack combines
 * matrices with the same multiplication and writes its results one slot above the current top. The
 * state is plain globals without locking.
 */
#include "zarnith/graphics/math/matrix.h"

#include <cmath>

SProjectionRecord g_Projection;
SMatrixStack g_MatrixStack;
float g_DrawDepth = 0.0f;
std::uint8_t g_OrthoProjection = 0;
bool g_MatricesDirty = false;

namespace {

void SetIdentity(SMatrix44* out) {
    // Indices 0, 5, 10 and 15 are the diagonal.
    for (int i = 0; i < 16; ++i) out->m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void Zero(SMatrix44* out) {
    for (float& v : out->m) v = 0.0f;
}

// Scales by the inverse length: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). There is no test
// for length zero; the scale is then infinite and the components become NaN, which spreads into
// the matrix being built.
void Normalise(float v[3]) {
    const float scale = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] *= scale, v[1] *= scale, v[2] *= scale;
}

// out must be neither a nor b, because its elements are written while the inputs are still being
// read. The order of the operands sets the sign: x cross y is z, y cross x is -z.
void Cross(float out[3], const float a[3], const float b[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A NaN is not zero, so it does not make a projection degenerate.
bool Degenerate(float a, float b, float znear, float zfar) { return a == 0.0f || b == 0.0f || znear == zfar; }

}  // namespace

void Matrix_Multiply(SMatrix44* out, const SMatrix44& a, const SMatrix44& b) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out->m[r * 4 + c] = a.m[r * 4 + 0] * b.m[0 + c] + a.m[r * 4 + 1] * b.m[4 + c] +
                                a.m[r * 4 + 2] * b.m[8 + c] + a.m[r * 4 + 3] * b.m[12 + c];
        }
    }
}

SMatrix44* Matrix_MultiplyInto(SMatrix44* out, const SMatrix44& a, const SMatrix44& b) {
    Matrix_Multiply(out, a, b);
    return out;
}

// With the axis (0, 0, 1) and 90 degrees, c is 0 and s is 1, so m[1] is 1 and m[4] is -1: the
// point (1, 0, 0) goes to (0, 1, 0).
void Matrix_BuildRotationAxis(SMatrix44* out, float axis[3], float angle) {
    Normalise(axis);
    const float x = axis[0], y = axis[1], z = axis[2];
    const float theta = angle * kDegToRad;
    const float c = std::cos(theta), s = std::sin(theta), t = 1.0f - c;
    float* m = out->m;
    m[0] = t * x * x + c, m[1] = t * x * y + s * z, m[2] = t * x * z - s * y, m[3] = 0.0f;
    m[4] = t * x * y - s * z, m[5] = t * y * y + c, m[6] = t * y * z + s * x, m[7] = 0.0f;
    m[8] = t * x * z + s * y, m[9] = t * y * z - s * x, m[10] = t * z * z + c, m[11] = 0.0f;
    m[12] = 0.0f, m[13] = 0.0f, m[14] = 0.0f, m[15] = 1.0f;
}

void Matrix_BuildRotationX(SMatrix44* out, float angle) {
    const float theta = angle * kDegToRad, c = std::cos(theta), s = std::sin(theta);
    Zero(out);
    out->m[0] = 1.0f, out->m[5] = c, out->m[6] = -s, out->m[9] = s, out->m[10] = c, out->m[15] = 1.0f;
}

void Matrix_BuildRotationY(SMatrix44* out, float angle) {
    const float theta = angle * kDegToRad, c = std::cos(theta), s = std::sin(theta);
    Zero(out);
    out->m[0] = c, out->m[2] = s, out->m[5] = 1.0f, out->m[8] = -s, out->m[10] = c, out->m[15] = 1.0f;
}

// At 90 degrees m[1] is -1, so (1, 0, 0) goes to (0, -1, 0).
void Matrix_BuildRotationZ(SMatrix44* out, float angle) {
    const float theta = angle * kDegToRad, c = std::cos(theta), s = std::sin(theta);
    Zero(out);
    out->m[0] = c, out->m[1] = -s, out->m[4] = s, out->m[5] = c, out->m[10] = 1.0f, out->m[15] = 1.0f;
}

// The view axes become the columns of the matrix, and the last row moves the eye to the origin. up
// need not be perpendicular to the view direction, as y is recomputed from z and x, but it must
// not be parallel to it: the cross product would be zero and the result NaN. Example: eye (0, 0,
// -10), at the origin and up (0, 1, 0) give the world axes and m[14] = 10, so the origin lies at
// view depth 10.
void Matrix_BuildLookAt(SMatrix44* out, const float eye[3], const float at[3], const float up[3]) {
    float z[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    Normalise(z);
    float u[3] = {up[0], up[1], up[2]};
    Normalise(u);
    float x[3], y[3];
    Cross(x, u, z);
    Normalise(x);
    Cross(y, z, x);
    Normalise(y);
    float* m = out->m;
    m[0] = x[0], m[4] = x[1], m[8] = x[2];
    m[1] = y[0], m[5] = y[1], m[9] = y[2];
    m[2] = z[0], m[6] = z[1], m[10] = z[2];
    m[3] = m[7] = m[11] = 0.0f;
    m[12] = -Dot(x, eye), m[13] = -Dot(y, eye), m[14] = -Dot(z, eye), m[15] = 1.0f;
}

void Matrix_BuildOrtho(SMatrix44* out, float width, float height, float znear, float zfar) {
    // The identity stands in where the divisions below would have a zero divisor.
    if (Degenerate(width, height, znear, zfar)) return SetIdentity(out);
    Zero(out);
    out->m[0] = 2.0f / width;
    out->m[5] = 2.0f / height;
    // Depth is z * m[10] + m[14]. With znear 1 and zfar 5 these are 0.25 and -0.25, so z = 1 maps
    // to 0 and z = 5 to 1.
    out->m[10] = 1.0f / (zfar - znear);
    out->m[14] = znear / (znear - zfar);
    out->m[15] = 1.0f;
}

// width and height are the size of the view volume at the near plane, so doubling znear with the
// same size narrows the view.
void Matrix_BuildPerspective(SMatrix44* out, float width, float height, float znear, float zfar) {
    if (Degenerate(width, height, znear, zfar)) return SetIdentity(out);
    Zero(out);
    out->m[0] = 2.0f * znear / width;
    out->m[5] = 2.0f * znear / height;
    out->m[10] = zfar / (zfar - znear);
    // Copies the view z into w for the perspective divide; m[15] must stay 0 for that. At z = zfar
    // both z and w come out as zfar, giving depth 1, and at z = znear the z term cancels to 0.
    out->m[11] = 1.0f;
    out->m[14] = -znear * zfar / (zfar - znear);
}

void Matrix_BuildPerspectiveFov(SMatrix44* out, float fovy, float aspect, float znear, float zfar) {
    if (Degenerate(fovy, aspect, znear, zfar)) return SetIdentity(out);
    // fovy is in radians here, unlike the degrees of the rotation builders. A quarter turn (pi /
    // 2) gives k = 1.
    const float k = 1.0f / std::tan(fovy * 0.5f);
    Zero(out);
    out->m[0] = k / aspect;
    out->m[5] = k;
    out->m[10] = zfar / (zfar - znear);
    out->m[11] = 1.0f;
    out->m[14] = -znear * zfar / (zfar - znear);
}

void Matrix_Build(SMatrix44* out, float x, float y, float z, float xrot, float yrot, float zrot, float xscale,
                  float yscale, float zscale) {
    // The negated angles give the same turning sense as RotationX, RotationY and RotationZ, whose
    // products are written out below.
    const float a = -xrot * kDegToRad, b = -yrot * kDegToRad, c = -zrot * kDegToRad;
    const float sx = std::sin(a), cx = std::cos(a), sy = std::sin(b), cy = std::cos(b);
    const float sz = std::sin(c), cz = std::cos(c);
    float* m = out->m;
    // Each scale multiplies a whole column, which applies it after the rotation. With zrot 90 and
    // yscale 3, the point (1, 0, 0) turns to (0, -1, 0) and is then stretched to (0, -3, 0),
    // before the translation.
    m[0] = (cz * cy - sz * sx * sy) * xscale;
    m[1] = (sz * cy + sx * cz * sy) * yscale;
    m[2] = -sy * cx * zscale;
    m[4] = -sz * cx * xscale;
    m[5] = cz * cx * yscale;
    m[6] = sx * zscale;
    m[8] = (sz * sx * cy + cz * sy) * xscale;
    m[9] = (sz * sy - sx * cz * cy) * yscale;
    m[10] = cy * cx * zscale;
    m[12] = x, m[13] = y, m[14] = z;
    m[3] = m[7] = m[11] = 0.0f;
    m[15] = 1.0f;
}

bool MatrixStack_Push(const SMatrix44* matrix) {
    SMatrixStack& s = g_MatrixStack;
    // Depth 50 is the last slot, so a push from 49 still succeeds and one from 50 is refused.
    if (s.depth >= kMatrixStackSlots - 1) return false;
    const SMatrix44& below = s.slots[s.depth];
    // The result goes into the slot above the top, so the multiplication never writes over the
    // matrix below. matrix must not point at that slot either.
    SMatrix44& top = s.slots[s.depth + 1];
    if (matrix)
        Matrix_Multiply(&top, *matrix, below);
    else
        top = below;
    ++s.depth;
    return true;
}

void MatrixStack_Pop() {
    SMatrixStack& s = g_MatrixStack;
    if (s.depth > 0) {
        --s.depth;
        return;
    }
    SetIdentity(&s.slots[0]);
}

void MatrixStack_Clear() {
    g_MatrixStack.depth = 0;
    SetIdentity(&g_MatrixStack.slots[0]);
}

float GR_ClampDepth(float z) {
    // A NaN fails both comparisons and so reaches the return unchanged.
    if (z < -16000.0f) return -16000.0f;
    if (z > 16000.0f) return 16000.0f;
    return z;
}

void GR_SetDepth(float z) { g_DrawDepth = GR_ClampDepth(z); }

// Only raises the flag. The matrix stack functions do not call it, so a push or pop alone leaves
// the flag as it was.
void GR_MarkMatricesDirty() { g_MatricesDirty = true; }

bool Matrix_Invert(SMatrix44* matrix) {
    const float* m = matrix->m;
    // The cofactors are collected here, already transposed, because each one reads elements of the
    // source that writing in place would destroy.
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands along the first row, reusing four cofactors. For a diagonal of 2, 2, 2, 1, inv[0] is
    // 4 and det is 8, so element 0 becomes 4 / 8 = 0.5.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // The test is exact: a tiny determinant passes and gives very large elements, and a NaN passes
    // too.
    if (det == 0.0f) return false;
    const float r = 1.0f / det;
    for (int i = 0; i < 16; ++i) matrix->m[i] = inv[i] * r;
    return true;
}
