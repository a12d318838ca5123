// Lighting and fog set up by assembled programs and drawn headless by the real back end through
// the vertex batch; drawings are compared with stored images (tolerance 2).
#include <cstring>

#include "../../render_backend/backend_test_util.h"
#include "gpu_builtins_fixture.h"

namespace gputest_builtins {
namespace {

using backendtest::ResetBackEnd;
using namespace gputest;

constexpr int kSize = 64;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

class LightingPixels : public GpuBuiltinTest {
protected:
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        ResetBackEnd();
        ASSERT_TRUE(GR_D3D_Init(nullptr, kSize, kSize, 0));
        ASSERT_TRUE(GR_BeginFrame());
        GR_D3D_Clear(1, Rgba(90, 90, 90), 1.0f, 0);
        // World and view the identity; x and y -32..32 fill the frame, z 0..400 the depth range.
        Eval(Call("matrix_set", {Num(kMatrixWorld), Call("matrix_build_identity")}));
        Eval(Call("matrix_set", {Num(kMatrixView), Call("matrix_build_identity")}));
        Eval(Call("matrix_set", {Num(kMatrixProjection),
                                 Call("matrix_build_projection_ortho", {Num(64), Num(64), Num(0), Num(400)})}));
    }
    void TearDown() override {
        GR_Shutdown();
        ResetBackEnd();
        ResetGraphicsState();
        GpuBuiltinTest::TearDown();
    }

    // Two triangles centred on (cx, cy) at depth z, every vertex with this normal.
    void LitSquare(float cx, float cy, float half, float z, float nz) {
        auto* v = static_cast<V36*>(GR_D3D_AllocVerts(kPrimTriangleList, g_GraphicsFrame.whiteTexture, 36, 6));
        ASSERT_NE(v, nullptr);
        const float x0 = cx - half, x1 = cx + half, y0 = cy - half, y1 = cy + half;
        const float corners[6][2] = {{x0, y1}, {x1, y1}, {x0, y0}, {x1, y1}, {x1, y0}, {x0, y0}};
        for (int i = 0; i < 6; ++i) v[i] = {corners[i][0], corners[i][1], z, 0, 0, nz, kWhite, 0, 0};
    }
    // A diamond of radius r around (cx, cy) at depth z facing -z: its corners lie at exactly
    // sqrt(r^2 + dz^2) from a light dz in front of its centre.
    void LitDiamond(float cx, float cy, float r, float z) {
        auto* v = static_cast<V36*>(GR_D3D_AllocVerts(kPrimTriangleList, g_GraphicsFrame.whiteTexture, 36, 6));
        ASSERT_NE(v, nullptr);
        const float corners[6][2] = {{cx - r, cy}, {cx, cy + r}, {cx + r, cy}, {cx - r, cy}, {cx + r, cy}, {cx, cy - r}};
        for (int i = 0; i < 6; ++i) v[i] = {corners[i][0], corners[i][1], z, 0, 0, -1, kWhite, 0, 0};
    }
    void ColourSquare(float cx, float cy, float half, float z, std::uint32_t colour) {
        auto* v = static_cast<V16*>(GR_D3D_AllocVerts(kPrimTriangleList, nullptr, 16, 6));
        ASSERT_NE(v, nullptr);
        const float x0 = cx - half, x1 = cx + half, y0 = cy - half, y1 = cy + half;
        const float corners[6][2] = {{x0, y1}, {x1, y1}, {x0, y0}, {x1, y1}, {x1, y0}, {x0, y0}};
        for (int i = 0; i < 6; ++i) v[i] = {corners[i][0], corners[i][1], z, colour};
    }
    Image Drawn() {
        return backendtest::GrabFrame(kSize, kSize);
    }
    // Pixel at frame position (x, y) of the world, y up.
    static std::uint32_t At(const Image& image, float x, float y) {
        return image.At(std::uint32_t(x + 32), std::uint32_t(32 - y));
    }
    ::testing::AssertionResult Matches(const Image& image, const char* name) {
        return gputest::MatchesExpected(image, name, ZARNITH_GRAPHICS_EXPECTED_DIR);
    }
};

TEST_F(LightingPixels, DirectionalLightLightsTheFacesTurnedToIt) {
    Eval(Call("draw_set_lighting", {Num(1)}));
    Eval(Call("draw_light_define_ambient", {Num(0)}));
    Eval(Call("draw_light_define_direction", {Num(0), Num(0), Num(0), Num(1), Num(0xFFFFFF)}));
    Eval(Call("draw_light_enable", {Num(0), Num(1)}));
    LitSquare(-16, 0, 12, 10, -1);  // faces the light: white
    LitSquare(16, 0, 12, 10, 1);    // faces away: black

    const Image image = Drawn();
    EXPECT_TRUE(Near(At(image, -16, 0), Rgba(255, 255, 255)));
    EXPECT_TRUE(Near(At(image, 16, 0), Rgba(0, 0, 0)));
    EXPECT_TRUE(Near(At(image, 0, 24), Rgba(90, 90, 90)));
    EXPECT_TRUE(Matches(image, "light_directional"));
}

TEST_F(LightingPixels, PointLightReachesUpToItsRangeOnly) {
    Eval(Call("draw_set_lighting", {Num(1)}));
    Eval(Call("draw_light_define_ambient", {Num(0x000040)}));
    // Left: every corner exactly 10 from the light, range 10: nothing but the ambient red.
    Eval(Call("draw_light_define_point", {Num(0), Num(-16), Num(0), Num(0), Num(10), Num(0xFFFFFF)}));
    // Right: corners 9.9 away (6 across, 7.8747 deep): full strength times the cosine, 0.795.
    Eval(Call("draw_light_define_point", {Num(1), Num(16), Num(0), Num(0), Num(10), Num(0xFFFFFF)}));
    Eval(Call("draw_light_enable", {Num(0), Num(1)}));
    Eval(Call("draw_light_enable", {Num(1), Num(1)}));
    LitDiamond(-16, 0, 6, 8);
    LitDiamond(16, 0, 6, 7.8747f);

    const Image image = Drawn();
    EXPECT_TRUE(Near(At(image, -16, 0), Rgba(64, 0, 0)));
    EXPECT_TRUE(Near(At(image, 16, 0), Rgba(255, 203, 203), 3));
    EXPECT_TRUE(Matches(image, "light_point_range"));
}

TEST_F(LightingPixels, FogBlendsByViewDepth) {
    // start 100, end 200: depth 150 is half-way to the fog colour.
    Eval(Call("gpu_set_fog", {Num(1), Num(0xFF0000), Num(100), Num(200)}));
    ColourSquare(-16, 0, 12, 150, Rgba(255, 0, 0));
    // end equal to start: the factor is the depth past the start, 0.25 here.
    Eval(Call("gpu_set_fog", {Num(1), Num(0xFF0000), Num(100), Num(100)}));
    ColourSquare(16, 0, 12, 100.25f, Rgba(255, 0, 0));

    const Image image = Drawn();
    EXPECT_TRUE(Near(At(image, -16, 0), Rgba(128, 0, 127), 3));
    EXPECT_TRUE(Near(At(image, 16, 0), Rgba(191, 0, 64), 3));
    EXPECT_TRUE(Matches(image, "fog_depth"));
}

}  // namespace
}  // namespace gputest_builtins
