// Texture records and their GPU copies. Images stay in their stored form until a copy is needed;
// copies are made on first use and may be dropped at any time, then made again from the CPU copy
// or the blob.
#include <algorithm>
#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/render_backend/backend_device.h"
#include "zarnith/render_backend/textures.h"
#include "zarnith/render_backend/vertex_batch.h"

using namespace platform::gpu;

// Texture records are kept in one linked list, and each holds an encoded image, a CPU pixel array,
// or neither, which marks it as a render target. GR_D3D_EnsureTextureResources is the way to a GPU
// copy: it drops a copy whose mip levels no longer suit the request, has SetupD3DTexture build a
// new one, and resolves multisampled targets. Edits go to the CPU pixels first and then to the
// copy if there is one. Releasing drops only the copy; GR_D3D_FreeSurface ends the record itself.
SD3DTextures g_D3DTextures;

namespace {

// Reports a failed call with its place in the source. The code carries on after it, which is why
// the pointers a call should have filled are tested separately.
#define CHECK(call, name) GR_D3D_CheckResult((call), name, __FILE__, __LINE__)

// The magics are written for ReadU32, which puts the first byte lowest: the bytes 52 41 57 20 read
// as 0x20574152.
constexpr std::uint32_t kMagicRaw = 0x20574152;  // "RAW "
constexpr std::uint32_t kMagicPng = 0x474E5089;  // 89 "PNG"
// Four 32-bit fields: magic, width, height and format code, with the pixels straight after.
constexpr std::uint32_t kRawHeader = 16;

struct SFormat {
    std::uint32_t dxgi;
    int bytes;  // per pixel; 0 for block-compressed and unknown formats
};

// The byte count becomes the row pitch in UploadLevels: code 11 has 2 bytes, so a row of 100
// pixels takes 200.
SFormat FormatOf(int code) {
    switch (code) {
        case 1: case 2: return {kFormatBC1Unorm, 0};
        case 3: case 4: return {kFormatBC2Unorm, 0};
        case 5: return {kFormatBC3Unorm, 0};
        case 6: return {kFormatR8G8B8A8Unorm, 4};
        case 9: return {kFormatR16Float, 2};
        case 10: return {kFormatR32Float, 4};
        case 11: return {kFormatB5G6R5Unorm, 2};
        default: return {kFormatUnknown, 0};
    }
}

// Assembling single bytes works at any alignment and on any byte order, which matters for a
// pointer into the middle of a blob.
std::uint32_t ReadU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// A "RAW " header whose pixels all lie in the blob: width, height and format code.
bool ReadRawHeader(const std::uint8_t* image, std::int64_t size, int* width, int* height, int* format) {
    // The size is tested before any field is read. The outputs are written only on success, so a
    // caller's defaults survive a bad header.
    if (size < std::int64_t(kRawHeader)) return false;
    const std::uint32_t w = ReadU32(image + 4), h = ReadU32(image + 8);
    // Only the stored value 1 means 5:6:5; any other value is read as RGBA.
    const int code = ReadU32(image + 12) == 1 ? kTexFormat565 : kTexFormatRGBA;
    // Used for the room check below: a 10 x 10 RGBA image needs 416 bytes with its header, (416 -
    // 16) / 4 / 10 = 10 rows. With 415 bytes the division gives 9 and the image is refused.
    const std::uint64_t bytes = code == kTexFormat565 ? 2 : 4;
    // The upper limits keep the conversion to int from turning negative, and the zero test keeps
    // the division below from dividing by zero.
    if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return false;
    // w x h x bytes may not fit 64 bits: compare by division.
    if ((std::uint64_t(size) - kRawHeader) / bytes / w < h) return false;
    *width = int(w), *height = int(h), *format = code;
    return true;
}

void Link(STexture* t) {
    t->next = g_D3DTextures.all;
    g_D3DTextures.all = t;
}

void Unlink(STexture* t) {
    // Walking the links rather than the records lets the head be removed in the same way as any
    // later record. A record that is not in the list changes nothing there.
    for (STexture** p = &g_D3DTextures.all; *p; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            break;
        }
    }
    t->next = nullptr;
}

// Clearing the pointer makes a second call on the same field do nothing.
template <typename T>
void ReleaseRef(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

void ForgetAsTarget(STexture* t) {
    SD3DTextures& x = g_D3DTextures;
    // The current level is included, so a texture is cleared from each target level in use, both
    // as a colour slot and as the owner of the depth buffer.
    for (int l = 0; l <= x.level; ++l) {
        for (STexture*& slot : x.levels[l].slots)
            if (slot == t) slot = nullptr;
        if (x.levels[l].depthOwner == t) x.levels[l].depthOwner = nullptr;
    }
}

void ForgetAsBatchTexture(STexture* t) {
    if (g_VertexBatch.texture != t) return;
    // The held vertices were queued with this texture, so they are drawn before the batch forgets
    // it and its copy can go.
    GR_D3D_FlushVerts();
    g_VertexBatch.texture = nullptr;
}

// Uploads level 0 and, when the copy has more levels, each one built from the one above.
void UploadLevels(SD3DTextureResources* r, const std::uint8_t* source, int width, int height, int bytes) {
    GR_D3D_Context->UpdateSubresource(r->texture, 0, nullptr, source, std::uint32_t(width) * std::uint32_t(bytes), 0);
    if (r->desc.mipLevels <= 1) return;
    // Level 1 is the largest level built here, so its size is enough for all the others: 64 x 32
    // needs 32 * 16 * 4 = 2048 bytes.
    const std::size_t scratch = std::size_t(std::max(width / 2, 1)) * std::size_t(std::max(height / 2, 1)) * 4;
    // Two buffers, since each level is read from one while the next is written to the other.
    std::vector<std::uint8_t> a(scratch), b(scratch);
    const std::uint8_t* from = source;
    std::uint8_t* to = a.data();
    int w = width, h = height;
    // The loop ends at 1 x 1 even if more levels were asked for, as GR_D3D_BuildMipLevel needs at
    // least two pixels.
    for (std::uint32_t level = 1; level < r->desc.mipLevels && (w > 1 || h > 1); ++level) {
        GR_D3D_BuildMipLevel(from, w, h, to);
        w = std::max(w / 2, 1), h = std::max(h / 2, 1);
        GR_D3D_Context->UpdateSubresource(r->texture, level, nullptr, to, std::uint32_t(w) * 4, 0);
        from = to;
        // The level just written has become the source, so the next one goes to the other buffer.
        to = to == a.data() ? b.data() : a.data();
    }
    // GR_D3D_EnsureTextureResources compares this flag with the mode asked for to decide whether
    // to rebuild.
    r->flags |= kResHasMips;
}

// Picks a source (CPU pixels, pixels decoded by the caller, or the image itself), decodes it if
// needed, creates the GPU objects and attaches them to the record. With neither image nor pixels
// the record is a render target and starts without a source. The caller makes sure that no
// resources are attached yet.
void SetupD3DTexture(STexture* t, int mipMode, const void* pixels, int pw, int ph) {
    const std::uint8_t* source = nullptr;
    int width = t->width, height = t->height, format = t->format;
    bool target = false;
    // Remembers which decoder's buffer has to be given back. Raw images, CPU pixels and the
    // caller's pixels are only borrowed and stay kOwnNone.
    enum { kOwnNone, kOwnPng, kOwnQoi } owner = kOwnNone;
    if (!t->image) {
        if (t->pixels) source = t->pixels;
        else target = true;
    } else if (pixels) {
        source = static_cast<const std::uint8_t*>(pixels);
        // The size of the passed pixels replaces the record's, as the caller may have decoded to
        // other dimensions.
        width = pw, height = ph;
    } else if (t->imageSize >= 4) {
        const std::uint32_t magic = ReadU32(t->image);
        if (magic == kMagicRaw) {
            // Raw pixels are uploaded straight from the blob, just past the header, so nothing
            // needs freeing.
            if (ReadRawHeader(t->image, t->imageSize, &width, &height, &format)) source = t->image + kRawHeader;
        } else if (magic == kMagicPng) {
            source = ReadPNG(t->image, t->imageSize, &width, &height, !(t->flags & kTexNoScale));
            owner = kOwnPng;
        } else if (magic == kQOIFMagicPlain || magic == kQOIFMagicCompressed) {
            source = QOIF_Decode(t->image, std::uint32_t(t->imageSize), &width, &height, false);
            owner = kOwnQoi;
        }
        // Decoded pixels are RGBA whatever format the record names; raw images keep the format
        // from their header.
        if (source && owner != kOwnNone) format = kTexFormatRGBA;
    }
    // Each way out below runs this once. The PNG reader releases its own buffer and is told so
    // even if decoding failed, while QOI pixels are freed through their pointer.
    auto freeSource = [&] {
        if (owner == kOwnPng) ReadPNG_Release();
        if (owner == kOwnQoi && source) Image_FreePixels(const_cast<std::uint8_t*>(source));
    };
    // An image that cannot be decoded, or an empty record, gets no copy: it binds as the default.
    if ((!source && !target) || width <= 0 || height <= 0) {
        freeSource();
        return;
    }
    if (width > kTextureSideLimit || height > kTextureSideLimit) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the "
                      "maximum allowable dimension (%d)\n",
                      t->width, t->height, kTextureSideLimit);
        Common_ShowMessageBox(text);
        freeSource();
        // The record is left without resources, so a later GR_D3D_EnsureTextureResources call
        // tries again.
        return;
    }
    const SFormat f = FormatOf(format);
    auto* r = new SD3DTextureResources;
    if (!target && (f.dxgi == kFormatR8G8B8A8Unorm || f.dxgi == kFormatR32Float)) r->flags |= kResMipCapable;
    std::uint32_t levels = 1;
    // Mode 1 gives levels to each capable texture, mode 2 only to those carrying the mipmap mark,
    // and any other mode leaves a single level.
    if ((r->flags & kResMipCapable) && (mipMode == 1 || (mipMode == 2 && (t->flags & kTexMipmapMark))))
        levels = std::uint32_t(GR_D3D_MipLevelCount(width, height, t->mipCount));
    STexture2DDesc& desc = r->desc;
    desc.width = std::uint32_t(width);
    desc.height = std::uint32_t(height);
    desc.mipLevels = levels;
    desc.format = f.dxgi;
    desc.bindFlags = kBindShaderResource;
    std::uint32_t samples = 1;
    if (target) {
        const int aa = g_D3DDeviceState.antialias;
        std::uint32_t quality = 0;
        if (aa >= 2)
            CHECK(GR_D3D_Device->CheckMultisampleQualityLevels(f.dxgi, std::uint32_t(aa), &quality),
                  "GR_D3D_Device->CheckMultisampleQualityLevels");
        // A quality count of zero means that the device cannot do this sample count, and the
        // target then falls back to one sample.
        if (quality) {
            samples = std::uint32_t(aa);
            // A multisampled target has two textures: this one is drawn into, and the ordinary one
            // is sampled after GR_D3D_EnsureTextureResources resolves into it.
            STexture2DDesc ms = desc;
            ms.sampleDesc.count = samples;
            ms.bindFlags = kBindRenderTarget;
            CHECK(GR_D3D_Device->CreateTexture2D(&ms, nullptr, &r->multisampled), "GR_D3D_Device->CreateTexture2D");
            if (r->multisampled) r->flags |= kResMultisampled;
            else samples = 1;
        }
        // Without a multisampled partner the ordinary texture is itself drawn into, so it needs
        // the extra bind flag.
        if (samples == 1) desc.bindFlags |= kBindRenderTarget;
    }
    Result hr = GR_D3D_Device->CreateTexture2D(&desc, nullptr, &r->texture);
    CHECK(hr, "GR_D3D_Device->CreateTexture2D");
    if (r->texture) {
        if (source) UploadLevels(r, source, width, height, f.bytes);
        CHECK(GR_D3D_Device->CreateShaderResourceView(r->texture, nullptr, &r->view),
              "GR_D3D_Device->CreateShaderResourceView");
        if (target) {
            CHECK(GR_D3D_Device->CreateRenderTargetView(r->multisampled ? r->multisampled : r->texture, nullptr,
                                                        &r->target),
                  "GR_D3D_Device->CreateRenderTargetView");
            if (t->flags & kTexHasDepth) {
                STexture2DDesc dd;
                dd.width = desc.width;
                dd.height = desc.height;
                dd.format = kFormatD24UnormS8Uint;
                dd.bindFlags = kBindDepthStencil;
                // Colour and depth must have the same sample count to be bound together, so the
                // depth format is asked about the count the colour texture got.
                if (samples > 1) {
                    std::uint32_t quality = 0;
                    CHECK(GR_D3D_Device->CheckMultisampleQualityLevels(dd.format, samples, &quality),
                          "GR_D3D_Device->CheckMultisampleQualityLevels");
                    if (quality) dd.sampleDesc.count = samples;
                }
                CHECK(GR_D3D_Device->CreateTexture2D(&dd, nullptr, &r->depthTexture), "GR_D3D_Device->CreateTexture2D");
                if (r->depthTexture)
                    CHECK(GR_D3D_Device->CreateDepthStencilView(r->depthTexture, nullptr, &r->depth),
                          "GR_D3D_Device->CreateDepthStencilView");
            }
        }
    }
    // Attached even if creating the texture failed. The non-null resources stop a new attempt on
    // each bind, and users therefore test the texture pointer too.
    t->resources = r;
    // Must come after UploadLevels, which reads the source.
    freeSource();
    t->flags |= kTexHasGpuCopy;
    if (g_TextureDebug.level != 0) Texture_LogUnpacked(t);
    // A group's status counts the GPU copies of its pages.
    Texture_UpdateGroupStatus(t->textureId);
}

}  // namespace

// Counts halvings of the longer side: 256 x 64 takes 8 halvings to reach 1, so 9 levels including
// the base.
int GR_D3D_MipLevelCount(int width, int height, int mipCount) {
    int side = std::max(width, height), levels = 1;
    while (side > 1) side /= 2, ++levels;
    // The record's mipCount leaves out the base level: with mipCount 3, the 9 levels become 4.
    // Zero sets no limit.
    if (mipCount > 0 && levels >= mipCount + 1) levels = mipCount + 1;
    return levels;
}

// Each target pixel is the average of a 2 x 2 block, per channel and rounded down: 10, 11, 11, 11
// gives 43 / 4 = 10. An odd last row or column is left out, so a width of 5 gives 2 pixels from
// columns 0 to 3. A 1 x 1 source must not be passed, as the line case reads two pixels.
void GR_D3D_BuildMipLevel(const std::uint8_t* source, int sw, int sh, std::uint8_t* target) {
    const int tw = std::max(sw / 2, 1), th = std::max(sh / 2, 1);
    // A one-pixel side has no second row or column to average. Rows of width 1 lie packed, so
    // vertical and horizontal lines read alike: 1 x 8 gives 4 pixels.
    if (sw == 1 || sh == 1) {
        // A line of pixels: pairs of neighbours along it.
        const int n = tw * th;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c)
                target[i * 4 + c] = std::uint8_t((source[i * 8 + c] + source[i * 8 + 4 + c]) / 2);
        return;
    }
    const std::size_t row = std::size_t(sw) * 4;
    for (int y = 0; y < th; ++y) {
        // Since 2 * (sh / 2) is at most sh, the row after this one also lies inside the source.
        const std::uint8_t* a = source + row * std::size_t(2 * y);
        const std::uint8_t* b = a + row;
        std::uint8_t* out = target + std::size_t(tw) * 4 * std::size_t(y);
        for (int x = 0; x < tw; ++x)
            for (int c = 0; c < 4; ++c)
                out[x * 4 + c] = std::uint8_t((a[x * 8 + c] + a[x * 8 + 4 + c] + b[x * 8 + c] + b[x * 8 + 4 + c]) / 4);
    }
}

STexture* GR_D3D_CreateTexture(int width, int height, int mipCount, std::uint32_t flags, int format) {
    auto* t = new STexture;
    t->format = format;
    Link(t);
    // A size without area still yields a linked record, only without pixels, which the caller
    // frees like any other.
    if (width <= 0 || height <= 0) return t;
    if (flags & kTexCreateRenderTarget) {
        // A target gets no pixel array, and that absence is what SetupD3DTexture takes as the sign
        // of a target. Its size is not limited here.
        t->width = width, t->height = height;
        if (flags & kTexCreateDepth) t->flags |= kTexHasDepth;
    } else {
        const int most = GR_D3D_GetMaxTextureSize();
        // The stored size may be smaller than the one asked for; GR_D3D_SetTextureData crops its
        // input to match.
        t->width = std::min(width, most), t->height = std::min(height, most);
        t->mipCount = mipCount;
        t->pixels = static_cast<std::uint8_t*>(MEM_ALLOC(std::size_t(t->width) * std::size_t(t->height) * 4 + 16));
    }
    // The mark is consulted only in mip mode 2; kTexKeep shields the texture from
    // GR_D3D_FlushTextures(false).
    if (flags & kTexCreateMipmap) t->flags |= kTexMipmapMark;
    if (flags & kTexCreateKeep) t->flags |= kTexKeep;
    return t;
}

STexture* GR_D3D_CreateTextureFromPixels(const void* pixels, int width, int height, STextureInfo* info) {
    STexture* t = GR_D3D_CreateTexture(width, height, 0, 0, kTexFormatRGBA);
    // The pixels are copied row by row as tightly packed RGBA, so the caller keeps its buffer. The
    // info below reports the size after limiting.
    GR_D3D_SetTextureData(t, 0, width, height, pixels);
    if (info) *info = {t->width, t->height, 32, t->format};
    return t;
}

STexture* GR_D3D_CreateTextureFromImage(const void* image, int size, STextureInfo* info, int, bool scalable) {
    if (!image || size < 4) return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(image);
    const std::uint32_t magic = ReadU32(bytes);
    const bool packed = magic == kMagicPng || magic == kQOIFMagicPlain || magic == kQOIFMagicCompressed;
    if (magic != kMagicRaw && !packed) return nullptr;
    auto* t = new STexture;
    Link(t);
    // Only the pointer is stored: the blob must live as long as the record, because copies are
    // decoded from it again after each release.
    t->image = bytes;
    t->imageSize = size;
    // A size of 1 x 1 stands if the header cannot be read; the record is still returned in that
    // case.
    t->width = t->height = 1;
    bool read = false;
    if (magic == kMagicRaw) {
        read = ReadRawHeader(bytes, size, &t->width, &t->height, &t->format);
    } else {
        // SetupD3DTexture passes this on to the PNG reader when it decodes.
        if (!scalable) t->flags |= kTexNoScale;
        int w = 0, h = 0;
        read = magic == kMagicPng ? PNG_GetSize(bytes, size, &w, &h) : QOIF_GetSize(bytes, size, &w, &h);
        if (read) t->width = w, t->height = h;
    }
    if (!read) DEBUG_CONSOLE("an error occured");
    if (info) *info = {t->width, t->height, t->format == kTexFormatRGBA ? 32 : 16, t->format};
    return t;
}

bool GR_D3D_SetTextureData(STexture* t, int, int w, int h, const void* pixels) {
    // With nothing to write the call still counts as done and returns true.
    if (!t || !t->width || !t->height || w <= 0 || h <= 0 || !pixels) return true;
    if (t->format != kTexFormat565 && t->pixels) {
        // Only the overlap of image and texture is copied. The two row strides differ: w * 4 in
        // the source, the texture's width * 4 in the target.
        const int cw = std::min(t->width, w), ch = std::min(t->height, h);
        const std::size_t stride = std::size_t(t->width) * 4;
        const auto* in = static_cast<const std::uint8_t*>(pixels);
        for (int y = 0; y < ch; ++y) {
            std::uint8_t* row = t->pixels + stride * std::size_t(y);
            std::memcpy(row, in + std::size_t(w) * 4 * std::size_t(y), std::size_t(cw) * 4);
            // One edge pixel past a smaller image, so filtering at its border does not pull in black.
            if (w < t->width) std::memcpy(row + std::size_t(w) * 4, row + std::size_t(w - 1) * 4, 4);
        }
        if (h < t->height) {
            // The extra row includes the corner pixel: a 5 x 5 image in an 8 x 8 texture copies 6
            // pixels from row 4 to row 5, the sixth being the edge pixel added above.
            const std::size_t n = std::size_t(std::min(t->width, w + 1)) * 4;
            std::memcpy(t->pixels + stride * std::size_t(h), t->pixels + stride * std::size_t(h - 1), n);
        }
    }
    // Without a copy there is nothing to send; SetupD3DTexture reads these pixels when the texture
    // is first used.
    if (t->resources && t->resources->texture && t->pixels)
        GR_D3D_Context->UpdateSubresource(t->resources->texture, 0, nullptr, t->pixels, std::uint32_t(t->width) * 4, 0);
    return true;
}

// Sends part of the CPU pixels to the copy, so the caller must have changed them beforehand. It
// returns false only if there is no such array.
bool GR_D3D_UpdateTextureRegion(STexture* t, int x, int y, int w, int h) {
    if (!t || !t->pixels) return false;
    if (!t->resources || !t->resources->texture) return true;
    // Summed in 64 bits, as x + w may exceed an int. The unclipped x is used, so x = -5 and w = 10
    // leave columns 0 to 4.
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(x) + w, t->width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(y) + h, t->height);
    const int left = std::max(x, 0), top = std::max(y, 0);
    if (left >= t->width || top >= t->height || right <= left || bottom <= top) return true;
    const std::size_t rw = std::size_t(right - left) * 4;
    // The region is packed without gaps, so the upload's row pitch is the region's own width.
    std::vector<std::uint8_t> block(rw * std::size_t(bottom - top));
    for (std::int64_t r = top; r < bottom; ++r)
        std::memcpy(block.data() + rw * std::size_t(r - top), t->pixels + (std::size_t(r) * std::size_t(t->width) + std::size_t(left)) * 4, rw);
    // Right and bottom are exclusive, and the depth runs from 0 to 1 for a flat texture.
    const Box box{std::uint32_t(left), std::uint32_t(top), 0, std::uint32_t(right), std::uint32_t(bottom), 1};
    GR_D3D_Context->UpdateSubresource(t->resources->texture, 0, &box, block.data(), std::uint32_t(rw), 0);
    return true;
}

// Brings the copy to the state a bind needs. The optional pixels are used only if a copy is built
// in this call and the record has an image.
void GR_D3D_EnsureTextureResources(STexture* t, bool resolve, int mipMode, const void* pixels, int width, int height) {
    if (!t || !GR_D3D_Device) return;
    if (SD3DTextureResources* r = t->resources) {
        // Mode 0 wants no levels, mode 1 wants them wherever the format allows, and mode 2 wants
        // them exactly when the record is marked.
        const bool hasMips = r->flags & kResHasMips, capable = r->flags & kResMipCapable;
        // Only a format that can carry levels is rebuilt for mode 2, or a marked 5:6:5 texture would
        // be rebuilt on every bind.
        if ((mipMode == 0 && hasMips) || (mipMode == 1 && capable && !hasMips) ||
            (mipMode == 2 && capable && ((t->flags & kTexMipmapMark) != 0) != hasMips))
            GR_D3D_ReleaseTexture(t);
    }
    // A release above has cleared the resources, so the rebuild happens in the same call.
    if (!t->resources) SetupD3DTexture(t, mipMode, pixels, width, height);
    SD3DTextureResources* r = t->resources;
    if (resolve && r && r->texture && (r->flags & (kResMultisampled | kResMultisampleNewer)) ==
                                          (kResMultisampled | kResMultisampleNewer)) {
        GR_D3D_Context->ResolveSubresource(r->texture, 0, r->multisampled, 0, r->desc.format);
        // Cleared so that further binds do not resolve again until the multisampled side is marked
        // newer once more.
        r->flags &= ~kResMultisampleNewer;
    }
}

// The record, its image and its CPU pixels stay, so the next use can build a new copy. A render
// target has no such source, and its drawn contents are lost.
void GR_D3D_ReleaseTexture(STexture* t) {
    if (!t || !t->resources) return;
    t->flags &= ~kTexHasGpuCopy;
    if (g_TextureDebug.level != 0) Texture_LogFlushed(t);
    SD3DTextureResources* r = t->resources;
    ReleaseRef(r->target);
    ReleaseRef(r->view);
    ReleaseRef(r->texture);
    ReleaseRef(r->depth);
    ReleaseRef(r->depthTexture);
    ReleaseRef(r->multisampled);
    delete r;
    t->resources = nullptr;
    Texture_UpdateGroupStatus(t->textureId);
}

void GR_D3D_ReleaseAllTextureCopies() {
    // Unlike GR_D3D_FlushTextures, this neither draws the batch nor clears target slots.
    for (STexture* t = g_D3DTextures.all; t; t = t->next) GR_D3D_ReleaseTexture(t);
}

void GR_D3D_FlushTexture(STexture* t) {
    if (!t) return;
    // The batch comes first: its vertices need the copy that the last step releases.
    ForgetAsBatchTexture(t);
    ForgetAsTarget(t);
    GR_D3D_ReleaseTexture(t);
}

void GR_D3D_FlushTextures(bool all) {
    // Records stay linked while their copies go, so following t->next afterwards is valid.
    for (STexture* t = g_D3DTextures.all; t; t = t->next)
        if (all || !(t->flags & kTexKeep)) GR_D3D_FlushTexture(t);
}

void GR_D3D_FreeSurface(STexture* t) {
    if (!t) return;
    SD3DTextures& x = g_D3DTextures;
    ForgetAsBatchTexture(t);
    // A texture still set as a target may not be freed: the error is raised and the record stays
    // whole. The back buffer's texture is exempt, and ForgetAsTarget then clears its slots.
    if (t != g_D3DDeviceState.backBufferTexture) {
        for (int l = 0; l <= x.level; ++l) {
            for (STexture* slot : x.levels[l].slots) {
                if (slot == t) {
                    Error_Raise("Cannot free this surface - call surface_reset_target before calling surface_free\n");
                    return;
                }
            }
        }
    }
    ForgetAsTarget(t);
    // Each stage still holding the texture is emptied, or it would keep a pointer to a deleted
    // record.
    for (int stage = 0; stage < kTextureStages; ++stage)
        if (x.stages[stage] == t) GR_D3D_SetTextureEx(stage, nullptr, false);
    GR_D3D_ReleaseTexture(t);
    // The blob may belong to someone else, so it is freed only if the texture table says that the
    // record's image was allocated for it.
    if (t->image && Texture_OwnsImageData(t->image))
        MEM_FREE(const_cast<std::uint8_t*>(t->image));
    if (t->pixels) MEM_FREE(t->pixels);
    // Must precede the delete, as the list would otherwise run through freed memory.
    Unlink(t);
    delete t;
}

int GR_D3D_GetMaxTextureSize() { return g_D3DDeviceState.maxTextureSize; }

// Builds the copy ahead of its first draw, with stage 0's mip setting as the mode.
void GR_D3D_PrefetchTexture(STexture* t) {
    GR_D3D_EnsureTextureResources(t, true, int(g_RenderStateManager.GetSamplerState(0, kSS_MipEnable)));
}

// The same for an image the caller has already decoded. If a suitable copy exists, the pixels are
// ignored.
void GR_D3D_UploadDecodedTexture(STexture* t, const void* pixels, int width, int height) {
    GR_D3D_EnsureTextureResources(t, true, int(g_RenderStateManager.GetSamplerState(0, kSS_MipEnable)), pixels, width,
                                  height);
}

void GR_D3D_PreloadTexture(STexture*) {}
void GR_D3D_SetTexturePriority(STexture*, int) {}
