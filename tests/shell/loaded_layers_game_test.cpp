// A game our builder makes, run by the real program, that saves, loads and re-enters its
// persistent room: what it finds on its layers before and after, through the layer builtins.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "../files/built_game.h"

namespace {

class LoadedLayersGame : public SandboxTest {};

std::string Text(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
std::string Number(int n) { return "push.e " + std::to_string(n) + "\nconv.i.v\n"; }
std::string Call(const std::string& name, int argc) {
    return "call.i " + name + " argc=" + std::to_string(argc) + "\n";
}
std::string Layer(const std::string& name) { return Text(name) + Call("layer_get_id", 1); }
// Prints "TAG WHAT VALUE" for the value the code `value` leaves.
std::string Print(const std::string& tag, const std::string& what, const std::string& value) {
    return Text(tag + " " + what + " ") + value + Call("string", 1) + "add.v.v\n" + Call("show_debug_message", 1) +
           "popz.v\n";
}
std::string Report(const std::string& tag) {
    const std::string tilemap = Layer("Ground") + Call("layer_tilemap_get_id", 1);
    std::string code = Print(tag, "tilemap", tilemap);
    code += Print(tag, "cell", Number(1) + Number(0) + tilemap + Call("tilemap_get", 3));
    code += Print(tag, "background", Layer("Sky") + Call("layer_background_get_id", 1));
    for (const char* layer : {"Things", "Ground", "Sky"})
        code += Print(tag, std::string("count-") + layer,
                      Layer(layer) + Call("layer_get_all_elements", 1) + Call("array_length", 1));
    return code;
}
// Ends the code unless the file `flag` exists; otherwise falls through after making it.
std::string UnlessMade(const std::string& flag, const std::string& label) {
    return Text(flag) + Call("file_exists", 1) + "conv.v.b\nbt " + label + "\n" + Text(flag) +
           Call("file_text_open_write", 1) + Call("file_text_close", 1) + "popz.v\n";
}

TEST_F(LoadedLayersGame, ElementsAreFoundAfterALoadAndInTheReenteredPersistentRoom) {
    const std::string folder = Root() + "/layers";
    MakeDirs(folder);
    WriteFile(folder + "/project.txt", R"(name "LoadedLayers"
major 2
room-order 0 1
page 64 32
tpag 0 0 64 16 0 0 64 16 64 16 0
tpag 0 16 16 16 0 0 16 16 16 16 0
sprite spr_dot 16 16 frames 1
tileset ts_ground 0 16 16 4 1 0 0 1 2 3
code probe_create probe_create.asm
code probe_step probe_step.asm
code back_create back_create.asm
object obj_probe
object obj_back
event obj_probe ev_create 0 probe_create
event obj_probe ev_step ev_step_normal probe_step
event obj_back ev_create 0 back_create
room rm_main size 64 32 persistent
room-instance rm_main obj_probe 0 0 100001
layer rm_main Instances 1 0 instances ids 100001
layer rm_main Things 2 50 assets
layer rm_main Ground 3 100 tiles tileset 0 size 4 2
layer rm_main Sky 4 200 background sprite 0
layer-cells rm_main Ground 1 2 3 1
layer-cells rm_main Ground 3 2 1 2
room rm_other size 32 32
room-instance rm_other obj_back 0 0 100002
layer rm_other Instances 1 0 instances ids 100002
)");
    // A sprite and a tile made at run time join the assets layer.
    WriteFile(folder + "/probe_create.asm",
              Number(0) + Number(8) + Number(8) + Layer("Things") + Call("layer_sprite_create", 4) + "popz.v\n" +
                  Number(16) + Number(16) + Number(0) + Number(16) + Number(0) + Number(24) + Number(8) +
                  Layer("Things") + Call("layer_tile_create", 8) + "popz.v\nexit.i\n");
    // Rooms are named by number: the code comes before the rooms in the project (rm_main 0,
    // rm_other 1).
    // Step 1 saves, step 2 loads, the step after the load leaves for the other room, which sends
    // the game back; the step there ends it. Files mark the phases, since a load puts back what
    // variables held.
    std::string step = UnlessMade("saved", "loaded") + Report("before") + Text("g.sav") + Call("game_save", 1) +
                       "popz.v\nexit.i\nloaded:\n" + UnlessMade("loaded", "after") + Text("g.sav") +
                       Call("game_load", 1) + "popz.v\nexit.i\nafter:\n" + UnlessMade("after", "again") +
                       Report("after") + Number(1) + Call("room_goto", 1) +
                       "popz.v\nexit.i\nagain:\n" + Report("again") + Number(0) + Call("game_end", 1) +
                       "popz.v\nexit.i\n";
    WriteFile(folder + "/probe_step.asm", step);
    WriteFile(folder + "/back_create.asm", Number(0) + Call("room_goto", 1) + "popz.v\nexit.i\n");
    const std::string out = BuildAndRunGame(DATABUILD_CLI, ZARNITH_EXE, folder, GameDir());
    if (HasFailure()) return;

    std::map<std::string, std::string> seen;  // "TAG WHAT" -> value
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t last = line.rfind(' ');
        if (last != std::string::npos) seen[line.substr(0, last)] = line.substr(last + 1);
    }
    ASSERT_TRUE(seen.count("before tilemap")) << out;
    EXPECT_NE(seen["before tilemap"], "-1") << out;
    EXPECT_EQ(seen["before cell"], "3") << out;
    EXPECT_NE(seen["before background"], "-1") << out;
    EXPECT_EQ(seen["before count-Things"], "2") << out;
    // Ids may change across a load; what the game finds by name and what the layers hold may not.
    for (const char* tag : {"after", "again"}) {
        const std::string t = tag;
        EXPECT_NE(seen[t + " tilemap"], "-1") << tag << "\n" << out;
        EXPECT_EQ(seen[t + " cell"], "3") << tag << "\n" << out;
        EXPECT_NE(seen[t + " background"], "-1") << tag << "\n" << out;
        for (const char* layer : {"Things", "Ground", "Sky"})
            EXPECT_EQ(seen[t + " count-" + layer], seen[std::string("before count-") + layer]) << tag << " " << layer;
    }
}

}  // namespace
