/*
 * Turns the back end's plain render state into device state objects and the built-in shaders'
 * constant buffers. The mapping functions convert state numbers to device values, and the
 * description and constants functions build whole structures from them without touching the
 * device. GR_D3D_ApplyStates ties them together: it reads the dirty bits in g_D3DStateObjects,
 * rebuilds and binds just the marked groups, then clears their bits. A change to the state
 * therefore reaches the device only if its group is marked before the next apply.
 */
#include "zarnith/render_backend/state_objects.h"

#include <cstring>

#include "zarnith/render_backend/backend_device.h"

using namespace platform::gpu;

SD3DStateObjects g_D3DStateObjects;

// Accepted factors already carry Direct3D's own numbers and pass straight through. The rest, such
// as the unassigned 12 and 13, become zero, so that term drops out of the blend.
std::uint32_t D3D_MapColourBlend(std::int32_t factor) {
    if ((factor >= 2 && factor <= 11) || factor == 14 || factor == 15) return std::uint32_t(factor);
    return kBlendZero;
}

// Colour factors have no meaning for alpha: source and destination colour become their alphas.
std::uint32_t D3D_MapAlphaBlend(std::int32_t factor) {
    // A factor of 3, source colour, passes unchanged through the colour mapping but becomes source
    // alpha here. Factors that are legal for alpha keep their number.
    switch (factor) {
        case 3: return kBlendSrcAlpha;
        case 4: return kBlendInvSrcAlpha;
        case 9: return kBlendDestAlpha;
        case 10: return kBlendInvDestAlpha;
        case 2: case 5: case 6: case 7: case 8: case 11: case 14: case 15: return std::uint32_t(factor);
        default: return kBlendZero;
    }
}

// Direct3D numbers "always" as 8, so 8 arrives there by the fallback, and so does an unset 0,
// which lets everything pass.
std::uint32_t D3D_MapCompare(std::int32_t func) {
    return (func >= 1 && func <= 7) ? std::uint32_t(func) : kCompareAlways;
}

// Keep is 1 in Direct3D, so 0, 1 and anything above 8 leave the stencil value alone.
std::uint32_t D3D_MapStencilOp(std::int32_t op) { return (op >= 2 && op <= 8) ? std::uint32_t(op) : kStencilKeep; }

// These numbers are not Direct3D's, which count none, front and back from 1, so the value cannot
// be passed through as it is.
std::uint32_t D3D_MapCullMode(std::int32_t mode) {
    if (mode == 1) return kCullFront;
    if (mode == 2) return kCullBack;
    return kCullNone;
}

std::uint32_t D3D_MapFillMode(std::int32_t mode) { return (mode == 1 || mode == 2) ? kFillWireframe : kFillSolid; }

SBlendDesc D3D_BlendDesc(const SD3DRenderStateBlock& b) {
    SBlendDesc desc;
    // Only entry 0 is filled in. Direct3D applies it to all targets unless independent blending is
    // turned on.
    SRenderTargetBlendDesc& rt = desc.renderTarget[0];
    rt.blendEnable = b.blendEnable != 0;
    rt.srcBlend = D3D_MapColourBlend(b.srcBlend);
    rt.destBlend = D3D_MapColourBlend(b.destBlend);
    rt.blendOp = kBlendOpAdd;
    rt.srcBlendAlpha = D3D_MapAlphaBlend(b.srcBlendAlpha);
    rt.destBlendAlpha = D3D_MapAlphaBlend(b.destBlendAlpha);
    rt.blendOpAlpha = kBlendOpAdd;
    // One bit for each of the four channels; higher bits are dropped.
    rt.renderTargetWriteMask = std::uint8_t(b.colourWriteMask & 0xF);
    return desc;
}

SDepthStencilDesc D3D_DepthStencilDesc(const SD3DRenderStateBlock& b) {
    SDepthStencilDesc desc;
    desc.depthEnable = b.depthTest != 0;
    desc.depthWriteMask = b.depthWrite ? kDepthWriteAll : kDepthWriteZero;
    desc.depthFunc = D3D_MapCompare(b.depthFunc);
    desc.stencilEnable = b.stencilEnable != 0;
    // The masks are cut to the stencil buffer's eight bits, so 0xFFFFFFFF becomes 0xFF.
    desc.stencilReadMask = std::uint8_t(b.stencilReadMask);
    desc.stencilWriteMask = std::uint8_t(b.stencilWriteMask);
    desc.frontFace = {D3D_MapStencilOp(b.stencilFail), D3D_MapStencilOp(b.stencilDepthFail),
                      D3D_MapStencilOp(b.stencilPass), D3D_MapCompare(b.stencilFunc)};
    // The state block has one set of stencil settings, so triangles facing either way are treated
    // alike.
    desc.backFace = desc.frontFace;
    return desc;
}

SRasterizerDesc D3D_RasterizerDesc(const SD3DRenderStateBlock& b) {
    SRasterizerDesc desc;
    desc.fillMode = D3D_MapFillMode(b.fillMode);
    desc.cullMode = D3D_MapCullMode(b.cullMode);
    desc.frontCounterClockwise = false;
    desc.depthBias = 0;
    desc.depthClipEnable = true;
    // The scissor test is on in every rasterizer state, so a scissor rectangle covering the drawn
    // area must be set; an empty one would cut everything away.
    desc.scissorEnable = true;
    desc.multisampleEnable = false;
    desc.antialiasedLineEnable = false;
    return desc;
}

SSamplerDesc D3D_SamplerDesc(const SD3DRenderStateBlock& b, int stage, std::uint32_t featureLevel) {
    SSamplerDesc desc;
    // A mip filter of 2 selects anisotropic filtering for the whole sampler, and the stage's min
    // and mag settings are then ignored.
    if (b.mipFilter[stage] == 2) {
        desc.filter = kFilterAnisotropic;
    } else {
        // Builds Direct3D's filter number from its linear bits: min, mag and mip all 1 give 0x10 +
        // 0x4 + 0x1 = 0x15, fully linear, while a mip of 0 gives 0x14, which takes the nearest
        // level.
        desc.filter = (b.magFilter[stage] == 1 ? 0x4u : 0u) | (b.minFilter[stage] == 1 ? 0x10u : 0u) |
                      (b.mipFilter[stage] == 1 ? 0x1u : 0u);
    }
    desc.addressU = b.addressU[stage] ? kAddressClamp : kAddressWrap;
    desc.addressV = b.addressV[stage] ? kAddressClamp : kAddressWrap;
    desc.addressW = kAddressClamp;
    desc.mipLodBias = b.mipBias[stage];
    desc.maxAnisotropy = std::uint32_t(b.maxAniso[stage]);
    desc.comparisonFunc = kCompareNever;
    for (float& c : desc.borderColor) c = 0.0f;
    desc.minLod = b.minMip[stage];
    // At feature level 9_3 and below the stage's maxMip is not used; the largest float stands for
    // no upper limit.
    desc.maxLod = featureLevel <= kFeatureLevel9_3 ? 3.4028235e38f : b.maxMip[stage];
    return desc;
}

SMatrixConstants D3D_MatrixConstants(const SD3DBackendState& state) {
    SMatrixConstants c;
    const SMatrix44* m = state.matrices;
    SMatrix44 wvp;
    // Only this product is worked out here. m[3] is copied ready-made as worldviewmat, so it must
    // be up to date before the matrices are marked dirty. The order of the operands matters, as
    // matrix products do not commute.
    Matrix_Multiply(&wvp, m[3], m[1]);
    std::memcpy(c.worldmat, m[2].m, sizeof c.worldmat);
    std::memcpy(c.worldviewmat, m[3].m, sizeof c.worldviewmat);
    std::memcpy(c.worldviewprojmat, wvp.m, sizeof c.worldviewprojmat);
    return c;
}

SVertexMaterialConstants D3D_VertexMaterialConstants(const SD3DRenderStateBlock& b) {
    SVertexMaterialConstants c;
    c.lightingenable = b.lighting ? 1 : 0;
    c.fogenable = b.fogEnable;
    c.fogstart = b.fogStart;
    const float range = b.fogEnd - b.fogStart;
    // A fog from 10 to 50 gives 1/40 = 0.025. When the end is not beyond the start, 1 is used,
    // which avoids a division by zero and a negative scale.
    c.rcpfogrange = range > 0.0f ? 1.0f / range : 1.0f;
    return c;
}

SLightingConstants D3D_LightingConstants(const SD3DBackendState& state) {
    SLightingConstants c;
    std::memcpy(c.ambientcol, state.ambient, sizeof c.ambientcol);
    // Black, so a slot that holds it adds no light even if the shader goes through all eight.
    const SLightSlot unused = {{0.0f, 1.0f, 0.0f}, 1.0f, {0.0f, 0.0f, 0.0f, 0.0f}};
    for (int i = 0; i < 8; ++i) {
        const SD3DLight& light = state.lights[i];
        // Both arrays are reset before the light is looked at, because a light fills only one of
        // them at its own index. Light 3 of a nonzero kind goes to m_pointlights[3], and
        // m_dirlights[3] stays black.
        c.m_dirlights[i] = unused;
        c.m_pointlights[i] = unused;
        if (!light.enabled) continue;
        SLightSlot& slot = light.kind == 0 ? c.m_dirlights[i] : c.m_pointlights[i];
        std::memcpy(slot.posdir, light.vector, sizeof slot.posdir);
        slot.range = light.range;
        std::memcpy(slot.diffusecol, light.colour, sizeof slot.diffusecol);
    }
    return c;
}

SPixelMaterialConstants D3D_PixelMaterialConstants(const SD3DRenderStateBlock& b) {
    SPixelMaterialConstants c{};
    c.fogenable = b.fogEnable;
    // The lowest byte is the first channel: 0x00FF8000 gives 0, 128/255 (about 0.502) and 1. The
    // top byte is not used.
    c.fogcol[0] = float(b.fogColour & 0xFF) * (1.0f / 255.0f);
    c.fogcol[1] = float((b.fogColour >> 8) & 0xFF) * (1.0f / 255.0f);
    c.fogcol[2] = float((b.fogColour >> 16) & 0xFF) * (1.0f / 255.0f);
    c.alphatestenable = b.alphaTest;
    c.alpharef = float(b.alphaRef) / 255.0f;
    return c;
}

namespace {

template <typename T>
void ReleaseObject(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// Creates the buffer on first use, replaces its contents whole and binds it to its slot (as none
// when it could not be made).
template <typename Constants>
void Upload(Buffer*& buffer, const Constants& data, bool pixelStage, std::uint32_t slot) {
    if (!buffer) {
        SBufferDesc desc;
        // Direct3D wants constant buffer sizes in multiples of 16 bytes, so each constants
        // structure passed here must keep to that.
        desc.byteWidth = sizeof data;
        desc.usage = kUsageDefault;
        desc.bindFlags = kBindConstantBuffer;
        desc.cpuAccessFlags = 0;
        GR_D3D_CheckResult(GR_D3D_Device->CreateBuffer(&desc, nullptr, &buffer), "GR_D3D_Device->CreateBuffer",
                           __FILE__, __LINE__);
    }
    if (buffer) GR_D3D_Context->UpdateSubresource(buffer, 0, nullptr, &data, 0, 0);
    if (pixelStage)
        GR_D3D_Context->PSSetConstantBuffers(slot, 1, &buffer);
    else
        GR_D3D_Context->VSSetConstantBuffers(slot, 1, &buffer);
}

// Sends just the groups marked in dirty and leaves the bits alone; GR_D3D_ApplyStates clears them
// afterwards.
void UploadConstants(SD3DStateObjects& o, std::uint32_t dirty) {
    if (dirty & kD3DDirtyMatrices) Upload(o.matricesBuffer, D3D_MatrixConstants(g_D3DState), false, kMatricesSlot);
    if (dirty & kD3DDirtyVertexConstants)
        Upload(o.vertexMaterialBuffer, D3D_VertexMaterialConstants(g_D3DState.block), false, kVertexMaterialSlot);
    if (dirty & kD3DDirtyLights) Upload(o.lightsBuffer, D3D_LightingConstants(g_D3DState), false, kLightsSlot);
    if (dirty & kD3DDirtyPixelConstants)
        Upload(o.pixelMaterialBuffer, D3D_PixelMaterialConstants(g_D3DState.block), true, kPixelMaterialSlot);
}

}  // namespace

// To be called before a draw, with builtin telling whether a built-in shader pair draws. The fixed
// states are applied either way, constants only for a built-in pair.
void GR_D3D_ApplyStates(bool builtin) {
    SD3DStateObjects& o = g_D3DStateObjects;
    // Without a device the bits are kept, so the changes are applied once there is one.
    if (!o.dirtyGroups || !GR_D3D_Device) return;
    const SD3DRenderStateBlock& b = g_D3DState.block;
    if (builtin) UploadConstants(o, o.dirtyGroups);

    if (o.dirtyGroups & kD3DDirtyBlend) {
        ReleaseObject(o.blend);
        const SBlendDesc desc = D3D_BlendDesc(b);
        GR_D3D_CheckResult(GR_D3D_Device->CreateBlendState(&desc, &o.blend), "GR_D3D_Device->CreateBlendState",
                           __FILE__, __LINE__);
        // The constant blend factor is zero throughout, so blend factor 14 acts as zero and 15 as
        // one.
        const float factor[4] = {0, 0, 0, 0};
        GR_D3D_Context->OMSetBlendState(o.blend, factor, 0xFFFFFFFF);
    }
    if (o.dirtyGroups & kD3DDirtyDepthStencil) {
        ReleaseObject(o.depthStencil);
        const SDepthStencilDesc desc = D3D_DepthStencilDesc(b);
        GR_D3D_CheckResult(GR_D3D_Device->CreateDepthStencilState(&desc, &o.depthStencil),
                           "GR_D3D_Device->CreateDepthStencilState", __FILE__, __LINE__);
        // The stencil reference is not part of the object but is sent only here, so changing it
        // has to mark this group too.
        GR_D3D_Context->OMSetDepthStencilState(o.depthStencil, std::uint32_t(b.stencilRef));
    }
    if (o.dirtyGroups & kD3DDirtyRasterizer) {
        ReleaseObject(o.rasterizer);
        const SRasterizerDesc desc = D3D_RasterizerDesc(b);
        GR_D3D_CheckResult(GR_D3D_Device->CreateRasterizerState(&desc, &o.rasterizer),
                           "GR_D3D_Device->CreateRasterizerState", __FILE__, __LINE__);
        GR_D3D_Context->RSSetState(o.rasterizer);
    }
    if (o.dirtyGroups & kD3DDirtySamplers) {
        // Ends as the highest dirty stage. With stages 1 and 4 dirty it is 4, and the bind below
        // covers slots 0 to 4, the unchanged ones with the samplers they already have.
        int last = -1;
        for (int stage = 0; stage < 8; ++stage) {
            const std::uint32_t bit = kD3DDirtySampler0 << stage;
            if (!(o.dirtyGroups & bit)) continue;
            ReleaseObject(o.samplers[stage]);
            const SSamplerDesc desc = D3D_SamplerDesc(b, stage, g_D3DDeviceState.featureLevel);
            GR_D3D_CheckResult(GR_D3D_Device->CreateSamplerState(&desc, &o.samplers[stage]), "", "", 0);
            // Each sampler bit is cleared as it is handled, because the mask at the end for a
            // built-in draw keeps the sampler bits.
            o.dirtyGroups &= ~bit;
            last = stage;
        }
        GR_D3D_Context->PSSetSamplers(0, std::uint32_t(last + 1), o.samplers);
    }
    // A custom shader's draw leaves the built-in buffers to be filled when a built-in pair next draws.
    o.dirtyGroups &= builtin ? kD3DDirtySamplers : (kD3DDirtyMatrices | kD3DDirtyPixelConstants |
                                                     kD3DDirtyVertexConstants | kD3DDirtyLights);
}

// Leaves dirtyGroups as it is. The objects come back only for groups marked dirty, so after a
// release every group must be marked before drawing goes on.
void GR_D3D_ReleaseStates() {
    SD3DStateObjects& o = g_D3DStateObjects;
    ReleaseObject(o.matricesBuffer);
    ReleaseObject(o.blend);
    ReleaseObject(o.depthStencil);
    ReleaseObject(o.rasterizer);
    for (CSamplerState*& sampler : o.samplers) ReleaseObject(sampler);
    ReleaseObject(o.pixelMaterialBuffer);
    ReleaseObject(o.vertexMaterialBuffer);
    ReleaseObject(o.lightsBuffer);
}
