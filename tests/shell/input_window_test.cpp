// The real program in a window on a virtual display, typed into and clicked by xdotool: what the
// window delivers reaches the game's keyboard_string and its mouse events; the focus taken by
// another program pauses the game for a step and clears its keys and mouse; the login dialog
// shows the given texts and answers with what the player left in it. Skipped where the virtual
// display (xvfb-run, Xvfb) or xdotool is missing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../files/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A 320 x 240 room holding a 16 x 16 box at (100, 100): its Left Pressed event prints the typed
// text and "Left Pressed" and ends the game; a timer ends it after 1800 steps in any case.
// What both games share: the window, the speed, and the box's sprite.
const std::string kWindowAndBox = R"(window 320 240
game-speed 60
room-order 0
page 64 32 image art.png
tpag 0 0 16 16 0 0 16 16 16 16 0
sprite spr_box 16 16 frames 0
)";

const std::string kProject = R"(name "ZarnithInput"
display "Zarnith input test"
)" + kWindowAndBox + R"(code gml_Object_obj_box_Mouse_4 pressed.asm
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

// steps = 0, and steps += 1.
const std::string kZeroSteps = "  push.e 0\n  conv.i.v\n  pop.v.v $steps$ kind=self\n";
const std::string kCountStep = "  push.v $steps$ kind=self\n  push.e 1\n  add.i.v\n  pop.v.v $steps$ kind=self\n";

const std::string kTimerCreate = kZeroSteps + "  exit.i\n";

const std::string kTimer = kCountStep + R"(  push.v $steps$ kind=self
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

class InputWindowTest : public SandboxTest {
protected:
    // The game built into the game folder from its project text and assembly files.
    void BuildGame(const std::string& projectText, const std::vector<std::pair<const char*, std::string>>& sources) {
        const std::string project = Root() + "/project";
        fs::create_directories(project);
        WriteFile(project + "/project.txt", projectText);
        for (const auto& [name, text] : sources) WriteFile(project + "/" + name, text);
        fs::copy_file(std::string(BOUNCE_DIR) + "/art.png", project + "/art.png");
        int status = -1;
        const std::string built =
            RunShellCommand(std::string(DATABUILD_CLI) + " " + project + " " + GameDir() + "/data.win 2>&1", &status);
        ASSERT_EQ(status, 0) << built;
    }

    // The game runs in the background with the options. Once its main loop runs (input that
    // comes while it loads is dropped by the first step), xdotool gives its window the focus,
    // types "ab", Backspace and "c", and holds the button down over the box's middle until the game
    // has logged the press (at most 30 s): a click quicker than a step reads released only, and a
    // loaded machine may take seconds per step. Then the script waits for the
    // game to end and prints "exit=" with its status and what the game printed.
    std::string DriveInWindow(const std::string& options) {
        const std::string x = XDOTOOL;
        WriteFile(GameDir() + "/drive.sh",
                  "env ZARNITH_GPU=window SDL_VIDEODRIVER=x11 " + std::string(ZARNITH_EXE) + " -game data.win " +
                      options + " > game.txt 2>&1 &\n"
                      "game=$!\n"
                      "until grep -q 'Entering main loop' game.txt || ! kill -0 $game 2>/dev/null; do sleep 0.1; done\n"
                      "sleep 0.5\n"
                      "w=$(" + x + " search --sync --onlyvisible --pid $game | head -n 1)\n" +
                  x + " windowfocus --sync $w\nsleep 0.5\n" + x + " type --delay 60 ab\n" + x +
                  " key --delay 60 BackSpace\n" + x + " type --delay 60 c\nsleep 0.3\n" + x +
                  " mousemove --window $w 108 108\nsleep 0.3\n" + x +
                  " mousedown 1\n"
                  "i=0; until grep -qE '^(down|Left Pressed)$' game.txt || [ $i -ge 300 ]; do sleep 0.1; i=$((i+1)); done\n" +
                  x + " mouseup 1\nwait $game\necho exit=$?\ncat game.txt\n");
        int status = -1;
        return RunShellCommand(std::string(XVFB_RUN) + " -a -s '-screen 0 640x480x24' sh drive.sh 2>&1", &status);
    }
};

TEST_F(InputWindowTest, TypedTextAndAClickReachTheGame) {
    if (std::string(XVFB_RUN).empty() || std::string(XDOTOOL).empty()) GTEST_SKIP() << "needs xvfb-run and xdotool";
    ASSERT_NO_FATAL_FAILURE(BuildGame(
        kProject, {{"pressed.asm", kPressed}, {"timer.asm", kTimer}, {"timer_create.asm", kTimerCreate}}));
    const std::string output = DriveInWindow("");
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_NE(output.find("ac\nLeft Pressed\n"), std::string::npos) << output;
}

// The same box and timer, and a logger: each key press prints "key" and the last key, the left
// button going down anywhere "down" and the mouse's room position, and going up the typed text,
// the steps so far and the end. The logger also records the input replay (mouse device 0 and the
// keyboard) from its creation and saves it when the button goes up.
const std::string kLogProject = R"(name "ZarnithRecord"
display "Zarnith record test"
)" + kWindowAndBox + R"(code gml_Object_obj_log_Create_0 log_create.asm
code gml_Object_obj_log_Step_0 log_step.asm
code gml_Object_obj_log_KeyPress_1 log_key.asm
code gml_Object_obj_log_Mouse_53 log_down.asm
code gml_Object_obj_log_Mouse_56 log_up.asm
code gml_Object_obj_timer_Create_0 timer_create.asm
code gml_Object_obj_timer_Step_0 timer.asm
object obj_box sprite 0
object obj_log invisible
object obj_timer invisible
event obj_log 0 0 gml_Object_obj_log_Create_0
event obj_log 3 0 gml_Object_obj_log_Step_0
event obj_log 9 1 gml_Object_obj_log_KeyPress_1
event obj_log 6 53 gml_Object_obj_log_Mouse_53
event obj_log 6 56 gml_Object_obj_log_Mouse_56
event obj_timer 0 0 gml_Object_obj_timer_Create_0
event obj_timer 3 0 gml_Object_obj_timer_Step_0
room rm_main size 320 240 speed 60
room-instance rm_main obj_box 100 100 100001
room-instance rm_main obj_log 0 0 100002
room-instance rm_main obj_timer 0 0 100003
)";

const std::string kLogCreate = kZeroSteps + R"(  push.e 5
  conv.i.v
  call.i skv_record_input_playback argc=1
  popz.v
  exit.i
)";

const std::string kLogStep = kCountStep + "  exit.i\n";

// Assembly printing a text, or a variable of the given kind, on the console.
std::string Say(const std::string& text) {
    return "  push.s \"" + text + "\"\n  conv.s.v\n  call.i show_debug_message argc=1\n  popz.v\n";
}
std::string SayVariable(const std::string& name, const std::string& kind) {
    return "  push.v $" + name + "$ kind=" + kind + "\n  call.i show_debug_message argc=1\n  popz.v\n";
}

const std::string kLogKey = Say("key") + SayVariable("keyboard_lastkey", "builtin") + "  exit.i\n";
const std::string kLogDown =
    Say("down") + SayVariable("mouse_x", "builtin") + SayVariable("mouse_y", "builtin") + "  exit.i\n";
const std::string kLogUp = SayVariable("keyboard_string", "builtin") + Say("steps") + SayVariable("steps", "self") +
                           R"(  push.s "replay.dat"
  conv.s.v
  call.i skv_save_input_playback argc=1
  popz.v
)" + Say("end") + R"(  push.e 0
  conv.i.v
  call.i game_end argc=1
  popz.v
  exit.i
)";

// The lines the game logged, from its first "key" or "down" to its "end".
std::string EventLog(const std::string& output) {
    std::string log;
    std::size_t at = 0;
    bool in = false;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        if (line == "key" || line == "down") in = true;
        if (in) log += line + "\n";
        if (line == "end") break;
    }
    return log;
}

TEST_F(InputWindowTest, ARecordedRunPlaysBackTheSameWithoutADisplay) {
    if (std::string(XVFB_RUN).empty() || std::string(XDOTOOL).empty()) GTEST_SKIP() << "needs xvfb-run and xdotool";
    ASSERT_NO_FATAL_FAILURE(BuildGame(kLogProject, {{"log_create.asm", kLogCreate},
                                                    {"log_step.asm", kLogStep},
                                                    {"log_key.asm", kLogKey},
                                                    {"log_down.asm", kLogDown},
                                                    {"log_up.asm", kLogUp},
                                                    {"timer.asm", kTimer},
                                                    {"timer_create.asm", kTimerCreate}}));
    const std::string recorded = DriveInWindow("-record steps.rec");
    ASSERT_NE(recorded.find("exit=0"), std::string::npos) << recorded;
    const std::string log = EventLog(recorded);
    // Keys typed within one step print once (a loaded machine may run few steps a second).
    EXPECT_EQ(log.rfind("key\n", 0), 0u) << log;
    EXPECT_NE(log.find("down\n108\n108\nac\nsteps\n"), std::string::npos) << log;
    ASSERT_NE(log.find("end\n"), std::string::npos) << log;

    // The file holds one record per step.
    const std::uintmax_t size = fs::file_size(GameDir() + "/steps.rec");
    EXPECT_EQ(size % 5146, 0u);

    // The replay the game saved: the header (22 values and the empty label) and one frame of
    // 3176 bytes for each step from the logger's creation to the save.
    const std::size_t stepsAt = log.find("steps\n") + 6;
    const int steps = std::stoi(log.substr(stepsAt));
    int status = -1;
    const std::string inflated = RunShellCommand("python3 -c \"import sys,zlib,glob; "
                                          "print(len(zlib.decompress(open(glob.glob(sys.argv[1])[0],'rb').read())))\" '" +
                                              Root() + "/xdg/*/replay.dat'", &status);
    EXPECT_EQ(std::stoul(inflated), 90u + static_cast<unsigned>(steps + 1) * 3176u) << inflated;

    // Played back twice with no display: the same log, step for step.
    for (int run = 0; run < 2; ++run) {
        const std::string played = RunShellCommand("env -u DISPLAY ZARNITH_GPU=headless SDL_VIDEODRIVER=dummy " +
                                                std::string(ZARNITH_EXE) + " -game data.win -playback steps.rec 2>&1",
                                            &status);
        EXPECT_EQ(status, 0) << played;
        EXPECT_EQ(EventLog(played), log) << played;
    }
}


// A game whose Game End event says so; the timer ends it after 1800 steps if nothing else does.
const std::string kEndProject = R"(name "ZarnithEnd"
display "Zarnith end test"
)" + kWindowAndBox + R"(code gml_Object_obj_end_Other_3 game_end.asm
code gml_Object_obj_timer_Create_0 timer_create.asm
code gml_Object_obj_timer_Step_0 timer.asm
object obj_end invisible
object obj_timer invisible
event obj_end 7 3 gml_Object_obj_end_Other_3
event obj_timer 0 0 gml_Object_obj_timer_Create_0
event obj_timer 3 0 gml_Object_obj_timer_Step_0
room rm_main size 320 240 speed 60
room-instance rm_main obj_end 0 0 100001
room-instance rm_main obj_timer 0 0 100002
)";

TEST_F(InputWindowTest, TerminationEndsTheGameWithItsGameEndEvent) {
    if (std::string(XVFB_RUN).empty()) GTEST_SKIP() << "needs xvfb-run";
    ASSERT_NO_FATAL_FAILURE(BuildGame(kEndProject, {{"game_end.asm", Say("game end ran") + "  exit.i\n"},
                                                    {"timer.asm", kTimer},
                                                    {"timer_create.asm", kTimerCreate}}));
    WriteFile(GameDir() + "/drive.sh",
              "env ZARNITH_GPU=window SDL_VIDEODRIVER=x11 " + std::string(ZARNITH_EXE) +
                  " -game data.win > game.txt 2>&1 &\n"
                  "game=$!\n"
                  "until grep -q 'Entering main loop' game.txt || ! kill -0 $game 2>/dev/null; do sleep 0.1; done\n"
                  "sleep 0.3\nkill -TERM $game\nwait $game\necho exit=$?\ncat game.txt\n");
    int status = -1;
    const std::string output =
        RunShellCommand(std::string(XVFB_RUN) + " -a -s '-screen 0 640x480x24' sh drive.sh 2>&1", &status);
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_NE(output.find("game end ran"), std::string::npos) << output;
    EXPECT_EQ(output.find("timed out"), std::string::npos) << output;
}

// --- a display of the test's own ---

// A driver script's frame: its own Xvfb on a free display number, the game started on it in the
// background with a time limit, and, however the script ends, every process it started (and
// theirs: the game's dialogs) ended and waited for, killed when it has not gone within 5 s. Every
// wait is bounded: wait_for PATTERN [COUNT] waits at most 60 s for COUNT lines of game.txt to
// match; window PATTERN finds a visible window by its name within 30 s.
std::string OwnDisplayScript(const std::string& body) {
    const std::string x = XDOTOOL;
    return R"sh(set -u
started=""
descendants() { for c in $(ps -o pid= --ppid "$1"); do descendants "$c"; echo "$c"; done; }
cleanup() {
  local all="" p n
  for p in $started; do all="$all $(descendants $p) $p"; done
  kill $all 2>/dev/null
  for p in $all; do
    n=0; while kill -0 $p 2>/dev/null && [ $n -lt 50 ]; do sleep 0.1; n=$((n+1)); done
    kill -9 $p 2>/dev/null
  done
  wait 2>/dev/null
}
trap cleanup EXIT
wait_for() {
  local n=0
  until [ "$(grep -c -- "$1" game.txt 2>/dev/null)" -ge "${2:-1}" ]; do
    [ $n -ge 600 ] && { echo "gave up waiting for $1"; return 1; }
    kill -0 $game 2>/dev/null || { echo "the game ended waiting for $1"; return 1; }
    sleep 0.1; n=$((n+1))
  done
}
window() { timeout 30 )sh" + x + R"sh( search --sync --onlyvisible --name "$1" | head -n 1; }
)sh" + std::string(XVFB) + R"sh( -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>display.txt 2>xvfb.txt &
started="$!"
n=0; until [ -s display.txt ] || [ $n -ge 100 ]; do sleep 0.1; n=$((n+1)); done
export DISPLAY=":$(head -n 1 display.txt)"
env ZARNITH_GPU=window SDL_VIDEODRIVER=x11 timeout -k 5 120 )sh" + std::string(ZARNITH_EXE) +
           R"sh( -game data.win > game.txt 2>&1 &
game=$!
started="$game $started"
wait_for 'Entering main loop' || { cat game.txt; exit 1; }
)sh" + body + R"sh(
wait $game
echo exit=$?
cat game.txt
)sh";
}

class OwnDisplayTest : public InputWindowTest {
protected:
    std::string Drive(const std::string& body) {
        WriteFile(GameDir() + "/drive.sh", OwnDisplayScript(body));
        int status = -1;
        return RunShellCommand("cd '" + GameDir() + "' && bash drive.sh 2>&1", &status);
    }
};

// Prints "NAME=VALUE at STEP" whenever the value the assembly pushes differs from the last one
// (self variables now, last_NAME and steps).
std::string Watch(const std::string& name, const std::string& value) {
    const std::string last = "$last_" + name + "$ kind=self";
    return value + "  pop.v.v $now$ kind=self\n  push.v $now$ kind=self\n  push.v " + last +
           "\n  set.v.v variant=4\n  bf same_" + name + "\n  push.s \"" + name +
           "=\"\n  conv.s.v\n  push.v $now$ kind=self\n  call.i string argc=1\n  add.v.v\n"
           "  push.s \" at \"\n  conv.s.v\n  add.v.v\n  push.v $steps$ kind=self\n  call.i string argc=1\n  add.v.v\n"
           "  call.i show_debug_message argc=1\n  popz.v\n  push.v $now$ kind=self\n  pop.v.v " + last + "\nsame_" +
           name + ":\n";
}

// A game of one object beside the timer in the window-sized room: its events as (type and number,
// code name suffix, assembly file).
struct SEventCode {
    const char* typeAndNumber;
    const char* suffix;
    const char* file;
};
std::string TimedProject(const std::string& name, const std::string& object, const std::vector<SEventCode>& events) {
    std::string text = "name \"Zarnith" + name + "\"\ndisplay \"Zarnith " + name + " test\"\n" + kWindowAndBox;
    std::string lines = "object " + object + " invisible\nobject obj_timer invisible\n";
    for (const SEventCode& e : events) {
        const std::string code = "gml_Object_" + object + "_" + e.suffix;
        text += "code " + code + " " + e.file + "\n";
        lines += "event " + object + " " + e.typeAndNumber + " " + code + "\n";
    }
    return text + R"sh(code gml_Object_obj_timer_Create_0 timer_create.asm
code gml_Object_obj_timer_Step_0 timer.asm
)sh" + lines + R"sh(event obj_timer 0 0 gml_Object_obj_timer_Create_0
event obj_timer 3 0 gml_Object_obj_timer_Step_0
room rm_main size 320 240 speed 60
room-instance rm_main )sh" + object + R"sh( 0 0 100001
room-instance rm_main obj_timer 0 0 100002
)sh";
}

const std::string kWatchProject =
    TimedProject("focus", "obj_watch", {{"0 0", "Create_0", "watch_create.asm"}, {"3 0", "Step_0", "watch_step.asm"}});

const std::string kEndsTheGame = "  push.e 0\n  conv.i.v\n  call.i game_end argc=1\n  popz.v\n";

std::string Zero(const std::string& variable) { return "  push.e 0\n  conv.i.v\n  pop.v.v $" + variable + "$ kind=self\n"; }

// Watches the pause, the A key, the left button and the focus; Q ends the game.
const std::string kWatchCreate = kZeroSteps + Zero("last_paused") + Zero("last_keyA") + Zero("last_mouse") +
                                 Zero("last_focus") + "  exit.i\n";
const std::string kWatchStep = kCountStep + Watch("paused", "  call.i os_is_paused argc=0\n") +
                               Watch("keyA", "  push.e 65\n  conv.i.v\n  call.i keyboard_check argc=1\n") +
                               Watch("mouse", "  push.e 1\n  conv.i.v\n  call.i mouse_check_button argc=1\n") +
                               Watch("focus", "  call.i window_has_focus argc=0\n") + R"sh(  push.e 81
  conv.i.v
  call.i keyboard_check_pressed argc=1
  conv.v.b
  bf done
)sh" + kEndsTheGame + "done:\n  exit.i\n";

// The steps at which NAME printed each value ("true" and "false" read as 1 and 0), in order.
std::vector<std::pair<int, int>> Watched(const std::string& output, const std::string& name) {
    std::vector<std::pair<int, int>> seen;
    std::size_t at = 0;
    const std::string lead = name + "=";
    while ((at = output.find(lead, at)) != std::string::npos) {
        if (at > 0 && output[at - 1] != '\n') {
            at += lead.size();
            continue;
        }
        const std::size_t end = output.find('\n', at);
        const std::string line = output.substr(at + lead.size(), end - at - lead.size());
        const std::size_t space = line.find(" at ");
        if (space == std::string::npos) break;
        const std::string value = line.substr(0, space);
        seen.emplace_back(std::stoi(line.substr(space + 4)), value == "true" || value == "1" ? 1 : 0);
        at = end;
    }
    return seen;
}

// The A key and the left button held in the game's window; another program's window takes the
// focus, the key and button are let go there, and the game's window takes the focus back.
TEST_F(OwnDisplayTest, FocusTakenByAnotherProgramPausesOneStepAndClearsTheInput) {
    if (std::string(XVFB).empty() || std::string(XDOTOOL).empty() || std::string(XMESSAGE).empty())
        GTEST_SKIP() << "needs Xvfb, xdotool and xmessage";
    ASSERT_NO_FATAL_FAILURE(BuildGame(kWatchProject, {{"watch_create.asm", kWatchCreate},
                                                      {"watch_step.asm", kWatchStep},
                                                      {"timer.asm", kTimer},
                                                      {"timer_create.asm", kTimerCreate}}));
    const std::string x = XDOTOOL;
    const std::string output = Drive(R"sh(w=$(window '^Zarnith focus test$')
)sh" + x + R"sh( windowfocus --sync $w
wait_for '^focus=1'
)sh" + x + R"sh( mousemove --window $w 50 50 mousedown 1
wait_for '^mouse=1'
)sh" + x + R"sh( keydown a
wait_for '^keyA=1'
)sh" + XMESSAGE + R"sh( -title zarnith-other "another program" &
started="$! $started"
other=$(window '^zarnith-other$')
)sh" + x + R"sh( windowfocus --sync $other
wait_for '^paused=0'
)sh" + x + R"sh( keyup a mouseup 1
)sh" + x + R"sh( windowfocus --sync $w
wait_for '^focus=1' 2
)sh" + x + R"sh( key q)sh");
    ASSERT_NE(output.find("exit=0"), std::string::npos) << output;
    const auto paused = Watched(output, "paused");
    ASSERT_EQ(paused.size(), 2u) << output;
    EXPECT_EQ(paused[0].second, 1);
    EXPECT_EQ(paused[1].second, 0);
    const int step = paused[0].first;
    EXPECT_EQ(paused[1].first, step + 1) << "paused for exactly one step";
    EXPECT_NE(output.find("Pause event has been registered for this frame\n"), std::string::npos);
    for (const char* held : {"keyA", "mouse"}) {
        const auto seen = Watched(output, held);
        ASSERT_GE(seen.size(), 2u) << held << "\n" << output;
        EXPECT_EQ(seen[0].second, 1) << held;
        EXPECT_EQ(seen[1], std::make_pair(step, 0)) << held << ": let go when the focus went\n" << output;
    }
    const auto focus = Watched(output, "focus");
    ASSERT_FALSE(focus.empty());
    EXPECT_EQ(focus.back().second, 1) << output;
}

// get_login_async("alice", "s3cret#x"): the form shows both; the player adds "2" to the user
// name and presses Enter (OK).
const std::string kLoginProject = TimedProject(
    "login", "obj_login", {{"0 0", "Create_0", "login_create.asm"}, {"7 63", "Other_63", "login_answer.asm"}});

const std::string kLoginCreate = R"sh(  push.s "s3cret#x"
  conv.s.v
  push.s "alice"
  conv.s.v
  call.i get_login_async argc=2
  popz.v
  exit.i
)sh";

// Prints "KEY=" and the answer's value, as text.
std::string SayAnswer(const std::string& key) {
    return "  push.s \"" + key + "=\"\n  conv.s.v\n  push.s \"" + key +
           "\"\n  conv.s.v\n  push.v $async_load$ kind=builtin\n  call.i ds_map_find_value argc=2\n"
           "  call.i string argc=1\n  add.v.v\n  call.i show_debug_message argc=1\n  popz.v\n";
}

const std::string kLoginAnswer = SayAnswer("username") + SayAnswer("password") + SayAnswer("status") + kEndsTheGame + "  exit.i\n";

TEST_F(OwnDisplayTest, TheLoginDialogShowsTheGivenTextsAndAnswersWhatIsInIt) {
    if (std::string(XVFB).empty() || std::string(XDOTOOL).empty()) GTEST_SKIP() << "needs Xvfb and xdotool";
    ASSERT_NO_FATAL_FAILURE(BuildGame(kLoginProject, {{"login_create.asm", kLoginCreate},
                                                      {"login_answer.asm", kLoginAnswer},
                                                      {"timer.asm", kTimer},
                                                      {"timer_create.asm", kTimerCreate}}));
    const std::string x = XDOTOOL;
    const std::string output = Drive(R"sh(login=$(window '^Login$')
[ -n "$login" ] || echo "no login window"
)sh" + x + R"sh( windowfocus --sync $login
)sh" + x + R"sh( key End
)sh" + x + R"sh( type 2
)sh" + x + R"sh( key Return)sh");
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_EQ(output.find("no login window"), std::string::npos) << output;
    EXPECT_EQ(output.find("no dialog shown"), std::string::npos) << output;
    EXPECT_NE(output.find("username=alice2\npassword=s3cret#x\nstatus=7\n"), std::string::npos) << output;
}

}  // namespace
