// The game group's queries, movement and planning builtins through the interpreter, in a room
// of instances with sprite boxes.
#include <sstream>
#include <string>
#include <vector>

#include "../../world/objects/sprite_fixture.h"
#include "test_game.h"
#include "zarnith/containers/ds_grid.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/builtins/objects/game_builtins.h"
#include "zarnith/objects/motion_planning.h"
#include "zarnith/objects/path.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"

namespace {

// Builds a small room of instances with sprite boxes, runs one builtin at a time as an event of a
// chosen instance, and checks the described result, the raised message or the state left in the
// instances, lists, grids and paths. Registration happens once per process, run by run, while the
// room, object types and data structures are made anew for each test. Tear-down frees the data
// structures, grids and paths before the sprite world beneath them.
struct GameWorld : SpriteWorld {
    void SetUp() override {
        SpriteWorld::SetUp();
        ScriptTestSetUp();
        // The objects library's runs of the game group (the shell's rows come with the shell).
        const struct {
            const char* first;
            void (*registrar)();
        } runs[] = {{"move_random", Motion_InitFunctions},         {"mp_linear_step", MotionPlanning_InitFunctions},
                    {"collision_point", Collision_InitFunctions},  {"instance_find", Instance_InitFunctions},
                    {"room_previous", RoomOrder_InitFunctions},    {"transition_define", Transition_InitFunctions},
                    {"point_in_rectangle", Geometry_InitFunctions}};
        // Each run is recognised by its first name, so a run already in the shared table is not
        // added again.
        for (const auto& run : runs)
            if (Function_FindBuiltin(run.first) < 0) run.registrar();
        Path_InitModule();
        Type(0, 1, 0);
        // Object 1 differs from object 0 in being solid, which is what place_free and
        // move_contact_solid look for.
        Type(1, 1, eObjectFlag_Solid);
        room.m_width = 640;
        room.m_height = 480;
    }
    void TearDown() override {
        DS_FreeAll();
        MPGrid_FreeAll();
        Path_FreeAll();
        SpriteWorld::TearDown();
    }
};

// Writes the program text alone, so that Call and ErrorOf run exactly the same code and differ in
// whether they read the result or the error.
std::string Program(const char* name, const std::vector<double>& args) {
    std::ostringstream source;
    for (auto it = args.rbegin(); it != args.rend(); ++it) source << "push.d " << *it << "\nconv.d.v\n";
    source << "call.i " << name << " argc=" << args.size() << "\nret.v\n";
    return source.str();
}

// name(args...) as an event of self; the result described.
std::string Call(const char* name, const std::vector<double>& args, CInstance* self = nullptr) {
    TestGame game(Program(name, args), {{"event"}}, {});
    RValue result = RunCode(game.MakeCode(0), self, self);
    std::string text = Describe(result);
    RValue_MakeUndefined(&result);
    return text;
}

// For calls expected to raise: the program is run by ErrorMessageOf, which gives back the message
// in place of a result.
std::string ErrorOf(const char* name, const std::vector<double>& args, CInstance* self) {
    TestGame game(Program(name, args), {{"event"}}, {});
    return ErrorMessageOf(game.MakeCode(0), self);
}

// The text that Describe gives for a found instance; a query that finds none answers "number -4"
// instead.
std::string Ref(const CInstance* i) { return "ref " + std::to_string(i->i_id); }

// Describes the items in list order, so that a test can check both content and sorting.
std::vector<std::string> ListItems(std::int32_t handle) {
    std::vector<std::string> items;
    CDS_List* list = DS_GetListOrError(handle);
    for (std::int32_t i = 0; i < list->Size(); ++i) items.push_back(Describe(*list->GetItem(i)));
    return items;
}

TEST_F(GameWorld, CollisionQueriesAnswerReferencesOrNoone) {
    // The boxes reach 16 to each side: self covers x 84 to 116, a 184 to 216 and wall 284 to 316,
    // all around y 100, so none of them overlap at the start.
    CInstance* self = Place(0, 100, 100);
    CInstance* a = Place(0, 200, 100);
    CInstance* wall = Place(1, 300, 100);
    struct Case {
        const char* name;
        std::vector<double> args;
        std::string result;
    };
    // As the object argument, -3 matches every object, -1 self and -4 nothing. The circle at (200,
    // 130) with radius 20 reaches up to y 110, inside a's box. The line from 340 to 150 crosses
    // wall first but answers a, because it asks for object 0. Placed at x 180, self would cover
    // 164 to 196 and overlap a, so place_empty answers 0 while place_free answers 1, as a is not
    // solid. From (146, 44) the nearest box corner is 30 and 40 away, which gives 50.
    const Case cases[] = {
        {"collision_point", {200, 100, -3, 0, 1}, Ref(a)},
        {"collision_point", {100, 100, -3, 0, 1}, "number -4"},  // only self there, and notme
        {"collision_point", {100, 100, -3, 0, 0}, Ref(self)},
        {"collision_rectangle", {250, 90, 310, 110, 1, 0, 0}, Ref(wall)},
        {"collision_rectangle", {0, 0, 640, 480, double(self->i_id), 0, 1}, "number -4"},
        {"collision_circle", {200, 130, 20, 0, 0, 1}, Ref(a)},
        {"collision_ellipse", {400, 0, 500, 50, -3, 0, 1}, "number -4"},
        {"collision_line", {340, 100, 150, 100, 0, 0, 1}, Ref(a)},
        {"instance_position", {300, 100, -3}, Ref(wall)},
        {"instance_place", {280, 100, -3}, Ref(wall)},
        {"instance_place", {150, 300, -3}, "number -4"},
        {"instance_nearest", {260, 0, 0}, Ref(a)},
        {"instance_furthest", {0, 0, -3}, Ref(wall)},
        {"instance_find", {0, 1}, Ref(a)},
        {"instance_find", {0, 2}, "number -4"},
        {"instance_find", {0, -1}, "number -4"},
        {"instance_exists", {1}, "number 1"},
        {"instance_exists", {7}, "number 0"},
        {"instance_number", {0}, "number 2"},
        {"instance_number", {-1}, "number 1"},
        {"instance_id_get", {2}, "number " + std::to_string(wall->i_id)},
        {"instance_id_get", {3}, "number -4"},
        {"place_meeting", {280, 100, 1}, "number 1"},
        {"place_meeting", {280, 100, -4}, "number 0"},
        {"place_meeting", {100, 100, -1}, "number 0"},  // never meets itself
        {"place_free", {280, 100}, "number 0"},
        {"place_free", {180, 100}, "number 1"},
        {"place_empty", {180, 100}, "number 0"},
        {"place_empty", {180, 100, 1}, "number 1"},
        {"position_empty", {200, 100}, "number 0"},
        {"position_empty", {200, 300}, "number 1"},
        {"position_meeting", {300, 100, 1}, "bool 1"},
        {"position_meeting", {300, 100, 0}, "bool 0"},
        {"distance_to_point", {100, 100}, "number 0"},
        {"distance_to_point", {116 + 30, 84 - 40}, "number 50"},  // the box is 84..116
        {"distance_to_object", {7}, "number 1e+06"},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, c.args, self), c.result) << c.name << " " << c.args[0];
    // Boxes 32 wide 100 apart leave a gap of 68 (the boxes' far edges are inclusive pixels).
    const std::string gap = Call("distance_to_object", {0}, self);
    EXPECT_TRUE(gap == "number 68" || gap == "number 67") << gap;
    // At 110 a's box starts near 94, inside self's box that ends at 116, so the distance drops to
    // 0.
    a->SetPosition(110, 100);
    EXPECT_EQ(Call("distance_to_object", {0}, self), "number 0");
    // Object 0 has instances, so the 0 here shows that a missing argument is not read as object 0.
    EXPECT_EQ(Call("instance_exists", {}, self), "number 0");
}

TEST_F(GameWorld, ListFormsCountAndOrderByDistance) {
    CInstance* self = Place(0, 0, 0);
    // The farther instance is placed first, so getting near before far proves sorting and not
    // creation order. Their distances from (100, 100) are 40 and 10, both within the radius of 50.
    CInstance* far = Place(0, 140, 100);
    CInstance* near = Place(0, 110, 100);
    Place(0, 400, 400);
    const std::int32_t list = DS_AllocListIndex();
    // The seventh argument is the list that receives the matches and the last one asks for
    // sorting; the result is the number found.
    EXPECT_EQ(Call("collision_circle_list", {100, 100, 50, -3, 0, 1, double(list), 1}, self), "number 2");
    EXPECT_EQ(ListItems(list), (std::vector<std::string>{Ref(near), Ref(far)}));
    // Unordered: in the order found, appended after what the list holds.
    EXPECT_EQ(Call("instance_position_list", {140, 100, -3, double(list)}, self), "number 1");
    EXPECT_EQ(ListItems(list).back(), Ref(far));
    // Self's box at (0, 0) touches this rectangle, but notme leaves it out, so the count is 2 and
    // not 3.
    EXPECT_EQ(Call("collision_rectangle_list", {0, 0, 200, 200, 0, 0, 1, double(list), 1}, self), "number 2");
    // Two from the circle, one from the position and two from the rectangle make five. Sorting
    // covers the newly added part, so index 3 is the nearer one of the last call.
    EXPECT_EQ(ListItems(list).size(), 5u);
    EXPECT_EQ(ListItems(list)[3], Ref(near));  // nearer the rectangle's centre (100, 100)
    // Nothing stands at (500, 500): the count is 0 and no error is raised.
    EXPECT_EQ(Call("instance_place_list", {500, 500, -3, double(list), 0}, self), "number 0");
    // Handle 99 belongs to no list, and that raises an error where an empty search would not.
    EXPECT_EQ(ErrorOf("collision_circle_list", {100, 100, 50, -3, 0, 1, 99, 1}, self),
              "Data structure with index does not exist.");
}

TEST_F(GameWorld, MovementBuiltinsActOnSelf) {
    CInstance* self = Place(0, 100, 100);
    CInstance* wall = Place(1, 150, 100);
    Call("move_contact_solid", {0, 0}, self);
    // The contact point is tested by its meaning and not by a fixed x: self stands free, and one
    // pixel further right it would hit the wall.
    EXPECT_EQ(Call("place_free", {self->i_x + 1, 100}, self), "number 0");
    EXPECT_EQ(Call("place_free", {self->i_x, 100}, self), "number 1");
    self->SetPosition(100, 100);
    Call("motion_set", {90, 3}, self);
    // Direction 90 points up and y grows downwards, so a speed of 3 gives a vertical speed of -3.
    // Adding 4 to the right then makes a 3-4-5 triangle, hence the speed of 5.
    EXPECT_FLOAT_EQ(self->i_vspeed, -3);
    Call("motion_add", {0, 4}, self);
    EXPECT_FLOAT_EQ(self->i_speed, 5);
    self->SetPosition(-1, 100);
    Call("move_wrap", {1, 0, 0}, self);
    // Leaving on the left adds the room's width: -1 + 640 = 639.
    EXPECT_EQ(self->i_x, 639);
    // An offset of 0.0005 from the grid line at 96 still counts as snapped, while a whole pixel
    // below does not.
    self->SetPosition(64, 96.0005f);
    EXPECT_EQ(Call("place_snapped", {32, 32}, self), "number 1");
    self->SetPosition(64, 97);
    EXPECT_EQ(Call("place_snapped", {32, 32}, self), "number 0");
    // A grid size of 0 puts no condition on that axis, so the unsnapped position passes.
    EXPECT_EQ(Call("place_snapped", {0, 0}, self), "number 1");
    // A box as wide and high as the room leaves no range: move_random keeps the minimum.
    wall->m_Instflags |= eInstanceFlag_Deactivated;
    // The sprite below is 640 wide and high, so the room's height is raised from 480 to match it
    // on both axes.
    room.m_height = 640;
    Sprite(3, 640, 0, 0, 639, eSpriteCollision_Rectangle);
    self->SetSpriteIndex(3);
    self->SetPosition(5, 5);
    Call("move_random", {0, 0}, self);
    EXPECT_EQ(self->i_x, 0);
    EXPECT_EQ(self->i_y, 0);
}

TEST_F(GameWorld, PlanningBuiltins) {
    const std::int32_t path = Path_Add();
    // The arguments are left, top, cells across, cells down and cell size. The first grid gets
    // index 0; a count of 0 cells gives -1 and no grid.
    EXPECT_EQ(Call("mp_grid_create", {0, 0, 3, 3, 10, 10}), "number 0");
    EXPECT_EQ(Call("mp_grid_create", {0, 0, 3, 0, 10, 10}), "number -1");
    EXPECT_EQ(Call("mp_grid_path", {0, double(path), 2, 3, 27, 28, 0}), "number 1");
    // From cell (0, 0) to cell (2, 2) without diagonals takes four moves, so five points. The
    // second has y 15, the centre of the cell below the start. With diagonals two moves are
    // enough, which gives three points.
    EXPECT_EQ(Path_Find(path)->GetPointCount(), 5);
    EXPECT_EQ(Path_Find(path)->GetPoint(1).y, 15);
    EXPECT_EQ(Call("mp_grid_path", {0, double(path), 2, 3, 27, 28, 1}), "number 1");
    EXPECT_EQ(Path_Find(path)->GetPointCount(), 3);
    // Blocks the goal cell itself, so the search that succeeded just above must now fail.
    Call("mp_grid_add_cell", {0, 2, 2});
    EXPECT_EQ(Call("mp_grid_get_cell", {0, 2, 2}), "number -1");
    EXPECT_EQ(Call("mp_grid_path", {0, double(path), 2, 3, 27, 28, 1}), "number 0");
    EXPECT_EQ(ErrorOf("mp_grid_path", {0, 77, 2, 3, 27, 28, 1}, nullptr), "Trying to assign to a non-existing path.");
    // Copied into a ds_grid of the same size; another size, or a missing destination, raise.
    const std::int32_t same = DS_AddGrid(new CDS_Grid(3, 3));
    const std::int32_t other = DS_AddGrid(new CDS_Grid(2, 3));
    Call("mp_grid_to_ds_grid", {0, double(same)});
    std::int32_t used = 0;
    // Reads the grid straight from the handle table to see the copied cells: the blocked one holds
    // -1 and a free one 0.
    CDS_Grid* copy = DS_GetGridTable(&used)[same];
    EXPECT_EQ(Describe(*copy->Cell(2, 2)), "number -1");
    EXPECT_EQ(Describe(*copy->Cell(1, 2)), "number 0");
    EXPECT_EQ(ErrorOf("mp_grid_to_ds_grid", {0, double(other)}, nullptr),
              "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    // Registered with one argument: the destination is read only when it was passed.
    EXPECT_EQ(ErrorOf("mp_grid_to_ds_grid", {0}, nullptr), "Invalid source or destination grid");

    CInstance* self = Place(0, 0, 0);
    // The goal is 10 away and the step is 4, so self moves to x 4 and the answer 0 says it has not
    // arrived. The potential step that follows is aimed at x 4, where self already stands, and
    // answers 1.
    EXPECT_EQ(Call("mp_linear_step", {10, 0, 4, 0}, self), "number 0");
    EXPECT_EQ(self->i_x, 4);
    EXPECT_EQ(Call("mp_potential_step", {4, 0, 4, 0}, self), "number 1");
    Call("mp_potential_settings", {0, 0, 0, 0});
    // A rotation of 0 was passed, and it is raised to 1.
    EXPECT_EQ(g_PotentialSettings.maxRotation, 1);
    EXPECT_EQ(Call("mp_linear_path", {double(path), 50, 0, 10, 1}, self), "number 1");
    EXPECT_EQ(Path_Find(path)->GetPoint(Path_Find(path)->GetPointCount() - 1).x, 50);
    // Planning a path fills the path's points but leaves self where it was, at x 4.
    EXPECT_EQ(self->i_x, 4);
    EXPECT_EQ(ErrorOf("mp_potential_path", {77, 50, 0, 10, 2, 1}, self), "Trying to assign to a non-existing path.");
}

TEST_F(GameWorld, SelfThatIsNoInstanceRaises) {
    // Code can also run with a struct as self. The cast passes one where an instance is expected,
    // so each builtin must check the kind of object before it reads any instance field.
    CInstance* notInstance = reinterpret_cast<CInstance*>(NewStruct());
    struct Case {
        const char* name;
        std::vector<double> args;
    };
    const Case cases[] = {
        {"distance_to_point", {0, 0}},   {"distance_to_object", {-3}}, {"move_random", {0, 0}},
        {"move_wrap", {1, 1, 0}},        {"motion_set", {0, 1}},       {"motion_add", {0, 1}},
        {"place_free", {0, 0}},          {"move_contact_all", {0, 5}}, {"move_bounce_solid", {0}},
        {"mp_linear_step", {5, 5, 1, 0}}, {"mp_potential_step", {50, 5, 1, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.name, c.args, notInstance), "current self is not an instance") << c.name;
}

TEST_F(GameWorld, InstanceCopyGivesTheCopyTheNextId) {
    CInstance* self = Place(0, 120, 80);
    // Sets the last used id to 500, so that the two copies must get 501 and 502 in turn.
    Room_SetLastInstanceID(500);
    EXPECT_EQ(Call("instance_copy", {0}, self), "ref 501");
    EXPECT_EQ(Call("instance_copy", {1}, self), "ref 502");
    for (std::int32_t id : {501, 502}) {
        CInstance* copy = Instance_FindByID(id);
        ASSERT_NE(copy, nullptr) << id;
        // The copies were made by the builtin and not by Place, so they are added to the fixture's
        // own list of instances.
        made.push_back(copy);
        EXPECT_EQ(copy->i_objectindex, 0);
        EXPECT_EQ(copy->i_x, 120);
        EXPECT_EQ(copy->i_y, 80);
    }
    // The original keeps its id, so self and its two copies make the three instances counted next.
    EXPECT_EQ(self->i_id, 100000);
    EXPECT_EQ(Call("instance_number", {0}, self), "number 3");
    EXPECT_EQ(ErrorOf("instance_copy", {0}, reinterpret_cast<CInstance*>(NewStruct())), "current self is not an instance");
    // Without a current room no copy is made and the answer is -1. The room is set back before
    // tear-down runs.
    Room_SetCurrent(nullptr);
    EXPECT_EQ(Call("instance_copy", {0}, self), "number -1");  // no room running
    Room_SetCurrent(&room);
}

TEST_F(GameWorld, DestructionAndActivationBuiltins) {
    CInstance* self = Place(0, 100, 100);
    CInstance* far = Place(0, 400, 100);
    CInstance* wall = Place(1, 300, 100);
    struct Step {
        const char* name;
        std::vector<double> args;
        std::vector<bool> exists;  // self, far, wall afterwards
    };
    // Regions are given as left, top, width and height, so the first covers x 380 to 480. The
    // steps build on each other: the second region ends at 379, short of far's box at 384, so far
    // stays inactive until the third covers the whole room. Destroying object 0 last removes self
    // and far, and wall is already gone.
    const Step steps[] = {
        // The region's left edge at 380 reaches far's box (384..415); notme keeps self.
        {"instance_deactivate_region", {380, 0, 100, 200, 1, 1}, {true, false, true}},
        {"instance_activate_region", {0, 0, 379, 480, 1}, {true, false, true}},
        {"instance_activate_region", {0, 0, 640, 480, 1}, {true, true, true}},
        {"instance_deactivate_all", {1}, {true, false, false}},
        {"instance_activate_all", {}, {true, true, true}},
        {"instance_deactivate_object", {1}, {true, true, false}},
        {"instance_activate_object", {1}, {true, true, true}},
        {"position_destroy", {300, 100}, {true, true, false}},
        {"instance_destroy", {0, 0}, {false, false, false}},
    };
    for (const Step& s : steps) {
        Call(s.name, s.args, self);
        // The pending reactivations are carried out here, as the game's own step would do, and the
        // list is emptied so that the next row starts without them.
        room.ProcessReactivatedInstances();  // the step's pending work
        Run_ReactivationList.Clear();
        // Existence is asked by id, and a deactivated instance answers 0 just like a destroyed
        // one. The ids are read through the pointers even after the last step, so the instance
        // objects must outlive their destruction in the game.
        const std::vector<bool> now = {Call("instance_exists", {double(self->i_id)}, self) == "number 1",
                                       Call("instance_exists", {double(far->i_id)}, self) == "number 1",
                                       Call("instance_exists", {double(wall->i_id)}, self) == "number 1"};
        EXPECT_EQ(now, s.exists) << s.name;
    }
}

}  // namespace
