// The game builtin group through the interpreter's call path: its registration, the geometry
// tests, and the families still to come raising their error (the room commands come
// with the shell).
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "test_game.h"
#include "zarnith/builtins/objects/game_builtins.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/path.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"

namespace {

struct GameBuiltins : ::testing::Test {
    void SetUp() override {
        ScriptTestSetUp();
        if (Function_FindBuiltin("point_in_rectangle") < 0) GameFunctions_Register();
    }
};

// name(args...) as an event, arguments pushed last first.
std::string Call(const char* name, const std::vector<double>& args) {
    std::ostringstream source;
    for (auto it = args.rbegin(); it != args.rend(); ++it) source << "push.d " << *it << "\nconv.d.v\n";
    source << "call.i " << name << " argc=" << args.size() << "\nret.v\n";
    TestGame game(source.str(), {{"event"}}, {});
    RValue result = RunCode(game.MakeCode(0));
    std::string text = Describe(result);
    RValue_MakeUndefined(&result);
    return text;
}

TEST_F(GameBuiltins, GeometryAnswersThroughTheInterpreter) {
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* result;
    };
    const Case cases[] = {
        {"point_in_rectangle", {5, 5, 10, 10, 0, 0}, "number 0"},
        {"point_in_rectangle", {5, 5, 0, 0, 10, 10}, "number 1"},
        {"point_in_circle", {3, 4, 0, 0, 5}, "number 1"},
        {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, "number 0"},
        {"point_in_triangle", {5, 0, 0, 0, 10, 0, 0, 10}, "number 1"},
        {"rectangle_in_rectangle", {0, 0, 10, 10, 10, 0, 20, 10}, "number 2"},
        {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 5}, "number 1"},
        {"rectangle_in_triangle", {-5, -5, 20, 20, 0, 0, 10, 0, 0, 10}, "number 2"},
        // Arguments not passed read as 0: (0, 0) lies in the rectangle (0, 0, 0, 0).
        {"point_in_rectangle", {}, "number 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, c.args), c.result) << c.name;
}

TEST_F(GameBuiltins, RegisteredInOrderWithTheirCounts) {
    // The group's names and counts as the game data expects them, one block of indices.
    const std::string expected =
        "move_random 2, place_free 2, place_empty 2, place_meeting 3, place_snapped 2, move_snap 2, "
        "move_towards_point 3, move_contact_solid 2, move_contact_all 2, move_outside_solid 2, "
        "move_outside_all 2, move_bounce_solid 1, move_bounce_all 1, move_wrap 3, motion_set 2, "
        "motion_add 2, distance_to_point 2, distance_to_object 1, path_start 4, path_end 0, "
        "mp_linear_step 4, mp_linear_path 5, mp_linear_step_object 4, mp_linear_path_object 5, "
        "mp_potential_settings 4, mp_potential_step 4, mp_potential_path 6, mp_potential_step_object 4, "
        "mp_potential_path_object 6, mp_grid_create 6, mp_grid_destroy 1, mp_grid_clear_all 1, "
        "mp_grid_clear_cell 3, mp_grid_clear_rectangle 5, mp_grid_add_cell 3, mp_grid_get_cell 3, "
        "mp_grid_add_rectangle 5, mp_grid_add_instances 3, mp_grid_path 7, mp_grid_draw 1, "
        "mp_grid_to_ds_grid 1, collision_point 5, collision_point_list 7, collision_rectangle 7, "
        "collision_rectangle_list 9, collision_circle 6, collision_circle_list 8, collision_ellipse 7, "
        "collision_ellipse_list 9, collision_line 7, collision_line_list 9, instance_find 2, "
        "instance_exists 1, instance_number 1, instance_position 3, instance_position_list 4, "
        "instance_nearest 3, instance_furthest 3, instance_place 3, instance_place_list 5, "
        "instance_create_depth 4, instance_create_layer 4, instance_copy 1, instance_change 2, "
        "instance_destroy -1, position_empty 2, position_meeting 3, position_destroy 2, "
        "position_change 4, instance_id_get 1, instance_deactivate_all 1, instance_deactivate_object 1, "
        "instance_deactivate_region 6, instance_activate_all 0, instance_activate_object 1, "
        "instance_activate_region 5, room_goto 1, room_goto_previous 0, room_goto_next 0, "
        "room_previous 1, room_next 1, room_restart 0, game_end -1, game_restart 0, game_load 1, "
        "game_save 1, game_save_buffer 1, game_load_buffer 1, transition_define 2, transition_exists 1, "
        "sleep 1, scheduler_resolution_set 1, scheduler_resolution_get 0, point_in_rectangle 6, "
        "point_in_triangle 8, point_in_circle 5, rectangle_in_rectangle 8, rectangle_in_triangle 10, "
        "rectangle_in_circle 7";
    std::istringstream in(expected);
    std::string entry;
    const int first = Function_FindBuiltin("move_random");
    ASSERT_GE(first, 0);
    int index = first;
    while (std::getline(in, entry, ',')) {
        std::istringstream fields(entry);
        std::string name;
        int count = 0;
        fields >> name >> count;
        EXPECT_EQ(Function_FindBuiltin(name.c_str()), index) << name;
        EXPECT_EQ(Function_GetArgCount(index), count) << name;
        ++index;
    }
    EXPECT_EQ(index - first, 99);
}

TEST_F(GameBuiltins, FamiliesNotBuiltYetRaise) {
    for (const char* name : {"game_load", "room_goto", "game_save"}) {
        TestGame game(std::string("push.d 1\nconv.d.v\ncall.i ") + name + " argc=1\nret.v\n", {{"event"}}, {});
        EXPECT_EQ(ErrorMessageOf(game.MakeCode(0)), std::string(name) + " is not available yet");
    }
}

TEST_F(GameBuiltins, PathStartAndEndDriveSelf) {
    Path_InitModule();
    const std::int32_t index = Path_Add();
    CPath* path = Path_Find(index);
    path->SetClosed(false);
    path->AddPoint(100, 50, 100);
    path->AddPoint(200, 50, 100);
    CInstance self(0, 0, 100001, 0, false);
    // Backwards on an absolute path: onto its end point, at position 1.
    TestGame start("push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.d -4\nconv.d.v\npush.d 0\nconv.d.v\n"
                   "call.i path_start argc=4\npopz.v\npush.d 0\nconv.d.v\nret.v\n",
                   {{"event"}}, {});
    RValue r = RunCode(start.MakeCode(0), &self, &self);
    RValue_MakeUndefined(&r);
    ASSERT_NE(self.pPath, nullptr);
    EXPECT_EQ(self.pPath->i_pathindex, index);
    EXPECT_EQ(self.pPath->i_pathspeed, -4);
    EXPECT_EQ(self.pPath->i_pathend, ePathEnd_Continue);
    EXPECT_EQ(self.pPath->i_pathposition, 1);
    EXPECT_EQ(self.i_x, 200);
    EXPECT_EQ(self.i_y, 50);
    TestGame end("call.i path_end argc=0\npopz.v\npush.d 0\nconv.d.v\nret.v\n", {{"event"}}, {});
    r = RunCode(end.MakeCode(0), &self, &self);
    RValue_MakeUndefined(&r);
    EXPECT_EQ(self.pPath->i_pathindex, -1);
    Path_FreeAll();
}

}  // namespace
