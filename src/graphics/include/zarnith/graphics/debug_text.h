// Text and rectangles of the frame-end debug overlay, in back-buffer pixels, with the built-in
// debug glyph sheet (image 15; characters 0-136, each glyph's width also its advance). Colours
// are 0xAABBGGRR. Draw only between Debug_BeginOverlay and Debug_EndOverlay, on the main thread.
#pragma once

#include <cstdint>

// The font's line height: the space glyph's height + 2.
int Debug_LineHeight();
// Screen-pixel drawing with the depth test, culling, lighting and fog off and blending on; End
// restores the render states.
void Debug_BeginOverlay();
void Debug_EndOverlay();
// Draws at most `maximum` characters; a tab moves to the next multiple of 64, spaces and
// characters from 137 up only advance. Returns the advance in pixels.
int Debug_DrawText(int x, int y, float xScale, float yScale, std::uint32_t colour, const char* text, int maximum);
// The text with a one-pixel outline on the four diagonals; returns the advance + 2.
int Debug_PrintOutlined(int x, int y, std::uint32_t outline, std::uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Centred in `width` pixels from x = 0.
int Debug_PrintCentred(int y, int width, std::uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The sum of the advances of at most `maximum` characters.
int Debug_GetTextWidth(const char* text, int maximum);
void Debug_DrawRectangle(int x, int y, int width, int height, std::uint32_t colour);
