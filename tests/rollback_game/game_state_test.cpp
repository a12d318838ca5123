// Saved game states: the exact bytes of hand-written golden blobs, save, change and load in a
// room of managed and unmanaged instances, damaged states refused, and the desync reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../world/vm/vm_test_support.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rollback_game/game_state.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/array.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/errors.h"

namespace {

// Little-endian fields, written the way the format's tables list them.
struct Golden {
    std::vector<std::uint8_t> bytes;
    template <typename T>
    void Put(T v) {
        std::uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        bytes.insert(bytes.end(), b, b + sizeof(T));
    }
    void U8(std::uint8_t v) { Put(v); }
    void S16(std::int16_t v) { Put(v); }
    void S32(std::int32_t v) { Put(v); }
    void U32(std::uint32_t v) { Put(v); }
    void U64(std::uint64_t v) { Put(v); }
    void F32(float v) { Put(v); }
    void F64(double v) { Put(v); }
    void Str(const char* s) { bytes.insert(bytes.end(), s, s + std::strlen(s) + 1); }
};

RValue Obj(QVObjectBase* o) {
    RValue v = RValue_Undefined();
    v.pObj = o;
    v.kind = eRValueKind_object;
    return v;
}
RValue Ref(std::int32_t id) {
    RValue v;
    v.v64 = static_cast<std::int64_t>(0x7FF8000000000000ull | static_cast<std::uint64_t>(static_cast<std::int64_t>(id)));
    v.flags = 0;
    v.kind = eRValueKind_ref;
    return v;
}
RValue Raw(std::uint32_t kind, std::int64_t payload) {
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
}

void TestFunction(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Undefined(); }

std::vector<std::string> g_events;  // "<event type> <instance id>" of the logging event code
void LogEvent(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    g_events.push_back(std::to_string(g_CurrentEvent.type) + " " + std::to_string(self->i_id));
    result = RValue_Undefined();
}

SRandomState SomeRandom() {
    SRandomState r{};
    for (int i = 0; i < 16; ++i) r.state[i] = 0x1000u + static_cast<std::uint32_t>(i);
    r.index = 3;
    r.seed = 99;
    return r;
}

struct GameStateTest : ::testing::Test {
    std::unique_ptr<TestWorld> world;
    std::vector<std::unique_ptr<TestCode>> codes;
    std::vector<CEvent*> events;
    std::int32_t newRoom = -1;

    void SetUp() override {
        StartTestRuntime();
        EnsureBuiltin("log_event", LogEvent, 0);
        g_ErrorState = SErrorState{};
        g_RollbackGate = SRollbackGate{};
        g_InstanceLife = SInstanceLifeState{};
        g_CurrentEvent = SCurrentEvent{};
        g_EventDispatch.newRoomCode = &newRoom;
        g_events.clear();
        Room_SetLastInstanceID(100000);
        world = std::make_unique<TestWorld>();
        // obj_a and obj_b are managed (Clean Up and Destroy log themselves); obj_plain is not.
        for (int index : {0, 1}) {
            CObject* t = world->Type(index, index == 0 ? "obj_a" : "obj_b");
            t->m_flags |= eObjectFlag_Managed;
            for (int type : {eEvent_Destroy, eEvent_CleanUp}) {
                codes.push_back(std::make_unique<TestCode>("call.i log_event argc=0\npopz.v\nexit.i", "gml_Object_t_0", 0,
                                                           nullptr, 4));
                auto* e = new CEvent();
                e->m_code = codes.back()->code;
                events.push_back(e);
                t->AddOwnEvent(type, 0, e);
            }
        }
        world->Type(2, "obj_plain");
        Object_LinkParents();
        Object_BuildEventLists();
    }
    void TearDown() override {
        std::vector<CInstance*> made;
        for (CInstance* i = world->room->m_pActiveFirst; i; i = i->m_pNext) made.push_back(i);
        for (CInstance* i : made)
            if (std::find(world->instances.begin(), world->instances.end(), i) == world->instances.end())
                world->instances.push_back(i);
        world.reset();
        for (CEvent* e : events) delete e;
        g_EventDispatch = SEventDispatchState{};
        g_InstanceLife = SInstanceLifeState{};
        g_RollbackGate = SRollbackGate{};
        g_ErrorState = SErrorState{};
    }

    CInstance* Managed(int objectIndex, int id) {
        CInstance* i = world->Make(objectIndex, id);
        i->m_Instflags |= eInstanceFlag_Managed;
        return i;
    }
    static RValue* Var(QVObjectBase* o, const char* name) { return o->GetOrCreateMapSlot(Variable_FindOrAdd(name)); }
    static RValue* Var(CInstance* i, const char* name) { return Var(AsObject(i), name); }

    SGameStateBlob Save(std::uint64_t frame = 7) {
        SGameStateBlob blob;
        const std::uint8_t inputs[2] = {0xAA, 0xBB};
        EXPECT_TRUE(GameState_Save(frame, inputs, 2, SomeRandom(), &blob));
        return blob;
    }
    bool Load(const SGameStateBlob& blob) {
        std::uint8_t inputs[2] = {};
        std::uint64_t frame = 0;
        SRandomState random{};
        const bool ok = GameState_Load(blob.bytes.data(), static_cast<std::int32_t>(blob.bytes.size()), blob.ids.data(),
                                       static_cast<std::int32_t>(blob.ids.size() * 4), inputs, 2, &frame, &random);
        if (ok) {
            EXPECT_EQ(inputs[0], 0xAA);
            EXPECT_EQ(inputs[1], 0xBB);
            EXPECT_EQ(random.seed, 99u);
        }
        return ok;
    }
};

// The framing around every instance section: the previous inputs and the random state.
void Trailer(Golden& g) {
    g.U8(0xAA);
    g.U8(0xBB);
    const SRandomState r = SomeRandom();
    for (std::uint32_t w : r.state) g.U32(w);
    g.U32(r.index);
    g.U32(r.seed);
}

TEST_F(GameStateTest, EmptyRoomIsFrameCountInputsAndRandomState) {
    world->Make(2, 100001);  // unmanaged: outside the state
    const SGameStateBlob blob = Save(7);
    Golden g;
    g.U64(7);
    g.S32(0);
    Trailer(g);
    EXPECT_EQ(blob.bytes, g.bytes);
    EXPECT_EQ(blob.bytes.size(), 8u + 4u + 2u + 72u);
    EXPECT_EQ(blob.ids, std::vector<std::int32_t>{0});
    EXPECT_EQ(blob.instanceBytes, 4);
    EXPECT_EQ(blob.instanceCount, 0);
}

// The fixed part of a record (rows 1-63) for an instance made by TestWorld and given these
// fields; rows the test does not set keep the constructor's values.
void FixedRows(Golden& g, const CInstance* i, bool path) {
    g.U32(i->m_Instflags & ~(eInstanceFlag_OnLayer | eInstanceFlag_InCollisionTree));
    g.S32(i->i_objectindex);
    g.S32(i->i_spriteindex);
    for (float f : {i->i_sequencePos, i->i_lastSequencePos, i->i_sequenceDir, i->i_imageindex, i->i_imagespeed,
                    i->i_imagescalex, i->i_imagescaley, i->i_imageangle, i->i_imagealpha})
        g.F32(f);
    g.U32(i->i_imageblend);
    g.S32(i->i_maskindex);
    for (float f : {i->i_depth, i->i_currentdepth, i->i_x, i->i_y, i->i_xstart, i->i_ystart, i->i_xprevious,
                    i->i_yprevious, i->i_direction, i->i_speed, i->i_friction, i->i_gravitydir, i->i_gravity, i->i_hspeed,
                    i->i_vspeed})
        g.F32(f);
    g.F32(i->i_bbox.left);  // left, right, top, bottom
    g.F32(i->i_bbox.right);
    g.F32(i->i_bbox.top);
    g.F32(i->i_bbox.bottom);
    g.S32((i->m_Instflags & eInstanceFlag_Persistent) ? 1 : 0);
    for (std::int32_t t : i->i_timer) g.S32(t);
    g.S32(path ? 1 : 0);
    if (path) {
        const SInstancePathTimeline& p = *i->pPath;
        g.S32(p.i_pathindex);
        for (float f : {p.i_pathposition, p.i_pathpositionprevious, p.i_pathspeed, p.i_pathscale, p.i_pathorientation})
            g.F32(f);
        g.S32(p.i_pathend);
        g.F32(p.i_pathxstart);
        g.F32(p.i_pathystart);
        g.S32(p.i_timelineindex);
        for (float f : {p.i_timelineprevposition, p.i_timelineposition, p.i_timelinespeed}) g.F32(f);
    }
    g.S32(i->m_nLayerID);
    g.S16(i->m_nMouseOver);
    g.F32(i->i_lastImageNumber);
}

TEST_F(GameStateTest, OneInstanceWithEverySavableKind) {
    const int fn = EnsureBuiltin("state_test_fn", TestFunction, 0);
    CInstance* a = Managed(0, 100001);
    CInstance* plain = world->Make(2, 100002);
    a->i_x = 12.5f;
    a->i_y = -3;
    a->SetAlarm(2, 40);
    a->m_nMouseOver = -2;
    a->i_lastImageNumber = 4;
    a->m_Instflags |= eInstanceFlag_OnLayer | eInstanceFlag_Persistent;
    a->SetPathPosition(0.25f);
    a->GetOrCreatePath()->i_pathindex = 3;

    QVObjectBase* shared = RValue_NewStruct();
    Object_InitPlainStruct(shared);
    *Var(shared, "v") = RValue_Number(3);
    QVObjectBase* cycle = RValue_NewStruct();
    Object_InitPlainStruct(cycle);
    *Var(cycle, "loop") = Obj(cycle);
    CScriptRef* unbound = JS_CreateBuiltinFunction(TestFunction, 0, false);
    unbound->m_boundSelf = RValue_Unset();
    CScriptRef* bound = JS_CreateBuiltinFunction(TestFunction, 0, false);
    bound->m_boundSelf = Obj(shared);
    RefDynamicArrayOfRValue* array = Array_Create();
    array->SetLength(2);
    RValue_SetString(&array->m_elements[1], "x");

    // Added out of order on purpose: the record lists them by slot id.
    *Var(a, "z_num") = RValue_Number(1.5);
    *Var(a, "a_str") = RValue_Undefined();
    RValue_SetString(Var(a, "a_str"), "hi");
    *Var(a, "b_bool") = Raw(eRValueKind_bool, 0);
    Var(a, "b_bool")->val = 1;
    *Var(a, "c_i32") = Raw(eRValueKind_int32, 0);
    Var(a, "c_i32")->v32 = -7;
    *Var(a, "d_i64") = Raw(eRValueKind_int64, std::int64_t{1} << 40);
    *Var(a, "e_undef") = RValue_Undefined();
    *Var(a, "f_null") = Raw(eRValueKind_null, 0);
    *Var(a, "g_shared1") = Obj(shared);
    *Var(a, "g_shared2") = Obj(shared);
    *Var(a, "h_cycle") = Obj(cycle);
    RValue* arr = Var(a, "i_arr");
    arr->pArray = array;
    arr->kind = eRValueKind_array;
    *Var(a, "j_nullarr") = Raw(eRValueKind_array, 0);
    *Var(a, "k_me") = Ref(100001);
    *Var(a, "l_plain") = Ref(100002);
    *Var(a, "m_inst") = Obj(AsObject(a));
    *Var(a, "n_unbound") = Obj(unbound);
    *Var(a, "o_bound") = Obj(bound);
    *Var(a, "p_unset") = RValue_Unset();

    const SGameStateBlob blob = Save(3);

    // The expected record, entry by entry in slot-id order, reference ids in order of first
    // occurrence.
    Golden g;
    g.U64(3);
    g.S32(1);
    FixedRows(g, a, true);
    std::map<const void*, std::int32_t> refs;
    auto header = [&](const void* o) {
        auto found = refs.find(o);
        if (found != refs.end()) {
            g.U8(1);
            g.S32(found->second);
            return true;
        }
        const auto id = static_cast<std::int32_t>(refs.size());
        refs.emplace(o, id);
        g.U8(0);
        g.S32(id);
        return false;
    };
    auto structValue = [&](QVObjectBase* o, std::function<void()> members) {
        g.U32(eRValueKind_object);
        g.S32(0);
        g.S32(OBJECT_KIND_STRUCT);
        if (header(o)) return;
        members();
    };
    auto sharedValue = [&] {
        structValue(shared, [&] {
            g.S32(1);
            g.S32(Variable_FindOrAdd("v"));
            g.U32(eRValueKind_number);
            g.F64(3);
        });
    };
    // A builtin's function object carries its "length" member.
    auto methodMembers = [&] {
        g.S32(1);
        g.S32(Variable_FindOrAdd("length"));
        g.U32(eRValueKind_number);
        g.F64(0);
    };
    std::map<std::int32_t, std::function<void()>> entries = {
        {Variable_FindOrAdd("z_num"), [&] { g.U32(0); g.F64(1.5); }},
        {Variable_FindOrAdd("a_str"), [&] { g.U32(1); g.Str("hi"); }},
        {Variable_FindOrAdd("b_bool"), [&] { g.U32(13); g.F64(1); }},
        {Variable_FindOrAdd("c_i32"), [&] { g.U32(7); g.S32(-7); }},
        {Variable_FindOrAdd("d_i64"), [&] { g.U32(10); g.U64(std::uint64_t{1} << 40); }},
        {Variable_FindOrAdd("e_undef"), [&] { g.U32(5); }},
        {Variable_FindOrAdd("f_null"), [&] { g.U32(12); }},
        {Variable_FindOrAdd("g_shared1"), sharedValue},
        {Variable_FindOrAdd("g_shared2"), sharedValue},
        {Variable_FindOrAdd("h_cycle"),
         [&] {
             structValue(cycle, [&] {
                 g.S32(1);
                 g.S32(Variable_FindOrAdd("loop"));
                 structValue(cycle, [] {});
             });
         }},
        {Variable_FindOrAdd("i_arr"),
         [&] {
             g.U32(2);
             if (header(array)) return;
             g.S32(2);
             g.U32(0);
             g.F64(0);
             g.U32(1);
             g.Str("x");
         }},
        {Variable_FindOrAdd("j_nullarr"), [&] { g.U32(2); g.U8(3); g.S32(0); }},
        {Variable_FindOrAdd("k_me"), [&] { g.U32(15); g.S32(0); }},
        {Variable_FindOrAdd("l_plain"), [&] { g.S32(5); }},
        {Variable_FindOrAdd("m_inst"), [&] { g.U32(6); g.S32(0); g.S32(OBJECT_KIND_INSTANCE); g.S32(-1); g.S32(0); }},
        {Variable_FindOrAdd("n_unbound"),
         [&] {
             g.U32(6);
             g.S32(0);
             g.S32(OBJECT_KIND_SCRIPTREF);
             if (header(unbound)) return;
             g.S32(fn);
             g.S32(0);
             methodMembers();
         }},
        {Variable_FindOrAdd("o_bound"),
         [&] {
             g.U32(6);
             g.S32(0);
             g.S32(OBJECT_KIND_SCRIPTREF);
             if (header(bound)) return;
             g.S32(fn);
             g.S32(1);
             sharedValue();
             methodMembers();
         }},
    };
    g.S32(static_cast<std::int32_t>(entries.size()));
    for (auto& [id, write] : entries) {
        g.S32(id);
        write();
    }
    Trailer(g);
    for (std::size_t k = 0; k < std::min(g.bytes.size(), blob.bytes.size()); ++k)
        ASSERT_EQ(blob.bytes[k], g.bytes[k]) << "byte " << k;
    ASSERT_EQ(blob.bytes.size(), g.bytes.size());
    EXPECT_EQ(blob.ids, (std::vector<std::int32_t>{1, 100001}));

    // Everything changes, then the load brings it back.
    a->i_x = 0;
    a->SetAlarm(2, -1);
    a->m_nMouseOver = 0;
    a->m_Instflags &= ~eInstanceFlag_Persistent;
    *Var(a, "z_num") = RValue_Number(9);
    RValue_MakeUndefined(Var(a, "g_shared2"));
    *Var(a, "k_me") = Ref(100002);
    plain->i_x = 77;
    ASSERT_TRUE(Load(blob));
    EXPECT_FLOAT_EQ(a->i_x, 12.5f);
    EXPECT_EQ(a->GetAlarm(2), 40);
    EXPECT_EQ(a->m_nMouseOver, -2);
    EXPECT_TRUE(a->m_Instflags & eInstanceFlag_Persistent);
    EXPECT_TRUE(a->m_Instflags & eInstanceFlag_OnLayer);  // kept: the layer still holds it
    EXPECT_FLOAT_EQ(plain->i_x, 77);                      // unmanaged: untouched
    EXPECT_EQ(Var(a, "z_num")->val, 1.5);
    EXPECT_STREQ(RValue_GetString(Var(a, "a_str")), "hi");
    EXPECT_EQ(Var(a, "c_i32")->v32, -7);
    EXPECT_EQ(Var(a, "k_me")->v64, Ref(100001).v64);
    EXPECT_EQ(RValue_Kind(*Var(a, "l_plain")), eRValueKind_undefined);
    QVObjectBase* s1 = Var(a, "g_shared1")->pObj;
    EXPECT_EQ(Var(a, "g_shared2")->pObj, s1);  // shared again
    EXPECT_NE(s1, shared);                      // a new struct
    EXPECT_EQ(Var(s1, "v")->val, 3);
    QVObjectBase* c = Var(a, "h_cycle")->pObj;
    EXPECT_EQ(Var(c, "loop")->pObj, c);
    RefDynamicArrayOfRValue* back = Var(a, "i_arr")->pArray;
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->m_length, 2);
    EXPECT_EQ(RValue_Kind(back->m_elements[0]), eRValueKind_number);
    EXPECT_STREQ(RValue_GetString(&back->m_elements[1]), "x");
    RefDynamicArrayOfRValue* empty = Var(a, "j_nullarr")->pArray;
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->m_length, 0);
    EXPECT_EQ(Var(a, "m_inst")->pObj, AsObject(a));
    auto* m1 = static_cast<CScriptRef*>(Var(a, "n_unbound")->pObj);
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(m1->m_nativeFunction, TestFunction);
    EXPECT_EQ(RValue_Kind(m1->m_boundSelf), eRValueKind_unset);
    auto* m2 = static_cast<CScriptRef*>(Var(a, "o_bound")->pObj);
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(m2->m_boundSelf.pObj, s1);
}

TEST_F(GameStateTest, CurvesComeBackWithTheirChannelsAndPoints) {
    CInstance* a = Managed(0, 100001);
    auto* curve = new CAnimCurve();
    curve->m_name = new char[4]{'c', 'u', 'r', 0};
    auto* channel = new CAnimCurveChannel();
    channel->m_name = new char[2]{'x', 0};
    channel->m_curveType = eCurve_Bezier;
    channel->m_iterations = 5;
    for (float x : {0.0f, 1.0f}) {
        auto* p = new CCurvePoint();
        p->m_posx = x;
        p->m_value = x * 2;
        p->m_handles[3] = 0.5f;
        channel->m_points.push_back(p);
    }
    curve->m_channels.push_back(channel);
    *Var(a, "curve") = Obj(curve);
    *Var(a, "channel") = Obj(channel);  // a channel of its own: written whole again
    const SGameStateBlob blob = Save();
    RValue_MakeUndefined(Var(a, "curve"));
    ASSERT_TRUE(Load(blob));
    auto* back = static_cast<CAnimCurve*>(Var(a, "curve")->pObj);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->m_kind, OBJECT_KIND_ANIMCURVE);
    EXPECT_STREQ(back->m_name, "cur");
    ASSERT_EQ(back->m_channels.size(), 1u);
    const CAnimCurveChannel* c = back->m_channels[0];
    EXPECT_STREQ(c->m_name, "x");
    EXPECT_EQ(c->m_curveType, eCurve_Bezier);
    EXPECT_EQ(c->m_iterations, 5);
    ASSERT_EQ(c->m_points.size(), 2u);
    EXPECT_FLOAT_EQ(c->m_points[1]->m_value, 2);
    EXPECT_FLOAT_EQ(c->m_points[1]->m_handles[3], 0.5f);
    auto* alone = static_cast<CAnimCurveChannel*>(Var(a, "channel")->pObj);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->m_points.size(), 2u);
}

TEST_F(GameStateTest, Vec3StopsTheSave) {
    CInstance* a = Managed(0, 100001);
    *Var(a, "v") = Raw(eRValueKind_vec3, 0);
    SGameStateBlob blob;
    SRandomState random{};
    EXPECT_EQ(RaisedMessage([&] { GameState_Save(0, nullptr, 0, random, &blob); }),
              "Can't serialize RValue with kind=4 (vec3).");
}

TEST_F(GameStateTest, SaveChangeLoadInARoom) {
    CInstance* a = Managed(0, 100001);
    CInstance* b = Managed(1, 100002);
    CInstance* plain = world->Make(2, 100003);
    a->i_x = 10;
    a->GetOrCreatePath()->i_pathposition = 1.5f;  // out of range as stored: the load clamps it
    QVObjectBase* shared = RValue_NewStruct();
    Object_InitPlainStruct(shared);
    *Var(a, "s") = Obj(shared);
    *Var(b, "s") = Obj(shared);
    *Var(a, "hp") = RValue_Number(5);
    *Var(plain, "hp") = RValue_Number(5);
    g_RollbackGate.currentFrame = 4;
    const SGameStateBlob blob = Save(4);

    a->i_x = 99;
    *Var(a, "hp") = RValue_Number(1);
    *Var(plain, "hp") = RValue_Number(1);
    // b is destroyed by rollback after the saved frame: pending, it comes back.
    b->m_Instflags |= eInstanceFlag_RollbackDestroyPending;
    b->m_rollbackDestroyFrame = 6;
    // Made after the saved frame: it goes with its Clean Up event only.
    CInstance* later = Managed(1, 100004);
    // Destroyed by rollback in the saved frame or before and still pending: left as it is.
    CInstance* gone = Managed(1, 100005);
    gone->m_Instflags |= eInstanceFlag_RollbackDestroyPending;
    gone->m_rollbackDestroyFrame = 3;
    // Made and destroyed by rollback after the saved frame: it goes too, whatever frame the game
    // had reached when it rolled back.
    CInstance* madeAndGone = Managed(1, 100006);
    madeAndGone->m_Instflags |= eInstanceFlag_RollbackDestroyPending;
    madeAndGone->m_rollbackDestroyFrame = 6;
    g_RollbackGate.currentFrame = 8;

    ASSERT_TRUE(Load(blob));
    EXPECT_FLOAT_EQ(a->i_x, 10);
    EXPECT_FLOAT_EQ(a->pPath->i_pathposition, 1);
    EXPECT_EQ(Var(a, "hp")->val, 5);
    EXPECT_EQ(Var(plain, "hp")->val, 1);
    EXPECT_FALSE(b->m_Instflags & eInstanceFlag_RollbackDestroyPending);
    EXPECT_EQ(Var(a, "s")->pObj, Var(b, "s")->pObj);
    EXPECT_TRUE(later->m_Instflags & eInstanceFlag_Destroyed);
    EXPECT_TRUE(madeAndGone->m_Instflags & eInstanceFlag_Destroyed);
    EXPECT_EQ(g_events, (std::vector<std::string>{std::to_string(eEvent_CleanUp) + " 100004",
                                                  std::to_string(eEvent_CleanUp) + " 100006"}));
    EXPECT_FALSE(gone->m_Instflags & eInstanceFlag_Destroyed);
    EXPECT_TRUE(gone->m_Instflags & eInstanceFlag_RollbackDestroyPending);
}

TEST_F(GameStateTest, AnInstanceGoneForGoodIsRaisedAndMadeAgainWhenMuted) {
    CInstance* a = Managed(0, 100001);
    CInstance* b = Managed(1, 100002);
    b->i_x = 42;
    *Var(a, "friend") = Obj(AsObject(b));
    const SGameStateBlob blob = Save();
    // b leaves the room and the id table altogether.
    world->room->m_pActiveLast = a;
    a->m_pNext = nullptr;
    b->m_pPrev = nullptr;
    --world->room->m_activeCount;
    g_InstanceIdMap.Delete(100002);

    EXPECT_EQ(RaisedMessage([&] { Load(blob); }), "Trying to resurrect an instance which has been deleted!");
    g_ErrorState.muted = true;
    ASSERT_TRUE(Load(blob));
    g_ErrorState.muted = false;
    CInstance* again = Instance_FindByID(100002);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, b);
    EXPECT_EQ(again->i_objectindex, 1);
    EXPECT_FLOAT_EQ(again->i_x, 42);
    // a was read first: its reference waited for b's record and was filled in at the end.
    EXPECT_EQ(Var(a, "friend")->pObj, AsObject(again));
}

// Damaged states: every prefix of a real one, and single bytes changed where a kind, a
// reference or a count sits. Each is refused with an error; none reads past the end.
TEST_F(GameStateTest, DamagedStatesAreRefused) {
    CInstance* a = Managed(0, 100001);
    QVObjectBase* s = RValue_NewStruct();
    Object_InitPlainStruct(s);
    *Var(a, "s1") = Obj(s);
    *Var(a, "s2") = Obj(s);
    RValue* arr = Var(a, "t_arr");
    arr->pArray = Array_Create();
    arr->pArray->SetLength(1);
    arr->kind = eRValueKind_array;
    RValue_SetString(Var(a, "u_str"), "text");
    const SGameStateBlob blob = Save();
    g_ErrorState.muted = false;
    for (std::size_t cut = 0; cut < blob.bytes.size(); ++cut) {
        SGameStateBlob shorter = blob;
        shorter.bytes.resize(cut);
        bool ok = true;
        const std::string message = RaisedMessage([&] { ok = Load(shorter); });
        EXPECT_FALSE(message.empty()) << "cut at " << cut;
    }

    // The variables start after the fixed rows (12 + 8 bytes of framing, count and flags).
    auto find = [&](std::int32_t id) {
        for (std::size_t k = 12; k + 4 <= blob.bytes.size(); ++k) {
            std::int32_t v;
            std::memcpy(&v, &blob.bytes[k], 4);
            if (v == id) return k;
        }
        return std::size_t{0};
    };
    const std::size_t s1 = find(Variable_FindOrAdd("s1"));
    const std::size_t s2 = find(Variable_FindOrAdd("s2"));
    const std::size_t arrAt = find(Variable_FindOrAdd("t_arr"));
    ASSERT_GT(s1, 0u);
    ASSERT_LT(s1, s2);
    ASSERT_GT(arrAt, 0u);
    struct Damage {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
        const char* says;
    };
    const std::vector<Damage> table = {
        {"unknown value kind", s2 + 4, {4, 0, 0, 0}, "Invalid RValue in deserialisation."},
        {"unknown reference kind", s2 + 16, {9}, "Invalid ReferenceKind 9 (malformed input?)."},
        {"unknown back reference", s2 + 17, {50, 0, 0, 0}, "RefID 50 has no object (malformed input?)."},
        {"array named by a struct's reference", arrAt + 8, {1, 0, 0, 0, 0}, "RefID 0 names an object of another kind"},
        {"array as self", arrAt + 8, {2}, "non-array object as an array"},
        {"array length past the end", arrAt + 13, {0xFF, 0xFF, 0xFF, 0x7F}, "does not fit"},
        {"negative array length", arrAt + 13, {0xFF, 0xFF, 0xFF, 0xFF}, "does not fit"},
        {"object kind nobody can make", s1 + 12, {7, 0, 0, 0}, "No idea how to create OBJECT_KIND=7."},
    };
    for (const Damage& d : table) {
        SGameStateBlob damaged = blob;
        ASSERT_LE(d.at + d.bytes.size(), damaged.bytes.size()) << d.what;
        std::memcpy(&damaged.bytes[d.at], d.bytes.data(), d.bytes.size());
        const std::string message = RaisedMessage([&] { Load(damaged); });
        EXPECT_NE(message.find(d.says), std::string::npos) << d.what << ": " << message;
    }
    // Muted, the reader goes on where it can and stops where it cannot, never past the end.
    g_ErrorState.muted = true;
    for (const Damage& d : table) {
        SGameStateBlob damaged = blob;
        std::memcpy(&damaged.bytes[d.at], d.bytes.data(), d.bytes.size());
        Load(damaged);
    }
    for (std::size_t cut = 0; cut < blob.bytes.size(); cut += 7) {
        SGameStateBlob shorter = blob;
        shorter.bytes.resize(cut);
        EXPECT_FALSE(Load(shorter)) << cut;
    }
    g_ErrorState.muted = false;
    // An id list that does not match the state.
    SGameStateBlob wrongIds = blob;
    wrongIds.ids = {2, 100001, 100009};
    EXPECT_NE(RaisedMessage([&] { Load(wrongIds); }).find("id list"), std::string::npos);
    wrongIds.ids = {5, 100001};
    EXPECT_NE(RaisedMessage([&] { Load(wrongIds); }).find("malformed"), std::string::npos);
}

// Player preferences: one value in the same encoding. What this machine wrote comes back
// whole; what a peer sent is read as plain data only, lengths checked.
TEST_F(GameStateTest, PreferenceValuesAndThePlainDataReader) {
    QVObjectBase* prefs = RValue_NewStruct();
    Object_InitPlainStruct(prefs);
    *Var(prefs, "level") = RValue_Number(3);
    RValue_SetString(Var(prefs, "name"), "ann");
    RValue* list = Var(prefs, "list");
    list->pArray = Array_Create();
    list->pArray->SetLength(2);
    list->kind = eRValueKind_array;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(GameState_WriteValue(Obj(prefs), &bytes));

    for (auto read : {GameState_ReadValue, GameState_ReadPlainValue}) {
        RValue back = RValue_Undefined();
        ASSERT_TRUE(read(bytes.data(), static_cast<std::int32_t>(bytes.size()), &back));
        ASSERT_EQ(RValue_Kind(back), eRValueKind_object);
        EXPECT_EQ(Var(back.pObj, "level")->val, 3);
        EXPECT_STREQ(RValue_GetString(Var(back.pObj, "name")), "ann");
        EXPECT_EQ(Var(back.pObj, "list")->pArray->m_length, 2);
    }
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        RValue back = RValue_Undefined();
        bool ok = true;
        EXPECT_NE(RaisedMessage([&] { ok = GameState_ReadPlainValue(bytes.data(), static_cast<std::int32_t>(cut), &back); }),
                  "")
            << cut;
    }

    // Code, instance links and native pointers are not plain data.
    CScriptRef* method = JS_CreateBuiltinFunction(TestFunction, 0, false);
    for (const RValue& v : {Obj(method), Ref(100001), Raw(eRValueKind_ptr, 1234)}) {
        std::vector<std::uint8_t> encoded;
        ASSERT_TRUE(GameState_WriteValue(v, &encoded));
        RValue back = RValue_Undefined();
        EXPECT_NE(RaisedMessage([&] {
                      GameState_ReadPlainValue(encoded.data(), static_cast<std::int32_t>(encoded.size()), &back);
                  }).find("not plain data"),
                  std::string::npos);
    }
}

// Nesting past the limit is refused on both sides, so that a state that saves also loads.
TEST_F(GameStateTest, DeepNestingIsRefusedByWriterAndReader) {
    auto chain = [](int levels) {
        RValue top = RValue_Undefined();
        RValue* at = &top;
        for (int n = 0; n < levels; ++n) {
            RefDynamicArrayOfRValue* array = Array_Create();
            array->SetLength(1);
            at->pArray = array;
            at->kind = eRValueKind_array;
            at = &array->m_elements[0];
        }
        return top;
    };
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(GameState_WriteValue(chain(100), &bytes));
    RValue back = RValue_Undefined();
    ASSERT_TRUE(GameState_ReadValue(bytes.data(), static_cast<std::int32_t>(bytes.size()), &back));
    bytes.clear();
    EXPECT_EQ(RaisedMessage([&] { GameState_WriteValue(chain(5000), &bytes); }),
              "Can't serialize values nested deeper than 4096.");
    Golden g;
    for (int n = 0; n < 5000; ++n) {
        g.U32(eRValueKind_array);
        g.U8(0);
        g.S32(n);
        g.S32(1);
    }
    g.U32(eRValueKind_undefined);
    EXPECT_EQ(RaisedMessage([&] { GameState_ReadPlainValue(g.bytes.data(), static_cast<std::int32_t>(g.bytes.size()), &back); }),
              "Rollback state nests values deeper than 4096 (malformed input?).");
}

std::string Captured(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

TEST_F(GameStateTest, DiffOfEqualStatesNamesOnlyTheirLength) {
    CInstance* a = Managed(0, 100001);
    *Var(a, "hp") = RValue_Number(5);
    const SGameStateBlob blob = Save();
    const auto n = static_cast<std::int32_t>(blob.bytes.size());
    EXPECT_EQ(Captured([&] { GameState_LogDiff(blob.bytes.data(), n, blob.bytes.data(), n); }),
              "============= Diff =============\nDiff at byte position " + std::to_string(n) +
                  "\n=========== End Diff ===========\n");
}

TEST_F(GameStateTest, DiffNamesInstanceFieldAndVariable) {
    CInstance* a = Managed(0, 100001);
    Managed(1, 100002);
    *Var(a, "hp") = RValue_Number(5);
    a->i_y = std::nanf("");
    const SGameStateBlob base = Save(8);
    *Var(a, "hp") = RValue_Number(6);
    a->i_x = 2;
    const SGameStateBlob rollback = Save(8);
    const std::string out = Captured([&] {
        GameState_LogDiff(base.bytes.data(), static_cast<std::int32_t>(base.bytes.size()), rollback.bytes.data(),
                          static_cast<std::int32_t>(rollback.bytes.size()));
    });
    EXPECT_NE(out.find("Instance 0 (obj_a) diff in i_x: 0.000000 2.000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Instance 0 (obj_a) diff in i_y: nan nan\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Instance 0 (obj_a) diff in varMap.hp: 5.000000 6.000000\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Diff in current frame"), std::string::npos) << out;
    EXPECT_EQ(out.find("Instance 1"), std::string::npos) << out;

    // Another frame, and a state with one instance fewer.
    const SGameStateBlob later = Save(9);
    a->m_Instflags |= eInstanceFlag_Destroyed;
    const SGameStateBlob fewer = Save(9);
    const std::string counts = Captured([&] {
        GameState_LogDiff(rollback.bytes.data(), static_cast<std::int32_t>(rollback.bytes.size()), later.bytes.data(),
                          static_cast<std::int32_t>(later.bytes.size()));
        GameState_LogDiff(later.bytes.data(), static_cast<std::int32_t>(later.bytes.size()), fewer.bytes.data(),
                          static_cast<std::int32_t>(fewer.bytes.size()));
    });
    EXPECT_NE(counts.find("Diff at byte position 0\nDiff in current frame: base: 8 rollback: 9\n"), std::string::npos)
        << counts;
    EXPECT_NE(counts.find("Diff in number of instances: 2 != 1\n"), std::string::npos) << counts;

    // A damaged state is reported, not followed.
    std::vector<std::uint8_t> cut(base.bytes.begin(), base.bytes.begin() + 40);
    const std::string damaged = Captured([&] {
        GameState_LogDiff(base.bytes.data(), static_cast<std::int32_t>(base.bytes.size()), cut.data(), 40);
    });
    EXPECT_NE(damaged.find("Couldn't deserialize rollback instances\n"), std::string::npos) << damaged;
}

// An instance held by a variable is the live one on both sides: its variables are compared
// with themselves, one graph-structure line each.
TEST_F(GameStateTest, DiffLeadsIntoALiveInstanceOnBothSides) {
    CInstance* a = Managed(0, 100001);
    CInstance* b = world->Make(2, 100002);
    *Var(b, "p") = RValue_Number(1);
    *Var(b, "q") = RValue_Number(2);
    *Var(a, "other") = Obj(AsObject(b));
    const SGameStateBlob blob = Save();
    const auto n = static_cast<std::int32_t>(blob.bytes.size());
    const std::string out = Captured([&] { GameState_LogDiff(blob.bytes.data(), n, blob.bytes.data(), n); });
    const std::string line = "Instance 0 (obj_a) diff in graph structure: orig instance seen: 0 rollback instance seens: 1\n";
    std::size_t count = 0;
    for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << out;
}

TEST_F(GameStateTest, SummaryListsInstancesInputsAndRandomState) {
    CInstance* a = Managed(0, 100001);
    a->i_x = 1.5f;
    const SGameStateBlob blob = Save(12);
    const std::string out =
        Captured([&] { GameState_LogSummary(blob.bytes.data(), static_cast<std::int32_t>(blob.bytes.size()), 2); });
    EXPECT_NE(out.find("** state summary **\ncurrent frame: 12\nsize: " + std::to_string(blob.bytes.size()) +
                       " bytes\n\nnumber of instances: 1\n- obj_a, x: 1.500000, y: 0.000000\n\n\ninput data:\naa bb \n"
                       "random state:\nseed: 99\nindex: 3\nstate: 1000 1001 "),
              std::string::npos)
        << out;
}

TEST_F(GameStateTest, PersistentManagedReferenceToAnUnmanagedInstanceWarns) {
    CInstance* a = Managed(0, 100001);
    world->Make(2, 100002);
    a->m_Instflags |= eInstanceFlag_Persistent;
    QVObjectBase* holder = RValue_NewStruct();
    Object_InitPlainStruct(holder);
    *Var(holder, "target") = Ref(100002);
    *Var(a, "holder") = Obj(holder);
    *Var(a, "mine") = Ref(100001);
    const std::string out = Captured([] { GameState_CheckManagedReferences(); });
    EXPECT_EQ(out,
              "Warning! Object referenced in variable 'target' does not exist in the current room. Likely caused by "
              "creating the object in a different room. This reference will be replaced with 'undefined' in Rollback "
              "state.\n");
}

}  // namespace
