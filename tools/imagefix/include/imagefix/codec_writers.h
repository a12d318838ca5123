// Thin writers over libpng, libjpeg and giflib that make fixture files in memory. They throw
// std::runtime_error when the library refuses the description.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace imagefix {

using TRgb = std::array<std::uint8_t, 3>;

struct SPNGDescription {
    int width = 0;
    int height = 0;
    int colourType = 6;  // 0 grey, 2 TRgb, 3 palette, 4 grey + alpha, 6 RGBA
    int bitDepth = 8;    // 1, 2, 4, 8 or 16
    bool interlaced = false;
    // Rows as the PNG stores them, each packed to ceil(width x channels x depth / 8) bytes;
    // 16-bit samples big-endian.
    std::vector<std::uint8_t> rows;
    std::vector<TRgb> palette;                  // colour type 3
    std::vector<std::uint8_t> paletteAlpha;    // tRNS of a palette image; empty for none
    bool hasKeyColour = false;                 // tRNS of a grey or TRgb image
    std::uint16_t keyColour[3] = {0, 0, 0};
};
std::vector<std::uint8_t> EncodePNG(const SPNGDescription& png);
// 8-bit RGBA rows, the common case.
std::vector<std::uint8_t> EncodePNGRGBA(const std::uint8_t* rgba, int width, int height);

// components: 1 grey, 3 TRgb, 4 CMYK (stored without colour transform).
std::vector<std::uint8_t> EncodeJPEG(const std::uint8_t* samples, int width, int height, int components,
                                     int quality, bool progressive);

struct SGIFFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices;  // width x height
    std::vector<TRgb> localColours;      // empty: use the global table
    bool interlaced = false;
    bool hasControl = false;            // write a graphic-control block before the frame
    std::uint8_t controlFlags = 0;      // bit 0: transparent index given
    std::uint8_t transparentIndex = 0;
};
struct SGIFDescription {
    int screenWidth = 0, screenHeight = 0;
    std::vector<TRgb> globalColours;     // size a power of two (2..256) or empty
    std::vector<SGIFFrame> frames;
};
std::vector<std::uint8_t> EncodeGIF(const SGIFDescription& gif);

}  // namespace imagefix
