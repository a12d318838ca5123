/*
 * Records surfaces as frames of an animated GIF and either saves the result to a file or hands it
 * over in a buffer. Opening a recording creates a growing buffer and a giflib encoder that writes
 * to it, and returns the encoder's slot in a shared table as the handle. Adding a surface only
 * appends a frame to the encoder's memory; the file's bytes are produced when a save routine calls
 * Finish, which also frees the slot. A frame takes its colours from a palette learned for it or
 * from a fixed 256-entry cube. Gif_CloseAll drops recordings that are still open.
 */
#include "zarnith/builtins/graphics/gif_recording.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/builtins/graphics/gif_quantiser.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/value/builtin_result.h"

namespace {

constexpr int kMaxGifSide = 16384;
constexpr int kGifBufferSize = 16384;
// Counted in pixels of the gif and applied to quantised frames only: 22 x 22 = 484 is refused, 23
// x 23 = 529 passes.
constexpr std::int64_t kQuantiseMinimum = 503;

// The open recordings: a handle indexes the table; null is a free entry.
struct SGifRecording {
    std::vector<GifFileType*> gifs;
    // Kept from frame to frame: its cell tables are large, and fresh memory costs page faults.
    std::unique_ptr<CGifNeuralQuantiser> quantiser;
};
SGifRecording g_gif;

// UserData carries the buffer's index itself, cast to a pointer by F_GifOpen, so it must not be
// dereferenced.
int BufferOf(GifFileType* gif) { return static_cast<int>(reinterpret_cast<std::intptr_t>(gif->UserData)); }

// Output callback for giflib, which takes a return value other than count as a failed write; hence
// 0 on error.
int AppendToBuffer(GifFileType* gif, const GifByteType* bytes, int count) {
    if (BufferManager_WriteBlock(BufferOf(gif), bytes, count) < 0) return 0;
    return count;
}

// Eight levels of red and green and four of blue give 256 cells. For (200, 100, 50): 32 * 6 + 4 *
// 3 + 0 = 204. FillCube must keep the same layout.
int CubeIndex(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<int>(32 * (r / 32) + 4 * (g / 32) + b / 64);
}

void FillCube(GifColorType* colours) {
    for (int r = 0; r < 8; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 4; ++b) {
                GifColorType& c = colours[32 * r + 4 * g + b];
                // Each entry is the middle of its cell, so entry 204 (r 6, g 3, b 0) becomes (207,
                // 111, 31).
                c.Red = static_cast<GifByteType>((r + 0.5) * 255 / 8);
                c.Green = static_cast<GifByteType>((g + 0.5) * 255 / 8);
                c.Blue = static_cast<GifByteType>((b + 0.5) * 255 / 4);
            }
}

GifFileType* GifAt(int handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= g_gif.gifs.size()) return nullptr;
    return g_gif.gifs[static_cast<std::size_t>(handle)];
}

void FreeFrames(SavedImage* frames, int count) {
    for (int i = 0; i < count; ++i) {
        GifFreeMapObject(frames[i].ImageDesc.ColorMap);
        std::free(frames[i].RasterBits);
        GifFreeExtensions(&frames[i].ExtensionBlockCount, &frames[i].ExtensionBlocks);
    }
    std::free(frames);
}

// giflib up to 5.2.1 closes a spewed encoder without freeing the saved frames, and the global
// colour map given to it is replaced by a copy it does free.
constexpr bool kSpewLeavesFrames =
    GIFLIB_MAJOR < 5 || (GIFLIB_MAJOR == 5 && (GIFLIB_MINOR < 2 || (GIFLIB_MINOR == 2 && GIFLIB_RELEASE <= 1)));

// Writes the whole file into its buffer and closes the encoder; the buffer index.
int Finish(int handle) {
    // The handle must be open; both save routines check it first. Everything needed later is
    // copied out before the spew, because a successful spew closes the encoder and frees gif.
    GifFileType* gif = GifAt(handle);
    const int buffer = BufferOf(gif);
    ColorMapObject* global = gif->SColorMap;
    SavedImage* frames = gif->SavedImages;
    const int frameCount = gif->ImageCount;
    EGifSpew(gif);
    g_gif.gifs[static_cast<std::size_t>(handle)] = nullptr;
    if (kSpewLeavesFrames) {
        GifFreeMapObject(global);
        FreeFrames(frames, frameCount);
    }
    return buffer;
}

}  // namespace

void Gif_Quantise(const std::uint32_t* pixels, std::int64_t count, std::uint8_t palette[768],
                  std::uint8_t* indices) {
    // Created on first use and shared by all recordings until Gif_CloseAll releases it.
    if (!g_gif.quantiser) g_gif.quantiser = std::make_unique<CGifNeuralQuantiser>();
    g_gif.quantiser->Learn(pixels, count);
    g_gif.quantiser->Palette(palette);
    g_gif.quantiser->Map(pixels, count, indices);
}

void Gif_CloseAll() {
    for (GifFileType*& gif : g_gif.gifs) {
        if (!gif) continue;
        const int buffer = BufferOf(gif);
        // The frames are ours to free: not every release of giflib frees them on closing.
        FreeFrames(gif->SavedImages, gif->ImageCount);
        // Clearing the pointer and the count keeps EGifCloseFile from freeing the same frames
        // again. The buffer is deleted after the close, since closing can still write through
        // AppendToBuffer.
        gif->SavedImages = nullptr;
        gif->ImageCount = 0;
        int error = 0;
        EGifCloseFile(gif, &error);
        BufferManager_Delete(buffer);
        gif = nullptr;
    }
    g_gif.gifs.clear();
    g_gif.quantiser.reset();
}

ZARNITH_ROUTINE(F_GifOpen) {
    SetNumber(result, -1);
    if (argc < 2) {
        Error_Raise("gif_open: must specify dimensions for gif");
        return;
    }
    const int width = ArgInt(argc, args, 0), height = ArgInt(argc, args, 1);
    if (width <= 0 || height <= 0 || width > kMaxGifSide || height > kMaxGifSide) {
        Console_Main().Output("gif_open: %d x %d is not a size a gif can have (1 to %d)\n", width, height,
                              kMaxGifSide);
        return;
    }
    // The lowest free slot is reused. A full table doubles: with four open recordings it grows to
    // eight and the new handle is 4.
    std::size_t handle = 0;
    while (handle < g_gif.gifs.size() && g_gif.gifs[handle]) ++handle;
    if (handle == g_gif.gifs.size()) g_gif.gifs.resize(g_gif.gifs.empty() ? 1 : g_gif.gifs.size() * 2, nullptr);
    const int buffer = BufferManager_Create(kGifBufferSize, buffer_grow, 1);
    if (buffer < 0) return;
    int error = 0;
    GifFileType* gif =
        EGifOpen(reinterpret_cast<void*>(static_cast<std::intptr_t>(buffer)), AppendToBuffer, &error);
    if (!gif) {
        BufferManager_Delete(buffer);
        return;
    }
    gif->SWidth = width;
    gif->SHeight = height;
    gif->SColorResolution = 8;
    GifColorType cube[256];
    FillCube(cube);
    gif->SColorMap = GifMakeMapObject(256, cube);
    gif->SBackGroundColor = 0;
    if (argc >= 3) {
        const auto colour = static_cast<std::uint32_t>(ArgInt(argc, args, 2));
        // Colours are packed with red in the low byte. The background is stored as a cube index,
        // so it is the nearest cell and not the exact colour.
        gif->SBackGroundColor = CubeIndex(colour & 255, (colour >> 8) & 255, (colour >> 16) & 255);
    }
    g_gif.gifs[handle] = gif;
    SetNumber(result, static_cast<double>(handle));
}

ZARNITH_ROUTINE(F_GifAddSurface) {
    SetNumber(result, -1);
    GifFileType* gif = GifAt(ArgInt(argc, args, 0));
    const int surface = ArgInt(argc, args, 1);
    const int delay = ArgInt(argc, args, 2);
    // The offset counts only when both parts are given; with four arguments the fourth is ignored
    // and the frame starts at 0, 0.
    const int x = argc >= 5 ? ArgInt(argc, args, 3) : 0, y = argc >= 5 ? ArgInt(argc, args, 4) : 0;
    const bool quantise = argc >= 6 ? ArgInt(argc, args, 5) != 0 : true;
    if (!gif || !Surface_Exists(surface)) return;
    const int w = Surface_GetWidth(surface), h = Surface_GetHeight(surface);
    const int width = gif->SWidth, height = gif->SHeight;
    const std::int64_t count = std::int64_t{width} * height;
    std::uint8_t* read = w > 0 && h > 0 ? Surface_ReadPixels(surface, 0, 0, w, h) : nullptr;
    SetNumber(result, 0);
    // Nothing read: no frame.
    if (!read) return;
    if (quantise && count < kQuantiseMinimum) {
        MEM_FREE(read);
        Error_Raise("Gif too small");
        return;
    }
    auto source = [&](int i, int j, std::uint32_t* out) {
        // Gif pixel (i, j) shows surface pixel (x + i, y + j), so x = -5 leaves the five leftmost
        // columns uncovered. The sums are 64-bit so that a large offset cannot overflow.
        const std::int64_t sx = std::int64_t{x} + i, sy = std::int64_t{y} + j;
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) return false;
        std::memcpy(out, read + 4 * (sy * w + sx), 4);
        return true;
    };
    // Uncovered pixels keep this background index in the cube path. The quantised path starts from
    // a window of zeros instead, and uncovered pixels go through the quantiser as that value.
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(count),
                                      static_cast<std::uint8_t>(gif->SBackGroundColor));
    ColorMapObject* colours;
    if (quantise) {
        std::vector<std::uint32_t> window(static_cast<std::size_t>(count), 0);
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) source(i, j, &window[static_cast<std::size_t>(std::int64_t{j} * width + i)]);
        std::uint8_t palette[768];
        Gif_Quantise(window.data(), count, palette, indices.data());
        GifColorType entries[256];
        for (int k = 0; k < 256; ++k) entries[k] = {palette[3 * k], palette[3 * k + 1], palette[3 * k + 2]};
        colours = GifMakeMapObject(256, entries);
    } else {
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) {
                std::uint32_t p;
                if (source(i, j, &p))
                    indices[static_cast<std::size_t>(std::int64_t{j} * width + i)] =
                        static_cast<std::uint8_t>(CubeIndex(p & 255, (p >> 8) & 255, (p >> 16) & 255));
            }
        // Each frame needs a map of its own, because FreeFrames frees the maps one by one; sharing
        // the global map would free it twice.
        colours = GifMakeMapObject(256, gif->SColorMap->Colors);
    }
    MEM_FREE(read);
    SavedImage* frame = GifMakeSavedImage(gif, nullptr);
    if (!frame) {
        GifFreeMapObject(colours);
        return;
    }
    frame->ImageDesc.Left = 0;
    frame->ImageDesc.Top = 0;
    frame->ImageDesc.Width = width;
    frame->ImageDesc.Height = height;
    frame->ImageDesc.Interlace = false;
    frame->ImageDesc.ColorMap = colours;
    // Must come from malloc, since FreeFrames releases it with free.
    frame->RasterBits = static_cast<GifByteType*>(std::malloc(static_cast<std::size_t>(count)));
    if (frame->RasterBits) std::memcpy(frame->RasterBits, indices.data(), static_cast<std::size_t>(count));
    // The looping extension's data: sub-block 1, then a 16-bit repeat count with the low byte
    // first. A count of 0 repeats forever.
    static const GifByteType kLoop[3] = {1, 0, 0};
    GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                         const_cast<GifByteType*>(reinterpret_cast<const GifByteType*>("NETSCAPE2.0")));
    GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3,
                         const_cast<GifByteType*>(kLoop));
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    // Passed on unscaled in the format's unit of a hundredth of a second, so 5 shows the frame for
    // 50 ms.
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType block[4];
    EGifGCBToExtension(&control, block);
    GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE, 4, block);
}

ZARNITH_ROUTINE(F_GifSave) {
    SetNumber(result, -1);
    const int handle = ArgInt(argc, args, 0);
    if (!GifAt(handle)) return;
    const int buffer = Finish(handle);
    if (IBuffer* b = BufferManager_Get(buffer)) b->Save(ArgText(argc, args, 1), 0, -1);
    BufferManager_Delete(buffer);
    SetNumber(result, 0);
}

ZARNITH_ROUTINE(F_GifSaveBuffer) {
    SetNumber(result, -1);
    const int handle = ArgInt(argc, args, 0);
    if (!GifAt(handle)) return;
    // The buffer is not deleted here, unlike in F_GifSave: its index is the result and the caller
    // now owns it.
    SetNumber(result, Finish(handle));
}
