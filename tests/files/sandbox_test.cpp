// Mapping of game file names into the bundle and the save area, and the allow-lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_folder.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/files/load_save.h"
#include "zarnith/files/path_normalise.h"
#include "zarnith/foundation/memory_manager.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Turns a refusal into a text that no normalised path can equal, so one comparison covers both the
// result and the path.
std::string Normalise(const char* base, const char* name) {
    char out[256];
    return Path_Normalise(out, sizeof(out), base, name) ? std::string(out) : std::string("<refused>");
}

// Drops the return code: a refused name leaves the buffer empty, so the tests below read "" as a
// refusal.
std::string SavePath(const std::string& name) {
    char out[2048];
    LoadSave_GetSavePath(out, sizeof(out), name.c_str());
    return out;
}

std::string BundlePath(const std::string& name) {
    char out[2048];
    LoadSave_GetBundlePath(out, sizeof(out), name.c_str());
    return out;
}

// Runs fn with the main console captured and returns what it printed.
template <typename Fn>
std::string Captured(Fn fn) {
    // GoogleTest allows one capture of stdout at a time, so fn must not start another, nor may
    // calls to this helper be nested.
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// A name that starts with either separator is absolute and replaces the base. Surplus ".." steps
// stop at the root: from /g, the first one in "../../../../x" removes g, the other three change
// nothing, and /x remains. Repeated separators fold into one, but a trailing one is kept.
TEST(PathNormalise, FoldsDotsAndBothSeparators) {
    struct Case {
        const char* base;
        const char* name;
        const char* expected;
    } cases[] = {
        {"/g", "save.txt", "/g/save.txt"},
        {"/g", "sub\\dir/file.txt", "/g/sub/dir/file.txt"},
        {"/g/a", "../x", "/g/x"},
        {"/g", "../../../../x", "/x"},
        {"/g", "./a/./b/../c", "/g/a/c"},
        {"/g", "/abs//path/", "/abs/path/"},
        {"/g", "\\abs\\x", "/abs/x"},
        {"/g", "dir/", "/g/dir/"},
        {"/", "..", "/"},
        {"/g", "", "/g"},
    };
    for (const Case& c : cases) EXPECT_EQ(Normalise(c.base, c.name), c.expected) << c.base << " + " << c.name;

    // The joined path "/g/longer-than-eight" has 20 characters and cannot fit in 8 bytes. The call
    // fails and empties the buffer instead of leaving a cut-off path that names another file.
    char small[8];
    EXPECT_FALSE(Path_Normalise(small, sizeof(small), "/g", "longer-than-eight"));
    EXPECT_STREQ(small, "");
}

// The result is the index at which the rest of the path begins, or -1 for no match. In "/g/foo/x"
// that is 7, the place of the x, whether or not the folder was given with a trailing slash. The
// folder itself gives its length, 6. "/g/foobar" fails because a b, not a separator, follows the
// matched text.
TEST(PathNormalise, FolderMatchesOnlyWholeComponents) {
    EXPECT_EQ(Path_MatchFolder("/g/foo/x", "/g/foo"), 7);
    EXPECT_EQ(Path_MatchFolder("/g/foo/x", "/g/foo/"), 7);
    EXPECT_EQ(Path_MatchFolder("/g/foo", "/g/foo/"), 6);
    EXPECT_EQ(Path_MatchFolder("/g/foobar", "/g/foo"), -1);
    EXPECT_EQ(Path_MatchFolder("/G/foo/x", "/g/foo"), -1);
    EXPECT_EQ(Path_MatchFolder("/any", "/"), 1);
}

TEST_F(SandboxTest, MapsNamesIntoSaveAreaAndBundle) {
    // GameDir() has no trailing slash while SaveDir() ends in one, so only the former needs it
    // added.
    const std::string game = GameDir() + "/";
    struct Case {
        std::string name;
        std::string save;
        std::string bundle;
    } cases[] = {
        {"save.txt", SaveDir() + "save.txt", game + "save.txt"},
        {"sub\\deep/file.dat", SaveDir() + "sub/deep/file.dat", game + "sub/deep/file.dat"},
        {"./a/../b.txt", SaveDir() + "b.txt", game + "b.txt"},
        {GameDir() + "/abs.txt", SaveDir() + "abs.txt", game + "abs.txt"},
        {SaveDir() + "inside.txt", SaveDir() + "inside.txt", ""},
        {"../x", "", ""},
        {Root() + "/gamex/file", "", ""},  // shares a prefix with the game folder, is not inside it
        {"/etc/passwd", "", ""},
    };
    for (const Case& c : cases) {
        // One name is mapped both ways. An absolute path inside the game folder is moved to the
        // same relative place in the save area, but a path inside the save area has no counterpart
        // in the bundle.
        EXPECT_EQ(SavePath(c.name), c.save) << c.name;
        EXPECT_EQ(BundlePath(c.name), c.bundle) << c.name;
    }
}

TEST_F(SandboxTest, RefusalPrintsOnlyForTheSaveArea) {
    std::string printed = Captured([] { EXPECT_EQ(SavePath("../x"), ""); });
    // The message shows the path after normalising, not the name as given: "../x" from the game
    // folder has become x in its parent.
    EXPECT_THAT(printed, HasSubstr("Error! not allowing file operation with filename '" + Root() + "/x'.\n"));
    printed = Captured([] { EXPECT_EQ(BundlePath("../x"), ""); });
    EXPECT_EQ(printed, "");
}

TEST_F(SandboxTest, NullAndEmptyNamesAndSmallBuffers) {
    // Filled beforehand so that the checks can tell an emptied buffer from an untouched one.
    char out[2048] = "junk";
    EXPECT_EQ(LoadSave_GetSavePath(out, sizeof(out), nullptr), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(LoadSave_GetSavePath(out, sizeof(out), ""), -1);
    EXPECT_EQ(LoadSave_GetBundlePath(out, sizeof(out), nullptr), -1);
    // The empty name differs between the two mappings: the save area returns -1 for it, the bundle
    // 0. Both leave an empty text.
    EXPECT_EQ(LoadSave_GetBundlePath(out, sizeof(out), ""), 0);
    EXPECT_STREQ(out, "");
    char small[8] = "junk";
    // The mapped path includes the save folder and cannot fit in 8 bytes. This gives 0, not the -1
    // of a null name, and no partial path.
    EXPECT_EQ(LoadSave_GetSavePath(small, sizeof(small), "save.txt"), 0);
    EXPECT_STREQ(small, "");
}

TEST_F(SandboxTest, PrefixTestsAreCaseSensitive) {
    std::string upper = GameDir();
    // The cast matters because std::toupper is undefined for negative values, which a plain char
    // may hold for bytes above 127.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(SavePath(upper + "/x.txt"), "");
    EXPECT_EQ(BundlePath(upper + "/x.txt"), "");
}

TEST_F(SandboxTest, CurrentFolderOtherThanGameFolder) {
    MakeDirs(Root() + "/elsewhere");
    std::filesystem::current_path(Root() + "/elsewhere");
    // Relative names are resolved against the game folder, so moving the process elsewhere does
    // not change where they lead.
    EXPECT_EQ(BundlePath("level.txt"), GameDir() + "/level.txt");
    EXPECT_EQ(SavePath("level.txt"), SaveDir() + "level.txt");
    // Still reachable through the working folder.
    EXPECT_EQ(BundlePath(GameDir() + "/a/b.txt"), GameDir() + "/a/b.txt");
    EXPECT_EQ(SavePath(GameDir() + "/a/b.txt"), SaveDir() + "a/b.txt");
}

TEST_F(SandboxTest, SaveDialogFilesOnTheWriteList) {
    const std::string outside = Root() + "/docs/chosen.txt";
    // The last argument tells the kind of entry: false for a single file, true for a folder with
    // what lies below it.
    FileAllowList_Add(FileAllowList_Write(), outside.c_str(), false);
    std::string printed = Captured([&] { EXPECT_EQ(SavePath(outside), outside); });
    EXPECT_THAT(printed, Not(HasSubstr("Warning!")));
    EXPECT_THAT(printed, Not(HasSubstr("Error!")));

    // One chosen inside the current folder is still written into the save area, with a warning.
    const std::string inside = GameDir() + "/chosen.txt";
    FileAllowList_Add(FileAllowList_Write(), inside.c_str(), false);
    // Being inside the game folder takes precedence over the write list, so the listed path is
    // redirected and not returned as it is.
    printed = Captured([&] { EXPECT_EQ(SavePath(inside), SaveDir() + "chosen.txt"); });
    EXPECT_THAT(printed, HasSubstr("Warning! Save location - redirected to: '" + SaveDir() + "chosen.txt'\n"));
    // The write list does not open the bundle.
    EXPECT_EQ(BundlePath(outside), "");
}

TEST_F(SandboxTest, ReadListAdmitsFilesAnyCaseAndFoldersExactly) {
    const std::string file = Root() + "/Docs/Level.TXT";
    FileAllowList_Add(FileAllowList_Read(), file.c_str(), false);
    // A file entry matches regardless of case, yet the result keeps the spelling that was asked
    // for, not the stored one.
    EXPECT_EQ(BundlePath(Root() + "/docs/level.txt"), Root() + "/docs/level.txt");
    EXPECT_EQ(BundlePath(Root() + "/Docs/Other.txt"), "");

    FileAllowList_Add(FileAllowList_Read(), (Root() + "/mods").c_str(), true);
    EXPECT_EQ(BundlePath(Root() + "/mods/a/b.png"), Root() + "/mods/a/b.png");
    EXPECT_EQ(BundlePath(Root() + "/MODS/a/b.png"), "");
    EXPECT_EQ(BundlePath(Root() + "/modsextra/b.png"), "");
    // Dots are folded before the list is searched. This name becomes secret.txt beside mods and so
    // no longer starts with the listed folder.
    EXPECT_EQ(BundlePath(Root() + "/mods/../secret.txt"), "");

    EXPECT_TRUE(FileAllowList_HasPrefix(FileAllowList_Read(), (Root() + "/mods/x").c_str()));
    EXPECT_FALSE(FileAllowList_HasPrefix(FileAllowList_Read(), file.c_str()));  // file entries are ignored
    EXPECT_TRUE(FileAllowList_Contains(FileAllowList_Read(), file.c_str()));
}

TEST_F(SandboxTest, AllowListEntriesAreNormalisedWhenAdded) {
    // The text kept is "/b/c/" under the root: "a/.." cancels out, the backslash turns into a
    // slash and the trailing separator stays. Later lookups compare against this form, so the
    // folder a from the original spelling is not admitted.
    const char* stored = FileAllowList_Add(FileAllowList_Write(), (Root() + "/a/../b\\c/").c_str(), true);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::string(stored), Root() + "/b/c/");
    EXPECT_EQ(SavePath(Root() + "/b/c/x.sav"), Root() + "/b/c/x.sav");
    EXPECT_EQ(SavePath(Root() + "/a/x.sav"), "");
}

TEST_F(SandboxTest, SandboxOffAdmitsUnmappedPaths) {
    GameFolders_SetSandboxOff(true);
    EXPECT_EQ(SavePath("../x"), Root() + "/x");
    EXPECT_EQ(BundlePath("../x"), Root() + "/x");
    // Turning the sandbox off affects only paths that would have been refused. A name that maps
    // into the save area still goes there.
    EXPECT_EQ(SavePath("y"), SaveDir() + "y");
}

TEST_F(SandboxTest, UnsafeGameNameRefusesEverySaveMapping) {
    const char* bad[] = {".", "..", "../evil", "a/b", "a\\b", "c:x", "tab\tname", "x..y"};
    // Both ways around a refusal are opened first, the write list for the whole root and the
    // sandbox switch. The refusals below therefore come from the game name, which is checked ahead
    // of them.
    FileAllowList_Add(FileAllowList_Write(), Root().c_str(), true);
    GameFolders_SetSandboxOff(true);
    for (const char* name : bad) {
        GameFolders_SetGameName(name);
        std::string printed = Captured([&] {
            EXPECT_STREQ(GetSavePrePend(), "") << name;
            EXPECT_EQ(SavePath("save.txt"), "") << name;
            EXPECT_EQ(SavePath(Root() + "/allowed.txt"), "") << name;
        });
        EXPECT_THAT(printed, HasSubstr("Error! not allowing file operation")) << name;
        // Writing goes through the same mapping, so an unusable game name stops the save itself
        // and not only the path query.
        EXPECT_FALSE(LoadSave_WriteSaveFile("save.txt", "x", 1)) << name;
    }
    // A space is allowed in a name, and setting a usable one lifts the refusal.
    GameFolders_SetGameName("Fine Name");
    EXPECT_EQ(std::string(GetSavePrePend()), Root() + "/xdg/Fine Name/");
}

// Without a name the save area stays empty and the working folder takes its place, bounds and all.
TEST_F(SandboxTest, EmptyGameNameSavesInTheWorkingFolder) {
    // An empty name is not treated like the bad names above: saving goes on, with the game folder,
    // which is the working folder here, as its boundary.
    GameFolders_SetGameName("");
    std::string printed = Captured([&] {
        EXPECT_STREQ(GetSavePrePend(), "");
        EXPECT_EQ(SavePath("slot/save.txt"), GameDir() + "/slot/save.txt");
        EXPECT_EQ(SavePath(GameDir() + "/save.txt"), GameDir() + "/save.txt");
        EXPECT_EQ(SavePath("../outside.txt"), "");
        // With no save area in use, the data folder that would contain it counts as outside too.
        EXPECT_EQ(SavePath(Root() + "/xdg/outside.txt"), "");
    });
    const std::string refused = "Error! not allowing file operation with filename '";
    // One capture holds the output of both refused names, so each message is looked for
    // separately.
    EXPECT_THAT(printed, HasSubstr(refused + Root() + "/outside.txt'"));
    EXPECT_THAT(printed, HasSubstr(refused + Root() + "/xdg/outside.txt'"));
    ASSERT_TRUE(LoadSave_WriteSaveFile("slot/save.txt", "x", 1));
    EXPECT_TRUE(Exists(GameDir() + "/slot/save.txt"));
}

TEST_F(SandboxTest, SaveAreaFollowsXdgDataHome) {
    std::string printed = Captured([&] { EXPECT_EQ(std::string(GetSavePrePend()), SaveDir()); });
    EXPECT_EQ(printed, "SavePrePend = " + SaveDir() + "\n");
    // Computed once: no second line.
    EXPECT_EQ(Captured([] { GetSavePrePend(); }), "");

    ::unsetenv("XDG_DATA_HOME");
    // Setting the name discards the remembered save area, even when the name is the same. Each
    // change of the environment in this test needs such a call, or GetSavePrePend would go on
    // returning the old folder.
    GameFolders_SetGameName("TestGame");
    EXPECT_EQ(std::string(GetSavePrePend()), Root() + "/home/.local/share/TestGame/");

    ::setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored
    GameFolders_SetGameName("TestGame");
    EXPECT_EQ(std::string(GetSavePrePend()), Root() + "/home/.local/share/TestGame/");

    ::unsetenv("HOME");
    GameFolders_SetGameName("TestGame");
    // With neither variable usable there is no place to derive the save area from, and the result
    // is empty.
    EXPECT_STREQ(GetSavePrePend(), "");
}

TEST_F(SandboxTest, WholeFileWriteAndRead) {
    const char text[] = "hello save";
    // The length 10 leaves out the array's terminating zero. The test makes no "slot" folder
    // itself: the write has to create it.
    ASSERT_TRUE(LoadSave_WriteSaveFile("slot/one.sav", text, 10));
    std::string content;
    ASSERT_TRUE(ReadFile(SaveDir() + "slot/one.sav", &content));
    EXPECT_EQ(content, "hello save");
    EXPECT_TRUE(LoadSave_SaveFileExists("slot/one.sav"));
    // Saved files are not visible through the bundle, although the name is the same.
    EXPECT_FALSE(LoadSave_BundleFileExists("slot/one.sav"));

    std::int32_t size = -7;
    char* data = static_cast<char*>(LoadSave_ReadSaveFile("slot\\one.sav", &size));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(std::string(data, 10), "hello save");
    // The buffer holds one zero byte past the reported size, so text content can be used as a C
    // string. The size does not count it.
    EXPECT_EQ(data[10], '\0');
    // The caller owns what a read returns and must give it back through MemoryManager.
    MemoryManager::Free(data);

    // Replacing a file leaves only the new content and no temporary files beside it.
    ASSERT_TRUE(LoadSave_WriteSaveFile("slot/one.sav", "xy", 2));
    ASSERT_TRUE(ReadFile(SaveDir() + "slot/one.sav", &content));
    EXPECT_EQ(content, "xy");
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(SaveDir() + "slot")) {
        (void)e;
        ++entries;
    }
    // The one entry is the save itself, so the replacement left nothing beside it.
    EXPECT_EQ(entries, 1);

    WriteFile(GameDir() + "/bundled.txt", "from bundle");
    size = 0;
    data = static_cast<char*>(LoadSave_ReadBundleFile("bundled.txt", &size));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, static_cast<std::size_t>(size)), "from bundle");
    MemoryManager::Free(data);

    EXPECT_TRUE(LoadSave_DeleteSaveFile("slot/one.sav"));
    EXPECT_FALSE(LoadSave_SaveFileExists("slot/one.sav"));
    // A second delete reports false, since the file is already gone.
    EXPECT_FALSE(LoadSave_DeleteSaveFile("slot/one.sav"));
}

// A null data pointer is accepted when the length is 0. Reading the file back gives a real buffer
// holding just the terminator, so a caller can tell an empty file from a failed read, which
// returns null.
TEST_F(SandboxTest, EmptyFileReadsAsZeroBytes) {
    ASSERT_TRUE(LoadSave_WriteSaveFile("empty.bin", nullptr, 0));
    std::int32_t size = -1;
    char* data = static_cast<char*>(LoadSave_ReadSaveFile("empty.bin", &size));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(data[0], '\0');
    MemoryManager::Free(data);
}
