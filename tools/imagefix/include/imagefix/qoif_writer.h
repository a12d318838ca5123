// Encoder for the compact texture form. "fioq": 12-byte header (magic, u16 width, u16 height,
// u32 0) and the op stream; "2zoq": the same header with the magic changed and the u32 holding
// the size of the plain image, followed by that plain image compressed as one bzip2 stream.
#pragma once

#include <cstdint>
#include <vector>

namespace imagefix {

// Encodes width x height RGBA pixels (1..65535 on each side) as a plain "fioq" image, using
// every op kind where it fits.
std::vector<std::uint8_t> EncodeQOIF(const std::uint8_t* rgba, int width, int height);

// Wraps a plain image as "2zoq".
std::vector<std::uint8_t> CompressQOIF(const std::vector<std::uint8_t>& plain);

// Op builders for hand-made streams in tests.
struct SQOIFOps {
    std::vector<std::uint8_t> bytes;
    SQOIFOps& Index(int i);
    SQOIFOps& Run(int count);  // 1..8224, short or long form
    SQOIFOps& Small(int dr, int dg, int db);                    // each -2..1
    SQOIFOps& Medium(int dr, int dg, int db);                   // -16..15, -8..7, -8..7
    SQOIFOps& Large(int dr, int dg, int db, int da);            // each -16..15
    SQOIFOps& Colour(int r, int g, int b, int a);               // -1 leaves a channel out
};

// Header plus the given op bytes, as a plain image.
std::vector<std::uint8_t> MakeQOIF(int width, int height, const std::vector<std::uint8_t>& ops);

}  // namespace imagefix
