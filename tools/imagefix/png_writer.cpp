/*
 * Writes a PNG into a vector through libpng's output callback. EncodePNG checks the packed rows
 * against the description, prepares row pointers and libpng's structures, and lets Write make the
 * calls that can fail. A libpng error jumps back into Write, which returns false; the structures
 * are destroyed before the exception is thrown.
 */
#include <png.h>

#include <csetjmp>
#include <stdexcept>

#include "imagefix/codec_writers.h"

namespace imagefix {
namespace {

void Append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
// Memory needs no flushing, but a null callback would select libpng's default, which treats the
// user pointer as a FILE.
void Flush(png_structp) {}

// A palette pixel is a single index, so it counts as one channel whatever its colours.
int Channels(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY: case PNG_COLOR_TYPE_PALETTE: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        default: return 4;
    }
}

// The vectors belong to the caller because libpng's error jump skips destructors in the frames it
// leaves.
bool Write(png_structp png, png_infop info, const SPNGDescription& d, std::vector<std::uint8_t>* out,
           std::vector<png_bytep>* rows, std::vector<png_color>* palette) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, Append, Flush);
    png_set_IHDR(png, info, d.width, d.height, d.bitDepth, d.colourType,
                 d.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (d.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (const TRgb& c : d.palette) palette->push_back(png_color{c[0], c[1], c[2]});
        png_set_PLTE(png, info, palette->data(), static_cast<int>(palette->size()));
        // The alpha list may be shorter than the palette; entries beyond it are opaque.
        if (!d.paletteAlpha.empty())
            png_set_tRNS(png, info, d.paletteAlpha.data(), static_cast<int>(d.paletteAlpha.size()), nullptr);
    } else if (d.hasKeyColour) {
        png_color_16 key{};
        // libpng takes `gray` for grey images and the three colour fields for RGB, so the first
        // key value fills both.
        key.gray = key.red = d.keyColour[0];
        key.green = d.keyColour[1];
        key.blue = d.keyColour[2];
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // Writes the chunks set so far, so the header, palette and transparency must all be in place
    // by now.
    png_write_info(png, info);
    // Takes full rows even for an interlaced image; libpng makes the Adam7 passes itself.
    png_write_image(png, rows->data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::vector<std::uint8_t> EncodePNG(const SPNGDescription& d) {
    // Rounds the row's bits up to whole bytes: 10 grey pixels at depth 1 give (10 + 7) / 8 = 2.
    const std::size_t rowBytes = (static_cast<std::size_t>(d.width) * Channels(d.colourType) * d.bitDepth + 7) / 8;
    // The row pointers below rely on this exact size.
    if (d.rows.size() != rowBytes * d.height) throw std::runtime_error("PNG rows do not match the description");
    std::vector<png_bytep> rows(d.height);
    for (int i = 0; i < d.height; ++i) rows[i] = const_cast<png_bytep>(d.rows.data() + i * rowBytes);
    // With null handlers libpng uses its default error routine, which jumps to the buffer set in
    // Write.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) throw std::runtime_error("libpng set-up failed");
    std::vector<std::uint8_t> out;
    std::vector<png_color> palette;
    palette.reserve(256);
    bool ok = Write(png, info, d, &out, &rows, &palette);
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("libpng refused the image");
    return out;
}

std::vector<std::uint8_t> EncodePNGRGBA(const std::uint8_t* rgba, int width, int height) {
    SPNGDescription d;
    d.width = width;
    d.height = height;
    // The description's defaults are already RGBA at 8 bits, so rows of width x 4 bytes pass the
    // size check.
    d.rows.assign(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
    return EncodePNG(d);
}

}  // namespace imagefix
