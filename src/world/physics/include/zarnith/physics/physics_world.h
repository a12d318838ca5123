// A room's rigid-body world over Box2D: the per-frame step in place of the ordinary motion pass,
// the contacts it records turned into Collision events both ways, and the physics record that
// links an instance to its body.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zarnith/physics/physics_particle_system.h"

class CInstance;
class CPhysicsWorld;
struct CPhysicsJoint;
enum ePhysicsJointKind : std::int32_t;

// Our filter beside each Box2D fixture (its user data): Box2D keeps 16-bit categories, a room
// has 32 category slots.
struct SPhysicsFixture {
    std::uint32_t category = 0;  // this fixture's category bits
    std::uint32_t mask = 0;      // categories it collides with
    std::int16_t group = 0;      // shared positive group: always collide, negative: never
    std::int32_t id = -1;        // the per-instance fixture id, -1 until bound
    std::vector<b2Fixture*> parts;  // the library fixtures: one, or a chain's edges
};

class CPhysicsFixture;

// The physics record of an instance: its body and where the instance sits on it.
class CPhysicsObject {
public:
    CPhysicsObject(CPhysicsWorld* world, b2Body* body, float offsetX, float offsetY, std::int32_t slot);
    // Destroys the body (its joints and fixtures) in the record's own world.
    ~CPhysicsObject();
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;

    // Takes the next fixture id; the record is kept under it when its fixtures are on this body.
    std::int32_t AddFixture(std::unique_ptr<SPhysicsFixture> record);
    SPhysicsFixture* FindFixture(std::int32_t id) const;

    // Forces and impulses at points in library units; only dynamic bodies take them.
    void ApplyForce(float x, float y, float fx, float fy);
    void ApplyImpulse(float x, float y, float ix, float iy);
    void ApplyLocalForce(float x, float y, float fx, float fy);
    void ApplyLocalImpulse(float x, float y, float ix, float iy);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);
    void SetLinearVelocity(float x, float y);
    void SetAngularVelocity(float degreesPerSecond);
    void SetPosition(float x, float y);
    void SetRotation(float degrees);
    void SetMassData(float mass, float x, float y, float inertia);
    float GetDensity(std::int32_t id) const;
    float GetFriction(std::int32_t id) const;
    float GetRestitution(std::int32_t id) const;
    void SetDensity(std::int32_t id, float density);
    void SetFriction(std::int32_t id, float friction);
    void SetRestitution(std::int32_t id, float restitution);
    bool RemoveFixture(std::int32_t id);

    CPhysicsWorld* m_pWorld;                               // the world that owns the body
    b2Body* m_pBody;                                       // the body, null once detached
    float m_offsetX, m_offsetY;                            // instance origin in the body frame, pixels
    float m_previousX, m_previousY;                        // body position before the last step, metres
    std::int32_t m_categorySlot;                           // collision-category slot, -1 for none
    std::int32_t m_nextFixtureId = 0;                      // id of the next bound fixture
    std::unordered_map<std::int32_t, std::unique_ptr<SPhysicsFixture>> m_fixtures;  // bound fixtures by id
};

// One pair of fixtures touching during a frame, with up to eight manifolds from its sub-steps.
struct SPhysicsContact {
    static constexpr int kMaxManifolds = 8;
    std::int32_t manifoldCount = 0;
    const SPhysicsFixture* fixtureA = nullptr;  // our records: a chain's edges share one
    const SPhysicsFixture* fixtureB = nullptr;
    b2Fixture* libraryA = nullptr;              // null once that fixture is removed
    b2Fixture* libraryB = nullptr;
    b2Manifold manifolds[kMaxManifolds];
    b2WorldManifold worldManifolds[kMaxManifolds];

    std::int32_t GetPointCount(CInstance* instance) const;
    // Point i in pixels and the normal of its manifold; false past the last point.
    bool GetPoint(CInstance* instance, std::int32_t i, float scale, float* x, float* y) const;
    bool GetNormal(CInstance* instance, std::int32_t i, float* x, float* y) const;
    bool Involves(CInstance* instance) const;
};

class CPhysicsWorld {
public:
    static constexpr int kCategorySlots = 32;
    // Caps on unchecked settings: library steps of one frame and solver iterations.
    static constexpr int kMaxStepsPerFrame = 1000;
    static constexpr int kMaxIterations = 1000;

    CPhysicsWorld(float scale, std::int32_t updateSpeed);
    // A room copy's world: speed, iterations, scale and gravity only.
    explicit CPhysicsWorld(const CPhysicsWorld& source);
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;
    ~CPhysicsWorld();

    // One frame: path motion, sub-steps, sync to instances, collision events. `firstInstance`
    // is the room's active list.
    void Update(std::int32_t roomSpeed, bool anyPath, CInstance* firstInstance);
    void SetGravity(float x, float y);

    void PushContact(b2Contact* contact);
    SPhysicsContact* PopContact();
    // Forgets a fixture in every recorded contact (removal, body teardown).
    void ClearContactFixture(const b2Fixture* fixture);
    void ClearContactBody(const b2Body* body);
    const SPhysicsContact* GetCurrentContact(CInstance* instance) const;

    // Destroys the body of a record (its joints first) and detaches it.
    void DestroyBody(CPhysicsObject* record);
    // Binds a definition to an instance: a fixture on its body, the body made first when it has
    // none. Returns the instance's fixture id, or -1.
    std::int32_t BindFixture(CPhysicsFixture* fixture, CInstance* instance, float offsetX, float offsetY, bool keepOffset);
    // The collision-category slot of an object (its partners' slots learn of it), or -1.
    std::int32_t GetCollisionCategory(std::int32_t objectIndex);
    // Whether the instance's fixtures placed at (x, y, angle) overlap the other's body.
    bool TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle);
    // Every fixture of a body with a slot takes its slot's bits again.
    void RefreshFilters();
    // Makes a joint (waking both bodies) and records it under the next joint id.
    CPhysicsJoint* CreateJoint(const b2JointDef& def, ePhysicsJointKind kind);
    // Destroys a joint of any world by id, gear joints over it first; false for an unknown id.
    bool DestroyJoint(std::int32_t id);
    b2World* Library() { return m_world.get(); }
    std::int32_t ContactCount() const { return m_contactCount; }

    struct SCategorySlot {
        std::int32_t objectIndex = -1;  // -1 when free
        std::uint32_t category = 0;
        std::uint32_t mask = 0;
    };

    float m_scale;                   // metres per pixel
    std::int32_t m_updateSpeed;      // library steps per second
    std::int32_t m_iterations = 10;  // velocity and position iterations of each step
    bool m_paused = false;
    SCategorySlot m_slots[kCategorySlots];
    bool m_warnedSteps = false;      // the sub-step cap was reported once
    bool m_warnedIterations = false;  // the iteration cap was reported once
    CParticleSystem m_particles;     // stepped just before each library step

private:
    class CContactListener;
    class CContactFilter;
    void Init();
    void SyncInstances();
    void DispatchContacts();

    std::vector<SPhysicsContact> m_contacts;  // the contact stack; popped entries stay readable until the next push
    std::int32_t m_contactCount = 0;          // entries in use
    // The stack entry of each fixture pair (the lower address first), so a push finds its
    // entry without a walk; checked against the entry, which may have been popped or cleared.
    struct SPairHash {
        std::size_t operator()(const std::pair<const void*, const void*>& p) const {
            return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
        }
    };
    std::unordered_map<std::pair<const void*, const void*>, std::int32_t, SPairHash> m_contactIndex;
    const SPhysicsContact* m_current = nullptr;  // the entry whose events are being dispatched
    std::unique_ptr<b2World> m_world;
    std::unique_ptr<CContactListener> m_listener;
    std::unique_ptr<CContactFilter> m_filter;
};

// What the physics worlds read of the game outside them; the shell keeps it current.
struct SPhysicsSettings {
    float gameSpeed = 0;      // frames per second of the game frame timer
    bool debugChecks = false;  // "-debug": a refused library call raises its reason
};
extern SPhysicsSettings g_PhysicsSettings;

// The frame rate worlds step against: the game speed in a layer game, else the room speed.
std::int32_t Physics_FrameRate(std::int32_t roomSpeed);

class QVObjectBase;
// The hook run when an instance leaves the root container: its record and body go.
void Physics_UnrootInstance(QVObjectBase* instance);

// The fixture record of a Box2D fixture.
inline SPhysicsFixture* Physics_FixtureRecord(const b2Fixture* fixture) {
    return fixture ? reinterpret_cast<SPhysicsFixture*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer) : nullptr;
}
inline CInstance* Physics_BodyInstance(const b2Body* body) {
    return body ? reinterpret_cast<CInstance*>(const_cast<b2Body*>(body)->GetUserData().pointer) : nullptr;
}
