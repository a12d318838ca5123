// The one-shot effects of effect_create_above/below: ordinary particles of 35 types of the
// module's own, in two systems made on first use. Timings follow the game speed so an effect
// lasts as long in seconds at any speed.
#include <cmath>

#include "zarnith/foundation/random.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/particles.h"

SEffectModule g_Effects;

namespace {

// Indices into g_Effects.types, by kind; each kind of 0-9 but the explosion has three sizes.
enum : int {
    // Explosion uses two neighbouring slots per size, so size 1 takes 2 and 3. The kinds from ring
    // to cloud have room for three sizes each, while rain and snow have one slot.
    kExplosion = 0,  // six: small first and second, medium ..., large ...
    kRing = 6,
    kEllipse = 9,
    kFirework = 12,
    kSmoke = 15,
    kRisingSmoke = 18,
    kStar = 21,
    kSpark = 24,
    kFlare = 27,
    kCloud = 30,
    kRain = 33,
    kSnow = 34,
};

SParticleType& T(int which) { return *ParticleType_Get(g_Effects.types[which]); }

// The types are reused from one effect to the next, so these helpers also reset increments and
// wiggles, and no value of their group lingers from an earlier call.
void Size(SParticleType& t, float min, float max, float incr) {
    t.sizeMin = min, t.sizeMax = max, t.sizeIncr = incr, t.sizeWiggle = 0;
}
void Speed(SParticleType& t, float min, float max, float incr) {
    t.speedMin = min, t.speedMax = max, t.speedIncr = incr, t.speedWiggle = 0;
}
void Direction(SParticleType& t, float min, float max, float wiggle = 0) {
    t.dirMin = min, t.dirMax = max, t.dirIncr = 0, t.dirWiggle = wiggle;
}
void Orientation(SParticleType& t, float min, float max, bool relative = false) {
    t.angMin = min, t.angMax = max, t.angIncr = 0, t.angWiggle = 0, t.angRelative = relative;
}
// The middle alpha is the mean, which makes a straight fade: 0.6 to 0 gives 0.6, 0.3, 0.
void Alpha2(SParticleType& t, float a1, float a2) { t.alpha1 = a1, t.alpha2 = (a1 + a2) / 2, t.alpha3 = a2; }
void Life(SParticleType& t, std::int32_t min, std::int32_t max) { t.lifeMin = min, t.lifeMax = max; }

bool LayerMode() { return g_InstanceSettings.layerMode; }

void CreateAt(std::int32_t system, float x, float y, int which, std::int32_t colour, std::int32_t n) {
    ParticleSystem_CreateParticlesColour(system, x, y, g_Effects.types[which], colour, n);
}

}  // namespace

// Returns how much of a step at speed 30 one game step stands for, never above 1. Effect_Create
// multiplies growth and speeds by it and divides lifetimes by it: a factor of 0.5 at speed 60
// turns a life of 10 into 20 steps.
float Effect_SpeedFactor() {
    std::int32_t speed = 0;
    if (LayerMode())
        speed = static_cast<std::int32_t>(g_Effects.timing.gameSpeed);
    else if (Run_Room)
        speed = Run_Room->m_speed;
    else
        return 1.0f;
    const std::int32_t rate = g_Effects.timing.frameRate;
    if (speed > 30 && rate > 30) {
        // A game close to its wanted speed is scaled by that speed, one falling well behind by
        // frameRate instead. Speed 60 at rate 55 is a ratio of 1.09 and gives 0.5; at rate 40 the
        // ratio is 1.5 and gives 0.75.
        if (static_cast<float>(speed) / static_cast<float>(rate) < 1.2f) return 30.0f / static_cast<float>(speed);
        return 30.0f / static_cast<float>(rate);
    }
    return 1.0f;
}

// Runs at the start of every Effect_Create: a system that no longer exists is made anew, while the
// types are made once and kept.
void Effect_Init() {
    const bool layers = LayerMode();
    if (!ParticleSystem_Exists(g_Effects.below)) {
        g_Effects.below = ParticleSystem_Create(-1, true);
        // The depth walk goes from greatest to least, so the greater value puts this system behind
        // the other.
        ParticleSystem_SetDepth(g_Effects.below, layers ? 50.0f : 100000.0f);
    }
    if (!ParticleSystem_Exists(g_Effects.above)) {
        g_Effects.above = ParticleSystem_Create(-1, true);
        ParticleSystem_SetDepth(g_Effects.above, layers ? -15000.0f : -100000.0f);
    }
    if (!g_Effects.typesMade) {
        for (std::int32_t& t : g_Effects.types) t = ParticleType_Create();
        g_Effects.typesMade = true;
    }
}

void Effect_Clear() {
    ParticleSystem_ClearParticles(g_Effects.below);
    ParticleSystem_ClearParticles(g_Effects.above);
}

void Effect_Create(bool above, std::int32_t kind, float x, float y, std::int32_t size, std::int32_t colour) {
    Effect_Init();
    if (kind < 0 || kind > 11) return;
    const std::int32_t ps = above ? g_Effects.above : g_Effects.below;
    const float f = Effect_SpeedFactor();
    // Steps at the game's speed: halves go to the even neighbour.
    const auto L = [f](float n) { return static_cast<std::int32_t>(std::nearbyint(n / f)); };
    // Any size but 0 and 2 counts as medium, so 7 and -1 do too.
    const int sz = size == 0 ? 0 : (size == 2 ? 2 : 1);
    const auto pick = [sz](float a, float b, float c) { return sz == 0 ? a : (sz == 1 ? b : c); };
    switch (kind) {
        case 0: {
            // An explosion has two layers: twenty coloured puffs flying outwards and slowing down,
            // and a single black one that grows twice as fast.
            SParticleType& a = T(kExplosion + 2 * sz);
            SParticleType& b = T(kExplosion + 2 * sz + 1);
            const float s = pick(0.1f, 0.3f, 0.4f);
            a.shape = 10, a.sprite = -1;
            Size(a, s, s, pick(0.05f, 0.1f, 0.2f) * f);
            Orientation(a, 0, 360);
            Direction(a, 0, 360);
            const float v = pick(2, 4, 7) * f;
            Speed(a, v, v, pick(-0.1f, -0.18f, -0.2f) * f);
            Alpha2(a, 0.6f, 0);
            Life(a, L(pick(10, 12, 15)), L(pick(15, 17, 20)));
            b.shape = 10, b.sprite = -1;
            Size(b, s, s, pick(0.1f, 0.2f, 0.4f) * f);
            Orientation(b, 0, 360);
            Alpha2(b, 0.8f, 0);
            Life(b, L(pick(15, 17, 20)), L(pick(15, 17, 20)));
            CreateAt(ps, x, y, kExplosion + 2 * sz, colour, 20);
            CreateAt(ps, x, y, kExplosion + 2 * sz + 1, 0, 1);
            return;
        }
        case 1:
        case 2: {
            const int which = (kind == 1 ? kRing : kEllipse) + sz;
            SParticleType& t = T(which);
            t.shape = 6, t.sprite = -1;
            Alpha2(t, 1, 0);
            // The shape starts at size 0 and gains its size by growth alone: at factor 1 the small
            // ring grows by 0.15 a step and reaches 1.5 after ten steps.
            Size(t, 0, 0, (kind == 1 ? pick(0.15f, 0.25f, 0.4f) : pick(0.2f, 0.35f, 0.6f)) * f);
            if (kind == 2) t.xscale = 1, t.yscale = 0.5f;
            Life(t, L(pick(10, 13, 18)), L(pick(12, 15, 20)));
            CreateAt(ps, x, y, which, colour, 1);
            return;
        }
        case 3: {
            SParticleType& t = T(kFirework + 1);
            t.shape = 8, t.sprite = -1;
            Size(t, 0.1f, 0.2f, 0);
            Speed(t, 0.5f * f, pick(3, 6, 8) * f, 0);
            Direction(t, 0, 360);
            Alpha2(t, 1, 0.4f);
            Life(t, L(pick(15, 20, 30)), L(pick(25, 30, 40)));
            t.gravity = pick(0.1f, 0.15f, 0.17f) * f, t.gravityDir = 270;
            CreateAt(ps, x, y, kFirework + 1, colour, static_cast<std::int32_t>(pick(75, 150, 250)));
            return;
        }
        case 4:
        case 5: {
            const int which = (kind == 4 ? kSmoke : kRisingSmoke) + sz;
            SParticleType& t = T(which);
            t.shape = 10, t.sprite = -1;
            Size(t, pick(0.2f, 0.4f, 0.4f), pick(0.4f, 0.7f, 1.0f), -0.01f * f);
            Alpha2(t, 0.4f, 0);
            const std::int32_t life = L(pick(25, 30, 50));
            Life(t, life, life);
            if (kind == 5) {
                Speed(t, pick(3, 5, 6) * f, pick(4, 6, 7) * f, 0);
                Direction(t, 90, 90);
            }
            const auto o = static_cast<std::int32_t>(pick(5, 15, 30));
            const auto n = static_cast<std::int32_t>(pick(6, 11, 16));
            for (std::int32_t i = 0; i < n; ++i) {
                // Moving the offsets back by o spreads the puffs around (x, y). The first number
                // drawn serves y, so swapping the two calls would place puffs differently for the
                // same seed.
                const auto r1 = static_cast<float>(Random_Int(2 * o));
                const auto r2 = static_cast<float>(Random_Int(2 * o));
                CreateAt(ps, x - o + r2, y - o + r1, which, colour, 1);
            }
            return;
        }
        case 6:
        case 7:
        case 8: {
            const int which = (kind == 6 ? kStar : (kind == 7 ? kSpark : kFlare)) + sz;
            SParticleType& t = T(which);
            t.shape = kind == 6 ? 4 : (kind == 7 ? 9 : 8), t.sprite = -1;
            const float s = pick(0.4f, 0.75f, 1.2f);
            Size(t, s, (kind == 6 && sz == 0) ? 0.3f : s, pick(-0.02f, -0.03f, -0.04f) * f);
            Orientation(t, 0, 360);
            // Life and shrinkage are matched so that a particle of size s reaches 0 as it ends:
            // 0.4 - 20 * 0.02, 0.75 - 25 * 0.03 and 1.2 - 30 * 0.04 are all 0. Apart from
            // rounding, the speed factor cancels out.
            const std::int32_t life = L(pick(20, 25, 30));
            Life(t, life, life);
            CreateAt(ps, x, y, which, colour, 1);
            return;
        }
        case 9: {
            SParticleType& t = T(kCloud + sz);
            t.shape = 10, t.sprite = -1;
            const float s = pick(2, 4, 8);
            Size(t, s, s, 0);
            t.xscale = 1, t.yscale = 0.5f;
            // Fades in and out again, which Alpha2 cannot express: its middle value for 0 and 0
            // would be 0.
            t.alpha1 = 0, t.alpha2 = 0.3f, t.alpha3 = 0;
            Life(t, L(100), L(100));
            CreateAt(ps, x, y, kCloud + sz, colour, 1);
            return;
        }
        // Only rain (10) and snow (11) get here, since kinds out of range were refused above. The
        // x and y arguments play no part, because the particles are spread over the room's width.
        default: {
            if (!Run_Room) return;
            const bool rain = kind == 10;
            const int which = rain ? kRain : kSnow;
            SParticleType& t = T(which);
            // Life follows the room height so that particles can cross it: at factor 1 a height of
            // 600 gives rain 120 steps of 7, or 840 units, and snow 300 steps of at least 2.5, or
            // 750.
            const auto life = static_cast<std::int32_t>(
                std::nearbyint(static_cast<float>(Run_Room->m_height) * (rain ? 0.2f : 0.5f) / f));
            if (rain) {
                t.shape = 3, t.sprite = -1;
                Size(t, 0.2f, 0.3f, 0);
                Orientation(t, 0, 0, true);
                Speed(t, 7 * f, 7 * f, 0);
                Direction(t, 260, 260);
                t.alpha1 = t.alpha2 = t.alpha3 = 0.4f;
            } else {
                t.shape = 13, t.sprite = -1;
                Size(t, 0.1f, 0.25f, 0);
                t.alpha1 = t.alpha2 = t.alpha3 = 0.6f;
                Orientation(t, 0, 360);
                Speed(t, 2.5f * f, 3 * f, 0);
                Direction(t, 240, 300, 20);
            }
            Life(t, life, life);
            const auto n = static_cast<std::int32_t>(rain ? pick(2, 5, 9) : pick(1, 3, 7));
            for (std::int32_t i = 0; i < n; ++i) {
                // The spread is wider than the room, which leaves a margin on the right for rain
                // drifting left at 260 degrees. For width 1000 rain starts between 0 and 1200, and
                // snow, moved by 60 below, between -60 and 1140.
                float px = static_cast<float>(Run_Room->m_width * (Random_Real(1.0) * 1.2000000476837158));
                // Starts 10 to 30 units above the room, so particles enter from outside it.
                const auto py = static_cast<float>(Random_Real(20.0) - 30.0);
                if (!rain) px -= 60.0f;
                CreateAt(ps, px, py, which, colour, 1);
            }
            return;
        }
    }
}
