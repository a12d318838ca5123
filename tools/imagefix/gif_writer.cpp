/*
 * Builds a GIF in memory: giflib hands its output to a callback that appends to the result vector.
 * The screen descriptor goes first, then for each frame an optional control block, the image
 * descriptor and the pixel rows. One flag carries any failure forward, so later writes are
 * skipped, the encoder is still closed, and the exception comes last.
 */
#include <gif_lib.h>

#include <stdexcept>

#include "imagefix/codec_writers.h"

namespace imagefix {
namespace {

// giflib compares the returned count with the one it asked for, so returning the full size reports
// success.
int Append(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

// A null map means that no colour table is written. giflib copies the entries, so the vector may
// end with this call.
ColorMapObject* MakeMap(const std::vector<TRgb>& colours) {
    if (colours.empty()) return nullptr;
    std::vector<GifColorType> entries;
    for (const TRgb& c : colours) entries.push_back(GifColorType{c[0], c[1], c[2]});
    return GifMakeMapObject(static_cast<int>(entries.size()), entries.data());
}

}  // namespace

std::vector<std::uint8_t> EncodeGIF(const SGIFDescription& d) {
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, Append, &error);
    if (!gif) throw std::runtime_error("giflib open failed");
    // The signature is written with the screen descriptor, so the version must be chosen before
    // it; control blocks belong to GIF89a.
    EGifSetGifVersion(gif, true);
    bool ok = true;
    ColorMapObject* global = MakeMap(d.globalColours);
    ok = ok && EGifPutScreenDesc(gif, d.screenWidth, d.screenHeight, 8, 0, global) == GIF_OK;
    // The descriptor call keeps its own copy of the map, and freeing a null map does nothing.
    GifFreeMapObject(global);
    for (const SGIFFrame& f : d.frames) {
        if (!ok) break;
        if (f.hasControl) {
            // Flags, a 16-bit delay of zero, then the transparent index.
            GifByteType control[4] = {f.controlFlags, 0, 0, f.transparentIndex};
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
        }
        ColorMapObject* local = MakeMap(f.localColours);
        ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local) == GIF_OK;
        GifFreeMapObject(local);
        // Clearing the flag here keeps both row loops from running, so a short index vector is not
        // read past its end.
        if (f.indices.size() != static_cast<std::size_t>(f.width) * f.height) ok = false;
        if (f.interlaced) {
            // Interlaced frames are written in pass order.
            static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            // giflib stores rows in the order given. With height 10 the passes send rows 0 8, then
            // 4, then 2 6, then 1 3 5 7 9.
            for (int pass = 0; pass < 4 && ok; ++pass)
                for (int y = kStart[pass]; y < f.height && ok; y += kStep[pass])
                    ok = EGifPutLine(gif, const_cast<GifPixelType*>(f.indices.data() + y * f.width), f.width) == GIF_OK;
        } else {
            for (int y = 0; y < f.height && ok; ++y)
                ok = EGifPutLine(gif, const_cast<GifPixelType*>(f.indices.data() + y * f.width), f.width) == GIF_OK;
        }
    }
    // Closing writes the trailer and releases the encoder, so it is called after a failure too.
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    if (!ok) throw std::runtime_error("giflib refused the image");
    return out;
}

}  // namespace imagefix
