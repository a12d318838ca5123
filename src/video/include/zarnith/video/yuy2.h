// Frames arrive as YUY2 rows (Y0 U Y1 V per pixel pair) and reach the game as RGBA bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes per source row: two per pixel, with H.264 rows padded to a multiple of 16 pixels.
std::int32_t Video_SourceStride(std::int32_t width, bool h264);

// Converts height rows of width pixels (row r starts at r x stride in the source) into RGBA
// (alpha 255) in destination, width x height x 4 bytes. Converting stops where fewer than 4
// source bytes remain or the destination is full, so what lies beyond keeps its pixels.
void Video_ConvertYUY2(const std::uint8_t* source, std::size_t sourceBytes, std::int32_t width, std::int32_t height,
                       std::int32_t stride, std::uint8_t* destination, std::size_t destinationBytes);
