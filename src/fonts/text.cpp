// Text state, line splitting, placement and measuring, and the paragraph layout of text tracks.
// Lines point into one decoded UTF-32 buffer whose line ends are zeroed in place.
#include "zarnith/fonts/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/debug_overlay.h"
#include "zarnith/fonts/default_fonts.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/fonts/font.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/library/utf8_text.h"
#include "zarnith/vm/errors.h"

// Turns UTF-8 text into placed lines and passes them to the current font for drawing or measuring.
// Each draw or measure call goes through BeginText, which picks the font and then splits the text
// into one shared scratch list. The caller reads that list and empties it before it returns. Text
// tracks take another path: GR_LayoutText fills a list of the caller's and GR_DrawTextLines draws
// it later, both with the font already in textFont. That font must therefore be selected first and
// stay the same between the two calls.
STextState g_TextState;

namespace {

constexpr std::uint32_t kCR = 13, kLF = 10, kSpace = 0x20;
// Stands in for a negative width in GR_SplitLines, so a passed width of exactly 10000000 also
// turns wrapping off.
constexpr int kNoWrap = 10000000;

// Only these two end a line by themselves; other separators, such as U+2028, merely count as
// places to wrap.
bool IsBreak(std::uint32_t c) { return c == kCR || c == kLF; }

// The text decoded into the list's buffer (n code points and a 0); the list emptied first.
int Decode(const char* text, TStringList* list) {
    // Null text leaves the buffer without even its terminating 0, while empty text leaves just
    // that 0. Both return 0, so callers test the count before they read the buffer.
    list->Clear();
    if (!text) return 0;
    for (const char* cursor = text; *cursor;) list->buffer.push_back(UTF8_GetChar(&cursor));
    list->buffer.push_back(0);
    return static_cast<int>(list->buffer.size()) - 1;
}

void Append(TStringList* list, int start) {
    TextLine line;
    // A raw pointer into the vector: the buffer must not grow once lines exist, or they would all
    // dangle. Decode finishes filling it before the first Append.
    line.text = list->buffer.data() + start;
    list->lines.push_back(line);
}

// Script integers multiplied and subtracted in 64 bits: no value a script passes overflows.
float Offset(float at, std::int64_t by) { return static_cast<float>(static_cast<double>(at) - static_cast<double>(by)); }

// The line's left edge for the horizontal alignment.
float LineX(CFontZN* font, const std::uint32_t* line, float x) {
    if (g_TextState.halign == 0) return x;
    const int tw = font->TextWidth(line, 0);
    return g_TextState.halign == 1 ? x - static_cast<float>(tw / 2) : x - static_cast<float>(tw);
}

// The separation of the plain and transformed forms: a negative one (and for draw_text also 0)
// is the font's line height.
int Separation(int separation, int lineHeight, bool zeroIsHeight) {
    // With zeroIsHeight false a separation of 0 is kept, so the lines land on top of each other.
    return separation < 0 || (zeroIsHeight && separation == 0) ? lineHeight : separation;
}

// The text operation's lines, kept between operations so that their storage is reused.
TStringList& Scratch() {
    // One list serves every operation, so a second text operation must not start while the first
    // still reads its lines.
    static TStringList list;
    return list;
}

// Every text operation's start: the current font, and the text split into the scratch lines
// with it. Null (and no lines) without a font.
CFontZN* BeginText(const char* text, int width) {
    CFontZN* font = GR_SelectCurrentFont();
    // The order matters: GR_SplitLines measures with g_TextState.textFont, which the selection
    // above has just set.
    if (font) GR_SplitLines(text, width, &Scratch());
    return font;
}

struct SAngle {
    float s, c;
};
SAngle TextAngle(float degrees) {
    const float theta = degrees * 3.1415927f / 180.0f;
    return {std::sin(theta), std::cos(theta)};
}

// Shared by both transformed forms, which differ only in the draw callback. The callback gets the
// line's start point and scales already multiplied by the font's own.
template <typename DrawLine>
void DrawTransformedLines(float x, float y, const char* text, int separation, int width, float xScale, float yScale,
                          float angle, DrawLine draw) {
    CFontZN* font = BeginText(text, width);
    if (!font) return;
    TStringList& list = Scratch();
    const int n = list.Count();
    if (n > 0) {
        const float sep = static_cast<float>(Separation(separation, font->GetHeight(), false));
        const SAngle a = TextAngle(angle);
        // The step from one line to the next, at right angles to the text. At 90 degrees with
        // yScale 1 and separation 20 it is (20, 0): the text runs up the screen and its lines
        // follow one another to the right.
        const float dx = a.s * yScale * sep, dy = a.c * yScale * sep;
        float px = x, py = y;
        const float lines = static_cast<float>(n);
        if (g_TextState.valign == 1) {
            // The block counts as n full separations: three lines of 20 at angle 0 move up by 30
            // here, and by 60 for bottom alignment.
            px -= lines * dx * 0.5f;
            py -= lines * dy * 0.5f;
        } else if (g_TextState.valign == 2) {
            px -= lines * dx;
            py -= lines * dy;
        }
        for (const TextLine& line : list.lines) {
            if (*line.text) {
                float h = 0.0f;
                if (g_TextState.halign != 0) {
                    const float tw = static_cast<float>(font->TextWidth(line.text, 0)) * xScale;
                    h = g_TextState.halign == 1 ? -(tw * 0.5f) : -tw;
                }
                // h shifts back along the rotated baseline, whose direction is (cos, -sin) because
                // y grows downwards.
                draw(font, line.text, px + h * a.c, py - h * a.s, xScale * font->scaleX, yScale * font->scaleY);
            }
            // Outside the test for an empty line, so a blank line still takes its row.
            px += dx;
            py += dy;
        }
    }
    list.Clear();
}

}  // namespace

void TStringList::Clear() {
    // Lines go together with the buffer they point into. Clearing keeps both vectors' capacity for
    // the next text.
    lines.clear();
    buffer.clear();
}

bool GR_IsBreakSpace(std::uint32_t c) {
    // Zero counts as a break space, so scans for the end of a word also stop at the terminator.
    if (c == 0 || (c >= 9 && c <= 13) || c == kSpace || c == 0x85 || c == 0x1680 || c == 0x180E) return true;
    if ((c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D)) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

// ---- state ---------------------------------------------------------------------------------

void GR_SetFont(int index) {
    if (Font_Exists(index)) {
        g_TextState.fontIndex = index;
        return;
    }
    GR_CreateDefaultFont();
    g_TextState.fontIndex = -1;
}

int GR_GetFont() { return g_TextState.fontIndex; }
void GR_SetHalign(int value) { g_TextState.halign = value == 1 || value == 2 ? value : 0; }
void GR_SetValign(int value) { g_TextState.valign = value == 1 || value == 2 ? value : 0; }
int GR_GetHalign() { return g_TextState.halign; }
int GR_GetValign() { return g_TextState.valign; }

void GR_CreateDefaultFont() {
    // The choice below is made once and kept until GR_FreeTextState; if creation gave null, the
    // next call tries again.
    if (g_TextState.defaultFont) return;
    const bool cameras = g_CameraHooks.useCameras && g_CameraHooks.useCameras();
    g_TextState.defaultFont = cameras ? Font_CreateBuiltinDefault() : Font_CreateLegacyDefault();
}

CFontZN* GR_SelectCurrentFont() {
    // Checked on every operation, since the font may have been deleted after it was selected. Text
    // then falls back to the default font while fontIndex keeps its value.
    if (Font_Exists(g_TextState.fontIndex)) {
        g_TextState.textFont = Font_Get(g_TextState.fontIndex);
    } else {
        GR_CreateDefaultFont();
        g_TextState.textFont = g_TextState.defaultFont;
    }
    return g_TextState.textFont;
}

void GR_ResetDrawState() {
    g_TextState.fontIndex = -1;
    g_TextState.halign = 0;
    g_TextState.valign = 0;
    GR_ResetDrawColour();
}

void GR_FreeTextState() {
    delete g_TextState.defaultFont;
    g_TextState.defaultFont = nullptr;
    // textFont may be the default font just deleted, so it must not outlive it.
    g_TextState.textFont = nullptr;
    // Swapping with a temporary really frees the storage, which clear() would keep.
    TStringList().buffer.swap(Scratch().buffer);
    TStringList().lines.swap(Scratch().lines);
    GR_ResetDrawState();
}

// ---- splitting -----------------------------------------------------------------------------

void GR_SplitLines(const char* text, int width, TStringList* list) {
    const int n = Decode(text, list);
    if (n == 0) return;
    CFontZN* font = g_TextState.textFont;
    std::uint32_t* t = list->buffer.data();
    const int w = width < 0 ? kNoWrap : width;
    const bool wrap = w != kNoWrap;
    int s = 0, i = 0;
    // ch holds the character the scan last stopped on and carries over to the next line, which is
    // how the second half of a break pair is recognised. Starting with t[0] covers a text that
    // opens with a break.
    std::uint32_t ch = t[0];
    while (s < n) {
        std::int64_t sum = 0;
        if (!wrap) {
            while (i < n && !IsBreak(t[i])) ch = t[++i];
        } else {
            while (i < n && t[i] == kSpace) ++i;
            // Stops after the character that brings the sum to the width or past it. The leading
            // spaces just skipped are not measured, but s still points at them, so they stay in
            // the line.
            while (i < n && sum < w && !IsBreak(t[i])) {
                sum += font ? font->GetCharWidth(t[i]) : 0;
                ch = t[++i];
            }
        }
        // The second half of a CR LF or LF CR pair ends no line of its own.
        if ((ch == kLF && t[i] == kCR) || (ch == kCR && t[i] == kLF)) {
            // In "a", CR, LF, "b" the CR at index 1 ends the first line. The LF at 2 then moves
            // both indices to 3, giving two lines and no blank one between them.
            ++s;
            ++i;
            continue;
        }
        int e = i;
        if (!wrap) {
            ch = t[i];
            t[i] = 0;
            Append(list, s);
        } else {
            // Steps back onto the character that overflowed. With characters 10 wide and width 25,
            // "aa bb" reaches 30 at the space, so e is 2 and the lines are "aa" and "bb".
            if (sum > w) e = i - 1;
            if (IsBreak(t[e])) {
                t[e] = 0;
                Append(list, s);
            } else {
                // No character was accepted: the line's first one is wider than the width, or the
                // width is 0.
                if (e == s) {
                    char* stack = VM_GetCallStack();
                    SECOND_CONSOLE("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, w, stack);
                    MEM_FREE(stack);
                    return;
                }
                // The cut would fall inside a word, so go back to the last space. With characters
                // 10 wide and width 40, "aa bb" stops at index 4 and returns to the space at 2.
                if (e < n && !GR_IsBreakSpace(t[e])) {
                    int p = e - 1;
                    while (p > s && t[p] != kSpace) --p;
                    if (p > s) {
                        e = p;
                    } else {
                        // A word longer than the width keeps its line and overflows it.
                        while (e < n && !GR_IsBreakSpace(t[e])) ++e;
                    }
                }
                // Break spaces before the cut are dropped from the line's end. A line made only of
                // them becomes empty but still takes a row.
                int last = e;
                while (last > s && GR_IsBreakSpace(t[last - 1])) --last;
                t[last] = 0;
                t[e] = 0;
                Append(list, s);
            }
        }
        // Continues after the zeroed separator, rescanning whatever the cut gave back. A break at
        // the very end of the text adds no empty line.
        s = e + 1;
        i = e + 1;
    }
}

// ---- drawing and measuring -----------------------------------------------------------------

void GR_DrawText(float x, float y, const char* text, int separation, int width) {
    const CDebugTimingBarScope bar(kBarText, "Text");
    CFontZN* font = BeginText(text, width);
    if (!font) return;
    TStringList& list = Scratch();
    const int n = list.Count();
    if (n > 0) {
        const int hM = font->GetHeight();
        const std::int64_t sep = Separation(separation, hM, true);
        std::int64_t up = 0;
        // The first line counts with the font's height and the others with the separation. Height
        // 20, separation 30 and three lines give 10 + 30 = 40 for middle, 80 for bottom.
        if (g_TextState.valign == 1) up = hM / 2 + (std::int64_t(n - 1) * sep) / 2;
        else if (g_TextState.valign == 2) up = hM + std::int64_t(n - 1) * sep;
        const float top = Offset(y, up);
        const std::uint32_t colour = GR_GetColour();
        const float alpha = GR_GetAlpha();
        for (int k = 0; k < n; ++k) {
            const std::uint32_t* line = list.lines[std::size_t(k)].text;
            if (*line) font->Draw(line, LineX(font, line, x), Offset(top, -std::int64_t(k) * sep), colour, alpha);
        }
    }
    list.Clear();
}

void GR_DrawTextColour(float x, float y, const char* text, int separation, int width, std::uint32_t c1,
                       std::uint32_t c2, std::uint32_t c3, std::uint32_t c4, float alpha) {
    CFontZN* font = BeginText(text, width);
    if (!font) return;
    TStringList& list = Scratch();
    const int n = list.Count();
    if (n > 0) {
        const std::int64_t sep = Separation(separation, font->GetHeight(), false);
        std::int64_t up = 0;
        // Unlike GR_DrawText, n full separations are used: three lines at 30 move up by 45 or 90.
        if (g_TextState.valign == 1) up = (std::int64_t(n) * sep) / 2;
        else if (g_TextState.valign == 2) up = std::int64_t(n) * sep;
        const float top = Offset(y, up);
        for (int k = 0; k < n; ++k) {
            // Each line is a run of its own, so the four corner colours start afresh on every
            // line.
            const std::uint32_t* line = list.lines[std::size_t(k)].text;
            if (*line)
                font->DrawColour(line, LineX(font, line, x), Offset(top, -std::int64_t(k) * sep), c1, c2, c3, c4, alpha);
        }
    }
    list.Clear();
}

void GR_DrawTextTransformed(float x, float y, const char* text, int separation, int width, float xScale, float yScale,
                            float angle) {
    const CDebugTimingBarScope bar(kBarText, "Text");
    const std::uint32_t colour = GR_GetColour();
    const float alpha = GR_GetAlpha();
    DrawTransformedLines(x, y, text, separation, width, xScale, yScale, angle,
                         [&](CFontZN* font, const std::uint32_t* line, float lx, float ly, float sx, float sy) {
                             font->DrawTransformed(line, lx, ly, sx, sy, angle, colour, alpha);
                         });
}

void GR_DrawTextTransformedColour(float x, float y, const char* text, int separation, int width, float xScale,
                                  float yScale, float angle, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                                  std::uint32_t c4, float alpha) {
    DrawTransformedLines(x, y, text, separation, width, xScale, yScale, angle,
                         [&](CFontZN* font, const std::uint32_t* line, float lx, float ly, float sx, float sy) {
                             font->DrawTransformedColour(line, lx, ly, sx, sy, angle, c1, c2, c3, c4, alpha);
                         });
}

int GR_StringWidth(const char* text, int width) {
    CFontZN* font = BeginText(text, width);
    if (!font) return 0;
    TStringList& list = Scratch();
    int widest = 0;
    for (const TextLine& line : list.lines) widest = std::max(widest, font->TextWidth(line.text, 0));
    list.Clear();
    return widest;
}

int GR_StringHeight(const char* text, int separation, int width) {
    CFontZN* font = BeginText(text, width);
    if (!font) return 0;
    TStringList& list = Scratch();
    const int n = list.Count();
    list.Clear();
    if (n == 0) return 0;
    const int hM = font->GetHeight();
    // The last line adds only its height: height 20, separation 30 and three lines give 80.
    const std::int64_t h = hM + std::int64_t(Separation(separation, hM, false)) * (n - 1);
    return static_cast<int>(std::clamp<std::int64_t>(h, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// ---- text tracks ---------------------------------------------------------------------------

void GR_LayoutText(const char* text, TStringList* list, float frameWidth, float frameHeight, int alignment, bool wrap,
                   int letterSpacing, float lineSpacing, float paragraphSpacing, float* widest, float* totalHeight) {
    const int n = Decode(text, list);
    *widest = 0.0f;
    *totalHeight = 0.0f;
    CFontZN* font = g_TextState.textFont;
    if (!font) return;
    std::uint32_t* t = list->buffer.data();
    // The unscaled height, unlike GetHeight in the operations above.
    const float lh = static_cast<float>(font->lineHeight);
    const float sw = static_cast<float>(font->GetCharWidth(kSpace));
    const float spacing = static_cast<float>(letterSpacing);

    // Paragraphs: every run of line breaks ends one and is zeroed, so blank lines vanish.
    struct SParagraph {
        int start, end;
    };
    std::vector<SParagraph> paragraphs;
    int start = 0;
    for (int i = 0; i < n;) {
        if (!IsBreak(t[i])) {
            ++i;
            continue;
        }
        // The end is exclusive. A text that opens with a break gets the empty paragraph {0, 0},
        // which still takes up a row.
        paragraphs.push_back({start, i});
        while (i < n && IsBreak(t[i])) t[i++] = 0;
        start = i;
    }
    if (start < n) paragraphs.push_back({start, n});

    float y = 0.0f, wide = 0.0f;
    auto addLine = [&](int from, float width, int words) {
        TextLine line;
        line.text = t + from;
        line.y = y;
        line.width = width;
        line.wordCount = words;
        list->lines.push_back(line);
        wide = std::max(wide, width);
        y += lh + lineSpacing;
    };
    for (std::size_t k = 0; k < paragraphs.size(); ++k) {
        int p = paragraphs[k].start, end = paragraphs[k].end;
        if (!wrap) {
            addLine(p, static_cast<float>(font->TextWidth(t + p, letterSpacing)), 0);
            // Without wrapping only the final paragraph adds its spacing, which the total below
            // takes off again.
            if (k + 1 == paragraphs.size()) {
                list->lines.back().lastOfParagraph = 1;
                y += paragraphSpacing;
            }
            continue;
        }
        while (p < end && t[p] == kSpace) ++p;
        // A paragraph of nothing but spaces makes no line, yet keeps its height.
        if (p == end) {
            y += lh + lineSpacing + paragraphSpacing;
            continue;
        }
        int lineStart = p, words = 0;
        float lw = 0.0f;
        int cursor = p;
        while (cursor < end) {
            const int wordStart = cursor;
            while (cursor < end && t[cursor] != kSpace) ++cursor;
            // The spaces after the word become one: the rest of the paragraph moves left.
            if (cursor < end) {
                int next = cursor;
                while (next < end && t[next] == kSpace) ++next;
                if (next > cursor + 1) {
                    const int gone = next - cursor - 1;
                    // The ranges can overlap, hence memmove. "a   b" becomes "a b" followed by two
                    // zeros, and only this paragraph's end shrinks; later paragraphs keep their
                    // indices.
                    std::memmove(t + cursor + 1, t + next, std::size_t(end - next) * sizeof(std::uint32_t));
                    std::fill(t + end - gone, t + end, 0u);
                    end -= gone;
                }
            }
            const float ww = font->TextRangeWidth(t + wordStart, cursor - wordStart, letterSpacing);
            if (lw + ww <= frameWidth) {
                if (words > 0) lw += sw + spacing;
                lw += ww;
                ++words;
            } else if (words == 0) {
                // A word too wide for the frame gets a line to itself and overflows; the next line
                // starts after its space.
                t[cursor] = 0;
                addLine(wordStart, ww, 1);
                lineStart = cursor + 1;
                lw = 0.0f;
            } else {
                t[wordStart - 1] = 0;
                addLine(lineStart, lw, words);
                lineStart = wordStart;
                lw = ww;
                words = 1;
            }
            if (cursor < end) ++cursor;
        }
        if (lineStart < end && t[lineStart])
            addLine(lineStart, font->TextRangeWidth(t + lineStart, end - lineStart, letterSpacing), words);
        // back() is valid here: a paragraph holding a word has added at least one line.
        list->lines.back().lastOfParagraph = 1;
        y += paragraphSpacing;
    }
    // Removes the spacing after the last line: two lines of 20 with line spacing 4 total 44.
    const float total = y - lineSpacing - paragraphSpacing;
    // For example 0x0102 is middle and right.
    const int vertical = alignment >> 8, horizontal = alignment & 0xFF;
    if (wrap && (vertical == 1 || vertical == 2)) {
        // With frame height 100 and total 44 the lines move down by 28 or 56; text taller than the
        // frame moves up, above its top.
        const float offset = vertical == 1 ? (frameHeight - total) * 0.5f : frameHeight - total;
        if (offset != 0.0f)
            for (TextLine& line : list->lines) line.y += offset;
    }
    if (horizontal != 0) {
        // Unwrapped text aligns against its own widest line, which therefore stays at x = 0.
        const float reference = wrap ? frameWidth : wide;
        // Justifying spreads the slack over the gaps: frame 200, width 170 and four words give 10
        // per gap. Needing more than one word avoids a division by zero and leaves out unwrapped
        // lines, whose count is 0.
        for (TextLine& line : list->lines) {
            if (horizontal == 1) line.x = (reference - line.width) * 0.5f;
            else if (horizontal == 2) line.x = reference - line.width;
            else if (horizontal == 3 && !line.lastOfParagraph && line.wordCount > 1)
                line.wordGap = (reference - line.width) / static_cast<float>(line.wordCount - 1);
        }
    }
    *widest = wide;
    *totalHeight = total;
}

void GR_DrawTextLines(float x, float y, const TStringList& list, int letterSpacing) {
    // The widths in the list were measured with the font current at layout; a text operation in
    // between may have replaced it.
    CFontZN* font = g_TextState.textFont;
    if (!font) return;
    const std::uint32_t colour = GR_GetColour();
    const float alpha = GR_GetAlpha();
    for (const TextLine& line : list.lines)
        if (line.text && *line.text)
            font->DrawSpaced(line.text, x + line.x, y + line.y, colour, alpha, letterSpacing, line.wordGap);
}
