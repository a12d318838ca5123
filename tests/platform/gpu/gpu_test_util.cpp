/*
 * Gives the GPU tests a device with colour and depth targets, helpers to draw with, and ways to
 * judge the pixels read back. SetUp creates and binds what the tests share; a test then picks
 * shaders with UsePair, passes vertices to Draw and copies the result out with Read. Near compares
 * single colours, and MatchesExpected uses it to compare a whole image with a stored PNG. Draws
 * share one dynamic vertex buffer and four constant buffers, so a change to the fixture's
 * constants reaches the shaders only through SetConstants, which UsePair calls.
 */
#include "gpu_test_util.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace gputest {

::testing::AssertionResult Near(std::uint32_t actual, std::uint32_t expected, int tolerance) {
    // Channels are compared one at a time, red first and alpha last, so a difference in one cannot
    // carry into its neighbour. With a tolerance of 2, 0x80 against 0x7E passes and 0x7D fails.
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = int((actual >> shift) & 0xFF), e = int((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance) {
            char text[64];
            std::snprintf(text, sizeof text, "got 0x%08X, want 0x%08X (AABBGGRR)", actual, expected);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

bool ReadPng(const std::string& path, Image* image) {
    png_image png;
    // libpng's simplified interface wants the structure zeroed and the version set before the
    // first call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    // Asks for four bytes a pixel whatever the file stores. It must be set after the header is
    // read and before PNG_IMAGE_SIZE, which computes the buffer size from it.
    png.format = PNG_FORMAT_RGBA;
    image->width = png.width;
    image->height = png.height;
    image->rgba.assign(PNG_IMAGE_SIZE(png), 0);
    // A stride of 0 means tightly packed rows, the layout that Image uses. If this step fails, the
    // image already has its new size, so callers must heed the result.
    return png_image_finish_read(&png, nullptr, image->rgba.data(), 0, nullptr) != 0;
}

bool WritePng(const std::string& path, const Image& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    // The first 0 leaves the samples as they are and the second means packed rows, so rgba must
    // hold width * height * 4 bytes.
    return png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr) != 0;
}

::testing::AssertionResult MatchesExpected(const Image& image, const std::string& name) {
    // The default folder is fixed when the tests are built; the other overload lets a caller name
    // its own.
    return MatchesExpected(image, name, ZARNITH_GPU_EXPECTED_DIR);
}

::testing::AssertionResult MatchesExpected(const Image& image, const std::string& name, const std::string& folder) {
    const std::string path = folder + "/" + name + ".png";
    // Only the presence of the variable counts, not its value. While it is set, images are stored
    // as the new expectation and nothing is compared, so a pass says only that the file was
    // written.
    if (std::getenv("ZARNITH_GPU_WRITE_EXPECTED")) {
        if (!WritePng(path, image)) return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess();
    }
    Image expected;
    if (!ReadPng(path, &expected)) return ::testing::AssertionFailure() << "cannot read " << path;
    // Must come before the loop, which uses the same x and y in both images.
    if (expected.width != image.width || expected.height != image.height)
        return ::testing::AssertionFailure() << name << ": size differs";
    int wrong = 0;
    std::string first;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (!Near(image.At(x, y), expected.At(x, y))) {
                // All differing pixels are counted, but only the first is put into words, which
                // keeps the message short when a whole image is off.
                if (wrong++ == 0) {
                    std::ostringstream where;
                    where << "(" << x << ", " << y << ") " << ::testing::PrintToString(image.At(x, y)) << " vs "
                          << ::testing::PrintToString(expected.At(x, y));
                    first = where.str();
                }
            }
        }
    }
    if (wrong) return ::testing::AssertionFailure() << name << ": " << wrong << " pixels differ, first " << first;
    return ::testing::AssertionSuccess();
}

// A failed ASSERT ends the setup at once. The test body is then skipped but TearDown still runs,
// so it has to cope with a fixture that is half made.
void GpuTest::SetUp() {
    eFeatureLevel level;
    // The context comes back as a plain pointer that the fixture owns; TearDown releases it by
    // hand.
    ASSERT_EQ(CreateDevice(kDriverWarp, kCreateDeviceBgraSupport, nullptr, 0, device.Put(), &level, &ctx), kOk);
    ASSERT_EQ(MakeTarget(kFormatR8G8B8A8Unorm, 1, &target, &rtv), kOk);
    STexture2DDesc dd;
    dd.width = dd.height = kSize;
    dd.format = kFormatD24UnormS8Uint;
    dd.bindFlags = kBindDepthStencil;
    ASSERT_EQ(device->CreateTexture2D(&dd, nullptr, depth.Put()), kOk);
    ASSERT_EQ(device->CreateDepthStencilView(depth.Get(), nullptr, dsv.Put()), kOk);
    // The order is relied on by SetConstants, which addresses the buffers by index: 0 to 2 for the
    // vertex stage, 3 for the pixel stage.
    const std::uint32_t sizes[4] = {sizeof(SMatrixConstants), sizeof(SVertexMaterialConstants), sizeof(SLightingConstants),
                                    sizeof(SPixelMaterialConstants)};
    for (int i = 0; i < 4; ++i) {
        SBufferDesc bd;
        bd.byteWidth = sizes[i];
        bd.bindFlags = kBindConstantBuffer;
        ASSERT_EQ(device->CreateBuffer(&bd, nullptr, m_constants[i].Put()), kOk);
    }
    SBufferDesc vb;
    // 4096 quads of 6 vertices at 16 bytes take 393216 of the 524288 bytes. Draw checks against
    // the same size, so change both together.
    vb.byteWidth = 1 << 19;  // room for 4096 quads of the 16-byte kind
    vb.usage = kUsageDynamic;
    vb.bindFlags = kBindVertexBuffer;
    vb.cpuAccessFlags = kCpuAccessWrite;
    ASSERT_EQ(device->CreateBuffer(&vb, nullptr, m_vertices.Put()), kOk);
    // Indices 0, 5, 10 and 15 are the diagonal, so all three matrices start as identity and
    // vertices can be given in clip space.
    for (int i = 0; i < 16; ++i) matrices.worldmat[i] = matrices.worldviewmat[i] = matrices.worldviewprojmat[i] =
        (i % 5 == 0) ? 1.0f : 0.0f;
    UseTargets();
    ctx->ClearDepthStencilView(dsv.Get(), kClearDepth | kClearStencil, 1.0f, 0);
}

void GpuTest::TearDown() {
    // The context is null if the device was never made. It is released here, before the Ref
    // members let go of the device and its resources.
    if (ctx) ctx->Release();
    ctx = nullptr;
}

Result GpuTest::MakeTarget(std::uint32_t format, std::uint32_t samples, Ref<CTexture2D>* texture,
                           Ref<CRenderTargetView>* view) {
    STexture2DDesc td;
    td.width = td.height = kSize;
    td.format = format;
    td.sampleDesc.count = samples;
    // A multisampled target is made for rendering only; with one sample it can be bound as a
    // texture too.
    td.bindFlags = samples > 1 ? kBindRenderTarget : kBindRenderTarget | kBindShaderResource;
    Result r = device->CreateTexture2D(&td, nullptr, texture->Put());
    // The result is returned rather than asserted, so a caller can try a format or sample count
    // that may be refused. The view is not touched when the texture fails.
    if (Failed(r)) return r;
    return device->CreateRenderTargetView(texture->Get(), nullptr, view->Put());
}

Ref<CTexture2D> GpuTest::MakeTexture(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                    const void* pixels, std::uint32_t pitch, std::uint32_t mips) {
    STexture2DDesc td;
    td.width = width;
    td.height = height;
    td.mipLevels = mips;
    td.format = format;
    td.bindFlags = kBindShaderResource;
    SSubresourceData data{pixels, pitch, 0};
    Ref<CTexture2D> texture;
    // Pixels are used only for a texture with a single mip level, as the one data record describes
    // one level. Otherwise the texture is made without contents and the caller has to fill it.
    EXPECT_EQ(device->CreateTexture2D(&td, pixels && mips == 1 ? &data : nullptr, texture.Put()), kOk);
    return texture;
}

Image GpuTest::Read(CTexture2D* texture, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    STexture2DDesc sd;
    texture->GetDesc(&sd);
    STexture2DDesc td;
    td.width = w;
    td.height = h;
    td.format = kFormatR8G8B8A8Unorm;
    td.usage = kUsageStaging;
    td.cpuAccessFlags = kCpuAccessRead;
    Ref<CTexture2D> staging;
    Image image;
    EXPECT_EQ(device->CreateTexture2D(&td, nullptr, staging.Put()), kOk);
    if (!staging) return image;
    // The right and bottom ends are exclusive: x = 4 and w = 2 copy columns 4 and 5. The region
    // lands at the origin of the staging texture, so the image starts at its own (0, 0).
    const Box box{x, y, 0, x + w, y + h, 1};
    ctx->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, texture, 0, &box);
    SMappedSubresource mapped;
    EXPECT_EQ(ctx->Map(staging.Get(), 0, kMapRead, 0, &mapped), kOk);
    image.width = w;
    image.height = h;
    image.rgba.resize(std::size_t(w) * h * 4);
    // Mapped rows may be padded to a longer pitch while the image is packed, so each row is copied
    // on its own; a single copy would shift the rows after the first.
    for (std::uint32_t row = 0; row < h; ++row)
        std::memcpy(&image.rgba[std::size_t(row) * w * 4], static_cast<std::uint8_t*>(mapped.data) + row * mapped.rowPitch,
                    w * 4);
    ctx->Unmap(staging.Get(), 0);
    return image;
}

void GpuTest::Clear(std::uint32_t colour) {
    // Undoes the packing, with red in the low byte: 128 becomes 0.502, which an 8-bit target
    // stores as 128 again. Depth and stencil are left alone.
    const float rgba[4] = {float(colour & 0xFF) / 255, float((colour >> 8) & 0xFF) / 255,
                           float((colour >> 16) & 0xFF) / 255, float(colour >> 24) / 255};
    ctx->ClearRenderTargetView(rtv.Get(), rgba);
}

void GpuTest::UseTargets() {
    // Call this again after a test has bound other targets. The viewport and scissor are reset
    // along with them, since either could otherwise still limit drawing to a smaller area.
    CRenderTargetView* views[] = {rtv.Get()};
    ctx->OMSetRenderTargets(1, views, dsv.Get());
    const Viewport vp{0, 0, float(kSize), float(kSize), 0, 1};
    ctx->RSSetViewports(1, &vp);
    const Rect scissor{0, 0, int(kSize), int(kSize)};
    ctx->RSSetScissorRects(1, &scissor);
}

void GpuTest::UsePair(eBuiltinPair pair) {
    const int i = static_cast<int>(pair);
    // Shaders and layout are made on the first use of a pair and kept under its index for later
    // calls.
    if (!m_vs[i]) {
        ASSERT_EQ(device->CreateVertexShader(BuiltinVertexShader(pair), m_vs[i].Put()), kOk);
        ASSERT_EQ(device->CreatePixelShader(BuiltinPixelShader(pair), m_ps[i].Put()), kOk);
        // The three layouts describe vertices of 16, 24 and 36 bytes. In the 24-byte kind the
        // texture coordinate comes first and the position last.
        static const SInputElementDesc k16[] = {{"POSITION", 0, kFormatR32G32B32Float, 0, 0, 0, 0},
                                               {"COLOR", 0, kFormatR8G8B8A8Unorm, 0, 12, 0, 0}};
        static const SInputElementDesc k24[] = {{"POSITION", 0, kFormatR32G32B32Float, 0, 12, 0, 0},
                                               {"COLOR", 0, kFormatR8G8B8A8Unorm, 0, 8, 0, 0},
                                               {"TEXCOORD", 0, kFormatR32G32Float, 0, 0, 0, 0}};
        static const SInputElementDesc k36[] = {{"POSITION", 0, kFormatR32G32B32Float, 0, 0, 0, 0},
                                               {"NORMAL", 0, kFormatR32G32B32Float, 0, 12, 0, 0},
                                               {"COLOR", 0, kFormatR8G8B8A8Unorm, 0, 24, 0, 0},
                                               {"TEXCOORD", 0, kFormatR32G32Float, 0, 28, 0, 0}};
        const SInputElementDesc* elements = pair == eBuiltinPair::kColour     ? k16
                                           : pair == eBuiltinPair::kTextured ? k24
                                                                            : k36;
        // Must agree with the array chosen above: k16 has two elements, k24 three and k36 four.
        const std::uint32_t count = pair == eBuiltinPair::kColour ? 2 : pair == eBuiltinPair::kTextured ? 3 : 4;
        ASSERT_EQ(device->CreateInputLayout(elements, count, BuiltinVertexShader(pair), m_layouts[i].Put()), kOk);
    }
    m_pair = pair;
    ctx->VSSetShader(m_vs[i].Get());
    ctx->PSSetShader(m_ps[i].Get());
    ctx->IASetInputLayout(m_layouts[i].Get());
    // Uploads on each call, so constants changed before UsePair are in force for the next draw.
    // After a later change, call SetConstants again.
    SetConstants();
}

void GpuTest::SetConstants() {
    ctx->UpdateSubresource(m_constants[0].Get(), 0, nullptr, &matrices, 0, 0);
    ctx->UpdateSubresource(m_constants[1].Get(), 0, nullptr, &vertexMaterial, 0, 0);
    ctx->UpdateSubresource(m_constants[2].Get(), 0, nullptr, &lights, 0, 0);
    ctx->UpdateSubresource(m_constants[3].Get(), 0, nullptr, &pixelMaterial, 0, 0);
    Buffer* vsBuffers[] = {m_constants[0].Get(), m_constants[1].Get(), m_constants[2].Get()};
    // One call fills three slots in a row from kMatricesSlot, so the order of the array decides
    // which slot each block gets.
    ctx->VSSetConstantBuffers(kMatricesSlot, 3, vsBuffers);
    Buffer* psBuffers[] = {m_constants[3].Get()};
    ctx->PSSetConstantBuffers(kPixelMaterialSlot, 1, psBuffers);
}

void GpuTest::Draw(const void* vertices, std::uint32_t stride, std::uint32_t count, std::uint32_t topology) {
    // The product is taken in size_t so that a large count cannot wrap around in 32 bits and slip
    // past the check.
    ASSERT_LE(std::size_t(stride) * count, std::size_t(1) << 19) << "more vertices than the buffer holds";
    SMappedSubresource mapped;
    // Discarding gives the buffer fresh contents, so draws already issued keep their vertices
    // although they all use the same buffer.
    ASSERT_EQ(ctx->Map(m_vertices.Get(), 0, kMapWriteDiscard, 0, &mapped), kOk);
    std::memcpy(mapped.data, vertices, std::size_t(stride) * count);
    ctx->Unmap(m_vertices.Get(), 0);
    Buffer* buffers[] = {m_vertices.Get()};
    const std::uint32_t offset = 0;
    // The stride has to be that of the vertex kind the bound layout expects; nothing here compares
    // the two.
    ctx->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
    ctx->IASetPrimitiveTopology(topology);
    ctx->Draw(count, 0);
}

// Uses slot 0 for both texture and sampler, so one texture is bound at a time. The view and
// sampler are held by the fixture and stay until the next call replaces them.
void GpuTest::BindTexture(CTexture2D* texture, const SSamplerDesc& sampler) {
    ASSERT_EQ(device->CreateShaderResourceView(texture, nullptr, m_view.Put()), kOk);
    ASSERT_EQ(device->CreateSamplerState(&sampler, m_sampler.Put()), kOk);
    CShaderResourceView* views[] = {m_view.Get()};
    ctx->PSSetShaderResources(0, 1, views);
    CSamplerState* samplers[] = {m_sampler.Get()};
    ctx->PSSetSamplers(0, 1, samplers);
}

}  // namespace gputest
