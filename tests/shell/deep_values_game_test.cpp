// Deep values in a game our builder makes, run windowless by the real program: a linked list of
// structs and arrays nested inside each other go through printing, JSON, comparing and a saved
// game; a value a saved game cannot hold fails that save and leaves the player's file alone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "../files/built_game.h"

namespace {

const char* const kProject = R"(name "TestGame"
major 2
room-order 0
code gml_Object_obj_ctl_Create_0 ctl_create.asm
code gml_Object_obj_ctl_Step_0 ctl_step.asm
object obj_ctl
event obj_ctl ev_create 0 gml_Object_obj_ctl_Create_0
event obj_ctl ev_step ev_step_normal gml_Object_obj_ctl_Step_0
room rm_main size 32 32
room-instance rm_main obj_ctl 4 4 100001
layer rm_main Instances 1 0 instances ids 100001
)";

std::string Print(const std::string& pushes) { return pushes + "  call.i show_debug_message argc=1\n  popz.v\n"; }
std::string Label(const std::string& text) { return Print("  push.s \"" + text + "\"\n  conv.s.v\n"); }
// call(self.name) as a .v
std::string CallOn(const char* function, const char* name) {
    return std::string("  push.v $") + name + "$ kind=self\n  call.i " + function + " argc=1\n";
}
// A line "label N" with N the length of function(self.name).
std::string PrintLength(const char* label, const char* function, const char* name) {
    return Label(label) + Print(CallOn(function, name) + "  call.i string_length argc=1\n");
}

// self.name := a chain of count links ending in the number 0: each link a struct whose member next
// holds the rest, or (structs false) an array whose one element holds it.
std::string Chain(const char* name, int count, bool structs) {
    const std::string n = name, loop = n + "_loop", done = n + "_done";
    std::string s = "  push.e 0\n  conv.i.v\n  pop.v.v $" + n + "$ kind=self\n  push.e 0\n  conv.i.v\n  pop.v.v $i$ kind=self\n" +
                    loop + ":\n  push.v $i$ kind=self\n  push.i " + std::to_string(count) + "\n  set.i.v variant=1\n  bf " + done + "\n";
    if (structs)
        s += "  push.s \"{}\"\n  conv.s.v\n  call.i json_parse argc=1\n  pop.v.v $link$ kind=self\n"
             "  push.v $" + n + "$ kind=self\n  push.s \"next\"\n  conv.s.v\n  push.v $link$ kind=self\n"
             "  call.i variable_struct_set argc=3\n  popz.v\n  push.v $link$ kind=self\n  pop.v.v $" + n + "$ kind=self\n";
    else
        s += "  push.v $" + n + "$ kind=self\n  call.i @@NewZELArray@@ argc=1\n  pop.v.v $" + n + "$ kind=self\n";
    return s + "  push.v $i$ kind=self\n  push.e 1\n  add.i.v\n  pop.v.v $i$ kind=self\n  b " + loop + "\n" + done + ":\n";
}

std::string EndGame() { return "  push.e 0\n  conv.i.v\n  call.i game_end argc=1\n  popz.v\n"; }

// The line after the one that says label.
std::string After(const std::string& out, const std::string& label) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line == label && std::getline(lines, line)) return line;
    return "<no " + label + ">";
}

class DeepValuesGame : public SandboxTest {
protected:
    // The game with these Create and Step events, built and run; what it printed.
    std::string Build(const std::string& create, const std::string& step) {
        const std::string folder = Root() + "/deep";
        MakeDirs(folder);
        WriteFile(folder + "/project.txt", kProject);
        WriteFile(folder + "/ctl_create.asm", create + "  exit.i\n");
        WriteFile(folder + "/ctl_step.asm", step + "  exit.i\n");
        return BuildAndRunGame(DATABUILD_CLI, ZARNITH_EXE, folder, GameDir());
    }
};

// A list of 10,000 structs and 20,000 arrays nested in each other: printed, written as JSON,
// compared, saved and loaded back at the next step.
TEST_F(DeepValuesGame, LongChainsPrintCompareAndSave) {
    std::string create = Chain("list", 10000, true) + Chain("nest", 20000, false) + Chain("twin", 20000, false);
    create += PrintLength("list text", "string", "list") + PrintLength("list json", "json_stringify", "list") +
              PrintLength("nest text", "string", "nest") + PrintLength("nest json", "json_stringify", "nest");
    create += Label("list shown") + Print("  push.v $list$ kind=self\n");
    create += Label("equal") + Print("  push.v $twin$ kind=self\n  push.v $nest$ kind=self\n  call.i array_equals argc=2\n");
    create += Label("same") + Print("  push.v $list$ kind=self\n  push.v $list$ kind=self\n  set.v.v variant=3\n  conv.b.v\n");
    create += "  push.e 0\n  conv.i.v\n  pop.v.v $n$ kind=self\n";
    // Step 1 saves and empties the nest, asking for the load; the load at step 2 brings it back.
    const std::string step =
        "  push.v $n$ kind=self\n  push.e 1\n  add.i.v\n  pop.v.v $n$ kind=self\n"
        "  push.v $n$ kind=self\n  push.e 1\n  set.i.v variant=3\n  bf loaded\n"
        "  push.s \"deep.sav\"\n  conv.s.v\n  call.i game_save argc=1\n  popz.v\n"
        "  push.e 0\n  conv.i.v\n  pop.v.v $nest$ kind=self\n"
        "  push.s \"deep.sav\"\n  conv.s.v\n  call.i game_load argc=1\n  popz.v\n  b out\nloaded:\n" +
        PrintLength("nest loaded", "string", "nest") + EndGame() + "out:\n";
    const std::string out = Build(create, step);
    if (HasFailure()) return;
    // "{ next : " and " }" a link, "[ " and " ]"; JSON adds the quotes. The end is the number 0,
    // written 0.0 in JSON.
    EXPECT_EQ(After(out, "list text"), "110001");
    EXPECT_EQ(After(out, "list json"), "120003");
    EXPECT_EQ(After(out, "nest text"), "80001");
    EXPECT_EQ(After(out, "nest json"), "80003");
    EXPECT_EQ(After(out, "list shown").size(), 110001u);
    EXPECT_EQ(After(out, "list shown").rfind("{ next : { next : ", 0), 0u);
    EXPECT_EQ(After(out, "equal"), "1");
    EXPECT_EQ(After(out, "same"), "1");
    EXPECT_EQ(After(out, "nest loaded"), "80001") << out.substr(0, 2000);
}

// A save holding an array that holds itself, or one nested past the documented depth, is refused
// with a line and the file saved before stays, so that the load finds it.
TEST_F(DeepValuesGame, AValueASaveCannotHoldKeepsThePreviousFile) {
    std::string create = "  push.e 0\n  conv.i.v\n  pop.v.v $n$ kind=self\n"
                         "  push.e 2\n  conv.i.v\n  push.e 1\n  conv.i.v\n  call.i @@NewZELArray@@ argc=2\n"
                         "  pop.v.v $v$ kind=self\n  push.s \"slot.sav\"\n  conv.s.v\n  call.i game_save argc=1\n  popz.v\n";
    // v := an array that holds itself
    create += "  push.v $v$ kind=self\n  push.v $v$ kind=self\n  call.i array_push argc=2\n  popz.v\n";
    create += Label("saving itself") + "  push.s \"slot.sav\"\n  conv.s.v\n  call.i game_save argc=1\n  popz.v\n";
    create += Chain("v", 100001, false);
    create += Label("saving too deep") + "  push.s \"slot.sav\"\n  conv.s.v\n  call.i game_save argc=1\n  popz.v\n";
    // The load brings n back to 0.
    create += "  push.e 5\n  conv.i.v\n  pop.v.v $n$ kind=self\n"
              "  push.s \"slot.sav\"\n  conv.s.v\n  call.i game_load argc=1\n  popz.v\n";
    const std::string step = "  push.v $n$ kind=self\n  push.e 0\n  set.i.v variant=3\n  bf lost\n" +
                             Label("loaded") + Print("  push.v $v$ kind=self\n") + EndGame() + "  b out\nlost:\n" +
                             Label("not loaded") + EndGame() + "out:\n";
    const std::string out = Build(create, step);
    if (HasFailure()) return;
    const std::string line = "WARNING: Game save failed, slot.sav holds a value a saved game cannot hold";
    EXPECT_EQ(After(out, "saving itself"), line) << out;
    EXPECT_EQ(After(out, "saving too deep"), line) << out;
    EXPECT_EQ(After(out, "loaded"), "[ 1,2 ]") << out;
}

}  // namespace
