// Games our builder makes, run windowless by the real program: what the program's own wiring
// and its file sandbox give a game.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../files/built_game.h"

namespace {

class WiredGame : public SandboxTest {
protected:
    // The project's text and code files, built and run; the program's output.
    std::string Run(const std::string& project, const std::map<std::string, std::string>& files) {
        const std::string folder = Root() + "/project";
        MakeDirs(folder);
        WriteFile(folder + "/project.txt", project);
        for (const auto& [name, text] : files) WriteFile(folder + "/" + name, text);
        return BuildAndRunGame(DATABUILD_CLI, ZARNITH_EXE, folder, GameDir());
    }
};

// One instance whose create event runs create.asm.
std::string OneInstanceGame(const std::string& name) {
    return "name \"" + name + "\"\n"
           "room-order 0\n"
           "object obj_probe invisible\n"
           "code gml_Object_obj_probe_Create_0 create.asm\n"
           "event obj_probe 0 0 gml_Object_obj_probe_Create_0\n"
           "code gml_Script_scr_noop noop.asm\n"
           "script scr_noop gml_Script_scr_noop\n"
           "room rm_one size 32 32\n"
           "room-instance rm_one obj_probe 0 0 100001\n"
           "layer rm_one Instances 1 0 instances ids 100001\n";
}

std::string Print(const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message argc=1\npopz.v\n";
}

const char* kEnd = "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\nexit.i\n";

// A method bound to an instance gives the instance back as its id.
TEST_F(WiredGame, AMethodsBoundInstanceIsItsId) {
    const std::string create = Print("bound self") +
                               "push.d 100000\nconv.d.v\npush.d -1\nconv.d.v\ncall.i method argc=2\n"
                               "call.i method_get_self argc=1\ncall.i show_debug_message argc=1\npopz.v\n" +
                               kEnd;
    const std::string out = Run(OneInstanceGame("Wired"), {{"create.asm", create}, {"noop.asm", "exit.i\n"}});
    EXPECT_NE(out.find("bound self\n100001\n"), std::string::npos) << out;
}

// Without a project name the game's files lie in the working folder; the sandbox keeps its bounds.
TEST_F(WiredGame, AGameWithoutANameKeepsItsFilesInTheWorkingFolder) {
    const std::string elsewhere = Root() + "/elsewhere.txt";
    const std::string create =
        "push.s \"notes.txt\"\nconv.s.v\ncall.i file_text_open_write argc=1\npop.v.v $f$ kind=self\n"
        "push.s \"kept\"\nconv.s.v\npush.v $f$ kind=self\ncall.i file_text_write_string argc=2\npopz.v\n"
        "push.v $f$ kind=self\ncall.i file_text_close argc=1\npopz.v\n"
        "push.s \"notes.txt\"\nconv.s.v\ncall.i file_text_open_read argc=1\npop.v.v $f$ kind=self\n" +
        Print("read back") +
        "push.v $f$ kind=self\ncall.i file_text_read_string argc=1\ncall.i show_debug_message argc=1\npopz.v\n"
        "push.v $f$ kind=self\ncall.i file_text_close argc=1\npopz.v\n"
        "push.s \"" + elsewhere + "\"\nconv.s.v\ncall.i file_text_open_write argc=1\npopz.v\n" + kEnd;
    const std::string out = Run(OneInstanceGame(""), {{"create.asm", create}, {"noop.asm", "exit.i\n"}});
    EXPECT_NE(out.find("read back\nkept\n"), std::string::npos) << out;
    std::string content;
    EXPECT_TRUE(ReadFile(GameDir() + "/notes.txt", &content)) << out;
    EXPECT_EQ(content.rfind("kept", 0), 0u) << content;
    EXPECT_NE(out.find("Error! not allowing file operation with filename '" + elsewhere + "'"), std::string::npos)
        << out;
    EXPECT_FALSE(Exists(elsewhere));
}

// A saved game's flags read as the boolean conversion reads a whole number: above 0 is true.
TEST_F(WiredGame, SavedGameFlagsReadAsBooleans) {
    // The first step saves, writes the show_score word and loads; the second prints show_score.
    const std::string project = OneInstanceGame("Flags") +
                                "code gml_Object_obj_probe_Step_0 step.asm\n"
                                "event obj_probe 3 0 gml_Object_obj_probe_Step_0\n";
    const std::string create = "push.e 0\nconv.i.v\npop.v.v $steps$ kind=self\n"
                               "push.e 1\nconv.i.v\npush.e 1\nconv.i.v\npush.e 1024\nconv.i.v\n"
                               "call.i buffer_create argc=3\npop.v.v $b$ kind=self\nexit.i\n";
    for (const auto& [word, shown] : {std::pair{-3, "0"}, std::pair{5, "1"}}) {
        SCOPED_TRACE(word);
        const std::string step =
            "push.v $steps$ kind=self\npush.e 1\nadd.i.v\npop.v.v $steps$ kind=self\n"
            "push.v $steps$ kind=self\npush.e 2\nconv.i.v\nset.v.v variant=5\nbt report\n"
            "push.v $b$ kind=self\ncall.i game_save_buffer argc=1\npopz.v\n"
            // show_score is the seventh word of the header: offset 24.
            "push.d " + std::to_string(word) + "\nconv.d.v\npush.e 6\nconv.i.v\npush.e 24\nconv.i.v\n"
            "push.v $b$ kind=self\ncall.i buffer_poke argc=4\npopz.v\n"
            "push.e 0\nconv.i.v\npush.e 0\nconv.i.v\npush.v $b$ kind=self\ncall.i buffer_seek argc=3\npopz.v\n"
            "push.v $b$ kind=self\ncall.i game_load_buffer argc=1\npopz.v\nexit.i\n"
            "report:\n" + Print("show_score") +
            "push.v $show_score$ kind=builtin\ncall.i show_debug_message argc=1\npopz.v\n" + kEnd;
        const std::string out =
            Run(project, {{"create.asm", create}, {"step.asm", step}, {"noop.asm", "exit.i\n"}});
        EXPECT_NE(out.find(std::string("show_score\n") + shown + "\n"), std::string::npos) << out;
    }
}

}  // namespace
