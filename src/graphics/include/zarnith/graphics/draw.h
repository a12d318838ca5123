// Immediate-mode drawing of untextured shapes and of the scripts' own vertex lists. Every shape
// is turned into vertices in the back end's batch at once (GR_D3D_AllocVerts) with the white
// texture; nothing is kept after the call. Main thread only.
#pragma once

#include <cstdint>

struct STexturePageEntry;

// The batch's two plain vertex kinds.
struct SVertex16 {
    float x, y, z;
    std::uint32_t colour;  // 0xAABBGGRR
};
struct SVertex24 {
    float u, v;
    std::uint32_t colour;  // 0xAABBGGRR
    float x, y, z;
};

constexpr int kMaxCirclePrecision = 64;

struct SDrawState {
    std::uint32_t colour = 0xFF000000u;  // bits 0-23 the colour, 24-31 always the draw alpha
    std::uint32_t alpha = 255;           // the draw alpha as a byte
    std::uint32_t defaultColour = 0xFFFFFFFFu;  // the game's default colour word ("@@DrawColour")
    float offsetX = 1.0f, offsetY = 1.0f;  // added to untextured shapes' positions (pixel centres)
    std::int32_t circlePrecision = 0;    // segments of a full circle; 0 until GR_InitCircleTable
    float circleCos[kMaxCirclePrecision + 1] = {};  // cos(2*pi*i/precision), i = 0..precision
    float circleSin[kMaxCirclePrecision + 1] = {};
    bool vectorAntiAlias = false;        // vector sprites draw their anti-alias fringes
    float vectorAntiAliasLevel = 1.0f;   // width of those fringes, 0..1
};
extern SDrawState g_DrawState;

void GR_SetColour(std::uint32_t colour);
// The whole colour word, alpha byte included: a game with cameras starts in it.
void GR_SetColourWord(std::uint32_t word);
// "@@DrawColour" of the options chunk: the default and the current colour word.
void GR_SetDefaultColour(std::uint32_t word);
// The end of a game (restart or program end): the default colour with alpha 255. The text code's
// GR_ResetDrawState resets the font and alignment with it.
void GR_ResetDrawColour();
void GR_SetAlpha(float alpha);
std::uint32_t GR_GetColour();
float GR_GetAlpha();
// Clamped to 4..64 and rounded down to a multiple of 4.
void GR_SetCirclePrecision(int precision);
int GR_GetCirclePrecision();
void GR_InitCircleTable();

// Flushes the batch, then clears colour (alpha included), depth and stencil of the target.
void GR_Clear(std::uint32_t colour);
void GR_ClearAlpha(std::uint32_t colour, float alpha);

void GR_DrawPoint(float x, float y);
void GR_DrawPointColour(float x, float y, std::uint32_t colour);
void GR_DrawLine(float x1, float y1, float x2, float y2);
void GR_DrawLineColour(float x1, float y1, float x2, float y2, std::uint32_t colour1, std::uint32_t colour2);
void GR_DrawLineWidth(float x1, float y1, float x2, float y2, float width);
void GR_DrawLineWidthColour(float x1, float y1, float x2, float y2, float width, std::uint32_t colour1,
                            std::uint32_t colour2);
void GR_DrawArrow(float x1, float y1, float x2, float y2, float size);
void GR_DrawRectangle(float x1, float y1, float x2, float y2, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                      std::uint32_t c4, bool outline);
void GR_DrawRect(float x1, float y1, float x2, float y2, bool outline);
void GR_DrawRoundRect(float x1, float y1, float x2, float y2, float radiusX, float radiusY, bool outline);
void GR_DrawRoundRectColour(float x1, float y1, float x2, float y2, float radiusX, float radiusY,
                            std::uint32_t centre, std::uint32_t rim, bool outline);
// Colours with alpha; the corners are already ordered.
void GR_DrawRoundRectCore(float x1, float y1, float x2, float y2, float radiusX, float radiusY,
                          std::uint32_t centre, std::uint32_t rim, bool outline);
void GR_DrawTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void GR_DrawTriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, std::uint32_t c1,
                           std::uint32_t c2, std::uint32_t c3, bool outline);
void GR_DrawCircle(float x, float y, float r, bool outline);
void GR_DrawCircleColour(float x, float y, float r, std::uint32_t centre, std::uint32_t rim, bool outline);
void GR_DrawEllipse(float x1, float y1, float x2, float y2, bool outline);
void GR_DrawEllipseColour(float x1, float y1, float x2, float y2, std::uint32_t centre, std::uint32_t rim,
                          bool outline);
// Colours with alpha.
void GR_DrawEllipseCore(float x1, float y1, float x2, float y2, std::uint32_t centre, std::uint32_t rim,
                        bool outline);
void GR_DrawButton(float x1, float y1, float x2, float y2, bool up);
void GR_DrawHealthbar(float x1, float y1, float x2, float y2, float amount, std::uint32_t back,
                      std::uint32_t minColour, std::uint32_t midColour, std::uint32_t maxColour, int direction,
                      bool showBack, bool showBorder);

// ---- the scripts' vertex lists ---------------------------------------------------------------

constexpr int kPrimitiveListVerts = 1001;

struct SPrimitiveList {
    std::int32_t kind = 0;                  // PrimitiveType of the begin call
    std::int32_t texture = -1;              // texture id; -1 none
    const STexturePageEntry* entry = nullptr;  // set when begun with a page entry: 0..1 maps onto it
    float pageWidth = 0.0f, pageHeight = 0.0f;  // of the entry's page, for that mapping
    std::int32_t count = 0;                 // vertices stored; the list is kept after an end
    SVertex24 vertices[kPrimitiveListVerts] = {};
};
extern SPrimitiveList g_PrimitiveList;

// texture: -1, a texture id, or the address of a page entry (above 16384).
void GR_PrimitiveBegin(int kind, std::int64_t texture);
void GR_PrimitiveVertex(float x, float y);
void GR_PrimitiveVertexColour(float x, float y, std::uint32_t colour, float alpha);
void GR_PrimitiveVertexTexture(float x, float y, float u, float v);
void GR_PrimitiveVertexTextureColour(float x, float y, float u, float v, std::uint32_t colour, float alpha);
// Submits every stored vertex again; the list stays for more vertices or another end.
void GR_PrimitiveEnd();
