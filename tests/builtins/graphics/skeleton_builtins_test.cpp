// The skeleton builtins through the interpreter: the drawing switch, the answers without a
// skeleton, and the name lists of a skeleton sprite loaded from the builder's payload.
#include <cstring>

#include "zarnith/value/conversions.h"

#include "../../skeleton/rig_fixture.h"
#include "../../world/vm/test_game.h"
#include "../../world/vm/vm_test_support.h"
#include "gpu_builtins_fixture.h"
#include "imagefix/codec_writers.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/gr_d3d.h"
#include "graphics_group.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/sprites/sprite.h"

namespace {

using namespace gputest_builtins;
using libtest::Str;

// Drives the skeleton builtins as assembled call expressions against two sprites built in memory:
// index 0 is a plain bitmap, index 1 a skeleton with its JSON, atlas and one PNG page. Some tests
// evaluate a call with no instance behind it; others run it inside a small TestGame with an
// instance as self, or call the skeleton's Update directly to see which event it raises. Results
// come back as return values, error texts, recorded draws, or fields copied by a test builtin
// during the event. The tests share global state, so SetUp loads the sprites afresh and TearDown
// clears them and the draw settings.
class SkeletonBuiltins : public GpuBuiltinTest {
protected:
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        // A negative index means the name is not registered yet, so each family is registered only
        // when its probe name is absent and not again for every test.
        if (Function_FindBuiltin("texture_get_uvs") < 0) RegisterGraphicsFamilies();
        if (Function_FindBuiltin("ds_list_create") < 0) DS_InitFunctions();
        databuild::Project p;
        p.header.majorVersion = 2;
        databuild::Sprite bitmap;
        bitmap.name = "spr_plain";
        databuild::Sprite rig;
        rig.name = "spr_rig";
        rig.entryVersion = 1;
        rig.kind = 2;
        // 64 x 32 x 4 = 8192 bytes of 0xFF give an opaque white RGBA page. The buffer must match
        // the 64 x 32 handed to the encoder, which reads that many pixels from it.
        std::vector<std::uint8_t> white(64 * 32 * 4, 0xFF);
        rig.payload = databuild::SkeletonPayload(3, skeltest::kRigJson, skeltest::kRigAtlas,
                                                 {{64, 32, imagefix::EncodePNGRGBA(white.data(), 64, 32)}});
        // The order here fixes the sprite indexes used by every test below: 0 is the bitmap, for
        // the "not a skeleton" cases, and 1 is the rig.
        p.sprites = {bitmap, rig};
        std::string why;
        ASSERT_TRUE(databuild::Build(p, &m_bytes, &why, &m_layout)) << why;
        // This has to come before data() is taken for the view, because growing the vector can
        // move its storage. The chunk offsets in m_layout are relative to the start, so they still
        // hold.
        m_bytes.push_back(0);
        ASSERT_TRUE(SPRT_Load(SWadView{m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size())},
                              m_layout.chunkBody["SPRT"], m_layout.chunkSize["SPRT"], 2, why))
            << why;
    }
    // BlendModeSwitch leaves the switch on and expects to find it off, so the settings go back to
    // their defaults after each test.
    void TearDown() override {
        Sprite_ClearAll();
        g_SkeletonDrawSettings = SSkeletonDrawSettings{};
        GpuBuiltinTest::TearDown();
    }
    // A member and not a local of SetUp, so the bytes the view points into last until the fixture
    // is destroyed, after TearDown has cleared the sprites.
    std::vector<std::uint8_t> m_bytes;
    databuild::Layout m_layout;
};

// The setter answers -1, not the old or new value, so the change is read back twice: through the
// getter and in the global the builtin writes.
TEST_F(SkeletonBuiltins, BlendModeSwitch) {
    EXPECT_EQ(NumberOf(Call("draw_get_enable_skeleton_blendmodes")), 0);
    EXPECT_EQ(NumberOf(Call("draw_enable_skeleton_blendmodes", {Num(1)})), -1);
    EXPECT_EQ(NumberOf(Call("draw_get_enable_skeleton_blendmodes")), 1);
    EXPECT_TRUE(g_SkeletonDrawSettings.slotBlendModes);
}

// With no instance to supply a skeleton, each builtin must give a fixed neutral answer and not
// raise: 0, -1, an empty text or an array of the usual shape, depending on the builtin.
TEST_F(SkeletonBuiltins, DefaultsWithoutASkeleton) {
    EXPECT_EQ(NumberOf(Call("skeleton_animation_set", {Str("walk")})), 0);
    EXPECT_EQ(TextOf(Call("skeleton_animation_get", {Num(2)})), "");
    EXPECT_EQ(NumberOf(Call("skeleton_animation_get_position", {Num(0)})), -1);
    EXPECT_EQ(NumberOf(Call("skeleton_animation_get_duration", {Str("walk")})), 0);
    EXPECT_EQ(NumberOf(Call("skeleton_get_num_bounds")), 0);
    EXPECT_EQ(ArrayOf(Call("skeleton_get_minmax")), (std::vector<double>{0, 0, 0, 0}));
    // Even without a skeleton the bounds keep their two-element shape, a count of 0 and then an
    // empty name, so a script can index the result unconditionally. Kind and length are asserted
    // before the elements are read.
    const RValue& bounds = Eval(Call("skeleton_get_bounds", {Num(-1)}));
    ASSERT_EQ(RValue_Kind(bounds), eRValueKind_array);
    ASSERT_EQ(bounds.pArray->m_length, 2);
    EXPECT_EQ(bounds.pArray->m_elements[0].val, 0);
    EXPECT_EQ(RValue_Kind(bounds.pArray->m_elements[1]), eRValueKind_string);
}

TEST_F(SkeletonBuiltins, NameListsOfASkeletonSprite) {
    struct Case {
        const char* builtin;
        std::vector<std::string> names;
    } const cases[] = {
        {"skeleton_animation_list", {"walk", "run"}},
        {"skeleton_skin_list", {"default", "alt"}},
        {"skeleton_bone_list", {"root", "body", "arm"}},
        {"skeleton_slot_list", {"body", "hit"}},
    };
    // A fresh list for each case means the size check counts only the names this builtin added.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builtin);
        const double list = NumberOf(Call("ds_list_create"));
        // A successful call answers -1; the names themselves arrive in the list. They are compared
        // by position, so the order in the rig is part of what is checked.
        EXPECT_EQ(NumberOf(Call(c.builtin, {Num(1), Num(list)})), -1);
        ASSERT_EQ(NumberOf(Call("ds_list_size", {Num(list)})), double(c.names.size()));
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(TextOf(Call("ds_list_find_value", {Num(list), Num(double(i))})), c.names[i]);
        // Not a skeleton, and a list that does not exist.
        EXPECT_NE(ErrorOf(Call(c.builtin, {Num(0), Num(list)})).find("is not a Skeleton"), std::string::npos);
        // Sprite 1 is a valid skeleton, so this error can only be about the list, just as the call
        // above pairs a valid list with the wrong sprite.
        EXPECT_NE(ErrorOf(Call(c.builtin, {Num(1), Num(99)})).find("does not exist"), std::string::npos);
        Eval(Call("ds_list_destroy", {Num(list)}));
    }
}

}  // namespace

namespace {

using gputest_builtins::Numbers;
using libtest::Str;

// An array of texts, as an expression.
std::string Texts(const std::vector<std::string>& texts) {
    // Builds a real array value first and then lets libtest::Value turn it into an expression, so
    // the text can be nested as an argument of another call.
    RValue v = RValue_Undefined();
    RValue_CreateArray(&v);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        RValue t = RValue_Undefined();
        RValue_CreateString(&t, texts[i].c_str());
        Array_SetElement(&v, &t, nullptr, std::int32_t(i));
        // The temporary is released on every round, after Array_SetElement has put the text into
        // the array.
        RValue_MakeUndefined(&t);
    }
    std::string expression = libtest::Value(v);
    // Released only once the expression exists, since Value reads the array to make it.
    RValue_MakeUndefined(&v);
    return expression;
}

// The instance builtins run by an instance of the rig sprite, in order, each against what
// Describe shows of its result.
TEST_F(SkeletonBuiltins, InstanceBuiltinsThroughTheCallPath) {
    // One instance serves all the cases, so animation position, skin and attachments carry over
    // from one case to the next.
    CInstance self(100, 50, 100001, -1, false);
    self.i_spriteindex = 1;
    // Wraps an expression in a one-event game that returns its value, runs it with self as both
    // instances, and renders the result as text so that one table can hold numbers, strings and
    // arrays.
    auto run = [&](const std::string& expression) {
        TestGame game(expression + "\nret.v\n", {{"event"}}, {});
        RValue r = RunCode(game.MakeCode(0), &self, &self);
        std::string shown = Describe(r);
        if (RValue_Kind(r) == eRValueKind_number) {
            char text[64];
            // Ten significant digits are needed for the slot colours: 4294967295 has exactly ten,
            // and the default six would print it as 4.29497e+09.
            std::snprintf(text, sizeof text, "number %.10g", r.val);
            shown = text;
        }
        // Array elements are appended after the array's own description, so a one-element result
        // reads "array 1 number 15".
        if (RValue_Kind(r) == eRValueKind_array && r.pArray) {
            for (std::int32_t i = 0; i < r.pArray->m_length; ++i) shown += " " + Describe(r.pArray->m_elements[i]);
        }
        // The value is released after its text has been copied into shown, which does not depend
        // on it.
        RValue_MakeUndefined(&r);
        return shown;
    };
    // The map and the list must exist before the table is initialised, because their numbers are
    // written into its expressions.
    const double map = NumberOf(Call("ds_map_create"));
    const double list = NumberOf(Call("ds_list_create"));
    struct Case {
        std::string expression;
        std::string shown;
    } const cases[] = {
        {Call("skeleton_animation_get"), "string 'walk'"},
        {Call("skeleton_animation_get", {Num(2)}), "string ''"},
        // "walk" is 30 frames at 30 per second: -0.25 is frame trunc(30 x 0.75) = 22.
        {Call("skeleton_animation_set_position", {Num(0), Num(-0.25)}), "number 0"},
        {Call("skeleton_animation_get_frame", {Num(0)}), "number 22"},
        {Call("skeleton_animation_set_position", {Num(0), Num(1)}), "number 0"},
        {Call("skeleton_animation_get_frame", {Num(0)}), "number 0"},
        {Call("skeleton_animation_get_event_frames", {Str("walk"), Str("step")}), "array 1 number 15"},
        {Call("skeleton_animation_get_event_frames", {Str("walk"), Str("none")}), "array 1 number -1"},
        {Call("skeleton_animation_get_event_frames", {Str("run"), Str("step")}), "array 1 number -1"},
        {Call("skeleton_slot_colour_get", {Str("body")}), "number 4294967295"},
        {Call("skeleton_slot_colour_get", {Str("missing")}), "number 4294967295"},
        {Call("skeleton_get_bounds", {Num(-1)}), "array 2 number 0 string ''"},
        {Call("skeleton_get_num_bounds"), "number 1"},
        // Bone data: a bad map index is 0 without touching anything; setup data round-trips.
        {Call("skeleton_bone_data_get", {Str("body"), Num(9999)}), "number 0"},
        {Call("skeleton_bone_data_get", {Str("nobone"), Num(map)}), "number 0"},
        {Call("skeleton_bone_data_get", {Str("body"), Num(map)}), "number 1"},
        {Call("ds_map_find_value", {Num(map), Str("x")}), "number 10"},
        {Call("ds_map_find_value", {Num(map), Str("parent")}), "string 'root'"},
        {Call("skeleton_bone_state_get", {Str("root"), Num(map)}), "number 1"},
        {Call("ds_map_exists", {Num(map), Str("parent")}), "number 0"},
        // Skins: by name, then a skin object made of two named skins, one unknown.
        {Call("skeleton_skin_set", {Str("alt")}), "number 1"},
        {Call("skeleton_skin_get"), "string 'alt'"},
        {Call("skeleton_skin_set", {Call("skeleton_skin_create", {Str("mix"), Texts({"alt", "nope"})})}),
         "number -1"},
        {Call("skeleton_skin_get"), "string 'mix'"},
        {Call("skeleton_attachment_get", {Str("body")}), "string 'body'"},
        {Call("skeleton_attachment_set", {Str("body"), Str("nothing")}), "number 1"},
        {Call("skeleton_attachment_get", {Str("body")}), "string 'body'"},
        // Slot maps of the sprite and of the instance.
        {Call("skeleton_slot_data", {Num(1), Num(list)}), "number 1"},
        {Call("skeleton_slot_data_instance", {Num(list)}), "number 1"},
        {Call("ds_list_size", {Num(list)}), "number 4"},
        {Call("ds_map_find_value", {Call("ds_list_find_value", {Num(list), Num(1)}), Str("attachment")}),
         "string 'hitbox'"},
        // The vector anti-alias level is clamped.
        {Call("draw_set_swf_aa_level", {Num(3)}), "undefined"},
        {Call("draw_get_swf_aa_level"), "number 1"},
        {Call("draw_set_swf_aa_level", {Num(-2)}), "undefined"},
        {Call("draw_get_swf_aa_level"), "number 0"},
    };
    // The order of the table matters: a setter is followed by the getter that shows its effect,
    // and the map and list keep what earlier rows stored. The rig has two slots, so the sprite
    // call and the instance call add two maps each and the list ends at 4, with "hit" at index 1.
    // Likewise "parent" is gone from the map once the bone state has been fetched into it.
    for (const Case& c : cases) EXPECT_EQ(run(c.expression), c.shown) << c.expression;
    EXPECT_NE(ErrorOf(Call("skeleton_slot_data", {Num(0), Num(list)})).find("is not a Skeleton"), std::string::npos);
    // Same wrapper as run, but it hands back the message of the error the code raises instead of a
    // value.
    auto errorOf = [&](const std::string& expression) {
        TestGame game(expression + "\nret.v\n", {{"event"}}, {});
        return ErrorMessageOf(game.MakeCode(0), &self);
    };
    EXPECT_NE(errorOf(Call("skeleton_skin_create", {Str("x"), Num(3)})).find("expecting an Array"), std::string::npos);
    // The argument is an array this time, so the check on its kind passes and the one on its
    // elements has to raise.
    EXPECT_NE(errorOf(Call("skeleton_skin_create", {Str("x"), Numbers({1})})).find("expecting a String"),
              std::string::npos);
    EXPECT_NE(errorOf(Call("skeleton_find_slot", {Num(0), Num(0), Num(99)})).find("does not exist"), std::string::npos);
    // The draw state is global and outlives this test, so it goes back to its defaults for the
    // next one.
    g_DrawState = SDrawState();
}

TEST_F(SkeletonBuiltins, DrawingBuiltinsOverTheRecordingBackEnd) {
    CInstance self(100, 50, 100001, -1, false);
    self.i_spriteindex = 1;
    // draw_skeleton_instance finds its instance by id, so self is entered under 100001. The map
    // then points at a local variable, which is why the entry is deleted at the end.
    g_InstanceIdMap.Insert(100001, &self);
    g_Recording.draws.clear();
    // Runs one builtin and returns just the draws it caused. The flush is needed because vertices
    // are batched and would otherwise not have reached the recording yet. After the move the
    // vector's contents are unspecified, so it is cleared explicitly before the next call.
    auto drawn = [&](const std::string& expression) {
        TestGame game(expression + "\nret.v\n", {{"event"}}, {});
        RValue r = RunCode(game.MakeCode(0), &self, &self);
        RValue_MakeUndefined(&r);
        GR_D3D_FlushVerts();
        std::vector<SRecordedDraw> draws = std::move(g_Recording.draws);
        g_Recording.draws.clear();
        return draws;
    };
    // Colour 0x0000FF and alpha 0.5 over the white, opaque body slot.
    std::vector<SRecordedDraw> d = drawn(Call("draw_skeleton", {Num(1), Str("walk"), Str("default"), Num(0), Num(10),
                                                                Num(20), Num(1), Num(1), Num(0), Num(0x0000FF), Num(0.5)}));
    ASSERT_EQ(d.size(), 1u);
    // Six vertices are two triangles, one quad for the body slot; the hit slot adds nothing here.
    ASSERT_EQ(d[0].count, 6);
    std::uint32_t colour = 0;
    std::memcpy(&colour, d[0].bytes.data() + 8, 4);
    // Alpha 0.5 x 255 = 127.5 is cut to 127, which is 0x7F in the top byte; the colour 0x0000FF
    // fills the lower three bytes.
    EXPECT_EQ(colour, 0x7F0000FFu);
    EXPECT_EQ(drawn(Call("draw_skeleton", {Num(0), Str(""), Str(""), Num(0)})).size(), 0u) << "not a skeleton";
    EXPECT_EQ(drawn(Call("draw_skeleton_time", {Num(1), Str("walk"), Str("alt"), Num(1.5)})).size(), 1u);
    // Registered with 4 arguments: the instance's skeleton copied, the rest defaults.
    EXPECT_EQ(drawn(Call("draw_skeleton_instance", {Num(100001), Str("run"), Str("default"), Num(3)})).size(), 1u);
    // An unknown id draws nothing and raises no error.
    EXPECT_EQ(drawn(Call("draw_skeleton_instance", {Num(7)})).size(), 0u) << "no such instance";
    // The instance was just drawn with "run", yet it still plays "walk": the animation change was
    // made on a copy.
    EXPECT_STREQ(self.GetSkeletonInstance()->GetAnimationName(0), "walk") << "the copy's animation is its own";
    EXPECT_GT(drawn(Call("draw_skeleton_collision", {Num(1), Str("walk"), Num(0), Num(0), Num(0), Num(1), Num(1),
                                                     Num(0), Num(0xFF)}))
                  .size(),
              0u);
    g_InstanceIdMap.Delete(100001);
}

TEST_F(SkeletonBuiltins, SpriteInfoOfASkeletonSprite) {
    const std::string info = libtest::Value(Eval(Call("sprite_get_info", {Num(1)})));
    // info is an expression that pushes the sprite's struct, so the appended instruction reads the
    // named member from the value on top of the stack.
    auto member = [&](const char* name) { return info + "\npush.v $" + name + "$ kind=stacktop"; };
    // The same idea for a member that is an array: the index is pushed after the struct, and then
    // the read takes both.
    auto element = [&](const char* name, int index) {
        return info + "\npush.e " + std::to_string(index) + "\npush.v $" + name + "$ kind=stacktop ref=0x20000000";
    };
    EXPECT_EQ(NumberOf(member("type")), 2);
    EXPECT_EQ(NumberOf(member("num_atlas")), 1);
    EXPECT_EQ(TextOf(element("animation_names", 1)), "run");
    EXPECT_EQ(TextOf(element("skin_names", 1)), "alt");
    // Index 2 is "arm" in the bone order root, body, arm. The bone is itself a struct, so it is
    // turned back into an expression and its members are read the same way.
    const std::string arm = libtest::Value(Eval(element("bones", 2)));
    EXPECT_EQ(TextOf(arm + "\npush.v $parent$ kind=stacktop"), "body");
    EXPECT_EQ(NumberOf(arm + "\npush.v $scale_x$ kind=stacktop"), 2);
    const std::string hit = libtest::Value(Eval(element("slots", 1)));
    EXPECT_EQ(NumberOf(hit + "\npush.v $blend_mode$ kind=stacktop"), 1) << "additive";
    EXPECT_EQ(TextOf(hit + "\npush.v $bone$ kind=stacktop"), "arm");
}

// What the Other 59 event saw of its map.
struct SSeenEvent {
    // Stays -1 until the event code runs, which is how the test tells "no event" from an event
    // with a map.
    std::int32_t map = -1;
    std::string name, text;
    double track = -1, integer = -1, number = -1;
    bool replace = false;  // the event code destroys the map and makes another in its slot
    std::int32_t replacement = -1;
};
// A global, because a builtin is a plain function and receives nothing that leads back to the
// test.
SSeenEvent g_seenEvent;

// Looks a key up and answers -99 when it is absent, a number no expected field uses. The key is
// only needed for the lookup and is released before the entry, which lives in the map, is read.
double MapNumber(CDS_Map* map, const char* key) {
    RValue k = RValue_Undefined();
    RValue_CreateString(&k, key);
    const SDSMapEntry* e = map->Find(&k);
    RValue_MakeUndefined(&k);
    return e ? RValue_ToReal(&e->m_value) : -99;
}
// Answers "?" for a missing key and also for a value that is not a string, so a field stored with
// the wrong kind fails the comparison instead of being converted.
std::string MapText(CDS_Map* map, const char* key) {
    RValue k = RValue_Undefined();
    RValue_CreateString(&k, key);
    const SDSMapEntry* e = map->Find(&k);
    RValue_MakeUndefined(&k);
    return e && RValue_Kind(e->m_value) == eRValueKind_string ? RValue_GetString(&e->m_value) : "?";
}

// Runs inside the event and copies the fields out at once, because the map is destroyed when the
// event ends and the test could not read it afterwards.
void F_SeenEvent(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SSeenEvent& s = g_seenEvent;
    s.map = g_EventData.map;
    if (CDS_Map* m = DS_GetMap(s.map)) {
        s.name = MapText(m, "name");
        s.text = MapText(m, "string");
        s.track = MapNumber(m, "track");
        s.integer = MapNumber(m, "integer");
        s.number = MapNumber(m, "float");
    }
    if (s.replace) {
        // Freeing the map and allocating straight away is meant to give the new map the same
        // number, the case where cleaning up by number alone would destroy a map the script owns.
        DS_DestroyMap(s.map);
        s.replacement = DS_AllocMapIndex();
    }
    SetUndefined(&result);
}

TEST_F(SkeletonBuiltins, AnimationEventsRunOther59WithTheirMap) {
    EnsureBuiltin("seen_event", F_SeenEvent, 0);
    TestWorld world;
    world.room->m_speed = 30;
    TestCode code("call.i seen_event argc=0\npopz.v\nexit.i", "gml_Object_obj_rig_Other_59", 0, nullptr, 4);
    CEvent event;
    event.m_code = code.code;
    // Type 7 with number 59 is the Other 59 event named in the code's label; without this entry
    // the object would have nothing to run.
    world.Type(0, "obj_rig")->AddOwnEvent(7, 59, &event);
    // No event without an instance being drawn or tested.
    CInstance* quiet = world.Make(0, 100003);
    quiet->i_spriteindex = 1;
    // These two updates pass the same animation event as the ones below, so the missing instance
    // in g_CurrentInstance is the only reason nothing runs.
    quiet->GetSkeletonInstance()->Update(0, 0, 0, 1, 1, 0, nullptr, quiet);
    quiet->GetSkeletonInstance()->Update(20, 0, 0, 1, 1, 0, nullptr, quiet);
    EXPECT_EQ(g_seenEvent.map, -1);
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "the event code replaces the map" : "plain");
        // Cleared on each pass, so values seen in the first cannot satisfy the checks of the
        // second.
        g_seenEvent = SSeenEvent{};
        g_seenEvent.replace = replace;
        CInstance* i = world.Make(0, replace ? 100002 : 100001);
        i->i_spriteindex = 1;
        CSkeletonInstance* s = i->GetSkeletonInstance();
        ASSERT_NE(s, nullptr);
        // "step" at 0.5 s: frame 15 of the 30.
        g_CurrentInstance = i;
        // The first update sets the starting frame 0 and the second moves to frame 20. The event
        // at 0.5 s x 30 = frame 15 lies between them, so it fires during the second call.
        s->Update(0, 0, 0, 1, 1, 0, nullptr, i);
        s->Update(20, 0, 0, 1, 1, 0, nullptr, i);
        g_CurrentInstance = nullptr;
        ASSERT_GE(g_seenEvent.map, 0);
        EXPECT_EQ(g_seenEvent.name, "step");
        EXPECT_EQ(g_seenEvent.text, "tap");
        EXPECT_EQ(g_seenEvent.track, 0);
        EXPECT_EQ(g_seenEvent.integer, 3);
        EXPECT_EQ(g_seenEvent.number, 0.5);
        EXPECT_EQ(g_EventData.map, -1);
        // The condition only bites on the plain pass. On the replacing pass the same number is
        // taken again by the new map, so its existence is expected and checked below.
        EXPECT_FALSE(DS_Exists(g_seenEvent.map, eDSType_Map) && !replace) << "the event's map is gone";
        if (replace) {
            EXPECT_EQ(g_seenEvent.replacement, g_seenEvent.map) << "the new map took the slot";
            EXPECT_TRUE(DS_Exists(g_seenEvent.replacement, eDSType_Map)) << "a map the code made stays";
            // Nothing else destroys the map that the event code made, so the test does it.
            DS_DestroyMap(g_seenEvent.replacement);
        }
    }
}

}  // namespace
