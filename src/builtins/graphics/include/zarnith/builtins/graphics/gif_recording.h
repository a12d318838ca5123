// Animated GIF recording from surfaces: "gif_open", "gif_add_surface", "gif_save" and
// "gif_save_buffer", with the colour cube and the neural-net quantiser of the frames.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/value/routine.h"

ZARNITH_ROUTINE(F_GifOpen);
ZARNITH_ROUTINE(F_GifAddSurface);
ZARNITH_ROUTINE(F_GifSave);
ZARNITH_ROUTINE(F_GifSaveBuffer);

// Reduces pixels (red in bits 0-7, green 8-15, blue 16-23) to 256 colours: palette receives
// 256 red, green, blue triples and indices one palette entry per pixel.
void Gif_Quantise(const std::uint32_t* pixels, std::int64_t count, std::uint8_t palette[768],
                  std::uint8_t* indices);
// Forgets every open recording (shutdown and tests).
void Gif_CloseAll();
