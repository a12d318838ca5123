// Nine-slice drawing: all-stretch panels go straight to the batch as nine cells (54 vertices, no
// allocation); panels with any tiled, mirrored, single or hidden area are built once into the
// settings' mesh and redrawn from it while its key holds.
#include <algorithm>
#include <cmath>

#include "zarnith/foundation/console.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/sprites/nine_slice.h"
#include "zarnith/sprites/sprite.h"

namespace {

// Where a frame lies: its page and its drawn rectangle inside the untrimmed frame.
struct SFrameSource {
    STexturePage* page = nullptr;
    float px = 0, py = 0;  // drawn rectangle's corner on the page
    float ox = 0, oy = 0;  // drawn rectangle's offset inside the frame
    float dw = 0, dh = 0;  // drawn rectangle's size
    float tw = 1, th = 1;  // page size in texels
};

bool FrameSource(const CSprite& s, int frame, SFrameSource* out) {
    SFrameSource f;
    if (s.m_tpe) {
        const STexturePageEntry* e = s.m_tpe[frame];
        if (!e) return false;
        f.page = Texture_Get(e->texture);
        f.px = e->x, f.py = e->y;
        f.ox = e->xoffset, f.oy = e->yoffset;
        f.dw = e->tw, f.dh = e->th;
    } else {
        const int id = (s.m_textures && frame < s.m_numTextures) ? s.m_textures[frame] : -1;
        f.page = Texture_Get(id);
        f.dw = static_cast<float>(s.m_width), f.dh = static_cast<float>(s.m_height);
    }
    if (!f.page) return false;
    f.tw = f.page->texelWidth > 0 ? 1.0f / f.page->texelWidth : 1.0f;
    f.th = f.page->texelHeight > 0 ? 1.0f / f.page->texelHeight : 1.0f;
    *out = f;
    return true;
}

std::uint32_t ColourWord(std::uint32_t colour, float alpha) {
    const int a = static_cast<int>(alpha * 255.0f);
    const std::uint32_t byte = a >= 256 ? 255u : a < 0 ? 0u : static_cast<std::uint32_t>(a);
    return byte << 24 | (colour & 0xFFFFFFu);
}

// One axis of the panel: borders clamped to the drawn size and the centre's stretch.
struct SAxis {
    float sign = 1;     // -1 for a negative size
    float size = 0;     // drawn size, positive
    float near = 0;     // near border's drawn size (left, top)
    float far = 0;      // far border's drawn size
    float centreSrc = 0;   // centre's source size
    float centreDst = 0;   // centre's drawn size
    float k = 0;           // centre's stretch, 0 when the borders fill the drawn size
    bool fixedCentre = false;  // centre of source size 0 given centreDst outright
};

// A centre of source size 0 that still has room takes the size the stretch tends to, so that the
// far border stays at the far edge instead of dividing by zero.
SAxis Axis(float drawn, int frameSize, int nearBorder, int farBorder) {
    SAxis a;
    a.sign = drawn < 0 ? -1.0f : 1.0f;
    a.size = std::fabs(drawn);
    const float nearB = static_cast<float>(nearBorder), farB = static_cast<float>(farBorder);
    a.centreSrc = static_cast<float>(frameSize - nearBorder - farBorder);
    const float room = a.size - nearB - farB;
    float k = room / a.centreSrc;
    bool squeezed = false;
    if (nearB > a.size) {
        a.near = a.size, a.far = 0, squeezed = true;
    } else if (nearB + farB > a.size) {
        a.near = nearB, a.far = a.size - nearB, squeezed = true;
    } else {
        a.near = nearB, a.far = farB;
    }
    if (squeezed) k = 0;
    a.k = k;
    a.fixedCentre = a.centreSrc == 0 && !squeezed;
    a.centreDst = a.fixedCentre ? room : a.centreSrc * k;
    return a;
}

// Placement of mesh or grid points: a translation, or the rotation about the anchor.
struct SPlace {
    bool turned = false;
    float dx = 0, dy = 0;  // translation without rotation
    SMatrix44 m{};
    void Set(float x, float y, float qx, float qy, float angle) {
        turned = angle != 0.0f;  // NaN counts as turned
        if (!turned) {
            dx = x - qx, dy = y - qy;
            return;
        }
        SMatrix44 shift{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -qx, -qy, 0, 1}};
        SMatrix44 rot, move{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1}}, tmp;
        Matrix_BuildRotationZ(&rot, angle);
        Matrix_MultiplyInto(&tmp, shift, rot);
        Matrix_MultiplyInto(&m, tmp, move);
    }
    void Apply(float px, float py, float* ox, float* oy) const {
        if (!turned) {
            *ox = px + dx, *oy = py + dy;
            return;
        }
        *ox = px * m.m[0] + py * m.m[4] + m.m[12];
        *oy = px * m.m[1] + py * m.m[5] + m.m[13];
    }
};

// Clips a source span [s0, s1] of the frame to the drawn rectangle [offset, offset + size] and
// moves the destination span [d0, d1] by the same share; the source then counts from the drawn
// rectangle. An unscaled span (a tile) moves by the cut itself: a share of it would come back off
// by a rounding step. False when nothing is left.
bool ClipSpan(float& s0, float& s1, float& d0, float& d1, float offset, float size, bool unscaled = false) {
    if (s0 < offset) {
        d0 += unscaled ? offset - s0 : (offset - s0) / (s1 - s0) * (d1 - d0);
        if (d1 <= d0) return false;
        s0 = offset;
    }
    s0 -= offset, s1 -= offset;
    if (size < s0) return false;
    if (s1 > size) {
        d1 = (size - s0) / (s1 - s0) * (d1 - d0) + d0;
        if (d0 >= d1) return false;
        s1 = size;
    }
    return true;
}

// One tile along an axis: destination [a, b] and source [sa, sb], the source reversed on every
// second tile of a mirrored area. Tiles are cut only at the area's far edge. False when nothing
// of the tile is left.
struct STileSpan {
    float a, b, sa, sb;
};
bool TileSpan(double index, float tile, float areaStart, float areaEnd, float visibleStart, float visibleEnd,
              float s0, float s1, bool mirror, STileSpan* out) {
    const bool flip = mirror && std::fmod(index, 2.0) == 1.0;
    const float base = static_cast<float>(index) * tile + areaStart;
    out->a = base + (flip ? tile - visibleEnd : visibleStart);
    out->b = base + (flip ? tile - visibleStart : visibleEnd);
    out->sa = flip ? s1 : s0;
    out->sb = flip ? s0 : s1;
    if (out->b > areaEnd) {
        out->sb = out->sa + (out->sb - out->sa) * (areaEnd - out->a) / (out->b - out->a);
        out->b = areaEnd;
    }
    return out->a < out->b;
}

// The six corners of a quad in drawing order: (0,0) (1,0) (0,1) (0,1) (1,0) (1,1), or the
// reversed winding when exactly one axis is mirrored.
constexpr int kQuadOrder[2][6][2] = {{{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}},
                                     {{0, 1}, {1, 0}, {0, 0}, {1, 1}, {1, 0}, {0, 1}}};

}  // namespace

void CNineSliceData::Draw(float x, float y, float width, float height, float angle, std::uint32_t colour,
                          float alpha, int frame, CSprite* sprite, bool ignoreOrigin) {
    if (!sprite || sprite->m_kind != eSpriteKind_Bitmap || sprite->m_numFrames <= 0) return;
    frame %= sprite->m_numFrames;
    if (frame < 0) frame += sprite->m_numFrames;
    bool tiled = false;
    for (std::int32_t mode : m_tileModes) tiled = tiled || mode != eNineSliceTile_Stretch;
    if (tiled) {
        if (m_mesh.dirty || m_mesh.width != width || m_mesh.height != height || m_mesh.frame != frame ||
            m_mesh.sprite != sprite->m_index)
            BuildMesh(width, height, frame, sprite);
        DrawMesh(x, y, angle, colour, alpha, sprite, ignoreOrigin);
        return;
    }
    SFrameSource src;
    if (!FrameSource(*sprite, frame, &src)) return;
    const SAxis ax = Axis(width, sprite->m_width, m_left, m_right);
    const SAxis ay = Axis(height, sprite->m_height, m_top, m_bottom);
    float c[4] = {0, ax.near, ax.centreSrc + ax.near, ax.centreSrc + ax.near + ax.far};
    float r[4] = {0, ay.near, ay.centreSrc + ay.near, ay.centreSrc + ay.near + ay.far};
    // The drawn rectangle's transparent margin is cut away.
    auto trim = [](float* edges, float offset, float size, float frameSize) {
        if (offset > 0)
            for (int i = 0; i < 4; ++i) edges[i] = std::max(edges[i], offset);
        if (frameSize > offset + size)
            for (int i = 0; i < 4; ++i) edges[i] = std::min(edges[i], offset + size);
    };
    trim(c, src.ox, src.dw, static_cast<float>(sprite->m_width));
    trim(r, src.oy, src.dh, static_cast<float>(sprite->m_height));
    // The centre's stretch applied to the trimmed centre: the share of it that is left.
    auto spread = [](const float* e, const SAxis& a, float* out) {
        const float centre = a.fixedCentre ? a.centreDst : (e[2] - e[1]) * a.k;
        out[0] = e[0], out[1] = e[1], out[2] = centre + e[1], out[3] = (e[3] - e[2]) + out[2];
        for (int i = 0; i < 4; ++i) out[i] *= a.sign;
    };
    float gx[4], gy[4], u[4], v[4];
    spread(c, ax, gx);
    spread(r, ay, gy);
    for (int i = 0; i < 4; ++i) {
        u[i] = (c[i] - src.ox + src.px) / src.tw;
        v[i] = (r[i] - src.oy + src.py) / src.th;
    }
    const float qx = ignoreOrigin ? 0 : static_cast<float>(sprite->m_xOrigin) * ax.size / sprite->m_width * ax.sign;
    const float qy = ignoreOrigin ? 0 : static_cast<float>(sprite->m_yOrigin) * ay.size / sprite->m_height * ay.sign;
    SPlace place;
    place.Set(x, y, qx, qy, angle);
    float px[4][4], py[4][4];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) place.Apply(gx[i], gy[j], &px[j][i], &py[j][i]);
    auto* out = static_cast<SVertex24*>(GR_D3D_AllocVerts(kPrimTriangleList, src.page->texture, 24, 54));
    if (!out) return;
    const std::uint32_t word = ColourWord(colour, alpha);
    const int winding = (ax.sign < 0) != (ay.sign < 0) ? 1 : 0;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            for (const auto& k : kQuadOrder[winding]) {
                const int ci = i + k[0], rj = j + k[1];
                *out++ = SVertex24{u[ci], v[rj], word, px[rj][ci], py[rj][ci], g_DrawDepth};
            }
}

void CNineSliceData::AddMeshVertex(float x, float y, float u, float v) {
    m_mesh.positions.push_back(x);
    m_mesh.positions.push_back(y);
    m_mesh.uvs.push_back(u);
    m_mesh.uvs.push_back(v);
}

void CNineSliceData::BuildMesh(float width, float height, int frame, CSprite* sprite) {
    m_mesh.frame = frame;
    m_mesh.width = width;
    m_mesh.height = height;
    m_mesh.sprite = sprite->m_index;
    m_mesh.positions.clear();
    m_mesh.uvs.clear();
    m_mesh.dirty = false;
    SFrameSource src;
    if (!FrameSource(*sprite, frame, &src)) return;
    const SAxis ax = Axis(width, sprite->m_width, m_left, m_right);
    const SAxis ay = Axis(height, sprite->m_height, m_top, m_bottom);
    const float cs[4] = {0, ax.near, ax.centreSrc + ax.near, ax.centreSrc + ax.near + ax.far};
    const float rs[4] = {0, ay.near, ay.centreSrc + ay.near, ay.centreSrc + ay.near + ay.far};
    const float cd[4] = {0, ax.near, ax.centreDst + ax.near, ax.centreDst + ax.near + ax.far};
    const float rd[4] = {0, ay.near, ay.centreDst + ay.near, ay.centreDst + ay.near + ay.far};
    m_mesh.originX = static_cast<float>(sprite->m_xOrigin) * ax.size / sprite->m_width * ax.sign;
    m_mesh.originY = static_cast<float>(sprite->m_yOrigin) * ay.size / sprite->m_height * ay.sign;
    const int winding = (ax.sign < 0) != (ay.sign < 0) ? 1 : 0;
    const float gx = ax.sign, gy = ay.sign;
    bool full = false;
    std::int64_t visits = 0;  // tiles looked at
    auto stop = [&] {
        if (!full)
            MAIN_CONSOLE("Nine-slice mesh of sprite %s stopped at %d vertices\n", sprite->m_name ? sprite->m_name : "",
                         m_mesh.Count());
        full = true;
    };
    // A quad from (x0, y0) to (x1, y1) in destination units with its texture corners.
    auto quad = [&](float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
        if (m_mesh.Count() + 6 > kNineSliceMeshMaxVerts) return stop();
        const float xs[2] = {x0 * gx, x1 * gx}, ys[2] = {y0 * gy, y1 * gy}, us[2] = {u0, u1}, vs[2] = {v0, v1};
        for (const auto& k : kQuadOrder[winding]) AddMeshVertex(xs[k[0]], ys[k[1]], us[k[0]], vs[k[1]]);
    };
    const int modes[3][3] = {{eNineSliceTile_Stretch, m_tileModes[1], eNineSliceTile_Stretch},
                             {m_tileModes[0], m_tileModes[4], m_tileModes[2]},
                             {eNineSliceTile_Stretch, m_tileModes[3], eNineSliceTile_Stretch}};
    const float ox = src.ox, oy = src.oy, dw = src.dw, dh = src.dh;
    for (int j = 0; j < 3 && !full; ++j) {
        for (int i = 0; i < 3 && !full; ++i) {
            const int mode = modes[j][i];
            float sx0 = cs[i], sx1 = cs[i + 1], sy0 = rs[j], sy1 = rs[j + 1];
            float dx0 = cd[i], dx1 = cd[i + 1], dy0 = rd[j], dy1 = rd[j + 1];
            if (mode == eNineSliceTile_Hidden || !(sx0 < sx1) || !(sy0 < sy1) || sx1 < ox || sy1 < oy) continue;
            if (mode == eNineSliceTile_Stretch || mode < 0 || mode > eNineSliceTile_Hidden) {
                if (!ClipSpan(sx0, sx1, dx0, dx1, ox, dw) || !ClipSpan(sy0, sy1, dy0, dy1, oy, dh)) continue;
                quad(dx0, dy0, dx1, dy1, (src.px + sx0) / src.tw, (src.py + sy0) / src.th, (src.px + sx1) / src.tw,
                     (src.py + sy1) / src.th);
                continue;
            }
            const float tw = sx1 - sx0, th = sy1 - sy0;
            double columns = 1, rows = 1;
            if (mode != eNineSliceTile_Single) {
                columns = std::ceil(static_cast<double>(dx1 - dx0) / tw);
                rows = std::ceil(static_cast<double>(dy1 - dy0) / th);
            }
            if (!(columns >= 1) || !(rows >= 1)) continue;  // an empty area, or NaN
            // The visible part of a tile, in tile units: [e, g] across and [f, k] down.
            float e = 0, g = tw, f = 0, k = th;
            if (!ClipSpan(sx0, sx1, e, g, ox, dw, true) || !ClipSpan(sy0, sy1, f, k, oy, dh, true)) continue;
            const bool mirror = mode == eNineSliceTile_Mirror;
            for (double r = 0; r < rows && !full; ++r) {
                if (++visits > std::int64_t{4} * kNineSliceMeshMaxVerts) stop();
                STileSpan row;
                if (full || !TileSpan(r, th, dy0, dy1, f, k, sy0, sy1, mirror, &row)) continue;
                for (double c = 0; c < columns && !full; ++c) {
                    // Tiles that round away to nothing at huge sizes still count against the cap.
                    if (++visits > std::int64_t{4} * kNineSliceMeshMaxVerts) stop();
                    STileSpan col;
                    if (full || !TileSpan(c, tw, dx0, dx1, e, g, sx0, sx1, mirror, &col)) continue;
                    quad(col.a, row.a, col.b, row.b, (col.sa + src.px) / src.tw, (row.sa + src.py) / src.th,
                         (col.sb + src.px) / src.tw, (row.sb + src.py) / src.th);
                }
            }
        }
    }
}

void CNineSliceData::DrawMesh(float x, float y, float angle, std::uint32_t colour, float alpha, CSprite* sprite,
                              bool ignoreOrigin) {
    SFrameSource src;
    if (m_mesh.frame < 0 || m_mesh.frame >= sprite->m_numFrames || !FrameSource(*sprite, m_mesh.frame, &src)) return;
    const std::uint32_t word = ColourWord(colour, alpha);
    SPlace place;
    place.Set(x, y, ignoreOrigin ? 0 : m_mesh.originX, ignoreOrigin ? 0 : m_mesh.originY, angle);
    const int total = m_mesh.Count() / 3;
    const int perBatch = std::max(1, GR_D3D_GetMaxBatchVerts() / 3);
    const float* p = m_mesh.positions.data();
    const float* t = m_mesh.uvs.data();
    for (int done = 0; done < total;) {
        const int n = std::min(perBatch, total - done);
        auto* out = static_cast<SVertex24*>(GR_D3D_AllocVerts(kPrimTriangleList, src.page->texture, 24, n * 3));
        if (!out) return;
        for (int i = 0; i < n * 3; ++i, p += 2, t += 2) {
            float vx, vy;
            place.Apply(p[0], p[1], &vx, &vy);
            *out++ = SVertex24{t[0], t[1], word, vx, vy, g_DrawDepth};
        }
        done += n;
    }
}
