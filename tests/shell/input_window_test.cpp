// The real program in a window on a virtual display, typed into and clicked by xdotool: what the
// window delivers reaches the game's keyboard_string and its mouse events. Skipped where
// xvfb-run or xdotool is missing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../files/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string RunShell(const std::string& command, int* status) {
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    const int raw = ::pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

// A 320 x 240 room holding a 16 x 16 box at (100, 100): its Left Pressed event prints the typed
// text and "Left Pressed" and ends the game; a timer ends it after 1800 steps in any case.
const char* kProject = R"(name "ZarnithInput"
display "Zarnith input test"
window 320 240
game-speed 60
room-order 0
page 64 32 image art.png
tpag 0 0 16 16 0 0 16 16 16 16 0
sprite spr_box 16 16 frames 0
code gml_Object_obj_box_Mouse_4 pressed.asm
code gml_Object_obj_timer_Create_0 timer_create.asm
code gml_Object_obj_timer_Step_0 timer.asm
object obj_box sprite 0
object obj_timer invisible
event obj_box 6 4 gml_Object_obj_box_Mouse_4
event obj_timer 0 0 gml_Object_obj_timer_Create_0
event obj_timer 3 0 gml_Object_obj_timer_Step_0
room rm_main size 320 240 speed 60
room-instance rm_main obj_box 100 100 100001
room-instance rm_main obj_timer 0 0 100002
)";

const char* kPressed = R"(  push.v $keyboard_string$ kind=builtin
  call.i show_debug_message argc=1
  popz.v
  push.s "Left Pressed"
  conv.s.v
  call.i show_debug_message argc=1
  popz.v
  push.e 0
  conv.i.v
  call.i game_end argc=1
  popz.v
  exit.i
)";

const char* kTimerCreate = R"(  push.e 0
  conv.i.v
  pop.v.v $steps$ kind=self
  exit.i
)";

const char* kTimer = R"(  push.v $steps$ kind=self
  push.e 1
  add.i.v
  pop.v.v $steps$ kind=self
  push.v $steps$ kind=self
  push.e 1800
  conv.i.v
  set.v.v variant=5
  bf done
  push.s "timed out"
  conv.s.v
  call.i show_debug_message argc=1
  popz.v
  push.e 3
  conv.i.v
  call.i game_end argc=1
  popz.v
done:
  exit.i
)";

class InputWindowTest : public SandboxTest {};

TEST_F(InputWindowTest, TypedTextAndAClickReachTheGame) {
    if (std::string(XVFB_RUN).empty() || std::string(XDOTOOL).empty()) GTEST_SKIP() << "needs xvfb-run and xdotool";
    const std::string project = Root() + "/project";
    fs::create_directories(project);
    WriteFile(project + "/project.txt", kProject);
    WriteFile(project + "/pressed.asm", kPressed);
    WriteFile(project + "/timer.asm", kTimer);
    WriteFile(project + "/timer_create.asm", kTimerCreate);
    fs::copy_file(std::string(BOUNCE_DIR) + "/art.png", project + "/art.png");
    int status = -1;
    const std::string built = RunShell(std::string(DATABUILD_CLI) + " " + project + " " + GameDir() + "/data.win 2>&1", &status);
    ASSERT_EQ(status, 0) << built;

    // The game runs in the background. Once its main loop runs (input that comes while it loads
    // is dropped by the first step), xdotool gives its window the focus, types, and holds the
    // button down over the box's middle for a second: a click quicker than a step reads released
    // only. Then the script waits for the game to end.
    const std::string x = XDOTOOL;
    WriteFile(GameDir() + "/drive.sh",
              "env ZARNITH_GPU=window SDL_VIDEODRIVER=x11 " + std::string(ZARNITH_EXE) + " -game data.win > game.txt 2>&1 &\n"
              "game=$!\n"
              "until grep -q 'Entering main loop' game.txt || ! kill -0 $game 2>/dev/null; do sleep 0.1; done\n"
              "sleep 0.5\n"
              "w=$(" + x + " search --sync --onlyvisible --pid $game | head -n 1)\n" +
              x + " windowfocus --sync $w\nsleep 0.5\n" +
              x + " type --delay 60 ab\n" + x + " key --delay 60 BackSpace\n" + x + " type --delay 60 c\nsleep 0.3\n" +
              x + " mousemove --window $w 108 108\nsleep 0.3\n" + x + " mousedown 1\nsleep 1\n" + x + " mouseup 1\n"
              "wait $game\necho exit=$?\ncat game.txt\n");
    const std::string output = RunShell(std::string(XVFB_RUN) + " -a -s '-screen 0 640x480x24' sh drive.sh 2>&1", &status);
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_NE(output.find("ac\nLeft Pressed\n"), std::string::npos) << output;
}

}  // namespace
