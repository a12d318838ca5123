// Colour arithmetic shared by the drawing code: colours are 0xBBGGRR with an optional alpha byte
// on top. Every caller (health bars, the draw alpha, colour merging, fonts, particles) must get
// exactly these results, so they live once, here.
#pragma once

#include <cstdint>

// The colour t of the way from a to b, channel by channel in single precision, rounded half to
// even; the alpha bytes play no part and the result's is 0.
std::uint32_t Colour_Merge(std::uint32_t a, std::uint32_t b, float t);
// The colour with `alpha`'s low byte as its top byte.
std::uint32_t Colour_WithAlpha(std::uint32_t colour, std::uint32_t alpha);
