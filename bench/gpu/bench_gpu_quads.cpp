// Frames per second for N textured, alpha-blended 64x64 quads into a 1280x720 swap chain,
// headless on whatever renderer the machine has (llvmpipe without a GPU). Each frame clears,
// writes the quads into a discarded dynamic buffer, draws them in one call, presents and waits
// for the frame to finish (a one-pixel read-back), so the rate is what the renderer sustains.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zarnith/platform/gpu/builtin_shaders.h"
#include "zarnith/platform/gpu/swap_chain.h"

namespace {

using namespace platform::gpu;

// Measures complete frames of overlapping sprites, from filling the vertex buffer to reading a
// pixel back. All resources are created and all pipeline state is bound before the timed loop, and
// each frame relies on those bindings still being in place. Inside the loop the CPU expands every
// fixed position into two triangles of this vertex type, already in clip space because the
// matrices are identities. The input layout and the stride depend on this field order and on its
// 24-byte size.
struct Vertex {
    float u, v;
    std::uint32_t colour;
    float x, y, z;
};

constexpr int kWidth = 1280, kHeight = 720, kQuad = 64;

void BM_TexturedQuads(benchmark::State& state) {
    const int quads = int(state.range(0));
    Device* device = nullptr;
    CDeviceContext* ctx = nullptr;
    if (Failed(CreateDevice(kDriverWarp, 0, nullptr, 0, &device, nullptr, &ctx))) {
        state.SkipWithError("no device");
        return;
    }
    Adapter* adapter = nullptr;
    CFactory* factory = nullptr;
    SwapChain* chain = nullptr;
    device->GetAdapter(&adapter);
    adapter->GetFactory(&factory);
    SSwapChainDesc scd;
    scd.width = kWidth;
    scd.height = kHeight;
    factory->CreateSwapChain(device, &scd, &chain);
    CTexture2D* backBuffer = nullptr;
    CRenderTargetView* rtv = nullptr;
    chain->GetBuffer(0, &backBuffer);
    device->CreateRenderTargetView(backBuffer, nullptr, &rtv);

    // A soft round sprite: opaque in the middle, fading out at the edge.
    std::vector<std::uint32_t> texels(kQuad * kQuad);
    for (int y = 0; y < kQuad; ++y)
        for (int x = 0; x < kQuad; ++x) {
            // Alpha falls with the squared distance from (32, 32): 255 at the centre, 192 at 16
            // texels away (d2 = 256, 256 * 255 / 1024 = 63), and 0 from 32 texels on. The d2 >=
            // 1024 case is needed because a corner has d2 = 2048, which would subtract 510 from
            // 255 and wrap the unsigned result.
            const int dx = x - 32, dy = y - 32, d2 = dx * dx + dy * dy;
            const std::uint32_t a = d2 >= 1024 ? 0 : 255 - std::uint32_t(d2 * 255 / 1024);
            texels[y * kQuad + x] = 0x0080C0FFu | (a << 24);
        }
    STexture2DDesc td;
    td.width = td.height = kQuad;
    td.format = kFormatR8G8B8A8Unorm;
    td.bindFlags = kBindShaderResource;
    SSubresourceData init{texels.data(), kQuad * 4, 0};
    CTexture2D* sprite = nullptr;
    CShaderResourceView* srv = nullptr;
    device->CreateTexture2D(&td, &init, &sprite);
    device->CreateShaderResourceView(sprite, nullptr, &srv);
    SSamplerDesc sd;
    sd.filter = kFilterMinMagMipPoint;
    CSamplerState* sampler = nullptr;
    device->CreateSamplerState(&sd, &sampler);
    SBlendDesc bd;
    // New colour is weighted by its alpha and the colour already in the target by one minus that
    // alpha, so overlapping quads depend on the order they are drawn in.
    bd.renderTarget[0] = {true, kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, kBlendSrcAlpha, kBlendInvSrcAlpha,
                          kBlendOpAdd, kColorWriteAll};
    CBlendState* blend = nullptr;
    device->CreateBlendState(&bd, &blend);
    SDepthStencilDesc dsd;
    dsd.depthEnable = false;
    CDepthStencilState* noDepth = nullptr;
    device->CreateDepthStencilState(&dsd, &noDepth);
    SRasterizerDesc rd;
    rd.cullMode = kCullNone;
    // With scissoring on, the rectangle set further down has to cover the whole target, or quads
    // would be cut off.
    rd.scissorEnable = true;
    CRasterizerState* raster = nullptr;
    device->CreateRasterizerState(&rd, &raster);

    CVertexShader* vs = nullptr;
    CPixelShader* ps = nullptr;
    CInputLayout* layout = nullptr;
    device->CreateVertexShader(BuiltinVertexShader(eBuiltinPair::kTextured), &vs);
    device->CreatePixelShader(BuiltinPixelShader(eBuiltinPair::kTextured), &ps);
    // The byte offsets follow Vertex, not the order of this list: u and v at 0, colour at 8, x, y
    // and z at 12. A change to the struct must be made here too.
    const SInputElementDesc elements[] = {{"POSITION", 0, kFormatR32G32B32Float, 0, 12, 0, 0},
                                         {"COLOR", 0, kFormatR8G8B8A8Unorm, 0, 8, 0, 0},
                                         {"TEXCOORD", 0, kFormatR32G32Float, 0, 0, 0, 0}};
    device->CreateInputLayout(elements, 3, BuiltinVertexShader(eBuiltinPair::kTextured), &layout);

    SMatrixConstants matrices{};
    // Steps of 5 hit elements 0, 5, 10 and 15, the diagonal of a 4x4 matrix, which makes all three
    // identities.
    for (int i = 0; i < 16; i += 5) matrices.worldmat[i] = matrices.worldviewmat[i] = matrices.worldviewprojmat[i] = 1;
    SVertexMaterialConstants vmat{};
    SPixelMaterialConstants pmat{};
    Buffer* constants[3] = {};
    const std::uint32_t sizes[3] = {sizeof matrices, sizeof vmat, sizeof pmat};
    const void* data[3] = {&matrices, &vmat, &pmat};
    for (int i = 0; i < 3; ++i) {
        SBufferDesc cb;
        cb.byteWidth = sizes[i];
        cb.bindFlags = kBindConstantBuffer;
        SSubresourceData d{data[i], 0, 0};
        device->CreateBuffer(&cb, &d, &constants[i]);
    }
    SBufferDesc vbd;
    // Six vertices of 24 bytes make 144 bytes per quad, so 10000 quads need 1,440,000 bytes.
    vbd.byteWidth = std::uint32_t(quads) * 6 * sizeof(Vertex);
    vbd.usage = kUsageDynamic;
    vbd.bindFlags = kBindVertexBuffer;
    vbd.cpuAccessFlags = kCpuAccessWrite;
    Buffer* vertices = nullptr;
    device->CreateBuffer(&vbd, nullptr, &vertices);

    STexture2DDesc stagingDesc;
    stagingDesc.width = stagingDesc.height = 1;
    stagingDesc.format = kFormatB8G8R8A8Unorm;
    stagingDesc.usage = kUsageStaging;
    stagingDesc.cpuAccessFlags = kCpuAccessRead;
    CTexture2D* staging = nullptr;
    device->CreateTexture2D(&stagingDesc, nullptr, &staging);

    // Fixed quad positions, spread over the target.
    std::vector<float> positions(std::size_t(quads) * 2);
    // The constant seed gives the same layout on every run, so overlap and therefore blending work
    // stay comparable.
    std::uint32_t seed = 12345;
    for (float& p : positions) {
        seed = seed * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves a 24-bit integer, which a float holds exactly, so the
        // quotient is at least 0 and never rounds up to 1.
        p = float(seed >> 8) / float(1u << 24);
    }

    ctx->OMSetRenderTargets(1, &rtv, nullptr);
    const Viewport vp{0, 0, float(kWidth), float(kHeight), 0, 1};
    ctx->RSSetViewports(1, &vp);
    const Rect scissor{0, 0, kWidth, kHeight};
    ctx->RSSetScissorRects(1, &scissor);
    ctx->RSSetState(raster);
    ctx->OMSetBlendState(blend, nullptr, 0xFFFFFFFF);
    ctx->OMSetDepthStencilState(noDepth, 0);
    ctx->VSSetShader(vs);
    ctx->PSSetShader(ps);
    ctx->IASetInputLayout(layout);
    // The first two constant buffers, matrices and vmat, go to vertex slots 0 and 1; the third,
    // pmat, goes to pixel slot 0.
    ctx->VSSetConstantBuffers(0, 2, constants);
    ctx->PSSetConstantBuffers(0, 1, &constants[2]);
    ctx->PSSetShaderResources(0, 1, &srv);
    ctx->PSSetSamplers(0, 1, &sampler);
    ctx->IASetPrimitiveTopology(kTopologyTriangleList);
    const std::uint32_t stride = sizeof(Vertex), offset = 0;
    ctx->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);

    // Clip space is 2 units across, so 64 pixels are 128 / 1280 = 0.1 wide and 128 / 720, about
    // 0.178, high.
    const float qw = 2.0f * kQuad / kWidth, qh = 2.0f * kQuad / kHeight;
    const float clear[4] = {0.1f, 0.1f, 0.15f, 1};
    for (auto _ : state) {
        ctx->ClearRenderTargetView(rtv, clear);
        SMappedSubresource mapped;
        // Discarding gives up the previous contents, so the loop below has to write every vertex
        // again although the positions never change.
        ctx->Map(vertices, 0, kMapWriteDiscard, 0, &mapped);
        auto* v = static_cast<Vertex*>(mapped.data);
        for (int i = 0; i < quads; ++i) {
            // Scaling by 2 minus the quad's size keeps it inside the target: x0 runs from -1 to
            // just under 0.9, and x1 is 0.1 further right. Clip-space y points up, so y0 is the
            // top edge and y1 lies below it, matching v = 0 and v = 1.
            const float x0 = positions[i * 2] * (2 - qw) - 1, y0 = 1 - positions[i * 2 + 1] * (2 - qh);
            const float x1 = x0 + qw, y1 = y0 - qh;
            const std::uint32_t c = 0xC0FFFFFFu;
            *v++ = {0, 0, c, x0, y0, 0};
            *v++ = {1, 0, c, x1, y0, 0};
            *v++ = {0, 1, c, x0, y1, 0};
            *v++ = {1, 0, c, x1, y0, 0};
            *v++ = {1, 1, c, x1, y1, 0};
            *v++ = {0, 1, c, x0, y1, 0};
        }
        ctx->Unmap(vertices, 0);
        ctx->Draw(std::uint32_t(quads) * 6, 0);
        chain->Present(0, 0);
        const Box one{0, 0, 0, 1, 1, 1};
        ctx->CopySubresourceRegion(staging, 0, 0, 0, 0, backBuffer, 0, &one);
        // The copy is queued after the frame's draws, so mapping its result for reading has to
        // wait for them. Without this the loop could time only the submission of commands.
        ctx->Map(staging, 0, kMapRead, 0, &mapped);
        benchmark::DoNotOptimize(*static_cast<std::uint32_t*>(mapped.data));
        ctx->Unmap(staging, 0);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);

    Object* objects[] = {staging, vertices, constants[0], constants[1], constants[2], layout, ps, vs, raster,
                         noDepth, blend, sampler, srv, sprite, rtv, backBuffer, chain, factory, adapter};
    // The context and the device are not in the array: the context is still needed to unbind the
    // target, and the device goes last.
    for (Object* o : objects) o->Release();
    ctx->OMSetRenderTargets(0, nullptr, nullptr);
    ctx->Release();
    device->Release();
}

// Wall-clock time is used because rendering can run on other threads or on a GPU, which the
// benchmark thread's CPU time would miss; the fps rate is divided by the same clock.
BENCHMARK(BM_TexturedQuads)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
