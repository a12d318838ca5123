// "-profiledump": the real program profiles an older-format game's frames and writes the dump
// into the save area at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../files/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string RunCommand(const std::string& command) {
    int status = 0;
    return RunShellCommand(command, &status);
}

// A step event that calls abs.
constexpr const char* kStepCode = "push.d -1\nconv.d.v\ncall.i abs argc=1\npopz.v\nexit.i\n";
// obj_a's end step: it counts steps and ends the game at the third, after both steps ran.
constexpr const char* kEndStepCode =
    "push.v $steps$ kind=self\npush.e 1\nadd.i.v\npop.v.v $steps$ kind=self\n"
    "push.v $steps$ kind=self\npush.e 3\nconv.i.v\nset.v.v variant=5\nbf done\n"
    "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\ndone:\nexit.i\n";

class ProfileDumpTest : public SandboxTest {};

TEST_F(ProfileDumpTest, FinalDumpLandsInTheSaveAreaInItsFormat) {
    const std::string folder = Root() + "/prof";
    MakeDirs(folder);
    WriteFile(folder + "/a.asm", kStepCode);
    WriteFile(folder + "/b.asm", kStepCode);
    WriteFile(folder + "/end.asm", kEndStepCode);
    WriteFile(folder + "/create.asm", "push.e 0\nconv.i.v\npop.v.v $steps$ kind=self\nexit.i\n");
    WriteFile(folder + "/project.txt",
              "name \"TestGame\"\nmajor 1\ndebug-disabled 0\nwindow 64 64\ngame-speed 60\nroom-order 0\n"
              "code gml_Object_obj_a_Create_0 create.asm\ncode gml_Object_obj_a_Step_0 a.asm\n"
              "code gml_Object_obj_b_Step_0 b.asm\ncode gml_Object_obj_a_Step_2 end.asm\n"
              "object obj_a\nobject obj_b\n"
              "event obj_a 0 0 gml_Object_obj_a_Create_0\nevent obj_a 3 0 gml_Object_obj_a_Step_0\n"
              "event obj_a 3 2 gml_Object_obj_a_Step_2\n"
              "event obj_b 3 0 gml_Object_obj_b_Step_0\nroom rm_main size 64 64\n"
              "room-instance rm_main obj_a 8 8 100001\nroom-instance rm_main obj_b 8 8 100002\n");
    const std::string build = RunCommand(std::string(DATABUILD_CLI) + " " + folder + " " + GameDir() + "/prof.win 2>&1");
    ASSERT_TRUE(fs::exists(GameDir() + "/prof.win")) << build;

    // "-debug" counts only before any game file is known (the sandbox's data.win goes first): with
    // it, an older-format game starts no debug server to wait for.
    fs::remove(GameDir() + "/data.win");
    const std::string out = RunCommand(std::string(ZARNITH_EXE) + " -debug -game prof.win -profiledump prof.txt 0 2>&1");
    std::string path;
    for (const auto& entry : fs::recursive_directory_iterator(Root()))
        if (entry.path().filename() == "prof.txt") path = entry.path().string();
    EXPECT_NE(path.find("/xdg/"), std::string::npos) << path;
    ASSERT_FALSE(path.empty()) << out;
    EXPECT_NE(out.find("Dumping profile data to " + path), std::string::npos) << out;

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 7u);
    const char* header[] = {
        R"(.*prof\.win \(Win32\))",
        R"(Frame Count: {19}\d+)",
        R"(Frame total ms: {16}\d+)",
        R"(Average frame time\(ms\): {8}\d+\.\d\d)",
        R"(Average step time\(ms\): {9}\d+\.\d\d)",
        "",
        "CALL {47}MS/FRAME {5}MS/CALL {6}CALLS/FRAME",
    };
    for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(std::regex_match(lines[i], std::regex(header[i]))) << lines[i];
    EXPECT_EQ(lines[1], "Frame Count:                   3");

    // Rows: the name padded to 50, then three figures; abs, called from both step events, is one row.
    const std::regex row(R"((\S+) +(\d+\.\d{3}) +(\d+\.\d{3}) +(\d+\.\d{3}))");
    std::vector<std::string> names;
    for (std::size_t i = 7; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, row)) << lines[i];
        EXPECT_EQ(lines[i].find(m[2].str()), 51u) << lines[i];
        names.push_back(m[1]);
        if (m[1] == "abs" || m[1] == "[DoAStep]") {
            EXPECT_EQ(m[4].str(), m[1] == "abs" ? "2.000" : "1.000") << lines[i];
        }
    }
    for (const char* name : {"[DoAStep]", "[HandleStep]", "abs", "gml_Object_obj_a_Step_0", "gml_Object_obj_b_Step_0"})
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name << "\n" << out;
}

}  // namespace
