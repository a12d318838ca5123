// Blend, depth-stencil, rasterizer and sampler states, each case checked by probing pixels.
#include <functional>
#include <string>
#include <vector>

#include "gpu_test_util.h"

namespace gputest {
namespace {

// Pixel position counted from the top-left corner, and the packed colour expected there within the
// tolerance of Near.
struct Probe {
    std::uint32_t x, y, colour;
};

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores. The draw function starts from a blue target with depth 1 and
// stencil 0.
struct StateCase {
    const char* name;
    std::function<void(GpuTest&)> draw;
    std::vector<Probe> probes;
};

// Runs each StateCase as a test of its own. The fixture and its device are made anew for each, so
// a state that one case binds cannot leak into the next. The helpers are public because the
// table's lambdas stand outside the class.
class States : public GpuTest, public ::testing::WithParamInterface<StateCase> {
public:
    // Helpers the cases call.
    void Quad(float left, float top, float right, float bottom, float z, std::uint32_t colour) {
        // Both triangles are clockwise on screen and so survive the default culling. The fixture's
        // matrices start as identity, so the corners are given directly in clip space: x from -1
        // to 0 is the left half, pixels 0 to 31.
        const V16 v[] = {{left, top, z, colour},     {right, top, z, colour},    {left, bottom, z, colour},
                         {right, top, z, colour},    {right, bottom, z, colour}, {left, bottom, z, colour}};
        UsePair(eBuiltinPair::kColour);
        Draw(v, sizeof(V16), 6);
    }
    void FullQuad(std::uint32_t colour, float z = 0.5f) { Quad(-1, 1, 1, -1, z, colour); }
    // Sets up target 0 only, adding source and destination for both colour and alpha. It changes
    // state without drawing, so call it before the quad it is meant for.
    void Blend(std::uint32_t src, std::uint32_t dst, std::uint32_t srcAlpha, std::uint32_t dstAlpha,
               std::uint8_t mask = kColorWriteAll, const float* factor = nullptr) {
        SBlendDesc d;
        d.renderTarget[0] = {true, src, dst, kBlendOpAdd, srcAlpha, dstAlpha, kBlendOpAdd, mask};
        Ref<CBlendState> state;
        // The local Ref ends with this helper, so the later draw relies on the context holding on
        // to the bound state. The depth-stencil and rasterizer helpers work the same way.
        ASSERT_EQ(device->CreateBlendState(&d, state.Put()), kOk);
        ctx->OMSetBlendState(state.Get(), factor, 0xFFFFFFFF);
    }
    // The reference value is what stencil tests compare against and what kStencilReplace writes.
    void DepthStencil(const SDepthStencilDesc& d, std::uint32_t ref = 0) {
        Ref<CDepthStencilState> state;
        ASSERT_EQ(device->CreateDepthStencilState(&d, state.Put()), kOk);
        ctx->OMSetDepthStencilState(state.Get(), ref);
    }
    void Rasterizer(const SRasterizerDesc& d) {
        Ref<CRasterizerState> state;
        ASSERT_EQ(device->CreateRasterizerState(&d, state.Put()), kOk);
        ctx->RSSetState(state.Get());
    }
    // Two texels, red then green, drawn across the target with u running 0..uMax.
    void TwoTexels(std::uint32_t filter, std::uint32_t address, float uMax) {
        const std::uint32_t texels[] = {Rgba(255, 0, 0), Rgba(0, 255, 0)};
        // The row pitch is 8: two texels of four bytes.
        m_texture = MakeTexture(2, 1, kFormatR8G8B8A8Unorm, texels, 8);
        SSamplerDesc s;
        s.filter = filter;
        s.addressU = s.addressV = address;
        UsePair(eBuiltinPair::kTextured);
        BindTexture(m_texture.Get(), s);
        const std::uint32_t w = Rgba(255, 255, 255);
        // With uMax 2 each texel is 16 pixels wide on the 64-pixel target: wrapping gives red,
        // green, red, green, while clamping stays green from pixel 24 on. With uMax 1 each is 32
        // pixels wide and the border lies at pixel 32.
        const V24 v[] = {{0, 0, w, -1, 1, 0.5f},    {uMax, 0, w, 1, 1, 0.5f}, {0, 1, w, -1, -1, 0.5f},
                         {uMax, 0, w, 1, 1, 0.5f},  {uMax, 1, w, 1, -1, 0.5f}, {0, 1, w, -1, -1, 0.5f}};
        Draw(v, sizeof(V24), 6);
    }
    // A triangle in the top-left half, wound clockwise or counter-clockwise on screen.
    void Triangle(bool clockwise, std::uint32_t colour) {
        UsePair(eBuiltinPair::kColour);
        const V16 a{-1, 1, 0.5f, colour}, b{1, 1, 0.5f, colour}, c{-1, -1, 0.5f, colour};
        // Swapping the last two corners reverses the winding but covers the same pixels.
        const V16 cw[] = {a, b, c}, ccw[] = {a, c, b};
        Draw(clockwise ? cw : ccw, sizeof(V16), 3);
    }

private:
    Ref<CTexture2D> m_texture;
};

// The cast is unchecked. It holds because the table's functions are only called from the States
// test below, which passes itself.
States& S(GpuTest& t) { return static_cast<States&>(t); }

constexpr std::uint32_t kBlue = Rgba(0, 0, 255), kRed = Rgba(255, 0, 0), kGreen = Rgba(0, 255, 0);

SDepthStencilDesc NoDepth() {
    SDepthStencilDesc d;
    d.depthEnable = false;
    return d;
}

const StateCase kCases[] = {
    {"BlendSrcAlphaInvSrcAlpha",
     [](GpuTest& t) {
         // Source alpha is 128 / 255 = 0.502: red 255 * 0.502 = 128, blue 255 * 0.498 = 127, and
         // alpha 128 * 0.502 + 255 * 0.498 = 191.
         S(t).Blend(kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendSrcAlpha, kBlendInvSrcAlpha);
         S(t).FullQuad(Rgba(255, 0, 0, 128));
     },
     {{32, 32, Rgba(128, 0, 127, 191)}}},
    {"BlendOneOneAdds",
     [](GpuTest& t) {
         // The cleared blue stays and red and green are added to it; alpha would reach 510 and is
         // held at 255.
         S(t).Blend(kBlendOne, kBlendOne, kBlendOne, kBlendOne);
         S(t).FullQuad(Rgba(100, 50, 0, 255));
     },
     {{32, 32, Rgba(100, 50, 255, 255)}}},
    {"BlendZeroSrcColourMultiplies",
     [](GpuTest& t) {
         // Blue is 255 * 128 / 255 = 128, and red and green stay 0 because the target has none.
         // Alpha keeps the target's 255 although the source has 0.
         S(t).Blend(kBlendZero, kBlendSrcColor, kBlendZero, kBlendOne);
         S(t).FullQuad(Rgba(128, 255, 128, 0));
     },
     {{32, 32, Rgba(0, 0, 128, 255)}}},
    {"BlendFactorHalves",
     [](GpuTest& t) {
         const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
         // Colour is scaled by the constant, 200 to 100, while alpha uses One and stays 255. The
         // zero destination factor removes the cleared blue.
         S(t).Blend(kBlendBlendFactor, kBlendZero, kBlendOne, kBlendZero, kColorWriteAll, half);
         S(t).FullQuad(Rgba(200, 100, 50, 255));
     },
     {{32, 32, Rgba(100, 50, 25, 255)}}},
    {"WriteMaskRedOnly",
     [](GpuTest& t) {
         // Bit 0 is red. The white quad changes only that channel, so blue and alpha keep their
         // cleared 255.
         S(t).Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero, 0x1);
         S(t).FullQuad(Rgba(255, 255, 255, 0));
     },
     {{32, 32, Rgba(255, 0, 255, 255)}}},
    {"DepthLessKeepsNearer",
     [](GpuTest& t) {
         S(t).FullQuad(kGreen, 0.5f);
         S(t).Quad(-1, 1, 0, -1, 0.25f, kRed);  // nearer: drawn
         S(t).Quad(0, 1, 1, -1, 0.75f, kRed);   // farther: hidden
     },
     {{16, 32, kRed}, {48, 32, kGreen}}},
    {"DepthWritesOff",
     [](GpuTest& t) {
         SDepthStencilDesc d;
         d.depthWriteMask = kDepthWriteZero;
         S(t).DepthStencil(d);
         S(t).FullQuad(kGreen, 0.25f);
         // Back to the default test with writes on. The red quad at 0.75 passes against the
         // cleared 1.0; a stored 0.25 would have hidden it.
         S(t).DepthStencil(SDepthStencilDesc{});
         S(t).FullQuad(kRed, 0.75f);  // the first quad left no depth behind
     },
     {{32, 32, kRed}}},
    {"DepthOutsideZeroToOneIsClipped",
     [](GpuTest& t) {
         // With the depth test off, only clipping can remove the left quad. A depth range of -1 to
         // 1 would have kept -0.25.
         S(t).DepthStencil(NoDepth());
         S(t).Quad(-1, 1, 0, -1, -0.25f, kRed);
         S(t).Quad(0, 1, 1, -1, 0.0f, kGreen);
     },
     {{16, 32, kBlue}, {48, 32, kGreen}}},
    {"StencilMarksThenTests",
     [](GpuTest& t) {
         SDepthStencilDesc mark = NoDepth();
         mark.stencilEnable = true;
         // The operations stand in the order stencil fail, depth fail, pass, then the comparison.
         // Every pixel covered gets the reference 1, the rest keep the cleared 0.
         mark.frontFace = mark.backFace = {kStencilKeep, kStencilKeep, kStencilReplace, kCompareAlways};
         S(t).DepthStencil(mark, 1);
         S(t).Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero, 0);
         S(t).Quad(-1, 1, 0, -1, 0.5f, kRed);  // writes only stencil
         SDepthStencilDesc test = NoDepth();
         test.stencilEnable = true;
         test.frontFace = test.backFace = {kStencilKeep, kStencilKeep, kStencilKeep, kCompareEqual};
         S(t).DepthStencil(test, 1);
         // Colour writes must be turned on again, or the green quad could not show where the
         // stencil matched.
         S(t).Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero);
         S(t).FullQuad(kGreen);
     },
     {{16, 32, kGreen}, {48, 32, kBlue}}},
    {"ScissorKeepsInside",
     [](GpuTest& t) {
         SRasterizerDesc r;
         r.scissorEnable = true;
         S(t).Rasterizer(r);
         // Counted from the bottom, the same numbers would select rows 40 to 55, so the probes at
         // rows 10 and 40 would swap colours.
         const Rect rect{16, 8, 48, 24};  // from the top-left corner
         t.ctx_()->RSSetScissorRects(1, &rect);
         S(t).FullQuad(kRed);
     },
     {{20, 10, kRed}, {20, 40, kBlue}, {4, 10, kBlue}, {50, 10, kBlue}}},
    {"CullBackKeepsClockwise",
     [](GpuTest& t) { S(t).Triangle(true, kRed); },
     {{8, 8, kRed}}},
    {"CullBackDropsCounterClockwise",
     [](GpuTest& t) { S(t).Triangle(false, kRed); },
     {{8, 8, kBlue}}},
    {"CullFrontDropsClockwise",
     [](GpuTest& t) {
         SRasterizerDesc r;
         r.cullMode = kCullFront;
         S(t).Rasterizer(r);
         S(t).Triangle(true, kRed);
         // Both windings cover (8, 8); green there shows the clockwise one dropped and the other
         // drawn.
         S(t).Triangle(false, kGreen);
     },
     {{8, 8, kGreen}}},
    {"FrontCounterClockwiseFlips",
     [](GpuTest& t) {
         SRasterizerDesc r;
         r.frontCounterClockwise = true;
         S(t).Rasterizer(r);
         // Clockwise now counts as the back, which the default cull mode removes.
         S(t).Triangle(true, kRed);
     },
     {{8, 8, kBlue}}},
    {"WireframeLeavesInsideEmpty",
     [](GpuTest& t) {
         SRasterizerDesc r;
         r.fillMode = kFillWireframe;
         r.cullMode = kCullNone;
         S(t).Rasterizer(r);
         // The outline runs from pixel 16 to 48. Probe (40, 16) lies on the top edge; (32, 20)
         // lies inside, clear of the diagonal, which crosses row 20 near pixel 44.
         S(t).Quad(-0.5f, 0.5f, 0.5f, -0.5f, 0.5f, kRed);
     },
     {{32, 20, kBlue}, {40, 16, kRed}}},
    {"SamplerWrapRepeats",
     [](GpuTest& t) { S(t).TwoTexels(kFilterMinMagMipPoint, kAddressWrap, 2.0f); },
     {{8, 32, kRed}, {24, 32, kGreen}, {40, 32, kRed}, {56, 32, kGreen}}},
    {"SamplerClampHoldsEdge",
     [](GpuTest& t) { S(t).TwoTexels(kFilterMinMagMipPoint, kAddressClamp, 2.0f); },
     {{8, 32, kRed}, {24, 32, kGreen}, {40, 32, kGreen}, {56, 32, kGreen}}},
    {"SamplerPointPicksTexel",
     [](GpuTest& t) { S(t).TwoTexels(kFilterMinMagMipPoint, kAddressClamp, 1.0f); },
     {{24, 32, kRed}, {40, 32, kGreen}}},
    {"SamplerLinearBlends",
     [](GpuTest& t) { S(t).TwoTexels(kFilterMinMagMipLinear, kAddressClamp, 1.0f); },
     // u = 24.5 / 64: 0.734 of red, 0.266 of green.
     {{24, 32, Rgba(187, 68, 0)}, {2, 32, kRed}, {61, 32, kGreen}}},
};

TEST_P(States, Probe) {
    // Blue marks pixels no draw has changed, which is why many cases expect it.
    Clear(kBlue);
    ctx->ClearDepthStencilView(dsv.Get(), kClearDepth | kClearStencil, 1.0f, 0);
    GetParam().draw(*this);
    const Image image = ReadTarget();
    for (const Probe& p : GetParam().probes)
        EXPECT_TRUE(Near(image.At(p.x, p.y), p.colour)) << "at (" << p.x << ", " << p.y << ")";
}

// Replaces the numeric suffix with the case's name, so one state can be picked by a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, States, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gputest
