#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "zarnith/shell/at_expansion.h"
#include "zarnith/shell/debug_server_start.h"
#include "zarnith/shell/program_folders.h"

namespace fs = std::filesystem;

namespace {

TEST(AtNames, SplitKeepsOnlyNamesWithPlainParts) {
    struct Case {
        const char* name;
        std::vector<std::string> parts;  // empty: left alone
    };
    const Case cases[] = {
        {"a@b@c", {"a", "b", "c"}}, {"sprites@hero.png", {"sprites", "hero.png"}},
        {"plain.txt", {}},          {"@lead", {}},
        {"trail@", {}},             {"a@@b", {}},
        {"..@x", {}},               {"a@..@b", {}},
        {"a@.@b", {}},              {"x@...", {"x", "..."}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parts;
        EXPECT_EQ(AtName_Split(c.name, &parts), !c.parts.empty()) << c.name;
        EXPECT_EQ(parts, c.parts) << c.name;
    }
}

class AtExpansionTest : public SandboxTest {};

TEST_F(AtExpansionTest, MovesPlainFilesIntoFoldersAndNothingElse) {
    const std::string g = GameDir();
    const std::string outside = Root() + "/outside";
    MakeDirs(outside);
    WriteFile(g + "/d1@d2@f", "moved");
    WriteFile(g + "/d1@g", "moved too");
    WriteFile(g + "/.hidden@x", "hidden");
    WriteFile(g + "/ro@x", "read-only");
    ::chmod((g + "/ro@x").c_str(), 0444);
    MakeDirs(g + "/dir@x");
    WriteFile(g + "/@lead", "");
    WriteFile(g + "/a@..@b", "");
    WriteFile(g + "/taken@f", "new");
    MakeDirs(g + "/taken");
    WriteFile(g + "/taken/f", "old");
    // A link named like a candidate, and a link where a folder would be created.
    WriteFile(outside + "/target", "outside");
    fs::create_symlink(outside + "/target", g + "/link@x");
    fs::create_symlink(outside, g + "/evil");
    WriteFile(g + "/evil@planted", "must stay");

    EXPECT_EQ(Folders_ExpandAtNames(g.c_str()), 2);

    std::string text;
    ASSERT_TRUE(ReadFile(g + "/d1/d2/f", &text));
    EXPECT_EQ(text, "moved");
    EXPECT_TRUE(Exists(g + "/d1/g"));
    EXPECT_FALSE(Exists(g + "/d1@d2@f"));
    for (const char* kept : {"/.hidden@x", "/ro@x", "/dir@x", "/@lead", "/a@..@b", "/taken@f", "/evil@planted"}) {
        EXPECT_TRUE(Exists(g + kept)) << kept;
    }
    ASSERT_TRUE(ReadFile(g + "/taken/f", &text));
    EXPECT_EQ(text, "old");  // never replaced
    EXPECT_TRUE(fs::is_symlink(g + "/link@x"));
    EXPECT_FALSE(Exists(g + "/link"));
    EXPECT_FALSE(Exists(outside + "/planted"));  // the link was not followed
    EXPECT_FALSE(Exists(g + "/ro"));
    EXPECT_FALSE(Exists(g + "/.hidden"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST_F(AtExpansionTest, DefaultDataFileAndAbsolutePaths) {
    // The program (the test binary) has no data.win beside it; the working folder has one.
    EXPECT_EQ(Program_FindDefaultDataFile(), GameDir() + "/data.win");
    fs::current_path(Root());
    EXPECT_EQ(Program_FindDefaultDataFile(), "");
    EXPECT_EQ(Program_MakeAbsolute("game/./x/../data.win"), GameDir() + "/data.win");
    EXPECT_EQ(Program_MakeAbsolute("/abs/d.win"), "/abs/d.win");
    EXPECT_EQ(Program_FolderOf("/a/b/c.win"), "/a/b");
    EXPECT_EQ(Program_FolderOf("/c.win"), "/");
    EXPECT_EQ(Program_FolderOf("c.win"), ".");
    EXPECT_EQ(fs::path(GetProgramPath()).filename(), "shell_launch_tests");
}

TEST(DebugServer, StartRule) {
    struct Case {
        bool disabled, debug, newDebugger, major2;
        bool start, newDebuggerAfter;
    };
    const Case cases[] = {
        {true, false, false, true, false, false},  {false, false, false, false, true, true},
        {false, true, false, false, false, false}, {false, true, true, false, true, true},
        {false, true, false, true, true, false},
    };
    for (const Case& c : cases) {
        bool newDebugger = c.newDebugger;
        EXPECT_EQ(DebugServer_ShouldStart(c.disabled, c.debug, &newDebugger, c.major2), c.start);
        EXPECT_EQ(newDebugger, c.newDebuggerAfter);
    }
}

TEST(DebugServer, ListensOnLoopbackUnlessOptionsNameAnotherHost) {
    struct Case {
        const char* debugIP;
        const char* address;
        const char* onlyPeer;
    };
    const Case cases[] = {
        {"", "127.0.0.1", ""},
        {"localhost", "127.0.0.1", ""},
        {"127.0.0.5", "127.0.0.1", ""},
        {"192.168.1.20", "0.0.0.0", "192.168.1.20"},
    };
    for (const Case& c : cases) {
        const SDebugListen listen = DebugServer_ListenAddress(c.debugIP);
        EXPECT_EQ(listen.address, c.address) << c.debugIP;
        EXPECT_EQ(listen.onlyPeer, c.onlyPeer) << c.debugIP;
    }
}

}  // namespace
