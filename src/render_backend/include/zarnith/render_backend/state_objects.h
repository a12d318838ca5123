// GPU-layer state objects and the built-in shaders' constant buffers, rebuilt at draw time from
// the back end's render-state block for the groups whose dirty bits are set. One object per group
// exists at a time.
#pragma once

#include <cstdint>

#include "zarnith/platform/gpu/builtin_shaders.h"
#include "zarnith/platform/gpu/gpu_device.h"
#include "zarnith/render_backend/state_block.h"

struct SD3DStateObjects {
    std::uint32_t dirtyGroups = kD3DDirtyAll;  // kD3DDirty* bits; all set at start and on device creation
    platform::gpu::CBlendState* blend = nullptr;
    platform::gpu::CRasterizerState* rasterizer = nullptr;
    platform::gpu::CDepthStencilState* depthStencil = nullptr;
    platform::gpu::CSamplerState* samplers[8] = {};       // one per stage
    platform::gpu::Buffer* matricesBuffer = nullptr;       // 192 bytes, vertex slot 0
    platform::gpu::Buffer* lightsBuffer = nullptr;         // 528 bytes, vertex slot 2
    platform::gpu::Buffer* pixelMaterialBuffer = nullptr;  // 32 bytes, pixel slot 0
    platform::gpu::Buffer* vertexMaterialBuffer = nullptr; // 16 bytes, vertex slot 1
};
extern SD3DStateObjects g_D3DStateObjects;

// Before every draw, after the shaders are bound; builtin is false for a custom shader, whose
// draws leave the built-in constant buffers dirty for the next built-in draw.
void GR_D3D_ApplyStates(bool builtin);
// Device reset and shutdown.
void GR_D3D_ReleaseStates();

// The mappings from the core's numbering onto the GPU layer's, and the descriptions and constant
// blocks the flush builds from a render-state block.
std::uint32_t D3D_MapColourBlend(std::int32_t factor);
std::uint32_t D3D_MapAlphaBlend(std::int32_t factor);
std::uint32_t D3D_MapCompare(std::int32_t func);
std::uint32_t D3D_MapStencilOp(std::int32_t op);
std::uint32_t D3D_MapCullMode(std::int32_t mode);
std::uint32_t D3D_MapFillMode(std::int32_t mode);

platform::gpu::SBlendDesc D3D_BlendDesc(const SD3DRenderStateBlock& block);
platform::gpu::SDepthStencilDesc D3D_DepthStencilDesc(const SD3DRenderStateBlock& block);
platform::gpu::SRasterizerDesc D3D_RasterizerDesc(const SD3DRenderStateBlock& block);
platform::gpu::SSamplerDesc D3D_SamplerDesc(const SD3DRenderStateBlock& block, int stage, std::uint32_t featureLevel);
platform::gpu::SMatrixConstants D3D_MatrixConstants(const SD3DBackendState& state);
platform::gpu::SVertexMaterialConstants D3D_VertexMaterialConstants(const SD3DRenderStateBlock& block);
platform::gpu::SLightingConstants D3D_LightingConstants(const SD3DBackendState& state);
platform::gpu::SPixelMaterialConstants D3D_PixelMaterialConstants(const SD3DRenderStateBlock& block);
