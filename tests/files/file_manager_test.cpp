// Folder trees, renames, the temporary folder and the environment.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_folder.h"
#include "zarnith/files/file_manager.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/memory_manager.h"

namespace fs = std::filesystem;

namespace {

// Takes ownership of a string from the file functions, copies it and frees it. A null result
// becomes "<null>", so it cannot be confused with an empty string.
std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    MemoryManager::Free(text);
    return s;
}

}  // namespace

TEST_F(SandboxTest, CreateDirectoryTreeMakesEveryLevel) {
    // The function edits the path it is given, so it needs a writable string with a trailing
    // separator to remove.
    std::string path = Root() + "/a/b/c/";
    EXPECT_TRUE(FileM_CreateDirectoryTree(path.data()));
    // Compares as C strings: the zero written in place does not shorten the std::string, whose
    // length still counts the removed separator.
    EXPECT_STREQ(path.c_str(), (Root() + "/a/b/c").c_str());  // one trailing separator removed in place
    EXPECT_TRUE(fs::is_directory(Root() + "/a/b/c"));
    std::string again = Root() + "/a/b/c";
    EXPECT_TRUE(FileM_CreateDirectoryTree(again.data()));
    std::string backslashed = Root() + "/x\\y";  // both separators split levels
    EXPECT_TRUE(FileM_CreateDirectoryTree(backslashed.data()));
    EXPECT_TRUE(fs::is_directory(Root() + "/x"));

    WriteFile(Root() + "/file", "");
    // A plain file stands where a folder is needed, so the level below it cannot be made.
    std::string underFile = Root() + "/file/sub";
    EXPECT_FALSE(FileM_CreateDirectoryTree(underFile.data()));
    EXPECT_FALSE(FileM_CreateDirectoryTree(nullptr));
    char empty[] = "";
    EXPECT_FALSE(FileM_CreateDirectoryTree(empty));
    // The two checks keep files and folders apart: each is false for the other's kind.
    EXPECT_TRUE(FileM_DirectoryExists(Root().c_str()));
    EXPECT_FALSE(FileM_DirectoryExists((Root() + "/file").c_str()));
    EXPECT_TRUE(File_ExistsUTF8((Root() + "/file").c_str()));
    EXPECT_FALSE(File_ExistsUTF8(Root().c_str()));
}

// Links inside the tree must be removed as links. Following one would delete files outside the
// tree, so the test keeps a folder elsewhere and checks that its files remain.
TEST_F(SandboxTest, DeleteTreeRemovesReadOnlyFilesButNeverFollowsLinks) {
    const std::string victim = Root() + "/outside";
    MakeDirs(victim + "/keep");
    WriteFile(victim + "/keep/precious.txt", "do not delete");
    WriteFile(victim + "/precious.txt", "do not delete");

    const std::string tree = SaveDir() + "levels";
    MakeDirs(tree + "/nested/deeper");
    WriteFile(tree + "/nested/deeper/ro.txt", "read only");
    ::chmod((tree + "/nested/deeper/ro.txt").c_str(), 0444);
    ASSERT_EQ(::symlink(victim.c_str(), (tree + "/nested/link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((victim + "/precious.txt").c_str(), (tree + "/link-to-file").c_str()), 0);

    // The read-only file must not stop the deletion, and the tree's own top folder goes too.
    EXPECT_TRUE(FileM_DeleteDirectoryTree(tree.c_str()));
    EXPECT_FALSE(Exists(tree));
    std::string content;
    EXPECT_TRUE(ReadFile(victim + "/keep/precious.txt", &content));
    EXPECT_TRUE(ReadFile(victim + "/precious.txt", &content));

    // A link named as the tree itself is not a folder to empty.
    ASSERT_EQ(::symlink(victim.c_str(), (SaveDir() + "alias").c_str()), 0);
    EXPECT_FALSE(FileM_DeleteDirectoryTree((SaveDir() + "alias").c_str()));
    // A trailing slash makes the system resolve the link to its target, so this form needs its own
    // check to be refused as well.
    EXPECT_FALSE(FileM_DeleteDirectoryTree((SaveDir() + "alias/").c_str()));
    EXPECT_TRUE(ReadFile(victim + "/keep/precious.txt", &content));
    EXPECT_FALSE(FileM_DeleteDirectoryTree((SaveDir() + "missing").c_str()));
}

// The plain POSIX rename replaces an existing target file without an error, so the refusal has to
// come from FileM_Rename. Zero means success, and the target's old content must survive a refusal.
TEST_F(SandboxTest, RenameNeverReplacesAnExistingTarget) {
    WriteFile(Root() + "/a.txt", "a");
    WriteFile(Root() + "/b.txt", "b");
    EXPECT_NE(FileM_Rename((Root() + "/a.txt").c_str(), (Root() + "/b.txt").c_str()), 0);
    std::string content;
    ASSERT_TRUE(ReadFile(Root() + "/b.txt", &content));
    EXPECT_EQ(content, "b");
    EXPECT_EQ(FileM_Rename((Root() + "/a.txt").c_str(), (Root() + "/c.txt").c_str()), 0);
    EXPECT_FALSE(Exists(Root() + "/a.txt"));
    ASSERT_TRUE(ReadFile(Root() + "/c.txt", &content));
    EXPECT_EQ(content, "a");
    EXPECT_NE(FileM_Rename((Root() + "/missing").c_str(), (Root() + "/d.txt").c_str()), 0);
}

TEST_F(SandboxTest, TempFolderFromEnvironment) {
    // Listed in order of preference: temp comes before tmp, then TMPDIR, and /tmp is used when
    // none is set.
    const char* names[] = {"temp", "tmp", "TMPDIR"};
    std::string saved[3];
    bool had[3];
    // The environment belongs to the whole process, so the old values are saved for the tests that
    // follow.
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
    }

    ::setenv("temp", "/from/temp", 1);
    ::setenv("tmp", "/from/tmp", 1);
    // Called again after each change so that the stored folder reflects the new environment.
    FileM_InitTempDirectory();
    EXPECT_EQ(Take(FileM_GetTempDirectory()), "/from/temp");
    ::unsetenv("temp");
    FileM_InitTempDirectory();
    EXPECT_EQ(Take(FileM_GetTempDirectory()), "/from/tmp");
    ::unsetenv("tmp");
    ::setenv("TMPDIR", (Root() + "/sys/").c_str(), 1);
    FileM_InitTempDirectory();
    // The trailing slash of the variable is dropped.
    EXPECT_EQ(Take(FileM_GetTempDirectory()), Root() + "/sys");
    ::unsetenv("TMPDIR");
    FileM_InitTempDirectory();
    EXPECT_EQ(Take(FileM_GetTempDirectory()), "/tmp");

    // A variable that was not set before is removed rather than set to empty. The checks above are
    // EXPECTs, which do not leave the test early, so this restoring is reached even after a
    // failure.
    for (int i = 0; i < 3; ++i) {
        if (had[i]) ::setenv(names[i], saved[i].c_str(), 1);
        else ::unsetenv(names[i]);
    }
}

TEST_F(SandboxTest, EnvironmentAndCurrentFolder) {
    ::setenv("ZARNITH_TEST_VALUE", "caf\xc3\xa9", 1);
    EXPECT_EQ(Take(Env_GetVariable("ZARNITH_TEST_VALUE")), "caf\xc3\xa9");
    ::unsetenv("ZARNITH_TEST_VALUE");
    // An unset variable gives null, not an empty string.
    EXPECT_EQ(Env_GetVariable("ZARNITH_TEST_VALUE"), nullptr);
    EXPECT_EQ(Take(FileM_GetCurrentDirectory()), GameDir());
}
