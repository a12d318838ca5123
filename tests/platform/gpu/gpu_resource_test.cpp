// Textures, buffers, read-back, multisampling, the swap chain and device removal.
#include <cstring>
#include <vector>

#include "gpu_test_util.h"
#include "zarnith/platform/gpu/swap_chain.h"

namespace gputest {
namespace {

// Checks the GPU layer by drawing or copying known colours, reading pixels back and comparing them
// at chosen points, and by passing bad arguments to see which error returns. Tests on the
// Resources fixture share the device, context, target and depth view from GpuTest, and mostly
// clear, pick a built-in pair, draw and then read the target. The device and swap-chain tests make
// devices of their own, because they test creation, resizing and removal. An injected removal
// waits until the next present or device creation uses it up, so the order of calls matters in
// that test.
constexpr std::uint32_t kBlue = Rgba(0, 0, 255), kRed = Rgba(255, 0, 0), kGreen = Rgba(0, 255, 0);

// Adds a textured quad over the whole target, so a test can show what a texture holds by reading a
// pixel or two.
class Resources : public GpuTest {
protected:
    // Each quad starts from a cleared depth buffer: the default depth test would hide it otherwise.
    void TexturedQuad(CTexture2D* texture, const SSamplerDesc& sampler = PointClamp()) {
        ctx->ClearDepthStencilView(dsv.Get(), kClearDepth, 1.0f, 0);
        UsePair(eBuiltinPair::kTextured);
        BindTexture(texture, sampler);
        const std::uint32_t w = Rgba(255, 255, 255);
        // The corners run from -1 to 1 on both axes, so the quad covers the earlier picture and
        // the colour target needs no clear between calls. Texture coordinate (0, 0) sits at the
        // top left corner.
        const V24 v[] = {{0, 0, w, -1, 1, 0.5f}, {1, 0, w, 1, 1, 0.5f},  {0, 1, w, -1, -1, 0.5f},
                         {1, 0, w, 1, 1, 0.5f},  {1, 1, w, 1, -1, 0.5f}, {0, 1, w, -1, -1, 0.5f}};
        Draw(v, sizeof(V24), 6);
    }
    // Point filtering returns a single texel unmixed, so the expected colours are exact. The
    // address modes keep the descriptor's defaults, and the quad's coordinates stay within 0 to 1.
    static SSamplerDesc PointClamp() {
        SSamplerDesc s;
        s.filter = kFilterMinMagMipPoint;
        return s;
    }
};

TEST_F(Resources, QuadAtTheTopLandsInRowZero) {
    Clear(kBlue);
    UsePair(eBuiltinPair::kColour);
    // The quad spans y from 1 down to 0.5, a quarter of the clip-space height of 2. On 64 rows
    // that is rows 0 to 15, so row 15 is the last red one and row 16 the first blue one. An
    // upside-down target would put the red in rows 48 to 63.
    const V16 v[] = {{-1, 1, 0.5f, kRed}, {1, 1, 0.5f, kRed}, {-1, 0.5f, 0.5f, kRed},
                     {1, 1, 0.5f, kRed},  {1, 0.5f, 0.5f, kRed}, {-1, 0.5f, 0.5f, kRed}};
    Draw(v, sizeof(V16), 6);
    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(10, 0), kRed));
    EXPECT_TRUE(Near(image.At(10, 15), kRed));
    EXPECT_TRUE(Near(image.At(10, 16), kBlue));
    EXPECT_TRUE(Near(image.At(10, 63), kBlue));

    // Row 0 of a texture's data is its top row, sampled at v = 0.
    const std::uint32_t texels[] = {kGreen, kRed};
    // Two rows of one texel, 4 bytes each. Stretched over 64 rows, the green texel fills rows 0 to
    // 31 and the red one rows 32 to 63.
    Ref<CTexture2D> texture = MakeTexture(1, 2, kFormatR8G8B8A8Unorm, texels, 4);
    TexturedQuad(texture.Get());
    const Image textured = ReadTarget();
    EXPECT_TRUE(Near(textured.At(5, 5), kGreen));
    EXPECT_TRUE(Near(textured.At(5, 60), kRed));
}

TEST_F(Resources, SubRectangleReadBackAndBoxedUpdate) {
    std::vector<std::uint32_t> pattern(kSize * kSize);
    // Coordinates below 64 times 4 reach at most 252, so red and green do not wrap and no two
    // pixels share a colour. A read or copy that is off by even one pixel therefore shows.
    for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x) pattern[y * kSize + x] = Rgba(x * 4, y * 4, (x ^ y) & 0xFF, 255);
    ctx->UpdateSubresource(target.Get(), 0, nullptr, pattern.data(), kSize * 4, 0);

    // Starts at (10, 20) and takes 20 by 5 pixels, so part pixel (0, 0) must equal pattern pixel
    // (10, 20). Width and height differ, which exposes swapped sizes.
    const Image part = Read(target.Get(), 10, 20, 20, 5);
    ASSERT_EQ(part.width, 20u);
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 20; ++x) ASSERT_EQ(part.At(x, y), pattern[(y + 20) * kSize + x + 10]);

    // A boxed update touches its box only; a staging copy at an offset lands there.
    const std::uint32_t block[4] = {kRed, kRed, kRed, kRed};
    // Left, top, front, right, bottom, back, with the far sides exclusive: columns 4 and 5, rows 6
    // and 7. The source pitch of 8 bytes below is one row of two texels.
    const Box box{4, 6, 0, 6, 8, 1};
    ctx->UpdateSubresource(target.Get(), 0, &box, block, 8, 0);
    STexture2DDesc sd;
    sd.width = sd.height = 16;
    sd.format = kFormatR8G8B8A8Unorm;
    sd.usage = kUsageStaging;
    sd.cpuAccessFlags = kCpuAccessRead;
    Ref<CTexture2D> staging;
    ASSERT_EQ(device->CreateTexture2D(&sd, nullptr, staging.Put()), kOk);
    // Takes columns 3 to 7 and rows 5 to 8 and puts them at (2, 3), so a source pixel (x, y) lands
    // at (x - 1, y - 2). The red pixel (4, 6) arrives at (3, 4).
    const Box from{3, 5, 0, 8, 9, 1};
    ctx->CopySubresourceRegion(staging.Get(), 0, 2, 3, 0, target.Get(), 0, &from);
    SMappedSubresource mapped;
    ASSERT_EQ(ctx->Map(staging.Get(), 0, kMapRead, 0, &mapped), kOk);
    // 16 texels of 4 bytes. The lookup below still steps by the mapped pitch, not by the width.
    EXPECT_EQ(mapped.rowPitch, 64u);
    // Copies the four bytes out with memcpy, as the mapped memory is only a byte pointer here and
    // this avoids alignment and aliasing trouble.
    auto at = [&](int x, int y) {
        std::uint32_t v;
        std::memcpy(&v, static_cast<std::uint8_t*>(mapped.data) + y * mapped.rowPitch + x * 4, 4);
        return v;
    };
    EXPECT_EQ(at(2, 3), pattern[5 * kSize + 3]);  // (3, 5): outside the box
    EXPECT_EQ(at(3, 4), kRed);                    // (4, 6)
    EXPECT_EQ(at(4, 5), kRed);                    // (5, 7)
    EXPECT_EQ(at(5, 5), pattern[7 * kSize + 6]);  // (6, 7): just past it
    EXPECT_EQ(at(0, 0), 0u);                      // staging outside the copy stays as made
    ctx->Unmap(staging.Get(), 0);

    // A region copy between two textures on the device.
    Ref<CTexture2D> copy = MakeTexture(8, 8, kFormatR8G8B8A8Unorm, nullptr, 0);
    // Reuses the 2 by 2 red box, so (4, 6) lands at (1, 2) and (5, 7) at (2, 3).
    ctx->CopySubresourceRegion(copy.Get(), 0, 1, 2, 0, target.Get(), 0, &box);
    const Image copied = Read(copy.Get(), 0, 0, 8, 8);
    EXPECT_EQ(copied.At(1, 2), kRed);
    EXPECT_EQ(copied.At(2, 3), kRed);
}

TEST_F(Resources, MultisampledTargetResolves) {
    std::uint32_t quality = 0;
    ASSERT_EQ(device->CheckMultisampleQualityLevels(kFormatR8G8B8A8Unorm, 4, &quality), kOk);
    ASSERT_EQ(quality, 1u);
    // An unsupported sample count is not an error: the call succeeds and reports zero quality
    // levels. Callers must look at the count, not just at the result code.
    EXPECT_EQ(device->CheckMultisampleQualityLevels(kFormatR8G8B8A8Unorm, 3, &quality), kOk);
    EXPECT_EQ(quality, 0u);
    EXPECT_EQ(device->CheckMultisampleQualityLevels(kFormatD24UnormS8Uint, 4, &quality), kOk);
    EXPECT_EQ(quality, 1u);

    Ref<CTexture2D> ms;
    Ref<CRenderTargetView> msView;
    ASSERT_EQ(MakeTarget(kFormatR8G8B8A8Unorm, 4, &ms, &msView), kOk);
    STexture2DDesc dd;
    dd.width = dd.height = kSize;
    dd.format = kFormatD24UnormS8Uint;
    // The depth texture needs the same four samples as the colour target it is bound with.
    dd.sampleDesc.count = 4;
    dd.bindFlags = kBindDepthStencil;
    Ref<CTexture2D> msDepth;
    Ref<CDepthStencilView> msDsv;
    ASSERT_EQ(device->CreateTexture2D(&dd, nullptr, msDepth.Put()), kOk);
    SDepthStencilViewDesc dsvDesc;
    // A view of a multisampled texture has to name the multisampled dimension.
    dsvDesc.viewDimension = kDsvDimensionTexture2DMS;
    ASSERT_EQ(device->CreateDepthStencilView(msDepth.Get(), &dsvDesc, msDsv.Put()), kOk);
    const float black[4] = {0, 0, 0, 1};
    ctx->ClearRenderTargetView(msView.Get(), black);
    ctx->ClearDepthStencilView(msDsv.Get(), kClearDepth | kClearStencil, 1.0f, 0);
    CRenderTargetView* views[] = {msView.Get()};
    ctx->OMSetRenderTargets(1, views, msDsv.Get());
    UsePair(eBuiltinPair::kColour);
    const std::uint32_t white = Rgba(255, 255, 255);
    // Covers the upper left half. Its long edge runs from the top right corner to the bottom left
    // one, straight through the pixels (x, 63 - x) counted below.
    const V16 v[] = {{-1, 1, 0.5f, white}, {1, 1, 0.5f, white}, {-1, -1, 0.5f, white}};
    Draw(v, sizeof(V16), 3);

    // Averages the four samples of each pixel into the single-sampled target, which is the one
    // ReadTarget reads.
    ctx->ResolveSubresource(target.Get(), 0, ms.Get(), 0, kFormatR8G8B8A8Unorm);
    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(5, 5), white));
    EXPECT_TRUE(Near(image.At(60, 60), Rgba(0, 0, 0)));
    int partial = 0;
    for (std::uint32_t x = 0; x < kSize; ++x) {
        const std::uint32_t r = image.At(x, kSize - 1 - x) & 0xFF;  // along the diagonal edge
        // A pixel with two of its four samples covered averages to about 128. Without
        // multisampling the edge would hold only 0 or 255 and the count would stay at zero.
        if (r > 10 && r < 245) ++partial;
    }
    EXPECT_GT(partial, 32);
}

TEST_F(Resources, FormatsMipsAndCompressedBlocks) {
    SSamplerDesc s = PointClamp();
    // The top five bits are red, all set here; the six green and five blue bits are zero.
    const std::uint16_t red565 = 0xF800;
    Ref<CTexture2D> rgb565 = MakeTexture(1, 1, kFormatB5G6R5Unorm, &red565, 2);
    TexturedQuad(rgb565.Get(), s);
    EXPECT_TRUE(Near(ReadTarget().At(32, 32), kRed));

    const std::uint16_t half = 0x3800;  // 0.5
    Ref<CTexture2D> r16 = MakeTexture(1, 1, kFormatR16Float, &half, 2);
    TexturedQuad(r16.Get(), s);
    // 0.5 x 255 is 127.5, which rounds to 128. The channels a one-channel format lacks read as
    // zero.
    EXPECT_TRUE(Near(ReadTarget().At(32, 32), Rgba(128, 0, 0)));

    const float quarter = 0.25f;
    Ref<CTexture2D> r32 = MakeTexture(1, 1, kFormatR32Float, &quarter, 4);
    TexturedQuad(r32.Get(), s);
    EXPECT_TRUE(Near(ReadTarget().At(32, 32), Rgba(64, 0, 0)));

    // One BC1 block: colour 0 green (0x07E0), colour 1 blue, every index 0.
    const std::uint8_t bc1[8] = {0xE0, 0x07, 0x1F, 0x00, 0, 0, 0, 0};
    // The pitch of a block format counts a row of blocks, not of texels: one 8-byte block spans
    // all four columns.
    Ref<CTexture2D> bc = MakeTexture(4, 4, kFormatBC1Unorm, bc1, 8);
    TexturedQuad(bc.Get(), s);
    EXPECT_TRUE(Near(ReadTarget().At(32, 32), kGreen));

    // Three levels of one colour each; the sampler's level range picks level 1.
    Ref<CTexture2D> mips = MakeTexture(4, 4, kFormatR8G8B8A8Unorm, nullptr, 0, 3);
    // The levels are 4x4, 2x2 and 1x1, hence 16, 4 and 1 texels and row pitches of 16, 8 and 4
    // bytes.
    const std::vector<std::uint32_t> l0(16, kRed), l1(4, kGreen), l2(1, kBlue);
    ctx->UpdateSubresource(mips.Get(), 0, nullptr, l0.data(), 16, 0);
    ctx->UpdateSubresource(mips.Get(), 1, nullptr, l1.data(), 8, 0);
    ctx->UpdateSubresource(mips.Get(), 2, nullptr, l2.data(), 4, 0);
    // A 4x4 texture stretched over 64 pixels is magnified and would use level 0, which is red.
    // Clamping both ends of the range to 1 forces the green level.
    s.minLod = s.maxLod = 1.0f;
    s.filter = kFilterMinMagMipPoint;
    TexturedQuad(mips.Get(), s);
    EXPECT_TRUE(Near(ReadTarget().At(32, 32), kGreen));

    STexture2DDesc bad;
    bad.width = bad.height = 4;
    bad.format = kFormatR8G8B8A8Unorm;
    bad.mipLevels = 4;  // one more than a 4x4 chain has
    Ref<CTexture2D> none;
    EXPECT_EQ(device->CreateTexture2D(&bad, nullptr, none.Put()), kInvalidArg);
}

TEST_F(Resources, InputLayoutMustCoverTheShaderInputs) {
    const SShaderCode& textured = BuiltinVertexShader(eBuiltinPair::kTextured);
    // Offsets follow V24: texture coordinates at 0, colour at 8, position at 12. The order of the
    // elements is free, since they match by name and index.
    const SInputElementDesc full[] = {{"POSITION", 0, kFormatR32G32B32Float, 0, 12, 0, 0},
                                     {"color", 0, kFormatR8G8B8A8Unorm, 0, 8, 0, 0},  // names match in any case
                                     {"TEXCOORD", 0, kFormatR32G32Float, 0, 0, 0, 0},
                                     {"NORMAL", 0, kFormatR32G32B32Float, 0, 20, 0, 0}};  // extra: allowed
    Ref<CInputLayout> layout;
    EXPECT_EQ(device->CreateInputLayout(full, 4, textured, layout.Put()), kOk);
    EXPECT_EQ(device->CreateInputLayout(full, 2, textured, layout.Put()), kInvalidArg);  // no TEXCOORD
    // The names all match, but TEXCOORD has index 1 where the shader reads index 0, so the index
    // must count in the match.
    const SInputElementDesc wrongIndex[] = {{"POSITION", 0, kFormatR32G32B32Float, 0, 12, 0, 0},
                                           {"COLOR", 0, kFormatR8G8B8A8Unorm, 0, 8, 0, 0},
                                           {"TEXCOORD", 1, kFormatR32G32Float, 0, 0, 0, 0}};
    EXPECT_EQ(device->CreateInputLayout(wrongIndex, 3, textured, layout.Put()), kInvalidArg);
    const SInputElementDesc badFormat[] = {{"POSITION", 0, kFormatBC1Unorm, 0, 0, 0, 0}};
    EXPECT_EQ(device->CreateInputLayout(badFormat, 1, BuiltinVertexShader(eBuiltinPair::kColour), layout.Put()),
              kInvalidArg);

    SShaderCode bytecode;
    bytecode.language = eShaderLanguage::kD3dBytecode;
    bytecode.code = full;
    bytecode.size = 4;
    Ref<CVertexShader> vs;
    EXPECT_EQ(device->CreateVertexShader(bytecode, vs.Put()), kInvalidArg);  // not a byte-code container
    // Copying the built-in code keeps its language, so only the text is at fault: its body names
    // an undeclared identifier and cannot compile.
    SShaderCode broken = BuiltinVertexShader(eBuiltinPair::kColour);
    broken.code = "#version 330 core\nvoid main() { nonsense; }\n";
    broken.size = std::strlen(static_cast<const char*>(broken.code));
    EXPECT_EQ(device->CreateVertexShader(broken, vs.Put()), kInvalidArg);
}

TEST_F(Resources, DynamicBufferDiscardAndNoOverwrite) {
    SBufferDesc bd;
    // Room for two quads of six vertices, the second appended behind the first.
    bd.byteWidth = 6 * sizeof(V16) * 2;
    bd.usage = kUsageDynamic;
    bd.bindFlags = kBindVertexBuffer;
    bd.cpuAccessFlags = kCpuAccessWrite;
    Ref<Buffer> ring;
    ASSERT_EQ(device->CreateBuffer(&bd, nullptr, ring.Put()), kOk);
    Clear(kBlue);
    UsePair(eBuiltinPair::kColour);
    auto quad = [](float left, float right, std::uint32_t c, V16* out) {
        const V16 v[] = {{left, 1, 0.5f, c}, {right, 1, 0.5f, c}, {left, -1, 0.5f, c},
                         {right, 1, 0.5f, c}, {right, -1, 0.5f, c}, {left, -1, 0.5f, c}};
        std::memcpy(out, v, sizeof v);
    };
    const std::uint32_t stride = sizeof(V16);
    Buffer* buffers[] = {ring.Get()};
    // These draws bypass the fixture's Draw to use the ring buffer, so the test sets the topology
    // itself.
    ctx->IASetPrimitiveTopology(kTopologyTriangleList);

    SMappedSubresource m;
    // Discard gives up the old contents, so the whole buffer may be written without waiting for
    // earlier draws.
    ASSERT_EQ(ctx->Map(ring.Get(), 0, kMapWriteDiscard, 0, &m), kOk);
    quad(-1, 0, kRed, static_cast<V16*>(m.data));
    ctx->Unmap(ring.Get(), 0);
    std::uint32_t offset = 0;
    ctx->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
    ctx->Draw(6, 0);

    // No-overwrite promises to leave alone what earlier draws may still read. The first quad's six
    // vertices must survive, so writing starts at vertex 6.
    ASSERT_EQ(ctx->Map(ring.Get(), 0, kMapWriteNoOverwrite, 0, &m), kOk);
    quad(0, 1, kGreen, static_cast<V16*>(m.data) + 6);  // appended after the first quad
    ctx->Unmap(ring.Get(), 0);
    // Six vertices of 16 bytes make 96, so vertex 0 of the next draw is the first one of the green
    // quad.
    offset = 6 * stride;
    ctx->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
    ctx->Draw(6, 0);

    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(16, 32), kRed));
    EXPECT_TRUE(Near(image.At(48, 32), kGreen));

    // The buffer was made with CPU write access only, so mapping it for reading is refused.
    EXPECT_EQ(ctx->Map(ring.Get(), 0, kMapRead, 0, &m), kInvalidArg);
    bd.byteWidth = 24;  // constant buffers come in 16-byte registers
    bd.usage = kUsageDefault;
    bd.bindFlags = kBindConstantBuffer;
    bd.cpuAccessFlags = 0;
    EXPECT_EQ(device->CreateBuffer(&bd, nullptr, ring.Put()), kInvalidArg);
}

TEST_F(Resources, ClearsIgnoreScissorAndWriteMask) {
    SRasterizerDesc r;
    r.scissorEnable = true;
    Ref<CRasterizerState> raster;
    ASSERT_EQ(device->CreateRasterizerState(&r, raster.Put()), kOk);
    ctx->RSSetState(raster.Get());
    // Covers pixels 0 to 3 on both axes. Below, (60, 60) lies outside it and (1, 1) inside, so the
    // clear is checked on both sides of its edge.
    const Rect small{0, 0, 4, 4};
    ctx->RSSetScissorRects(1, &small);
    SBlendDesc b;
    // A mask of zero blocks all four colour channels of target 0 for draws.
    b.renderTarget[0].renderTargetWriteMask = 0;
    Ref<CBlendState> blend;
    ASSERT_EQ(device->CreateBlendState(&b, blend.Put()), kOk);
    ctx->OMSetBlendState(blend.Get(), nullptr, 0xFFFFFFFF);
    UsePair(eBuiltinPair::kColour);
    const V16 v[] = {{-1, 1, 0.5f, kRed}, {1, 1, 0.5f, kRed}, {-1, -1, 0.5f, kRed}};
    // Drawing first puts the scissor and mask to use, so the clear that follows has to get past
    // states already in force.
    Draw(v, sizeof(V16), 3);
    Clear(kGreen);
    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(60, 60), kGreen));
    EXPECT_TRUE(Near(image.At(1, 1), kGreen));
    // The states still hold for the next draw: nothing outside the scissor, nothing written.
    Draw(v, sizeof(V16), 3);
    EXPECT_TRUE(Near(ReadTarget().At(1, 1), kGreen));
}

TEST(GpuDevice, CreationAnswersTheBackEndsQuestions) {
    Ref<Device> device;
    CDeviceContext* ctx = nullptr;
    eFeatureLevel level{};
    // llvmpipe is a software renderer: it is the warp device, never the hardware one.
    EXPECT_EQ(CreateDevice(kDriverHardware, 0, nullptr, 0, device.Put(), &level, &ctx), kErrorUnsupported);
    EXPECT_FALSE(device);
    // Levels are listed in order of preference, and the answer is the first one the device can
    // offer.
    const eFeatureLevel wanted[] = {kFeatureLevel11_1, kFeatureLevel11_0, kFeatureLevel10_1};
    ASSERT_EQ(CreateDevice(kDriverWarp, kCreateDeviceBgraSupport, wanted, 3, device.Put(), &level, &ctx), kOk);
    EXPECT_EQ(level, kFeatureLevel11_1);
    EXPECT_EQ(device->GetFeatureLevel(), kFeatureLevel11_1);
    EXPECT_EQ(device->GetDeviceRemovedReason(), kOk);
    Ref<Adapter> adapter;
    ASSERT_EQ(device->GetAdapter(adapter.Put()), kOk);
    SAdapterDesc desc;
    ASSERT_EQ(adapter->GetDesc(&desc), kOk);
    EXPECT_NE(std::strstr(desc.description, "llvmpipe"), nullptr);
    Ref<Output> output;
    EXPECT_EQ(adapter->EnumOutputs(0, output.Put()), kErrorNotFound);  // headless: no display
    // The context is a raw pointer that the caller owns, so it needs a release by hand, unlike the
    // Ref members.
    ctx->Release();

    // The list also caps the level: the same driver that offered 11_1 above must report 9_3 when
    // nothing else is asked for. The context pointer may be null when it is not wanted.
    const eFeatureLevel old[] = {kFeatureLevel9_3};
    ASSERT_EQ(CreateDevice(kDriverWarp, 0, old, 1, device.Put(), &level, nullptr), kOk);
    EXPECT_EQ(level, kFeatureLevel9_3);
}

// Owns a device, its context and a swap chain without a window. Call Make once before using the
// other members.
struct HeadlessChain {
    Ref<Device> device;
    CDeviceContext* ctx = nullptr;
    Ref<SwapChain> chain;
    // ASSERT macros return from the enclosing function, so this is a void method rather than a
    // constructor. A failure here ends Make but not the calling test. The factory is reached
    // through the device's own adapter, so the chain and the device belong together.
    void Make(std::uint32_t w, std::uint32_t h) {
        ASSERT_EQ(CreateDevice(kDriverWarp, 0, nullptr, 0, device.Put(), nullptr, &ctx), kOk);
        Ref<Adapter> adapter;
        Ref<CFactory> factory;
        ASSERT_EQ(device->GetAdapter(adapter.Put()), kOk);
        ASSERT_EQ(adapter->GetFactory(factory.Put()), kOk);
        SSwapChainDesc desc;
        desc.width = w;
        desc.height = h;
        ASSERT_EQ(factory->CreateSwapChain(device.Get(), &desc, chain.Put()), kOk);
        EXPECT_EQ(factory->MakeWindowAssociation(nullptr, kWindowAssociationNoAltEnter), kOk);
    }
    // The buffer and view references end with this call. A leftover one would make a later
    // ResizeBuffers fail.
    void ClearBuffer(const float rgba[4]) {
        Ref<CTexture2D> buffer;
        Ref<CRenderTargetView> view;
        ASSERT_EQ(chain->GetBuffer(0, buffer.Put()), kOk);
        ASSERT_EQ(device->CreateRenderTargetView(buffer.Get(), nullptr, view.Put()), kOk);
        ctx->ClearRenderTargetView(view.Get(), rgba);
    }
    // The chain goes first, while the context and device still exist. The device reference is
    // dropped last, as members are destroyed after this body runs.
    ~HeadlessChain() {
        chain.Reset();
        if (ctx) ctx->Release();
    }
};

TEST(GpuSwapChain, HeadlessPresentKeepsTheImage) {
    HeadlessChain hc;
    hc.Make(32, 16);
    std::vector<std::uint8_t> rgba;
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(hc.chain->ReadPresentedImage(&rgba, &w, &h), kErrorInvalidCall);  // nothing presented yet
    const float red[4] = {1, 0, 0, 1};
    hc.ClearBuffer(red);
    ASSERT_EQ(hc.chain->Present(0, 0), kOk);
    const float green[4] = {0, 1, 0, 1};
    hc.ClearBuffer(green);  // drawn after the present: not shown yet
    ASSERT_EQ(hc.chain->ReadPresentedImage(&rgba, &w, &h), kOk);
    ASSERT_EQ(w, 32u);
    ASSERT_EQ(h, 16u);
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[1], 0);
    // The last of 32 x 16 pixels at 4 bytes each, byte 2044: the red value of the bottom right
    // corner. With byte 0 it shows that the image is filled from end to end.
    EXPECT_EQ(rgba[(16 * 32 - 1) * 4], 255);
    Ref<Output> output;
    EXPECT_EQ(hc.chain->GetContainingOutput(output.Put()), kErrorNotFound);

    // Resizing while the buffer is held would strand the holder.
    Ref<CTexture2D> held;
    ASSERT_EQ(hc.chain->GetBuffer(0, held.Put()), kOk);
    EXPECT_EQ(hc.chain->ResizeBuffers(2, 64, 48, kFormatB8G8R8A8Unorm, 0), kErrorInvalidCall);
    held.Reset();
    // The same call succeeds once the reference is gone, so the refusal above left the chain
    // usable.
    ASSERT_EQ(hc.chain->ResizeBuffers(2, 64, 48, kFormatB8G8R8A8Unorm, 0), kOk);
    ASSERT_EQ(hc.chain->GetBuffer(0, held.Put()), kOk);
    STexture2DDesc desc;
    held->GetDesc(&desc);
    EXPECT_EQ(desc.width, 64u);
    EXPECT_EQ(desc.height, 48u);
    EXPECT_EQ(desc.format, kFormatB8G8R8A8Unorm);
}

TEST(GpuSwapChain, InjectedRemovalAtPresentAndAtCreation) {
    HeadlessChain hc;
    hc.Make(8, 8);
    ASSERT_EQ(hc.chain->Present(1, 0), kOk);
    InjectDeviceRemoved(kErrorDeviceReset);
    EXPECT_EQ(hc.chain->Present(1, 0), kErrorDeviceRemoved);
    // Present reports the general removed error, while the specific cause given to the injection
    // is kept on the device and read here.
    EXPECT_EQ(hc.device->GetDeviceRemovedReason(), kErrorDeviceReset);
    EXPECT_EQ(hc.chain->Present(1, 0), kErrorDeviceRemoved);  // stays removed
    SBufferDesc bd;
    // A valid size for a constant buffer, so the failure below comes from the removal and not from
    // the arguments.
    bd.byteWidth = 16;
    bd.bindFlags = kBindConstantBuffer;
    Ref<Buffer> buffer;
    EXPECT_EQ(hc.device->CreateBuffer(&bd, nullptr, buffer.Put()), kErrorDeviceRemoved);

    // Recovery: a new device works; an injection before creation fails that creation once.
    HeadlessChain again;
    again.Make(8, 8);
    EXPECT_EQ(again.chain->Present(0, 0), kOk);
    // This injection is spent by the first CreateDevice below, so the second succeeds. The device
    // in again already exists and keeps presenting.
    InjectDeviceRemoved();
    Ref<Device> device;
    EXPECT_EQ(CreateDevice(kDriverWarp, 0, nullptr, 0, device.Put(), nullptr, nullptr), kErrorDeviceRemoved);
    EXPECT_EQ(CreateDevice(kDriverWarp, 0, nullptr, 0, device.Put(), nullptr, nullptr), kOk);
    EXPECT_EQ(again.chain->Present(0, 0), kOk);
}

}  // namespace
}  // namespace gputest
