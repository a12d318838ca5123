#include "zarnith/physics/physics_particle_system.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "zarnith/files/buffer.h"
#include "zarnith/foundation/console.h"

namespace {

// Strengths of the solver's terms; velocities are in parts of the critical speed (one diameter
// per step), so the terms keep their feel at any radius and step.
constexpr int kProjectRounds = 2;         // rounds of undoing overlaps per step
constexpr float kLatticeStep = 0.75f;     // the fill lattice and the closest rest spacing, in diameters
constexpr float kViscous = 0.25f;
constexpr float kPowder = 0.05f;
constexpr float kPowderWeight = 0.25f;    // powder repels above this contact weight
constexpr float kTensile = 0.02f;
constexpr float kColourMixing = 0.5f;
constexpr float kSpring = 0.25f;
constexpr float kElastic = 0.25f;
constexpr float kRepulsive = 1.0f;
constexpr float kBarrierTime = 2.5f;      // steps ahead a barrier looks for a crossing
constexpr float kBarrierSpan = 4.0f;      // diameters; a barrier pair torn wider no longer blocks
constexpr float kTriadReach = 2.0f;       // the longest triad edge, in diameters
// Flags that link particles: pairs for springs and barriers, triads for elastic particles.
constexpr std::uint32_t kPairFlags = kParticleSpring | kParticleBarrier;
constexpr std::uint32_t kLinkFlags = kPairFlags | kParticleElastic;
// Pressure: a particle packed past the lattice (its contact weights summing above kRestWeight,
// what four lattice neighbours give) builds up pressure step by step while the packing lasts, and
// loses it faster once unpacked, so a deep pool comes to carry its weight near the lattice
// spacing instead of squeezing down. Only differences of pressure push particles, so however deep
// the pool, a particle's push is what holds up its own weight, not the sum of large opposite
// pushes. Two bounds keep a hard landing from throwing the pool back up: one step's packing adds
// at most kMaxPacking's worth, and no particle holds more than its upper neighbours plus the
// weight of a few rows (kHeadroom steps of gravity, in critical speeds).
constexpr float kRestWeight = 1.0f;
constexpr float kPressureBuild = 0.02f;   // pressure gained per step per weight above rest
constexpr float kMaxPacking = 0.25f;      // the most weight above rest one step builds from
constexpr float kPressureDrop = 0.5f;     // pressure lost per step per weight below rest
constexpr float kHeadroom = 6.0f;
constexpr float kBodyPress = 3.0f;        // built pressure on a dynamic body's surface, per particle
constexpr float kMaxPressure = 8.0f;      // in critical speeds; a pool of ~300 rows needs this
// Static pressure: a few relaxation rounds a step, from last step's values; each round a
// particle takes its static neighbours' weighted pressure plus kStaticStrength per weight it is
// packed beyond rest, over its weight plus kStaticRelaxation (which lets the pressure fade where
// nothing packs it).
constexpr int kStaticRounds = 4;
constexpr float kStaticStrength = 0.05f;
constexpr float kStaticRelaxation = 0.001f;
// Depth: water that rests on something carries its weight where it is, however deep. The
// pressure of a pool at rest grows with depth by a step of gravity per half row (two upright
// lattice contacts of weight 1/4 each then hold one particle), and each upright contact between
// resting particles pushes both its ends by the part of that growth its slant spans. So a
// particle packed as the lattice is held up by kDepthScale of its weight without squeezing
// down, the rest coming from built pressure as in a shallow pool; a packing that swells holds
// less and one that squeezes more. Water that rests on nothing (falling) is not held, nor water
// with an open side, whose weight must spread it. The depth pressure itself (the mean of the
// upper neighbours' plus the depth between) presses on bodies and brings the lift in below the
// top rows, where packing alone keeps water near its height.
constexpr float kUpright = 0.3f;       // contacts steeper than this (sine) have an upper and a lower end
constexpr float kDepthScale = 0.85f;   // of a particle's weight the lift holds at lattice packing
constexpr float kShallowRows = 2.0f;   // rows of depth without lift
constexpr float kRampRows = 4.0f;      // rows over which the lift then comes in
constexpr float kDepthFade = 0.5f;     // what a particle resting on nothing keeps of its depth pressure a step
constexpr std::uint8_t kPennedBehind = 1, kPennedAhead = 2, kPennedBoth = 3;  // sides across gravity

std::int32_t CellOf(float v, float inverseCell) {
    const float c = std::floor(v * inverseCell);
    // A particle thrown far enough can end up at no number at all; it still needs a cell.
    if (std::isnan(c)) return 0;
    return static_cast<std::int32_t>(std::clamp(c, -1.0e9f, 1.0e9f));
}

// Keys of a link whatever the order of its ends (indices are below 2^21).
static_assert(CParticleSystem::kMaxParticles < (1 << 21) - 1);
std::uint64_t LinkKey(std::int32_t a, std::int32_t b, std::int32_t c = -1) {
    std::int32_t k[3] = {a, b, c};
    std::sort(k, k + 3);
    return (std::uint64_t(std::uint32_t(k[0] + 1)) << 42) | (std::uint64_t(std::uint32_t(k[1] + 1)) << 21) | std::uint32_t(k[2] + 1);
}

std::uint64_t CellKey(std::int32_t cx, std::int32_t cy) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cy) ^ 0x80000000u) << 32) |
           (static_cast<std::uint32_t>(cx) ^ 0x80000000u);
}

bool Finite(b2Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The closest point of segment ab to q.
b2Vec2 ClosestOnSegment(b2Vec2 q, b2Vec2 a, b2Vec2 b) {
    const b2Vec2 e = b - a;
    const float l2 = b2Dot(e, e);
    const float t = l2 > 0 ? std::clamp(b2Dot(q - a, e) / l2, 0.0f, 1.0f) : 0.0f;
    return a + t * e;
}

bool SegmentDistance(const b2EdgeShape& edge, const b2Transform& xf, b2Vec2 p, float* distance, b2Vec2* normal) {
    const b2Vec2 q = b2MulT(xf, p);
    const b2Vec2 c = ClosestOnSegment(q, edge.m_vertex1, edge.m_vertex2);
    b2Vec2 d = q - c;
    const float len = d.Length();
    if (len > b2_epsilon) {
        d *= 1.0f / len;
    } else {
        const b2Vec2 e = edge.m_vertex2 - edge.m_vertex1;
        d = b2Vec2(e.y, -e.x);
        d.Normalize();
    }
    *distance = len - edge.m_radius;
    *normal = b2Mul(xf.q, d);
    return true;
}

}  // namespace

// The area of a fixture's shape below level (along up) and the centre of that part; false when
// none is below or the shape has no inside.
bool Particle_Submerged(const b2Fixture* fixture, b2Vec2 up, float level, float* area, b2Vec2* centre) {
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    const b2Shape* shape = fixture->GetShape();
    if (shape->GetType() == b2Shape::e_circle) {
        const auto* circle = static_cast<const b2CircleShape*>(shape);
        const b2Vec2 c = b2Mul(xf, circle->m_p);
        const float r = circle->m_radius, d = std::clamp(level - b2Dot(c, up), -r, r);
        *area = r * r * std::acos(-d / r) + d * std::sqrt(r * r - d * d);
        if (!(*area > 0)) return false;
        *centre = c - ((2.0f / 3) * std::pow(r * r - d * d, 1.5f) / *area) * up;
        return true;
    }
    if (shape->GetType() != b2Shape::e_polygon) return false;
    const auto* poly = static_cast<const b2PolygonShape*>(shape);
    // Clip the outline to the part below level.
    b2Vec2 kept[2 * b2_maxPolygonVertices];
    int count = 0;
    for (std::int32_t i = 0; i < poly->m_count; ++i) {
        const b2Vec2 p = b2Mul(xf, poly->m_vertices[i]), q = b2Mul(xf, poly->m_vertices[(i + 1) % poly->m_count]);
        const float hp = b2Dot(p, up) - level, hq = b2Dot(q, up) - level;
        if (hp <= 0) kept[count++] = p;
        if ((hp < 0) != (hq < 0) && hp != hq) kept[count++] = p + (hp / (hp - hq)) * (q - p);
    }
    if (count < 3) return false;
    float twice = 0;
    b2Vec2 sum(0, 0);
    for (int i = 1; i + 1 < count; ++i) {
        const float a = b2Cross(kept[i] - kept[0], kept[i + 1] - kept[0]);
        twice += a;
        sum += (a / 3) * (kept[0] + kept[i] + kept[i + 1]);
    }
    if (!(twice > 0)) return false;
    *area = 0.5f * twice;
    *centre = (1 / twice) * sum;
    return true;
}

bool Particle_ShapeDistance(const b2Fixture* fixture, std::int32_t child, b2Vec2 p, float* distance, b2Vec2* normal) {
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    const b2Shape* shape = fixture->GetShape();
    switch (shape->GetType()) {
        case b2Shape::e_circle: {
            const auto* circle = static_cast<const b2CircleShape*>(shape);
            b2Vec2 d = p - b2Mul(xf, circle->m_p);
            const float len = d.Length();
            *distance = len - circle->m_radius;
            *normal = len > b2_epsilon ? (1.0f / len) * d : b2Vec2(0, -1);
            return true;
        }
        case b2Shape::e_polygon: {
            const auto* poly = static_cast<const b2PolygonShape*>(shape);
            const b2Vec2 q = b2MulT(xf, p);
            float best = -b2_maxFloat;
            std::int32_t face = 0;
            for (std::int32_t i = 0; i < poly->m_count; ++i) {
                const float s = b2Dot(poly->m_normals[i], q - poly->m_vertices[i]);
                if (s > best) best = s, face = i;
            }
            if (best <= 0) {
                *distance = best - poly->m_radius;
                *normal = b2Mul(xf.q, poly->m_normals[face]);
                return true;
            }
            float nearest = b2_maxFloat;
            b2Vec2 point = q;
            for (std::int32_t i = 0; i < poly->m_count; ++i) {
                const b2Vec2 c = ClosestOnSegment(q, poly->m_vertices[i], poly->m_vertices[(i + 1) % poly->m_count]);
                const float d2 = b2DistanceSquared(q, c);
                if (d2 < nearest) nearest = d2, point = c;
            }
            const float len = std::sqrt(nearest);
            *distance = len - poly->m_radius;
            *normal = len > b2_epsilon ? b2Mul(xf.q, (1.0f / len) * (q - point)) : b2Mul(xf.q, poly->m_normals[face]);
            return true;
        }
        case b2Shape::e_edge:
            return SegmentDistance(*static_cast<const b2EdgeShape*>(shape), xf, p, distance, normal);
        case b2Shape::e_chain: {
            b2EdgeShape edge;
            static_cast<const b2ChainShape*>(shape)->GetChildEdge(&edge, child);
            return SegmentDistance(edge, xf, p, distance, normal);
        }
        default:
            return false;
    }
}

// --- particles ---------------------------------------------------------------------------------

float CParticleSystem::ParticleMass() const {
    const float stride = kLatticeStep * 2 * m_radius;
    return m_density * stride * stride;
}

void CParticleSystem::SetRadius(float radius) {
    if (std::isfinite(radius) && radius > 0) m_radius = radius;
}

bool CParticleSystem::Full() {
    const std::int32_t n = Count();
    if (m_maxCount > 0 && n >= m_maxCount) return true;
    if (n < kMaxParticles) return false;
    if (!m_warnedCap) MAIN_CONSOLE("Physics particles capped at %d\n", kMaxParticles);
    m_warnedCap = true;
    return true;
}

std::int32_t CParticleSystem::AddParticle(std::uint32_t flags, b2Vec2 p, b2Vec2 v, SParticleColour c,
                                          std::int32_t category, SParticleGroup* group, b2Vec2 local) {
    if (Full()) return -1;
    m_flags.push_back(flags);
    m_position.push_back(p);
    m_velocity.push_back(v);
    m_colour.push_back(c);
    m_category.push_back(category);
    m_group.push_back(group);
    m_local.push_back(local);
    m_pressure.push_back(0);
    m_staticPressure.push_back(0);
    m_depthPressure.push_back(0);
    return Count() - 1;
}

std::int32_t CParticleSystem::CreateParticle(std::uint32_t flags, b2Vec2 position, b2Vec2 velocity,
                                             SParticleColour colour, std::int32_t category) {
    if (!Finite(position) || !Finite(velocity)) return -1;
    return AddParticle(flags, position, velocity, colour, category, nullptr, b2Vec2(0, 0));
}

void CParticleSystem::DestroyParticle(std::int32_t index) {
    if (index >= 0 && index < Count()) m_flags[static_cast<std::size_t>(index)] |= kParticleZombie;
}

void CParticleSystem::DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf) {
    for (std::size_t i = 0; i < m_flags.size(); ++i) {
        if (shape.TestPoint(xf, m_position[i])) m_flags[i] |= kParticleZombie;
    }
}

// --- groups ------------------------------------------------------------------------------------

SParticleGroup* CParticleSystem::Group(std::int32_t id) const {
    return id >= 0 && id < TableLength() ? m_table[static_cast<std::size_t>(id)] : nullptr;
}

std::int32_t CParticleSystem::CreateGroup(const SParticleGroupDef& def) {
    if (def.shape == SParticleGroupDef::eShape::kNone) return -1;
    if (!Finite(def.position) || !std::isfinite(def.angle) || !Finite(def.linearVelocity) ||
        !std::isfinite(def.angularVelocity) || !std::isfinite(def.strength)) {
        return -1;
    }
    const b2Shape& shape = def.shape == SParticleGroupDef::eShape::kCircle ? static_cast<const b2Shape&>(def.circle)
                                                                            : static_cast<const b2Shape&>(def.polygon);
    const b2Transform xf(def.position, b2Rot(def.angle));
    b2AABB box;
    shape.ComputeAABB(&box, xf, 0);
    const float stride = kLatticeStep * 2 * m_radius;
    const double x0 = std::floor(double(box.lowerBound.x) / stride), y0 = std::floor(double(box.lowerBound.y) / stride);
    const double columns = std::ceil(double(box.upperBound.x) / stride) - x0 + 1;
    const double rows = std::ceil(double(box.upperBound.y) / stride) - y0 + 1;
    if (!std::isfinite(columns * rows) || columns * rows > kMaxLatticePoints) {
        MAIN_CONSOLE("Particle group too large: %g lattice points\n", columns * rows);
        return -1;
    }

    auto group = std::make_unique<SParticleGroup>();
    SParticleGroup* g = group.get();
    g->groupFlags = def.groupFlags;
    g->strength = def.strength;
    g->transform = xf;
    g->linearVelocity = def.linearVelocity;
    g->angularVelocity = def.angularVelocity;
    g->destroyAutomatically = def.destroyAutomatically;
    g->first = g->last = Count();
    m_groups.push_back(std::move(group));
    for (std::int64_t r = 0; r < std::int64_t(rows); ++r) {
        for (std::int64_t c = 0; c < std::int64_t(columns); ++c) {
            const b2Vec2 p(float((x0 + double(c)) * stride), float((y0 + double(r)) * stride));
            if (!shape.TestPoint(xf, p)) continue;
            const b2Vec2 v = def.linearVelocity + b2Cross(def.angularVelocity, p - def.position);
            if (AddParticle(def.flags, p, v, def.colour, def.category, g, b2MulT(xf, p)) < 0) break;
            g->last = Count();
        }
    }
    if (def.flags & kLinkFlags) {
        FindContacts(b2Vec2(0, 0), true);
        Connect([this, g](std::int32_t a, std::int32_t b) { return m_group[std::size_t(a)] == g && m_group[std::size_t(b)] == g; });
    }

    std::size_t slot = 0;
    while (slot < m_table.size() && m_table[slot]) ++slot;
    if (slot == m_table.size()) m_table.resize((m_table.size() * 3 + 3) / 2, nullptr);
    m_table[slot] = g;
    return static_cast<std::int32_t>(slot);
}

void CParticleSystem::FreeGroup(SParticleGroup* group) {
    for (SParticleGroup*& slot : m_table) {
        if (slot == group) slot = nullptr;
    }
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        if (m_groups[i].get() != group) continue;
        m_groups.erase(m_groups.begin() + std::ptrdiff_t(i));
        return;
    }
}

void CParticleSystem::DestroyGroup(std::int32_t id) {
    SParticleGroup* g = Group(id);
    if (!g) return;
    m_table[std::size_t(id)] = nullptr;
    for (std::int32_t i = g->first; i < g->last; ++i) m_flags[std::size_t(i)] |= kParticleZombie;
    g->dead = true;
    if (g->Count() == 0) FreeGroup(g);
}

void CParticleSystem::JoinGroups(std::int32_t ia, std::int32_t ib) {
    SParticleGroup* a = Group(ia);
    SParticleGroup* b = Group(ib);
    if (!a || !b || a == b) return;
    // b's range moves to just after a's; every other range shifts as a block.
    const std::int32_t n = Count();
    std::vector<std::int32_t> order;
    order.reserve(std::size_t(n));
    const std::int32_t insertAt = a->Count() > 0 ? a->last : a->first;
    for (std::int32_t i = 0; i <= n; ++i) {
        if (i == insertAt) {
            for (std::int32_t j = b->first; j < b->last; ++j) order.push_back(j);
        }
        if (i < n && (i < b->first || i >= b->last)) order.push_back(i);
    }
    // Particles of the two that touch link across the seam as they would within one group.
    FindContacts(b2Vec2(0, 0));
    Connect([this, a, b](std::int32_t i, std::int32_t j) {
        const SParticleGroup* gi = m_group[std::size_t(i)];
        const SParticleGroup* gj = m_group[std::size_t(j)];
        return (gi == a && gj == b) || (gi == b && gj == a);
    });
    for (std::int32_t i = b->first; i < b->last; ++i) m_group[std::size_t(i)] = a;
    a->last += b->Count();
    a->groupFlags |= b->groupFlags;
    b->first = b->last = 0;
    Reorder(order);
    // Every block moved as a whole: each range starts where its first particle now is.
    for (std::int32_t i = 0; i < n; ++i) {
        SParticleGroup* g = m_group[std::size_t(i)];
        if (!g || (i > 0 && m_group[std::size_t(i - 1)] == g)) continue;
        const std::int32_t count = g->Count();
        g->first = i;
        g->last = i + count;
    }
    for (std::int32_t i = a->first; i < a->last; ++i) m_local[std::size_t(i)] = b2MulT(a->transform, m_position[std::size_t(i)]);
    FreeGroup(b);
}

SParticleGroupMotion CParticleSystem::GroupMotion(const SParticleGroup& g) const {
    SParticleGroupMotion m;
    const std::int32_t n = g.Count();
    if (n <= 0) return m;
    const float mass = ParticleMass();
    for (std::int32_t i = g.first; i < g.last; ++i) {
        m.centre += m_position[std::size_t(i)];
        m.linearVelocity += m_velocity[std::size_t(i)];
    }
    m.centre *= 1.0f / float(n);
    m.linearVelocity *= 1.0f / float(n);
    float angular = 0;
    for (std::int32_t i = g.first; i < g.last; ++i) {
        const b2Vec2 r = m_position[std::size_t(i)] - m.centre;
        m.inertia += mass * b2Dot(r, r);
        angular += mass * b2Cross(r, m_velocity[std::size_t(i)] - m.linearVelocity);
    }
    m.mass = mass * float(n);
    m.angularVelocity = m.inertia > 0 ? angular / m.inertia : 0;
    return m;
}

void CParticleSystem::DestroyAll() {
    for (SParticleGroup* g : m_table) {
        if (!g) continue;
        for (std::int32_t i = g->first; i < g->last; ++i) m_flags[std::size_t(i)] |= kParticleZombie;
    }
    m_table.clear();
    m_groups.clear();
    m_pairs.clear();
    m_triads.clear();
    m_flags.clear();
    m_position.clear();
    m_velocity.clear();
    m_colour.clear();
    m_category.clear();
    m_group.clear();
    m_local.clear();
    m_pressure.clear();
    m_staticPressure.clear();
    m_depthPressure.clear();
    m_proxies.clear();
}

// --- links -----------------------------------------------------------------------------------

// Only particles that keep their place are linked: walls, springs, elastic particles and the
// particles of rigid groups.
bool CParticleSystem::Connectable(std::size_t i) const {
    return (m_flags[i] & (kParticleWall | kParticleSpring | kParticleElastic)) != 0 ||
           (m_group[i] && (m_group[i]->groupFlags & kParticleGroupRigid));
}

// Links the contacts of the last FindContacts that take accepts: a pair where either end is a
// spring or a barrier, and where any of three is elastic a triad with the nearest third
// neighbour on each side of the contact (of the group of either end, or one take accepts with
// either). A link is never made twice.
template <class Take>
void CParticleSystem::Connect(Take take) {
    m_taken.clear();
    for (const SContact& c : m_contacts) {
        const std::size_t a = std::size_t(c.a), b = std::size_t(c.b);
        if (!((m_flags[a] | m_flags[b]) & kLinkFlags) || ((m_flags[a] | m_flags[b]) & kParticleZombie)) continue;
        if (Connectable(a) && Connectable(b) && take(c.a, c.b)) m_taken.push_back({c.a, c.b});
    }
    if (m_taken.empty()) return;
    auto strength = [this](std::size_t i) { return m_group[i] ? m_group[i]->strength : 1.0f; };
    std::unordered_set<std::uint64_t> made;
    for (const SPair& p : m_pairs) made.insert(LinkKey(p.a, p.b));
    for (const STriad& t : m_triads) made.insert(LinkKey(t.a, t.b, t.c));
    bool triads = false;
    for (const auto& [ia, ib] : m_taken) {
        const std::size_t a = std::size_t(ia), b = std::size_t(ib);
        const std::uint32_t flags = m_flags[a] | m_flags[b];
        triads = triads || (flags & kParticleElastic) != 0 || (m_allFlags & kParticleElastic) != 0;
        if (!(flags & kPairFlags) || !made.insert(LinkKey(ia, ib)).second) continue;
        m_pairs.push_back({ia, ib, flags, std::min(strength(a), strength(b)), (m_position[b] - m_position[a]).Length()});
    }
    if (!triads) return;
    // Each particle's neighbours over the contacts.
    const std::size_t n = m_flags.size();
    m_neighbourStart.assign(n + 1, 0);
    for (const SContact& c : m_contacts) ++m_neighbourStart[std::size_t(c.a) + 1], ++m_neighbourStart[std::size_t(c.b) + 1];
    for (std::size_t i = 1; i <= n; ++i) m_neighbourStart[i] += m_neighbourStart[i - 1];
    m_neighbours.resize(m_neighbourStart[n]);
    {
        std::vector<std::int32_t> fill(m_neighbourStart.begin(), m_neighbourStart.end() - 1);
        for (const SContact& c : m_contacts) {
            m_neighbours[std::size_t(fill[std::size_t(c.a)]++)] = c.b;
            m_neighbours[std::size_t(fill[std::size_t(c.b)]++)] = c.a;
        }
    }
    const float diameter = 2 * m_radius, reach2 = kTriadReach * kTriadReach * diameter * diameter;
    for (const auto& [ia, ib] : m_taken) {
        const std::size_t a = std::size_t(ia), b = std::size_t(ib);
        const b2Vec2 pa = m_position[a], pb = m_position[b], middle = 0.5f * (pa + pb);
        std::int32_t best[2] = {-1, -1};
        float bestDistance[2] = {b2_maxFloat, b2_maxFloat};
        for (const std::size_t end : {a, b}) {
            for (std::int32_t k = m_neighbourStart[end]; k < m_neighbourStart[end + 1]; ++k) {
                const std::int32_t ic = m_neighbours[std::size_t(k)];
                const std::size_t c = std::size_t(ic);
                if (c == a || c == b || !Connectable(c) || !((m_flags[a] | m_flags[b] | m_flags[c]) & kParticleElastic)) continue;
                // The third belongs with one of the two, or would be linked to one of them itself.
                if (m_group[c] != m_group[a] && m_group[c] != m_group[b] && !take(ia, ic) && !take(ib, ic)) continue;
                const b2Vec2 pc = m_position[c];
                if (b2DistanceSquared(pa, pc) >= reach2 || b2DistanceSquared(pb, pc) >= reach2) continue;
                const float side = b2Cross(pb - pa, pc - pa);
                if (side == 0) continue;
                const int s = side > 0 ? 0 : 1;
                const float d = b2DistanceSquared(middle, pc);
                if (d < bestDistance[s] || (d == bestDistance[s] && ic < best[s])) best[s] = ic, bestDistance[s] = d;
            }
        }
        for (const std::int32_t ic : best) {
            if (ic < 0 || !made.insert(LinkKey(ia, ib, ic)).second) continue;
            const std::size_t c = std::size_t(ic);
            const b2Vec2 pc = m_position[c], centre = (1.0f / 3) * (pa + pb + pc);
            m_triads.push_back({ia, ib, ic, std::min({strength(a), strength(b), strength(c)}), pa - centre, pb - centre, pc - centre});
        }
    }
}

// --- index bookkeeping -------------------------------------------------------------------------

void CParticleSystem::Reorder(const std::vector<std::int32_t>& order) {
    auto permute = [&order](auto& values) {
        auto copy = values;
        for (std::size_t i = 0; i < order.size(); ++i) values[i] = copy[std::size_t(order[i])];
    };
    permute(m_flags);
    permute(m_position);
    permute(m_velocity);
    permute(m_colour);
    permute(m_category);
    permute(m_group);
    permute(m_local);
    permute(m_pressure);
    permute(m_staticPressure);
    permute(m_depthPressure);
    m_proxies.clear();
    std::vector<std::int32_t> where(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) where[std::size_t(order[i])] = std::int32_t(i);
    RemapLinks(where);
}

// where[i]: the new index of particle i, -1 when it is gone; links to a gone particle go too.
void CParticleSystem::RemapLinks(const std::vector<std::int32_t>& where) {
    auto to = [&where](std::int32_t i) { return where[std::size_t(i)]; };
    std::erase_if(m_pairs, [&](const SPair& p) { return to(p.a) < 0 || to(p.b) < 0; });
    for (SPair& p : m_pairs) p.a = to(p.a), p.b = to(p.b);
    std::erase_if(m_triads, [&](const STriad& t) { return to(t.a) < 0 || to(t.b) < 0 || to(t.c) < 0; });
    for (STriad& t : m_triads) t.a = to(t.a), t.b = to(t.b), t.c = to(t.c);
}

void CParticleSystem::Compact() {
    const std::size_t n = m_flags.size();
    bool any = std::any_of(m_groups.begin(), m_groups.end(), [](const auto& g) { return g->Count() == 0; });
    for (std::size_t i = 0; i < n && !any; ++i) any = (m_flags[i] & kParticleZombie) != 0;
    if (!any) return;
    // before[i]: survivors below index i.
    std::vector<std::int32_t> before(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) before[i + 1] = before[i] + ((m_flags[i] & kParticleZombie) ? 0 : 1);
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (m_flags[i] & kParticleZombie) continue;
        m_flags[out] = m_flags[i];
        m_position[out] = m_position[i];
        m_velocity[out] = m_velocity[i];
        m_colour[out] = m_colour[i];
        m_category[out] = m_category[i];
        m_group[out] = m_group[i];
        m_local[out] = m_local[i];
        m_pressure[out] = m_pressure[i];
        m_staticPressure[out] = m_staticPressure[i];
        m_depthPressure[out] = m_depthPressure[i];
        ++out;
    }
    m_flags.resize(out);
    m_position.resize(out);
    m_velocity.resize(out);
    m_colour.resize(out);
    m_category.resize(out);
    m_group.resize(out);
    m_local.resize(out);
    m_pressure.resize(out);
    m_staticPressure.resize(out);
    m_depthPressure.resize(out);
    m_proxies.clear();
    std::vector<std::int32_t> where(n);
    for (std::size_t i = 0; i < n; ++i) where[i] = before[i + 1] == before[i] ? -1 : before[i];
    RemapLinks(where);
    std::vector<SParticleGroup*> gone;
    for (const auto& g : m_groups) {
        g->first = before[std::size_t(g->first)];
        g->last = before[std::size_t(g->last)];
        if (g->Count() == 0 && (g->destroyAutomatically || g->dead)) gone.push_back(g.get());
    }
    for (SParticleGroup* g : gone) FreeGroup(g);
}

// --- the solver --------------------------------------------------------------------------------

// Proxies in (cell key, index) order. Where the particles' cells span a grid not much larger
// than their count, one counting pass over the grid sorts them. Otherwise the proxies keep last
// step's order: particles move at most a diameter a step, so few move far, and an insertion sort
// puts them back in about one pass; a shuffle costlier than a full sort gets one.
void CParticleSystem::SortProxies() {
    const std::size_t n = m_flags.size();
    const float inverse = 1 / (2 * m_radius);
    m_cellOf.resize(2 * n);
    std::int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t cx = CellOf(m_position[i].x, inverse), cy = CellOf(m_position[i].y, inverse);
        m_cellOf[2 * i] = cx;
        m_cellOf[2 * i + 1] = cy;
        if (i == 0) x0 = x1 = cx, y0 = y1 = cy;
        x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
    }
    const std::int64_t width = std::int64_t(x1) - x0 + 1, cells = width * (std::int64_t(y1) - y0 + 1);
    if (n > 0 && cells <= 4 * std::int64_t(n) + 1024) {
        m_cellStart.assign(std::size_t(cells) + 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
            ++m_cellStart[std::size_t((m_cellOf[2 * i + 1] - y0) * width + (m_cellOf[2 * i] - x0)) + 1];
        }
        for (std::size_t c = 1; c < m_cellStart.size(); ++c) m_cellStart[c] += m_cellStart[c - 1];
        m_proxies.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t cx = m_cellOf[2 * i], cy = m_cellOf[2 * i + 1];
            m_proxies[std::size_t(m_cellStart[std::size_t((cy - y0) * width + (cx - x0))]++)] = {CellKey(cx, cy), std::int32_t(i)};
        }
        return;
    }
    if (m_proxies.size() > n) m_proxies.clear();
    for (std::size_t i = m_proxies.size(); i < n; ++i) m_proxies.push_back({0, std::int32_t(i)});
    for (SProxy& p : m_proxies) {
        const std::size_t i = std::size_t(p.index);
        p.key = CellKey(m_cellOf[2 * i], m_cellOf[2 * i + 1]);
    }
    auto less = [](const SProxy& a, const SProxy& b) { return a.key < b.key || (a.key == b.key && a.index < b.index); };
    std::size_t budget = 16 * n;
    for (std::size_t i = 1; i < n; ++i) {
        const SProxy v = m_proxies[i];
        std::size_t j = i;
        for (; j > 0 && less(v, m_proxies[j - 1]) && budget > 0; --j, --budget) m_proxies[j] = m_proxies[j - 1];
        m_proxies[j] = v;
        if (budget == 0) {
            std::sort(m_proxies.begin(), m_proxies.end(), less);
            break;
        }
    }
}

// Each particle's summed contact weight and the highest pressure among its neighbours above
// (along up) are gathered here for the pressure step.
void CParticleSystem::FindContacts(b2Vec2 up, bool withinRigid) {
    m_contacts.clear();
    SortProxies();
    const std::size_t n = m_flags.size();
    const float diameter = 2 * m_radius, inverse = 1 / diameter, d2 = diameter * diameter, rest = kLatticeStep * diameter;
    m_weight.assign(n, 0.0f);
    m_cap.assign(n, 0.0f);
    // What the pair tests read, in cell order, so they read memory in a row.
    m_sortedPosition.resize(n);
    m_sortedFlags.resize(n);
    m_sortedGroup.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = std::size_t(m_proxies[k].index);
        m_sortedPosition[k] = m_position[i];
        m_sortedFlags[k] = m_flags[i];
        m_sortedGroup[k] = m_group[i];
    }
    // Pairs closer than a diameter are what a contact records.
    auto record = [&](std::size_t i, std::size_t j) {
        const b2Vec2 d = m_sortedPosition[j] - m_sortedPosition[i];
        const float l2 = d.x * d.x + d.y * d.y;
        const std::uint32_t fa = m_sortedFlags[i], fb = m_sortedFlags[j];
        const SParticleGroup* ga = m_sortedGroup[i];
        const SParticleGroup* gb = m_sortedGroup[j];
        bool solid = false, movesA = true, movesB = true;
        if ((fa | fb) & kParticleWall) {
            if (fa & fb & kParticleWall) return;
            movesA = !(fa & kParticleWall), movesB = !(fb & kParticleWall);
        }
        if (ga || gb) {
            if (ga == gb && (ga->groupFlags & kParticleGroupRigid) && !withinRigid) return;
            solid = ga != gb && ((ga && (ga->groupFlags & kParticleGroupSolid)) || (gb && (gb->groupFlags & kParticleGroupSolid)));
        }
        const float l = std::sqrt(l2);
        const b2Vec2 normal = l > b2_epsilon ? (1 / l) * d : b2Vec2(0, 1);
        const float share = movesA && movesB ? 0.5f : 1.0f;
        const std::int32_t a = m_proxies[i].index, b = m_proxies[j].index;
        const float weight = 1 - l * inverse;
        const float spacing = solid ? diameter : rest;
        m_contacts.push_back({a, b, weight, normal, spacing, spacing * spacing, movesA ? share : 0.0f, movesB ? share : 0.0f});
        m_weight[std::size_t(a)] += weight;
        m_weight[std::size_t(b)] += weight;
        const float rise = b2Dot(normal, up);
        if (rise > kUpright) m_cap[std::size_t(a)] = std::max(m_cap[std::size_t(a)], m_pressure[std::size_t(b)]);
        if (rise < -kUpright) m_cap[std::size_t(b)] = std::max(m_cap[std::size_t(b)], m_pressure[std::size_t(a)]);
    };
    // The walk tests every pair of a run with its neighbours without branching on the outcome
    // (about a third pass, no pattern a branch predictor could learn): each test writes its pair
    // and only a pass counts it; the passes are then recorded in the order they were found.
    const b2Vec2* sorted = m_sortedPosition.data();
    std::size_t found = 0;
    auto pair = [&](std::size_t i, std::size_t j) {
        const b2Vec2 d = sorted[j] - sorted[i];
        const float l2 = d.x * d.x + d.y * d.y;
        m_candidates[found] = {std::uint32_t(i), std::uint32_t(j)};
        found += l2 < d2 ? 1 : 0;
    };
    // Cells come in key order (row, then column), so each of a run's neighbours below -- three
    // cells side by side in one row -- starts no earlier than the last run's: one walk finds them.
    std::size_t below = 0;
    for (std::size_t run = 0; run < n;) {
        const std::uint64_t key = m_proxies[run].key;
        std::size_t end = run;
        while (end < n && m_proxies[end].key == key) ++end;
        const std::int32_t cx = std::int32_t(std::uint32_t(key) ^ 0x80000000u);
        const std::int32_t cy = std::int32_t(std::uint32_t(key >> 32) ^ 0x80000000u);
        // The right neighbour follows this run.
        const std::uint64_t right = CellKey(cx + 1, cy);
        std::size_t rightEnd = end;
        while (rightEnd < n && m_proxies[rightEnd].key == right) ++rightEnd;
        const std::uint64_t from = CellKey(cx - 1, cy + 1), to = CellKey(cx + 1, cy + 1);
        while (below < n && m_proxies[below].key < from) ++below;
        std::size_t belowEnd = below;
        while (belowEnd < n && m_proxies[belowEnd].key <= to) ++belowEnd;
        const std::size_t tests = (end - run) * (rightEnd - run + belowEnd - below);
        if (m_candidates.size() < tests) m_candidates.resize(tests);
        found = 0;
        for (std::size_t i = run; i < end; ++i) {
            for (std::size_t j = i + 1; j < end; ++j) pair(i, j);
        }
        for (std::size_t j = end; j < rightEnd; ++j) {
            for (std::size_t i = run; i < end; ++i) pair(i, j);
        }
        for (std::size_t j = below; j < belowEnd; ++j) {
            for (std::size_t i = run; i < end; ++i) pair(i, j);
        }
        for (std::size_t k = 0; k < found; ++k) record(m_candidates[k].first, m_candidates[k].second);
        run = end;
    }
}

void CParticleSystem::FindBodyContacts(b2World& world) {
    m_bodyContacts.clear();
    const std::size_t n = m_flags.size();
    if (n == 0) return;
    const float diameter = 2 * m_radius, inverse = 1 / diameter;
    b2AABB all;
    all.lowerBound = all.upperBound = m_position[0];
    for (const b2Vec2& p : m_position) {
        all.lowerBound = b2Min(all.lowerBound, p);
        all.upperBound = b2Max(all.upperBound, p);
    }
    all.lowerBound -= b2Vec2(diameter, diameter);
    all.upperBound += b2Vec2(diameter, diameter);
    struct SQuery : b2QueryCallback {
        std::vector<b2Fixture*>* fixtures;
        bool ReportFixture(b2Fixture* f) override {
            if (!f->IsSensor()) fixtures->push_back(f);
            return true;
        }
    } query;
    m_fixtures.clear();
    query.fixtures = &m_fixtures;
    world.QueryAABB(&query, all);
    std::sort(m_fixtures.begin(), m_fixtures.end());
    m_fixtures.erase(std::unique(m_fixtures.begin(), m_fixtures.end()), m_fixtures.end());
    for (b2Fixture* f : m_fixtures) {
        for (std::int32_t child = 0; child < f->GetShape()->GetChildCount(); ++child) {
            b2AABB box;
            f->GetShape()->ComputeAABB(&box, f->GetBody()->GetTransform(), child);
            const std::int32_t x0 = CellOf(box.lowerBound.x - diameter, inverse), x1 = CellOf(box.upperBound.x + diameter, inverse);
            const std::int32_t y0 = CellOf(box.lowerBound.y - diameter, inverse), y1 = CellOf(box.upperBound.y + diameter, inverse);
            for (std::int32_t cy = y0; cy <= y1; ++cy) {
                auto from = std::lower_bound(m_proxies.begin(), m_proxies.end(), CellKey(x0, cy),
                                             [](const SProxy& p, std::uint64_t key) { return p.key < key; });
                for (auto k = from; k != m_proxies.end() && k->key <= CellKey(x1, cy); ++k) {
                    const std::int32_t i = k->index;
                    if (m_flags[std::size_t(i)] & kParticleWall) continue;
                    float distance;
                    b2Vec2 normal;
                    if (!Particle_ShapeDistance(f, child, m_position[std::size_t(i)], &distance, &normal)) continue;
                    if (distance >= diameter) continue;
                    m_bodyContacts.push_back({i, f, child, 1 - distance * inverse, normal, distance});
                }
            }
        }
    }
}

// Pressure pushes the two ends of every contact down its slope, and presses on the surface of
// dynamic bodies.
void CParticleSystem::SolvePressure(float dt, float gravity, b2Vec2 up) {
    const std::size_t n = m_flags.size();
    const float critical = 2 * m_radius / dt, diameter = 2 * m_radius;
    const float headroom = kHeadroom * gravity * dt / critical;
    for (std::size_t i = 0; i < n; ++i) {
        const float packing = m_weight[i] - kRestWeight;
        const float cap = std::min(m_cap[i] + headroom, kMaxPressure);
        const float build = packing > 0 ? kPressureBuild * std::min(packing, kMaxPacking) : kPressureDrop * packing;
        m_pressure[i] = std::clamp(m_pressure[i] + build, 0.0f, cap);
    }
    // Static-pressure particles push with both.
    const float* pressure = m_pressure.data();
    if (m_allFlags & kParticleStaticPressure) {
        m_sum.resize(n);
        for (std::size_t i = 0; i < n; ++i) m_sum[i] = m_pressure[i] + m_staticPressure[i];
        pressure = m_sum.data();
    }
    const float perDepth = kDepthScale * DepthPressurePerLength(gravity, dt);
    const float* lift = m_lift.data();
    for (const SContact& c : m_contacts) {
        const float drop = pressure[std::size_t(c.b)] - pressure[std::size_t(c.a)];
        const float depth = perDepth * (1 - c.weight) * diameter * b2Dot(c.normal, up);
        const b2Vec2 slope = (critical * c.weight * drop) * c.normal;
        const b2Vec2 hold = (critical * c.weight * depth) * c.normal;
        if (c.shareA > 0) m_velocity[std::size_t(c.a)] += lift[c.a] * hold - slope;
        if (c.shareB > 0) m_velocity[std::size_t(c.b)] += lift[c.b] * hold - slope;
    }
    const float mass = ParticleMass();
    for (const SBodyContact& c : m_bodyContacts) {
        b2Body* body = c.fixture->GetBody();
        if (body->GetType() != b2_dynamicBody) continue;
        const std::size_t i = std::size_t(c.particle);
        const float press = kBodyPress * critical * std::clamp(c.weight, 0.0f, 1.0f) * pressure[i];
        if (press > 0) body->ApplyLinearImpulse(-(mass * press) * c.normal, m_position[i], true);
    }
    SolveBuoyancy(dt, gravity, up);
}

// The weight of water carried by depth presses on a dynamic body all round, also where water
// cannot reach (a box lying on the floor): each fixture the resting water touches takes the weight
// of the water its part below the water's level would hold, at that part's centre. The level is
// where the depth pressure of the touching particles would fall to none.
void CParticleSystem::SolveBuoyancy(float dt, float gravity, b2Vec2 up) {
    const float perDepth = DepthPressurePerLength(gravity, dt);
    for (std::size_t k = 0; k < m_bodyContacts.size();) {
        b2Fixture* fixture = m_bodyContacts[k].fixture;
        float level = 0;
        int resting = 0;
        for (; k < m_bodyContacts.size() && m_bodyContacts[k].fixture == fixture; ++k) {
            const std::size_t i = std::size_t(m_bodyContacts[k].particle);
            if (!m_supported[i] || (m_flags[i] & kParticleWall)) continue;
            level += b2Dot(m_position[i], up) + m_depthPressure[i] / perDepth;
            ++resting;
        }
        b2Body* body = fixture->GetBody();
        if (resting == 0 || body->GetType() != b2_dynamicBody) continue;
        // The surface stands half a lattice step above the top particles' centres.
        level = level / float(resting) + kLatticeStep * m_radius;
        float area = 0;
        b2Vec2 centre(0, 0);
        if (!Particle_Submerged(fixture, up, level, &area, &centre)) continue;
        body->ApplyLinearImpulse((m_density * area * gravity * dt) * up, centre, true);
    }
}

// In critical speeds per library unit of depth.
float CParticleSystem::DepthPressurePerLength(float gravity, float dt) const {
    const float diameter = 2 * m_radius;
    return 2 * (gravity * dt * dt / diameter) / (kLatticeStep * diameter);
}

// Which particles rest on something, their depth pressure, and the share of the depth lift each
// takes.
void CParticleSystem::SolveDepthPressure(b2Vec2 up, float gravity, float dt) {
    const std::size_t n = m_flags.size();
    const float diameter = 2 * m_radius, perDepth = DepthPressurePerLength(gravity, dt);
    // Resting: on a fixture below, on a wall particle, or on or beside a resting particle. The
    // contacts are walked from the lowest rows up, twice for chains that run against that order.
    // Penned: on each side across, a fixture or a wall particle, or a particle penned on that
    // side, walked both ways along the rows. Only water penned on both sides takes the lift: water
    // with an open side is a heap whose weight must spread it, as a liquid's would.
    m_supported.resize(n);
    m_penned.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool wall = m_flags[i] & kParticleWall;
        m_supported[i] = wall ? 1 : 0;
        m_penned[i] = wall ? kPennedBoth : 0;
    }
    const b2Vec2 across(up.y, -up.x);
    for (const SBodyContact& c : m_bodyContacts) {
        if (b2Dot(c.normal, up) > kUpright) m_supported[std::size_t(c.particle)] = 1;
        const float side = b2Dot(c.normal, across);
        if (side > kUpright) m_penned[std::size_t(c.particle)] |= kPennedBehind;
        if (side < -kUpright) m_penned[std::size_t(c.particle)] |= kPennedAhead;
    }
    auto pen = [&](const SContact& c) {
        const std::size_t a = std::size_t(c.a), b = std::size_t(c.b);
        const float side = b2Dot(c.normal, across);
        if (std::abs(side) <= kUpright) return;
        const std::size_t behind = side > 0 ? a : b, ahead = side > 0 ? b : a;
        m_penned[ahead] |= m_penned[behind] & kPennedBehind;
        m_penned[behind] |= m_penned[ahead] & kPennedAhead;
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (auto k = m_contacts.rbegin(); k != m_contacts.rend(); ++k) {
            const std::size_t a = std::size_t(k->a), b = std::size_t(k->b);
            const float rise = b2Dot(k->normal, up);
            if (rise > -kUpright) m_supported[b] |= m_supported[a];
            if (rise < kUpright) m_supported[a] |= m_supported[b];
            pen(*k);
        }
        for (const SContact& c : m_contacts) pen(c);
    }
    // Depth pressure from the top rows down: an upper neighbour not yet reached this step gives
    // what it had at the last.
    m_depthSum.assign(n, 0.0f);
    m_depthWeight.assign(n, 0.0f);
    for (const SContact& c : m_contacts) {
        const float rise = b2Dot(c.normal, up);
        if (std::abs(rise) <= kUpright) continue;
        const std::size_t upper = std::size_t(rise > 0 ? c.b : c.a), lower = std::size_t(rise > 0 ? c.a : c.b);
        const float above = m_depthWeight[upper] > 0 ? m_depthSum[upper] / m_depthWeight[upper] : m_depthPressure[upper];
        m_depthSum[lower] += c.weight * (above + perDepth * std::abs(rise) * (1 - c.weight) * diameter);
        m_depthWeight[lower] += c.weight;
    }
    m_lift.resize(n);
    const float row = perDepth * kLatticeStep * diameter;
    for (std::size_t i = 0; i < n; ++i) {
        if (!m_supported[i]) {
            m_depthPressure[i] *= kDepthFade;
            m_lift[i] = 0;
            continue;
        }
        const float depth = m_depthWeight[i] > 0 ? m_depthSum[i] / m_depthWeight[i] : 0.0f;
        m_depthPressure[i] = std::min(depth, kMaxPressure);
        // Static-pressure particles carry their weight through their own pressure.
        const bool held = !(m_flags[i] & kParticleStaticPressure) && m_penned[i] == kPennedBoth;
        m_lift[i] = held ? std::clamp((depth / row - kShallowRows) / kRampRows, 0.0f, 1.0f) : 0.0f;
    }
    // A particle touching a fixture leans on it: the contact's weight already builds it pressure.
    for (const SBodyContact& c : m_bodyContacts) m_lift[std::size_t(c.particle)] = 0;
}

// Static-pressure particles relax a pressure among themselves (rounds over every contact between
// two of them), which then pushes like the built pressure does.
void CParticleSystem::SolveStaticPressure() {
    const std::size_t n = m_flags.size();
    m_sum.resize(n);
    for (int round = 0; round < kStaticRounds; ++round) {
        std::fill(m_sum.begin(), m_sum.end(), 0.0f);
        for (const SContact& c : m_contacts) {
            const std::size_t a = std::size_t(c.a), b = std::size_t(c.b);
            if (!(m_flags[a] & m_flags[b] & kParticleStaticPressure)) continue;
            m_sum[a] += c.weight * m_staticPressure[b];
            m_sum[b] += c.weight * m_staticPressure[a];
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!(m_flags[i] & kParticleStaticPressure)) {
                m_staticPressure[i] = 0;
                continue;
            }
            const float h = (m_sum[i] + kStaticStrength * (m_weight[i] - kRestWeight)) / (m_weight[i] + kStaticRelaxation);
            m_staticPressure[i] = std::clamp(h, 0.0f, kMaxPressure);
        }
    }
}

void CParticleSystem::SolvePairs(float dt) {
    const float diameter = 2 * m_radius, critical = diameter / dt;
    b2Vec2* velocity = m_velocity.data();
    // Plain water reads no flags here.
    constexpr std::uint32_t kShared = kParticleViscous | kParticlePowder | kParticleTensile | kParticleRepulsive;
    const bool anyShared = (m_allFlags & kShared) != 0;
    for (const SContact& c : m_contacts) {
        const std::size_t a = std::size_t(c.a), b = std::size_t(c.b);
        const std::uint32_t either = anyShared ? (m_flags[a] | m_flags[b]) & kShared : 0;
        const b2Vec2 relative = velocity[b] - velocity[a];
        const float approach = b2Dot(relative, c.normal);
        if (approach >= 0 && !either) continue;
        // Closer than the spacing: no more approach (the positions are parted in Project).
        float stop = 0;
        if (approach < 0) {
            const float distance = (1 - c.weight) * diameter;
            stop = distance < c.spacing ? -approach : -m_damping * std::min(c.weight, 1.0f) * approach;
        }
        b2Vec2 dv(0, 0);  // what b gains and a loses
        if (either) {
            if (either & kParticleViscous) dv += (-kViscous * c.weight) * relative;
            if ((either & kParticlePowder) && c.weight > kPowderWeight) dv += (kPowder * critical * (c.weight - kPowderWeight)) * c.normal;
            if (either & kParticleTensile) dv -= (kTensile * critical * c.weight * (1 - c.weight)) * c.normal;
            if ((either & kParticleRepulsive) && m_group[a] != m_group[b]) dv += (kRepulsive * critical * c.weight) * c.normal;
        }
        if (c.shareA > 0) velocity[a] -= dv + (c.shareA * stop) * c.normal;
        if (c.shareB > 0) velocity[b] += dv + (c.shareB * stop) * c.normal;
    }
}

void CParticleSystem::SolveBodies() {
    const float mass = ParticleMass();
    for (const SBodyContact& c : m_bodyContacts) {
        const std::size_t i = std::size_t(c.particle);
        b2Body* body = c.fixture->GetBody();
        const b2Vec2 p = m_position[i];
        const b2Vec2 bodyVelocity = body->GetLinearVelocityFromWorldPoint(p);
        float dv = 0;
        // Closer than one radius to the surface: no more approach (Project moves it out).
        const float approach = b2Dot(m_velocity[i] - bodyVelocity, c.normal);
        if (c.distance < m_radius) {
            if (approach < 0) dv -= approach;
        } else if (approach < 0) {
            dv -= m_damping * std::min(std::max(c.weight, 0.0f), 1.0f) * approach;
        }
        if (dv <= 0) continue;
        m_velocity[i] += dv * c.normal;
        if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(-(mass * dv) * c.normal, p, true);
    }
}

void CParticleSystem::SolveSprings(float dt) {
    for (const SPair& s : m_pairs) {
        if (!(s.flags & kParticleSpring)) continue;
        const std::size_t a = std::size_t(s.a), b = std::size_t(s.b);
        b2Vec2 d = m_position[b] - m_position[a];
        const float l = d.Length();
        if (l <= b2_epsilon) continue;
        d *= 1 / l;
        const b2Vec2 dv = (kSpring * s.strength * 0.5f * (l - s.rest) / dt) * d;
        if (!(m_flags[a] & kParticleWall)) m_velocity[a] += dv;
        if (!(m_flags[b] & kParticleWall)) m_velocity[b] -= dv;
    }
}

// Each triad is turned to fit its present place best and its corners are drawn towards their
// places in that turned rest shape, so a bend stays local and springs back.
void CParticleSystem::SolveElastic(float dt) {
    const float pull = kElastic / dt;
    for (const STriad& t : m_triads) {
        const std::size_t a = std::size_t(t.a), b = std::size_t(t.b), c = std::size_t(t.c);
        b2Vec2 pa = m_position[a] + dt * m_velocity[a], pb = m_position[b] + dt * m_velocity[b];
        b2Vec2 pc = m_position[c] + dt * m_velocity[c];
        const b2Vec2 centre = (1.0f / 3) * (pa + pb + pc);
        pa -= centre, pb -= centre, pc -= centre;
        const float sine = b2Cross(t.pa, pa) + b2Cross(t.pb, pb) + b2Cross(t.pc, pc);
        const float cosine = b2Dot(t.pa, pa) + b2Dot(t.pb, pb) + b2Dot(t.pc, pc);
        const float length = std::sqrt(sine * sine + cosine * cosine);
        if (!(length > b2_epsilon)) continue;
        b2Rot turn;
        turn.s = sine / length, turn.c = cosine / length;
        const float strength = pull * t.strength;
        if (!(m_flags[a] & kParticleWall)) m_velocity[a] += strength * (b2Mul(turn, t.pa) - pa);
        if (!(m_flags[b] & kParticleWall)) m_velocity[b] += strength * (b2Mul(turn, t.pb) - pb);
        if (!(m_flags[c] & kParticleWall)) m_velocity[c] += strength * (b2Mul(turn, t.pc) - pc);
    }
}

// A particle about to pass between two linked barrier particles of another group within the
// next steps takes the velocity of the line between them at the crossing point instead; the
// two ends take the opposite change, shared by where the line was met.
void CParticleSystem::SolveBarrier(float dt) {
    const float diameter = 2 * m_radius, inverse = 1 / diameter, reach = 2 * diameter, window = kBarrierTime * dt;
    for (const SPair& p : m_pairs) {
        if (!(p.flags & kParticleBarrier)) continue;
        const std::size_t a = std::size_t(p.a), b = std::size_t(p.b);
        const b2Vec2 pa = m_position[a], pb = m_position[b];
        if (!(b2DistanceSquared(pa, pb) <= kBarrierSpan * kBarrierSpan * diameter * diameter)) continue;
        const b2Vec2 va = (m_flags[a] & kParticleWall) ? b2Vec2(0, 0) : m_velocity[a];
        const b2Vec2 vb = (m_flags[b] & kParticleWall) ? b2Vec2(0, 0) : m_velocity[b];
        const b2Vec2 pba = pb - pa, vba = vb - va;
        const SParticleGroup* ga = m_group[a];
        const SParticleGroup* gb = m_group[b];
        const b2Vec2 low = b2Min(pa, pb) - b2Vec2(reach, reach), high = b2Max(pa, pb) + b2Vec2(reach, reach);
        const std::int32_t x0 = CellOf(low.x, inverse), x1 = CellOf(high.x, inverse);
        for (std::int32_t cy = CellOf(low.y, inverse); cy <= CellOf(high.y, inverse); ++cy) {
            auto k = std::lower_bound(m_proxies.begin(), m_proxies.end(), CellKey(x0, cy),
                                      [](const SProxy& x, std::uint64_t key) { return x.key < key; });
            for (; k != m_proxies.end() && k->key <= CellKey(x1, cy); ++k) {
                const std::size_t c = std::size_t(k->index);
                if (m_group[c] == ga || m_group[c] == gb || (m_flags[c] & kParticleWall)) continue;
                const b2Vec2 pca = m_position[c] - pa, vca = m_velocity[c] - va;
                // When does c meet the moving line through a and b: (pba + t vba) x (pca + t vca) = 0.
                const float e2 = b2Cross(vba, vca), e1 = b2Cross(pba, vca) - b2Cross(pca, vba), e0 = b2Cross(pba, pca);
                auto along = [&](float t) {
                    const b2Vec2 qba = pba + t * vba, qca = pca + t * vca;
                    const float l2 = b2Dot(qba, qba);
                    return l2 > 0 ? b2Dot(qba, qca) / l2 : -1.0f;
                };
                float t = -1, s = -1;
                if (e2 == 0) {
                    if (e1 == 0) continue;
                    t = -e0 / e1;
                    s = along(t);
                } else {
                    const float det = e1 * e1 - 4 * e0 * e2;
                    if (det < 0) continue;
                    const float root = std::sqrt(det);
                    float t1 = (-e1 - root) / (2 * e2), t2 = (-e1 + root) / (2 * e2);
                    if (t1 > t2) std::swap(t1, t2);
                    t = t1, s = along(t1);
                    if (!(t >= 0 && t < window && s >= 0 && s <= 1)) t = t2, s = along(t2);
                }
                if (!(t >= 0 && t < window && s >= 0 && s <= 1)) continue;
                const b2Vec2 dv = va + s * vba - m_velocity[c];
                m_velocity[c] += dv;
                if (!(m_flags[a] & kParticleWall)) m_velocity[a] -= (1 - s) * dv;
                if (!(m_flags[b] & kParticleWall)) m_velocity[b] -= s * dv;
            }
        }
    }
}

// A rigid group moves as one body: the mean motion of its particles becomes the motion of its
// frame, and every particle is steered onto its place in the moved frame.
void CParticleSystem::SolveRigid(float dt) {
    for (const auto& g : m_groups) {
        if (!(g->groupFlags & kParticleGroupRigid) || g->Count() <= 0) continue;
        const SParticleGroupMotion m = GroupMotion(*g);
        b2Vec2 localCentre(0, 0);
        for (std::int32_t i = g->first; i < g->last; ++i) localCentre += m_local[std::size_t(i)];
        localCentre *= 1.0f / float(g->Count());
        const float angle = g->transform.q.GetAngle() + m.angularVelocity * dt;
        const b2Rot q(angle);
        const b2Vec2 centre = m.centre + dt * m.linearVelocity;
        g->transform.Set(centre - b2Mul(q, localCentre), angle);
        g->linearVelocity = m.linearVelocity;
        g->angularVelocity = m.angularVelocity;
        for (std::int32_t i = g->first; i < g->last; ++i) {
            const std::size_t k = std::size_t(i);
            if (m_flags[k] & kParticleWall) continue;
            m_velocity[k] = (1 / dt) * (b2Mul(g->transform, m_local[k]) - m_position[k]);
        }
    }
}

void CParticleSystem::SolveColourMixing() {
    if (!(m_allFlags & kParticleColourMixing)) return;
    for (const SContact& c : m_contacts) {
        const std::size_t a = std::size_t(c.a), b = std::size_t(c.b);
        if (!(m_flags[a] & m_flags[b] & kParticleColourMixing)) continue;
        const float t = 0.5f * kColourMixing * std::min(c.weight, 1.0f);
        auto mix = [t](std::uint8_t& x, std::uint8_t& y) {
            const float d = (float(y) - float(x)) * t;
            const int nx = int(std::lround(float(x) + d)), ny = int(std::lround(float(y) - d));
            x = std::uint8_t(std::clamp(nx, 0, 255));
            y = std::uint8_t(std::clamp(ny, 0, 255));
        };
        SParticleColour& ca = m_colour[a];
        SParticleColour& cb = m_colour[b];
        mix(ca.r, cb.r);
        mix(ca.g, cb.g);
        mix(ca.b, cb.b);
        mix(ca.a, cb.a);
    }
}

// No particle passes through a fixture within a step: a move that would cross a surface keeps
// only its part along it, and a dynamic body takes the blow.
void CParticleSystem::SolveCollisions(float dt) {
    const float mass = ParticleMass();
    for (const SBodyContact& c : m_bodyContacts) {
        const std::size_t i = std::size_t(c.particle);
        const b2Vec2 p = m_position[i];
        b2RayCastInput in;
        in.p1 = p;
        in.p2 = p + dt * m_velocity[i];
        in.maxFraction = 1;
        b2RayCastOutput out;
        if (!c.fixture->RayCast(&out, in, c.child)) continue;
        b2Body* body = c.fixture->GetBody();
        const float into = b2Dot(m_velocity[i] - body->GetLinearVelocityFromWorldPoint(p), out.normal);
        if (into >= 0) continue;
        m_velocity[i] -= into * out.normal;
        if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse((mass * into) * out.normal, p, true);
    }
}

// Overlaps are undone on the moved positions, a few rounds over every pair closer than its
// spacing and every particle closer than a radius to a fixture; the moves become velocity, so
// nothing bounces back out of a squeeze. A dynamic body takes the push as an impulse.
void CParticleSystem::Project(float dt) {
    const float diameter = 2 * m_radius, mass = ParticleMass();
    for (int round = 0; round < kProjectRounds; ++round) {
        for (const SBodyContact& c : m_bodyContacts) {
            const std::size_t i = std::size_t(c.particle);
            float distance;
            b2Vec2 normal;
            if (!Particle_ShapeDistance(c.fixture, c.child, m_position[i], &distance, &normal) || distance >= m_radius) continue;
            const float push = std::min(m_radius - distance, diameter);
            m_position[i] += push * normal;
            b2Body* body = c.fixture->GetBody();
            if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(-(mass * push / dt) * normal, m_position[i], true);
        }
        // Pairs in place, the lowest rows of the grid first: a stack settles from its base up.
        b2Vec2* position = m_position.data();
        for (auto k = m_contacts.rbegin(); k != m_contacts.rend(); ++k) {
            const SContact& c = *k;
            const std::size_t a = std::size_t(c.a), b = std::size_t(c.b);
            b2Vec2 d = position[b] - position[a];
            const float d2 = d.x * d.x + d.y * d.y;
            if (d2 >= c.spacing2) continue;
            const float distance = std::sqrt(d2);
            d = distance > b2_epsilon ? ((c.spacing - distance) / distance) * d : c.spacing * c.normal;
            position[a] -= c.shareA * d;
            position[b] += c.shareB * d;
        }
    }
}

void CParticleSystem::Step(b2World& world, float dt) {
    if (!(dt > 0) || !std::isfinite(dt)) return;
    Compact();
    const std::size_t n = m_flags.size();
    if (n == 0) return;
    const b2Vec2 gravity = (dt * m_gravityScale) * world.GetGravity();
    m_allFlags = 0;
    for (std::size_t i = 0; i < n; ++i) {
        m_allFlags |= m_flags[i];
        if (!(m_flags[i] & kParticleWall)) m_velocity[i] += gravity;
    }
    const b2Vec2 g = m_gravityScale * world.GetGravity();
    b2Vec2 up = -g;
    up.Normalize();
    FindContacts(up);
    FindBodyContacts(world);
    for (const SBodyContact& c : m_bodyContacts) m_weight[std::size_t(c.particle)] += std::clamp(c.weight, 0.0f, 1.0f);
    if (m_allFlags & kParticleReactive) {
        // Reactive particles link on contact with particles of other groups, as the particles
        // of one group were linked when it was made.
        Connect([this](std::int32_t a, std::int32_t b) {
            return ((m_flags[std::size_t(a)] | m_flags[std::size_t(b)]) & kParticleReactive) &&
                   (m_group[std::size_t(a)] != m_group[std::size_t(b)] || !m_group[std::size_t(a)]);
        });
    }
    if (m_allFlags & kParticleStaticPressure) SolveStaticPressure();
    SolveDepthPressure(up, g.Length(), dt);
    SolvePressure(dt, g.Length(), up);
    SolvePairs(dt);
    SolveBodies();
    SolveSprings(dt);
    SolveElastic(dt);
    SolveColourMixing();
    SolveRigid(dt);
    const float critical = 2 * m_radius / dt;
    for (std::size_t i = 0; i < n; ++i) {
        const float speed2 = m_velocity[i].LengthSquared();
        if (speed2 > critical * critical) m_velocity[i] *= critical / std::sqrt(speed2);
    }
    if (m_allFlags & kParticleBarrier) SolveBarrier(dt);
    SolveCollisions(dt);
    m_start = m_position;
    for (std::size_t i = 0; i < n; ++i) {
        if (m_flags[i] & kParticleWall) {
            m_velocity[i].SetZero();
            continue;
        }
        m_position[i] += dt * m_velocity[i];
    }
    Project(dt);
    for (std::size_t i = 0; i < n; ++i) {
        if (m_flags[i] & kParticleWall) continue;
        // The projection's move stops motion into what pushed, but launches nothing: along the
        // move, the speed ends no faster than it was (and not below 0).
        const b2Vec2 move = m_position[i] - m_start[i] - dt * m_velocity[i];
        const float length2 = move.LengthSquared();
        if (length2 <= b2_epsilon * b2_epsilon) continue;
        const float length = std::sqrt(length2);
        const b2Vec2 along = (1 / length) * move;
        const b2Vec2 v = m_velocity[i] + (1 / dt) * move;
        const float speed = b2Dot(v, along), cap = std::max(b2Dot(m_velocity[i], along), 0.0f);
        m_velocity[i] = speed > cap ? v - (speed - cap) * along : v;
    }
}

// --- reading particle data ---------------------------------------------------------------------

void CParticleSystem::ReadData(IBuffer* buffer, std::uint32_t fields, std::int32_t first, std::int32_t end,
                               float scale) const {
    if (!buffer || first < 0 || first >= Count() || end < first || end > Count()) return;
    const std::int64_t position = buffer->Position();
    const float inverse = scale != 0 ? 1 / scale : 0;
    for (std::int32_t i = first; i < end; ++i) {
        const std::size_t k = std::size_t(i);
        if (fields & 0x1) buffer->Write(buffer_u32, SBufferValue::Int64(m_flags[k]));
        if (fields & 0x2) {
            buffer->Write(buffer_f32, SBufferValue::Real(m_position[k].x * inverse));
            buffer->Write(buffer_f32, SBufferValue::Real(m_position[k].y * inverse));
        }
        if (fields & 0x4) {
            buffer->Write(buffer_f32, SBufferValue::Real(m_velocity[k].x * inverse));
            buffer->Write(buffer_f32, SBufferValue::Real(m_velocity[k].y * inverse));
        }
        if (fields & 0x8) {
            const SParticleColour& c = m_colour[k];
            buffer->Write(buffer_u32, SBufferValue::Int64(std::int64_t(std::uint32_t(c.a) << 24 | std::uint32_t(c.r) << 16 |
                                                                      std::uint32_t(c.g) << 8 | c.b)));
        }
        if (fields & 0x10) buffer->Write(buffer_s32, SBufferValue::Int32(m_category[k]));
    }
    buffer->Seek(buffer_seek_start, position);
}
