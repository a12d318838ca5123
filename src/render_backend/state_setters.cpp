// The back end's state setters: they store values and raise dirty-group bits, and never touch the
// device (the matrix setters flush the batch first so that queued vertices keep their matrices).
#include <cstring>

#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/render_backend/backend_device.h"
#include "zarnith/render_backend/state_block.h"
#include "zarnith/render_backend/state_objects.h"

// Pipeline state is held as plain CPU values in one shared object: a block of render and sampler
// values, the matrices, the lights and the ambient colour. A setter writes its value and raises
// bits in g_D3DStateObjects.dirtyGroups; GR_D3D_Draw calls GR_D3D_ApplyStates before it draws. The
// matrix setters also recompute the derived products. Save and restore copy the whole block to and
// from one spare slot, which leaves matrices and lights out of it.
SD3DBackendState g_D3DState;

namespace {

// Bits are only added here, so several changes between two draws pile up into one mask. It returns
// void, which lets the switch below end a case with "return MarkDirty(...)".
void MarkDirty(std::uint32_t groups) { g_D3DStateObjects.dirtyGroups |= groups; }

// Channels are taken from the low byte upwards and the top byte is ignored, as alpha is fixed at
// 1: 0x00FF8000 gives 0, 0.502, 1, 1.
void ColourToFloats(std::uint32_t colour, float out[4]) {
    out[0] = float(colour & 0xFF) / 255.0f;
    out[1] = float((colour >> 8) & 0xFF) / 255.0f;
    out[2] = float((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

// Float states travel as the bit pattern of a float in an integer: 0x3F800000 gives 1.0, where a
// numeric cast would give 1065353216. The memcpy avoids breaking the aliasing rules.
float AsFloat(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The index is not checked here, so callers must have limited it to 0..7. Range and enabled flag
// are left as they were.
void SetLight(int index, int kind, float x, float y, float z, std::uint32_t colour) {
    SD3DLight& light = g_D3DState.lights[index];
    light.kind = kind;
    ColourToFloats(colour, light.colour);
    light.vector[0] = x, light.vector[1] = y, light.vector[2] = z;
    MarkDirty(kD3DDirtyLights);
}

}  // namespace

void GR_D3D_GetMatrix(int slot, SMatrix44* out) { *out = g_D3DState.matrices[slot]; }

void GR_D3D_SetMatrices(const SMatrix44* world, const SMatrix44* view, const SMatrix44* projection) {
    if (!GR_D3D_Device) return;
    // The flush must come before the first write below, since GR_D3D_Draw would otherwise see the
    // new matrices with the old vertices.
    GR_D3D_FlushVerts();
    SMatrix44* m = g_D3DState.matrices;
    if (view) m[kMatrixView] = *view;
    if (projection) m[kMatrixProjection] = *projection;
    if (world) m[kMatrixWorld] = *world;
    // World-view does not depend on the projection, so a call that passes only a projection keeps
    // the stored product. The full product below depends on all three and is redone each time.
    if (world || view) Matrix_Multiply(&m[kMatrixWorldView], m[kMatrixWorld], m[kMatrixView]);
    Matrix_Multiply(&m[kMatrixWorldViewProjection], m[kMatrixWorldView], m[kMatrixProjection]);
    MarkDirty(kD3DDirtyMatrices);
    Shader_UploadMatrices(m);
}

void GR_D3D_SetMatrix(int slot, const SMatrix44& matrix) {
    if (!GR_D3D_Device) return;
    GR_D3D_FlushVerts();
    SMatrix44* m = g_D3DState.matrices;
    // Writing one of the two derived slots has no lasting effect, because both products are
    // recomputed right after.
    m[slot] = matrix;
    Matrix_Multiply(&m[kMatrixWorldView], m[kMatrixWorld], m[kMatrixView]);
    Matrix_Multiply(&m[kMatrixWorldViewProjection], m[kMatrixWorldView], m[kMatrixProjection]);
    MarkDirty(kD3DDirtyMatrices);
    Shader_UploadMatrices(m);
}

void GR_D3D_SetMatrixDirty(int slot, const SMatrix44& matrix) {
    GR_D3D_SetMatrix(slot, matrix);
    // This runs even when there is no device and GR_D3D_SetMatrix has returned early.
    GR_MarkMatricesDirty();
}

void GR_D3D_SetRenderState(int id, std::uint32_t value) {
    SD3DRenderStateBlock& b = g_D3DState.block;
    const std::int32_t word = static_cast<std::int32_t>(value);
    const std::uint8_t flag = value != 0;
    switch (id) {
        case kRS_ZEnable:
            b.depthTest = flag;
            // Outside the layer model, depth writing follows depth testing, so order matters:
            // kRS_ZWriteEnable 0 followed by kRS_ZEnable 1 ends with writing on.
            if (!g_D3DState.layerModel) b.depthWrite = flag;
            return MarkDirty(kD3DDirtyDepthStencil);
        case kRS_FillMode: b.fillMode = word; return MarkDirty(kD3DDirtyRasterizer);
        case kRS_ZWriteEnable: b.depthWrite = flag; return MarkDirty(kD3DDirtyDepthStencil);
        // Alpha testing is done in the pixel shader, hence the constants group. GR_D3D_Draw also
        // reads this flag when it decides whether the plain pixel shader will do.
        case kRS_AlphaTestEnable: b.alphaTest = flag; return MarkDirty(kD3DDirtyPixelConstants);
        case kRS_SrcBlend: b.srcBlend = word; return MarkDirty(kD3DDirtyBlend);
        case kRS_DestBlend: b.destBlend = word; return MarkDirty(kD3DDirtyBlend);
        case kRS_SrcBlendAlpha: b.srcBlendAlpha = word; return MarkDirty(kD3DDirtyBlend);
        case kRS_DestBlendAlpha: b.destBlendAlpha = word; return MarkDirty(kD3DDirtyBlend);
        case kRS_CullMode: b.cullMode = word; return MarkDirty(kD3DDirtyRasterizer);
        case kRS_ZFunc: b.depthFunc = word; return MarkDirty(kD3DDirtyDepthStencil);
        case kRS_AlphaRef: b.alphaRef = word; return MarkDirty(kD3DDirtyPixelConstants);
        case kRS_AlphaBlendEnable: b.blendEnable = flag; return MarkDirty(kD3DDirtyBlend);
        case kRS_FogEnable: b.fogEnable = flag; return MarkDirty(kD3DDirtyPixelConstants | kD3DDirtyVertexConstants);
        case kRS_FogColor: b.fogColour = value; return MarkDirty(kD3DDirtyPixelConstants);
        case kRS_FogStart: b.fogStart = AsFloat(value); return MarkDirty(kD3DDirtyVertexConstants);
        case kRS_FogEnd: b.fogEnd = AsFloat(value); return MarkDirty(kD3DDirtyVertexConstants);
        case kRS_Lighting:
            // The mirror must change together with the block: PairForStride and PairForUsage read
            // the mirror to pick the lit or the unlit pair.
            b.lighting = g_D3DState.lightingMirror = flag;
            return MarkDirty(kD3DDirtyVertexConstants);
        case kRS_ColorWriteEnable: b.colourWriteMask = word; return MarkDirty(kD3DDirtyBlend);
        case kRS_StencilEnable: b.stencilEnable = flag; return MarkDirty(kD3DDirtyDepthStencil);
        case kRS_StencilFail: b.stencilFail = word; return MarkDirty(kD3DDirtyDepthStencil);
        case kRS_StencilZFail: b.stencilDepthFail = word; return MarkDirty(kD3DDirtyDepthStencil);
        case kRS_StencilPass: b.stencilPass = word; return MarkDirty(kD3DDirtyDepthStencil);
        case kRS_StencilFunc: b.stencilFunc = word; return MarkDirty(kD3DDirtyDepthStencil);
        case kRS_StencilRef: b.stencilRef = word; return MarkDirty(kD3DDirtyDepthStencil);
        case kRS_StencilReadMask: b.stencilReadMask = word; return MarkDirty(kD3DDirtyDepthStencil);
        case kRS_StencilWriteMask: b.stencilWriteMask = word; return MarkDirty(kD3DDirtyDepthStencil);
        default: return;  // the rest never reach the device
    }
}

void GR_D3D_SetSamplerState(int stage, int id, std::uint32_t value) {
    if (stage < 0 || stage >= 8) return;
    SD3DRenderStateBlock& b = g_D3DState.block;
    const std::int32_t word = static_cast<std::int32_t>(value);
    switch (id) {
        case kSS_MagFilter: b.magFilter[stage] = word; break;
        case kSS_MinFilter: b.minFilter[stage] = word; break;
        case kSS_AddressU: b.addressU[stage] = word; break;
        case kSS_AddressV: b.addressV[stage] = word; break;
        case kSS_MipFilter: b.mipFilter[stage] = word; break;
        case kSS_MinMip: b.minMip[stage] = AsFloat(value); break;
        case kSS_MaxMip: b.maxMip[stage] = AsFloat(value); break;
        case kSS_MipBias: b.mipBias[stage] = AsFloat(value); break;
        case kSS_MaxAniso: b.maxAniso[stage] = word; break;
        default: return;  // mip-mapping is decided when a texture is bound
    }
    // Only a stage with a texture bound builds its sampler; binding one later applies these.
    if (g_D3DTextures.stages[stage]) MarkDirty(kD3DDirtySampler0 << stage);
}

// Only the fields named here are reset. Depth writing, fog, alpha test, stencil and sampler values
// keep what they had.
void GR_D3D_ResetRenderStates() {
    SD3DRenderStateBlock& b = g_D3DState.block;
    b.srcBlend = b.srcBlendAlpha = 2;
    b.destBlend = b.destBlendAlpha = 1;
    b.blendEnable = 0;
    b.depthTest = 1;
    b.lighting = g_D3DState.lightingMirror = 1;
    b.cullMode = 0;
    b.fillMode = 3;
    MarkDirty(kD3DDirtyAllStates);
}

// There is one slot and no stack: a second save overwrites the first.
void GR_D3D_SaveRenderStates() { g_D3DState.saved = g_D3DState.block; }

void GR_D3D_RestoreRenderStates() {
    g_D3DState.block = g_D3DState.saved;
    // The mirror lies outside the block, so the copy above does not bring it back.
    g_D3DState.lightingMirror = g_D3DState.block.lighting;
    MarkDirty(kD3DDirtyAllStates);
}

void GR_D3D_SetDirectionalLight(int index, float x, float y, float z, std::uint32_t colour) {
    // The cast turns a negative index into a huge one, so one comparison rejects both ends: -1
    // becomes 4294967295.
    if (static_cast<unsigned>(index) > 7) return;
    SetLight(index, 0, x, y, z, colour);
}

void GR_D3D_SetPointLight(int index, float x, float y, float z, float range, std::uint32_t colour) {
    if (static_cast<unsigned>(index) > 7) return;
    // SetLight does not take the range, so it is stored separately, before the lights are marked
    // dirty.
    g_D3DState.lights[index].range = range;
    SetLight(index, 1, x, y, z, colour);
}

void GR_D3D_EnableLight(int index, std::uint8_t enabled) {
    if (static_cast<unsigned>(index) > 7) return;
    g_D3DState.lights[index].enabled = enabled;
    MarkDirty(kD3DDirtyLights);
}

void GR_D3D_SetAmbientLight(std::uint32_t colour) {
    ColourToFloats(colour, g_D3DState.ambient);
    MarkDirty(kD3DDirtyLights);
}

// No group is marked, as the flag only changes how later kRS_ZEnable calls treat depth writing.
void GR_D3D_SetLayerModel(bool layerModel) { g_D3DState.layerModel = layerModel; }
