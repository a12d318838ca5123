// The back end's textures: their GPU copies, the sampler stages, the render-target stack and the
// default and back-buffer textures. Main thread only.
#pragma once

#include <cstdint>

#include "zarnith/graphics/texture_record.h"
#include "zarnith/platform/gpu/gpu_device.h"

// The GPU copy of a texture.
struct SD3DTextureResources {
    platform::gpu::STexture2DDesc desc;                    // of `texture`
    platform::gpu::CTexture2D* texture = nullptr;           // sampled (resolved) texture
    platform::gpu::CShaderResourceView* view = nullptr;
    platform::gpu::CTexture2D* multisampled = nullptr;      // drawn into when multisampling
    platform::gpu::CRenderTargetView* target = nullptr;     // render targets only
    platform::gpu::CTexture2D* depthTexture = nullptr;      // render targets with a depth buffer
    platform::gpu::CDepthStencilView* depth = nullptr;
    std::uint32_t flags = 0;                               // kRes* below
};
constexpr std::uint32_t kResMultisampleNewer = 0x1;  // the multisampled texture has newer contents
constexpr std::uint32_t kResMultisampled = 0x2;
constexpr std::uint32_t kResMipCapable = 0x4;
constexpr std::uint32_t kResHasMips = 0x8;

constexpr int kTextureStages = 8;
constexpr int kTargetLevels = 8;
constexpr int kTargetSlots = 4;
// The largest side a texture can be made with, whatever the device says.
constexpr int kTextureSideLimit = 16384;

struct SD3DTargetLevel {
    STexture* slots[kTargetSlots] = {};  // colour targets; null none
    STexture* depthOwner = nullptr;       // whose depth buffer is bound; null none
};

struct SD3DTextures {
    STexture* all = nullptr;                       // every texture made and not freed, newest first
    STexture* stages[kTextureStages] = {};         // bound per sampler stage; null: the default texture
    SD3DTargetLevel levels[kTargetLevels];         // the render-target stack
    int level = 0;                                 // its current level
    std::uint64_t textureSwitches = 0;             // stage binds, for the statistics
    std::uint32_t lastClearColour = 0;             // diagnostics
    std::uint64_t clearCount = 0;                  // diagnostics
};
extern SD3DTextures g_D3DTextures;

// Makes the GPU copy when needed. Mip modes: -1 no preference, 0 off, 1 on, 2 only for textures
// marked for mipmapping. With pixels, those are the source in place of the texture's blob.
void GR_D3D_EnsureTextureResources(STexture* texture, bool resolve, int mipMode, const void* pixels = nullptr,
                                   int width = 0, int height = 0);
// Binds the current level's targets (the swap chain's view when it has none).
void GR_D3D_ApplyRenderTargets();
void GR_D3D_CreateDefaultTexture();
void GR_D3D_CreateBackBufferTexture();
// Device reset: every GPU copy goes; they are made again when next needed.
void GR_D3D_ReleaseAllTextureCopies();
// Mip levels a texture of that size gets when mipmapped: the full chain, or mipCount + 1 when
// mipCount > 0 and the chain is long enough.
int GR_D3D_MipLevelCount(int width, int height, int mipCount);
// One mip level from the one above it (RGBA bytes), per channel truncated averages.
void GR_D3D_BuildMipLevel(const std::uint8_t* source, int sourceWidth, int sourceHeight, std::uint8_t* target);
