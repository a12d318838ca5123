// Physics particles drawn with a sprite frame, one quad each, written straight into the back
// end's vertex batch.
#include <algorithm>
#include <cmath>

#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/physics/physics_particle_system.h"
#include "zarnith/sprites/sprite.h"

namespace {

// The frame's quad around a particle: corner offsets in pixels and texture coordinates.
struct SParticleQuad {
    STexture* texture = nullptr;
    float left = 0, right = 0, top = 0, bottom = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

// Fills the quad only once the sprite, frame and texture page are all found, so a false return
// leaves it untouched.
bool FrameQuad(std::int32_t spriteIndex, std::int32_t frame, float xscale, float yscale, SParticleQuad* quad) {
    if (!Sprite_Exists(spriteIndex)) return false;
    const CSprite* sprite = Sprite_Data(spriteIndex);
    if (!sprite || !sprite->m_tpe || sprite->m_numFrames <= 0) return false;
    // The remainder keeps the sign of the frame: with 4 frames, -1 stays -1 and the next line
    // makes it 3, while 5 becomes 1.
    frame %= sprite->m_numFrames;
    if (frame < 0) frame += sprite->m_numFrames;
    STexturePageEntry* e = sprite->m_tpe[frame];
    if (!e) return false;
    const STexturePage* page = Texture_Get(e->texture);
    if (!page || !page->texture) return false;
    // Stored back into the shared page entry, so a zero size is corrected once and later reads see
    // 1.
    if (e->tw == 0) e->tw = 1;
    if (e->th == 0) e->th = 1;
    quad->texture = page->texture;
    // Corners are measured from the sprite's origin. With offset 2, origin 16 and width 10 at
    // scale 1, left is -14 and right is -4.
    quad->left = float(e->xoffset - sprite->m_xOrigin) * xscale;
    quad->right = quad->left + float(e->tw) * xscale;
    quad->top = float(e->yoffset - sprite->m_yOrigin) * yscale;
    quad->bottom = quad->top + float(e->th) * yscale;
    // Texture coordinates use the size on the page and the corners above use tw and th, so a frame
    // stored smaller is stretched to its full size.
    quad->u0 = float(e->x) * page->texelWidth;
    quad->u1 = float(e->x + e->w) * page->texelWidth;
    quad->v0 = float(e->y) * page->texelHeight;
    quad->v1 = float(e->y + e->h) * page->texelHeight;
    return true;
}

// Six vertices of two triangles: top-left, top-right, bottom-right twice, bottom-left, top-left.
void WriteQuad(SVertex24* v, const SParticleQuad& q, float px, float py, std::uint32_t colour, float c, float s,
               bool turned) {
    // The four arrays run in step: entry k of each describes the same corner.
    const float dx[6] = {q.left, q.right, q.right, q.right, q.left, q.left};
    const float dy[6] = {q.top, q.top, q.bottom, q.bottom, q.bottom, q.top};
    const float u[6] = {q.u0, q.u1, q.u1, q.u1, q.u0, q.u0};
    const float w[6] = {q.v0, q.v0, q.v1, q.v1, q.v1, q.v0};
    for (int k = 0; k < 6; ++k) {
        // The angle is in radians and turns anticlockwise where y grows downwards: at a quarter
        // turn a corner 10 to the right lands 10 above the particle.
        const float x = turned ? px + dx[k] * c + dy[k] * s : px + dx[k];
        const float y = turned ? py - dx[k] * s + dy[k] * c : py + dy[k];
        v[k] = SVertex24{u[k], w[k], colour, x, y, g_DrawDepth};
    }
}

std::uint32_t ColourWord(const SParticleColour& c) {
    // Red sits in the lowest byte and blue above green, so opaque red is 0xFF0000FF. ReadData
    // packs red and blue the other way round, and the two words cannot be swapped.
    return std::uint32_t(c.a) << 24 | std::uint32_t(c.b) << 16 | std::uint32_t(c.g) << 8 | c.r;
}

}  // namespace

// Counts the selected particles first and writes them in a second pass, so each vertex block is
// asked for at the exact size it will be filled to.
void CParticleSystem::Draw(std::uint32_t typeMask, std::int32_t category, std::int32_t sprite, std::int32_t frame,
                           float scale) const {
    SParticleQuad quad;
    if (!FrameQuad(sprite, frame, 1, 1, &quad)) return;
    std::int64_t selected = 0;
    for (std::size_t i = 0; i < m_flags.size(); ++i) selected += Selected(i, typeMask, category) ? 1 : 0;
    if (selected == 0) return;
    // A scale of 0 puts the particles on the room's origin instead of dividing by zero.
    const float inverse = scale != 0 ? 1 / scale : 0;
    // Rounded down to whole quads, so a limit of 1000 vertices becomes 996. The floor of 6 keeps
    // the loop moving under a tiny limit.
    const std::int64_t batch = std::max(6, GR_D3D_GetMaxBatchVerts() / 6 * 6);
    std::int64_t remaining = selected * 6;
    std::size_t i = 0;
    while (remaining > 0) {
        const std::int64_t n = std::min(remaining, batch);
        auto* v = static_cast<SVertex24*>(GR_D3D_AllocVerts(kPrimTriangleList, quad.texture, 24, int(n)));
        if (!v) return;
        // The index i carries on from the previous batch. It needs no bound of its own because n
        // never exceeds what the first pass counted with the same test.
        for (std::int64_t written = 0; written < n; ++i) {
            if (!Selected(i, typeMask, category)) continue;
            WriteQuad(v + written, quad, m_position[i].x * inverse, m_position[i].y * inverse, ColourWord(m_colour[i]), 1, 0,
                      false);
            written += 6;
        }
        remaining -= n;
    }
}

// Gives all particles one colour, scale and angle, leaving their own colours unused, and takes its
// vertices in a single block without batches.
void CParticleSystem::DrawExt(std::uint32_t typeMask, std::int32_t category, std::int32_t sprite, std::int32_t frame,
                              float scale, float xscale, float yscale, float angle, std::uint32_t colour,
                              float alpha) const {
    SParticleQuad quad;
    if (!FrameQuad(sprite, frame, xscale, yscale, &quad)) return;
    std::int64_t selected = 0;
    for (std::size_t i = 0; i < m_flags.size(); ++i) selected += Selected(i, typeMask, category) ? 1 : 0;
    // The vertex count is passed as an int, so more than 357913941 particles would not fit and
    // nothing is drawn.
    if (selected == 0 || selected * 6 > 0x7FFFFFFF) return;
    const float byte = alpha * 255.0f;
    // Limits alpha before the conversion, which is undefined for a float out of range. Alpha 0.5
    // gives 127, and a NaN fails both comparisons and gives 0.
    const std::uint32_t a = byte > 255.0f ? 0xFFu : byte >= 0.0f ? std::uint32_t(std::int32_t(byte)) : 0u;
    // The colour's own top byte is dropped: 0xFFFFFF at alpha 0.5 becomes 0x7FFFFFFF.
    const std::uint32_t word = a << 24 | (colour & 0xFFFFFFu);
    const bool turned = std::fabs(angle) >= 0.001f;
    const float c = std::cos(angle), s = std::sin(angle);
    const float inverse = scale != 0 ? 1 / scale : 0;
    auto* v = static_cast<SVertex24*>(GR_D3D_AllocVerts(kPrimTriangleList, quad.texture, 24, int(selected * 6)));
    if (!v) return;
    for (std::size_t i = 0; i < m_flags.size(); ++i) {
        if (!Selected(i, typeMask, category)) continue;
        WriteQuad(v, quad, m_position[i].x * inverse, m_position[i].y * inverse, word, c, s, turned);
        // Moves on only after a particle that was written, so the block fills without gaps.
        v += 6;
    }
}
