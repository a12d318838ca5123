/*
 * Steps a Box2D world, copies the resulting body positions back to the instances and turns
 * contacts into collision events. Update drives a frame in a fixed order: paths, the steps, during
 * which the listener fills the contact list, then SyncInstances, and last DispatchContacts, which
 * empties the list. An instance points to its CPhysicsObject record and the record to its b2Body;
 * deleting the record is what takes the body, its joints and its contact entries away.
 */
#include "zarnith/physics/physics_world.h"

#include <cmath>
#include <limits>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/physics/physics_checks.h"
#include "zarnith/physics/physics_joint.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Sent to both instances of a contact, each time with the other one's object index as the
// sub-event.
constexpr std::int32_t kCollisionEvent = 4;
constexpr std::int32_t kOtherEvent = 7;
constexpr std::int32_t kEndOfPath = 8;

}  // namespace

SPhysicsSettings g_PhysicsSettings;

std::int32_t Physics_FrameRate(std::int32_t roomSpeed) {
    // With layerMode off the caller's room speed is used as it is. Otherwise gameSpeed is cut
    // toward zero, so 59.94 gives 59 and 0.5 gives 0.
    if (!g_InstanceSettings.layerMode) return roomSpeed;
    // The game speed comes from the game file or a script: one no 32-bit integer holds takes the
    // nearest that does, and one that is not a number gives 0 (no steps).
    const float speed = std::trunc(g_PhysicsSettings.gameSpeed);
    if (!(speed == speed)) return 0;
    // The largest 32-bit integer has no exact float, so the test is for 2147483648 or more. The
    // smallest one is exact and still fits, which is why the next test is strict.
    if (speed >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (speed < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(speed);
}

// Records contacts as the library solves them: a sensor pair once when it begins, solid pairs
// after every solve.
class CPhysicsWorld::CContactListener : public b2ContactListener {
public:
    explicit CContactListener(CPhysicsWorld* world) : m_world(world) {}
    void BeginContact(b2Contact* contact) override {
        // Box2D does not solve sensor contacts, so PostSolve is not called for them and they must
        // be recorded here. Their manifold has no points, so GetPointCount gives 0 for such an
        // entry.
        if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) m_world->PushContact(contact);
    }
    // Called in each step that solves the contact, so a pair touching through two steps of one
    // frame is pushed twice and PushContact merges the two.
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override { m_world->PushContact(contact); }

private:
    CPhysicsWorld* m_world;  // the owner
};

// The library's filter rule over our 32-bit categories and masks.
class CPhysicsWorld::CContactFilter : public b2ContactFilter {
public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override {
        const SPhysicsFixture* fa = Physics_FixtureRecord(a);
        const SPhysicsFixture* fb = Physics_FixtureRecord(b);
        // A fixture without a record has no categories of ours to compare, so the library's own
        // rule decides.
        if (!fa || !fb) return b2ContactFilter::ShouldCollide(a, b);
        // A shared nonzero group settles it before the masks are looked at: positive collides,
        // negative does not.
        if (fa->group == fb->group && fa->group != 0) return fa->group > 0;
        // Each side's mask must hold the other's category. Category 1 with mask 2 against category
        // 2 with mask 4 does not collide: 2 & 2 is set, but 1 & 4 is 0.
        return (fa->mask & fb->category) != 0 && (fa->category & fb->mask) != 0;
    }
};

// --- contacts ----------------------------------------------------------------------------------

bool SPhysicsContact::Involves(CInstance* instance) const {
    // ClearContactFixture nulls a side whose fixture goes away. From then on the entry involves
    // nobody, so the queries below return 0 or false.
    if (!instance || !libraryA || !libraryB) return false;
    return Physics_BodyInstance(libraryA->GetBody()) == instance || Physics_BodyInstance(libraryB->GetBody()) == instance;
}

std::int32_t SPhysicsContact::GetPointCount(CInstance* instance) const {
    if (!Involves(instance)) return 0;
    std::int32_t n = 0;
    for (int m = 0; m < manifoldCount; ++m) n += manifolds[m].pointCount;
    return n;
}

// The index runs through the points of all manifolds in turn. With manifolds of 2 and 1 points, i
// = 2 passes the first, becomes 0 and picks the first point of the second. Dividing by the scale
// turns world units into room units; on false, x and y are left untouched.
bool SPhysicsContact::GetPoint(CInstance* instance, std::int32_t i, float scale, float* x, float* y) const {
    if (!Involves(instance) || i < 0 || !(scale != 0)) return false;
    for (int m = 0; m < manifoldCount; ++m) {
        if (i < manifolds[m].pointCount) {
            *x = worldManifolds[m].points[i].x / scale;
            *y = worldManifolds[m].points[i].y / scale;
            return true;
        }
        i -= manifolds[m].pointCount;
    }
    return false;
}

// Takes the same point index as GetPoint, but a manifold has a single normal, so all its points
// give the same answer. A normal is a direction, so no scale is applied.
bool SPhysicsContact::GetNormal(CInstance* instance, std::int32_t i, float* x, float* y) const {
    if (!Involves(instance) || i < 0) return false;
    for (int m = 0; m < manifoldCount; ++m) {
        if (i < manifolds[m].pointCount) {
            *x = worldManifolds[m].normal.x;
            *y = worldManifolds[m].normal.y;
            return true;
        }
        i -= manifolds[m].pointCount;
    }
    return false;
}

// Adds the contact to the entry its pair already has, or opens a new one. Manifolds are copied
// because the library goes on changing its own after the callback.
void CPhysicsWorld::PushContact(b2Contact* contact) {
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    // A chain's edges share one record, so a chain gives one entry per pair.
    const SPhysicsFixture* ra = Physics_FixtureRecord(a);
    const SPhysicsFixture* rb = Physics_FixtureRecord(b);
    const bool records = ra && rb;
    const void* ka = records ? static_cast<const void*>(ra) : static_cast<const void*>(a);
    const void* kb = records ? static_cast<const void*>(rb) : static_cast<const void*>(b);
    // The smaller address goes first, so a pair reported as A, B and later as B, A finds the same
    // entry.
    const std::pair<const void*, const void*> key = ka < kb ? std::pair(ka, kb) : std::pair(kb, ka);
    b2WorldManifold world;
    contact->GetWorldManifold(&world);
    auto found = m_contactIndex.find(key);
    // The index may be out of date: popping leaves keys behind, and their slots may since hold
    // another pair. Hence the check against the live count here and the comparison of both sides
    // below.
    if (found != m_contactIndex.end() && found->second < m_contactCount) {
        SPhysicsContact& entry = m_contacts[found->second];
        const bool same = records ? (entry.fixtureA == ra && entry.fixtureB == rb) || (entry.fixtureA == rb && entry.fixtureB == ra)
                                  : (entry.libraryA == a && entry.libraryB == b) || (entry.libraryA == b && entry.libraryB == a);
        if (same) {
            // A full entry drops further manifolds with a warning; those already stored stay.
            if (entry.manifoldCount >= SPhysicsContact::kMaxManifolds) {
                MAIN_CONSOLE("WARNING: Too many manifolds in collision\n");
                return;
            }
            entry.manifolds[entry.manifoldCount] = *contact->GetManifold();
            entry.worldManifolds[entry.manifoldCount] = world;
            ++entry.manifoldCount;
            return;
        }
    }
    // Entries are reused from frame to frame, and the list grows by ten only when all are live.
    // Growing may move the entries, so no pointer into the list can be kept across a push.
    if (m_contactCount == static_cast<std::int32_t>(m_contacts.size())) m_contacts.resize(m_contacts.size() + 10);
    m_contactIndex[key] = m_contactCount;
    SPhysicsContact& entry = m_contacts[m_contactCount++];
    entry.manifoldCount = 1;
    entry.fixtureA = ra;
    entry.fixtureB = rb;
    entry.libraryA = a;
    entry.libraryB = b;
    entry.manifolds[0] = *contact->GetManifold();
    entry.worldManifolds[0] = world;
}

// Hands out the newest entry first. The result points into the list and is good until a later push
// reuses the slot or grows the list.
SPhysicsContact* CPhysicsWorld::PopContact() {
    if (m_contactCount == 0) return nullptr;
    // The last live entry is leaving, so no key points at anything live any more and the whole
    // index can go.
    if (m_contactCount == 1) m_contactIndex.clear();
    return &m_contacts[--m_contactCount];
}

void CPhysicsWorld::ClearContactFixture(const b2Fixture* fixture) {
    auto clear = [fixture](SPhysicsContact& entry) {
        if (entry.libraryA == fixture) entry.libraryA = nullptr, entry.fixtureA = nullptr;
        if (entry.libraryB == fixture) entry.libraryB = nullptr, entry.fixtureB = nullptr;
    };
    // Popped entries too: the one being dispatched stays readable.
    for (SPhysicsContact& entry : m_contacts) clear(entry);
}

// Walks the body's fixture list, so it must run before the library destroys the body.
void CPhysicsWorld::ClearContactBody(const b2Body* body) {
    for (const b2Fixture* f = const_cast<b2Body*>(body)->GetFixtureList(); f; f = f->GetNext()) ClearContactFixture(f);
}

// Null outside DispatchContacts, and also for an instance that is not part of the contact being
// dispatched.
const SPhysicsContact* CPhysicsWorld::GetCurrentContact(CInstance* instance) const {
    return m_current && m_current->Involves(instance) ? m_current : nullptr;
}

// --- the world ---------------------------------------------------------------------------------

CPhysicsWorld::CPhysicsWorld(float scale, std::int32_t updateSpeed)
    : m_scale(scale), m_updateSpeed(updateSpeed), m_contacts(10), m_world(std::make_unique<b2World>(b2Vec2(0, 10))) {
    Init();
}

// Copies the settings and the gravity only. The new b2World starts without bodies, and the contact
// list starts empty.
CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& source)
    : m_scale(source.m_scale),
      m_updateSpeed(source.m_updateSpeed),
      m_iterations(source.m_iterations),
      m_contacts(10),
      m_world(std::make_unique<b2World>(source.m_world->GetGravity())) {
    Init();
}

void CPhysicsWorld::Init() {
    m_paused = false;
    m_current = nullptr;
    // The library stores plain pointers to both objects, so they must live as long as m_world uses
    // them.
    m_listener = std::make_unique<CContactListener>(this);
    m_filter = std::make_unique<CContactFilter>();
    m_world->SetContactListener(m_listener.get());
    m_world->SetContactFilter(m_filter.get());
    for (SCategorySlot& slot : m_slots) slot = SCategorySlot{};
}

CPhysicsWorld::~CPhysicsWorld() {
    m_particles.DestroyAll();
    // Every record on one of our bodies is detached, whatever room is current.
    m_world->SetContactListener(nullptr);
    for (b2Body* body = m_world->GetBodyList(); body;) {
        // Deleting the record destroys the body through CPhysicsWorld::DestroyBody, so the next
        // one is fetched first. This also means m_world must still exist while the loop runs.
        b2Body* next = body->GetNext();
        CInstance* instance = Physics_BodyInstance(body);
        if (instance && instance->m_pPhysicsObject && instance->m_pPhysicsObject->m_pBody == body) {
            CPhysicsObject* record = instance->m_pPhysicsObject;
            instance->m_pPhysicsObject = nullptr;
            delete record;
        }
        body = next;
    }
    PhysicsJoint_ForgetWorld(this);
    m_world.reset();
}

void CPhysicsWorld::SetGravity(float x, float y) {
    // A value that is not finite would spread through velocities into positions, so the old
    // gravity is kept.
    if (!Physics_CheckFinite({x, y})) return;
    m_world->SetGravity(b2Vec2(x, y));
    // Box2D does not move sleeping bodies, so they must be woken to feel a new pull. Zero gravity
    // gives them no reason to wake.
    if (x == 0 && y == 0) return;
    for (b2Body* body = m_world->GetBodyList(); body; body = body->GetNext()) {
        if (body->GetType() == b2_dynamicBody && !body->IsAwake()) body->SetAwake(true);
    }
}

// Safe to call again for the same record: m_pBody is null after the first call, which makes the
// second return at once.
void CPhysicsWorld::DestroyBody(CPhysicsObject* record) {
    if (!record || !record->m_pBody) return;
    ClearContactBody(record->m_pBody);
    // Through the joint records, so none is left naming a joint the body takes with it.
    while (b2JointEdge* edge = record->m_pBody->GetJointList()) {
        CPhysicsJoint* joint = PhysicsJoint_FindByLibraryJoint(edge->joint);
        if (!joint || !DestroyJoint(joint->m_id)) {
            // A locked world is in the middle of a step and refuses to destroy joints. The edge
            // would stay at the head of the list and this loop would never end.
            if (m_world->IsLocked()) break;
            m_world->DestroyJoint(edge->joint);
        }
    }
    if (!m_world->IsLocked()) m_world->DestroyBody(record->m_pBody);
    record->m_pBody = nullptr;
    record->m_fixtures.clear();
}

void CPhysicsWorld::Update(std::int32_t roomSpeed, bool anyPath, CInstance* firstInstance) {
    const CProfileScope zone(PROFILE_PHASE, PHASE_PHYSICS_WORLD_UPDATE);
    if (roomSpeed <= 0) return;
    if (anyPath) {
        CInstance* next = nullptr;
        for (CInstance* i = firstInstance; i; i = next) {
            // The end-of-path event runs arbitrary script, so the link is read before it.
            next = i->m_pNext;
            if (!i->pPath) continue;
            if (i->AdvancePath()) Instance_PerformEvent(i, i, kOtherEvent, kEndOfPath);
            // Read after the event, since a script may have changed or removed the record.
            CPhysicsObject* record = i->m_pPhysicsObject;
            // Static and kinematic bodies are put where the path led the instance. A dynamic body
            // stays under the simulation, and SyncInstances moves its instance back to it.
            if (record && record->m_pBody && record->m_pBody->GetType() != b2_dynamicBody &&
                Physics_Finite({i->i_x * m_scale, i->i_y * m_scale})) {
                record->m_pBody->SetTransform(b2Vec2(i->i_x * m_scale, i->i_y * m_scale), record->m_pBody->GetAngle());
                record->m_pBody->SetAwake(true);
            }
        }
    }
    // A paused world still follows paths, but it neither steps nor dispatches contacts.
    if (m_paused) return;

    for (b2Body* body = m_world->GetBodyList(); body;) {
        b2Body* next = body->GetNext();
        CInstance* instance = Physics_BodyInstance(body);
        CPhysicsObject* record = instance ? instance->m_pPhysicsObject : nullptr;
        if (record && record->m_pBody == body) {
            // Bodies of destroyed instances are removed before the step, so they can no longer
            // push others.
            if (instance->m_Instflags & eInstanceFlag_Destroyed) {
                instance->m_pPhysicsObject = nullptr;
                delete record;
            } else {
                // The position before the first step of the frame, in world units, not room units.
                record->m_previousX = body->GetPosition().x;
                record->m_previousY = body->GetPosition().y;
            }
        }
        body = next;
    }

    std::int32_t iterations = m_iterations;
    if (iterations > kMaxIterations) {
        iterations = kMaxIterations;
        if (!m_warnedIterations) MAIN_CONSOLE("Physics iterations capped at %d per step\n", kMaxIterations);
        m_warnedIterations = true;
    }
    // With no update speed nothing is stepped, but instances are still synced and waiting contacts
    // sent.
    if (m_updateSpeed > 0) {
        // Steps per frame, which need not be whole. An update speed of 60 at room speed 40 gives
        // 1.5: one step of 1/60 s, then one of 0.5/60 s, together the 1/40 s of the frame.
        float n = static_cast<float>(m_updateSpeed) / static_cast<float>(roomSpeed);
        const float dt = 1.0f / static_cast<float>(m_updateSpeed);
        if (n > kMaxStepsPerFrame) {
            // Time beyond the cap is dropped, not made up later, so the simulation then runs
            // slower than the room.
            n = kMaxStepsPerFrame;
            if (!m_warnedSteps) MAIN_CONSOLE("Physics steps capped at %d per frame\n", kMaxStepsPerFrame);
            m_warnedSteps = true;
        }
        while (n > 0) {
            const float step = n > 1 ? dt : n * dt;
            m_particles.Step(*m_world, step);
            m_world->Step(step, iterations, iterations);
            n -= 1;
        }
        m_world->ClearForces();
    }
    // Positions are written before any event runs, so collision scripts see where the step left
    // the instances.
    SyncInstances();
    DispatchContacts();
}

void CPhysicsWorld::SyncInstances() {
    const float inverse = m_scale != 0 ? 1.0f / m_scale : 0.0f;
    for (b2Body* body = m_world->GetBodyList(); body; body = body->GetNext()) {
        CInstance* instance = Physics_BodyInstance(body);
        if (!instance) continue;
        const float a = body->GetAngle();
        float ox = 0, oy = 0;
        if (CPhysicsObject* record = instance->m_pPhysicsObject) {
            ox = record->m_offsetX;
            oy = record->m_offsetY;
            // The offset turns with the body: (10, 0) at a quarter turn becomes (0, 10). Both new
            // values need the old ox, hence the temporary.
            if (ox != 0 || oy != 0) {
                const float c = std::cos(a), s = std::sin(a);
                const float rx = ox * c - oy * s;
                oy = ox * s + oy * c;
                ox = rx;
            }
        }
        instance->i_x = body->GetPosition().x * inverse + ox;
        instance->i_y = body->GetPosition().y * inverse + oy;
        // Radians to degrees with the sign turned, since image angles run the other way: a body at
        // pi/2 gives -90.
        instance->SetImageAngle(-a * 180.0f / kPi);
        instance->m_Instflags |= eInstanceFlag_BBoxDirty;
        instance->MarkCollisionDirty();
    }
}

void CPhysicsWorld::DispatchContacts() {
    while (SPhysicsContact* entry = PopContact()) {
        // An earlier event in this loop may have destroyed a fixture of a waiting entry, and
        // ClearContactFixture has then nulled that side.
        if (!entry->libraryA || !entry->libraryB) continue;
        CInstance* a = Physics_BodyInstance(entry->libraryA->GetBody());
        CInstance* b = Physics_BodyInstance(entry->libraryB->GetBody());
        if (!a || !b) continue;
        // Lets GetCurrentContact answer the scripts run by the two events, and is reset right
        // after them.
        m_current = entry;
        if (!(a->m_Instflags & kInstanceFlags_Gone) && !(b->m_Instflags & kInstanceFlags_Gone)) {
            Instance_PerformEvent(a, b, kCollisionEvent, b->i_objectindex);
            Instance_PerformEvent(b, a, kCollisionEvent, a->i_objectindex);
        }
        m_current = nullptr;
    }
}

// The object must be a CInstance, as the cast is not checked. The instance lets go of the record
// before it is deleted, so it is not left pointing at freed memory.
void Physics_UnrootInstance(QVObjectBase* object) {
    CInstance* instance = static_cast<CInstance*>(object);
    CPhysicsObject* record = instance->m_pPhysicsObject;
    instance->m_pPhysicsObject = nullptr;
    delete record;
}

// --- the physics record ------------------------------------------------------------------------

CPhysicsObject::CPhysicsObject(CPhysicsWorld* world, b2Body* body, float offsetX, float offsetY, std::int32_t slot)
    : m_pWorld(world),
      m_pBody(body),
      m_offsetX(offsetX),
      m_offsetY(offsetY),
      m_previousX(body ? body->GetPosition().x : 0),
      m_previousY(body ? body->GetPosition().y : 0),
      m_categorySlot(slot) {}

// Hands the body back to the world, which also clears its contacts and joints; the instance's own
// pointer must be reset by whoever deletes the record.
CPhysicsObject::~CPhysicsObject() {
    if (m_pWorld) m_pWorld->DestroyBody(this);
}
