// Finding and reading the game file, "options.ini" beside it, the debug side file, and the
// builder's project folders and command.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "loader_test_support.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/options.h"

using namespace loadertest;
namespace fs = std::filesystem;

namespace {

// Runs the loader against real files in a fresh temporary folder per test. A test writes a game
// image, and where needed its side files, into `dir`, points `g_CommandLine` at the image and
// calls `LoadGame`, which leaves the bytes in `g_Wad` and the settings in `g_CommandLine` and
// `g_IniOptions`. Tests that need the game's contents go on with `WAD_ProcessHeader` and then
// `LoadGameData`. These results are globals, so `SetUp` and `TearDown` reset the loader's state
// around each test.
class GameFileTest : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        GameFolders_Reset();
        // `mkdtemp` overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zarnith-loader-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        LoaderTest::TearDown();
        GameFolders_Reset();
        fs::remove_all(dir);
    }
    void Write(const std::string& name, const std::string& text) {
        // Binary mode keeps "\r\n" and the byte order mark exactly as a test spells them. The
        // temporary stream closes at the end of the statement, so the file is complete before the
        // loader opens it.
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    void WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Runs the loader with stdout captured and hands the text to `out` when given. googletest
    // allows one stdout capture at a time, so a caller must not hold one of its own here; a stderr
    // capture is separate and may surround the call.
    bool LoadGame(std::string* out = nullptr) {
        ::testing::internal::CaptureStdout();
        bool ok = TarvelLoadGame();
        std::string text = ::testing::internal::GetCapturedStdout();
        if (out) *out = text;
        return ok;
    }
    std::string dir;
};

TEST_F(GameFileTest, ReadsTheFileAndOptionsIniBesideIt) {
    databuild::Project p;
    p.header.projectName = "Fjord";
    p.header.roomOrder = {0};
    p.rooms.resize(1);
    WriteBytes("data.win", BuildFile(p));
    // The text opens with a UTF-8 byte order mark, which must not hide the first section. The four
    // orientation keys mix spellings: "True" and "1" switch on, while "zzz" and "False" read as
    // off.
    Write("options.ini",
          "\xEF\xBB\xBF[DEFAULT]\r\nDebug=1\r\nTrace=1\r\nOrientLandscape=True\r\nOrientLandscapeFlipped=zzz\r\n"
          "OrientPortrait=1\r\nOrientPortraitFlipped=False\r\ndebugIP=\"10.1.2.3:6510\"\r\n"
          "[Windows]\r\nSleepMargin=-3\r\nVertexBufferMethod=2\r\nAlternateSyncMethod=1\r\n");
    g_CommandLine.gameFile = dir + "/data.win";
    std::string out;
    ASSERT_TRUE(LoadGame(&out));
    EXPECT_EQ(g_Wad.path, dir + "/data.win");
    EXPECT_EQ(g_Wad.workingDirectory, dir + "/");
    EXPECT_EQ(g_Wad.iniPath, dir + "/options.ini");
    EXPECT_TRUE(g_CommandLine.debug);
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 2u);
    EXPECT_TRUE(g_CommandLine.trace);
    EXPECT_TRUE(g_IniOptions.orientation[0]);
    EXPECT_FALSE(g_IniOptions.orientation[1]);
    EXPECT_TRUE(g_IniOptions.orientation[2]);
    EXPECT_FALSE(g_IniOptions.orientation[3]);
    EXPECT_EQ(g_IniOptions.debugIP, "10.1.2.3");
    EXPECT_EQ(g_IniOptions.debugPort, 6510);
    EXPECT_TRUE(g_IniOptions.newDebugger);
    EXPECT_NE(out.find("debugIP=10.1.2.3 Port=6510\n"), std::string::npos);
    // The -3 in the file is raised to 0.
    EXPECT_EQ(g_CommandLine.sleepMargin, 0);
    EXPECT_EQ(g_IniOptions.vertexBufferMethod, 2);
    EXPECT_EQ(g_IniOptions.alternateSyncMethod, 1);
    ASSERT_TRUE(WAD_ProcessHeader(g_Wad.file, g_Wad.size));
    ASSERT_TRUE(LoadGameData());
    EXPECT_EQ(g_GameHeader.projectName, "Fjord");
    std::string save = GetSavePrePend();
    // Only the tail is compared, since the folders in front vary. "Fjord/" is 6 characters, and
    // the size test keeps the subtraction from wrapping below zero.
    EXPECT_TRUE(save.size() > 6 && save.compare(save.size() - 6, 6, "Fjord/") == 0) << save;
}

TEST_F(GameFileTest, CommandLineSwitchesKeepTheirKeys) {
    WriteBytes("data.win", BuildFile(databuild::Project{}));
    Write("options.ini",
          "[DEFAULT]\nDebug=0\ndebugIP=localhost\n[Windows]\nSleepMargin=25\nVertexBufferMethod=2\n"
          "AlternateSyncMethod=1\n");
    // The switches are parsed before the load so that reading "options.ini" finds them already
    // set: 7 holds against the file's 25, and `-novb` and `-manualvsync` hold their settings at 0
    // against 2 and 1.
    CommandLine_Parse(("zarnith -debug -sleepmargin 7 -novb -manualvsync -game " + dir + "/data.win").c_str());
    ASSERT_TRUE(LoadGame());
    EXPECT_FALSE(g_CommandLine.debug);  // "Debug" overwrites the switch
    EXPECT_EQ(g_CommandLine.sleepMargin, 7);
    EXPECT_EQ(g_IniOptions.vertexBufferMethod, 0);
    EXPECT_EQ(g_IniOptions.alternateSyncMethod, 0);
    EXPECT_EQ(g_IniOptions.debugIP, "localhost");
    EXPECT_EQ(g_IniOptions.debugPort, -1);  // no ":": the port stays as it was
    EXPECT_FALSE(g_IniOptions.newDebugger);
}

TEST_F(GameFileTest, MissingGameEndsWithStatusOne) {
    g_CommandLine.gameFile = dir + "/absent.win";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadGame());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_exitStatus, 1);
    EXPECT_NE(err.find("Unable to find game!!: "), std::string::npos) << err;

    ResetLoader();
    // No file named at all must fail with the same status as a named file that does not exist.
    g_CommandLine.gameFile.clear();
    EXPECT_FALSE(LoadGame());
    EXPECT_EQ(g_exitStatus, 1);
}

std::vector<std::uint8_t> DebugSideFile() {
    // DBGI: code 0 -> record 0 -> line table of two pairs; SCPT: code 0 -> source; INST: one name.
    std::vector<std::uint32_t> w = {0, 0};  // "FORM", size
    // Appends one chunk: the four id characters copied as raw bytes, the body's size in bytes,
    // then the body.
    auto chunk = [&](const char* id, std::vector<std::uint32_t> body) {
        std::uint32_t v;
        std::memcpy(&v, id, 4);
        w.push_back(v);
        w.push_back(static_cast<std::uint32_t>(body.size() * 4));
        w.insert(w.end(), body.begin(), body.end());
    };
    // Word positions: DBGI body at word 4; its line-table record at word 4 + 4 = 8.
    chunk("DBGI", {1, 0, 1, 8 * 4, 4, 0, 0, 8, 3});
    // The 2 skips the id and size words that `chunk` is about to push, so this must be computed
    // before the call. Here `w` holds 13 words, which puts the body at word 15.
    std::uint32_t scpt = static_cast<std::uint32_t>(w.size()) + 2;  // body word index
    // The source is reached in two hops: word 16 holds the offset of word 17, which holds the
    // offset of the text at word 18.
    chunk("SCPT", {1, (scpt + 2) * 4, (scpt + 3) * 4, 0x74736574, 0x74786574, 0});  // "testtext"
    std::uint32_t inst = static_cast<std::uint32_t>(w.size()) + 2;
    // One hop fewer than SCPT: the entry is the offset of the name itself.
    chunk("INST", {1, (inst + 2) * 4, 0x0031626f, 0});  // "ob1"
    std::memcpy(&w[0], "FORM", 4);
    // The size leaves out the 8 bytes of "FORM" and the size word: 27 words give 108 - 8 = 100. It
    // can only be filled in once all chunks are appended.
    w[1] = static_cast<std::uint32_t>(w.size() * 4 - 8);
    std::vector<std::uint8_t> bytes(w.size() * 4);
    std::memcpy(bytes.data(), w.data(), bytes.size());
    return bytes;
}

TEST_F(GameFileTest, DebugSideFileTables) {
    WriteBytes("game.win", BuildFile(databuild::Project{}));
    // The side file is found by the game file's name with the extension changed, so both must be
    // called "game".
    WriteBytes("game.qvdebug", DebugSideFile());
    g_CommandLine.gameFile = dir + "/game.win";
    ASSERT_TRUE(LoadGame());
    int entries = 0;
    const std::int32_t* lines = Wad_DebugLineTable(0, &entries);
    ASSERT_NE(lines, nullptr);
    // `entries` counts pairs, not words: the record's length of 4 words gives 2, and `lines[2]`
    // and `lines[3]` are the second pair.
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(lines[2], 8);
    EXPECT_EQ(lines[3], 3);
    EXPECT_STREQ(Wad_DebugSource(0), "testtext");
    EXPECT_EQ(Wad_DebugSource(1), nullptr);
    EXPECT_STREQ(Wad_DebugInstanceName(0), "ob1");
    EXPECT_EQ(Wad_DebugInstanceName(1), nullptr);
    EXPECT_EQ(Wad_DebugLineTable(5, &entries), nullptr);

    // A record that is not word-aligned is no line table.
    std::vector<std::uint8_t> side = DebugSideFile();
    // Word 7 holds the record's offset, 32; 33 no longer falls on a word.
    PutWord(&side, 7 * 4, 8 * 4 + 1);
    auto* copy = static_cast<std::uint8_t*>(MEM_ALLOC(side.size() + 1));
    std::memcpy(copy, side.data(), side.size());
    Wad_ReadDebugFile(copy, static_cast<std::uint32_t>(side.size()));
    EXPECT_EQ(Wad_DebugLineTable(0, &entries), nullptr);
    // The bad record costs only its own line table; the other chunks are still read.
    EXPECT_STREQ(Wad_DebugSource(0), "testtext");
}

TEST_F(GameFileTest, ProjectFolderThroughTheCommand) {
    fs::create_directories(dir + "/proj");
    std::ofstream(dir + "/proj/project.txt") << "; a small game\n"
                                                "version 17\nname \"Moor Lights\"\nwindow 320 240\nport 6600\n"
                                                "room-order 1 0\nroom rm_a\nroom rm_b\noption audio on\nconstant \"Level\" \"3\"\n"
                                                "entries \"hello\"\nlanguage \"English\" \"GB\" \"Hello\"\n"
                                                "code gml_Script_main main.words\nscript main gml_Script_main\n"
                                                "code gml_Script_other other.asm\n"
                                                "global gml_Script_main\nfeature \"layers\"\n";
    std::ofstream(dir + "/proj/main.words") << "words 0xC005FFFF 0xA0000000  ; push.v self.x\nvar x\n"
                                               "words 0xD9020001 0\ncall show_message\n"
                                               "words 0xC0060000 0\nstring \"hello there\"\nwords 0x9D0F0000\n";
    std::ofstream(dir + "/proj/other.asm") << "push.v $y$ kind=self\npopz.v\ncall.i show_message argc=0\n"
                                              "popz.v\nexit.i\n";
    // The builder runs as a separate program, so its exit status is tested along with the file it
    // writes.
    std::string command = std::string(DATABUILD_CLI) + " " + dir + "/proj " + dir + "/data.win";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string bad = std::string(DATABUILD_CLI) + " " + dir + "/none " + dir + "/x.win 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);

    g_CommandLine.gameFile = dir + "/data.win";
    ASSERT_TRUE(LoadGame());
    std::string out;
    ::testing::internal::CaptureStdout();
    // Captured so that the loader's output can be shown if this fails. `LoadGame` has already
    // ended its own capture.
    bool ok = WAD_ProcessHeader(g_Wad.file, g_Wad.size) && LoadGameData();
    out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(g_GameHeader.projectName, "Moor Lights");
    EXPECT_EQ(g_GameHeader.windowWidth, 320);
    EXPECT_EQ(g_GameHeader.debuggerPort, 6600);
    // The order is kept as the project lists it, not sorted.
    EXPECT_EQ(g_GameHeader.roomOrder, (std::vector<std::int32_t>{1, 0}));
    EXPECT_TRUE(g_GameOptions.Get(eOption_Audio));
    EXPECT_EQ(g_GameOptions.constantNames, (std::vector<std::string>{"Level"}));
    EXPECT_EQ(g_Wad.globalInitCodes, (std::vector<std::uint32_t>{0}));
    ASSERT_EQ(g_Wad.codes.size(), 2u);
    std::uint32_t other = g_Wad.codes[1].blockOffset;
    // Byte 4 is the operand of the `push.v`. Its low bits now hold the variable's id: `x` in the
    // first code took 100000, so `y` is 100001. The high bits stay as written.
    EXPECT_EQ(LoadedWord(other + 4), 0xA0000000u | 100001);  // y
    EXPECT_EQ(LoadedWord(other + 16), 0u);                   // show_message
    std::uint32_t block = g_Wad.codes[0].blockOffset;
    EXPECT_EQ(LoadedWord(block + 4), 0xA0000000u | 100000);
    EXPECT_EQ(LoadedWord(block + 12), 0u);
    // Byte 20 is the second word of the `string` line's pair, after two earlier pairs of 8 bytes
    // each; it holds an index into the string table.
    EXPECT_STREQ(Wad_GetString(static_cast<int>(LoadedWord(block + 20))), "hello there");
}

}  // namespace
