// OBJT written by our builder and read back through the loader, and damaged entries that the
// reader must refuse with a clear message and exit status 1.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../shell/loader_test_support.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/vm/code.h"

namespace {

using namespace loadertest;

// Loaded types sit in a global table that outlasts a single test, so it is emptied here, before
// the base fixture takes down what it set up.
struct Objt : LoaderTest {
    void TearDown() override {
        Object_FreeAll();
        LoaderTest::TearDown();
    }
};

// Assembles a code entry holding a single exit instruction, enough for an event to point at.
// Failure is reported with EXPECT_TRUE because gtest's ASSERT macros return without a value and so
// cannot be used in a function that returns one.
databuild::Code Exit(const std::string& name) {
    databuild::Code c;
    c.name = name;
    std::string error;
    EXPECT_TRUE(databuild::AssembleCode("exit.i", &c, &error)) << error;
    return c;
}

// Three levels with events, a hole and physics settings in every field.
databuild::Project Game() {
    // An entry's place in codes is the index the events below refer to: 0 is the Step code, 1 the
    // Create code.
    databuild::Project p;
    p.codes.push_back(Exit("gml_Object_obj_base_Step_0"));
    p.codes.push_back(Exit("gml_Object_obj_kid_Create_0"));
    databuild::Object base;
    base.name = "obj_base";
    base.sprite = 5;
    base.depth = -10;
    base.solid = base.persistent = true;
    base.mask = 2;
    base.physics = base.sensor = base.kinematic = true;
    base.awake = false;
    base.shape = 2;
    base.group = 4;
    base.density = 0.75f;
    base.restitution = 0.25f;
    base.linearDamping = 0.5f;
    base.angularDamping = 0.125f;
    base.friction = 0.625f;
    // Three x, y pairs, which the loader stores as one flat list of six floats.
    base.points = {{0, 0}, {16, 0}, {16, 8}};
    // An event is given as type, subtype and code index, with -1 for no code. The collision's
    // subtype 2 is the slot of the other object, obj_kid.
    base.events = {{eEvent_Step, 0, 0}, {eEvent_Collision, 2, -1}};
    databuild::Object hole;
    // The empty entry still takes slot 1, so obj_kid lands in slot 2 and obj_grandkid in slot 3.
    // Parent and collision indexes have to count it.
    hole.empty = true;
    databuild::Object kid;
    kid.name = "obj_kid";
    kid.parent = 0;
    kid.visible = false;
    kid.managed = true;
    // Sprite 7 with bit 31 set on top, so the loader has to split the word into index and marker.
    kid.sprite = 0x80000007u;
    kid.events = {{eEvent_Create, 0, 1}, {eEvent_Alarm, 3, -1}};
    databuild::Object grandkid;
    grandkid.name = "obj_grandkid";
    grandkid.parent = 2;
    p.objects = {base, hole, kid, grandkid};
    return p;
}

TEST_F(Objt, BuilderAndLoaderAgree) {
    LoadResult r = Load(BuildFile(Game()));
    ASSERT_TRUE(r.ok) << r.out;
    CObject* base = Object_Find(0);
    CObject* kid = Object_Find(2);
    CObject* grandkid = Object_Find(3);
    ASSERT_TRUE(base && kid && grandkid);
    EXPECT_FALSE(Object_Exists(1));
    EXPECT_STREQ(base->m_pName, "obj_base");
    EXPECT_EQ(base->m_spriteIndex, 5);
    EXPECT_EQ(base->m_depth, -10);
    EXPECT_EQ(base->m_maskIndex, 2);
    // Game never sets visible on this object, so that flag comes from the builder's default. The
    // collision flag is not one of Game's settings either; it shows up on the object whose
    // collision event is extended to a descendant.
    EXPECT_EQ(base->m_flags, eObjectFlag_Solid | eObjectFlag_Visible | eObjectFlag_Persistent | eObjectFlag_CollisionExpanded);
    EXPECT_EQ(base->m_usesPhysics, 1);
    EXPECT_TRUE(base->m_physicsSensor);
    EXPECT_TRUE(base->m_physicsKinematic);
    EXPECT_FALSE(base->m_physicsAwake);
    EXPECT_EQ(base->m_physicsShape, 2);
    EXPECT_EQ(base->m_physicsGroup, 4);
    // The five factors all differ, so two fields read in the wrong order would fail here.
    EXPECT_EQ(base->m_physicsDensity, 0.75f);
    EXPECT_EQ(base->m_physicsRestitution, 0.25f);
    EXPECT_EQ(base->m_physicsLinearDamping, 0.5f);
    EXPECT_EQ(base->m_physicsAngularDamping, 0.125f);
    EXPECT_EQ(base->m_physicsFriction, 0.625f);
    EXPECT_EQ(base->m_physicsPoints, (std::vector<float>{0, 0, 16, 0, 16, 8}));
    // The sprite word's marker bit is collected, the index keeps the rest.
    EXPECT_EQ(kid->m_spriteIndex, 7);
    EXPECT_EQ(g_ObjectState.spriteMarker, 0x80000000u);
    EXPECT_EQ(kid->m_flags & (eObjectFlag_Visible | eObjectFlag_Managed), eObjectFlag_Managed);
    EXPECT_TRUE(g_ObjectState.anyManaged);

    EXPECT_EQ(kid->m_pParent, base);
    EXPECT_EQ(grandkid->m_pParent, kid);
    EXPECT_TRUE(grandkid->IsDescendantOf(0));
    // Direct children are counted, not all descendants: obj_grandkid hangs under obj_kid.
    EXPECT_EQ(base->m_children.m_numUsed, 1);
    CEvent* step = base->FindEvent(eEvent_Step, 0);
    ASSERT_NE(step, nullptr);
    // obj_grandkid has no events of its own, so the lookup climbs through obj_kid to obj_base and
    // returns the very same event, not a copy. Its owner stays the object that defined it, here 0.
    EXPECT_EQ(grandkid->FindEvent(eEvent_Step, 0), step);
    EXPECT_EQ(step->m_owner, 0);
    ASSERT_NE(step->m_code, nullptr);
    EXPECT_EQ(step->m_code->index, 0);
    ASSERT_NE(grandkid->FindEvent(eEvent_Create, 0), nullptr);
    EXPECT_EQ(grandkid->FindEvent(eEvent_Create, 0)->m_owner, 2);
    EXPECT_EQ(grandkid->FindEvent(eEvent_Create, 0)->m_code->index, 1);
    // Code index -1 still creates the event; it just carries no code.
    EXPECT_EQ(kid->FindEvent(eEvent_Alarm, 3)->m_code, nullptr);
    // The collision with obj_kid also serves its child.
    EXPECT_EQ(base->FindEvent(eEvent_Collision, 3), base->FindEvent(eEvent_Collision, 2));

    // The load-time internal type follows the entries.
    EXPECT_EQ(g_ObjectState.internalIndex, 4);
    EXPECT_STREQ(Object_GetName(4), "__QVInternalObject__4");
    EXPECT_EQ(g_ObjectState.count, 5);
    EXPECT_EQ(Object_FindByName("obj_grandkid"), 3);
}

// Loads the same objects under three format versions. At 5 the physics settings stay off; at 8
// they load, but friction and awake come out as 0.2 and true whatever Game says; at 9 Game's own
// 0.625 and false arrive.
TEST_F(Objt, PhysicsFieldsFollowTheFormatVersion) {
    struct Case {
        int version;
        bool physics;
        float friction;
        bool awake;
    } cases[] = {{5, false, 0, false}, {8, true, 0.2f, true}, {9, true, 0.625f, false}};
    for (const Case& c : cases) {
        ResetLoader();
        databuild::Project p = Game();
        p.codes.clear();
        // Events go together with the codes, because an event whose code index names no entry
        // makes the load fail.
        for (auto& o : p.objects) o.events.clear();
        p.header.bytecodeVersion = c.version;
        LoadResult r = Load(BuildFile(p));
        ASSERT_TRUE(r.ok) << c.version << r.out;
        CObject* base = Object_Find(0);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->m_usesPhysics, c.physics ? 1 : 0) << c.version;
        EXPECT_EQ(base->m_physicsPoints.size(), c.physics ? 6u : 0u) << c.version;
        EXPECT_EQ(base->m_physicsFriction, c.friction) << c.version;
        EXPECT_EQ(base->m_physicsAwake, c.awake) << c.version;
        // Parent links must come out right in all three versions, whether or not the physics
        // settings are loaded.
        EXPECT_EQ(Object_Find(3)->m_pParent, Object_Find(2)) << c.version;
    }
}

// Builds one good file, then overwrites a single 32-bit word per case in a fresh copy, so a
// refusal can be traced to that word alone.
TEST_F(Objt, DamagedEntriesAreRefused) {
    databuild::Layout layout;
    const std::vector<std::uint8_t> good = BuildFile(Game(), &layout);
    const std::uint32_t body = layout.chunkBody["OBJT"];
    const std::uint32_t end = body + layout.chunkSize["OBJT"];
    const std::uint32_t entry = layout.objectEntry[0];
    // From here the offsets stored in the file are followed. The type table and each event list
    // start with a count, hence the + 4 before the first offset. An event has its action count at
    // 4 and its first action's offset at 8.
    const std::uint32_t types = layout.objectEventTypes[0];
    const std::uint32_t stepList = Word(good, types + 4 + 4 * eEvent_Step);
    const std::uint32_t stepEvent = Word(good, stepList + 4);
    const std::uint32_t action = Word(good, stepEvent + 8);
    const auto size = static_cast<std::uint32_t>(good.size());
    // Counts are reported as signed numbers, so 0xFFFFFFFE must appear as -2. An entry at end - 8
    // starts inside the chunk but has just 8 bytes left, which tests the entry's extent as well as
    // its start.
    struct Case {
        const char* what;
        std::uint32_t at;
        std::uint32_t value;
        const char* message;
    } cases[] = {
        {"object count", body, 0x10000000u, "a count of 268435456 does not fit its chunk"},
        {"entry outside the chunk", body + 4, size + 64, "lies outside its chunk"},
        {"entry too short", body + 4, end - 8, "lies outside its chunk"},
        {"name outside the file", entry, size + 4, "object 0: a text at"},
        {"point count", entry + 68, 1000000, "object 0: its shape point count 1000000 does not fit the chunk"},
        {"negative point count", entry + 68, 0xFFFFFFFFu, "object 0: its shape point count -1"},
        {"event-type count", types, 0x7FFFFFFFu, "object 0: its event-type count 2147483647 does not fit"},
        {"event list outside", types + 4 + 4 * eEvent_Step, end + 4, "object 0: event list 3:"},
        {"event count", stepList, 5000000, "object 0: event list 3: a count of 5000000 does not fit its chunk"},
        {"event entry outside", stepList + 4, size, "object 0: event list 3: entry 0"},
        {"negative action count", stepEvent + 4, 0xFFFFFFFEu, "object 0: an event's action count -2"},
        {"action outside", stepEvent + 8, end - 16, "object 0: an event's action at"},
        {"code index", action + 32, 7, "object 0: event code index 7 names no code entry"},
    };
    for (const Case& c : cases) {
        ResetLoader();
        std::vector<std::uint8_t> bad = good;
        PutWord(&bad, c.at, c.value);
        LoadResult r = Load(bad);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(g_exitStatus, 1) << c.what;
        EXPECT_NE(r.out.find("OBJT chunk: "), std::string::npos) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
        // Nothing half-loaded stays behind.
        EXPECT_EQ(Object_Find(0), nullptr) << c.what;
        // Zero also rules out the internal type, which a successful load adds after the entries.
        EXPECT_EQ(g_ObjectState.count, 0) << c.what;
    }
}

TEST_F(Objt, ParentLoopsAreRefused) {
    // Two types naming each other, and a type that is its own parent behind a sound one.
    const std::vector<std::vector<std::int32_t>> parents = {{1, 0}, {-1, 1}};
    // In the first set object 0 leads to 1 and back, and is reported first. In the second, object
    // 0 has no parent and passes, so the message must name object 1.
    const char* messages[] = {"OBJT chunk: object 0: its parent chain loops", "OBJT chunk: object 1: its parent chain loops"};
    for (std::size_t c = 0; c < parents.size(); ++c) {
        ResetLoader();
        databuild::Project p;
        for (std::int32_t parent : parents[c]) {
            databuild::Object o;
            // The size before the push is the object's own index, giving obj_0 and obj_1.
            o.name = "obj_" + std::to_string(p.objects.size());
            o.parent = parent;
            p.objects.push_back(o);
        }
        LoadResult r = Load(BuildFile(p));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(g_exitStatus, 1);
        EXPECT_NE(r.out.find(messages[c]), std::string::npos) << r.out;
    }
}

}  // namespace
