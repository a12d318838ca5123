// A physics game made by the data-file builder, run windowless by the real program: a box falls
// through a sensor onto the ground, a second box breaks on landing, and the events they meet
// print what they see.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../files/temp_folder.h"

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Prints a text, then the value of a builtin variable of self.
std::string Print(const std::string& text, const std::string& variable) {
    return "  push.s \"" + text + "\"\n  conv.s.v\n  call.i show_debug_message argc=1\n  popz.v\n  push.v $" + variable +
           "$ kind=self\n  call.i show_debug_message argc=1\n  popz.v\n";
}

class PhysicsGameTest : public SandboxTest {};

TEST_F(PhysicsGameTest, ABoxFallsThroughASensorOntoTheGround) {
    const std::string folder = Root() + "/physics";
    MakeDirs(folder);
    WriteFile(folder + "/project.txt", R"(name "PhysicsFall"
room-order 0
page 16 16
tpag 0 0 16 16 0 0 16 16 16 16 0
sprite spr_block 16 16 frames 0
code box_create box_create.asm
code box_step box_step.asm
code box_hits_ground box_hits_ground.asm
code ground_hit ground_hit.asm
code sensor_hit sensor_hit.asm
code fragile_hit fragile_hit.asm
object obj_box invisible sprite 0 physics shape 1 density 1 friction 0.5 point 0 0 point 16 0 point 16 16 point 0 16
object obj_ground invisible sprite 0 physics shape 1 density 0 point 0 0 point 320 0 point 320 20 point 0 20
object obj_sensor invisible sprite 0 physics shape 1 density 0 sensor point 0 0 point 64 0 point 64 8 point 0 8
event obj_box 0 0 box_create
event obj_box 3 0 box_step
event obj_box 4 1 box_hits_ground
event obj_ground 4 0 ground_hit
event obj_sensor 4 0 sensor_hit
object obj_fragile invisible sprite 0 physics shape 1 density 1 point 0 0 point 16 0 point 16 16 point 0 16
event obj_fragile 4 1 fragile_hit
room rm_fall size 320 240 speed 60 physics gravity 0 10 scale 0.1
room-instance rm_fall obj_ground 0 200 100001
room-instance rm_fall obj_sensor 80 150 100002
room-instance rm_fall obj_box 100 100 100003
room-instance rm_fall obj_fragile 200 100 100004
)");
    WriteFile(folder + "/box_create.asm", "  push.e 0\n  conv.i.v\n  pop.v.v $steps$ kind=self\n  exit.i\n");
    WriteFile(folder + "/box_step.asm",
              "  push.v $steps$ kind=self\n  push.e 1\n  add.i.v\n  pop.v.v $steps$ kind=self\n"
              "  push.v $steps$ kind=self\n  push.e 150\n  conv.i.v\n  set.v.v variant=5\n  bf done\n" +
                  Print("box y", "y") + Print("box angle", "image_angle") +
                  "  push.e 0\n  conv.i.v\n  call.i game_end argc=1\n  popz.v\ndone:\n  exit.i\n");
    WriteFile(folder + "/box_hits_ground.asm", Print("box hits ground, points", "phy_collision_points") +
                                                   Print("normal y", "phy_col_normal_y") + "  exit.i\n");
    WriteFile(folder + "/ground_hit.asm", Print("ground hit by box, points", "phy_collision_points") + "  exit.i\n");
    // Destroyed by its first contact: later frames neither step nor deliver it.
    WriteFile(folder + "/fragile_hit.asm",
              "  push.s \"fragile breaks\"\n  conv.s.v\n  call.i show_debug_message argc=1\n  popz.v\n"
              "  call.i instance_destroy argc=0\n  popz.v\n  exit.i\n");
    WriteFile(folder + "/sensor_hit.asm", Print("sensor crossed, points", "phy_collision_points") + "  exit.i\n");
    int status = -1;
    const std::string built = RunShellCommand(std::string(DATABUILD_CLI) + " " + folder + " " + GameDir() + "/data.win 2>&1", &status);
    ASSERT_EQ(status, 0) << built;
    const std::string out = RunShellCommand("cd " + GameDir() + " && " + ZARNITH_EXE + " -game data.win 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // The sensor once, with no points; the solid contact both ways with its points, and the
    // normal from the ground (fixture A) up to the box.
    EXPECT_EQ(Count(out, "sensor crossed, points\n0\n"), 1) << out;
    EXPECT_EQ(Count(out, "fragile breaks\n"), 1) << out;
    EXPECT_GE(Count(out, "box hits ground, points\n2\n"), 1) << out;
    EXPECT_GE(Count(out, "ground hit by box, points\n2\n"), 1) << out;
    EXPECT_GE(Count(out, "normal y\n-1\n"), 1) << out;
    const std::size_t y = out.find("box y\n");
    ASSERT_NE(y, std::string::npos) << out;
    const double resting = std::strtod(out.c_str() + y + 6, nullptr);
    EXPECT_GT(resting, 182);  // on the ground at 200, 16 pixels high
    EXPECT_LT(resting, 185);
    const std::size_t angle = out.find("box angle\n");
    ASSERT_NE(angle, std::string::npos) << out;
    EXPECT_NEAR(std::strtod(out.c_str() + angle + 10, nullptr), 0, 0.5);
}

}  // namespace
