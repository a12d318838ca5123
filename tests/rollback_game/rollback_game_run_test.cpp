// A builder-made game run windowless by the zarnith program under "rollback_create_game(2)": a
// local sync test with player objects in two rooms, the seed lock in the step and not in the
// draw, leaving and creating the game again, and a forced desync that ends the run.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../files/temp_folder.h"

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The game's own lines in order: its markers, with the line after an event or a player object
// (the event id, the player name) joined to it.
std::vector<std::string> Trace(const std::string& out) {
    static const std::set<std::string> kMarkers = {"leaving", "creating again", "the end"};
    static const std::set<std::string> kWithNext = {"player object", "start event", "session event"};
    std::vector<std::string> lines, trace;
    for (std::size_t at = 0, end; at < out.size(); at = end + 1) {
        end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(at, end - at));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (kMarkers.count(lines[i])) trace.push_back(lines[i]);
        if (kWithNext.count(lines[i]) && i + 1 < lines.size()) trace.push_back(lines[i] + ": " + lines[i + 1]);
    }
    return trace;
}

std::string Show(const std::string& text) {
    return "  push.s \"" + text + "\"\n  conv.s.v\n  call.i show_debug_message argc=1\n  popz.v\n";
}
std::string ShowVariable(const std::string& variable, const char* kind) {
    return "  push.v $" + variable + "$ kind=" + kind + "\n  call.i show_debug_message argc=1\n  popz.v\n";
}
std::string Call1(const std::string& builtin, int argument) {
    return "  push.e " + std::to_string(argument) + "\n  conv.i.v\n  call.i " + builtin + " argc=1\n  popz.v\n";
}
// The controllers keep their state in globals: each room has its own controller.
std::string Set(const std::string& variable, int value) {
    return "  push.e " + std::to_string(value) + "\n  conv.i.v\n  pop.v.v $" + variable + "$ kind=global\n";
}
// Jumps to the label unless the variable (of the kind) equals the value.
std::string Unless(const std::string& variable, const char* kind, int value, const std::string& label) {
    return "  push.v $" + variable + "$ kind=" + kind + "\n  push.e " + std::to_string(value) +
           "\n  conv.i.v\n  set.v.v variant=3\n  bf " + label + "\n";
}

class RollbackGameRun : public SandboxTest {
protected:
    // Builds the game; playerStep is the managed player's Step code.
    void Build(const std::string& playerStep) {
        const std::string folder = Root() + "/rollback";
        MakeDirs(folder);
        WriteFile(folder + "/project.txt", R"(name "RollbackGame"
major 2
game-speed 60
rollback-value 0x1234
last-instance-id 100002
room-order 0 1
code ctrl_create ctrl_create.asm
code ctrl_step ctrl_step.asm
code ctrl_draw ctrl_draw.asm
code ctrl_start ctrl_start.asm
code ctrl_event ctrl_event.asm
code player_create player_create.asm
code player_step player_step.asm
object obj_ctrl
object obj_player invisible managed
object obj_ctrl_b
event obj_ctrl 0 0 ctrl_create
event obj_ctrl 3 0 ctrl_step
event obj_ctrl 8 0 ctrl_draw
event obj_ctrl 7 77 ctrl_start
event obj_ctrl 7 78 ctrl_event
event obj_ctrl_b 3 0 ctrl_step
event obj_ctrl_b 8 0 ctrl_draw
event obj_ctrl_b 7 77 ctrl_start
event obj_ctrl_b 7 78 ctrl_event
event obj_player 0 0 player_create
event obj_player 3 0 player_step
room rm_a size 64 64 speed 60
room rm_b size 64 64 speed 60
layer rm_a Instances 1 0 instances ids 100001
layer rm_b Instances 2 0 instances ids 100002
room-instance rm_a obj_ctrl 0 0 100001
room-instance rm_b obj_ctrl_b 0 0 100002
)");
        WriteFile(folder + "/ctrl_create.asm", Set("phase", 0) + Set("drawn", 0) +
                                                   "  push.e 0\n  conv.i.v\n  pop.v.v $ticks$ kind=global\n" + Call1("rollback_define_player", 1) +
                                                   Call1("rollback_create_game", 2) + "  exit.i\n");
        // Frame 60 of the first game: the next room; frame 120: leave; after the reset a new
        // game; its frame 60 ends the run.
        // Every step also counts global ticks, which no saved state holds.
        WriteFile(folder + "/ctrl_step.asm",
                  "  push.v $ticks$ kind=global\n  push.e 1\n  add.i.v\n  pop.v.v $ticks$ kind=global\n" +
                      Unless("phase", "global", 0, "leave") + Unless("rollback_current_frame", "builtin", 60, "leave") +
                      Set("phase", 1) + Call1("room_goto", 1) + "  exit.i\nleave:\n" +
                      Unless("phase", "global", 1, "again") + Unless("rollback_current_frame", "builtin", 120, "again") +
                      Set("phase", 2) + Show("leaving") + "  call.i rollback_leave_game argc=0\n  popz.v\n" +
                      "  exit.i\nagain:\n" + Unless("phase", "global", 2, "end") +
                      Unless("rollback_game_running", "builtin", 0, "end") + Set("phase", 3) + Show("creating again") +
                      Call1("rollback_create_game", 2) + "  exit.i\nend:\n" + Unless("phase", "global", 3, "done") +
                      Unless("rollback_current_frame", "builtin", 60, "done") + Show("the end") +
                      Call1("game_end", 0) + "done:\n  exit.i\n");
        WriteFile(folder + "/ctrl_draw.asm", Unless("drawn", "global", 0, "done") + Set("drawn", 1) +
                                                 Call1("random_set_seed", 5) + Show("seed set in the draw") +
                                                 "done:\n  exit.i\n");
        WriteFile(folder + "/ctrl_start.asm",
                  Show("start event") + ShowVariable("rollback_event_id", "builtin") + "  exit.i\n");
        WriteFile(folder + "/ctrl_event.asm",
                  Show("session event") + ShowVariable("rollback_event_id", "builtin") + "  exit.i\n");
        WriteFile(folder + "/player_create.asm",
                  Show("player object") + ShowVariable("player_name", "self") + "  exit.i\n");
        WriteFile(folder + "/player_step.asm", playerStep + "  exit.i\n");
        int status = -1;
        const std::string built =
            RunShellCommand(std::string(DATABUILD_CLI) + " " + folder + " " + GameDir() + "/data.win 2>&1", &status);
        ASSERT_EQ(status, 0) << built;
    }
    std::string Run(int* status) {
        return RunShellCommand("cd " + GameDir() + " && " + ZARNITH_EXE + " -game data.win 2>&1", status);
    }
};

TEST_F(RollbackGameRun, SyncTestWithPlayerObjectsInTwoRoomsLeftAndCreatedAgain) {
    Build("");
    int status = -1;
    const std::string out = Run(&status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(Count(out, "Starting in local synctest mode, all events will fire twice.\n"), 2) << out;
    EXPECT_EQ(Count(out, "creating again\n"), 1) << out;
    EXPECT_EQ(Count(out, "the end\n"), 1) << out;
    // Player objects at each start and again after the room change.
    EXPECT_GE(Count(out, "player object\nplayer 0\n"), 3) << out;
    EXPECT_GE(Count(out, "player object\nplayer 1\n"), 3) << out;
    EXPECT_GE(Count(out, "start event\n0\n"), 3) << out;
    EXPECT_NE(out.find("Success sync_on_frame"), std::string::npos) << out;
    EXPECT_EQ(Count(out, "seed set in the draw\n"), 1) << out;
    // Every event the game saw, in order: a sync test raises no session event, and each start
    // (the first, after the room change, after creating the game again) follows its players.
    const std::vector<std::string> start = {"player object: player 0", "player object: player 1", "start event: 0"};
    std::vector<std::string> expected = start;
    expected.insert(expected.end(), start.begin(), start.end());
    expected.insert(expected.end(), {"leaving", "creating again"});
    expected.insert(expected.end(), start.begin(), start.end());
    expected.push_back("the end");
    EXPECT_EQ(Trace(out), expected) << out;
    EXPECT_EQ(out.find("read-only"), std::string::npos) << out;
}

TEST_F(RollbackGameRun, SeedIsRefusedInTheStep) {
    Build(Call1("random_set_seed", 5));
    int status = -1;
    const std::string out = Run(&status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("The random number seed is set to be read-only"), std::string::npos) << out;
}

// A managed variable fed from the unmanaged controller's count, which a rollback does not bring
// back: the re-simulated frame differs.
TEST_F(RollbackGameRun, ForcedDesyncPrintsTheDiffAndFails) {
    Build("  push.v $ticks$ kind=global\n  pop.v.v $fed$ kind=self\n");
    int status = -1;
    const std::string out = Run(&status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("varMap.fed"), std::string::npos) << out;
    EXPECT_NE(out.find("obj_player"), std::string::npos) << out;
}

}  // namespace
