// The particle builtins: single particles, region deletes, groups built from a definition the
// scripts fill step by step, group queries, reading particle data into buffers, the system's
// parameters and drawing. All act on the current room's world and take pixels and degrees.
#include "zarnith/builtins/physics/physics_particle_builtins.h"

#include <algorithm>
#include <cmath>

#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/builtin_result.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// A polygon with no points. Box2D's constructor leaves the point arrays unset, so a fresh one
// copied whole would copy unset memory; this one lives in static storage, zeroed first.
const b2PolygonShape& EmptyPolygon() {
    // The reference is const, so a caller must copy the polygon before filling it and cannot spoil
    // the shared one.
    static const b2PolygonShape empty;
    return empty;
}

// The current room's world, or null after raising "<name>() The current room does not have a
// physics world representation" (an error may return when errors are muted).
CPhysicsWorld* World(const char* name) {
    // The room itself is tested first because there may be none. Builtins pass their script name
    // for the message and return as soon as they get null.
    if (Run_Room && Run_Room->m_pPhysicsWorld) return Run_Room->m_pPhysicsWorld;
    Error_Raise("%s() The current room does not have a physics world representation", name);
    return nullptr;
}

// The low 8 bits of the integer part of alpha x 255; numbers past any integer give 0.
std::uint8_t AlphaByte(float alpha) {
    // Widening to double keeps a large alpha from overflowing in the product. An alpha of 0.5
    // gives 127.5 and then 127, and 2 gives 510, whose low 8 bits are 254.
    const double v = std::trunc(double(alpha) * 255.0);
    // Casting a double outside the 64-bit range is undefined, so this limit sits just below 2 to
    // the power 63. NaN and infinity are stopped here too.
    if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return 0;
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(v) & 0xFF);
}

// The lowest byte of the number comes first: 0x112233 is split into 0x33, 0x22 and 0x11, with the
// alpha byte last.
SParticleColour Colour(std::int32_t colour, float alpha) {
    return SParticleColour{std::uint8_t(colour & 0xFF), std::uint8_t((colour >> 8) & 0xFF), std::uint8_t((colour >> 16) & 0xFF),
                           AlphaByte(alpha)};
}

// Sets a polygon from points, or the box of half extents 1 at the origin when they make no
// polygon: fewer than 3 points once Box2D welds the close ones, or no area (Box2D's own checks
// would stop the program there).
void SetPolygon(b2PolygonShape& polygon, const b2Vec2* points, std::int32_t count) {
    b2Vec2 unique[b2_maxPolygonVertices];
    std::int32_t n = 0;
    bool finite = true;
    // Points past Box2D's limit are dropped, which also keeps the writes within the unique array.
    for (std::int32_t i = 0; i < std::min(count, b2_maxPolygonVertices); ++i) {
        // One bad coordinate spoils the whole polygon, and the flag never turns true again. It is
        // needed because a NaN point fails the distance test below and would be kept.
        finite = finite && std::isfinite(points[i].x) && std::isfinite(points[i].y);
        const bool close = std::any_of(unique, unique + n, [&](b2Vec2 u) {
            // Both sides are squared, so the rule is closer than half of b2_linearSlop, the same
            // one Box2D uses for welding. Counting by the same rule tells us beforehand how many
            // points Box2D will keep.
            return b2DistanceSquared(u, points[i]) < 0.25f * b2_linearSlop * b2_linearSlop;
        });
        if (!close) unique[n++] = points[i];
    }
    float area = 0;  // twice the largest triangle over the points
    for (std::int32_t i = 0; finite && i < n; ++i) {
        for (std::int32_t j = i + 1; j < n; ++j) {
            for (std::int32_t k = j + 1; k < n; ++k) {
                // The cross product of two edges is twice the triangle's area and is 0 for points
                // on one line. For (0, 0), (1, 0) and (0, 1) it is 1. Trying every triple is cheap
                // with so few points: 8 of them make 56 triangles.
                area = std::max(area, std::fabs(b2Cross(unique[j] - unique[i], unique[k] - unique[i])));
            }
        }
    }
    // The area limit is about 0.00012, small enough for real shapes to pass while points almost on
    // a line do not.
    if (n < 3 || !finite || area <= 1000 * b2_epsilon) {
        // The extents are library units, not pixels, so at scale 0.1 the box is 20 pixels across.
        polygon.SetAsBox(1, 1);
        return;
    }
    // Set builds the convex hull, so the points may come in any order and those inside the hull
    // disappear.
    polygon.Set(unique, n);
}

// The error may return when muted, so callers still have to test for null.
IBuffer* Buffer(std::int32_t index) {
    IBuffer* buffer = BufferManager_Get(index);
    if (!buffer) Error_Raise("Illegal Buffer Index");
    return buffer;
}

// A group query: -1 first, then the answer for a group id, 0 for an id that names none.
template <typename Read>
void GroupQuery(RValue& result, std::int32_t argc, RValue* args, const char* name, Read read) {
    SetNumber(result, -1);
    CPhysicsWorld* w = World(name);
    if (!w) return;
    const SParticleGroup* g = w->m_particles.Group(ArgInt(argc, args, 0));
    // The reader runs only for a group that exists. It also receives the world, because several
    // answers need its scale to become pixels.
    SetNumber(result, g ? read(*w, *g) : 0.0);
}

// Solver parameters from scripts: a number that is not finite is refused.
void SetFinite(float& parameter, float value) {
    // On NaN or infinity the old value stays and no error is raised. Negative numbers do pass.
    if (std::isfinite(value)) parameter = value;
}

// Turns library units back into pixels: a scale of 0.1 gives 10. A zero scale gives 0, so such
// queries answer 0 instead of dividing by zero.
float Inverse(const CPhysicsWorld& w) { return w.m_scale != 0 ? 1 / w.m_scale : 0; }

}  // namespace

ZARNITH_ROUTINE(F_PhysicsParticleCreate) {
    SetNumber(result, -1);
    CPhysicsWorld* w = World("physics_particle_create");
    if (!w) return;
    const float s = w->m_scale;
    const b2Vec2 p(ArgFloat(argc, args, 1) * s, ArgFloat(argc, args, 2) * s);
    // Velocities are scaled like positions, so 60 pixels per second at 0.1 becomes 6 units per
    // second.
    const b2Vec2 v(ArgFloat(argc, args, 3) * s, ArgFloat(argc, args, 4) * s);
    SetNumber(result, w->m_particles.CreateParticle(ArgUInt(argc, args, 0), p, v,
                                                    Colour(ArgInt(argc, args, 5), ArgFloat(argc, args, 6)),
                                                    ArgInt(argc, args, 7)));
}

ZARNITH_ROUTINE(F_PhysicsParticleDelete) {
    if (CPhysicsWorld* w = World("physics_particle_delete")) w->m_particles.DestroyParticle(ArgInt(argc, args, 0));
}

ZARNITH_ROUTINE(F_PhysicsParticleDeleteRegionCircle) {
    CPhysicsWorld* w = World("physics_particle_delete_region_circle");
    if (!w) return;
    b2CircleShape circle;
    circle.m_p.Set(ArgFloat(argc, args, 0) * w->m_scale, ArgFloat(argc, args, 1) * w->m_scale);
    circle.m_radius = ArgFloat(argc, args, 2) * w->m_scale;
    // The circle already carries its room position in m_p, so the transform is the identity.
    // Moving it there as well would count the position twice.
    w->m_particles.DestroyParticlesInShape(circle, b2Transform(b2Vec2(0, 0), b2Rot(0)));
}

ZARNITH_ROUTINE(F_PhysicsParticleDeleteRegionBox) {
    CPhysicsWorld* w = World("physics_particle_delete_region_box");
    if (!w) return;
    const float s = w->m_scale;
    b2PolygonShape box;
    // SetAsBox takes half extents, so an argument of 50 clears 100 pixels across. The box is built
    // around the origin and the transform below carries it to its place.
    box.SetAsBox(ArgFloat(argc, args, 2) * s, ArgFloat(argc, args, 3) * s);
    w->m_particles.DestroyParticlesInShape(box, b2Transform(b2Vec2(ArgFloat(argc, args, 0) * s, ArgFloat(argc, args, 1) * s), b2Rot(0)));
}

ZARNITH_ROUTINE(F_PhysicsParticleDeleteRegionPoly) {
    CPhysicsWorld* w = World("physics_particle_delete_region_poly");
    if (!w) return;
    const CDS_List* list = DS_ListTable().Get(ArgInt(argc, args, 0));
    if (!list) {
        Error_Raise("%s", kDSBadHandle);
        return;
    }
    // An empty list deletes nothing. Without this return its zero points would become SetPolygon's
    // fallback box and clear the particles around the room's origin.
    if (list->Empty()) return;
    b2Vec2 points[b2_maxPolygonVertices];
    std::int32_t count = 0;
    // Items are read as x and y pairs, and a last item without a partner is dropped: 7 items give
    // 3 points. Reading stops at Box2D's vertex limit.
    for (std::int32_t i = 0; i + 1 < list->Size() && count < b2_maxPolygonVertices; i += 2) {
        points[count++].Set(float(RValue_ToReal(list->GetItem(i))) * w->m_scale, float(RValue_ToReal(list->GetItem(i + 1))) * w->m_scale);
    }
    b2PolygonShape polygon;
    SetPolygon(polygon, points, count);
    w->m_particles.DestroyParticlesInShape(polygon, b2Transform(b2Vec2(0, 0), b2Rot(0)));
}

ZARNITH_ROUTINE(F_PhysicsParticleSetFlags) {
    CPhysicsWorld* w = World("physics_particle_set_flags");
    if (!w) return;
    const std::int32_t index = ArgInt(argc, args, 0);
    // An index outside the live particles is ignored without an error. The new flags replace the
    // old ones, so a script that wants to add a bit must pass the others again.
    if (index >= 0 && index < w->m_particles.Count()) w->m_particles.m_flags[std::size_t(index)] = ArgUInt(argc, args, 1);
}

ZARNITH_ROUTINE(F_PhysicsParticleSetCategoryFlags) {
    CPhysicsWorld* w = World("physics_particle_set_category_flags");
    if (!w) return;
    const std::int32_t category = ArgInt(argc, args, 0);
    const std::uint32_t flags = ArgUInt(argc, args, 1);
    CParticleSystem& ps = w->m_particles;
    for (std::size_t i = 0; i < ps.m_flags.size(); ++i) {
        // Category 0 stands for all particles, not just for those whose category is 0. The two
        // arrays run in parallel, one entry per particle.
        if (category == 0 || ps.m_category[i] == category) ps.m_flags[i] = flags;
    }
}

ZARNITH_ROUTINE(F_PhysicsParticleDraw) {
    CPhysicsWorld* w = World("physics_particles_draw");
    if (!w) return;
    // The scale is handed over because particles are stored in library units and drawing happens
    // in pixels.
    w->m_particles.Draw(ArgUInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2), ArgInt(argc, args, 3), w->m_scale);
}

ZARNITH_ROUTINE(F_PhysicsParticleDrawExt) {
    CPhysicsWorld* w = World("physics_particles_draw");
    if (!w) return;
    // The angle, argument 6, is turned from degrees into radians with its sign kept, whereas the
    // group builder negates its angle. An error here carries the same builtin name as the plain
    // draw.
    w->m_particles.DrawExt(ArgUInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2), ArgInt(argc, args, 3),
                           w->m_scale, ArgFloat(argc, args, 4), ArgFloat(argc, args, 5),
                           ArgFloat(argc, args, 6) * kPi / 180.0f, std::uint32_t(ArgInt(argc, args, 7)),
                           ArgFloat(argc, args, 8));
}

ZARNITH_ROUTINE(F_PhysicsParticleCount) {
    // -1 means there is no world, which keeps it apart from 0 for a world without particles.
    SetNumber(result, -1);
    if (CPhysicsWorld* w = World("physics_particle_count")) SetNumber(result, w->m_particles.Count());
}

ZARNITH_ROUTINE(F_PhysicsParticleGetData) {
    SetNumber(result, -1);
    CPhysicsWorld* w = World("physics_particle_data");
    if (!w) return;
    IBuffer* buffer = Buffer(ArgInt(argc, args, 0));
    // The range is half open, from 0 up to but not including the count. The data goes into the
    // buffer, so the result stays -1 after a successful read as well.
    if (buffer) w->m_particles.ReadData(buffer, ArgUInt(argc, args, 1), 0, w->m_particles.Count(), w->m_scale);
}

ZARNITH_ROUTINE(F_PhysicsParticleGetDataParticle) {
    SetNumber(result, -1);
    CPhysicsWorld* w = World("physics_particle_get_data_particle");
    if (!w) return;
    const std::int32_t index = ArgInt(argc, args, 0);
    IBuffer* buffer = Buffer(ArgInt(argc, args, 1));
    // One particle is the range from index to index + 1. The largest 32-bit integer is refused
    // because adding 1 to it would overflow.
    if (buffer && index < 0x7FFFFFFF) w->m_particles.ReadData(buffer, ArgUInt(argc, args, 2), index, index + 1, w->m_scale);
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupGetData) {
    SetNumber(result, -1);
    CPhysicsWorld* w = World("physics_particle_group_get_data");
    if (!w) return;
    const SParticleGroup* g = w->m_particles.Group(ArgInt(argc, args, 0));
    IBuffer* buffer = Buffer(ArgInt(argc, args, 1));
    // A bad buffer index raises an error, while an unknown group only leaves the buffer untouched.
    if (buffer && g) w->m_particles.ReadData(buffer, ArgUInt(argc, args, 2), g->first, g->last, w->m_scale);
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupBegin) {
    CPhysicsWorld* w = World("physics_particle_group_begin");
    if (!w) return;
    const float s = w->m_scale;
    // The definition lives in the world's particle system, which is how it survives between script
    // calls. The order is begin, then a circle, box or polygon, then points for a polygon, then
    // end. Begin does not choose a shape, so one of the shape builtins has to.
    SParticleGroupDef& d = w->m_particles.m_groupDef;
    d.flags = ArgUInt(argc, args, 0);
    d.groupFlags = ArgUInt(argc, args, 1);
    d.position.Set(ArgFloat(argc, args, 2) * s, ArgFloat(argc, args, 3) * s);
    // Only the starting angle is negated: 90 degrees is stored as about -1.571, while the angular
    // velocity below keeps its sign.
    d.angle = -ArgFloat(argc, args, 4) * kPi / 180.0f;
    d.linearVelocity.Set(ArgFloat(argc, args, 5) * s, ArgFloat(argc, args, 6) * s);
    d.angularVelocity = ArgFloat(argc, args, 7) * kPi / 180.0f;
    d.colour = Colour(ArgInt(argc, args, 8), ArgFloat(argc, args, 9));
    d.strength = ArgFloat(argc, args, 10);
    d.category = ArgInt(argc, args, 11);
    // Scripts have no argument for this, so each begin sets it again.
    d.destroyAutomatically = true;
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupCircle) {
    CPhysicsWorld* w = World("physics_particle_group_circle");
    if (!w) return;
    SParticleGroupDef& d = w->m_particles.m_groupDef;
    // This tag decides which of the two stored shapes counts. The polygon may still hold older
    // data, which no longer matters.
    d.shape = SParticleGroupDef::eShape::kCircle;
    // A fresh circle has its centre at 0, 0, clearing any earlier offset.
    d.circle = b2CircleShape();
    // A negative radius counts as its size: -20 at scale 0.1 gives 2 units.
    d.circle.m_radius = std::fabs(ArgFloat(argc, args, 0) * w->m_scale);
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupBox) {
    CPhysicsWorld* w = World("physics_particle_group_box");
    if (!w) return;
    float hw = ArgFloat(argc, args, 0), hh = ArgFloat(argc, args, 1);
    // A zero half extent would make a box without area, so it becomes 1 pixel. This happens before
    // scaling, so at 0.1 it is 0.1 units.
    if (hw == 0) hw = 1;
    if (hh == 0) hh = 1;
    SParticleGroupDef& d = w->m_particles.m_groupDef;
    d.shape = SParticleGroupDef::eShape::kPolygon;
    d.polygon = EmptyPolygon();
    d.polygon.SetAsBox(hw * w->m_scale, hh * w->m_scale);
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupPolygon) {
    CPhysicsWorld* w = World("physics_particle_group_polygon");
    if (!w) return;
    SParticleGroupDef& d = w->m_particles.m_groupDef;
    d.shape = SParticleGroupDef::eShape::kPolygon;
    // Emptying the polygon matters because points are appended. Without it they would join those
    // of an earlier polygon or the four corners of a box.
    d.polygon = EmptyPolygon();
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupAddPoint) {
    CPhysicsWorld* w = World("physics_particle_group_add_point");
    if (!w) return;
    SParticleGroupDef& d = w->m_particles.m_groupDef;
    // Points are ignored without an error when the shape is a circle or when the polygon is full,
    // which also keeps the append inside the vertex array.
    if (d.shape != SParticleGroupDef::eShape::kPolygon || d.polygon.m_count >= b2_maxPolygonVertices) return;
    // Only the raw vertex is stored. The hull, normals and centroid do not match it until the end
    // builtin rebuilds the polygon.
    d.polygon.m_vertices[d.polygon.m_count++].Set(ArgFloat(argc, args, 0) * w->m_scale, ArgFloat(argc, args, 1) * w->m_scale);
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupEnd) {
    SetNumber(result, -1);
    CPhysicsWorld* w = World("physics_particle_group_end");
    if (!w) return;
    SParticleGroupDef& d = w->m_particles.m_groupDef;
    // Points added one by one are not yet a valid Box2D polygon, so they are run through
    // SetPolygon first. Fewer than three usable points give its fallback box. A shape made by the
    // box builtin takes this path too, while a circle needs no rebuilding.
    if (d.shape == SParticleGroupDef::eShape::kPolygon) {
        b2Vec2 points[b2_maxPolygonVertices];
        std::copy(d.polygon.m_vertices, d.polygon.m_vertices + d.polygon.m_count, points);
        SetPolygon(d.polygon, points, d.polygon.m_count);
    }
    // The new group's id replaces the -1, and the group queries take that id.
    SetNumber(result, w->m_particles.CreateGroup(d));
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupJoin) {
    if (CPhysicsWorld* w = World("physics_particle_group_join")) w->m_particles.JoinGroups(ArgInt(argc, args, 0), ArgInt(argc, args, 1));
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupDelete) {
    if (CPhysicsWorld* w = World("physics_particle_group_delete")) w->m_particles.DestroyGroup(ArgInt(argc, args, 0));
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupCount) {
    GroupQuery(result, argc, args, "physics_particle_group_count",
               [](const CPhysicsWorld&, const SParticleGroup& g) { return double(g.Count()); });
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupGetMass) {
    // GroupMotion works out the group's motion for each call. Mass, like inertia below, is
    // returned in library units, not pixels.
    GroupQuery(result, argc, args, "physics_particle_group_get_mass",
               [](const CPhysicsWorld& w, const SParticleGroup& g) { return double(w.m_particles.GroupMotion(g).mass); });
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupGetInertia) {
    GroupQuery(result, argc, args, "physics_particle_group_get_inertia",
               [](const CPhysicsWorld& w, const SParticleGroup& g) { return double(w.m_particles.GroupMotion(g).inertia); });
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupGetCentreX) {
    GroupQuery(result, argc, args, "physics_particle_group_get_centre_x", [](const CPhysicsWorld& w, const SParticleGroup& g) {
        // The centre is in library units, so 5 units at scale 0.1 are reported as 50 pixels.
        return double(w.m_particles.GroupMotion(g).centre.x * Inverse(w));
    });
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupGetCentreY) {
    GroupQuery(result, argc, args, "physics_particle_group_get_centre_y", [](const CPhysicsWorld& w, const SParticleGroup& g) {
        return double(w.m_particles.GroupMotion(g).centre.y * Inverse(w));
    });
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupGetVelX) {
    GroupQuery(result, argc, args, "physics_particle_group_get_vel_x", [](const CPhysicsWorld& w, const SParticleGroup& g) {
        // Velocity is converted like a position, since time has the same unit on both sides: 6
        // units per second at 0.1 are 60 pixels per second.
        return double(w.m_particles.GroupMotion(g).linearVelocity.x * Inverse(w));
    });
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupGetVelY) {
    GroupQuery(result, argc, args, "physics_particle_group_get_vel_y", [](const CPhysicsWorld& w, const SParticleGroup& g) {
        return double(w.m_particles.GroupMotion(g).linearVelocity.y * Inverse(w));
    });
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupGetAngVel) {
    GroupQuery(result, argc, args, "physics_particle_group_get_ang_vel", [](const CPhysicsWorld& w, const SParticleGroup& g) {
        // Radians become degrees, so a rate of pi per second is reported as 180.
        return double(w.m_particles.GroupMotion(g).angularVelocity * 180.0f / kPi);
    });
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupGetX) {
    // This is the origin of the group's transform, which need not be its centre of mass. The
    // centre queries above give that one.
    GroupQuery(result, argc, args, "physics_particle_group_get_x",
               [](const CPhysicsWorld& w, const SParticleGroup& g) { return double(g.transform.p.x * Inverse(w)); });
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupGetY) {
    GroupQuery(result, argc, args, "physics_particle_group_get_y",
               [](const CPhysicsWorld& w, const SParticleGroup& g) { return double(g.transform.p.y * Inverse(w)); });
}

ZARNITH_ROUTINE(F_PhysicsParticleGroupGetAngle) {
    GroupQuery(result, argc, args, "physics_particle_group_get_angle", [](const CPhysicsWorld&, const SParticleGroup& g) {
        // The angle is read from the group's transform and converted to degrees.
        return double(g.transform.q.GetAngle() * 180.0f / kPi);
    });
}

ZARNITH_ROUTINE(F_PhysicsParticleSetGroupFlags) {
    CPhysicsWorld* w = World("physics_particle_set_group_flags");
    if (!w) return;
    // The whole flag word is replaced. An id that names no group is ignored without an error.
    if (SParticleGroup* g = w->m_particles.Group(ArgInt(argc, args, 0))) g->groupFlags = ArgUInt(argc, args, 1);
}

ZARNITH_ROUTINE(F_PhysicsParticleGetGroupFlags) {
    // An unknown group gives 0, the same as a group without flags, so the answer does not prove
    // that the group exists.
    GroupQuery(result, argc, args, "physics_particle_get_group_flags",
               [](const CPhysicsWorld&, const SParticleGroup& g) { return double(g.groupFlags); });
}

ZARNITH_ROUTINE(F_PhysicsParticleGetMaxCount) {
    SetNumber(result, -1);
    // This is the limit, not the number of particles alive now.
    if (CPhysicsWorld* w = World("physics_particle_max_count")) SetNumber(result, w->m_particles.m_maxCount);
}

ZARNITH_ROUTINE(F_PhysicsParticleGetRadius) {
    SetNumber(result, -1);
    // The radius is kept in library units, so it is divided by the scale here and multiplied by it
    // in the setter.
    if (CPhysicsWorld* w = World("physics_particle_radius")) SetNumber(result, w->m_particles.Radius() * Inverse(*w));
}

ZARNITH_ROUTINE(F_PhysicsParticleGetDensity) {
    SetNumber(result, -1);
    // Density, damping and gravity scale are stored and returned just as scripts give them, with
    // no pixel conversion.
    if (CPhysicsWorld* w = World("physics_particle_density")) SetNumber(result, w->m_particles.m_density);
}

ZARNITH_ROUTINE(F_PhysicsParticleGetDamping) {
    SetNumber(result, -1);
    if (CPhysicsWorld* w = World("physics_particle_damping")) SetNumber(result, w->m_particles.m_damping);
}

ZARNITH_ROUTINE(F_PhysicsParticleGetGravityScale) {
    SetNumber(result, -1);
    if (CPhysicsWorld* w = World("physics_particle_gravity_scale")) SetNumber(result, w->m_particles.m_gravityScale);
}

ZARNITH_ROUTINE(F_PhysicsParticleSetMaxCount) {
    // Only the limit is stored here, and this line removes no particles that are already above it.
    if (CPhysicsWorld* w = World("physics_particle_set_max_count")) w->m_particles.m_maxCount = ArgInt(argc, args, 0);
}

ZARNITH_ROUTINE(F_PhysicsParticleSetRadius) {
    // The radius goes through a method of the particle system, not straight into a field as its
    // neighbours do, and is converted from pixels first.
    if (CPhysicsWorld* w = World("physics_particle_set_radius")) w->m_particles.SetRadius(ArgFloat(argc, args, 0) * w->m_scale);
}

ZARNITH_ROUTINE(F_PhysicsParticleSetDensity) {
    // A NaN stored here would reach the solver and spread from there, so SetFinite keeps the
    // previous density instead.
    if (CPhysicsWorld* w = World("physics_particle_set_density")) SetFinite(w->m_particles.m_density, ArgFloat(argc, args, 0));
}

ZARNITH_ROUTINE(F_PhysicsParticleSetDamping) {
    if (CPhysicsWorld* w = World("physics_particle_set_damping")) SetFinite(w->m_particles.m_damping, ArgFloat(argc, args, 0));
}

ZARNITH_ROUTINE(F_PhysicsParticleSetGravityScale) {
    // Negative values are finite and therefore accepted, so a script can make particles rise.
    if (CPhysicsWorld* w = World("physics_particle_set_gravity_scale")) SetFinite(w->m_particles.m_gravityScale, ArgFloat(argc, args, 0));
}
