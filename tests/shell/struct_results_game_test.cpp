// A game our builder makes, run windowless by the real program: builtins that answer structs,
// printed by show_debug_message as a game prints them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../files/built_game.h"

namespace {

class StructResultsGame : public SandboxTest {};

TEST_F(StructResultsGame, AnsweredStructsPrintTheirMembers) {
    const struct {
        const char* call;                  // pushes and the call, leaving the answer on the stack
        std::vector<std::string> pieces;   // texts the printed answer holds (member order is the map's)
    } cases[] = {
        {"push.e 65\nconv.i.v\npush.e 0\nconv.i.v\ncall.i font_cache_glyph argc=2", {"x : 1", "y : 2"}},
        {"push.e 0\nconv.i.v\ncall.i font_get_info argc=1",
         {"name : \"Sans\"", "size : 12", "spriteIndex : -1", "glyphs : { A : { ", "char : 65", "shift : 5"}},
        {"call.i gc_get_stats argc=0", {"num_generations : 5", "num_objects_in_generation : [ "}},
        {"push.b true\nconv.b.v\npush.s \"DumpMemory\"\nconv.s.v\ncall.i debug_event argc=2", {"totalUsed : "}},
        {"push.s \"nothing\"\nconv.s.v\ncall.i debug_event argc=1", {"{  }"}},
    };
    const std::string folder = Root() + "/structs";
    MakeDirs(folder);
    WriteFile(folder + "/project.txt", R"(name "StructResults"
major 2
room-order 0
room rm_structs size 32 32
page 16 16
tpag 0 0 16 16 0 0 16 16 16 16 0
font fnt_sans Sans 12 65 65 tpag 0
glyph 65 1 2 5 6 5 0
code structs structs.asm
global structs
)");
    // Each answer follows a line naming its row, so that an answer printed as nothing is seen.
    std::string program;
    for (std::size_t row = 0; row < std::size(cases); ++row)
        program += "push.s \"row " + std::to_string(row) + "\"\nconv.s.v\ncall.i show_debug_message argc=1\npopz.v\n" +
                   cases[row].call + "\ncall.i show_debug_message argc=1\npopz.v\n";
    WriteFile(folder + "/structs.asm", program + "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\nexit.i\n");
    const std::string out = BuildAndRunGame(DATABUILD_CLI, ZARNITH_EXE, folder, GameDir());
    if (HasFailure()) return;

    std::vector<std::string> answers(std::size(cases));
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("row ", 0) == 0) {
            const std::size_t row = std::stoul(line.substr(4));
            if (row < answers.size()) std::getline(lines, answers[row]);
        }
    for (std::size_t row = 0; row < std::size(cases); ++row) {
        EXPECT_EQ(answers[row].rfind("{ ", 0), 0u) << cases[row].call << "\n" << out;
        for (const std::string& piece : cases[row].pieces)
            EXPECT_NE(answers[row].find(piece), std::string::npos) << piece << " in " << answers[row];
    }
}

}  // namespace
