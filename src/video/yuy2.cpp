/*
 * Turns packed YUY2 frames, in which two neighbouring pixels share four bytes, into RGBA with
 * integer maths. Video_SourceStride gives the source row length that the conversion takes as its
 * stride. Each pair's chroma terms are worked out once and joined with both luma values.
 */
#include "zarnith/video/yuy2.h"

#include <algorithm>

std::int32_t Video_SourceStride(std::int32_t width, bool h264) {
    // H.264 rows are padded to a multiple of 16 pixels: width 1270 becomes 1280, so the stride is
    // 2560 bytes.
    if (h264) width = (width + 15) / 16 * 16;
    return 2 * width;
}

namespace {

inline std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// One pixel of luma Y with the pair's chroma terms.
inline void Pixel(int y, int red, int green, int blue, std::uint8_t* out) {
    // The factors are scaled by 256, and 128 is the half that makes the later shift round: without
    // chroma, y 16 gives 0 and y 235 gives 255.
    const int c = 298 * (y - 16) + 128;
    out[0] = Clamp((c + red) >> 8);
    out[1] = Clamp((c + green) >> 8);
    out[2] = Clamp((c + blue) >> 8);
    out[3] = 255;
}

}  // namespace

void Video_ConvertYUY2(const std::uint8_t* source, std::size_t sourceBytes, std::int32_t width, std::int32_t height,
                       std::int32_t stride, std::uint8_t* destination, std::size_t destinationBytes) {
    if (!source || !destination || width <= 0 || height <= 0 || stride < 0) return;
    const std::size_t rowPixels = static_cast<std::size_t>(width);
    // Halving drops the last column of an odd width, whose destination bytes stay as they were.
    const std::size_t pairs = rowPixels / 2;
    for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
        const std::size_t start = row * static_cast<std::size_t>(stride);
        const std::size_t to = row * rowPixels * 4;
        // The pairs this row can take from both blocks; a short one is the last row converted.
        std::size_t count = pairs;
        // Comparing before subtracting keeps the unsigned difference from wrapping when a row
        // starts past the end of the block.
        count = std::min(count, start < sourceBytes ? (sourceBytes - start) / 4 : 0);
        count = std::min(count, to < destinationBytes ? (destinationBytes - to) / 8 : 0);
        const std::uint8_t* p = source + start;
        std::uint8_t* out = destination + to;
        for (std::size_t pair = 0; pair < count; ++pair, p += 4, out += 8) {
            const int d = p[1] - 128, e = p[3] - 128;
            const int red = 409 * e, green = -100 * d - 208 * e, blue = 516 * d;
            Pixel(p[0], red, green, blue, out);
            Pixel(p[2], red, green, blue, out + 4);
        }
        if (count < pairs) return;
    }
}
