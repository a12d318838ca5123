// Matrix builders, depth clamping and the orthographic set-up through the recording back end.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/render_backend/recording/recording.h"

namespace {

struct Vec4 {
    float x, y, z, w;
};

// Treats the point as a row vector on the left of the matrix, so translation sits in elements 12
// to 14 and element 11 feeds z into w. The result is not divided by w; callers do that for
// perspective.
Vec4 Transform(const SMatrix44& m, Vec4 p) {
    const float* a = m.m;
    return {p.x * a[0] + p.y * a[4] + p.z * a[8] + p.w * a[12], p.x * a[1] + p.y * a[5] + p.z * a[9] + p.w * a[13],
            p.x * a[2] + p.y * a[6] + p.z * a[10] + p.w * a[14], p.x * a[3] + p.y * a[7] + p.z * a[11] + p.w * a[15]};
}

::testing::AssertionResult Near(Vec4 got, Vec4 want, float tolerance = 1e-5f) {
    // A NaN component fails its comparison, so it is reported as a mismatch.
    if (std::fabs(got.x - want.x) <= tolerance && std::fabs(got.y - want.y) <= tolerance &&
        std::fabs(got.z - want.z) <= tolerance && std::fabs(got.w - want.w) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.z << ", " << got.w
                                         << "), want (" << want.x << ", " << want.y << ", " << want.z << ", "
                                         << want.w << ")";
}

SMatrix44 Identity() {
    SMatrix44 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// The comparison is exact. The diagonal elements 0, 5, 10 and 15 are the multiples of 5, and a
// matrix holding NaN is never the identity.
bool IsIdentity(const SMatrix44& m) {
    for (int i = 0; i < 16; ++i)
        if (m.m[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
    return true;
}

TEST(Matrix, MultiplyAppliesTheLeftMatrixFirst) {
    SMatrix44 a;
    for (int i = 0; i < 16; ++i) a.m[i] = float(i) * 0.37f - 2.0f;
    SMatrix44 out;
    Matrix_Multiply(&out, a, Identity());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out.m[i], a.m[i]);

    SMatrix44 translate = Identity(), rotate;
    translate.m[12] = 10.0f;
    Matrix_BuildRotationZ(&rotate, 90.0f);
    EXPECT_EQ(Matrix_MultiplyInto(&out, translate, rotate), &out);
    // The origin moves to (10, 0, 0) and the turn takes +x to -y, giving (0, -10, 0). In the
    // opposite order it would end at (10, 0, 0).
    EXPECT_TRUE(Near(Transform(out, {0, 0, 0, 1}), {0, -10, 0, 1}, 1e-4f));  // moved, then turned
}

TEST(Matrix, RotationsTurnOppositeWaysInTheTwoForms) {
    SMatrix44 m;
    Matrix_BuildRotationZ(&m, 90.0f);
    EXPECT_TRUE(Near(Transform(m, {1, 0, 0, 1}), {0, -1, 0, 1}));
    // The length of 2 is deliberate input for the normalisation check: the builder writes the unit
    // axis back, so the array can't be const.
    float axis[3] = {0, 0, 2};
    Matrix_BuildRotationAxis(&m, axis, 90.0f);
    EXPECT_TRUE(Near(Transform(m, {1, 0, 0, 1}), {0, 1, 0, 1}));
    EXPECT_EQ(axis[0], 0.0f);
    EXPECT_EQ(axis[1], 0.0f);
    EXPECT_EQ(axis[2], 1.0f);  // normalised in the caller's array

    Matrix_BuildRotationX(&m, 90.0f);
    EXPECT_TRUE(Near(Transform(m, {0, 1, 0, 1}), {0, 0, -1, 1}));
    Matrix_BuildRotationY(&m, 90.0f);
    EXPECT_TRUE(Near(Transform(m, {0, 0, 1, 1}), {-1, 0, 0, 1}));

    // A zero axis has no direction to normalise, and the result is NaN rather than an identity or
    // an error.
    float zero[3] = {0, 0, 0};
    Matrix_BuildRotationAxis(&m, zero, 30.0f);
    EXPECT_TRUE(std::isnan(m.m[0]));
}

TEST(Matrix, LookAtDownThePositiveZAxisIsATranslation) {
    // Looking along +z with y up leaves the axes as they are, so just the eye offset remains:
    // -(-16000) = 16000 in element 14.
    const float eye[3] = {0, 0, -16000}, at[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    SMatrix44 m;
    Matrix_BuildLookAt(&m, eye, at, up);
    SMatrix44 want = Identity();
    want.m[14] = 16000.0f;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], want.m[i]) << i;

    const float eye2[3] = {5, 0, 0}, at2[3] = {5, 0, 10};
    Matrix_BuildLookAt(&m, eye2, at2, up);
    EXPECT_TRUE(Near(Transform(m, {5, 0, 10, 1}), {0, 0, 10, 1}));
}

TEST(Matrix, ProjectionsMapTheirVolumeOntoClipSpace) {
    SMatrix44 m;
    Matrix_BuildOrtho(&m, 640, 480, 0, 32000);
    // The volume is centred on x and y, so half of 640 by 480 maps to (1, 1). Depth runs from 0 to
    // 1, and 16000 of 32000 gives 0.5.
    EXPECT_TRUE(Near(Transform(m, {320, 240, 16000, 1}), {1, 1, 0.5f, 1}));

    // Width and height are measured at the near plane, so (1, 1, 1) is its corner and maps to (1,
    // 1, 0) after the divide by w.
    Matrix_BuildPerspective(&m, 2, 2, 1, 101);
    Vec4 near = Transform(m, {1, 1, 1, 1}), far = Transform(m, {0, 0, 101, 1});
    EXPECT_TRUE(Near({near.x / near.w, near.y / near.w, near.z / near.w, 1}, {1, 1, 0, 1}));
    EXPECT_NEAR(far.z / far.w, 1.0f, 1e-6f);

    // The angle is in radians, unlike the rotation builders, which take degrees. For a right angle
    // the vertical scale is 1 / tan(45 degrees) = 1, and the aspect of 2 halves the horizontal
    // scale to 0.5.
    Matrix_BuildPerspectiveFov(&m, 1.5707964f, 2.0f, 1, 10);
    EXPECT_NEAR(m.m[0], 0.5f, 1e-6f);
    EXPECT_NEAR(m.m[5], 1.0f, 1e-6f);
    EXPECT_EQ(m.m[11], 1.0f);
    EXPECT_EQ(m.m[15], 0.0f);
}

TEST(Matrix, DegenerateProjectionsAreTheIdentity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float a, b, n, f;
        // A zero extent or equal near and far planes would divide by zero, so the builders return
        // the identity. NaN equals neither, so it is not caught and ends up in the matrix.
        bool identity;
    } cases[] = {{0, 480, 1, 100, true}, {640, 0, 1, 100, true}, {640, 480, 5, 5, true},
                 {nan, 480, 1, 100, false}, {640, 480, 1, 100, false}};
    for (const Case& c : cases) {
        SMatrix44 m;
        // Spoils the first element so that a builder returning without writing can't pass for the
        // identity.
        m.m[0] = 99.0f;
        Matrix_BuildOrtho(&m, c.a, c.b, c.n, c.f);
        EXPECT_EQ(IsIdentity(m), c.identity) << "ortho " << c.a << " " << c.b << " " << c.n << " " << c.f;
        Matrix_BuildPerspective(&m, c.a, c.b, c.n, c.f);
        EXPECT_EQ(IsIdentity(m), c.identity) << "perspective";
        Matrix_BuildPerspectiveFov(&m, c.a, c.b, c.n, c.f);
        EXPECT_EQ(IsIdentity(m), c.identity) << "fov";
    }
}

TEST(Depth, ClampKeepsWithinSixteenThousand) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(GR_ClampDepth(-20000.0f), -16000.0f);
    EXPECT_EQ(GR_ClampDepth(16000.0f), 16000.0f);
    EXPECT_EQ(GR_ClampDepth(-3.5f), -3.5f);
    // NaN passes through unclamped, so callers can't count on the result being within range.
    EXPECT_TRUE(std::isnan(GR_ClampDepth(nan)));
    GR_SetDepth(20000.0f);
    EXPECT_EQ(g_DrawDepth, 16000.0f);
    // The depth is global, so it is set back to 0 for the tests that follow.
    GR_SetDepth(0.0f);
}

TEST(OrthoMatrices, MapTheRectangleOntoTheTargetWithYDown) {
    g_Recording.Clear();
    // These globals start at the opposite of what is expected later, so the checks below prove
    // that the call set them.
    g_MatricesDirty = false;
    g_OrthoProjection = 0;
    g_Projection.orthographic = 0;
    SMatrix44 world = Identity();
    world.m[0] = 7.0f;
    GR_D3D_SetMatrix(kMatrixWorld, world);
    // Drops the record of setting the world matrix, leaving just the calls made by
    // GR_SetOrthoMatrices to compare.
    g_Recording.calls.clear();

    GR_SetOrthoMatrices(0, 0, 640, 480, 0);
    EXPECT_EQ(g_Recording.Text(), "SetMatrix 0\nSetMatrix 1\n");
    SMatrix44 view, projection, viewProjection, got;
    GR_D3D_GetMatrix(kMatrixView, &view);
    GR_D3D_GetMatrix(kMatrixProjection, &projection);
    // The view goes on the left because the left matrix is applied first.
    Matrix_Multiply(&viewProjection, view, projection);
    // The top-left corner maps to (-1, 1) and the bottom-right to (1, -1), so y grows downwards.
    // Depth 0 lands at 0.5, halfway through the 32000 range, leaving 16000 on either side to match
    // the depth clamp.
    EXPECT_TRUE(Near(Transform(viewProjection, {0, 0, 0, 1}), {-1, 1, 0.5f, 1}, 1e-4f));
    EXPECT_TRUE(Near(Transform(viewProjection, {640, 480, 0, 1}), {1, -1, 0.5f, 1}, 1e-4f));
    GR_D3D_GetMatrix(kMatrixWorld, &got);
    EXPECT_EQ(got.m[0], 7.0f);  // world untouched
    EXPECT_TRUE(g_MatricesDirty);
    EXPECT_EQ(g_OrthoProjection, 1);
    EXPECT_EQ(g_Projection.orthographic, 1);
    EXPECT_EQ(g_Projection.zfar, 32000.0f);

    // Turned by 90 degrees about the centre: the top-left corner lands on another corner.
    GR_SetOrthoMatrices(0, 0, 100, 100, 90);
    GR_D3D_GetMatrix(kMatrixView, &view);
    GR_D3D_GetMatrix(kMatrixProjection, &projection);
    Matrix_Multiply(&viewProjection, view, projection);
    const Vec4 corner = Transform(viewProjection, {0, 0, 0, 1});
    // Absolute values accept any corner and the check below rules out the original one, so the
    // direction of the turn is not fixed here.
    EXPECT_NEAR(std::fabs(corner.x), 1.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(corner.y), 1.0f, 1e-4f);
    EXPECT_FALSE(Near(corner, {-1, 1, 0.5f, 1}, 1e-3f));
    // Clears the 7 from the shared world matrix so it can't leak into later tests.
    GR_D3D_SetMatrix(kMatrixWorld, Identity());
}

}  // namespace
