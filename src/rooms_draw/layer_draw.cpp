// The layer walk of a room's Draw event and the drawing of each layer element kind. Elements go
// straight into the back end's vertex batch in list order; nothing is sorted per frame.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "layer_walk.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms_draw/layer_draw.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_call.h"
#include "zarnith/vm/script.h"

namespace {

// A quad is two triangles with the shared corners repeated, so every vertex count asked of the
// batch here is six times its quads.
constexpr int kQuadVerts = 6;
// Bytes from one vertex to the next; it must agree with SVertex24, the type the reserved memory is
// written through.
constexpr std::uint32_t kVertexStride = 24;

// Cuts a rectangle out of image 0 of a sprite: `background` is looked up among the sprites,
// despite its name.
void DrawTilePart(const SDrawRect& rect, const CLayer* layer, const SRoomTile& t) {
    if (!t.visible) return;
    CSprite* sprite = Sprite_Data(t.background);
    if (!sprite) return;
    // Meets takes the signed size, so a mirrored tile is tested on the side it covers: x 100,
    // width 32 and xscale -1 give the span 68 to 100.
    if (!rect.Meets(t.x, t.y, float(t.width) * t.xscale, float(t.height) * t.yscale)) return;
    sprite->DrawPart(0, float(t.left), float(t.top), float(t.width), float(t.height), t.x + layer->m_xoffset,
                     t.y + layer->m_yoffset, t.xscale, t.yscale, t.blend, t.alpha);
}

void DrawTileList(const SDrawRect& rect, const CLayer* layer, const CLayerTileListElement* e) {
    // Tiles are drawn block by block in chain order, later ones over earlier ones. The second
    // bound stops at 32 tiles a block even where `used` claims more.
    for (const STileBlock* block = e->m_pBlockFirst; block; block = block->next)
        for (std::int32_t k = 0; k < block->used && k < 32; ++k) DrawTilePart(rect, layer, block->tiles[k]);
}

void DrawTileElement(const SDrawRect& rect, const CLayer* layer, const CLayerTileElement* e) {
    // The index names a sprite here, whatever backgrounds share the number.
    if (!e->m_visible) return;
    CSprite* sprite = Sprite_Data(e->m_index);
    if (!sprite) return;
    if (!rect.Meets(e->m_x, e->m_y, float(e->m_width) * e->m_xscale, float(e->m_height) * e->m_yscale)) return;
    sprite->DrawPart(0, float(e->m_xo), float(e->m_yo), float(e->m_width), float(e->m_height),
                     e->m_x + layer->m_xoffset, e->m_y + layer->m_yoffset, e->m_xscale, e->m_yscale, e->m_blend,
                     e->m_alpha);
}

// Unlike the tile kinds there is no rectangle test, so an element outside the view is submitted
// too. The layer offset moves the position only.
void DrawSpriteElement(const CLayer* layer, const CLayerSpriteElement* e) {
    CSprite* sprite = Sprite_Data(e->m_spriteIndex);
    if (!sprite) return;
    sprite->Draw(e->m_imageIndex, e->m_x + layer->m_xoffset, e->m_y + layer->m_yoffset, e->m_xscale, e->m_yscale,
                 e->m_angle, e->m_blend, e->m_alpha);
}

// The instance an element draws, or null when it draws none.
CInstance* DrawnInstance(const CLayerInstanceElement* e) {
    CInstance* inst = e->m_pInstance;
    if (!inst) return nullptr;
    const std::uint32_t flags = inst->m_Instflags;
    // Such an instance is drawn by its sequence's instance track.
    constexpr std::uint32_t kSequenceDrawn = eInstanceFlag_SequenceControlled | eInstanceFlag_DrawnBySequence;
    // Both sequence bits must be set to leave an instance out; with only one of them it is still
    // drawn here. The object test lets the layer walk pass m_pObject to the cache without a null
    // check.
    return Room_InstanceDrawable(inst) && inst->m_pObject && (flags & kSequenceDrawn) != kSequenceDrawn ? inst : nullptr;
}

// False when the walk over the layer's elements ends here: every element after a deactivated
// instance's belongs to a deactivated instance too.
bool DrawInstanceElement(const CLayerInstanceElement* e) {
    // Only the deactivated flag ends the walk. An element with no instance, or with a hidden one,
    // draws nothing and the walk goes on.
    if (e->m_pInstance && (e->m_pInstance->m_Instflags & eInstanceFlag_Deactivated)) return false;
    if (CInstance* inst = DrawnInstance(e)) Room_DrawInstance(inst);
    return true;
}

// Whether drawing an object's instance may run script code: its Draw event, or the Animation
// Update event a skeleton sprite's pose raises. The answer for the last object asked is kept, as
// a layer's instances mostly share a few objects.
struct SRunsCodeCache {
    const CObject* object = nullptr;
    bool runsCode = false;
    // The answer is not refreshed while the same object keeps coming, so the cache must be reset
    // wherever scripts may have changed an object's events.
    void Ask(const CObject* o) {
        if (o == object) return;
        object = o;
        runsCode = o->HasEvent(eEvent_Draw, 0) || o->HasEvent(eEvent_Other, eOther_AnimationUpdate);
    }
};

// The frame-table entry of a cell's tile; 0 (nothing to draw) for an index outside the table.
std::uint32_t FrameTableEntry(const CBackground* tileset, std::uint32_t index, std::int32_t frame) {
    // Index 0 is the empty cell. The count is raised to at least 0 before the cast, since a count
    // of -1 would turn into 4294967295 and let every index through.
    if (index == 0 || index >= std::uint32_t(std::max(tileset->m_tileCount, 0))) return 0;
    return tileset->TileId(int(index), frame);
}

// The general path of one cell: the image region of tile t through the background's own draw.
void DrawCellGeneral(CBackground* tileset, const STilesetDrawInfo& info, std::uint32_t t, std::uint32_t cell, float x,
                     float y, std::uint32_t colour, float alpha) {
    const std::int32_t columns = tileset->m_tileColumns;
    if (columns <= 0) return;
    const float tw = float(tileset->m_tileWidth), th = float(tileset->m_tileHeight);
    const float bx = float(tileset->m_tileBorderX), by = float(tileset->m_tileBorderY);
    const float column = float(t % std::uint32_t(columns)), row = float(t / std::uint32_t(columns));
    // Borders lie on both sides of a tile, so tiles are tw + 2 * bx apart: with tw 16, bx 2 and
    // column 3 the left edge is 3 * 20 + 2 = 62 image pixels, or 31 page pixels at scaleX 0.5.
    const float left = (column * (tw + 2 * bx) + bx) * info.scaleX;
    const float top = (row * (th + 2 * by) + by) * info.scaleY;
    const float sx = (cell & kTileMirror) ? -1.0f : 1.0f, sy = (cell & kTileFlip) ? -1.0f : 1.0f;
    const float hw = tw / 2, hh = th / 2;
    const bool rotate = (cell & kTileRotate) != 0;
    // A negative scale draws back from the position, so the position moves to the opposite edge to
    // keep the cell in place: a mirrored 16-pixel tile starts at x + 16. A quarter turn swaps the
    // roles of the axes: an unmirrored 16 by 16 tile then starts at (x + 16, y).
    const float ox = rotate ? hh + sy * hh : hw - sx * hw;
    const float oy = rotate ? hw - sx * hw : hh - sy * hh;
    // The region is measured in page pixels, so the scale is divided by the page scale to regain
    // the tile's size: 16 image pixels kept as 8 page pixels are drawn at scale 2.
    tileset->DrawGeneral(left, top, tw * info.scaleX, th * info.scaleY, x + ox, y + oy, sx / info.scaleX,
                         sy / info.scaleY, rotate ? -90.0f : 0.0f, colour, colour, colour, colour, alpha);
}

void WriteQuad(SVertex24* v, const STileQuadUV& uv, float x0, float y0, float x1, float y1, float z,
               std::uint32_t colour) {
    const SVertex24 tl{uv.u[0], uv.v[0], colour, x0, y0, z}, tr{uv.u[1], uv.v[1], colour, x1, y0, z};
    const SVertex24 bl{uv.u[2], uv.v[2], colour, x0, y1, z}, br{uv.u[3], uv.v[3], colour, x1, y1, z};
    // The two triangles share the diagonal from top right to bottom left. The caller must have six
    // vertices reserved at `v`.
    v[0] = tl, v[1] = tr, v[2] = bl;
    v[3] = bl, v[4] = tr, v[5] = br;
}

}  // namespace

// Fills the result in stages, and where it returns tells the caller what to do: before `texture`
// is set nothing can be drawn, after it but before `fast` the general path applies, and at the end
// plain quads do. The figures come from the page entry if there is one, else from the tileset's
// own texture.
STilesetDrawInfo Tileset_GetDrawInfo(const CBackground* tileset) {
    STilesetDrawInfo info;
    if (!tileset) return info;
    // A page still loading this frame draws nothing rather than the page lent in its place.
    const float tw = float(tileset->m_tileWidth), th = float(tileset->m_tileHeight);
    const float bx = float(tileset->m_tileBorderX), by = float(tileset->m_tileBorderY);
    if (const STexturePageEntry* e = tileset->m_tpe) {
        if (!Texture_EnsureLoaded(e->texture, false, false, false, true)) return info;
        STexturePage* page = Texture_Get(e->texture);
        // The original size is a divisor just below, so an entry with a zero width or height
        // counts as not drawable.
        if (!page || !page->texture || e->ow == 0 || e->oh == 0) return info;
        info.texture = page->texture;
        info.scaleX = float(e->w) / float(e->ow);
        info.scaleY = float(e->h) / float(e->oh);
        // Plain quads step through the page by one fixed stride, which needs the whole image to be
        // present from the entry's corner. With edges trimmed off, only the texture and the page
        // scales are handed back.
        const bool trimmed = e->xoffset != 0 || e->yoffset != 0 || e->tw != e->ow || e->th != e->oh;
        if (trimmed) return info;
        const float pu = page->texelWidth, pv = page->texelHeight;
        // Pixels become texture units through the page's texel size. For an entry at x 64, border
        // 2, scale 1 and a page 1024 wide, originU is 66/1024; with tiles 16 wide the stride is
        // 20/1024, so column 3 starts at 126/1024.
        info.originU = float(e->x) * pu + bx * pu * info.scaleX;
        info.originV = float(e->y) * pv + by * pv * info.scaleY;
        info.tileU = tw * pu * info.scaleX;
        info.tileV = th * pv * info.scaleY;
        info.strideU = 2 * bx * pu * info.scaleX + info.tileU;
        info.strideV = 2 * by * pv * info.scaleY + info.tileV;
        info.fast = true;
        return info;
    }
    // Without a page entry the image is taken to span the texture from 0 to 1, so its own size is
    // the divisor and must be positive. An image 160 wide with 16-pixel tiles and no border gives
    // a tileU of 0.1.
    if (tileset->m_texture < 0 || tileset->m_width <= 0 || tileset->m_height <= 0) return info;
    if (!Texture_EnsureLoaded(tileset->m_texture, false, false, false, true)) return info;
    STexturePage* page = Texture_Get(tileset->m_texture);
    if (!page || !page->texture) return info;
    const float w = float(tileset->m_width), h = float(tileset->m_height);
    info.texture = page->texture;
    info.originU = bx / w;
    info.originV = by / h;
    info.tileU = tw / w;
    info.tileV = th / h;
    info.strideU = 2 * bx / w + info.tileU;
    info.strideV = 2 * by / h + info.tileV;
    info.fast = true;
    return info;
}

STileQuadUV Tileset_CellUV(const CBackground* tileset, const STilesetDrawInfo& info, std::uint32_t tile,
                           std::uint32_t cell) {
    // At least one column, so the remainder and division below cannot divide by zero.
    const std::uint32_t columns = std::uint32_t(std::max(tileset->m_tileColumns, 1));
    // Tiles are numbered along the rows: with 5 columns, tile 13 is column 3 of row 2.
    const float u0 = float(tile % columns) * info.strideU + info.originU;
    const float v0 = float(tile / columns) * info.strideV + info.originV;
    const float u1 = u0 + info.tileU, v1 = v0 + info.tileV;
    // Mirror and flip only exchange texture edges; the quad's corners on screen stay where they
    // are.
    const float L = (cell & kTileMirror) ? u1 : u0, R = (cell & kTileMirror) ? u0 : u1;
    const float T = (cell & kTileFlip) ? v1 : v0, B = (cell & kTileFlip) ? v0 : v1;
    // The quarter turn comes after mirror and flip. The quad's top-left corner shows the tile's
    // bottom-left and its top-right the tile's top-left, which turns the picture clockwise.
    if (cell & kTileRotate) return {{L, L, R, R}, {B, T, B, T}};
    return {{L, R, L, R}, {T, T, B, B}};
}

void TilemapElement_Draw(const SDrawRect& rect, CLayer* layer, CLayerTilemapElement* element, float x, float y,
                         float depth) {
    if (!element) return;
    CBackground* tileset = Background_Data(element->m_backgroundIndex);
    if (!tileset) return;
    std::uint32_t mask = g_LayerManager.globalTileMask;
    if (layer) {
        x = element->m_x + layer->m_xoffset;
        y = element->m_y + layer->m_yoffset;
        depth = g_DrawDepth;
        // A bit survives only if both masks keep it. The masks cover the whole cell value, so they
        // can drop the mirror, flip and rotate bits as well as change the tile index.
        mask &= element->m_mask;
    }
    const std::int32_t tw = tileset->m_tileWidth, th = tileset->m_tileHeight;
    const std::int32_t width = element->m_mapWidth, height = element->m_mapHeight;
    // Tiles of no size, no animation frames or no columns give nothing to draw (and would divide
    // by zero); the frame table is read only for frames it holds.
    if (tw <= 0 || th <= 0 || tileset->m_framesPerTile <= 0 || tileset->m_tileColumns <= 0 || !element->m_pTiles ||
        width <= 0 || height <= 0)
        return;
    const STilesetDrawInfo info = Tileset_GetDrawInfo(tileset);
    if (!info.texture) return;
    // The fraction of the animation position is dropped: 2.75 shows frame 2.
    const std::int32_t frame = std::int32_t(element->m_animationFrame);
    const TileData* cells = element->m_pTiles;

    // This path visits the whole map without culling, and each cell is a separate draw call in
    // white at full alpha.
    if (!info.fast) {
        for (std::int32_t row = 0; row < height; ++row)
            for (std::int32_t column = 0; column < width; ++column) {
                // Row and width are widened before they are multiplied, so the product is not
                // formed in 32-bit signed arithmetic.
                const std::uint32_t v = cells[std::size_t(row) * std::size_t(width) + std::size_t(column)] & mask;
                const std::uint32_t t = FrameTableEntry(tileset, v & kTileIndexMask, frame);
                if (t != 0)
                    DrawCellGeneral(tileset, info, t, v, x + float(column * tw), y + float(row * th), 0xFFFFFFFFu,
                                    1.0f);
            }
        return;
    }

    // Culling works from the whole-pixel position; the quads keep the fraction.
    const float ix = std::trunc(x), iy = std::trunc(y);
    // First column inclusive, last exclusive. With tiles 32 wide, the map at 0 and a view from 100
    // to 420, c0 is 3 (96 to 128) and c1 is trunc(452 / 32) = 14, so column 13 (416 to 448) is the
    // last one drawn. A view reaching past the map is clamped to it.
    const std::int32_t c0 = std::max<std::int32_t>(0, std::int32_t(std::trunc((rect.left - ix) / float(tw))));
    const std::int32_t c1 = std::min<std::int32_t>(width, std::int32_t(std::trunc((rect.right - ix + float(tw)) / float(tw))));
    const std::int32_t r0 = std::max<std::int32_t>(0, std::int32_t(std::trunc((rect.top - iy) / float(th))));
    const std::int32_t r1 = std::min<std::int32_t>(height, std::int32_t(std::trunc((rect.bottom - iy + float(th)) / float(th))));
    if (c1 <= c0 || r1 <= r0) return;
    // Whole quads only, and at least one, so that a reservation can always hold the cell being
    // drawn.
    const std::int64_t perBatch = std::max(GR_D3D_GetMaxBatchVerts() / kQuadVerts, 1);
    std::int64_t left = std::int64_t(r1 - r0) * std::int64_t(c1 - c0);  // cells not visited yet
    SVertex24* v = nullptr;
    std::int64_t room = 0;  // quads reserved and not written
    for (std::int32_t row = r0; row < r1; ++row) {
        const TileData* line = cells + std::size_t(row) * std::size_t(width);
        // `left` falls for skipped cells as well, so while a cell is being handled it counts that
        // cell and those after it, the most quads that can still be needed.
        for (std::int32_t column = c0; column < c1; ++column, --left) {
            const std::uint32_t value = line[column] & mask;
            const std::uint32_t t = FrameTableEntry(tileset, value & kTileIndexMask, frame);
            if (t == 0) continue;
            // Space is reserved at the first cell that needs it, so a view of empty cells reserves
            // nothing. With 1000 quads a batch and 2500 cells left, 1000 are reserved; the next
            // reservation follows once those are written.
            if (room == 0) {
                room = std::min(perBatch, left);
                v = static_cast<SVertex24*>(
                    GR_D3D_AllocVerts(kPrimTriangleList, info.texture, kVertexStride, int(room * kQuadVerts)));
                if (!v) return;
            }
            const float qx = x + float(column * tw), qy = y + float(row * th);
            WriteQuad(v, Tileset_CellUV(tileset, info, t, value), qx, qy, qx + float(tw), qy + float(th), depth,
                      0xFFFFFFFFu);
            v += kQuadVerts;
            --room;
        }
    }
    // Empty cells leave reserved quads unwritten, and these must be handed back or the batch would
    // hold vertices without content. With 500 reserved and 420 written, 480 vertices go back.
    if (room > 0) GR_D3D_UnallocVerts(int(room * kQuadVerts));
}

void Tileset_DrawTile(const SDrawRect&, CBackground* tileset, std::uint32_t cell, int frame, float x, float y,
                      float depth) {
    if (!tileset) return;
    const std::int32_t frames = tileset->m_framesPerTile;
    if (frames <= 0 || tileset->m_tileColumns <= 0) return;
    const std::uint32_t v = cell & g_LayerManager.globalTileMask;
    // Frames wrap in both directions: with 4 frames, 9 becomes 1, while -1 keeps its sign through
    // the remainder and is then raised to 3. The count was checked above because it is the
    // divisor.
    frame %= frames;
    if (frame < 0) frame += frames;
    const std::uint32_t t = FrameTableEntry(tileset, v & kTileIndexMask, frame);
    if (t == 0) return;
    const STilesetDrawInfo info = Tileset_GetDrawInfo(tileset);
    if (!info.texture) return;
    if (!info.fast) {
        // The general draw takes colour and alpha apart: the low 24 bits as the colour, and the 0
        // to 255 alpha as a fraction, 128 becoming about 0.5.
        DrawCellGeneral(tileset, info, t, v, x, y, g_DrawState.colour & 0xFFFFFFu, float(g_DrawState.alpha) / 255.0f);
        return;
    }
    auto* out = static_cast<SVertex24*>(GR_D3D_AllocVerts(kPrimTriangleList, info.texture, kVertexStride, kQuadVerts));
    if (!out) return;
    WriteQuad(out, Tileset_CellUV(tileset, info, t, v), x, y, x + float(tileset->m_tileWidth),
              y + float(tileset->m_tileHeight), depth, g_DrawState.colour);
}

// Draws either a tiled sprite or, when the index names no sprite, one flat colour over the whole
// target. The second form works outside the world's matrices and has to put back the matrices and
// render states it changes.
void BackgroundElement_Draw(const SDrawRect& rect, CLayer* layer, CLayerBackgroundElement* element) {
    const SLayerBackground* b = element ? element->m_pBackground : nullptr;
    if (!b || !b->visible) return;
    if (CSprite* sprite = Sprite_Data(b->index)) {
        float xscale = b->xscale, yscale = b->yscale;
        if (b->stretch && Run_Room) {
            // Stretching replaces the element's own scales with the ratio of room to sprite: a
            // sprite 320 wide in a room 1280 wide gets xscale 4.
            xscale = float(Run_Room->m_width) / float(sprite->m_width);
            yscale = float(Run_Room->m_height) / float(sprite->m_height);
        }
        const std::int32_t ox = sprite->m_xOrigin, oy = sprite->m_yOrigin;
        // With the origin at zero the tiling starts from the sprite's top-left corner at the layer
        // offset. The sprite is shared with other users, so the saved origin must be restored
        // after the draw.
        sprite->m_xOrigin = sprite->m_yOrigin = 0;
        sprite->DrawTiled(int(b->imageIndex), layer ? layer->m_xoffset : 0.0f, layer ? layer->m_yoffset : 0.0f, xscale,
                          yscale, b->htiled, b->vtiled, rect.left, rect.top, rect.right - rect.left,
                          rect.bottom - rect.top, b->blend, b->alpha);
        sprite->m_xOrigin = ox, sprite->m_yOrigin = oy;
        return;
    }

    // No sprite: the whole target takes the colour.
    const int a = int(b->alpha * 255.0f);
    // Clamps the scaled alpha to one byte: 0.5 gives 127, 1.5 gives 382 and so 255, and a negative
    // alpha gives 0.
    const std::uint32_t alpha = a >= 256 ? 255u : a < 0 ? 0u : std::uint32_t(a);
    const std::uint32_t colour = alpha << 24 | (b->blend & 0xFFFFFFu);
    SMatrix44 world, view, projection, identity{};
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    GR_D3D_GetMatrix(kMatrixWorld, &world);
    GR_D3D_GetMatrix(kMatrixView, &view);
    GR_D3D_GetMatrix(kMatrixProjection, &projection);
    // Vertices already in the batch belong to the old matrices, so they must be sent before the
    // matrices change.
    GR_D3D_FlushVerts();
    // With all three matrices at identity, positions are clip-space coordinates, and corners at -1
    // and 1 cover the viewport whatever the camera shows.
    GR_D3D_SetMatrices(&identity, &identity, &identity);
    g_RenderStateManager.PushState();
    // Culling could drop the quad for its winding and fog could tint it, so both are off until
    // PopState.
    g_RenderStateManager.SetRenderState(kRS_CullMode, 0);
    g_RenderStateManager.SetRenderState(kRS_FogEnable, 0);
    // A game shader may sample its base texture: it gets the white one, with coordinates.
    if (g_CurrentShader) {
        // A failed reservation only skips the quad; the matrices and states below are still
        // restored.
        if (auto* v = static_cast<SVertex24*>(
                GR_D3D_AllocVerts(kPrimTriangleStrip, g_GraphicsFrame.whiteTexture, 24, 4))) {
            v[0] = SVertex24{0.0f, 1.0f, colour, -1.0f, -1.0f, 1.0f};
            v[1] = SVertex24{0.0f, 0.0f, colour, -1.0f, 1.0f, 1.0f};
            v[2] = SVertex24{1.0f, 1.0f, colour, 1.0f, -1.0f, 1.0f};
            v[3] = SVertex24{1.0f, 0.0f, colour, 1.0f, 1.0f, 1.0f};
        }
    } else if (auto* v = static_cast<SVertex16*>(GR_D3D_AllocVerts(kPrimTriangleStrip, nullptr, 16, 4))) {
        v[0] = SVertex16{-1.0f, -1.0f, 1.0f, colour};
        v[1] = SVertex16{-1.0f, 1.0f, 1.0f, colour};
        v[2] = SVertex16{1.0f, -1.0f, 1.0f, colour};
        v[3] = SVertex16{1.0f, 1.0f, 1.0f, colour};
    }
    // The quad must be sent while the identity matrices and changed states still hold; flushed
    // later, it would be placed by the camera.
    GR_D3D_FlushVerts();
    GR_D3D_SetMatrices(&world, &view, &projection);
    g_RenderStateManager.PopState();
}

namespace {

// An element whose drawing runs no script code: neither an instance nor a sequence.
void DrawPlainElement(const SDrawRect& rect, CLayer* layer, CLayerElementBase* e) {
    // The type tag alone decides the cast, so it must match the element's real class. Types
    // without a case draw nothing.
    switch (e->m_type) {
        case eLayerElementType_Background:
            BackgroundElement_Draw(rect, layer, static_cast<CLayerBackgroundElement*>(e));
            break;
        case eLayerElementType_OldTilemap: DrawTileList(rect, layer, static_cast<CLayerTileListElement*>(e)); break;
        case eLayerElementType_Sprite: DrawSpriteElement(layer, static_cast<CLayerSpriteElement*>(e)); break;
        case eLayerElementType_Tilemap:
            // The three zeros are placeholders: with a layer given, position and depth are worked
            // out from the element and the layer.
            TilemapElement_Draw(rect, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0);
            break;
        case eLayerElementType_Tile: DrawTileElement(rect, layer, static_cast<CLayerTileElement*>(e)); break;
        case eLayerElementType_ParticleSystem:
            ParticleSystem_Draw(static_cast<CLayerParticleElement*>(e)->m_systemID);
            break;
        default: break;
    }
}

}  // namespace

void Room_DrawLayers(const SDrawRect& rect) {
    // Kept in a local so that every lookup in this walk concerns the same room, even if a script
    // changes Run_Room.
    CRoom* room = Run_Room;
    if (!room) return;
    std::vector<std::int32_t> layerIds, elementIds;
    SRunsCodeCache cache;
    // The walk goes by ids taken beforehand, and each is looked up again at its turn, because
    // scripts run for one layer may remove another.
    LayerWalk_LayerIds(room, layerIds);
    for (std::int32_t layerId : layerIds) {
        CLayer* layer = CLayerManager::GetLayerFromID(room, layerId);
        if (!layer || !layer->m_visible) continue;
        if (g_LayerManager.drawDepthForced)
            g_DrawDepth = g_LayerManager.forcedDepth;
        else
            GR_SetDepth(float(layer->m_depth));
        Layer_DrawBegin(layer, 8, 0);
        // The begin script may have removed the layer, so the pointer is used again only if the id
        // still leads to it.
        if (CLayerManager::GetLayerFromID(room, layerId) != layer) continue;
        // Until an element's drawing may run script code, nothing can change the layer: the
        // elements are drawn straight from its list. From that element on, the walk goes by the
        // ids of the elements then on the layer. The layer's begin script may have changed events.
        cache = SRunsCodeCache{};
        CLayerElementBase* from = layer->m_elements.first;
        bool walkEnded = false;
        for (; from; from = from->m_flink) {
            if (from->m_type == eLayerElementType_Sequence) break;
            if (from->m_type != eLayerElementType_Instance) {
                DrawPlainElement(rect, layer, from);
                continue;
            }
            const auto* element = static_cast<CLayerInstanceElement*>(from);
            if (element->m_pInstance && (element->m_pInstance->m_Instflags & eInstanceFlag_Deactivated)) {
                // `from` is not null here, so the flag is what tells this end of the walk from a
                // stop at an element that may run code.
                walkEnded = true;
                break;
            }
            CInstance* inst = DrawnInstance(element);
            if (!inst) continue;
            cache.Ask(inst->m_pObject);
            // The element is left undrawn and `from` stays on it, so the walk by ids below starts
            // with it and nothing is skipped or drawn twice.
            if (cache.runsCode) break;
            // Without a sprite (a negative index names none) there is nothing to draw.
            if (inst->i_spriteindex >= 0) Room_DrawInstanceSprite(inst);
        }
        if (walkEnded || !from) {
            Layer_DrawEnd(layer, 8, 0);
            continue;
        }
        elementIds.clear();
        // Only the elements from the stopping point on are listed; those before it are already
        // drawn. Elements a script adds later are not in this pass.
        for (const CLayerElementBase* e = from; e; e = e->m_flink) elementIds.push_back(e->m_id);
        bool layerGone = false;
        for (std::int32_t elementId : elementIds) {
            CLayerElementBase* e = LayerWalk_Element(room, elementId, layer);
            // An id that no longer yields an element for this layer is skipped, and the walk goes
            // on.
            if (!e) continue;
            switch (e->m_type) {
                case eLayerElementType_Instance:
                    // Clearing `e` is the signal to stop the walk at a deactivated instance; the
                    // layer's end step still runs after it.
                    if (!DrawInstanceElement(static_cast<CLayerInstanceElement*>(e))) e = nullptr;
                    // The Draw event may have removed this layer.
                    layerGone = CLayerManager::GetLayerFromID(room, layerId) != layer;
                    break;
                case eLayerElementType_Sequence:
                    if (g_LayerManager.sequences.draw)
                        g_LayerManager.sequences.draw(rect, layer, static_cast<CLayerSequenceElement*>(e));
                    break;
                default: DrawPlainElement(rect, layer, e); break;
            }
            if (!e || layerGone) break;
        }
        // A removed layer gets no end step, since its pointer may no longer be used. In the other
        // cases the end step pairs with Layer_DrawBegin.
        if (!layerGone) Layer_DrawEnd(layer, 8, 0);
    }
    // Sends what the last layers left in the batch, so nothing from this walk is still pending
    // when it returns.
    GR_D3D_FlushVerts();
}
