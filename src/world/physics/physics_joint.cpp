/*
 * Pairs script-side ids with Box2D joints and maps numbered properties onto the calls of each
 * joint type. CreateJoint makes the Box2D joint and files a record for it; DestroyJoint frees
 * both, and PhysicsJoint_ForgetWorld drops the records of a whole world. The record's m_kind
 * decides which Box2D class m_pJoint is cast to, so the two must agree. Springs are kept on the
 * record as frequency and damping ratio, and ApplySpring turns them into the stiffness and damping
 * Box2D works with whenever one of them, or a distance joint's length, changes.
 */
#include "zarnith/physics/physics_joint.h"

#include <cfloat>
#include <memory>
#include <unordered_map>
#include <vector>

#include "zarnith/physics/physics_checks.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// The table owns the records, while the b2Joint behind each belongs to its b2World.
struct SJointTable {
    std::int32_t lastId = 0;  // ids count from 1 across rooms
    std::unordered_map<std::int32_t, std::unique_ptr<CPhysicsJoint>> byId;
};
SJointTable& Table() {
    static SJointTable table;
    return table;
}

// Box2D multiplies a joint's impulse by this factor, so without a world, or at speed 0, the force
// and torque readings come out as 0 instead of dividing by zero.
float InverseStep(const CPhysicsWorld* world) {
    return world && world->m_updateSpeed != 0 ? 1.0f / static_cast<float>(world->m_updateSpeed) : 0.0f;
}
const CPhysicsWorld* RoomWorld() { return Run_Room ? Run_Room->m_pPhysicsWorld : nullptr; }

// Box2D leaves sleeping bodies out of its simulation, so both ends are woken for a changed motor
// to act on them.
void WakeBodies(b2Joint* joint) {
    joint->GetBodyA()->SetAwake(true);
    joint->GetBodyB()->SetAwake(true);
}

}  // namespace

CPhysicsJoint* PhysicsJoint_Find(std::int32_t id) {
    auto it = Table().byId.find(id);
    return it == Table().byId.end() ? nullptr : it->second.get();
}

// Walks the whole table, as records are keyed by id and not by joint. Gives null for a joint that
// has no record.
CPhysicsJoint* PhysicsJoint_FindByLibraryJoint(const b2Joint* joint) {
    for (auto& [id, record] : Table().byId)
        if (record->m_pJoint == joint) return record.get();
    return nullptr;
}

// Files a joint that already exists. A kind that does not fit the joint's real type would make the
// casts in the methods below undefined.
CPhysicsJoint* PhysicsJoint_Add(CPhysicsWorld* world, b2Joint* joint, ePhysicsJointKind kind) {
    auto record = std::make_unique<CPhysicsJoint>();
    record->m_pWorld = world;
    record->m_pJoint = joint;
    // Raised before use, so no joint gets id 0.
    record->m_id = ++Table().lastId;
    record->m_kind = kind;
    CPhysicsJoint* made = record.get();
    Table().byId[made->m_id] = std::move(record);
    return made;
}

// Makes no Box2D calls, because destroying a b2World frees its joints. The records hold a bare
// pointer to the world, so they must not outlive it.
void PhysicsJoint_ForgetWorld(const CPhysicsWorld* world) {
    std::erase_if(Table().byId, [world](const auto& entry) { return entry.second->m_pWorld == world; });
}

CPhysicsJoint* CPhysicsWorld::CreateJoint(const b2JointDef& def, ePhysicsJointKind kind) {
    // Box2D cannot add joints while it is stepping, for instance from inside a contact callback;
    // the caller gets null then.
    if (!Physics_CheckUnlocked(m_world.get())) return nullptr;
    def.bodyA->SetAwake(true);
    def.bodyB->SetAwake(true);
    // Box2D copies what it needs from the definition, so def may be a temporary of the caller.
    return PhysicsJoint_Add(this, m_world->CreateJoint(&def), kind);
}

// Works on the world stored in the record, which need not be the one it is called on. Returns
// false for an unknown id or a locked world, before anything has changed.
bool CPhysicsWorld::DestroyJoint(std::int32_t id) {
    CPhysicsJoint* record = PhysicsJoint_Find(id);
    if (!record) return false;
    if (!Physics_CheckUnlocked(record->m_pWorld->m_world.get())) return false;
    // A gear over this joint goes first: Box2D would keep it pointing at the freed joint.
    std::vector<std::int32_t> gears;
    // Ids are gathered first because destroying a gear erases from this same table, which would
    // break the loop's iterator.
    for (auto& [gearId, gear] : Table().byId) {
        if (gear->m_kind != ePhysicsJoint_Gear || gear->m_pWorld != record->m_pWorld) continue;
        auto* g = static_cast<b2GearJoint*>(gear->m_pJoint);
        if (g->GetJoint1() == record->m_pJoint || g->GetJoint2() == record->m_pJoint) gears.push_back(gearId);
    }
    // The recursion goes one level deep: Box2D gears join revolute and prismatic joints, so no
    // gear hangs on another gear. The record pointer stays good, as only other entries are erased.
    for (std::int32_t gearId : gears) DestroyJoint(gearId);
    record->m_pWorld->m_world->DestroyJoint(record->m_pJoint);
    // Frees the record itself, so it has to come after the last use of record.
    Table().byId.erase(id);
    return true;
}

void CPhysicsJoint::EnableMotor(bool enable) {
    switch (m_kind) {
    case ePhysicsJoint_Revolute:
        WakeBodies(m_pJoint);
        static_cast<b2RevoluteJoint*>(m_pJoint)->EnableMotor(enable);
        break;
    case ePhysicsJoint_Prismatic:
        WakeBodies(m_pJoint);
        static_cast<b2PrismaticJoint*>(m_pJoint)->EnableMotor(enable);
        break;
    case ePhysicsJoint_Wheel:
        WakeBodies(m_pJoint);
        static_cast<b2WheelJoint*>(m_pJoint)->EnableMotor(enable);
        break;
    default:
        break;
    }
}

// Stiffness is mass times the square of 2 pi times the frequency. Two bodies of mass 4 have a
// shared mass of 2, so 1 Hz at damping ratio 0.5 gives a stiffness of about 79 and a damping of
// about 12.6. The result holds for the masses at the time of the call and does not follow later
// changes. At frequency 0 both stay 0, which Box2D treats as rigid for a weld.
void CPhysicsJoint::ApplySpring() {
    float stiffness = 0, damping = 0;
    b2Body* a = m_pJoint->GetBodyA();
    b2Body* b = m_pJoint->GetBodyB();
    switch (m_kind) {
    case ePhysicsJoint_Distance: {
        auto* j = static_cast<b2DistanceJoint*>(m_pJoint);
        if (m_frequency > 0) {
            b2LinearStiffness(stiffness, damping, m_frequency, m_dampingRatio, a, b);
            // A spring needs room to stretch and shrink, so the bounds a rigid joint had are
            // opened.
            j->SetMinLength(0);
            j->SetMaxLength(FLT_MAX);
        } else {
            // Box2D clamps each bound by the other: open the maximum first.
            j->SetMaxLength(FLT_MAX);
            // Going from length 5 to 8, the minimum could not pass the old maximum of 5 had it not
            // been opened. Equal bounds then hold the joint as a rigid rod.
            j->SetMinLength(j->GetLength());
            j->SetMaxLength(j->GetLength());
        }
        j->SetStiffness(stiffness);
        j->SetDamping(damping);
        break;
    }
    case ePhysicsJoint_Wheel:
        if (m_frequency > 0) b2LinearStiffness(stiffness, damping, m_frequency, m_dampingRatio, a, b);
        static_cast<b2WheelJoint*>(m_pJoint)->SetStiffness(stiffness);
        static_cast<b2WheelJoint*>(m_pJoint)->SetDamping(damping);
        break;
    case ePhysicsJoint_Weld:
        // A weld springs in rotation, so the stiffness comes from the bodies' moments of inertia
        // and not from their masses.
        if (m_frequency > 0) b2AngularStiffness(stiffness, damping, m_frequency, m_dampingRatio, a, b);
        static_cast<b2WeldJoint*>(m_pJoint)->SetStiffness(stiffness);
        static_cast<b2WeldJoint*>(m_pJoint)->SetDamping(damping);
        break;
    default:
        break;
    }
}

// An unknown id, or one the joint's kind does not have, reads as 0, so 0 alone does not tell a
// missing property from a real zero.
float CPhysicsJoint::GetValue(std::int32_t valueId) const {
    const float scale = m_pWorld->m_scale;
    // Brings library lengths back to room units: at scale 0.1 an anchor at 3.2 reads as 32. A
    // scale of 0 gives 0 for them.
    const float inverse = scale != 0 ? 1.0f / scale : 0.0f;
    b2Joint* j = m_pJoint;
    switch (valueId) {
    case 0: return j->GetAnchorA().x * inverse;
    case 1: return j->GetAnchorA().y * inverse;
    case 2: return j->GetAnchorB().x * inverse;
    case 3: return j->GetAnchorB().y * inverse;
    // The reaction values take their step from the running room's world, while the motor values
    // below use the joint's own.
    case 4: return j->GetReactionForce(InverseStep(RoomWorld())).x;
    case 5: return j->GetReactionForce(InverseStep(RoomWorld())).y;
    case 6: return j->GetReactionTorque(InverseStep(RoomWorld()));
    case 7:
        if (m_kind == ePhysicsJoint_Revolute) return static_cast<b2RevoluteJoint*>(j)->GetMotorSpeed();
        if (m_kind == ePhysicsJoint_Prismatic) return static_cast<b2PrismaticJoint*>(j)->GetMotorSpeed();
        if (m_kind == ePhysicsJoint_Wheel) return static_cast<b2WheelJoint*>(j)->GetMotorSpeed();
        return 0;
    case 8:
        if (m_kind == ePhysicsJoint_Revolute) return static_cast<b2RevoluteJoint*>(j)->GetJointAngle();
        if (m_kind == ePhysicsJoint_Weld) return static_cast<b2WeldJoint*>(j)->GetReferenceAngle();
        return 0;
    case 9:
        if (m_kind == ePhysicsJoint_Revolute) return static_cast<b2RevoluteJoint*>(j)->GetMotorTorque(InverseStep(m_pWorld));
        if (m_kind == ePhysicsJoint_Wheel) return static_cast<b2WheelJoint*>(j)->GetMotorTorque(InverseStep(m_pWorld));
        return 0;
    case 10:
        if (m_kind == ePhysicsJoint_Revolute) return static_cast<b2RevoluteJoint*>(j)->GetMaxMotorTorque();
        if (m_kind == ePhysicsJoint_Wheel) return static_cast<b2WheelJoint*>(j)->GetMaxMotorTorque();
        return 0;
    case 11:
        if (m_kind == ePhysicsJoint_Prismatic) return static_cast<b2PrismaticJoint*>(j)->GetJointTranslation() * inverse;
        if (m_kind == ePhysicsJoint_Wheel) return static_cast<b2WheelJoint*>(j)->GetJointTranslation() * inverse;
        return 0;
    case 12:
        if (m_kind == ePhysicsJoint_Prismatic) return static_cast<b2PrismaticJoint*>(j)->GetJointSpeed();
        if (m_kind == ePhysicsJoint_Wheel) return static_cast<b2WheelJoint*>(j)->GetJointAngularSpeed();
        return 0;
    case 13:
        return m_kind == ePhysicsJoint_Prismatic ? static_cast<b2PrismaticJoint*>(j)->GetMotorForce(InverseStep(m_pWorld)) : 0;
    case 14:
        return m_kind == ePhysicsJoint_Prismatic ? static_cast<b2PrismaticJoint*>(j)->GetMaxMotorForce() : 0;
    case 15:
        if (m_kind == ePhysicsJoint_Distance) return static_cast<b2DistanceJoint*>(j)->GetLength() * inverse;
        if (m_kind == ePhysicsJoint_Pulley) return static_cast<b2PulleyJoint*>(j)->GetLengthA() * inverse;
        return 0;
    case 16:
        return m_kind == ePhysicsJoint_Pulley ? static_cast<b2PulleyJoint*>(j)->GetLengthB() * inverse : 0;
    // Read from the record, because Box2D holds just the stiffness and damping derived from them.
    case 17:
    case 18:
        if (m_kind == ePhysicsJoint_Distance || m_kind == ePhysicsJoint_Wheel || m_kind == ePhysicsJoint_Weld)
            return valueId == 17 ? m_dampingRatio : m_frequency;
        return 0;
    case 19:
        // Box2D keeps angles in radians, while limits are read and set here in degrees.
        return m_kind == ePhysicsJoint_Revolute ? static_cast<b2RevoluteJoint*>(j)->GetLowerLimit() * 180.0f / kPi : 0;
    case 20:
        return m_kind == ePhysicsJoint_Revolute ? static_cast<b2RevoluteJoint*>(j)->GetUpperLimit() * 180.0f / kPi : 0;
    case 21:
        return m_kind == ePhysicsJoint_Revolute && static_cast<b2RevoluteJoint*>(j)->IsLimitEnabled() ? 1 : 0;
    case 22:
        // A rope is a Box2D distance joint whose maximum length is the rope's length.
        return m_kind == ePhysicsJoint_Rope ? static_cast<b2DistanceJoint*>(j)->GetMaxLength() * inverse : 0;
    case 23:
        return m_kind == ePhysicsJoint_Friction ? static_cast<b2FrictionJoint*>(j)->GetMaxTorque() : 0;
    case 24:
        return m_kind == ePhysicsJoint_Friction ? static_cast<b2FrictionJoint*>(j)->GetMaxForce() : 0;
    default:
        return 0;
    }
}

// Infinite and NaN values are refused before reaching Box2D. Ids that can only be read, such as
// anchors and reactions, fall through to the default and change nothing.
void CPhysicsJoint::SetValue(std::int32_t valueId, float value) {
    if (!Physics_CheckFinite({value})) return;
    b2Joint* j = m_pJoint;
    switch (valueId) {
    case 7:
        // Tested before WakeBodies, so a kind without a motor does not get its bodies woken for
        // nothing.
        if (m_kind != ePhysicsJoint_Revolute && m_kind != ePhysicsJoint_Prismatic && m_kind != ePhysicsJoint_Wheel) return;
        WakeBodies(j);
        if (m_kind == ePhysicsJoint_Revolute) static_cast<b2RevoluteJoint*>(j)->SetMotorSpeed(value);
        if (m_kind == ePhysicsJoint_Prismatic) static_cast<b2PrismaticJoint*>(j)->SetMotorSpeed(value);
        if (m_kind == ePhysicsJoint_Wheel) static_cast<b2WheelJoint*>(j)->SetMotorSpeed(value);
        return;
    case 10:
        if (m_kind == ePhysicsJoint_Revolute) static_cast<b2RevoluteJoint*>(j)->SetMaxMotorTorque(value);
        if (m_kind == ePhysicsJoint_Wheel) static_cast<b2WheelJoint*>(j)->SetMaxMotorTorque(value);
        return;
    case 14:
        if (m_kind == ePhysicsJoint_Prismatic) static_cast<b2PrismaticJoint*>(j)->SetMaxMotorForce(value);
        return;
    case 15:
        if (m_kind == ePhysicsJoint_Distance) {
            static_cast<b2DistanceJoint*>(j)->SetLength(value);
            // A rigid joint is held by its length bounds, which still have the old length until
            // ApplySpring pins them again.
            ApplySpring();
        }
        return;
    case 17:
    case 18:
        if (m_kind != ePhysicsJoint_Distance && m_kind != ePhysicsJoint_Wheel && m_kind != ePhysicsJoint_Weld) return;
        (valueId == 17 ? m_dampingRatio : m_frequency) = value;
        // Both spring numbers are recomputed from the stored pair, so damping ratio and frequency
        // can be set in either order.
        ApplySpring();
        return;
    case 19:
    case 20: {
        if (m_kind != ePhysicsJoint_Revolute) return;
        auto* r = static_cast<b2RevoluteJoint*>(j);
        const float radians = value * kPi / 180.0f;
        // One limit arrives at a time and the other is read back from the joint in radians, so the
        // new one is converted before they are compared.
        const float lower = valueId == 19 ? radians : r->GetLowerLimit();
        const float upper = valueId == 20 ? radians : r->GetUpperLimit();
        // To move limits of 0 and 45 degrees to 90 and 120, the upper has to be set first: a lower
        // of 90 against the old upper of 45 is refused.
        if (!Physics_Check(lower <= upper, L"The lower limit must not be above the upper limit:")) return;
        r->SetLimits(lower, upper);
        return;
    }
    case 21:
        // The switch arrives as a number, and above one half counts as on.
        if (m_kind == ePhysicsJoint_Revolute) static_cast<b2RevoluteJoint*>(j)->EnableLimit(value > 0.5f);
        return;
    case 22:
        if (m_kind == ePhysicsJoint_Rope) static_cast<b2DistanceJoint*>(j)->SetMaxLength(value);
        return;
    case 23:
    case 24:
        // The kind is tested first, so a negative value for another kind of joint is ignored
        // without a complaint.
        if (m_kind != ePhysicsJoint_Friction) return;
        if (!Physics_Check(value >= 0, L"The friction joint's force and torque must not be negative:")) return;
        if (valueId == 23) static_cast<b2FrictionJoint*>(j)->SetMaxTorque(value);
        if (valueId == 24) static_cast<b2FrictionJoint*>(j)->SetMaxForce(value);
        return;
    default:
        return;
    }
}
