// One drawing per state group: states go through the render-state manager and the back end's
// setters, the state flush builds the GPU-layer objects and buffers, and the built-in pairs draw
// into a 64x64 target compared with stored images.
#include <cstring>
#include <vector>

#include "backend_test_util.h"

namespace backendtest {
namespace {

using namespace gputest;

// Its alpha must be 255: the half-transparent band in the blend test expects a result alpha of
// 191, which only an opaque background gives.
constexpr std::uint32_t kBackground = Rgba(200, 40, 40);

// Float-valued states travel through the same 32-bit integer setter as the rest, so the float's
// bit pattern is passed and not its converted value. Copying the bytes avoids aliasing trouble.
std::uint32_t Bits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Two clockwise triangles (the front winding) over clip-space x0..x1, y0..y1 (y up).
std::vector<V16> Quad(float x0, float y0, float x1, float y1, float z, std::uint32_t left, std::uint32_t right) {
    // Corner order is top left, top right, bottom left, then top right, bottom right, bottom left.
    // Swapping two corners of a triangle reverses its winding, and back-face culling would then
    // drop it. The two colours sit on the left and right edges, so they blend linearly across x.
    return {{x0, y1, z, left}, {x1, y1, z, right}, {x0, y0, z, left},
            {x1, y1, z, right}, {x1, y0, z, right}, {x0, y0, z, left}};
}
std::vector<V16> Quad(float x0, float y0, float x1, float y1, float z, std::uint32_t colour) {
    return Quad(x0, y0, x1, y1, z, colour, colour);
}

class BackendPixels : public BackendTest {
protected:
    // The base fixture comes first, then the clear, so every drawing starts on the same background
    // and an untouched pixel can be recognised by its colour.
    void SetUp() override {
        BackendTest::SetUp();
        Clear(kBackground);
    }
    // Only records the state. Nothing reaches the GPU layer until the Apply in DrawQuad, so
    // several states can be set in any order before one draw.
    void SetRS(int id, std::uint32_t value) { g_RenderStateManager.SetRenderState(id, value); }
    void DrawQuad(const std::vector<V16>& quad) {
        // The flush must precede the draw, or the quad would be drawn with the state objects and
        // constants of the previous one.
        Apply();
        Draw(quad.data(), sizeof(V16), std::uint32_t(quad.size()));
    }
    ::testing::AssertionResult Matches(const Image& image, const char* name) {
        return MatchesExpected(image, name, ZARNITH_BACKEND_EXPECTED_DIR);
    }
};

// Three vertical bands with a thin gap between them, each drawn under different blend states and
// sampled near its middle. Blending is not switched on here: the first two bands rely on it being
// on in the starting state.
TEST_F(BackendPixels, BlendFactorsAndWriteMask) {
    UsePair(eBuiltinPair::kColour);
    SetRS(kRS_SrcBlend, 1);  // zero
    SetRS(kRS_DestBlend, 2);  // one: the destination stays
    DrawQuad(Quad(-1, -1, -0.34f, 1, 0.5f, Rgba(0, 255, 0)));
    // Source alpha and inverse source alpha, the usual transparency blend.
    SetRS(kRS_SrcBlend, 5);
    SetRS(kRS_DestBlend, 6);
    DrawQuad(Quad(-0.33f, -1, 0.33f, 1, 0.5f, Rgba(0, 255, 0, 128)));
    // With blending off the source is written as it is, so the third band shows the write mask
    // alone.
    SetRS(kRS_AlphaBlendEnable, 0);
    SetRS(kRS_ColorWriteEnable, 2);  // green only
    DrawQuad(Quad(0.34f, -1, 1, 1, 0.5f, Rgba(0, 255, 255)));

    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(5, 32), kBackground));
    // Alpha 128/255 is about 0.502. Red: 200 * 0.498 = 100; green: 255 * 0.502 + 40 * 0.498 = 148;
    // blue: 40 * 0.498 = 20; alpha: 128 * 0.502 + 255 * 0.498 = 191.
    EXPECT_TRUE(Near(image.At(32, 32), Rgba(100, 148, 20, 191), 3));
    // Red 200 and blue 40 are the background's own, kept by the mask; only green took the new 255.
    EXPECT_TRUE(Near(image.At(58, 32), Rgba(200, 255, 40)));
    EXPECT_TRUE(Matches(image, "blend"));
}

TEST_F(BackendPixels, DepthAndStencil) {
    UsePair(eBuiltinPair::kColour);
    SetRS(kRS_ZEnable, 1);
    SetRS(kRS_ZWriteEnable, 1);
    SetRS(kRS_ZFunc, 2);  // less
    DrawQuad(Quad(-0.8f, -0.2f, 0.2f, 0.8f, 0.2f, Rgba(0, 0, 255)));
    DrawQuad(Quad(-0.2f, -0.2f, 0.8f, 0.8f, 0.6f, Rgba(255, 255, 255)));  // behind where they overlap

    // Mark a strip in the stencil without drawing colour, then fill only where it is marked.
    SetRS(kRS_ZEnable, 0);
    // If depth testing and writing both stayed on, the strip would store depth 0 and the fill,
    // also at depth 0, would fail the "less" test there.
    SetRS(kRS_ZWriteEnable, 0);
    SetRS(kRS_StencilEnable, 1);
    // Compare function 8 is "always", so each pixel of the strip passes and takes the reference
    // value 1.
    SetRS(kRS_StencilFunc, 8);
    SetRS(kRS_StencilPass, 3);  // replace
    SetRS(kRS_StencilRef, 1);
    SetRS(kRS_ColorWriteEnable, 0);
    DrawQuad(Quad(-0.9f, -0.9f, 0.9f, -0.5f, 0.0f, Rgba(0, 0, 0)));
    // All four channels are writable again; the mask of 0 would otherwise hide the fill as well.
    SetRS(kRS_ColorWriteEnable, 15);
    SetRS(kRS_StencilFunc, 3);  // equal
    // Operation 1 keeps the stencil value, so the fill reads the marks without changing them.
    SetRS(kRS_StencilPass, 1);
    DrawQuad(Quad(-1, -1, 1, 1, 0.0f, Rgba(255, 255, 0)));

    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(30, 20), Rgba(0, 0, 255)));      // overlap: the nearer quad
    EXPECT_TRUE(Near(image.At(50, 20), Rgba(255, 255, 255)));  // the farther one alone
    EXPECT_TRUE(Near(image.At(32, 56), Rgba(255, 255, 0)));    // stencil strip
    EXPECT_TRUE(Near(image.At(32, 40), kBackground));         // outside it
    EXPECT_TRUE(Matches(image, "depth_stencil"));
}

TEST_F(BackendPixels, CullingAndWireframe) {
    UsePair(eBuiltinPair::kColour);
    // Mode 2 culls back faces. Clockwise is the front winding, so the first triangle stays and the
    // second goes.
    SetRS(kRS_CullMode, 2);
    const std::vector<V16> clockwise = {{-0.9f, 0.9f, 0.5f, Rgba(0, 255, 0)},
                                        {-0.1f, 0.9f, 0.5f, Rgba(0, 255, 0)},
                                        {-0.9f, 0.1f, 0.5f, Rgba(0, 255, 0)}};
    // Top left, bottom left, top right: the mirrored order of the triangle above, which makes it a
    // back face.
    const std::vector<V16> counter = {{0.1f, 0.9f, 0.5f, Rgba(0, 0, 255)},
                                      {0.1f, 0.1f, 0.5f, Rgba(0, 0, 255)},
                                      {0.9f, 0.9f, 0.5f, Rgba(0, 0, 255)}};
    DrawQuad(clockwise);
    DrawQuad(counter);
    // Culling goes off before the wireframe quad, so its outline does not depend on winding.
    SetRS(kRS_CullMode, 0);
    SetRS(kRS_FillMode, 2);
    DrawQuad(Quad(-0.8f, -0.8f, 0.8f, -0.2f, 0.5f, Rgba(255, 255, 255)));

    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(8, 8), Rgba(0, 255, 0)));
    EXPECT_TRUE(Near(image.At(40, 8), kBackground));  // counter-clockwise: culled
    // The diagonal shared by the two triangles crosses this column at about y = 47.8, in row 47.
    // Moving the quad or the sample by a pixel can put the line on it.
    EXPECT_TRUE(Near(image.At(32, 48), kBackground)); // wireframe: inside left empty
    EXPECT_TRUE(Matches(image, "rasterizer"));
}

TEST_F(BackendPixels, SamplerFilterAndAddressing) {
    UsePair(eBuiltinPair::kTextured);
    const std::uint32_t texels[4] = {Rgba(255, 0, 0), Rgba(0, 255, 0), Rgba(0, 0, 255), Rgba(255, 255, 255)};
    // The row pitch of 8 is two texels of four bytes. The top row is red, green and the bottom row
    // blue, white.
    Ref<CTexture2D> texture = MakeTexture(2, 2, kFormatR8G8B8A8Unorm, texels, 8);
    BindTexture(texture.Get(), SSamplerDesc());
    // Sampler setters mark a stage dirty only while it has a texture, so stage 0 has to count as
    // bound before the states below are set.
    BoundStage bound(0);
    g_D3DStateObjects.dirtyGroups |= kD3DDirtySampler0;  // what binding a texture does

    const std::uint32_t white = Rgba(255, 255, 255);
    // Vertices list u, v, colour, then position. With u1 = 2 over 32 pixels, one repeat takes 16
    // pixels and one texel 8.
    auto quad = [&](float x0, float x1, float u1) {
        return std::vector<V24>{{0, 0, white, x0, 1, 0.5f},  {u1, 0, white, x1, 1, 0.5f}, {0, 1, white, x0, -1, 0.5f},
                                {u1, 0, white, x1, 1, 0.5f}, {u1, 1, white, x1, -1, 0.5f}, {0, 1, white, x0, -1, 0.5f}};
    };
    // Left: point filtering, u wrapping over two repeats. Right: linear, u clamped past the edge.
    for (int stage = 0; stage < 1; ++stage) {
        // Zero selects point filtering for all three filters and wrapping for the address mode.
        g_RenderStateManager.SetSamplerState(stage, kSS_MagFilter, 0);
        g_RenderStateManager.SetSamplerState(stage, kSS_MinFilter, 0);
        g_RenderStateManager.SetSamplerState(stage, kSS_MipFilter, 0);
        g_RenderStateManager.SetSamplerState(stage, kSS_AddressU, 0);
    }
    std::vector<V24> left = quad(-1, 0, 2);
    Apply();
    Draw(left.data(), sizeof(V24), 6);
    g_RenderStateManager.SetSamplerState(0, kSS_MagFilter, 1);
    g_RenderStateManager.SetSamplerState(0, kSS_MinFilter, 1);
    g_RenderStateManager.SetSamplerState(0, kSS_AddressU, 1);
    std::vector<V24> right = quad(0, 1, 2);
    // A second flush is needed to rebuild the sampler; the left quad is already drawn with the old
    // one.
    Apply();
    Draw(right.data(), sizeof(V24), 6);

    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(3, 3), Rgba(255, 0, 0)));    // first repeat, red texel
    // u = 19.5 / 16 = 1.22, which wraps to 0.22, inside the red texel.
    EXPECT_TRUE(Near(image.At(19, 3), Rgba(255, 0, 0)));   // second repeat
    EXPECT_TRUE(Near(image.At(11, 3), Rgba(0, 255, 0)));   // point: no mixing
    // Here u = 28.5 / 16 = 1.78. Wrapped, it would become 0.78 and linear filtering would mix in
    // about 16 of red, more than the tolerance of 6.
    EXPECT_TRUE(Near(image.At(60, 3), Rgba(0, 255, 0), 6));  // clamped to the right column
    EXPECT_TRUE(Matches(image, "sampler"));
}

TEST_F(BackendPixels, MatricesMoveTheDrawing) {
    UsePair(eBuiltinPair::kColour);
    SMatrix44 world = Identity(), projection = Identity();
    // Element 12 is the x translation, as vectors are rows. The quad moves from -0.25..0.25 to
    // 0.25..0.75, which is columns 40 to 56.
    world.m[12] = 0.5f;  // move right, then
    // Halves y, leaving rows 16 to 48. A shift in x and a scale in y commute, so this drawing does
    // not show the order of multiplication.
    projection.m[5] = 0.5f;  // squash vertically
    GR_D3D_SetMatrix(kMatrixWorld, world);
    GR_D3D_SetMatrix(kMatrixProjection, projection);
    DrawQuad(Quad(-0.25f, -1, 0.25f, 1, 0.5f, Rgba(255, 255, 255)));

    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(48, 32), Rgba(255, 255, 255)));
    EXPECT_TRUE(Near(image.At(32, 32), kBackground));
    EXPECT_TRUE(Near(image.At(48, 4), kBackground));
    EXPECT_TRUE(Matches(image, "matrices"));
}

TEST_F(BackendPixels, AlphaTestDiscardsBelowTheReference) {
    UsePair(eBuiltinPair::kColour);
    // Surviving pixels are then written as plain white; with blending on, partial alpha could mix
    // in the background.
    SetRS(kRS_AlphaBlendEnable, 0);
    SetRS(kRS_AlphaTestEnable, 1);
    SetRS(kRS_AlphaRef, 128);
    DrawQuad(Quad(-1, -1, 1, 1, 0.5f, Rgba(255, 255, 255, 0), Rgba(255, 255, 255, 255)));

    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(10, 32), kBackground));
    // The top byte is masked out because the stored alpha changes with the column, from 0 at the
    // left to 255 at the right.
    EXPECT_EQ(image.At(54, 32) & 0xFFFFFF, 0xFFFFFFu);
    // Alpha is 28.5 / 64 * 255 = 114 here and 145 at column 36, on either side of 128.
    EXPECT_TRUE(Near(image.At(28, 32), kBackground));  // alpha just under the reference
    EXPECT_EQ(image.At(36, 32) & 0xFFFFFF, 0xFFFFFFu);  // just over it
    EXPECT_TRUE(Matches(image, "alpha_test"));
}

TEST_F(BackendPixels, FogFromStartToEnd) {
    UsePair(eBuiltinPair::kColour);
    SetRS(kRS_FogEnable, 1);
    // Red and blue are equal, so this test cannot tell their byte order apart.
    SetRS(kRS_FogColor, 0xFF00FF);
    SetRS(kRS_FogStart, Bits(0.0f));
    SetRS(kRS_FogEnd, Bits(1.0f));
    std::vector<V16> quad = Quad(-1, -1, 1, 1, 0.0f, Rgba(0, 255, 0));
    // Replaces the flat depth, so z climbs from 0 at the left edge to 1 at the right and spans
    // exactly the fog range.
    for (V16& v : quad) v.z = v.x > 0 ? 1.0f : 0.0f;
    DrawQuad(quad);

    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(0, 32), Rgba(0, 251, 0), 6));    // hardly fogged
    EXPECT_TRUE(Near(image.At(63, 32), Rgba(251, 0, 251), 6));  // all fog
    EXPECT_TRUE(Matches(image, "fog"));
}

TEST_F(BackendPixels, LightsLightTheLitPair) {
    UsePair(eBuiltinPair::kLit);
    const std::uint32_t white = Rgba(255, 255, 255);
    // A single white texel leaves the lit colour unchanged by the texture.
    Ref<CTexture2D> texture = MakeTexture(1, 1, kFormatR8G8B8A8Unorm, &white, 4);
    BindTexture(texture.Get(), SSamplerDesc());
    SetRS(kRS_Lighting, 1);
    GR_D3D_SetAmbientLight(0x332211);
    GR_D3D_SetDirectionalLight(0, 0, 0, 1, 0x0000FF);
    GR_D3D_EnableLight(0, 1);
    // If this white light counted, it would lift green above the ambient 34.
    GR_D3D_SetPointLight(1, 0, 0, 0, 100, 0xFFFFFF);  // not enabled: no effect
    const std::vector<V16> outline = Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f, white);
    std::vector<V36> quad;
    // The normal points along -z, straight against the light direction (0, 0, 1), so the
    // directional light arrives at full strength.
    for (const V16& v : outline) quad.push_back({v.x, v.y, v.z, 0, 0, -1, white, 0, 0});
    Apply();
    Draw(quad.data(), sizeof(V36), std::uint32_t(quad.size()));

    const Image image = ReadTarget();
    // Light colours hold red in the low byte. Ambient 0x332211 is (17, 34, 51); the red light adds
    // 255, and 17 + 255 saturates at 255.
    EXPECT_TRUE(Near(image.At(32, 32), Rgba(255, 34, 51)));
    EXPECT_TRUE(Near(image.At(4, 4), kBackground));
    EXPECT_TRUE(Matches(image, "lights"));
}

}  // namespace
}  // namespace backendtest
