// The sheet the pixel tests of rooms draw from: left 16 x 16 a green and white checker of 4-pixel
// cells, right 16 x 16 a red square with a yellow top-left corner.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu_test_util.h"
#include "imagefix/qoif_writer.h"
#include "zarnith/graphics/texture_table.h"

inline std::vector<std::uint8_t> RoomSheetPixels() {
    using namespace gputest;
    Image sheet{32, 16, std::vector<std::uint8_t>(32 * 16 * 4, 0)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            sheet.Set(x, y, ((x / 4 + y / 4) % 2) ? Rgba(30, 160, 60) : Rgba(240, 240, 240));
            sheet.Set(16 + x, y, (x < 6 && y < 6) ? Rgba(255, 220, 0) : Rgba(210, 30, 30));
        }
    return sheet.rgba;
}

// The sheet as a texture page with its two halves as page entries: [0] the checker, [1] the
// square. False when the page could not be made.
struct SRoomSheet {
    std::vector<std::uint8_t> blob;  // the page reads its image from here until first drawn
    int page = -1;
    STexturePageEntry entries[2]{};
};
inline bool MakeRoomSheet(SRoomSheet& out) {
    const std::vector<std::uint8_t> sheet = RoomSheetPixels();
    out.blob = imagefix::EncodeQOIF(sheet.data(), 32, 16);
    out.page = Texture_CreateFromImageBlob(out.blob.data(), int(out.blob.size()));
    if (out.page < 0) return false;
    const auto page = std::int16_t(out.page);
    out.entries[0] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, page};
    out.entries[1] = {16, 0, 16, 16, 0, 0, 16, 16, 16, 16, page};
    return true;
}
