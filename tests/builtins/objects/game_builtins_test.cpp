// The objects library's part of the game builtin group through the interpreter's call path: the
// geometry tests and paths (the group's order, with the shell's rows, is tested with the shell).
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

// Calls geometry and path builtins by running small assembled event programs, so that argument
// order and conversion are tested along with the results. Set-up registers each group once, since
// the function table outlives a test. The geometry test compares described results, while the path
// test runs its programs on an instance and reads the instance's path state afterwards.
struct GameBuiltins : ::testing::Test {
    void SetUp() override {
        ScriptTestSetUp();
        if (Function_FindBuiltin("move_random") < 0) Motion_InitFunctions();
        if (Function_FindBuiltin("point_in_rectangle") < 0) Geometry_InitFunctions();
    }
};

// name(args...) as an event, arguments pushed last first.
std::string Call(const char* name, const std::vector<double>& args) {
    // Pushing from the last argument to the first leaves the first on top of the stack, where the
    // call expects it. Each double is converted to a variable value before the call.
    std::ostringstream source;
    for (auto it = args.rbegin(); it != args.rend(); ++it) source << "push.d " << *it << "\nconv.d.v\n";
    source << "call.i " << name << " argc=" << args.size() << "\nret.v\n";
    TestGame game(source.str(), {{"event"}}, {});
    RValue result = RunCode(game.MakeCode(0));
    // The text is taken before the result is released on the next line.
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
    // Corners must come in rising order: (5, 5) is outside 10, 10, 0, 0 but inside 0, 0, 10, 10. A
    // point at distance 5 from the centre is still in a circle of radius 5. For rectangles, 1
    // means wholly inside and 2 a partial overlap, which includes sharing just the edge x = 10.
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

TEST_F(GameBuiltins, PathStartAndEndDriveSelf) {
    Path_InitModule();
    const std::int32_t index = Path_Add();
    CPath* path = Path_Find(index);
    // An open path ends at its last point, (200, 50), which is where the backward start must put
    // self.
    path->SetClosed(false);
    path->AddPoint(100, 50, 100);
    path->AddPoint(200, 50, 100);
    CInstance self(0, 0, 100001, 0, false);
    // Backwards on an absolute path: onto its end point, at position 1.
    TestGame start("push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.d -4\nconv.d.v\npush.d 0\nconv.d.v\n"
                   "call.i path_start argc=4\npopz.v\npush.d 0\nconv.d.v\nret.v\n",
                   {{"event"}}, {});
    // Read in call order, the pushes are path 0, speed -4, end action 2 and absolute 1. The
    // literal 0 relies on the path just added being the first one.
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
    // Ending clears the index to -1 but keeps the path state object, so it can still be read.
    EXPECT_EQ(self.pPath->i_pathindex, -1);
    Path_FreeAll();
}

}  // namespace
