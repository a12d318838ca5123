// The back end's texture record: what texture pages, surfaces, fonts and sprites hold. Both back
// ends make and free these records; the core reads sizes and flags and writes the mipmap fields of
// pages it loads. The GPU copy behind `resources` belongs to the back end alone.
#pragma once

#include <cstdint>

struct SD3DTextureResources;

// Creation flags of GR_D3D_CreateTexture.
constexpr std::uint32_t kTexCreateRenderTarget = 0x2;
constexpr std::uint32_t kTexCreateDepth = 0x4;       // with a render target: a depth buffer too
constexpr std::uint32_t kTexCreateMipmap = 0x20;     // marked for mipmapping
constexpr std::uint32_t kTexCreateKeep = 0x40;       // kept by a flush of all non-kept textures

// Record flags.
constexpr std::uint32_t kTexNoScale = 0x2;         // exempt from the texture global scale
constexpr std::uint32_t kTexMipmapMark = 0x10;     // marked for mipmapping
constexpr std::uint32_t kTexHasGpuCopy = 0x80;     // the GPU copy exists
constexpr std::uint32_t kTexKeep = 0x100;          // kept by a flush of all non-kept textures
constexpr std::uint32_t kTexHasDepth = 0x200;      // render target with a depth buffer

// Back-end format codes: 6 is 32-bit RGBA, 11 16-bit 5:6:5.
constexpr std::int32_t kTexFormatRGBA = 6;
constexpr std::int32_t kTexFormatR16F = 9;
constexpr std::int32_t kTexFormatR32F = 10;
constexpr std::int32_t kTexFormat565 = 11;

struct STexture {
    std::int32_t format = kTexFormatRGBA;         // back-end format code
    std::int32_t width = 0;                       // pixels
    std::int32_t height = 0;
    std::int32_t mipCount = 0;                    // extra mip levels wanted; 0: the full chain
    std::int32_t textureId = -1;                  // owning texture page, -1 none
    std::uint32_t flags = 0;                      // kTex* record flags
    SD3DTextureResources* resources = nullptr;    // the GPU copy; null when none
    std::uint8_t* pixels = nullptr;               // CPU copy, width x height x 4 (+16) bytes; null none
    const std::uint8_t* image = nullptr;          // image blob the texture decodes from; null none
    std::int32_t imageSize = 0;                   // its byte size
    STexture* next = nullptr;                     // list of all textures, newest first
};

// What a creation reports back to its caller.
struct STextureInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitsPerPixel = 0;  // 32 for format 6, else 16
    std::int32_t format = 0;
};
