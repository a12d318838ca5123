// Text: the current font and alignment, splitting UTF-8 text into lines (at line breaks and, given
// a width, by word wrapping), placing the lines and handing each to the font's glyph-run drawing,
// measuring, and the paragraph layout of sequence text tracks. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CFontZN;

struct STextState {
    std::int32_t fontIndex = -1;         // font for text; -1 the default font
    std::int32_t halign = 0;             // 0 left, 1 centre, 2 right
    std::int32_t valign = 0;             // 0 top, 1 middle, 2 bottom
    CFontZN* defaultFont = nullptr;      // owned; made on first need
    CFontZN* textFont = nullptr;         // the font of the current (or last) text operation
};
extern STextState g_TextState;

// One line of a split or laid-out text; it points into its list's buffer.
struct TextLine {
    const std::uint32_t* text = nullptr;  // zero-terminated
    float x = 0.0f, y = 0.0f;             // place in the frame (text-track layout only)
    float wordGap = 0.0f;                 // extra advance after each space (justified lines)
    float width = 0.0f;
    std::uint8_t lastOfParagraph = 0;
    std::int32_t wordCount = 0;
};

// The lines of one text over the decoded text they point into.
struct TStringList {
    std::vector<std::uint32_t> buffer;  // the UTF-32 text with a 0 after it; line ends are zeroed in place
    std::vector<TextLine> lines;
    void Clear();
    int Count() const { return static_cast<int>(lines.size()); }
};

// True for U+0000, U+0009..U+000D, U+0020, U+0085, U+1680, U+180E, U+2000..U+2006, U+2008..U+200D,
// U+2028, U+2029, U+205F and U+3000 (not the no-break spaces).
bool GR_IsBreakSpace(std::uint32_t c);

// An index that names no font selects the default font (made here when missing) as -1.
void GR_SetFont(int index);
int GR_GetFont();
// 1 and 2 are kept; anything else becomes 0.
void GR_SetHalign(int value);
void GR_SetValign(int value);
int GR_GetHalign();
int GR_GetValign();
// The font text uses now: the selected one, else the default font. Every text operation starts
// with it.
CFontZN* GR_SelectCurrentFont();
// The built-in font for games with cameras (header major version 2 on), else the legacy one on the
// debug glyph sheet.
void GR_CreateDefaultFont();
// A game restart: the default font, left/top alignment, the default draw colour at alpha 255.
void GR_ResetDrawState();
// Program end: the default font freed, and the state reset as on a restart.
void GR_FreeTextState();

// Width below 0: no wrapping. A character wider than the width stops splitting with the "unable
// to fit" line on the second console; the lines made before it stay.
void GR_SplitLines(const char* text, int width, TStringList* list);

// Separation and width -1: the font's line height and no wrapping. Colours 0xBBGGRR, alpha 0..1,
// angles in degrees; corner colours top-left, top-right, bottom-right, bottom-left.
void GR_DrawText(float x, float y, const char* text, int separation, int width);
void GR_DrawTextColour(float x, float y, const char* text, int separation, int width, std::uint32_t c1,
                       std::uint32_t c2, std::uint32_t c3, std::uint32_t c4, float alpha);
void GR_DrawTextTransformed(float x, float y, const char* text, int separation, int width, float xScale, float yScale,
                            float angle);
void GR_DrawTextTransformedColour(float x, float y, const char* text, int separation, int width, float xScale,
                                  float yScale, float angle, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                                  std::uint32_t c4, float alpha);
int GR_StringWidth(const char* text, int width);
int GR_StringHeight(const char* text, int separation, int width);

// Text tracks. alignment: horizontal in the low byte (0 left, 1 centre, 2 right, 3 justify),
// vertical above it (0 top, 1 middle, 2 bottom). Uses the font GR_SelectCurrentFont chose.
void GR_LayoutText(const char* text, TStringList* list, float frameWidth, float frameHeight, int alignment, bool wrap,
                   int letterSpacing, float lineSpacing, float paragraphSpacing, float* widest, float* totalHeight);
void GR_DrawTextLines(float x, float y, const TStringList& list, int letterSpacing);
