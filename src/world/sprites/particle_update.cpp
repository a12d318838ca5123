// The per-step life of particles: creation from a type, bursts and streams from emitters, and
// the four passes of an update (ageing with step and death spawns, motion, look, streams). Every
// random value comes from the game's one generator in a fixed order, so a seeded game replays
// the same particles.
#include <algorithm>
#include <cmath>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/random.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/sprites/particles.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDegToRad = kPi / 180.0f;

// A triangle wave over a phase in [0, 4): -1 up to 1 and back.
float Tri(float v) { return (v > 2.0f ? 4.0f - v : v) - 1.0f; }

float PlainRange(float low, float high) {
    if (high - low <= 0) return low;
    return static_cast<float>(low + Random_Real(1.0) * (static_cast<double>(high) - low));
}

std::uint32_t WordRange(std::uint32_t low, std::uint32_t high) {
    if (static_cast<double>(high) - low <= 0) return low;
    return static_cast<std::uint32_t>(low + Random_Real(1.0) * (static_cast<double>(high) - low));
}

// Appends one particle; the caller has checked system and type.
SParticle& Append(SParticleSystem& s, float x, float y, std::int32_t type) {
    if (s.count >= static_cast<std::int32_t>(s.particles.size())) s.particles.resize(s.count + 100);
    SParticle& p = s.particles[s.count++];
    p = SParticle();
    Particle_Init(x, y, type, p);
    return p;
}

// The checks and messages shared by every creation; the system when creation may go on.
SParticleSystem* CreationTarget(std::int32_t system, std::int32_t type) {
    SParticleSystem* s = ParticleSystem_Get(system);
    if (!s) {
        MAIN_CONSOLE("part_particles_create :: particle system does not exist!\n");
        return nullptr;
    }
    if (!ParticleType_Exists(type)) {
        MAIN_CONSOLE("part_particles_create :: particle type does not exist!\n");
        return nullptr;
    }
    return s;
}

// Spawns of one ageing pass are capped: a cycle of types would otherwise never end the pass.
bool SpawnAllowed(std::int32_t number) {
    if (!g_Particles.inSpawnPass) return true;
    if (g_Particles.passBudget >= number) {
        g_Particles.passBudget -= number;
        return true;
    }
    if (!g_Particles.passCapped) {
        g_Particles.passCapped = true;
        MAIN_CONSOLE("Particle system update stopped spawning: more than %d new particles in one step\n",
                     kParticleSpawnCapPerPass);
    }
    return false;
}

// The spawn count for a step or death number: n, or for -n one with a chance of 1 in n.
std::int32_t SpawnCount(std::int32_t number) {
    if (number > 0) return number;
    if (number < 0) return static_cast<std::int32_t>(Random_Real(1.0) * -static_cast<double>(number)) == 0 ? 1 : 0;
    return 0;
}

// Once a particle has lived, kinds 1 and 2 blend over its life and the others keep their
// colour; false before that.
inline bool BlendOverLife(SParticle& p, const SParticleType& t) {
    if (p.age <= 0 || p.life <= 0) return false;
    const std::uint32_t* c = t.colour;
    if (t.colourKind == 1) {
        p.colour = static_cast<std::int32_t>(Colour_Merge(c[0], c[1], std::min(1.0f, float(p.age) / float(p.life))));
    } else if (t.colourKind == 2) {
        const float f = std::min(2.0f, 2.0f * p.age / p.life);
        p.colour = static_cast<std::int32_t>(f < 1 ? Colour_Merge(c[0], c[1], f) : Colour_Merge(c[1], c[2], f - 1));
    }
    return true;
}

// The colour a particle starts with: some kinds draw it.
void InitialColour(SParticle& p, const SParticleType& t) {
    const std::uint32_t* c = t.colour;
    switch (t.colourKind) {
        case 3: {
            const std::uint32_t r = WordRange(c[0], c[1]);
            const std::uint32_t g = WordRange(c[2], c[3]);
            const std::uint32_t b = WordRange(c[4], c[5]);
            p.colour = static_cast<std::int32_t>(ColourRGB_ToInt(ColourRGB_Set(r, g, b)));
            break;
        }
        case 4: {
            const std::uint32_t h = WordRange(c[0], c[1]);
            const std::uint32_t sat = WordRange(c[2], c[3]);
            const std::uint32_t v = WordRange(c[4], c[5]);
            p.colour = static_cast<std::int32_t>(
                ColourHSV_ToRGB(ColourHSV_Set(static_cast<float>(h), static_cast<float>(sat), static_cast<float>(v))));
            break;
        }
        case 5: p.colour = static_cast<std::int32_t>(Colour_Merge(c[0], c[1], static_cast<float>(Random_Real(1.0)))); break;
        default: p.colour = static_cast<std::int32_t>(c[0]); break;
    }
}

// Removes the dead, keeping the order.
void RemoveDead(SParticleSystem& s) {
    std::int32_t live = 0;
    for (std::int32_t i = 0; i < s.count; ++i)
        if (s.particles[i].alive) {
            if (live != i) s.particles[live] = s.particles[i];
            ++live;
        }
    s.count = live;
}

// Ends the pass. An error that leaves it leaves no motion pass to remove the dead: this does.
struct SAgePassEnd {
    SParticleSystem& s;
    bool finished = false;  // the pass ran to its end
    ~SAgePassEnd() {
        g_Particles.inSpawnPass = false;
        if (!finished) RemoveDead(s);
    }
};

// The type of a run of particles and what it gives the motion, looked up once per run: the
// table does not change during an update (spawning only adds particles).
struct STypeCache {
    std::int32_t index = -1;
    const SParticleType* type = nullptr;
    float gravityX = 0, gravityY = 0;  // the gravity as a vector, y up

    const SParticleType* Get(std::int32_t i) {
        if (i == index) return type;
        index = i;
        type = ParticleType_Get(i);
        if (type && type->gravity != 0) {
            gravityX = std::cos(type->gravityDir * kDegToRad) * type->gravity;
            gravityY = std::sin(type->gravityDir * kDegToRad) * type->gravity;
        }
        return type;
    }
};

// Leaves the dead in place (marked) for the motion pass to remove.
void Age(std::int32_t system, SParticleSystem& s) {
    g_Particles.inSpawnPass = true;
    g_Particles.passBudget = kParticleSpawnCapPerPass;
    g_Particles.passCapped = false;
    SAgePassEnd end{s};
    STypeCache types;
    for (std::int32_t i = 0; i < s.count; ++i) {
        SParticle& p = s.particles[i];
        ++p.age;
        const SParticleType* t = types.Get(p.type);
        const float x = p.x, y = p.y;
        if (p.age >= p.life) {
            p.alive = false;
            if (t) {
                const std::int32_t deathType = t->deathType;
                const std::int32_t n = SpawnCount(t->deathNumber);
                if (n > 0 && SpawnAllowed(n)) ParticleSystem_CreateParticles(system, x, y, deathType, n);
            }
            continue;
        }
        p.alive = true;
        if (!t || t->stepNumber == 0) continue;
        if (t->stepType == p.type) {
            Error_Raise("Error: a particle cannot spawn another of the same type");
            continue;
        }
        const std::int32_t stepType = t->stepType;
        const std::int32_t n = SpawnCount(t->stepNumber);
        // Creation may move the array: nothing of `p` is used after it.
        if (n > 0 && SpawnAllowed(n)) ParticleSystem_CreateParticles(system, x, y, stepType, n);
    }
    end.finished = true;
}

// The wiggles' triangle waves at each step of their periods (20 steps for the speed, 24 for the
// direction), worked out once with the same arithmetic the step would use.
struct SWiggleWaves {
    float speed[20];
    float direction[24];
    SWiggleWaves() {
        for (int k = 0; k < 20; ++k) speed[k] = Tri(static_cast<float>(k) / 5.0f);
        for (int k = 0; k < 24; ++k) direction[k] = Tri(static_cast<float>(k) / 6.0f);
    }
};
const SWiggleWaves kWiggleWaves;

// Wave `k` of a period; a phase below 0 (an age past the int range) is worked out in full.
float SpeedWave(std::int32_t k) { return k >= 0 ? kWiggleWaves.speed[k] : Tri(static_cast<float>(k) / 5.0f); }
float DirectionWave(std::int32_t k) { return k >= 0 ? kWiggleWaves.direction[k] : Tri(static_cast<float>(k) / 6.0f); }

// The sine and cosine of one angle, as one library call where the compiler merges the two.
void SinCos(float angle, float& sine, float& cosine) {
    sine = std::sin(angle);
    cosine = std::cos(angle);
}

// Particles the motion pass works on at a time, stage by stage.
constexpr std::int32_t kMotionBlock = 128;

// One block of the motion pass. A particle's motion is one long chain of dependent steps (two
// sines and cosines, an arc tangent, divisions), too long for the processor to overlap two
// particles; taken stage by stage over a block, each stage's particles are independent and
// their chains run side by side.
struct SMotionBlock {
    SParticle* moving[kMotionBlock];              // live particles with a type, in order
    const SParticleType* types[kMotionBlock];     // their types
    std::int32_t movingCount = 0;
    SParticle* bent[kMotionBlock];                // those with gravity
    float gravityX[kMotionBlock], gravityY[kMotionBlock];  // their type's gravity vector
    std::int32_t bentCount = 0;
    float sines[kMotionBlock], cosines[kMotionBlock];      // of each stage's angle
    float speeds[kMotionBlock];                   // the step's speed, wiggle included
};

// The speed, direction and orientation steps, then size, colour and alpha; none of these waits
// on the trigonometry.
void StepAndLook(SParticle& p, const SParticleType& t) {
    p.speed += t.speedIncr;
    if (p.speed < 0) p.speed = 0;
    p.direction += t.dirIncr;
    p.orientation += t.angIncr;
    p.size += t.sizeIncr;
    if (p.size < 0) p.size = 0;
    if ((t.colourKind == 1 || t.colourKind == 2) && !BlendOverLife(p, t)) InitialColour(p, t);
    const float f = p.life > 0 ? 2.0f * p.age / p.life : 1.0f;
    p.alpha = f < 1 ? (1 - f) * t.alpha1 + f * t.alpha2 : (f - 1) * t.alpha3 + (2 - f) * t.alpha2;
}

// Gravity adds its vector to the velocity; direction and speed become the sum's.
void Bend(SMotionBlock& b) {
    for (std::int32_t j = 0; j < b.bentCount; ++j) SinCos(b.bent[j]->direction * kDegToRad, b.sines[j], b.cosines[j]);
    for (std::int32_t j = 0; j < b.bentCount; ++j) {
        SParticle& p = *b.bent[j];
        const float vx = b.cosines[j] * p.speed + b.gravityX[j];
        const float vy = -b.sines[j] * p.speed - b.gravityY[j];
        if (vx != 0) {
            const float a = std::atan2(vy, vx) * 180.0f / kPi;
            p.direction = a <= 0 ? -a : 360.0f - a;
        } else if (vy > 0) {
            p.direction = 270;
        } else if (vy < 0) {
            p.direction = 90;
        }
        // Inside (0, 360) the wrap below changes nothing; 0 itself goes through it (-0 to 0).
        if (!(p.direction > 0 && p.direction < 360.0f)) p.direction -= std::floor(p.direction / 360.0f) * 360.0f;
        p.speed = std::sqrt(vx * vx + vy * vy);
    }
}

// The step along the direction at the speed, both with their wiggles.
void Move(SMotionBlock& b) {
    float* angles = b.sines;  // the angles, then their sines in place
    for (std::int32_t j = 0; j < b.movingCount; ++j) {
        const SParticle& p = *b.moving[j];
        const SParticleType& t = *b.types[j];
        float speed = p.speed, dir = p.direction;
        if (t.speedWiggle != 0) speed += SpeedWave((p.age + 4 * p.seed) % 20) * t.speedWiggle;
        if (t.dirWiggle != 0) dir += DirectionWave((p.age + 3 * p.seed) % 24) * t.dirWiggle;
        b.speeds[j] = speed;
        angles[j] = dir * kDegToRad;
    }
    for (std::int32_t j = 0; j < b.movingCount; ++j) SinCos(angles[j], b.sines[j], b.cosines[j]);
    for (std::int32_t j = 0; j < b.movingCount; ++j) {
        SParticle& p = *b.moving[j];
        p.x += b.cosines[j] * b.speeds[j];
        p.y -= b.sines[j] * b.speeds[j];
    }
}

// Motion, then size, colour and alpha, of every particle the ageing left alive, each moved down
// over the dead as it goes. Neither draws a random value (every live particle has an age of at
// least 1 and a life above it here) and each particle's steps look at no other particle, so
// they run as one pass, a block at a time, which also removes the dead.
void MoveAndLook(SParticleSystem& s) {
    STypeCache cache;
    SMotionBlock b;
    SParticle* particles = s.particles.data();
    std::int32_t live = 0;
    std::int32_t i = 0;
    while (i < s.count) {
        b.movingCount = b.bentCount = 0;
        for (; i < s.count && b.movingCount < kMotionBlock; ++i) {
            if (!particles[i].alive) continue;
            SParticle& p = particles[live];
            if (live != i) p = particles[i];
            ++live;
            const SParticleType* t = cache.Get(p.type);
            if (!t) continue;
            StepAndLook(p, *t);
            b.moving[b.movingCount] = &p;
            b.types[b.movingCount++] = t;
            if (t->gravity != 0) {
                b.gravityX[b.bentCount] = cache.gravityX;
                b.gravityY[b.bentCount] = cache.gravityY;
                b.bent[b.bentCount++] = &p;
            }
        }
        Bend(b);
        Move(b);
    }
    s.count = live;
}

void Update(std::int32_t system, SParticleSystem& s) {
    Age(system, s);
    MoveAndLook(s);
    for (std::size_t e = 0; e < s.emitters.size(); ++e) {
        const SParticleEmitter& em = s.emitters[e];
        if (em.inUse && em.streamNumber != 0)
            ParticleEmitter_Burst(system, static_cast<std::int32_t>(e), em.streamType, em.streamNumber);
    }
}

}  // namespace

float Particle_RandomInRange(float low, float high, std::int32_t distribution) {
    if (high - low <= 0) return low;
    const float d = high - low;
    if (distribution == 1 || distribution == 2) {
        double u = 0;
        for (;;) {
            u = (Random_Real(1.0) - 0.5) * 6.0;
            const double r = Random_Real(1.0);
            if (std::exp(-u * u / 2) > r) break;
        }
        auto g = static_cast<float>(u);
        if (distribution == 1) return low + (g + 3.0f) * 0.16666667f * d;
        if (g < 0) g += 6.0f;
        return low + g * 0.16666667f * d;
    }
    return static_cast<float>(low + Random_Real(1.0) * d);
}

void Particle_ComputeColour(SParticle& p) {
    const SParticleType* t = ParticleType_Get(p.type);
    if (t && !BlendOverLife(p, *t)) InitialColour(p, *t);
}

void Particle_Init(float x, float y, std::int32_t type, SParticle& p) {
    const SParticleType* t = ParticleType_Get(type);
    p.x = x;
    p.y = y;
    p.alive = true;
    p.type = type;
    if (!t) return;
    p.speed = PlainRange(t->speedMin, t->speedMax);
    p.direction = PlainRange(t->dirMin, t->dirMax);
    p.orientation = PlainRange(t->angMin, t->angMax);
    p.life = static_cast<std::int32_t>(PlainRange(static_cast<float>(t->lifeMin), static_cast<float>(t->lifeMax)));
    p.age = 0;
    Particle_ComputeColour(p);
    p.alpha = t->alpha1;
    p.size = PlainRange(t->sizeMin, t->sizeMax);
    p.startImage = t->randomStartImage ? static_cast<std::int32_t>(Random_Int(10000)) : 0;
    p.seed = static_cast<std::int32_t>(Random_Int(100000));
}

void ParticleSystem_CreateParticles(std::int32_t system, float x, float y, std::int32_t type, std::int32_t number) {
    SParticleSystem* s = CreationTarget(system, type);
    if (!s) return;
    for (std::int32_t i = 0; i < number; ++i) Append(*s, x, y, type);
}

void ParticleSystem_CreateParticlesColour(std::int32_t system, float x, float y, std::int32_t type,
                                          std::int32_t colour, std::int32_t number) {
    SParticleSystem* s = CreationTarget(system, type);
    if (!s) return;
    for (std::int32_t i = 0; i < number; ++i) Append(*s, x, y, type).colour = colour;
}

void ParticleEmitter_Burst(std::int32_t system, std::int32_t emitter, std::int32_t type, std::int32_t number) {
    SParticleSystem* s = ParticleSystem_Get(system);
    if (!s || !ParticleEmitter_Get(system, emitter)) return;
    if (number < 0) {
        if (Random_Int(-number) != 0) return;
        number = 1;
    }
    if (static_cast<std::int32_t>(s->particles.size()) <= s->count + number) s->particles.resize(s->count + number);
    const SParticleEmitter em = s->emitters[emitter];
    for (std::int32_t i = 0; i < number; ++i) {
        float c = 0, e = 0;
        for (;;) {
            c = Particle_RandomInRange(0, 1, em.distribution);
            e = Particle_RandomInRange(0, 1, em.distribution);
            if (em.distribution == 2 && em.shape != 3) {
                if (Random_Real(1.0) < 0.5)
                    c = static_cast<float>(Random_Real(1.0));
                else
                    e = static_cast<float>(Random_Real(1.0));
            }
            if (em.shape == 1 && (e - 0.5f) * (e - 0.5f) + (c - 0.5f) * (c - 0.5f) > 0.25f) continue;
            if (em.shape == 2 && std::fabs(c - 0.5f) + std::fabs(e - 0.5f) > 0.5f) continue;
            break;
        }
        const float x = em.xmin + (em.xmax - em.xmin) * c;
        const float y = em.ymin + (em.ymax - em.ymin) * (em.shape == 3 ? c : e);
        ParticleSystem_CreateParticles(system, x, y, type, 1);
    }
}

void ParticleSystem_Update(std::int32_t system) {
    if (SParticleSystem* s = ParticleSystem_Get(system)) Update(system, *s);
}

void ParticleSystem_UpdateAll() {
    for (std::size_t i = 0; i < g_Particles.systems.size(); ++i) {
        SParticleSystem* s = g_Particles.systems[i];
        if (s && s->autoUpdate) Update(static_cast<std::int32_t>(i), *s);
    }
}
