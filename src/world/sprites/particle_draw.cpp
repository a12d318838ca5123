// Drawing particle systems: sprite frames, the game's own "pt_shape_*" images, or quads of the
// fourteen built-in shape textures made at start-up.
#include <cmath>

#include "zarnith/foundation/console.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/embedded_images.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/textured_quad.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/sprite.h"

namespace {

// The position in this table is the particle type's shape number, which also indexes shapeImages
// and shapeTextures, so reordering the names would swap the pictures: 10 is the explosion, 13 the
// snow.
constexpr const char* kShapeNames[kParticleShapeCount] = {
    "pt_shape_pixel", "pt_shape_disk",  "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring", "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"};

// Triangle wave for inputs from 0 to 4: 0 gives -1, 1 gives 0, 2 gives 1 and 3 gives 0 again.
float Tri(float v) { return (v > 2.0f ? 4.0f - v : v) - 1.0f; }

std::uint32_t AlphaByte(float alpha) {
    const auto a = static_cast<std::int32_t>(alpha * 255.0f);
    return static_cast<std::uint32_t>(a > 255 ? 255 : (a < 0 ? 0 : a));
}

// The flag mirrors the blend mode last set, so a run of particles with the same mode costs no
// state change. Code that sets the mode directly must keep the flag in step, as
// ParticleSystem_DrawRange does.
void SetAdditive(bool on) {
    if (on == g_Particles.additiveOn) return;
    GR_SetBlendMode(on ? 1 : 0);
    g_Particles.additiveOn = on;
}

void ShapeQuad(STexture* texture, float px, float py, float xscale, float yscale, float angle, std::int32_t colour,
               float alpha) {
    auto* v = static_cast<SVertex24*>(GR_D3D_AllocVerts(kPrimTriangleList, texture, 24, 6));
    if (!v) return;
    // The centre drops its fraction towards zero, 10.7 to 10 and -0.5 to 0, while the corner
    // offsets keep theirs.
    const auto X = static_cast<float>(static_cast<std::int32_t>(px));
    const auto Y = static_cast<float>(static_cast<std::int32_t>(py));
    const float hx = 32.0f * xscale, hy = 32.0f * yscale;
    const float dx[4] = {-hx, hx, hx, -hx}, dy[4] = {-hy, -hy, hy, hy};  // tl, tr, br, bl
    float cx[4], cy[4];
    if (std::fabs(angle) < 0.0001f) {
        for (int i = 0; i < 4; ++i) {
            cx[i] = X + dx[i];
            cy[i] = Y + dy[i];
        }
    } else {
        const float a = angle * 0.017453292f, c = std::cos(a), s = std::sin(a);
        for (int i = 0; i < 4; ++i) {
            // Y grows downwards here, so these signs turn counter-clockwise on screen: at 90
            // degrees the offset (32, 0) becomes (0, -32).
            cx[i] = X + c * dx[i] + s * dy[i];
            cy[i] = Y - s * dx[i] + c * dy[i];
        }
    }
    const std::uint32_t word = (AlphaByte(alpha) << 24) | (static_cast<std::uint32_t>(colour) & 0xFFFFFFu);
    static constexpr int kCorner[6] = {0, 1, 2, 2, 3, 0};
    static constexpr float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
    for (int i = 0; i < 6; ++i) {
        const int k = kCorner[i];
        v[i] = SVertex24{kU[k], kV[k], word, cx[k], cy[k], g_DrawDepth};
    }
}

// Draws the particles of one range; false when a particle ends the walk early.
bool DrawParticles(const SParticleSystem& s, std::int32_t first, std::int32_t end, std::int32_t step) {
    // The test is for equality, so end must be reachable in whole steps. An empty system walked
    // backwards starts at -1, equal to its end, and draws nothing.
    for (std::int32_t i = first; i != end; i += step) {
        const SParticle& p = s.particles[i];
        // Ends the whole walk, not just this particle, and keeps the division by life below from
        // seeing zero.
        if (p.life <= 0) return false;
        const SParticleType* t = ParticleType_Get(p.type);
        if (!t) continue;
        const float px = s.x + p.x, py = s.y + p.y;
        CSprite* sprite = Sprite_Exists(t->sprite) ? Sprite_Data(t->sprite) : nullptr;
        if (sprite) {
            if (sprite->m_numFrames <= 0) return false;
        } else if (t->shape < 0 || t->shape >= kParticleShapeCount) {
            return false;
        }
        std::int32_t frame = p.startImage;
        if (sprite && t->animate) {
            // The product is taken in 64 bits against overflow. With 8 frames, age 30 and life 60
            // it gives frame 4, to which the start image is added.
            frame = t->stretch ? static_cast<std::int32_t>(static_cast<std::int64_t>(sprite->m_numFrames) * p.age / p.life) +
                                     p.startImage
                               : p.startImage + p.age;
        }
        float angle = p.orientation;
        if (t->angRelative) angle += p.direction;
        // The wiggle repeats every 16 steps of age: with seed 0 the wave is -1 at age 0, 0 at age
        // 4 and 1 at age 8. The seed shifts the phase, twice as far for the angle as for the size,
        // so particles with different seeds need not sway together.
        angle += Tri(static_cast<float>((p.age + 2 * p.seed) % 16) / 4.0f) * t->angWiggle;
        const float size = p.size + Tri(static_cast<float>((p.age + p.seed) % 16) / 4.0f) * t->sizeWiggle;
        const float xscale = size * t->xscale, yscale = size * t->yscale;
        SetAdditive(t->additive);
        if (sprite) {
            sprite->Draw(static_cast<float>(frame), px, py, xscale, yscale, angle, static_cast<std::uint32_t>(p.colour),
                         p.alpha);
        } else if (STexturePageEntry* image = g_Particles.shapeImages[t->shape]) {
            // This call is given radians, while ShapeQuad gets degrees and converts them itself.
            TPE_Draw(image, 32, 32, px, py, xscale, yscale, angle * 0.017453292f, static_cast<std::uint32_t>(p.colour),
                     p.alpha);
        } else {
            ShapeQuad(g_Particles.shapeTextures[t->shape], px, py, xscale, yscale, angle, p.colour, p.alpha);
        }
    }
    return true;
}

void DrawSystem(const SParticleSystem& s, std::int32_t system) {
    if (s.oldToNew)
        ParticleSystem_DrawRange(system, 0, s.count, 1);
    else
        ParticleSystem_DrawRange(system, s.count - 1, -1, -1);
}

}  // namespace

void Particle_CreateTextures() {
    for (int i = 0; i < kParticleShapeCount; ++i) g_Particles.shapeTextures[i] = BuiltinImage_CreateTexture(i + 1);
    g_Particles.image16 = BuiltinImage_CreateTexture(16);
}

void Particle_BindShapeSprites() {
    for (int i = 0; i < kParticleShapeCount; ++i) {
        const SEmbeddedImage* image = EMBI_Find(kShapeNames[i], true);
        // A shape without an image of its own is left null here, and DrawParticles then falls back
        // to the built-in texture.
        g_Particles.shapeImages[i] = image ? image->entry : nullptr;
    }
}

void ParticleSystem_DrawRange(std::int32_t system, std::int32_t first, std::int32_t end, std::int32_t step) {
    const SParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    DrawParticles(*s, first, end, step);
    // Normal blending again on every way out, early ends included: what draws next must not
    // inherit the additive mode.
    GR_SetBlendMode(0);
    g_Particles.additiveOn = false;
}

void ParticleSystem_Draw(std::int32_t system) {
    const SParticleSystem* s = ParticleSystem_Get(system);
    if (s && s->autoDraw) DrawSystem(*s, system);
}

// Draws the system even when its autoDraw is off.
void ParticleSystem_DrawIt(std::int32_t system) {
    if (const SParticleSystem* s = ParticleSystem_Get(system)) DrawSystem(*s, system);
}

float ParticleSystem_GetMaxDepth() {
    float best = kParticleNoDepth;
    for (const SParticleSystem* s : g_Particles.systems)
        if (s && s->autoDraw && s->depth > best) best = s->depth;
    return best;
}

// The comparison is strict, so a walk meets each depth once: with systems at 100, 50 and 50,
// ParticleSystem_GetMaxDepth returns 100, this returns 50 for 100 and then kParticleNoDepth for
// 50.
float ParticleSystem_GetNextDepth(float depth) {
    float best = kParticleNoDepth;
    for (const SParticleSystem* s : g_Particles.systems)
        if (s && s->autoDraw && s->depth < depth && s->depth > best) best = s->depth;
    return best;
}

void ParticleSystem_DrawAtDepth(float depth) {
    for (std::size_t i = 0; i < g_Particles.systems.size(); ++i) {
        const SParticleSystem* s = g_Particles.systems[i];
        // The index doubles as the system's id, and systems sharing a depth are drawn in index
        // order.
        if (s && s->autoDraw && std::fabs(s->depth - depth) < 0.01f) DrawSystem(*s, static_cast<std::int32_t>(i));
    }
}
