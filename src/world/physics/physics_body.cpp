// Bodies of instances: binding fixture definitions, the collision-category slots, the overlap
// test and the operations of the physics record.
#include <cmath>
#include <cstdio>
#include <string>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/physics/physics_checks.h"
#include "zarnith/physics/physics_fixture.h"
#include "zarnith/physics/physics_world.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// The result goes to a %s in the error messages, so a missing object or name must still give a
// string.
const char* TypeName(const CObject* type) { return type && type->m_pName ? type->m_pName : "<undefined>"; }

// The collision-event partners of an object, repeats kept.
std::vector<std::int32_t> Partners(std::int32_t index) {
    std::vector<std::int32_t> partners;
    // A key packs two object indices, one in each 32-bit half, and the object may be in either.
    // For index 5 the key 0x0000000500000007 adds 7, and so does 0x0000000700000005. A half of -1
    // names no partner and is skipped.
    for (std::uint64_t key : g_ObjectState.collisionPairs) {
        const auto hi = static_cast<std::int32_t>(key >> 32), lo = static_cast<std::int32_t>(key & 0xFFFFFFFFu);
        if (hi == index) {
            if (lo != -1) partners.push_back(lo);
        } else if (lo == index) {
            if (hi != -1) partners.push_back(hi);
        }
    }
    return partners;
}

void Wake(b2Body* body) {
    body->SetAwake(true);
}

// Turns (x, y) by an angle in radians: (1, 0) by a quarter turn gives (0, 1). A zero vector
// returns early as exact zeros.
b2Vec2 Rotated(float x, float y, float angle) {
    if (x == 0 && y == 0) return b2Vec2(0, 0);
    const float c = std::cos(angle), s = std::sin(angle);
    return b2Vec2(x * c - y * s, x * s + y * c);
}

}  // namespace

// --- binding -----------------------------------------------------------------------------------

std::int32_t CPhysicsWorld::GetCollisionCategory(std::int32_t objectIndex) {
    const std::vector<std::int32_t> partners = Partners(objectIndex);
    // An object without partners uses up none of the 32 slots; its fixtures are then bound with
    // category and mask 0.
    if (partners.empty()) return -1;
    std::int32_t a = objectIndex;
    // A child with as many partners as its parent shares the parent's slot.
    for (CObject* type = Object_Find(a); type && type->m_parentIndex >= 0;) {
        CObject* parent = Object_Find(type->m_parentIndex);
        // The climb ends at the first ancestor that is missing or has another partner count. From
        // here on the slot belongs to the topmost object reached, not to objectIndex.
        if (!parent || Partners(parent->m_index).size() != partners.size()) break;
        a = parent->m_index;
        type = parent;
    }
    std::int32_t slot = -1;
    // The whole table is searched for a slot the object already owns before a free one is claimed,
    // so repeated calls give the same slot.
    for (int s = 0; s < kCategorySlots && slot < 0; ++s)
        if (m_slots[s].objectIndex == a) slot = s;
    for (int s = 0; s < kCategorySlots && slot < 0; ++s) {
        if (m_slots[s].objectIndex == -1) {
            slot = s;
            m_slots[s].objectIndex = a;
            // One bit per slot: slot 3 gets 1u << 3 = 8, and slot 31 the top bit of the 32-bit
            // category.
            m_slots[s].category = 1u << s;
            m_slots[s].mask = 0;
        }
    }
    if (slot < 0) {
        Error_Raise("Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
                    "overheads where possible.",
                    TypeName(Object_Find(a)));
        return -1;
    }
    // Both masks change together, so the pair agrees whichever side is asked. Linking slots 0 and
    // 3 adds 8 to the mask of slot 0 and 1 to that of slot 3. An object paired with itself can get
    // its own bit.
    for (std::int32_t e : partners) {
        for (SCategorySlot& t : m_slots) {
            if (t.objectIndex != e) continue;
            m_slots[slot].mask |= t.category;
            t.mask |= m_slots[slot].category;
        }
    }
    return slot;
}

void CPhysicsWorld::RefreshFilters() {
    for (b2Body* body = m_world->GetBodyList(); body; body = body->GetNext()) {
        CInstance* instance = Physics_BodyInstance(body);
        CPhysicsObject* record = instance ? instance->m_pPhysicsObject : nullptr;
        // Bodies without a slot keep the filter they were bound with, as -1 must not index
        // m_slots.
        if (!record || record->m_pBody != body || record->m_categorySlot < 0) continue;
        const SCategorySlot& slot = m_slots[record->m_categorySlot];
        for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
            SPhysicsFixture* ours = Physics_FixtureRecord(f);
            if (!ours) continue;
            ours->category = slot.category;
            ours->mask = slot.mask;
            // Box2D can't see a write to our record. Refilter makes it judge the existing contacts
            // again and lets pairs refused earlier be considered anew.
            f->Refilter();
        }
    }
}

// Runs its refusals first, then makes the fixtures through one shared lambda, on the existing body
// or on a new one. A return of -1 means that no body or fixture was made, though a collision
// category slot may already have been claimed.
std::int32_t CPhysicsWorld::BindFixture(CPhysicsFixture* d, CInstance* i, float ox, float oy, bool keep) {
    if (!d || !i) return -1;
    if (!d->BuildShape(i)) return -1;
    if (!d->HasShape()) {
        Error_Raise("No fixture shape data present for %s\n", TypeName(i->m_pObject));
        return -1;
    }
    if (!Physics_CheckUnlocked(m_world.get())) return -1;
    // What Box2D would refuse with an abort.
    if (!Physics_CheckFinite({ox, oy, i->i_x, i->i_y, i->i_imageangle, d->m_def.density, d->m_def.friction, d->m_def.restitution}))
        return -1;
    CPhysicsObject* existing = i->m_pPhysicsObject;
    // A record whose body was detached refuses new fixtures; it isn't given a second body.
    if (existing && !existing->m_pBody) return -1;
    // Damping is checked only for a new body, since an existing one keeps its own and the
    // definition's values go unused.
    if (!existing && !Physics_Check(Physics_Finite({d->m_linearDamping, d->m_angularDamping}) && d->m_linearDamping >= 0 &&
                                        d->m_angularDamping >= 0,
                                    L"The damping must be a number not below 0:"))
        return -1;

    const std::int32_t s = GetCollisionCategory(i->i_objectindex);
    b2BodyType type = b2_staticBody;
    // Density decides first: a definition with density above 0 is dynamic even when it is also
    // marked kinematic.
    if (d->m_def.density > 0) {
        type = b2_dynamicBody;
    } else if (d->m_kinematic) {
        type = b2_kinematicBody;
    }
    // The body angle is in radians and runs opposite to the image angle: an image angle of 90
    // gives about -1.571.
    const float h = -i->i_imageangle * kPi / 180.0f;
    // A body that already has fixtures keeps its type. An empty one takes the type worked out
    // above, set further down before its fixture is made.
    if (existing && existing->m_pBody->GetFixtureList()) type = existing->m_pBody->GetType();

    // The shape moves by the offset on its body while the fixtures are made from it.
    const b2Vec2 t = existing || !keep ? Rotated(ox * m_scale, oy * m_scale, h) : b2Vec2(0, 0);
    // The shift alters the caller's definition, so each way out below must undo it by the same
    // amount, or the next binding could start from a moved shape. A new body with keep set gets no
    // shift, because the offset goes into the body's position instead.
    d->TranslateShape(t.x, t.y);
    // The list of shapes points into this vector for a chain, so it must outlive the fixture
    // creation and must not grow once the pointers are taken.
    std::vector<b2EdgeShape> edges;
    std::vector<const b2Shape*> shapes;
    switch (d->m_kind) {
    case ePhysicsShape_Circle:
        shapes.push_back(&d->m_circle);
        break;
    case ePhysicsShape_Edge:
        shapes.push_back(&d->m_edge);
        break;
    case ePhysicsShape_Polygon:
        shapes.push_back(&d->m_polygon);
        break;
    case ePhysicsShape_Chain:
        edges = d->ChainEdges();
        for (const b2EdgeShape& edge : edges) shapes.push_back(&edge);
        break;
    default:
        break;
    }
    bool fits = true;
    // Tested after the shift, so the reach is measured from the body's origin with the offset
    // included.
    for (const b2Shape* shape : shapes) fits = fits && Physics_ShapeInReach(*shape);
    if (!Physics_Check(fits, L"The shape reaches too far from its body:")) {
        d->TranslateShape(-t.x, -t.y);
        return -1;
    }
    // A dynamic body sums its mass again with each fixture that has density.
    if (type == b2_dynamicBody) {
        std::vector<SPhysicsMassPart> parts;
        // Box2D puts new fixtures at the head of a body's list and sums mass from the head. The
        // parts therefore go in backwards and before the existing ones: edges e0, e1, e2 are
        // listed as e2, e1, e0, so the float sum runs in the library's order.
        for (auto shape = shapes.rbegin(); shape != shapes.rend(); ++shape) parts.push_back({nullptr, *shape, d->m_def.density});
        bool fixedRotation = false;
        if (existing) {
            for (const SPhysicsMassPart& part : Physics_MassParts(existing->m_pBody)) parts.push_back(part);
            fixedRotation = existing->m_pBody->IsFixedRotation();
        }
        if (!Physics_CheckMass(parts, fixedRotation)) {
            d->TranslateShape(-t.x, -t.y);
            return -1;
        }
    }

    auto record = std::make_unique<SPhysicsFixture>();
    record->category = s >= 0 ? m_slots[s].category : 0;
    record->mask = s >= 0 ? m_slots[s].mask : 0;
    record->group = d->m_def.filter.groupIndex;
    // The fixtures of the definition's shape on a body, all under the one record.
    auto create = [&](b2Body* body) {
        b2FixtureDef def = d->m_def;
        // The pointer stays valid when the unique_ptr is moved into AddFixture, since the record
        // itself keeps its address.
        def.userData.pointer = reinterpret_cast<uintptr_t>(record.get());
        for (const b2Shape* shape : shapes) {
            def.shape = shape;
            record->parts.push_back(body->CreateFixture(&def));
        }
        // CreateFixture clones the shape, so moving the definition back leaves the new fixtures
        // where they are.
        d->TranslateShape(-t.x, -t.y);
    };

    if (existing) {
        b2Body* body = existing->m_pBody;
        if (!body->GetFixtureList()) body->SetType(type);
        create(body);
        return existing->AddFixture(std::move(record));
    }

    b2BodyDef def;
    def.type = type;
    def.angle = h;
    def.linearDamping = d->m_linearDamping;
    def.angularDamping = d->m_angularDamping;
    def.allowSleep = true;
    def.awake = d->m_awake;
    def.userData.pointer = reinterpret_cast<uintptr_t>(i);
    // With keep the body is placed so that the instance lies at the offset in the body's frame.
    // For an instance at (100, 50), offset (10, 0), angle 0 and scale 0.1 the body goes to (9, 5).
    // Without keep it goes to (10, 5) and the shape was shifted by (1, 0).
    const b2Vec2 p = keep ? Rotated(ox, oy, h) : b2Vec2(0, 0);
    def.position.Set((i->i_x - p.x) * m_scale, (i->i_y - p.y) * m_scale);
    // Finite inputs can still overflow in the subtraction or the scaling, so the result is checked
    // again.
    if (!Physics_CheckFinite({def.position.x, def.position.y})) {
        d->TranslateShape(-t.x, -t.y);
        return -1;
    }
    b2Body* body = m_world->CreateBody(&def);
    create(body);
    i->m_pPhysicsObject = new CPhysicsObject(this, body, keep ? ox : 0, keep ? oy : 0, s);
    const std::int32_t id = i->m_pPhysicsObject->AddFixture(std::move(record));
    // Claiming a slot may have widened the masks of partner slots, while fixtures bound earlier
    // hold copies of the old masks. This brings them up to date.
    RefreshFilters();
    return id;
}

bool CPhysicsWorld::TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle) {
    CPhysicsObject* a = instance ? instance->m_pPhysicsObject : nullptr;
    CPhysicsObject* b = other ? other->m_pPhysicsObject : nullptr;
    if (!a || !b || !a->m_pBody || !b->m_pBody) return false;
    if (!Physics_CheckFinite({x, y, angle})) return false;
    // The instance's shapes are tested at this transform without moving its body; the other body
    // is taken where it stands. Position is in library units and the angle in radians.
    const b2Transform at(b2Vec2(x, y), b2Rot(angle));
    for (b2Fixture* fa = a->m_pBody->GetFixtureList(); fa; fa = fa->GetNext()) {
        for (b2Fixture* fb = b->m_pBody->GetFixtureList(); fb; fb = fb->GetNext()) {
            // Child index 0 is enough because circles, edges and polygons have a single child, and
            // chains are bound as separate edges.
            if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, at, b->m_pBody->GetTransform())) return true;
        }
    }
    return false;
}

// --- the physics record ------------------------------------------------------------------------

std::int32_t CPhysicsObject::AddFixture(std::unique_ptr<SPhysicsFixture> record) {
    // The counter only goes up, so the id of a removed fixture is not handed out again. An id is
    // used up even when there is no record to keep.
    const std::int32_t id = m_nextFixtureId++;
    if (record) {
        record->id = id;
        m_fixtures[id] = std::move(record);
    }
    return id;
}

SPhysicsFixture* CPhysicsObject::FindFixture(std::int32_t id) const {
    auto it = m_fixtures.find(id);
    return it == m_fixtures.end() ? nullptr : it->second.get();
}

void CPhysicsObject::ApplyForce(float x, float y, float fx, float fy) {
    if (!m_pBody || m_pBody->GetType() != b2_dynamicBody || !Physics_CheckFinite({x, y, fx, fy})) return;
    m_pBody->ApplyForce(b2Vec2(fx, fy), b2Vec2(x, y), true);
}

void CPhysicsObject::ApplyImpulse(float x, float y, float ix, float iy) {
    if (!m_pBody || m_pBody->GetType() != b2_dynamicBody || !Physics_CheckFinite({x, y, ix, iy})) return;
    m_pBody->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(x, y), true);
}

void CPhysicsObject::ApplyLocalForce(float x, float y, float fx, float fy) {
    if (!m_pBody) return;
    // A point is turned and moved, a vector only turned. On a body at (5, 0) with a quarter turn,
    // local point (1, 0) becomes (5, 1) and force (1, 0) becomes (0, 1). ApplyForce then makes the
    // type and number checks.
    const b2Vec2 p = m_pBody->GetWorldPoint(b2Vec2(x, y));
    const b2Vec2 f = m_pBody->GetWorldVector(b2Vec2(fx, fy));
    ApplyForce(p.x, p.y, f.x, f.y);
}

void CPhysicsObject::ApplyLocalImpulse(float x, float y, float ix, float iy) {
    if (!m_pBody) return;
    const b2Vec2 p = m_pBody->GetWorldPoint(b2Vec2(x, y));
    const b2Vec2 v = m_pBody->GetWorldVector(b2Vec2(ix, iy));
    ApplyImpulse(p.x, p.y, v.x, v.y);
}

void CPhysicsObject::ApplyTorque(float torque) {
    if (!m_pBody || m_pBody->GetType() != b2_dynamicBody || !Physics_CheckFinite({torque})) return;
    m_pBody->ApplyTorque(torque, true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse) {
    if (!m_pBody || m_pBody->GetType() != b2_dynamicBody || !Physics_CheckFinite({impulse})) return;
    m_pBody->ApplyAngularImpulse(impulse, true);
}

void CPhysicsObject::SetLinearVelocity(float x, float y) {
    if (!m_pBody || !Physics_CheckFinite({x, y})) return;
    const bool moving = x * x + y * y > 0;
    // Box2D doesn't move static bodies, so a nonzero velocity turns one kinematic. That type
    // change needs an unlocked world; setting the velocity alone does not. A zero velocity leaves
    // a static body static.
    if (moving && m_pBody->GetType() == b2_staticBody) {
        if (!Physics_CheckUnlocked(m_pWorld->Library())) return;
        m_pBody->SetType(b2_kinematicBody);
    }
    if (m_pBody->GetType() != b2_staticBody) m_pBody->SetLinearVelocity(b2Vec2(x, y));
    Wake(m_pBody);
}

void CPhysicsObject::SetAngularVelocity(float degreesPerSecond) {
    if (!m_pBody || !Physics_CheckFinite({degreesPerSecond})) return;
    // Unlike the linear velocity, a spin never changes the body's type: on a static body the value
    // is dropped.
    if (m_pBody->GetType() != b2_staticBody) m_pBody->SetAngularVelocity(degreesPerSecond * kPi / 180.0f);
    Wake(m_pBody);
}

void CPhysicsObject::SetPosition(float x, float y) {
    if (!m_pBody || !Physics_CheckFinite({x, y}) || !Physics_CheckUnlocked(m_pWorld->Library())) return;
    // A jump to the new place, not a movement through the space between. The angle is passed back
    // in because SetTransform sets both.
    m_pBody->SetTransform(b2Vec2(x, y), m_pBody->GetAngle());
    Wake(m_pBody);
}

void CPhysicsObject::SetRotation(float degrees) {
    if (!m_pBody || !Physics_CheckFinite({degrees}) || !Physics_CheckUnlocked(m_pWorld->Library())) return;
    m_pBody->SetTransform(m_pBody->GetPosition(), degrees * kPi / 180.0f);
    Wake(m_pBody);
}

void CPhysicsObject::SetMassData(float mass, float x, float y, float inertia) {
    if (!m_pBody || !Physics_CheckFinite({mass, x, y, inertia}) || !Physics_CheckUnlocked(m_pWorld->Library())) return;
    // Box2D keeps a mass of at least 1 and needs the inertia about the centre to stay positive.
    const float kept = mass > 0 ? mass : 1.0f;
    const b2Vec2 centre(x, y);
    // Inertia is given about the body's origin, so mass times squared distance is taken off to get
    // it about the centre. With mass 2 and centre (3, 0), inertia 20 leaves 2 and passes, while 18
    // leaves 0 and is refused. Cases where Box2D skips this subtraction pass untested.
    if (!Physics_Check(m_pBody->GetType() != b2_dynamicBody || !(inertia > 0) || m_pBody->IsFixedRotation() ||
                           inertia - kept * b2Dot(centre, centre) > 0,
                       L"The inertia about the centre of mass must be positive:"))
        return;
    b2MassData data;
    data.mass = mass;
    data.center = centre;
    data.I = inertia;
    m_pBody->SetMassData(&data);
}

float CPhysicsObject::GetDensity(std::int32_t id) const {
    const SPhysicsFixture* f = FindFixture(id);
    // The setters write to all parts of a record, so the first part speaks for a whole chain. An
    // unknown id gives 0.
    return f && !f->parts.empty() ? f->parts[0]->GetDensity() : 0;
}
float CPhysicsObject::GetFriction(std::int32_t id) const {
    const SPhysicsFixture* f = FindFixture(id);
    return f && !f->parts.empty() ? f->parts[0]->GetFriction() : 0;
}
float CPhysicsObject::GetRestitution(std::int32_t id) const {
    const SPhysicsFixture* f = FindFixture(id);
    return f && !f->parts.empty() ? f->parts[0]->GetRestitution() : 0;
}

void CPhysicsObject::SetDensity(std::int32_t id, float density) {
    SPhysicsFixture* f = FindFixture(id);
    if (!f || !m_pBody) return;
    if (!Physics_Check(std::isfinite(density) && density >= 0, L"The density must be a number not below 0:")) return;
    if (!Physics_CheckUnlocked(m_pWorld->Library())) return;
    if (m_pBody->GetType() == b2_dynamicBody) {
        // The new density is tried on a copy of the part list first, so a refusal leaves the
        // fixtures unchanged.
        std::vector<SPhysicsMassPart> parts = Physics_MassParts(m_pBody);
        for (SPhysicsMassPart& part : parts)
            if (Physics_FixtureRecord(part.fixture) == f) part.density = density;
        if (!Physics_CheckMass(parts, m_pBody->IsFixedRotation())) return;
    }
    for (b2Fixture* part : f->parts) part->SetDensity(density);
    // Setting a density doesn't change the body's mass until this call. It also replaces values
    // set earlier through SetMassData.
    m_pBody->ResetMassData();
}

void CPhysicsObject::SetFriction(std::int32_t id, float friction) {
    SPhysicsFixture* f = FindFixture(id);
    if (!f || !Physics_CheckFinite({friction})) return;
    // Box2D mixes friction as the square root of a product, which a negative value could turn into
    // NaN, so it is raised to 0.
    for (b2Fixture* part : f->parts) part->SetFriction(friction < 0 ? 0 : friction);
}

void CPhysicsObject::SetRestitution(std::int32_t id, float restitution) {
    SPhysicsFixture* f = FindFixture(id);
    if (!f || !Physics_CheckFinite({restitution})) return;
    for (b2Fixture* part : f->parts) part->SetRestitution(restitution);
}

bool CPhysicsObject::RemoveFixture(std::int32_t id) {
    auto it = m_fixtures.find(id);
    if (it == m_fixtures.end() || !m_pBody) return false;
    if (!Physics_CheckUnlocked(m_pWorld->Library())) return false;
    // Box2D sums the mass of what is left after each part goes.
    if (m_pBody->GetType() == b2_dynamicBody) {
        // A dry run on a copy: parts are taken out one at a time, and each state in between must
        // pass, so three edges mean three checks. Nothing is destroyed until all have passed.
        std::vector<SPhysicsMassPart> parts = Physics_MassParts(m_pBody);
        for (b2Fixture* part : it->second->parts) {
            std::erase_if(parts, [part](const SPhysicsMassPart& p) { return p.fixture == part; });
            if (!Physics_CheckMass(parts, m_pBody->IsFixedRotation())) return false;
        }
    }
    for (b2Fixture* part : it->second->parts) {
        // Must come before DestroyFixture, which frees the part; recorded contacts would otherwise
        // keep a dangling pointer.
        m_pWorld->ClearContactFixture(part);
        m_pBody->DestroyFixture(part);
    }
    // The record goes last: the loop above walks its parts, and their user data points to it until
    // they are destroyed.
    m_fixtures.erase(it);
    return true;
}
