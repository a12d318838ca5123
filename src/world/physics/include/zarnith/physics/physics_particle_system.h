// The particle layer of a physics world: liquid and soft-matter particles solved beside the
// Box2D world, once per library step just before it, against every fixture of that world.
// Particles live in flat arrays addressed by index; a group holds a contiguous index range.
// Units are library units (metres, seconds) throughout; the caller converts from pixels.
// The rules (flags, defaults, index and group-table rules) are written in docs/physics.md.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class IBuffer;

// Particle flag bits, passed through from scripts unchanged. 0 is plain water.
enum : std::uint32_t {
    kParticleZombie = 1u << 1,
    kParticleWall = 1u << 2,
    kParticleSpring = 1u << 3,
    kParticleElastic = 1u << 4,
    kParticleViscous = 1u << 5,
    kParticlePowder = 1u << 6,
    kParticleTensile = 1u << 7,
    kParticleColourMixing = 1u << 8,
    kParticleBarrier = 1u << 10,
    kParticleStaticPressure = 1u << 11,
    kParticleReactive = 1u << 12,
    kParticleRepulsive = 1u << 13,
};
// Group flag bits.
enum : std::uint32_t {
    kParticleGroupSolid = 1u << 0,
    kParticleGroupRigid = 1u << 1,
};

struct SParticleColour {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

// What "physics_particle_group_begin" and the shape builtins fill in, kept between groups.
struct SParticleGroupDef {
    enum class eShape { kNone, kCircle, kPolygon };
    std::uint32_t flags = 0;        // particle flags of the group's particles
    std::uint32_t groupFlags = 0;   // solid, rigid
    b2Vec2 position{0, 0};          // of the group's frame
    float angle = 0;                // of the group's frame, radians
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;      // radians per second
    SParticleColour colour;
    float strength = 1;             // of the group's pairs and triads
    std::int32_t category = 0;      // the particles' user data
    bool destroyAutomatically = true;
    eShape shape = eShape::kNone;
    b2CircleShape circle;           // when shape is kCircle
    b2PolygonShape polygon;         // when shape is kPolygon; vertices appended one by one
};

struct SParticleGroup {
    std::int32_t first = 0, last = 0;  // its index range [first, last)
    std::uint32_t groupFlags = 0;
    float strength = 1;
    b2Transform transform;             // the frame the group was made in; rigid groups move it
    b2Vec2 linearVelocity{0, 0};       // of a rigid group's frame
    float angularVelocity = 0;
    bool destroyAutomatically = true;  // gone once its last particle is
    bool dead = false;                 // deleted or joined away; freed at the next compaction
    std::int32_t Count() const { return last - first; }
};

// What one group query answers (library units).
struct SParticleGroupMotion {
    float mass = 0, inertia = 0;
    b2Vec2 centre{0, 0}, linearVelocity{0, 0};
    float angularVelocity = 0;
};

class CParticleSystem {
public:
    // Caps against numbers from scripts: particles in all, lattice points one group may test.
    static constexpr std::int32_t kMaxParticles = 1000000;
    static constexpr double kMaxLatticePoints = 4.0 * kMaxParticles;

    CParticleSystem() = default;
    CParticleSystem(const CParticleSystem&) = delete;
    CParticleSystem& operator=(const CParticleSystem&) = delete;

    // One solver step of dt seconds against the fixtures of world, before world steps.
    void Step(b2World& world, float dt);

    // -1 when the maximum count or the cap is reached or a number is not finite.
    std::int32_t CreateParticle(std::uint32_t flags, b2Vec2 position, b2Vec2 velocity, SParticleColour colour,
                                std::int32_t category);
    // Marks the particle a zombie: it goes, and the indices after it shift, at the next step.
    void DestroyParticle(std::int32_t index);
    void DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf);
    std::int32_t Count() const { return static_cast<std::int32_t>(m_flags.size()); }

    // The group table: slot ids from 0, empty slots null.
    std::int32_t CreateGroup(const SParticleGroupDef& def);
    SParticleGroup* Group(std::int32_t id) const;
    void JoinGroups(std::int32_t a, std::int32_t b);
    void DestroyGroup(std::int32_t id);
    SParticleGroupMotion GroupMotion(const SParticleGroup& group) const;
    std::int32_t TableLength() const { return static_cast<std::int32_t>(m_table.size()); }
    // Teardown: the particles of every group in the table, then everything else.
    void DestroyAll();

    // Parameters. A radius that is not above 0 (or not finite) is refused.
    void SetRadius(float radius);
    float Radius() const { return m_radius; }
    float m_density = 1.0f;       // mass per square library unit
    float m_gravityScale = 1.0f;
    float m_damping = 1.0f;       // of approaching pairs, 0 to 1
    std::int32_t m_maxCount = 0;  // 0: no maximum; never drops live particles

    // Writes the parts of particles [first, end) named by fields into buffer at its position,
    // then puts the position back. Nothing for a range outside [0, count).
    void ReadData(IBuffer* buffer, std::uint32_t fields, std::int32_t first, std::int32_t end, float scale) const;

    // Draws the selected particles (flags 0 or flags & typeMask, and category 0 or their own) as
    // quads of a sprite frame straight into the back end's batch; positions are divided by
    // scale. Draw uses each particle's colour, DrawExt the scales, angle (radians), colour and
    // alpha given.
    void Draw(std::uint32_t typeMask, std::int32_t category, std::int32_t sprite, std::int32_t frame, float scale) const;
    void DrawExt(std::uint32_t typeMask, std::int32_t category, std::int32_t sprite, std::int32_t frame, float scale,
                 float xscale, float yscale, float angle, std::uint32_t colour, float alpha) const;

    SParticleGroupDef m_groupDef;  // the definition scripts fill, kept from group to group

    // Per-particle arrays, read in place by drawing and data reads.
    std::vector<std::uint32_t> m_flags;
    std::vector<b2Vec2> m_position;
    std::vector<b2Vec2> m_velocity;
    std::vector<SParticleColour> m_colour;
    std::vector<std::int32_t> m_category;
    std::vector<SParticleGroup*> m_group;  // owning group, null for none
    std::vector<b2Vec2> m_local;           // position in the group's frame when it was made
    std::vector<float> m_pressure;         // carried from step to step, in critical speeds
    std::vector<float> m_staticPressure;   // of static-pressure particles, relaxed from step to step
    std::vector<float> m_depthPressure;    // the weight of what rests above, in critical speeds

private:
    struct SContact {
        std::int32_t a, b;
        float weight;  // 1 - distance / diameter
        b2Vec2 normal;  // from a to b
        float spacing;  // closest rest distance: the lattice step, a diameter across solid groups
        float spacing2;  // its square, for the overlap tests
        float shareA, shareB;  // of a separation each side takes: 0 for walls
    };
    struct SBodyContact {
        std::int32_t particle;
        b2Fixture* fixture;
        std::int32_t child;  // of a chain
        float weight;
        b2Vec2 normal;  // out of the fixture
        float distance;  // signed, from the fixture's surface
    };
    // A particle's place in the cell grid: the list stays sorted by key from step to step.
    struct SProxy {
        std::uint64_t key;
        std::int32_t index;
    };
    // A link kept between two particles: springs keep its length, barriers stop particles of
    // other groups from crossing it.
    struct SPair {
        std::int32_t a, b;
        std::uint32_t flags;  // of both ends
        float strength;       // the weaker group's
        float rest;           // length when linked
    };
    // Three neighbours of which one is elastic: the triangle returns towards its rest shape.
    struct STriad {
        std::int32_t a, b, c;
        float strength;      // the weakest group's
        b2Vec2 pa, pb, pc;   // rest places about the triangle's centre
    };

    bool Selected(std::size_t i, std::uint32_t typeMask, std::int32_t category) const {
        return (m_flags[i] == 0 || (m_flags[i] & typeMask) != 0) && (category == 0 || m_category[i] == category);
    }
    std::int32_t AddParticle(std::uint32_t flags, b2Vec2 p, b2Vec2 v, SParticleColour c, std::int32_t category,
                             SParticleGroup* group, b2Vec2 local);
    bool Full();
    void Compact();
    void Reorder(const std::vector<std::int32_t>& order);
    void FreeGroup(SParticleGroup* group);
    void SortProxies();
    // withinRigid: also the pairs inside a rigid group, which the solver skips but links need.
    void FindContacts(b2Vec2 up, bool withinRigid = false);
    void FindBodyContacts(b2World& world);
    void SolvePressure(float dt, float gravity, b2Vec2 up);
    void SolvePairs(float dt);
    void SolveBodies();
    void SolveSprings(float dt);
    void SolveElastic(float dt);
    void SolveStaticPressure();
    void SolveDepthPressure(b2Vec2 up, float gravity, float dt);
    float DepthPressurePerLength(float gravity, float dt) const;
    void SolveBuoyancy(float dt, float gravity, b2Vec2 up);
    void SolveBarrier(float dt);
    template <class Take>
    void Connect(Take take);
    bool Connectable(std::size_t i) const;
    void RemapLinks(const std::vector<std::int32_t>& where);
    void SolveRigid(float dt);
    void SolveColourMixing();
    void SolveCollisions(float dt);
    void Project(float dt);
    float ParticleMass() const;

    float m_radius = 1.0f;
    std::vector<std::unique_ptr<SParticleGroup>> m_groups;  // every live group
    std::vector<SParticleGroup*> m_table;                   // slots by id
    std::vector<SPair> m_pairs;                             // made with their group, on joins and reactions
    std::vector<STriad> m_triads;                           // likewise
    bool m_warnedCap = false;                               // the cap was reported once
    std::uint32_t m_allFlags = 0;                           // every flag some particle has, this step
    // Scratch of one step, kept to save allocations.
    std::vector<SContact> m_contacts;
    std::vector<SBodyContact> m_bodyContacts;
    std::vector<b2Vec2> m_start;               // positions before the move
    std::vector<SProxy> m_proxies;             // every particle once, by cell; emptied when indices move
    std::vector<std::int32_t> m_cellOf;        // each particle's cell column and row
    std::vector<std::int32_t> m_cellStart;     // where each cell of a dense grid starts in the proxies
    std::vector<b2Vec2> m_sortedPosition;      // positions in proxy order
    std::vector<std::uint32_t> m_sortedFlags;  // flags in proxy order
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_candidates;  // one cell's pair tests, in proxy order
    std::vector<SParticleGroup*> m_sortedGroup;  // groups in proxy order
    std::vector<float> m_weight;               // each particle's summed contact weight
    std::vector<float> m_cap;                  // the highest pressure of its neighbours above
    std::vector<std::uint8_t> m_supported;     // rests on a fixture, a wall or a resting particle
    std::vector<std::uint8_t> m_penned;        // bit per side: water or a fixture holds it in on that side
    std::vector<float> m_depthSum;             // depth pass: upper neighbours' depth pressure, weighted
    std::vector<float> m_depthWeight;          // depth pass: the weights of that sum
    std::vector<float> m_lift;                 // the share of the depth lift each particle takes
    std::vector<float> m_sum;                  // relaxation rounds: neighbours' weighted pressure; then the whole
    std::vector<b2Fixture*> m_fixtures;        // the fixtures near the particles
    std::vector<std::pair<std::int32_t, std::int32_t>> m_taken;  // contacts being linked
    std::vector<std::int32_t> m_neighbourStart;  // where each particle's neighbours start
    std::vector<std::int32_t> m_neighbours;      // every particle's contacts, by particle
};

// The signed distance from p to the child of a fixture's shape and the normal out of it; false
// for shapes that have no inside or outside here.
bool Particle_ShapeDistance(const b2Fixture* fixture, std::int32_t child, b2Vec2 p, float* distance, b2Vec2* normal);
// The area of a fixture's shape below level (a height along up) and the centre of that part;
// false when none is below or the shape has no inside.
bool Particle_Submerged(const b2Fixture* fixture, b2Vec2 up, float level, float* area, b2Vec2* centre);
