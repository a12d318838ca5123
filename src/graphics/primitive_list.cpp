// The scripts' vertex lists: a fixed array filled between begin and end, handed to the batch in
// one reservation and one copy.
#include <cstring>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/texture_table.h"

SPrimitiveList g_PrimitiveList;

namespace {

void Add(float x, float y, float u, float v, std::uint32_t colour) {
    SPrimitiveList& p = g_PrimitiveList;
    if (p.count > kPrimitiveListVerts - 1) return;  // a full list drops further vertices silently
    p.vertices[p.count++] = SVertex24{u, v, colour, x, y, g_DrawDepth};
}

// With a page entry, 0..1 covers the entry's image on its page.
void AddTextured(float x, float y, float u, float v, std::uint32_t colour) {
    const SPrimitiveList& p = g_PrimitiveList;
    if (p.entry && p.pageWidth > 0.0f && p.pageHeight > 0.0f) {
        u = (float(p.entry->w) * u + float(p.entry->x)) / p.pageWidth;
        v = (float(p.entry->h) * v + float(p.entry->y)) / p.pageHeight;
    }
    Add(x, y, u, v, colour);
}

}  // namespace

void GR_PrimitiveBegin(int kind, std::int64_t texture) {
    SPrimitiveList& p = g_PrimitiveList;
    p.kind = kind;
    p.texture = std::int32_t(texture);
    p.count = 0;
    p.entry = nullptr;
    p.pageWidth = p.pageHeight = 0.0f;
    if (Texture_Get(p.texture)) return;
    if (texture == -1) return;
    if (texture <= 0x4000) {
        Error_Raise("Illegal texture supplied.");
        p.texture = -1;
        return;
    }
    // Anything larger is the address of a page entry, as sprite_get_texture hands out; only
    // addresses of real entries are followed.
    STextureValue value;
    if (!Texture_ResolveValue(texture, &value) || !value.entry) {
        Error_Raise("Illegal texture supplied.");
        p.texture = -1;
        return;
    }
    p.entry = value.entry;
    p.texture = p.entry->texture;
    if (const STexturePage* page = Texture_Get(p.texture)) {
        p.pageWidth = float(page->width);
        p.pageHeight = float(page->height);
    }
}

void GR_PrimitiveVertex(float x, float y) { Add(x, y, 0.0f, 0.0f, g_DrawState.colour); }

void GR_PrimitiveVertexColour(float x, float y, std::uint32_t colour, float alpha) {
    Add(x, y, 0.0f, 0.0f, Colour_WithAlpha(colour, std::uint32_t(Colour_UnitToByte(alpha))));
}

void GR_PrimitiveVertexTexture(float x, float y, float u, float v) { AddTextured(x, y, u, v, g_DrawState.colour); }

void GR_PrimitiveVertexTextureColour(float x, float y, float u, float v, std::uint32_t colour, float alpha) {
    AddTextured(x, y, u, v, Colour_WithAlpha(colour, std::uint32_t(Colour_UnitToByte(alpha))));
}

void GR_PrimitiveEnd() {
    const SPrimitiveList& p = g_PrimitiveList;
    const int n = p.count;
    int primitives = 0;
    switch (p.kind) {
        case kPrimPointList: primitives = n; break;
        case kPrimLineList: primitives = n / 2; break;
        case kPrimLineStrip: primitives = n - 1; break;
        case kPrimTriangleList: primitives = n / 3; break;
        case kPrimTriangleStrip:
        case kPrimTriangleFan: primitives = n - 2; break;
        default: return;
    }
    if (primitives <= 0) return;
    // Every stored vertex goes, not only whole primitives: the batch deals with a remainder.
    const STexturePage* page = Texture_Get(p.texture);
    void* out = GR_D3D_AllocVerts(p.kind, page ? page->texture : nullptr, 24, n);
    if (out) std::memcpy(out, p.vertices, sizeof(SVertex24) * std::size_t(n));
}
