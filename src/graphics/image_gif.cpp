// GIF reading over giflib, straight from the caller's memory. Only the first frame is read.
#include <gif_lib.h>

#include <cstring>

#include "image_internal.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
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

// The first frame as the file gives it: its place on the screen, its raster and its colours.
struct SGIFFrame {
    GifImageDesc desc{};            // where the frame sits and its size
    GifByteType* raster = nullptr;  // desc.Width x desc.Height colour indices (MEM_ALLOC)
    int transparent = -1;           // the transparent index of its graphic-control block, or -1
};

// Decodes the first frame's raster, its size checked before the raster is allocated.
bool DecodeFrame(GifFileType* gif, SGIFFrame* frame) {
    if (DGifGetImageDesc(gif) != GIF_OK) return false;
    frame->desc = gif->Image;
    const GifImageDesc& d = frame->desc;
    if (!Image_DecodeSizeAllowed(d.Width, d.Height)) return false;
    frame->raster = static_cast<GifByteType*>(MEM_ALLOC(static_cast<std::size_t>(d.Width) * d.Height));
    if (!frame->raster) return false;
    if (!d.Interlace) return DGifGetLine(gif, frame->raster, d.Width * d.Height) == GIF_OK;
    // Interlaced rows come in four passes.
    static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass])
            if (DGifGetLine(gif, frame->raster + static_cast<std::size_t>(y) * d.Width, d.Width) != GIF_OK)
                return false;
    return true;
}

// Reads the whole file as a GIF, as far as its trailer: only the first frame is decoded; later
// frames are checked block by block but never decoded or given a raster, so a file of many or
// huge later frames costs no more than its bytes. False on any GIF error, or a file without a
// frame or with a first frame larger than the readers decode.
bool ReadRecords(GifFileType* gif, SGIFFrame* frame) {
    bool haveFrame = false;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
        if (type == TERMINATE_RECORD_TYPE) return haveFrame;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
            // The graphic-control block's first sub-block: length 4, flags, delay, index; the
            // last such block before the first frame wins.
            if (!haveFrame && code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4 && (block[1] & 1))
                frame->transparent = block[4];
            while (block)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (!haveFrame) {
            if (!DecodeFrame(gif, frame)) return false;
            haveFrame = true;
            continue;
        }
        if (DGifGetImageDesc(gif) != GIF_OK) return false;
        int codeSize = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) return false;
        while (block)
            if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
    }
}

}  // namespace

std::uint8_t* ReadGIF(const void* data, int length, int* width, int* height) {
    if (!data || length <= 0) return nullptr;
    SGIFReader reader{static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    if (!gif) return nullptr;
    const int screenWidth = gif->SWidth, screenHeight = gif->SHeight;
    // The logical screen is the decoded image: a size the readers refuse ends the read before
    // any frame is looked at.
    if (!Image_DecodeSizeAllowed(screenWidth, screenHeight)) {
        DGifCloseFile(gif, &error);
        Console_Main().Output("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }
    SGIFFrame frame;
    if (!ReadRecords(gif, &frame)) {
        MemoryManager::Free(frame.raster);
        DGifCloseFile(gif, &error);
        Console_Main().Output("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }
    std::uint8_t* pixels = Image_AllocPixels(screenWidth, screenHeight, true);
    if (!pixels) {
        MemoryManager::Free(frame.raster);
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    // The first frame's own colour table, as giflib keeps a copy of it for each frame read.
    const ColorMapObject* local = gif->ImageCount > 0 && gif->SavedImages ? gif->SavedImages[0].ImageDesc.ColorMap : nullptr;
    const ColorMapObject* map = local ? local : gif->SColorMap;
    if (map && map->Colors) {
        // The frame keeps its own place and size on the screen; what lies outside it, and any
        // colour index past the table, stays transparent black.
        const GifImageDesc& desc = frame.desc;
        for (int fy = 0; fy < desc.Height; ++fy) {
            const int y = desc.Top + fy;
            if (y < 0 || y >= screenHeight) continue;
            const GifByteType* in = frame.raster + static_cast<std::size_t>(fy) * desc.Width;
            for (int fx = 0; fx < desc.Width; ++fx) {
                const int x = desc.Left + fx;
                if (x < 0 || x >= screenWidth) continue;
                const int v = in[fx];
                if (v >= map->ColorCount) continue;
                std::uint8_t* out = pixels + (static_cast<std::size_t>(y) * screenWidth + x) * 4;
                out[0] = map->Colors[v].Red;
                out[1] = map->Colors[v].Green;
                out[2] = map->Colors[v].Blue;
                out[3] = v == frame.transparent ? 0 : 255;
            }
        }
    }
    MemoryManager::Free(frame.raster);
    DGifCloseFile(gif, &error);
    *width = screenWidth;
    *height = screenHeight;
    return pixels;
}
