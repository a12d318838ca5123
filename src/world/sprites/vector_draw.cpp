// Vector frames on the screen: display records in order, clip layers as stencil masks, the
// pre-triangulated meshes transformed into fixed scratch tables and written straight into the
// batch, with anti-alias fringes while they are switched on.
#include <algorithm>
#include <cmath>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/sprites/vector_sprite.h"

namespace {

// Twenty twips make one pixel. DrawVector divides the origin by this to get twips and multiplies
// the scale by it to get pixels.
constexpr float kPixelsPerTwip = 0.05f;
// Mesh indices are 16-bit, so the highest point one can name is 65535 and an array of this many
// points covers every index. DrawShape skips a fill mesh with more points and cuts a line mesh's
// point count down to it.
constexpr std::size_t kMaxMeshPoints = 65536;

// Points of the mesh being drawn, after the shape matrix; shared by every mesh of every draw.
struct SVectorScratch {
    // Each array holds x, y pairs, so point i sits at elements 2i and 2i + 1. The fringe arrays
    // use the same index as the points they belong to.
    float fill[kMaxMeshPoints * 2];
    float line[kMaxMeshPoints * 2];
    float fillFringe[kMaxMeshPoints * 2];
    float lineFringe[kMaxMeshPoints * 2];
};
// About 2 MB, which is why it is a global and not a local. Its contents hold only from Transform
// to the end of the Emit that follows, because the next mesh overwrites them, so two draws must
// not run at the same time.
SVectorScratch g_vectorScratch;

// The offset sits in elements 12 and 13, matching Transform, which treats points as row vectors.
// Products are therefore written in the order they apply: in Mul(a, b), a acts first.
SMatrix44 Translate(float x, float y) { return SMatrix44{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1}}; }
SMatrix44 Scale(float x, float y) { return SMatrix44{{x, 0, 0, 0, 0, y, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}; }
SMatrix44 Mul(const SMatrix44& a, const SMatrix44& b) {
    SMatrix44 out;
    Matrix_Multiply(&out, a, b);
    return out;
}

// How a record's meshes are coloured and textured, worked out once per record.
struct SRecordDraw {
    SMatrix44 shape;                 // record matrix x sprite matrix
    SMatrix44 gradient;              // twips of the gradient square to ramp coordinates
    // FringeScale fills this for each anti-aliased record; it depends on the record's own matrix,
    // so it can't be worked out once for the whole frame.
    float fringeScale = 1;           // fringe vector length in twips for one screen pixel
    bool antiAlias = false;
    // Kept as signed integers, because the record multipliers and adds they are combined with may
    // be negative.
    std::int32_t draw[4] = {};       // draw colour: red, green, blue, alpha
    std::int32_t drawClear[4] = {};  // the same with alpha 0
    // Points into the timeline's frame and is set by DrawRecord on its own copy of the struct.
    const SVectorDisplayRecord* record = nullptr;
    STexture* solidTexture = nullptr;  // with a shader: the sprite's first page; null untextured
    float solidU = 0, solidV = 0;      // the texel solid fills sample then
};

// Each value must already be within 0 to 255, since a larger or negative one would spill into the
// channels above it. Both colour functions pass their results through Channel first.
std::uint32_t Pack(const std::int32_t c[4]) {
    return std::uint32_t(c[0]) | std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]) << 16 | std::uint32_t(c[3]) << 24;
}
std::int32_t Channel(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, 255)); }

// Colour of a solid fill or line: the style's colour tinted by the draw colour, then the record's
// transform. Signed throughout, so a negative multiplier gives 0 before the add.
std::uint32_t SolidColour(std::uint32_t c, const std::int32_t draw[4], const std::int32_t mul[4],
                          const std::int32_t add[4]) {
    std::int32_t out[4];
    for (int i = 0; i < 4; ++i) {
        // The shift divides by 256, not 255, so full white under a full draw colour gives 255 *
        // 255 >> 8 = 254. A style channel of 200 gives 200 * 255 >> 8 = 199.
        const std::int64_t base = (std::int64_t((c >> (8 * i)) & 0xFF) * draw[i]) >> 8;
        // A multiplier of 256 leaves the channel as it is. The clamp comes after the add, so 199
        // with a multiplier of 256 and an add of 10 gives 209, and with an add of 100 gives 299,
        // held to 255.
        out[i] = Channel(((std::int64_t(mul[i]) * base) >> 8) + add[i]);
    }
    return Pack(out);
}
// Colour of a gradient or bitmap fill: the texture carries the colour. The same signed rule.
std::uint32_t TextureColour(const std::int32_t draw[4], const std::int32_t mul[4], const std::int32_t add[4]) {
    std::int32_t out[4];
    // Only one product is taken here, so a draw channel of 255 with a multiplier of 256 stays 255.
    // With the alpha-0 draw colour the product is 0 and the resulting alpha is the add alone.
    for (int i = 0; i < 4; ++i) out[i] = Channel(((std::int64_t(draw[i]) * mul[i]) >> 8) + add[i]);
    return Pack(out);
}

// One mesh part's output: where its points went and how its vertices look.
struct SPart {
    const float* inner = nullptr;       // transformed points
    const float* outer = nullptr;       // transformed fringe points
    const float* source = nullptr;      // untransformed points (texture coordinates)
    // Indexed like source: vector i belongs to point i. Read only for outer points of parts that
    // have per-vertex texture coordinates.
    const float* fringeVectors = nullptr;
    float fringeScale = 1;
    std::uint32_t innerColour = 0, outerColour = 0;
    STexture* texture = nullptr;
    bool textured = false;
    bool perVertexUV = false;           // texture coordinates from the texture matrix
    // Takes untransformed shape points, in twips, straight to texture coordinates; read only when
    // perVertexUV is set.
    SMatrix44 uvMatrix{};
    float u = 0, v = 0;                 // the one texel otherwise
};

// Writes one vertex and moves out past it. The vertex type follows p.textured, the same flag Alloc
// uses for the stride, so a part must not change between its allocation and its writes.
void WriteVertex(void*& out, const SPart& p, int index, bool outerPoint) {
    const float* at = (outerPoint ? p.outer : p.inner) + index * 2;
    const std::uint32_t colour = outerPoint ? p.outerColour : p.innerColour;
    if (!p.textured) {
        auto* v = static_cast<SVertex16*>(out);
        *v = SVertex16{at[0], at[1], g_DrawDepth, colour};
        out = v + 1;
        return;
    }
    float u = p.u, w = p.v;
    if (p.perVertexUV) {
        // The texture matrix works in the shape's own twips, so it needs the points from before
        // the shape matrix. The position written below comes from the transformed arrays instead.
        float sx = p.source[index * 2], sy = p.source[index * 2 + 1];
        // The outer point is moved by the same scaled vector that TransformFringe used for its
        // position, so the texture runs on across the fringe without a jump.
        if (outerPoint) {
            sx += p.fringeVectors[index * 2] * p.fringeScale;
            sy += p.fringeVectors[index * 2 + 1] * p.fringeScale;
        }
        const float* m = p.uvMatrix.m;
        u = sx * m[0] + sy * m[4] + m[12];
        w = sx * m[1] + sy * m[5] + m[13];
    }
    auto* v = static_cast<SVertex24*>(out);
    *v = SVertex24{u, w, colour, at[0], at[1], g_DrawDepth};
    out = v + 1;
}

// The strides of 16 and 24 bytes must match SVertex16 and SVertex24 as WriteVertex steps over
// them. An untextured part passes null whatever its texture field holds.
void* Alloc(const SPart& p, int vertices) {
    return GR_D3D_AllocVerts(kPrimTriangleList, p.textured ? p.texture : nullptr, p.textured ? 24 : 16, vertices);
}

// Fringe quads along the edges, then the triangles, in the largest allocations the batch takes.
void Emit(const SPart& p, const std::vector<std::uint16_t>& edges, const std::vector<std::uint16_t>& triangles,
          bool fringe) {
    const int maxVerts = GR_D3D_GetMaxBatchVerts();
    if (fringe) {
        // An edge becomes a quad of six vertices, and a batch takes only whole quads. With room
        // for 1000 vertices the step is 166 quads, so 400 edges go out as 166, 166 and 68. The
        // minimum of 1 keeps the loop moving when the limit is below six.
        const std::size_t count = edges.size() / 2, step = static_cast<std::size_t>(std::max(1, maxVerts / 6));
        for (std::size_t done = 0; done < count; done += step) {
            const std::size_t n = std::min(step, count - done);
            void* out = Alloc(p, static_cast<int>(n * 6));
            // A refused allocation gives up the rest of the part, including the triangles that
            // would follow the fringe.
            if (!out) return;
            for (std::size_t e = done; e < done + n; ++e) {
                const int a = edges[e * 2], b = edges[e * 2 + 1];
                // Two triangles share the diagonal from b's inner point to a's outer point. The
                // inner corners carry innerColour and the outer ones outerColour, so the colour
                // blends across the quad from the edge of the shape outwards.
                WriteVertex(out, p, a, false);
                WriteVertex(out, p, b, false);
                WriteVertex(out, p, a, true);
                WriteVertex(out, p, a, true);
                WriteVertex(out, p, b, false);
                WriteVertex(out, p, b, true);
            }
        }
    }
    // The interior goes out after the fringe and so is drawn over it wherever the two overlap. The
    // split follows the same scheme, in whole triangles of three vertices.
    const std::size_t count = triangles.size() / 3, step = static_cast<std::size_t>(std::max(1, maxVerts / 3));
    for (std::size_t done = 0; done < count; done += step) {
        const std::size_t n = std::min(step, count - done);
        void* out = Alloc(p, static_cast<int>(n * 3));
        if (!out) return;
        for (std::size_t i = done * 3; i < (done + n) * 3; ++i) WriteVertex(out, p, triangles[i], false);
    }
}

// Applies only the 2D part of the matrix; z and perspective are left to the vertices' later path.
// Nothing is checked here: the caller must pass a count that fits both the points and the output
// array.
void Transform(const SMatrix44& m, const std::vector<float>& points, std::size_t count, float* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const float x = points[i * 2], y = points[i * 2 + 1];
        out[i * 2] = m.m[0] * x + m.m[4] * y + m.m[12];
        out[i * 2 + 1] = m.m[1] * x + m.m[5] * y + m.m[13];
    }
}
void TransformFringe(const SMatrix44& m, const std::vector<float>& points, const std::vector<float>& vectors,
                     float scale, const float* transformed, float* out) {
    // A mesh may have fewer fringe vectors than points, and only points with a vector get an outer
    // position. ReadMesh limits the fringe edges to that same number, so Emit doesn't reach the
    // unwritten rest.
    const std::size_t count = std::min({vectors.size() / 2, points.size() / 2, kMaxMeshPoints});
    for (std::size_t i = 0; i < count; ++i) {
        const float dx = vectors[i * 2] * scale, dy = vectors[i * 2 + 1] * scale;
        // The translation is already in the transformed point, so only the matrix's linear part is
        // applied to the vector. A vector of (1, 0) with a scale of 20 twips under a plain 0.05
        // scale moves the point by one pixel.
        out[i * 2] = transformed[i * 2] + m.m[0] * dx + m.m[4] * dy;
        out[i * 2 + 1] = transformed[i * 2 + 1] + m.m[1] * dx + m.m[5] * dy;
    }
}

// The page of a frame's entry of the sprite, or null.
const STexturePageEntry* EntryOf(const CSprite& s, int frame, STexturePage** page) {
    const STexturePageEntry* e = s.GetEntry(frame);
    *page = e ? Texture_Get(e->texture) : nullptr;
    // A non-null result means both the entry and its page exist, so callers test only the result
    // before using the page.
    return *page ? e : nullptr;
}

// Draws one shape item; false when the rest of the subshape must be skipped is handled inside.
void DrawShape(const CSprite& s, const SVectorItem& item, const SRecordDraw& d) {
    const SVectorDisplayRecord& rec = *d.record;
    for (const SVectorSubshape& sub : item.subshapes) {
        for (const SVectorMesh& mesh : sub.meshes) {
            bool skipMesh = false;
            // A negative fill index means the mesh has no fill; its line part below can still be
            // drawn.
            if (mesh.fill >= 0 && !mesh.triangles.empty()) {
                const std::size_t points = mesh.points.size() / 2;
                // Tested before Transform, which would otherwise write past the scratch array. The
                // continue drops this mesh with its line and goes on to the next one.
                if (points > kMaxMeshPoints) {
                    MAIN_CONSOLE("SWF subshape has too many verts!!\n");
                    continue;
                }
                Transform(d.shape, mesh.points, points, g_vectorScratch.fill);
                const bool fringe = d.antiAlias && !mesh.fringeVectors.empty();
                if (fringe) {
                    if (mesh.fringeVectors.size() / 2 > kMaxMeshPoints) {
                        MAIN_CONSOLE("SWF subshape has too many aa verts!!\n");
                        continue;
                    }
                    // Builds on the points Transform has just written to the fill array, so it has
                    // to come after that call.
                    TransformFringe(d.shape, mesh.points, mesh.fringeVectors, d.fringeScale, g_vectorScratch.fill,
                                    g_vectorScratch.fillFringe);
                }
                // The pointer is null for an index outside the fills and for a slot that ReadFill
                // left empty because of its type. Such a mesh draws no fill but keeps its line.
                const SVectorFill* fill = static_cast<std::size_t>(mesh.fill) < sub.fills.size()
                                              ? sub.fills[static_cast<std::size_t>(mesh.fill)].get()
                                              : nullptr;
                SPart p;
                p.inner = g_vectorScratch.fill;
                // Without a fringe this array holds leftovers from an earlier mesh. That does no
                // harm, because Emit writes outer points only when its fringe argument is true.
                p.outer = g_vectorScratch.fillFringe;
                p.source = mesh.points.data();
                p.fringeVectors = mesh.fringeVectors.data();
                p.fringeScale = d.fringeScale;
                bool draw = fill != nullptr;
                if (fill && fill->type == eVectorFill_Solid) {
                    p.innerColour = SolidColour(fill->colour, d.draw, rec.multipliers, rec.adds);
                    p.outerColour = SolidColour(fill->colour, d.drawClear, rec.multipliers, rec.fringeAdds);
                    p.textured = d.solidTexture != nullptr;
                    p.texture = d.solidTexture;
                    p.u = d.solidU, p.v = d.solidV;
                } else if (fill && fill->type == eVectorFill_Gradient) {
                    SMatrix44 ramp = d.gradient;
                    // A gradient either has its own ramp texture, made at load, or, with a frame
                    // of 0 or more, a ramp stored on one of the sprite's texture pages.
                    if (fill->frame < 0) {
                        p.texture = fill->rampBackend;
                        draw = fill->rampTexture >= 0;
                    } else {
                        STexturePage* page;
                        const STexturePageEntry* e = EntryOf(s, fill->frame, &page);
                        if (!e) {
                            skipMesh = true;
                            // Leaves the loop over this subshape's meshes, so the remaining ones
                            // are dropped as well; drawing goes on with the next subshape.
                            break;
                        }
                        const float pw = 1.0f / page->texelWidth, ph = 1.0f / page->texelHeight;
                        // Squeezes the 0 to 1 ramp into the entry's rectangle on the page. For an
                        // entry at x 100, 64 wide, on a page 1024 wide, u runs from 100/1024 to
                        // 163/1024; the minus 1 keeps the far end within the entry.
                        ramp = Mul(Mul(ramp, Scale((e->w - 1) / pw, (e->h - 1) / ph)), Translate(e->x / pw, e->y / ph));
                        p.texture = page->texture;
                    }
                    // The fill matrix acts first, taking shape twips into the gradient square, and
                    // the ramp matrix then takes that square to texture coordinates.
                    p.uvMatrix = Mul(fill->matrix, ramp);
                    g_RenderStateManager.SetSamplerState(0, kSS_AddressU, 1);
                    g_RenderStateManager.SetSamplerState(0, kSS_AddressV, 1);
                } else if (fill && fill->type == eVectorFill_Bitmap) {
                    const SVectorItem* bitmap = fill->bitmapItem >= 0 && fill->bitmapItem < s.m_numVectorItems
                                                    ? &s.m_vectorItems[fill->bitmapItem]
                                                    : nullptr;
                    draw = bitmap != nullptr;
                    if (bitmap && bitmap->frame < 0) {
                        draw = bitmap->texture >= 0 && bitmap->width > 0 && bitmap->height > 0;
                        p.texture = bitmap->backend;
                        // The fill matrix gives bitmap pixels, and dividing by the size turns them
                        // into 0 to 1: pixel 32 of a bitmap 64 wide gives 0.5.
                        p.uvMatrix = Mul(fill->matrix, Scale(1.0f / bitmap->width, 1.0f / bitmap->height));
                    } else if (bitmap) {
                        STexturePage* page;
                        const STexturePageEntry* e = EntryOf(s, bitmap->frame, &page);
                        // A zero ow or oh would be divided by below. As with gradients, the break
                        // ends the whole subshape.
                        if (!e || e->ow == 0 || e->oh == 0) {
                            skipMesh = true;
                            break;
                        }
                        const float pw = 1.0f / page->texelWidth, ph = 1.0f / page->texelHeight;
                        const float kx = float(e->w) / float(e->ow), ky = float(e->h) / float(e->oh);
                        p.texture = page->texture;
                        // For an entry at x 100, with w 64 and ow 128, on a page 1024 wide, kx is
                        // 0.5. Bitmap pixel 128 then maps to (128 + 100 / 0.5) * 0.5 / 1024 =
                        // 164/1024, the entry's right edge.
                        p.uvMatrix = Mul(Mul(fill->matrix, Translate(e->x / kx, e->y / ky)), Scale(kx / pw, ky / ph));
                    }
                    if (draw) {
                        const std::uint32_t address = (fill->bitmapKind == 1 || fill->bitmapKind == 3) ? 1 : 0;
                        g_RenderStateManager.SetSamplerState(0, kSS_AddressU, address);
                        g_RenderStateManager.SetSamplerState(0, kSS_AddressV, address);
                    }
                }
                if (draw && fill && fill->type != eVectorFill_Solid) {
                    p.innerColour = TextureColour(d.draw, rec.multipliers, rec.adds);
                    p.outerColour = TextureColour(d.drawClear, rec.multipliers, rec.fringeAdds);
                    p.textured = true;
                    p.perVertexUV = true;
                }
                // Edges are needed as well as vectors: without them the mesh is drawn as plain
                // triangles even with anti-aliasing on.
                if (draw) Emit(p, mesh.fringeEdges, mesh.triangles, fringe && !mesh.fringeEdges.empty());
            }
            if (skipMesh) break;
            // The line follows its own mesh's fill and so lies over it, while a later mesh can
            // cover both.
            if (mesh.line >= 0 && !mesh.lineTriangles.empty() &&
                static_cast<std::size_t>(mesh.line) < sub.lineColours.size()) {
                // The count is cut down where a fill would be refused, because 16-bit indices
                // can't name a point past the limit anyway.
                const std::size_t points = std::min(mesh.linePoints.size() / 2, kMaxMeshPoints);
                Transform(d.shape, mesh.linePoints, points, g_vectorScratch.line);
                const bool fringe = d.antiAlias && !mesh.lineFringeVectors.empty() && !mesh.lineFringeEdges.empty();
                if (fringe)
                    TransformFringe(d.shape, mesh.linePoints, mesh.lineFringeVectors, d.fringeScale,
                                    g_vectorScratch.line, g_vectorScratch.lineFringe);
                const std::uint32_t c = sub.lineColours[static_cast<std::size_t>(mesh.line)];
                SPart p;
                p.inner = g_vectorScratch.line;
                p.outer = g_vectorScratch.lineFringe;
                p.innerColour = SolidColour(c, d.draw, rec.multipliers, rec.adds);
                p.outerColour = SolidColour(c, d.drawClear, rec.multipliers, rec.fringeAdds);
                p.textured = d.solidTexture != nullptr;
                p.texture = d.solidTexture;
                p.u = d.solidU, p.v = d.solidV;
                Emit(p, mesh.lineFringeEdges, mesh.lineTriangles, fringe);
            }
        }
    }
}

// Pixels on the screen of one twip step along x and y, from the current matrices and viewport.
float FringeScale(const SMatrix44& shape) {
    SMatrix44 world, view, projection;
    GR_D3D_GetMatrix(kMatrixWorld, &world);
    GR_D3D_GetMatrix(kMatrixView, &view);
    GR_D3D_GetMatrix(kMatrixProjection, &projection);
    const SMatrix44 f = Mul(Mul(Mul(shape, world), view), projection);
    // Takes a shape point in twips through the full transform at the current draw depth, including
    // the perspective divide. A zero divisor leaves the value undivided.
    auto project = [&](float x, float y, float* out) {
        const float z = g_DrawDepth;
        const float px = x * f.m[0] + y * f.m[4] + z * f.m[8] + f.m[12];
        const float py = x * f.m[1] + y * f.m[5] + z * f.m[9] + f.m[13];
        const float pw = x * f.m[3] + y * f.m[7] + z * f.m[11] + f.m[15];
        out[0] = pw != 0 ? px / pw : px;
        out[1] = pw != 0 ? py / pw : py;
    };
    float o[2], ux[2], uy[2];
    project(0, 0, o);
    project(1, 0, ux);
    project(0, 1, uy);
    const float vw = static_cast<float>(g_GraphicsFrame.viewport[2]), vh = static_cast<float>(g_GraphicsFrame.viewport[3]);
    // Projected coordinates span two units across the viewport, so a difference times the width is
    // twice the distance in pixels; the 0.5 below corrects it.
    const float lx = std::hypot((ux[0] - o[0]) * vw, (ux[1] - o[1]) * vh);
    const float ly = std::hypot((uy[0] - o[0]) * vw, (uy[1] - o[1]) * vh);
    // The more stretched axis decides, so under an uneven scale the fringe is about a pixel along
    // that axis and narrower along the other.
    const float q = std::max({lx, ly, 0.0f}) * 0.5f;
    // Returns twips per pixel, the inverse of what was measured. At a scale of 1 in a view that
    // maps one unit to one pixel, a twip covers 0.05 pixels and the result is 20, times the level.
    // A shape squashed to nothing uses 1 instead of dividing by zero.
    return (q > 0 ? 1.0f / q : 1.0f) * g_DrawState.vectorAntiAliasLevel;
}

// Takes d by value, so the fields set for one record don't carry over to the next.
void DrawRecord(const CSprite& s, const SVectorDisplayRecord& rec, const SMatrix44& sprite, SRecordDraw d,
                bool antiAlias) {
    if (rec.draw == 0) return;
    if (rec.item < 0 || rec.item >= s.m_numVectorItems) return;
    const SVectorItem& item = s.m_vectorItems[rec.item];
    // A bitmap item isn't drawn by itself; it reaches the screen only through a shape's bitmap
    // fill.
    if (item.kind != eVectorItem_Shape) return;
    d.record = &rec;
    d.shape = Mul(rec.matrix, sprite);
    d.antiAlias = antiAlias;
    d.fringeScale = antiAlias ? FringeScale(d.shape) : 1.0f;
    DrawShape(s, item, d);
}

}  // namespace

void CSprite::DrawVector(int frame, float xOrigin, float yOrigin, float x, float y, float xscale, float yscale,
                         float angle, std::uint32_t colour, float alpha) {
    // Returns before any render state is touched, so nothing has to be restored.
    if (!m_vectorItems || !m_vectorTimeline || m_vectorTimeline->frames.empty()) return;
    const int count = static_cast<int>(m_vectorTimeline->frames.size());
    // Wraps in both directions. With 10 frames, 23 becomes 3, while -3 stays -3 after the
    // remainder and is then raised to 7.
    frame %= count;
    if (frame < 0) frame += count;
    const SVectorFrame& f = m_vectorTimeline->frames[static_cast<std::size_t>(frame)];

    SRecordDraw d;
    // Truncates, so an alpha of 0.5 gives 127. The alpha argument alone sets the opacity; the top
    // byte of colour is not used.
    const int a = static_cast<int>(alpha * 255.0f);
    const std::int32_t alphaByte = a > 255 ? 255 : a < 0 ? 0 : a;
    d.draw[0] = static_cast<std::int32_t>(colour & 0xFF);
    d.draw[1] = static_cast<std::int32_t>((colour >> 8) & 0xFF);
    d.draw[2] = static_cast<std::int32_t>((colour >> 16) & 0xFF);
    d.draw[3] = alphaByte;
    // Copies the three colour channels only; the fourth keeps its initial 0.
    std::copy(d.draw, d.draw + 3, d.drawClear);
    SMatrix44 rotation;
    Matrix_BuildRotationZ(&rotation, angle);
    // The steps apply in the order written: move the origin to zero in twips, scale to pixels,
    // rotate, move into place. With an origin of 10 pixels, or 200 twips, and an xscale of 2, a
    // point at 300 twips lands 10 pixels from x before rotation.
    const SMatrix44 sprite =
        Mul(Mul(Mul(Translate(-xOrigin / kPixelsPerTwip, -yOrigin / kPixelsPerTwip),
                    Scale(xscale * kPixelsPerTwip, yscale * kPixelsPerTwip)),
                rotation),
            Translate(x, y));
    // Maps -16384 to 0 and 16384 to 1, with the centre of the gradient square at 0.5.
    d.gradient = Mul(Scale(1.0f / 32768, 1.0f / 32768), Translate(0.5f, 0.5f));
    // With a shader the solid colours ride on a texture: one texel of the sprite's first page.
    if (g_CurrentShader) {
        STexturePage* page;
        const STexturePageEntry* e = EntryOf(*this, 0, &page);
        if (e && page->texture) {
            d.solidTexture = page->texture;
            // Points every vertex of a solid part at the entry's first texel, so the part samples
            // one place throughout. If there is no entry or texture, solid parts stay untextured.
            d.solidU = e->x * page->texelWidth;
            d.solidV = e->y * page->texelHeight;
        }
    }

    RenderStateManager& rs = g_RenderStateManager;
    // Everything changed below is saved here and put back at the end. There is no return in
    // between, and a new one would leave the mask states set for whatever is drawn next.
    const std::uint32_t savedU = rs.GetSamplerState(0, kSS_AddressU), savedV = rs.GetSamplerState(0, kSS_AddressV);
    const std::uint32_t savedRef = rs.GetRenderState(kRS_StencilRef), savedEnable = rs.GetRenderState(kRS_StencilEnable);
    const std::uint32_t savedFunc = rs.GetRenderState(kRS_StencilFunc), savedPass = rs.GetRenderState(kRS_StencilPass);
    const std::uint32_t savedColour = rs.GetRenderState(kRS_ColorWriteEnable);
    const std::uint32_t savedDepth = rs.GetRenderState(kRS_ZWriteEnable);
    // Prepares a pass that changes the stencil but not the picture, as colour and depth writes are
    // off. Op 7 is used when a mask opens and op 8 when it closes.
    auto maskWrites = [&](std::uint32_t passOp) {
        rs.SetRenderState(kRS_StencilFunc, 8);
        rs.SetRenderState(kRS_StencilPass, passOp);
        rs.SetRenderState(kRS_ColorWriteEnable, 0);
        rs.SetRenderState(kRS_ZWriteEnable, 0);
    };
    // Content is tested against the number of masks open at that moment. Colour and depth writes
    // go back to the caller's settings, not simply to on, so a caller that had them off keeps them
    // off.
    auto maskedDrawing = [&](std::uint32_t ref) {
        rs.SetRenderState(kRS_StencilRef, ref);
        rs.SetRenderState(kRS_StencilFunc, 3);
        rs.SetRenderState(kRS_StencilPass, 1);
        rs.SetRenderState(kRS_ColorWriteEnable, savedColour);
        rs.SetRenderState(kRS_ZWriteEnable, savedDepth);
    };

    // Open masks in the order they were met. The pointers refer to the frame's records, which stay
    // unchanged while drawing.
    std::vector<const SVectorDisplayRecord*> masks;
    masks.reserve(f.records.size());
    const bool antiAlias = g_DrawState.vectorAntiAlias;
    for (const SVectorDisplayRecord& rec : f.records) {
        // Closes each mask whose range ends before this record. A mask with a clip depth of 5
        // still covers a record at depth 5 and is closed by one at depth 6. After an erase, i
        // stays put because the next mask has moved into its place.
        for (std::size_t i = 0; i < masks.size();) {
            if (masks[i]->clipDepth >= rec.depth) {
                ++i;
                continue;
            }
            maskWrites(8);
            // Redrawn with the same sprite matrix and without fringes, exactly as when it was
            // opened, so that the closing pass covers the same pixels.
            DrawRecord(*this, *masks[i], sprite, d, false);
            // The closed mask is still in the list at this point, hence the minus 1.
            maskedDrawing(static_cast<std::uint32_t>(masks.size() - 1));
            masks.erase(masks.begin() + static_cast<std::ptrdiff_t>(i));
        }
        const bool newMask = rec.clipDepth > 0;
        if (newMask) {
            masks.push_back(&rec);
            // Must be on before the mask is drawn, since it was off if no other mask was open.
            rs.SetRenderState(kRS_StencilEnable, 1);
            maskWrites(7);
        }
        if (masks.empty()) rs.SetRenderState(kRS_StencilEnable, 0);
        // A mask is drawn without anti-aliasing, because a fringe would add its whole width to the
        // stencil instead of fading out.
        DrawRecord(*this, rec, sprite, d, !newMask && antiAlias);
        // The new mask is already counted: a second one opened inside a first makes the reference
        // 2 for the records that follow.
        if (newMask) maskedDrawing(static_cast<std::uint32_t>(masks.size()));
    }
    // Masks that no later record closed are closed here, so each opening pass has its matching
    // closing pass before the draw ends.
    for (const SVectorDisplayRecord* mask : masks) {
        maskWrites(8);
        DrawRecord(*this, *mask, sprite, d, false);
    }
    rs.SetSamplerState(0, kSS_AddressU, savedU);
    rs.SetSamplerState(0, kSS_AddressV, savedV);
    rs.SetRenderState(kRS_StencilRef, savedRef);
    rs.SetRenderState(kRS_StencilEnable, savedEnable);
    rs.SetRenderState(kRS_StencilFunc, savedFunc);
    rs.SetRenderState(kRS_StencilPass, savedPass);
    rs.SetRenderState(kRS_ColorWriteEnable, savedColour);
    rs.SetRenderState(kRS_ZWriteEnable, savedDepth);
}

void CSprite::DrawVectorTiled(int frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                              float areaLeft, float areaTop, float areaWidth, float areaHeight, std::uint32_t colour,
                              float alpha) {
    // A zero scale would give tiles of no size, which the divisions below can't count.
    if (xscale == 0 || yscale == 0) return;
    const float w = std::fabs(xscale) * static_cast<float>(m_width), h = std::fabs(yscale) * static_cast<float>(m_height);
    // The distance from a tile's left edge to the position it is drawn at. For a width of 100, an
    // origin of 30 and an xscale of -1, it is -30 + 100 = 70, because a mirrored sprite reaches 70
    // to the left of its position.
    const float ox = static_cast<float>(m_xOrigin) * xscale + (xscale < 0 ? w : 0);
    const float oy = static_cast<float>(m_yOrigin) * yscale + (yscale < 0 ? h : 0);
    // The first tile at or before the area's start, in step with the one at the given position.
    auto start = [](float at, float areaStart, float offset, float size) {
        float d = at - areaStart - offset;
        // The second fmod brings negative remainders into range, so with a size of 100 a distance
        // of -30 becomes 70.
        if (size > 0) d = std::fmod(std::fmod(d, size) + size, size);
        // With a position of 250, an area start of 0, an offset of 10 and a size of 100, d goes
        // from 240 to 40 to -60 and the result is -50. That tile's edge lies at -60, and it is
        // three whole tiles from 250.
        return offset + areaStart + (d > 0 ? d - size : d);
    };
    const float x0 = htiled ? start(x, areaLeft, ox, w) : x;
    const float y0 = vtiled ? start(y, areaTop, oy, h) : y;
    // The extra tile makes up for the first one starting before the area. In the case above, an
    // area 250 wide takes 3 + 1 tiles, reaching from -60 to 340.
    const double columns = htiled ? std::ceil(static_cast<double>(areaWidth) / w) + 1 : 1;
    const double rows = vtiled ? std::ceil(static_cast<double>(areaHeight) / h) + 1 : 1;
    // The negated comparisons also catch NaN, which fails every comparison.
    if (!(columns >= 1) || !(rows >= 1)) return;
    const float xo = static_cast<float>(m_xOrigin), yo = static_cast<float>(m_yOrigin);
    for (double r = 0; r < rows; ++r)
        for (double c = 0; c < columns; ++c)
            DrawVector(frame, xo, yo, x0 + static_cast<float>(c) * w, y0 + static_cast<float>(r) * h, xscale, yscale,
                       0, colour, alpha);
}
