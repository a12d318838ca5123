// GIF reading over giflib, straight from the caller's memory. Only the first frame is read.
#include <gif_lib.h>

#include <cstring>

#include "image_internal.h"
#include "zarnith/foundation/console.h"
#include "zarnith/graphics/image_codec.h"

namespace {

struct SGIFReader {
    const std::uint8_t* cursor;
    const std::uint8_t* end;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* reader = static_cast<SGIFReader*>(gif->UserData);
    if (count < 0 || count > reader->end - reader->cursor) return 0;
    std::memcpy(out, reader->cursor, static_cast<std::size_t>(count));
    reader->cursor += count;
    return count;
}

// The transparent index of a frame's graphic-control block, or -1. The last block wins.
int TransparentIndex(const SavedImage& image) {
    int index = -1;
    for (int i = 0; i < image.ExtensionBlockCount; ++i) {
        const ExtensionBlock& block = image.ExtensionBlocks[i];
        if (block.Function == GRAPHICS_EXT_FUNC_CODE && block.ByteCount == 4 && (block.Bytes[0] & 1))
            index = block.Bytes[3];
    }
    return index;
}

}  // namespace

std::uint8_t* ReadGIF(const void* data, int length, int* width, int* height) {
    if (!data || length <= 0) return nullptr;
    SGIFReader reader{static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    if (!gif) return nullptr;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        Console_Main().Output("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }
    if (gif->ImageCount < 1 || !gif->SavedImages) {
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    const SavedImage& image = gif->SavedImages[0];
    const int transparent = TransparentIndex(image);
    const int screenWidth = gif->SWidth, screenHeight = gif->SHeight;
    std::uint8_t* pixels = Image_AllocPixels(screenWidth, screenHeight, true);
    if (!pixels) {
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    if (map && map->Colors && image.RasterBits) {
        // The frame keeps its own place and size on the screen; what lies outside it, and any
        // colour index past the table, stays transparent black.
        const GifImageDesc& desc = image.ImageDesc;
        for (int fy = 0; fy < desc.Height; ++fy) {
            const int y = desc.Top + fy;
            if (y < 0 || y >= screenHeight) continue;
            const GifByteType* in = image.RasterBits + static_cast<std::size_t>(fy) * desc.Width;
            for (int fx = 0; fx < desc.Width; ++fx) {
                const int x = desc.Left + fx;
                if (x < 0 || x >= screenWidth) continue;
                const int v = in[fx];
                if (v >= map->ColorCount) continue;
                std::uint8_t* out = pixels + (static_cast<std::size_t>(y) * screenWidth + x) * 4;
                out[0] = map->Colors[v].Red;
                out[1] = map->Colors[v].Green;
                out[2] = map->Colors[v].Blue;
                out[3] = v == transparent ? 0 : 255;
            }
        }
    }
    DGifCloseFile(gif, &error);
    *width = screenWidth;
    *height = screenHeight;
    return pixels;
}
