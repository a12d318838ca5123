// The layer group through assembled programs: the registry's order and counts, the layer
// builtins' answers, console lines and raised messages, and drawing single tiles and tilemaps.
#include <cmath>

#include "draw_test_util.h"
#include "layer_builtins_fixture.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/sprites/background.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/sequences/sequence_playback.h"
#include "zarnith/value/array.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// One row of the table below: a builtin's name and the argument count it is registered with.
struct SName {
    const char* name;
    int argc;
};
// Rows stand in registration order, which the test below checks by position, so a new builtin has
// to be entered at the place where it is registered and not at the end or by alphabet.
const SName kNames[] = {
    {"layer_get_id", 1}, {"layer_get_id_at_depth", 1}, {"layer_get_depth", 1}, {"layer_create", 2},
    {"layer_destroy", 1}, {"layer_destroy_instances", 1}, {"layer_add_instance", 2},
    {"layer_has_instance", 2}, {"layer_set_visible", 2}, {"layer_get_visible", 1}, {"layer_exists", 1},
    {"layer_x", 2}, {"layer_y", 2}, {"layer_get_x", 1}, {"layer_get_y", 1}, {"layer_hspeed", 2},
    {"layer_vspeed", 2}, {"layer_get_hspeed", 1}, {"layer_get_vspeed", 1}, {"layer_script_begin", 2},
    {"layer_script_end", 2}, {"layer_shader", 2}, {"layer_get_script_begin", 1}, {"layer_get_script_end", 1},
    {"layer_get_shader", 1}, {"layer_set_target_room", 1}, {"layer_get_target_room", 0},
    {"layer_reset_target_room", 0}, {"layer_get_all", 0}, {"layer_get_all_elements", 1},
    {"layer_get_name", 1}, {"layer_depth", 2}, {"layer_get_element_layer", 1}, {"layer_get_element_type", 1},
    {"layer_element_move", 2}, {"layer_force_draw_depth", 2}, {"layer_is_draw_depth_forced", 0},
    {"layer_get_forced_depth", 0}, {"layer_background_get_id", 1}, {"layer_background_exists", 2},
    {"layer_background_create", 2}, {"layer_background_destroy", 1}, {"layer_background_visible", 2},
    {"layer_background_htiled", 2}, {"layer_background_vtiled", 2}, {"layer_background_xscale", 2},
    {"layer_background_yscale", 2}, {"layer_background_stretch", 2}, {"layer_background_blend", 2},
    {"layer_background_alpha", 2}, {"layer_background_index", 2}, {"layer_background_speed", 2},
    {"layer_background_sprite", 2}, {"layer_background_change", 2}, {"layer_background_get_visible", 1},
    {"layer_background_get_sprite", 1}, {"layer_background_get_htiled", 1},
    {"layer_background_get_vtiled", 1}, {"layer_background_get_xscale", 1},
    {"layer_background_get_yscale", 1}, {"layer_background_get_stretch", 1},
    {"layer_background_get_blend", 1}, {"layer_background_get_alpha", 1}, {"layer_background_get_index", 1},
    {"layer_background_get_speed", 1}, {"layer_sprite_get_id", 2}, {"layer_sprite_exists", 2},
    {"layer_sprite_create", 4}, {"layer_sprite_destroy", 1}, {"layer_sprite_change", 2},
    {"layer_sprite_index", 2}, {"layer_sprite_speed", 2}, {"layer_sprite_xscale", 2},
    {"layer_sprite_yscale", 2}, {"layer_sprite_angle", 2}, {"layer_sprite_blend", 2},
    {"layer_sprite_alpha", 2}, {"layer_sprite_x", 2}, {"layer_sprite_y", 2}, {"layer_sprite_get_sprite", 1},
    {"layer_sprite_get_index", 1}, {"layer_sprite_get_speed", 1}, {"layer_sprite_get_xscale", 1},
    {"layer_sprite_get_yscale", 1}, {"layer_sprite_get_angle", 1}, {"layer_sprite_get_blend", 1},
    {"layer_sprite_get_alpha", 1}, {"layer_sprite_get_x", 1}, {"layer_sprite_get_y", 1},
    {"instance_activate_layer", 1}, {"instance_deactivate_layer", 1}, {"layer_tilemap_get_id", 1},
    {"layer_tilemap_exists", 2}, {"layer_tilemap_create", 6}, {"layer_tilemap_destroy", 1},
    {"tilemap_tileset", 2}, {"tilemap_x", 2}, {"tilemap_y", 2}, {"tilemap_set", 4},
    {"tilemap_set_at_pixel", 4}, {"tileset_get_texture", 1}, {"tileset_get_uvs", 1}, {"tileset_get_name", 1},
    {"tilemap_get_tileset", 1}, {"tilemap_get_tile_width", 1}, {"tilemap_get_tile_height", 1},
    {"tilemap_get_width", 1}, {"tilemap_get_height", 1}, {"tilemap_set_width", 1}, {"tilemap_set_height", 1},
    {"tilemap_get_x", 1}, {"tilemap_get_y", 1}, {"tilemap_get", 3}, {"tilemap_get_at_pixel", 3},
    {"tilemap_get_cell_x_at_pixel", 3}, {"tilemap_get_cell_y_at_pixel", 3}, {"tilemap_clear", 2},
    {"draw_tilemap", 3}, {"draw_tile", 5}, {"tilemap_set_global_mask", 1}, {"tilemap_get_global_mask", 0},
    {"tilemap_set_mask", 2}, {"tilemap_get_mask", 1}, {"tilemap_get_frame", 1}, {"tile_set_empty", 1},
    {"tile_set_index", 2}, {"tile_set_flip", 2}, {"tile_set_mirror", 2}, {"tile_set_rotate", 2},
    {"tile_get_empty", 1}, {"tile_get_index", 1}, {"tile_get_flip", 1}, {"tile_get_mirror", 1},
    {"tile_get_rotate", 1}, {"layer_tile_exists", 2}, {"layer_tile_create", 8}, {"layer_tile_destroy", 1},
    {"layer_tile_change", 2}, {"layer_tile_xscale", 2}, {"layer_tile_yscale", 2}, {"layer_tile_blend", 2},
    {"layer_tile_alpha", 2}, {"layer_tile_x", 2}, {"layer_tile_y", 2}, {"layer_tile_region", 5},
    {"layer_tile_visible", 2}, {"layer_tile_get_sprite", 1}, {"layer_tile_get_xscale", 1},
    {"layer_tile_get_yscale", 1}, {"layer_tile_get_blend", 1}, {"layer_tile_get_alpha", 1},
    {"layer_tile_get_x", 1}, {"layer_tile_get_y", 1}, {"layer_tile_get_region", 1},
    {"layer_tile_get_visible", 1}, {"layer_instance_get_instance", 1}, {"layer_sequence_create", 4},
    {"layer_sequence_destroy", 1}, {"layer_sequence_exists", 2}, {"layer_sequence_x", 2},
    {"layer_sequence_y", 2}, {"layer_sequence_angle", 2}, {"layer_sequence_xscale", 2},
    {"layer_sequence_yscale", 2}, {"layer_sequence_headpos", 2}, {"layer_sequence_headdir", 2},
    {"layer_sequence_pause", 1}, {"layer_sequence_play", 1}, {"layer_sequence_speedscale", 2},
    {"layer_sequence_get_x", 1}, {"layer_sequence_get_y", 1}, {"layer_sequence_get_angle", 1},
    {"layer_sequence_get_xscale", 1}, {"layer_sequence_get_yscale", 1}, {"layer_sequence_get_headpos", 1},
    {"layer_sequence_get_headdir", 1}, {"layer_sequence_get_sequence", 1},
    {"layer_sequence_get_instance", 1}, {"layer_sequence_is_paused", 1}, {"layer_sequence_is_finished", 1},
    {"layer_sequence_get_speedscale", 1}, {"layer_sequence_get_length", 1}, {"sequence_instance_exists", 1},
};

// Expects the whole group at consecutive ids, row 0 giving the start and the last row lying 182
// above it. An insertion in the registration without a matching row makes every later row fail.
TEST_F(LayerBuiltinsTest, RegistersEveryNameInOrderWithItsCount) {
    ASSERT_EQ(std::size(kNames), 183u);
    const int first = Function_FindBuiltin(kNames[0].name);
    // A negative id means that the group is not registered, and adding row numbers to it would
    // produce misleading failures.
    ASSERT_GE(first, 0);
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        EXPECT_EQ(Function_FindBuiltin(kNames[i].name), first + int(i)) << kNames[i].name;
        EXPECT_EQ(Function_GetArgCount(first + int(i)), kNames[i].argc) << kNames[i].name;
    }
    // One routine serves both names.
    TRoutine sprite = nullptr, change = nullptr;
    // The name and the count are output parameters that the lookup demands; the comparison uses
    // the two routines alone.
    const char* name = nullptr;
    int argc = 0;
    Function_Get(Function_FindBuiltin("layer_background_sprite"), &name, &sprite, &argc);
    Function_Get(Function_FindBuiltin("layer_background_change"), &name, &change, &argc);
    EXPECT_EQ(sprite, change);
}

// A sequence of 60 frames on layer "L", played by an element of the current room.
TEST_F(LayerBuiltinsTest, SequenceElementBuiltins) {
    // Connects the layer code with the sequence code, so that elements get instances. The hooks
    // are global, hence the reset in the test's last line.
    Sequence_InstallLayerHooks();
    CLayer* layer = Layer(0, "L");
    CSequence* sequence = CreateSequence();
    sequence->m_length = 60;
    const std::string seq = Num(sequence->m_index);
    const std::int32_t id = std::int32_t(NumberOf(Call("layer_sequence_create", {Str("L"), Num(10), Num(20), seq})));
    // The builtin answers with the element's id; looking the element up lets the test examine the
    // fields behind the builtins' answers.
    auto* e = static_cast<CLayerSequenceElement*>(CLayerManager::GetElementFromID(Room(), id));
    ASSERT_NE(e, nullptr);
    CSequenceInstance* instance = SequenceManager_GetInstance(e->m_instanceIndex);
    ASSERT_NE(instance, nullptr);
    // A sprite element has a valid id but is of the wrong kind, which tests more than an unknown
    // id does.
    const double sprite = NumberOf(Call("layer_sprite_create", {Str("L"), Num(0), Num(0), Num(-1)}));
    const std::string el = Num(id), other = Num(sprite), none = Num(9999);
    // The rows run in order on the same element and build on each other, so they cannot be
    // rearranged: layer_sequence_get_x gives 10 at first and 7 once layer_sequence_x has run. The
    // head position is limited to the range 0 to 60, and the direction becomes 1 for 0 and -1 for
    // -0.01. Setters answer -1 on success as well as on failure, so the console column is what
    // tells the two apart.
    struct Case {
        std::string program;
        const char* answer;
        const char* console;
    } cases[] = {
        {Call("layer_sequence_exists", {Str("L"), el}), "number 1", ""},
        {Call("layer_sequence_exists", {Str("L"), other}), "number 0", ""},
        {Call("layer_sequence_exists", {Str("nope"), el}), "number 0", ""},
        {Call("layer_sequence_get_x", {el}), "number 10", ""},
        {Call("layer_sequence_get_y", {el}), "number 20", ""},
        {Call("layer_sequence_x", {other, Num(5)}), "number -1", "layer_sequence_x() - invalid sequence element specified"},
        {Call("layer_sequence_angle", {none, Num(5)}), "number -1", "layer_sequence_angle() - invalid sequence element specified"},
        {Call("layer_sequence_x", {el, Num(7)}), "number -1", ""},
        {Call("layer_sequence_get_x", {el}), "number 7", ""},
        {Call("layer_sequence_xscale", {el, Num(2)}), "number -1", ""},
        {Call("layer_sequence_get_xscale", {el}), "number 2", ""},
        {Call("layer_sequence_angle", {el, Num(90)}), "number -1", ""},
        {Call("layer_sequence_get_angle", {el}), "number 90", ""},
        {Call("layer_sequence_get_x", {other}), "number -1", ""},
        {Call("layer_sequence_headpos", {el, Num(-5)}), "number -1", ""},
        {Call("layer_sequence_get_headpos", {el}), "number 0", ""},
        {Call("layer_sequence_headpos", {el, Num(1000)}), "number -1", ""},
        {Call("layer_sequence_get_headpos", {el}), "number 60", ""},
        {Call("layer_sequence_headpos", {el, Num(12.5)}), "number -1", ""},
        {Call("layer_sequence_get_headpos", {el}), "number 12.5", ""},
        {Call("layer_sequence_get_headpos", {other}), "number -1", ""},
        {Call("layer_sequence_headdir", {el, Num(0)}), "number -1", ""},
        {Call("layer_sequence_get_headdir", {el}), "number 1", ""},
        {Call("layer_sequence_headdir", {el, Num(-0.01)}), "number -1", ""},
        {Call("layer_sequence_get_headdir", {el}), "number -1", ""},
        {Call("layer_sequence_get_headdir", {other}), "number 1", ""},
        {Call("layer_sequence_speedscale", {el, Num(-3)}), "number -1", ""},
        {Call("layer_sequence_get_speedscale", {el}), "number -3", ""},
        {Call("layer_sequence_get_length", {el}), "number 60", ""},
        {Call("layer_sequence_get_length", {none}), "number -1", ""},
        {Call("layer_sequence_pause", {el}), "number -1", ""},
        {Call("layer_sequence_pause", {el}), "number -1", ""},
        {Call("layer_sequence_is_paused", {el}), "number 1", ""},
        {Call("layer_sequence_play", {el}), "number -1", ""},
        {Call("layer_sequence_is_paused", {el}), "number 0", ""},
        {Call("layer_sequence_is_finished", {el}), "number 0", ""},
        {Call("layer_sequence_is_finished", {none}), "number -1", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Show(c.program), c.answer) << c.program;
        // The line has no line end, so the interpreter's next note runs on after it.
        std::string console = Console();
        // Console() drops a note just when it begins a line. Here it follows the message directly,
        // so it is cut off from where it starts.
        if (const std::size_t note = console.find("Script_Free called"); note != std::string::npos) console.erase(note);
        EXPECT_EQ(console, c.console) << c.program;
    }
    // Setting the head position moves the last position along with it, so the 12.5 from the table
    // is found in both.
    EXPECT_EQ(instance->m_lastHeadPosition, 12.5f);
    // The marks of several setters add up in one word. Comparing the whole word also fails if a
    // setter marks a bit too many.
    EXPECT_EQ(e->m_changedFlags, 0x4000u | 0x8000u | 0x100u);
    EXPECT_EQ(e->m_x, 7);

    // Play rewinds a finished instance: to length - 1 backwards, to 0 forwards.
    instance->m_finished = true;
    Eval(Call("layer_sequence_play", {el}));
    // The direction is still -1 from the table's last layer_sequence_headdir row, so the rewind
    // goes to 60 - 1 = 59.
    EXPECT_EQ(instance->m_headPosition, 59);
    EXPECT_FALSE(instance->m_finished);
    // Has to be set again, because the play above cleared it and the rewind is for finished
    // instances.
    instance->m_finished = true;
    instance->m_headDirection = 1;
    Eval(Call("layer_sequence_play", {el}));
    EXPECT_EQ(instance->m_headPosition, 0);

    EXPECT_EQ(RValue_Kind(Eval(Call("layer_sequence_get_sequence", {el}))), unsigned(eRValueKind_object));
    // Comparing pointers shows that the builtin hands out the very sequence made above and not a
    // copy.
    EXPECT_EQ(Eval(Call("layer_sequence_get_sequence", {el})).pObj, sequence);
    EXPECT_EQ(Eval(Call("layer_sequence_get_instance", {el})).pObj, instance);

    // Raised messages: counts, and the layer before the sequence.
    EXPECT_EQ(libtest::Fails("layer_sequence_get_instance", {}), "layer_sequence_get_instance() - wrong number of arguments");
    EXPECT_EQ(libtest::Fails("layer_sequence_play", {el, el}), "layer_sequence_play() - wrong number of arguments");
    // Layer and sequence are both unknown here, and the message speaks of the layer, which proves
    // the order of the two checks. The next call has a valid layer and so reaches the sequence
    // check.
    EXPECT_EQ(libtest::Fails("layer_sequence_create", {Str("nope"), Num(0), Num(0), Num(9999)}),
              "layer_sequence_create() - could not find specified layer in current room");
    EXPECT_EQ(libtest::Fails("layer_sequence_create", {Str("L"), Num(0), Num(0), Num(9999)}),
              "layer_sequence_create() - couldn't find specified sequence\n");

    // Destroy removes any element kind; the sequence's instance goes with its element.
    Eval(Call("layer_sequence_destroy", {other}));
    // The sprite element made earlier is gone, although it was handed to the builtin for
    // sequences.
    EXPECT_EQ(CLayerManager::GetElementFromID(Room(), std::int32_t(sprite)), nullptr);
    Eval(Call("layer_sequence_destroy", {el}));
    EXPECT_EQ(CLayerManager::GetElementFromID(Room(), id), nullptr);
    // The layer held the sequence element and the sprite element, so nothing remains after both
    // are destroyed.
    EXPECT_EQ(layer->m_elements.count, 0);
    // Instances are released before the sequences they play, and the hooks go last, so the
    // following tests start with layer code that is not tied to sequences.
    SequenceManager_FreeInstances();
    Sequence_FreeAll();
    g_LayerManager.sequences = SLayerSequenceHooks{};
}

// Copies a script array into a vector so that it can be compared in one expression. A value that
// is not an array gives an empty vector, which fails the comparison instead of reading through a
// wrong pointer. Elements are read as numbers without checking their kind.
std::vector<double> Numbers(const RValue& array) {
    std::vector<double> out;
    if (RValue_Kind(array) != eRValueKind_array) return out;
    for (std::int32_t i = 0; i < array.pArray->m_length; ++i) out.push_back(array.pArray->m_elements[i].val);
    return out;
}

TEST_F(LayerBuiltinsTest, CreateGivesIdsAboveTheLoadedOnesAndHexNames) {
    // Reserves the ids up to 40 as if a room file had used them, so the next layer gets 41.
    CLayerManager::NoteLoadedLayerID(40);
    CLayer* loaded = Layer(100, "Loaded");
    const int loadedId = loaded->m_id;
    EXPECT_EQ(NumberOf(Call("layer_create", {Num(100)})), loadedId + 1);
    // A layer made without a name is named after its id in hexadecimal: 41 + 1 = 42 is 2a.
    EXPECT_EQ(TextOf(Call("layer_get_name", {Num(loadedId + 1)})), "_layer_2a");
    EXPECT_EQ(NumberOf(Call("layer_create", {Num(100), Str("Named")})), loadedId + 2);
    // Equal depths keep the order made.
    EXPECT_EQ(Numbers(Eval(Call("layer_get_all"))), (std::vector<double>{double(loadedId), loadedId + 1.0, loadedId + 2.0}));
    // Called with nothing at all, the builtin raises; the name, in contrast, may be left out, as
    // the calls above show.
    EXPECT_EQ(ErrorOf(Call("layer_create")), "layer_create() - must have at least 1 argument");
    // Without a room an id is still given, but no layer is made.
    Room_SetCurrent(nullptr);
    EXPECT_EQ(NumberOf(Call("layer_create", {Num(5)})), loadedId + 3);
    Room_SetCurrent(Room());
    // Three layers, not four: the id handed out without a room was used up, but no layer came with
    // it.
    EXPECT_EQ(Room()->m_layerCount, 3);
}

TEST_F(LayerBuiltinsTest, LookupsByNameAndDepthAndDynamicLayers) {
    // The two names differ in case alone, so a lookup that ignores case has to choose between two
    // layers.
    CLayer* deep = Layer(50, "Same");
    CLayer* shallow = Layer(10, "same");
    CLayer* dynamic = CLayerManager::AddNewDynamicLayer(Room(), 70);
    // AddNewDynamicLayer takes no name, so one is given here to make the lookup by name possible.
    dynamic->m_pName = MemoryManager_Strdup("Dyn");
    // Both "Same" and "same" match; the layer at depth 10 wins over the one at 50, although it was
    // made later.
    EXPECT_EQ(NumberOf(Call("layer_get_id", {Str("SAME")})), shallow->m_id);
    EXPECT_EQ(NumberOf(Call("layer_get_id", {Str("dyn")})), dynamic->m_id);
    EXPECT_EQ(NumberOf(Call("layer_get_id", {Str("none")})), -1);
    // The dynamic layer at depth 70 is found by its name but not by its depth. The answer for no
    // match is an array holding -1, not an empty array.
    EXPECT_EQ(Numbers(Eval(Call("layer_get_id_at_depth", {Num(70)}))), (std::vector<double>{-1}));
    EXPECT_EQ(Numbers(Eval(Call("layer_get_id_at_depth", {Num(50)}))), (std::vector<double>{double(deep->m_id)}));
    // Sorted by depth from low to high, with the dynamic layer left out.
    EXPECT_EQ(Numbers(Eval(Call("layer_get_all"))), (std::vector<double>{double(shallow->m_id), double(deep->m_id)}));
    EXPECT_EQ(NumberOf(Call("layer_get_depth", {Str("Same")})), 10);
    EXPECT_EQ(NumberOf(Call("layer_exists", {Num(999)})), 0);
    EXPECT_EQ(NumberOf(Call("layer_exists", {Num(deep->m_id)})), 1);
}

TEST_F(LayerBuiltinsTest, SettersAndGettersOfALayer) {
    CLayer* layer = Layer(0, "L");
    // Each setter row is followed by the getter that reads its value back, so the order counts. On
    // a missing layer the getters differ: layer_get_x gives 0 and layer_get_shader gives -1.
    struct Case {
        std::string program;
        double answer;
    } cases[] = {
        {Call("layer_x", {Str("L"), Num(12.5)}), -1}, {Call("layer_get_x", {Str("L")}), 12.5},
        {Call("layer_y", {Str("L"), Num(-3)}), -1},   {Call("layer_get_y", {Str("L")}), -3},
        {Call("layer_hspeed", {Str("L"), Num(2)}), -1}, {Call("layer_get_hspeed", {Str("L")}), 2},
        {Call("layer_vspeed", {Str("L"), Num(4)}), -1}, {Call("layer_get_vspeed", {Str("L")}), 4},
        {Call("layer_shader", {Str("L"), Num(7)}), -1}, {Call("layer_get_shader", {Str("L")}), 7},
        {Call("layer_set_visible", {Str("L"), Num(0)}), -1}, {Call("layer_get_visible", {Str("L")}), 0},
        {Call("layer_get_x", {Str("missing")}), 0},   {Call("layer_get_shader", {Str("missing")}), -1},
        {Call("layer_x", {Str("missing"), Num(1)}), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(NumberOf(c.program), c.answer) << c.program;
    // Reads the field directly, so a setter and getter that agreed with each other on some other
    // storage would still be caught.
    EXPECT_FLOAT_EQ(layer->m_xoffset, 12.5f);
    // The rows with a missing layer print nothing, whereas layer_get_visible does print a line, as
    // ConsoleLinesAndRaisedMessages shows.
    EXPECT_EQ(Console(), "");
}

TEST_F(LayerBuiltinsTest, DepthChangeReachesInstancesAtOnceAndLayersAfterThePendingStep) {
    CLayer* layer = Layer(0, "L");
    CInstance* a = OnLayer(layer, -1, 100001);
    // The layer is at depth 0 already, so nothing may be queued; the next check would find an
    // entry if equal depths were treated as a change.
    EXPECT_EQ(NumberOf(Call("layer_depth", {Str("L"), Num(0)})), -1);
    EXPECT_EQ(g_DepthChangedList.m_count, 0);
    Eval(Call("layer_depth", {Str("L"), Num(30)}));
    EXPECT_EQ(layer->m_depth, 30);
    // The instance carries the new depth as soon as the builtin returns, with no frame run in
    // between.
    EXPECT_EQ(a->i_depth, 30);
    // One entry for the whole call is left for the later step that works through the list.
    EXPECT_EQ(g_DepthChangedList.m_count, 1);
    // A new depth does not move the instance to another layer.
    EXPECT_EQ(a->m_nLayerID, layer->m_id);
}

TEST_F(LayerBuiltinsTest, ActivationWalksStopAtTheFirstInstanceInTheOtherState) {
    CLayer* layer = Layer(0, "L");
    CInstance* a = OnLayer(layer, -1, 100001);
    CInstance* b = OnLayer(layer, -1, 100002);
    // The first element's instance already deactivated: nothing happens.
    CInstance* first = static_cast<CLayerInstanceElement*>(layer->m_elements.first)->m_pInstance;
    // Takes whichever of the two is not at the head, so the test does not depend on the order in
    // which the layer lists its elements.
    CInstance* second = first == a ? b : a;
    first->m_Instflags |= eInstanceFlag_Deactivated;
    EXPECT_EQ(NumberOf(Call("instance_deactivate_layer", {Str("L")})), 0);
    // The walk met the deactivated instance first and ended there, so the second one keeps its
    // state although it is active.
    EXPECT_FALSE(second->m_Instflags & eInstanceFlag_Deactivated);
    // With the first instance active again the walk no longer stops early, and both get
    // deactivated below.
    first->m_Instflags &= ~eInstanceFlag_Deactivated;
    Eval(Call("instance_deactivate_layer", {Str("L")}));
    EXPECT_TRUE(a->m_Instflags & eInstanceFlag_Deactivated);
    EXPECT_TRUE(b->m_Instflags & eInstanceFlag_Deactivated);
    // Each deactivated instance is entered once in this list.
    EXPECT_EQ(Run_ReactivationList.m_count, 2);
    Eval(Call("instance_activate_layer", {Str("L")}));
    EXPECT_FALSE(a->m_Instflags & eInstanceFlag_Deactivated);
    EXPECT_FALSE(b->m_Instflags & eInstanceFlag_Deactivated);
}

// One builtin takes either an instance id or an object index. With an object it also counts
// instances of its descendants, but not those of its ancestors.
TEST_F(LayerBuiltinsTest, HasInstanceByIdAndByObjectWithChildren) {
    CObject* parent = world->Type(0, "parent");
    world->Type(1, "child", parent);
    CLayer* layer = Layer(0, "L");
    CLayer* other = Layer(5, "Other");
    // The child's instance goes on L and the parent's on Other, so each layer separates one
    // direction of the inheritance test from the other.
    OnLayer(layer, 1, 100001);
    OnLayer(other, 0, 100002);
    // Object 0 on L gives 1 because the child there descends from it. Object 1 on Other gives 0,
    // since the instance there is of the parent. The last two rows tell a missing instance from a
    // missing layer by the printed line.
    struct Case {
        std::string program;
        double answer;
        const char* console;
    } cases[] = {
        {Call("layer_has_instance", {Str("L"), Num(100001)}), 1, ""},
        {Call("layer_has_instance", {Str("L"), Num(100002)}), 0, ""},
        {Call("layer_has_instance", {Str("L"), Num(0)}), 1, ""},
        {Call("layer_has_instance", {Str("Other"), Num(1)}), 0, ""},
        {Call("layer_has_instance", {Str("L"), Num(100009)}), 0, "layer_has_instance() - could not find specified instance\n"},
        {Call("layer_has_instance", {Str("x"), Num(0)}), 0,
         "layer_has_instance() - could not find specified layer in current room\n"},
    };
    for (const Case& c : cases) {
        const RValue& answer = Eval(c.program);
        // The kind is checked as well, because a plain number 1 would compare equal in the next
        // line.
        EXPECT_EQ(RValue_Kind(answer), unsigned(eRValueKind_bool)) << c.program;
        EXPECT_EQ(answer.val, c.answer) << c.program;
        EXPECT_EQ(Console(), c.console) << c.program;
    }
}

TEST_F(LayerBuiltinsTest, TargetRoomWithoutSuchRoomActsOnTheCurrentOne) {
    CLayer* layer = Layer(0, "L");
    // No room 7 was made in this test. The number is stored without complaint and read back below,
    // and the lookup by name still works on the current room.
    Eval(Call("layer_set_target_room", {Num(7)}));
    EXPECT_EQ(NumberOf(Call("layer_get_target_room")), 7);
    EXPECT_EQ(NumberOf(Call("layer_get_id", {Str("L")})), layer->m_id);
    Eval(Call("layer_reset_target_room"));
    EXPECT_EQ(NumberOf(Call("layer_get_target_room")), -1);
}

TEST_F(LayerBuiltinsTest, ElementsInstancesAndForcedDepth) {
    CLayer* layer = Layer(0, "L");
    CLayer* second = Layer(9, "M");
    OnLayer(layer, -1, 100001);
    // Made after the instance was added, so the layer now holds two elements of different kinds.
    const double bg = NumberOf(Call("layer_background_create", {Str("L"), Num(-1)}));
    // The id belongs to an element, but to one that holds no instance, and the builtin answers -4.
    EXPECT_EQ(NumberOf(Call("layer_instance_get_instance", {Num(bg)})), -4);
    // Index 0 is the instance's element; the background was added after it.
    const double instElement = Numbers(Eval(Call("layer_get_all_elements", {Str("L")})))[0];
    const RValue& ref = Eval(Call("layer_instance_get_instance", {Num(instElement)}));
    EXPECT_EQ(RValue_Kind(ref), unsigned(eRValueKind_ref));
    // The instance id sits in the low 32 bits of the reference, so the rest is masked off before
    // comparing.
    EXPECT_EQ(ref.v64 & 0xFFFFFFFF, 100001);
    EXPECT_EQ(NumberOf(Call("layer_get_element_type", {Num(bg)})), 1);
    // The element keeps its id when it changes layers, so the same number can be used to ask for
    // its layer afterwards.
    Eval(Call("layer_element_move", {Num(bg), Num(second->m_id)}));
    EXPECT_EQ(NumberOf(Call("layer_get_element_layer", {Num(bg)})), second->m_id);
    Eval(Call("layer_force_draw_depth", {Num(1), Num(123.7)}));
    EXPECT_EQ(NumberOf(Call("layer_is_draw_depth_forced")), 1);
    // The fraction is cut off: 123.7 becomes 123.
    EXPECT_EQ(NumberOf(Call("layer_get_forced_depth")), 123);
    Eval(Call("layer_destroy_instances", {Str("L")}));
    // Zero because the background had been moved to M before; the instance's element was the last
    // one on L.
    EXPECT_EQ(layer->m_elements.count, 0);
    // Destroying sets a flag at first. The object itself is still there in the TestWorld, which is
    // why it can be read here.
    EXPECT_TRUE(world->instances[0]->m_Instflags & eInstanceFlag_Destroyed);
}

TEST_F(LayerBuiltinsTest, ConsoleLinesAndRaisedMessages) {
    Layer(0, "L");
    // These builtins print a line and carry on, so the programs are run with Eval. The ones
    // further down raise an error and are read through ErrorOf.
    struct Case {
        std::string program;
        const char* console;
    } lines[] = {
        {Call("layer_destroy", {Str("x")}), "layer_destroy() - layer not found in current room\n"},
        {Call("layer_get_all_elements", {Str("x")}), "layer_get_all_elements() - can't find specified layer\n"},
        {Call("layer_get_depth", {Str("x")}), "layer_get_depth() - layer not found in current room\n"},
        {Call("layer_depth", {Str("x"), Num(1)}), "layer_depth() - can't find specified layer\n"},
        {Call("layer_get_visible", {Str("x")}), "layer_get_visible() - could not find specified layer in current room\n"},
        {Call("layer_set_visible", {Str("x"), Num(1)}),
         "layer_set_visible() - could not find specified layer in current room\n"},
        {Call("layer_destroy_instances", {Str("x")}), "layer_destroy_instances() - can't find specified layer\n"},
        {Call("layer_element_move", {Num(999), Num(0)}), "layer_element_move() - can't find specified element\n"},
        {Call("layer_get_element_layer", {Num(999)}), "layer_get_element_layer() - can't find specified element\n"},
        {Call("layer_get_element_type", {Num(999)}), "layer_get_element_type() - can't find specified element\n"},
        {Call("draw_tilemap", {Num(999), Num(0), Num(0)}), "draw_tilemap() - couldn't find specified tilemap\n"},
        {Call("draw_tile", {Num(999), Num(0), Num(0), Num(0), Num(0)}), "draw_tile() - couldn't find specified tilemap\n"},
    };
    for (const Case& c : lines) {
        Eval(c.program);
        EXPECT_EQ(Console(), c.console) << c.program;
    }
    const double bg = NumberOf(Call("layer_background_create", {Str("L"), Num(-1)}));
    // The element exists this time, so the builtin gets past the first check and reports the
    // missing target layer.
    Eval(Call("layer_element_move", {Num(bg), Num(999)}));
    EXPECT_EQ(Console(), "layer_element_move() - can't find target layer\n");
    Room_SetCurrent(nullptr);
    Eval(Call("layer_element_move", {Num(bg), Num(0)}));
    Eval(Call("layer_get_element_layer", {Num(bg)}));
    Eval(Call("layer_get_element_type", {Num(bg)}));
    // The text is collected over the three calls, so it also shows their order. The background's
    // id is valid, yet the room is checked first.
    EXPECT_EQ(Console(), "layer_element_move() - room is invalid\nlayer_get_element_layer() - room is invalid\n"
                         "layer_get_element_type() - room is invalid\n");
    // Needed before the last rows, which look for layer L in the current room.
    Room_SetCurrent(Room());

    // Most rows pass a wrong number of arguments. In the last two no instance 100001 exists: with
    // the unknown layer the message names the layer, so that check comes first, and with L it
    // names the instance.
    struct Raise {
        std::string program;
        const char* message;
    } raises[] = {
        {Call("layer_depth", {Num(0)}), "layer_depth() - wrong number of parameters"},
        {Call("layer_destroy_instances"), "layer_destroy_instances() - takes one argument"},
        {Call("layer_element_move", {Num(0)}), "layer_element_move() - takes two parameters"},
        {Call("layer_force_draw_depth", {Num(0)}), "layer_force_draw_depth() - takes two parameters"},
        {Call("layer_get_all", {Num(0)}), "layer_get_all() - doesn't take any arguments"},
        {Call("layer_get_all_elements"), "layer_get_all_elements() - takes one argument"},
        {Call("layer_get_element_layer"), "layer_get_element_layer() - takes a single parameter"},
        {Call("layer_get_element_type"), "layer_get_element_type() - takes a single parameter"},
        {Call("layer_get_id_at_depth"), "layer_get_id_at_depth() - takes a single argument"},
        {Call("layer_get_name"), "layer_get_name() - takes a layer name or ID"},
        {Call("layer_get_x"), "layer_get_x() - wrong number of arguments"},
        {Call("layer_add_instance", {Str("x"), Num(100001)}),
         "layer_add_instance() - could not find specified layer in current room"},
        {Call("layer_add_instance", {Str("L"), Num(100001)}), "layer_add_instance() - could not find specified instance"},
    };
    for (const Raise& r : raises) EXPECT_EQ(ErrorOf(r.program), r.message) << r.program;
}

TEST_F(LayerBuiltinsTest, AddInstanceToAnotherRoomWaitsForItsStart) {
    // Adds a second room to the room list, which is not the current one. It is released by
    // Room_FreeAll at the end.
    const std::int32_t index = Room_Add();
    CRoom* other = Room_GetRoom(index);
    CLayer* first = CLayerManager::AddLayer(other, 0, "First");
    CLayer* second = CLayerManager::AddLayer(other, 5, "Second");
    Eval(Call("layer_set_target_room", {Num(index)}));
    // No instance with this id was made. Since the target is not the current room, the element can
    // be stored with the id alone.
    Eval(Call("layer_add_instance", {Str("First"), Num(100007)}));
    ASSERT_EQ(first->m_elements.count, 1);
    // Added again elsewhere: the earlier element goes.
    Eval(Call("layer_add_instance", {Str("Second"), Num(100007)}));
    EXPECT_EQ(first->m_elements.count, 0);
    // Stops the test if the element is missing, because the next line reads the list's first
    // entry.
    ASSERT_EQ(second->m_elements.count, 1);
    const auto* e = static_cast<CLayerInstanceElement*>(second->m_elements.first);
    EXPECT_EQ(e->m_instanceID, 100007);
    // Stays null for as long as the room has not started; until then the id is the only link.
    EXPECT_EQ(e->m_pInstance, nullptr);
    // An element whose instance believes it is on another layer stays; the line names that layer.
    CInstance stray(0, 0, 100007, -1, false);
    stray.m_nLayerID = first->m_id;
    // Plants a contradiction by hand: the element is on Second while its instance claims to be on
    // First. The cast is valid because the element itself is not const, just this pointer to it.
    const_cast<CLayerInstanceElement*>(e)->m_pInstance = &stray;
    // Throws away what has been printed so far, so that the comparison below sees one call's
    // output.
    Console();
    Eval(Call("layer_add_instance", {Str("First"), Num(100007)}));
    EXPECT_EQ(Console(), "Layer system integrity compromised, instance 100007 not on layer " + std::to_string(first->m_id) + "\n");
    // The old element was kept, and the new one was added all the same, so the id now has an
    // element on both layers.
    EXPECT_EQ(second->m_elements.count, 1);
    EXPECT_EQ(first->m_elements.count, 1);
    // The instance lives on this test's stack, so the element must let go of it before the rooms
    // are freed.
    const_cast<CLayerInstanceElement*>(e)->m_pInstance = nullptr;
    Eval(Call("layer_reset_target_room"));
    // The current room got no layers, so everything above went to the target room.
    EXPECT_EQ(Room()->m_layerCount, 0);
    Room_FreeAll();
}

// The builtin is asked for a sequence index, not an element id: 3 is found because an element
// carries it, and 4 is not.
TEST_F(LayerBuiltinsTest, SequenceInstanceExistsReadsTheRoomsSequenceElements) {
    CLayer* layer = Layer(0, "L");
    // The element is built by hand instead of through layer_sequence_create, so neither a real
    // sequence nor the hooks are needed.
    auto* e = static_cast<CLayerSequenceElement*>(CLayerManager::GetNewElement(eLayerElementType_Sequence));
    e->m_sequenceIndex = 3;
    const std::int32_t id = CLayerManager::AddNewElement(Room(), layer, e, false);
    // The builtin goes by this list of the room, so the test enters the element's id itself.
    Room()->m_sequenceElementIds.push_back(id);
    EXPECT_EQ(Show(Call("sequence_instance_exists", {Num(3)})), "bool 1");
    EXPECT_EQ(Show(Call("sequence_instance_exists", {Num(4)})), "bool 0");
}

}  // namespace
