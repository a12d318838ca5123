// Saved games whose current room names no room, loaded by the real program: the load is refused
// with a warning and the game steps on in the room it was in. The game then leaves a
// persistent room (whose instances wait, outside every type's lists, in the room's copy) and
// ends: shutting down frees those instances without reaching their freed types (the sanitizer
// build reports any such access).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "../files/built_game.h"

namespace {

class SavedGameRooms : public SandboxTest {};

// The controller counts its steps: at the first it loads "bad.sav" when there is one, else it
// saves "good.sav"; at the third it says so and goes to the next room, whose instance ends the
// game at once.
const char* const kProject = R"(name "TestGame"
major 2
room-order 0 1
code gml_Object_obj_ctl_Create_0 ctl_create.asm
code gml_Object_obj_ctl_Step_0 ctl_step.asm
code gml_Object_obj_end_Step_0 end_step.asm
object obj_ctl
event obj_ctl ev_create 0 gml_Object_obj_ctl_Create_0
event obj_ctl ev_step ev_step_normal gml_Object_obj_ctl_Step_0
object obj_end
event obj_end ev_step ev_step_normal gml_Object_obj_end_Step_0
room rm_main size 32 32 persistent
room-instance rm_main obj_ctl 4 4 100001
layer rm_main Instances 1 0 instances ids 100001
room rm_next size 32 32
room-instance rm_next obj_end 4 4 100002
layer rm_next Instances 2 0 instances ids 100002
)";

const char* const kCreate = "  push.e 0\n  conv.i.v\n  pop.v.v $n$ kind=self\n  exit.i\n";

const char* const kStep = R"(  push.v $n$ kind=self
  push.e 1
  add.i.v
  pop.v.v $n$ kind=self
  push.v $n$ kind=self
  push.e 1
  set.i.v variant=3
  bf later
  push.s "bad.sav"
  conv.s.v
  call.i file_exists argc=1
  conv.v.b
  bf save_good
  push.s "bad.sav"
  conv.s.v
  call.i game_load argc=1
  popz.v
  b later
save_good:
  push.s "good.sav"
  conv.s.v
  call.i game_save argc=1
  popz.v
later:
  push.v $n$ kind=self
  push.e 3
  set.i.v variant=3
  bf done
  push.s "stepped on"
  conv.s.v
  call.i show_debug_message argc=1
  popz.v
  push.e 1
  conv.i.v
  call.i room_goto argc=1
  popz.v
done:
  exit.i
)";

const char* const kEnd = R"(  push.s "left the kept room"
  conv.s.v
  call.i show_debug_message argc=1
  popz.v
  push.e 0
  conv.i.v
  call.i game_end argc=1
  popz.v
  exit.i
)";

bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST_F(SavedGameRooms, ARoomThatNamesNoRoomIsRefusedAtTheHeader) {
    const std::string folder = Root() + "/saves";
    MakeDirs(folder);
    WriteFile(folder + "/project.txt", kProject);
    WriteFile(folder + "/ctl_create.asm", kCreate);
    WriteFile(folder + "/ctl_step.asm", kStep);
    WriteFile(folder + "/end_step.asm", kEnd);
    const std::string first = BuildAndRunGame(DATABUILD_CLI, ZARNITH_EXE, folder, GameDir());
    if (HasFailure()) return;
    EXPECT_TRUE(Has(first, "stepped on") && Has(first, "left the kept room")) << first;
    std::string good;
    ASSERT_TRUE(ReadFile(SaveDir() + "good.sav", &good)) << first;
    ASSERT_GT(good.size(), 12u);

    // The room word is bytes 8 to 11; 0 is the saved room itself and loads.
    for (const std::int32_t room : {-1, 5, 0x7FFFFFFF, 0}) {
        SCOPED_TRACE(room);
        std::string bad = good;
        std::memcpy(&bad[8], &room, 4);
        WriteFile(SaveDir() + "bad.sav", bad);
        int status = -1;
        // A game loaded into no room would never step again: the bound ends such a run.
        const std::string out =
            RunShellCommand("cd " + GameDir() + " && timeout -s KILL 300 " + ZARNITH_EXE + " -game data.win 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        const std::string warning = "WARNING: Game load failed, the saved current room " + std::to_string(room) + " names no room";
        EXPECT_EQ(Has(out, warning), room != 0) << out;
        EXPECT_TRUE(Has(out, "stepped on") && Has(out, "left the kept room")) << out;
    }
}

}  // namespace
