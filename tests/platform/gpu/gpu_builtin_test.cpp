// The four built-in pairs drawn into a 64x64 target and compared with stored images.
#include <cmath>
#include <vector>

#include "gpu_test_util.h"

namespace gputest {
namespace {

constexpr std::uint32_t kBackground = Rgba(20, 20, 40);

// A 4x4 checker of white and orange with a red top-left texel, so a flip shows.
std::vector<std::uint32_t> Checker() {
    std::vector<std::uint32_t> texels(16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) texels[y * 4 + x] = ((x + y) & 1) ? Rgba(255, 255, 255) : Rgba(255, 128, 0);
    texels[0] = Rgba(255, 0, 0);
    return texels;
}

SSamplerDesc PointSampler(std::uint32_t address) {
    SSamplerDesc s;
    s.filter = kFilterMinMagMipPoint;
    s.addressU = s.addressV = address;
    return s;
}

class BuiltinPairs : public GpuTest {};

TEST_F(BuiltinPairs, ColourPairWithAlphaTest) {
    Clear(kBackground);
    UsePair(eBuiltinPair::kColour);
    const V16 triangle[] = {{-0.9f, 0.9f, 0.5f, Rgba(255, 0, 0)},
                            {0.9f, 0.9f, 0.5f, Rgba(0, 255, 0)},
                            {-0.9f, -0.9f, 0.5f, Rgba(0, 0, 255)}};
    Draw(triangle, sizeof(V16), 3);

    pixelMaterial.alphatestenable = 1;
    pixelMaterial.alpharef = 0.5f;
    SetConstants();
    const std::uint32_t clear = Rgba(255, 255, 0, 0), opaque = Rgba(255, 255, 0, 255);
    const V16 quad[] = {{0.0f, 0.0f, 0.2f, clear},   {0.9f, 0.0f, 0.2f, opaque},  {0.0f, -0.9f, 0.2f, clear},
                        {0.9f, 0.0f, 0.2f, opaque},  {0.9f, -0.9f, 0.2f, opaque}, {0.0f, -0.9f, 0.2f, clear}};
    Draw(quad, sizeof(V16), 6);

    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(5, 5), Rgba(243, 7, 6), 8));     // by the red corner, top left
    EXPECT_TRUE(Near(image.At(52, 6), Rgba(22, 218, 15), 6));  // by the green corner, top right
    EXPECT_TRUE(Near(image.At(6, 52), Rgba(22, 15, 218), 6));  // by the blue corner, bottom left
    EXPECT_TRUE(Near(image.At(63, 63), kBackground));          // outside everything
    EXPECT_TRUE(Near(image.At(36, 45), kBackground));          // alpha below the reference: discarded
    EXPECT_EQ(image.At(56, 45) & 0xFFFFFF, 0x00FFFFu);         // alpha above it: drawn
    EXPECT_TRUE(MatchesExpected(image, "colour"));
}

// One draw of 4096 one-pixel quads, far more vertices than a software rasteriser's draw is cut
// into: every quad lands on its own pixel in its own colour, across every cut.
TEST_F(BuiltinPairs, LongTriangleListDrawsEveryQuad) {
    Clear(kBackground);
    UsePair(eBuiltinPair::kColour);
    std::vector<V16> quads;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float left = -1 + float(x) / 32, right = left + 1.0f / 32, top = 1 - float(y) / 32,
                        bottom = top - 1.0f / 32;
            const std::uint32_t c = Rgba(std::uint8_t(x * 4), std::uint8_t(y * 4), 128);
            quads.insert(quads.end(), {{left, top, 0.5f, c}, {right, top, 0.5f, c}, {left, bottom, 0.5f, c},
                                       {right, top, 0.5f, c}, {right, bottom, 0.5f, c}, {left, bottom, 0.5f, c}});
        }
    Draw(quads.data(), sizeof(V16), std::uint32_t(quads.size()));
    const Image image = ReadTarget();
    int wrong = 0;
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            if (image.At(x, y) != Rgba(std::uint8_t(x * 4), std::uint8_t(y * 4), 128)) ++wrong;
    EXPECT_EQ(wrong, 0);
}

TEST_F(BuiltinPairs, TexturedPairWithFog) {
    Clear(kBackground);
    UsePair(eBuiltinPair::kTextured);
    const std::vector<std::uint32_t> texels = Checker();
    Ref<CTexture2D> texture = MakeTexture(4, 4, kFormatR8G8B8A8Unorm, texels.data(), 16);
    BindTexture(texture.Get(), PointSampler(kAddressWrap));
    vertexMaterial.fogenable = 1;
    vertexMaterial.fogstart = 0.0f;
    vertexMaterial.rcpfogrange = 1.0f / 0.9f;
    pixelMaterial.fogenable = 1;
    pixelMaterial.fogcol[0] = 0.5f;
    pixelMaterial.fogcol[2] = 0.5f;
    SetConstants();
    const std::uint32_t top = Rgba(255, 255, 255), bottom = Rgba(128, 255, 255);
    const V24 quad[] = {{0, 0, top, -0.75f, 0.75f, 0.0f},     {1, 0, top, 0.75f, 0.75f, 0.9f},
                        {0, 1, bottom, -0.75f, -0.75f, 0.0f}, {1, 0, top, 0.75f, 0.75f, 0.9f},
                        {1, 1, bottom, 0.75f, -0.75f, 0.9f},  {0, 1, bottom, -0.75f, -0.75f, 0.0f}};
    Draw(quad, sizeof(V24), 6);

    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(9, 9), Rgba(250, 0, 2), 6));      // red texel, top left, almost no fog
    EXPECT_TRUE(Near(image.At(54, 9), Rgba(128, 0, 128), 12));   // right edge: nearly all fog
    EXPECT_TRUE(Near(image.At(2, 2), kBackground));
    EXPECT_TRUE(MatchesExpected(image, "textured"));
}

TEST_F(BuiltinPairs, NormalPairIgnoresLighting) {
    Clear(kBackground);
    UsePair(eBuiltinPair::kNormal);
    const std::vector<std::uint32_t> texels = Checker();
    Ref<CTexture2D> texture = MakeTexture(4, 4, kFormatR8G8B8A8Unorm, texels.data(), 16);
    SSamplerDesc linear;
    linear.addressU = linear.addressV = kAddressClamp;
    BindTexture(texture.Get(), linear);
    vertexMaterial.lightingenable = 1;
    SetConstants();
    const std::uint32_t white = Rgba(255, 255, 255);
    const V36 quad[] = {{-1, 1, 0.5f, 0, 0, -1, white, -0.25f, -0.25f}, {1, 1, 0.5f, 0, 0, -1, white, 1.25f, -0.25f},
                        {-1, -1, 0.5f, 0, 0, -1, white, -0.25f, 1.25f}, {1, 1, 0.5f, 0, 0, -1, white, 1.25f, -0.25f},
                        {1, -1, 0.5f, 0, 0, -1, white, 1.25f, 1.25f},   {-1, -1, 0.5f, 0, 0, -1, white, -0.25f, 1.25f}};
    Draw(quad, sizeof(V36), 6);

    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(2, 2), Rgba(255, 0, 0)));        // clamped to the red texel
    EXPECT_TRUE(Near(image.At(61, 61), Rgba(255, 128, 0)));    // clamped to the orange corner
    EXPECT_TRUE(MatchesExpected(image, "normal"));
}

TEST_F(BuiltinPairs, LitPair) {
    Clear(kBackground);
    UsePair(eBuiltinPair::kLit);
    const std::uint32_t white = Rgba(255, 255, 255);
    Ref<CTexture2D> texture = MakeTexture(1, 1, kFormatR8G8B8A8Unorm, &white, 4);
    BindTexture(texture.Get(), PointSampler(kAddressClamp));
    vertexMaterial.lightingenable = 1;
    lights.ambientcol[0] = 0.1f, lights.ambientcol[1] = 0.1f, lights.ambientcol[2] = 0.2f;
    for (SLightSlot& slot : lights.m_dirlights) slot = {{0, 1, 0}, 1, {0, 0, 0, 0}};
    for (SLightSlot& slot : lights.m_pointlights) slot = {{0, 1, 0}, 1, {0, 0, 0, 0}};
    lights.m_dirlights[0] = {{0, 0, 1}, 1, {0.5f, 0.5f, 0.5f, 1}};
    lights.m_pointlights[3] = {{0.5f, 0.5f, -0.3f}, 0.9f, {0.9f, 0.3f, 0.1f, 1}};
    SetConstants();

    // An 8x8 grid whose normals lean outwards like a dome, so the light varies across it.
    std::vector<V36> vertices;
    auto vertex = [&](int i, int j) {
        const float x = -1 + i * 0.25f, y = 1 - j * 0.25f;
        const float len = std::sqrt(x * x + y * y + 1.0f);
        return V36{x, y, 0.5f, x / len, y / len, -1 / len, white, 0, 0};
    };
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            for (auto [di, dj] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}})
                vertices.push_back(vertex(i + di, j + dj));
        }
    }
    Draw(vertices.data(), sizeof(V36), std::uint32_t(vertices.size()));

    const Image image = ReadTarget();
    const std::uint32_t centre = image.At(32, 32), spot = image.At(48, 16), far = image.At(4, 60);
    EXPECT_TRUE(Near(centre, Rgba(153, 153, 178), 4));  // ambient + the full directional light
    EXPECT_GT(spot & 0xFF, centre & 0xFF);              // the point light adds red near it
    EXPECT_LT(far & 0xFF, centre & 0xFF);               // leaning away from the light
    EXPECT_TRUE(MatchesExpected(image, "lit"));
}

}  // namespace
}  // namespace gputest
