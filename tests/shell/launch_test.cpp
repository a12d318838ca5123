#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "launch_sandbox.h"
#include "zarnith/async/async_events.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/platform/process.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/shell/builtin_groups.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_trace.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/vm/errors.h"

namespace fs = std::filesystem;

namespace {

using Log = std::vector<std::string>;

Log& TheLog() {
    static Log log;
    return log;
}
void Note(const std::string& text) { TheLog().push_back(text); }

// A finished request: the step that drains it notes the text and ends the game.
void PostEndingRequest(const char* text) {
    Async_PostRequest(
        [](HTTP_REQ_CONTEXT*, void* user, std::int32_t*) {
            Note(static_cast<const char*>(user));
            g_RunState.newRoomCode = eNewRoom_EndGame;
            return 0;
        },
        const_cast<char*>(text));
}

// One room and no code: the launch runs every real step on it. The header keeps the debug port
// shut (a debugger would be waited for).
const char* const kGame = "name \"LaunchTest\"\nwindow 64 64\ngame-speed 60\ndebug-disabled 1\nroom-order 0\n"
                          "room rm_main size 64 64\n";

class LaunchTest : public LaunchSandboxTest {
protected:
    void SetUp() override {
        LaunchSandboxTest::SetUp();
        TheLog().clear();
        g_Recording.Clear();
        g_CommandLine = SCommandLineSettings{};
        Header_Reset();
        WriteGame("data.win", kGame);
        Launch_InstallServices();
        g_LaunchTrace.steps = &TheLog();
        BuiltinGroups_Clear();
        // The first game step drains it.
        PostEndingRequest("+step");
        // The header pass registers the groups, with the file it read.
        BuiltinGroups_Add(eBuiltinGroup_Game, [] {
            Note("+load " + g_Wad.path);
            Note("+group Game");
        });
        BuiltinGroups_Add(eBuiltinGroup_Misc, [] { Note("+group Misc"); });
    }
    void TearDown() override {
        Async_ProcessQueue();  // a test that launched nothing leaves the step's request
        platform::CrashSignals_Uninstall();
        Header_Reset();
        BuiltinGroups_Clear();
        g_Recording.Clear();
        Console_SetOutputFile(nullptr);
        Console_SetDebugOutputFile(nullptr);
        LaunchSandboxTest::TearDown();
    }
    void WriteGame(const std::string& fileName, const std::string& project) {
        const std::string folder = Root() + "/project";
        MakeDirs(folder);
        WriteFile(folder + "/project.txt", project);
        ASSERT_NO_FATAL_FAILURE(BuildGame(folder, fileName));
    }

    // Headless runs write crash dumps: into the sandbox, never the save area.
    int Run(std::vector<const char*> args) {
        const std::string dumps = Root() + "/dumps";
        if (std::find(args.begin(), args.end(), std::string("-headless")) != args.end()) {
            args.push_back("-minidumpdir");
            args.push_back(dumps.c_str());
        }
        args.insert(args.begin(), "zarnith");
        return Launch_Main(static_cast<int>(args.size()), args.data());
    }
    static std::vector<std::string> Only(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& line : TheLog()) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }
    static long IndexOf(const std::string& step) {
        auto it = std::find(TheLog().begin(), TheLog().end(), step);
        return it == TheLog().end() ? -1 : static_cast<long>(it - TheLog().begin());
    }
};

TEST_F(LaunchTest, HeadlessRunsStartUpInOrderAndShutsDownWithoutAFrame) {
    EXPECT_EQ(Run({"-headless", "-game", "data.win"}), 0);
    const Log expected = {
        // module initialisers
        "SetAllocationFailureHandler", "BuiltinImage_SetTable", "Timing_Init", "CRC32_InitTable",
        "MemoryManager::Init", "FileM_InitTempDirectory", "InitCircleTable", "PlatformBuiltinsStartUp",
        "WindowInit", "ParticleClearAll", "Run_InitState", "BuiltInInit", "PathInitModule", "HighScoreInit",
        "ClearPendingInstances", "CameraInitFunctions", "ProcessMessages",
        // start-up
        "MarkMainThread", "CreateErrorForm", "StartJobWorkers", "Banner", "MemoryManagerMutex_Create",
        "LoadGame", "ProcessHeader", "+load " + GameDir() + "/data.win", "+group Game", "+group Misc",
        "CreateMainWindow", "InitGraphics", "IOInit", "ProcessMessages", "BeginDrawFrame",
        "ParticleCreateTextures", "VMInit", "DebugServer", "LoadGameData", "InitGlobalVarFlags", "PrepareGame",
        "Run_Start", "PostAudioSystemStatus", "ReportSpineErrors",
        // no frame: straight to the end
        "EndGame", "Run_FinalStep",
        // shutdown
        "FreeGestures", "PlatformBuiltinsShutDown", "CloseSockets", "FreeAnimCurves", "HighScoreSave",
        "Function_Free", "FreeMotionGrids", "FreeRoomCopies", "FreeInstances", "FreePersistentList",
        "FreeObjects", "FreeParticles", "FreeSprites", "FreeVertexFormats", "DisplayShutDown",
        "FreeBackgrounds", "FreeTexturePages", "Script_Free", "BuiltIn_Free", "FreeFonts", "FreeTextState",
        "CloseTextFiles", "FreeSequenceState", "FreeTimeSources", "FreePathsAndTimelines", "StopAudioStreams", "FreeGameData",
        "FreeProfiler",
        "FreeVideo", "GR_Shutdown", "DestroyMainWindow", "InputQuery_Reset", "BufferManager_FreeAll", "GC_Finish",
        "DS_FreeAll", "GC_CollectAll", "GC_ResetGenerations", "StopThreads"};
    EXPECT_EQ(TheLog(), expected);
    EXPECT_EQ(g_pJobManager, nullptr);  // workers stopped and joined before the end
    EXPECT_FALSE(g_RunState.running);
}

TEST_F(LaunchTest, WindowedRunLoopsUntilTheGameEnds) {
    g_LaunchTrace.steps = nullptr;
    g_Recording.listener = [](const std::string& call) {
        if (call == "Present") Note("+present");
        if (call == "WaitForVSync") Note("+pace");
    };
    EXPECT_EQ(Run({"-game", "data.win"}), 0);
    EXPECT_EQ(Only("+"), (Log{"+load " + GameDir() + "/data.win", "+group Game", "+group Misc", "+step",
                              "+present"}));
}

TEST_F(LaunchTest, DataFileInTheWorkingFolderIsTheDefault) {
    g_LaunchTrace.steps = nullptr;
    EXPECT_EQ(Run({"-headless"}), 0);
    EXPECT_EQ(Only("+load"), (Log{"+load " + GameDir() + "/data.win"}));
}

TEST_F(LaunchTest, ExitRelaunchesOnceWithTheNamedFile) {
    WriteGame("other.win", kGame);
    EXPECT_EQ(Run({"-headless", "-game", "data.win", "-exit", "other.win"}), 0);
    EXPECT_EQ(Only("+load"), (Log{"+load " + GameDir() + "/data.win", "+load " + GameDir() + "/other.win"}));
    EXPECT_EQ(std::count(TheLog().begin(), TheLog().end(), "StopThreads"), 2);
    EXPECT_FALSE(Launch_RelaunchPending());
    EXPECT_TRUE(g_CommandLine.exitFile.empty());
}

// A game that ends with its errors muted (an unhandled-exception handler ran) leaves the game the
// relaunch starts with its errors shown.
TEST_F(LaunchTest, ARelaunchedGameShowsItsErrors) {
    WriteGame("other.win", kGame);
    BuiltinGroups_Add(eBuiltinGroup_Misc, [] {
        Note(g_ErrorState.muted ? "+muted" : "+shown");
        g_ErrorState.muted = true;
    });
    EXPECT_EQ(Run({"-headless", "-game", "data.win", "-exit", "other.win"}), 0);
    g_ErrorState.muted = false;
    EXPECT_EQ(Only("+muted"), Log{});
    EXPECT_EQ(Only("+shown"), (Log{"+shown", "+shown"}));
}

// An event the ended game posted after its last drain never runs in the game the relaunch starts.
TEST_F(LaunchTest, ARelaunchedGameRunsNoEventOfTheGameBefore) {
    WriteGame("other.win", kGame);
    g_LaunchTrace.steps = nullptr;
    static int presents;
    presents = 0;
    g_Recording.listener = [](const std::string& call) {
        if (call != "Present") return;
        if (++presents == 1) {
            // After the first game's step, which ended it: left for a drain that never comes.
            PostEndingRequest("+stale");
        } else {
            g_RunState.newRoomCode = eNewRoom_EndGame;  // the second game ends after a frame
        }
    };
    EXPECT_EQ(Run({"-game", "data.win", "-exit", "other.win"}), 0);
    EXPECT_EQ(Only("+"), (Log{"+load " + GameDir() + "/data.win", "+group Game", "+group Misc", "+step",
                              "+load " + GameDir() + "/other.win", "+group Game", "+group Misc"}));
    EXPECT_GE(presents, 2);
}

TEST_F(LaunchTest, UnreadableGameEndsWithStatusOneAfterAnOrderlyShutdown) {
    EXPECT_EQ(Run({"-headless", "-game", "missing.win"}), 1);
    EXPECT_EQ(IndexOf("ProcessHeader"), -1);
    EXPECT_EQ(IndexOf("PrepareGame"), -1);
    EXPECT_GT(IndexOf("StopThreads"), IndexOf("LoadGame"));
    EXPECT_EQ(g_pJobManager, nullptr);
}

TEST_F(LaunchTest, GraphicsFailureStartsNoGameAndExitsZero) {
    g_Recording.hasDevice = false;  // no device could be made
    EXPECT_EQ(Run({"-game", "data.win"}), 0);
    EXPECT_EQ(IndexOf("IOInit"), -1);
    EXPECT_EQ(IndexOf("Run_Start"), -1);
    EXPECT_GT(IndexOf("EndGame"), IndexOf("InitGraphics"));
}

TEST_F(LaunchTest, FailedChunkPassSkipsPreparationAndExitsOne) {
    WriteGame("data.win", std::string(kGame) + "room-order 0 5\n");  // a room the file lacks
    EXPECT_EQ(Run({"-headless", "-game", "data.win"}), 1);
    EXPECT_GT(IndexOf("LoadGameData"), 0);
    EXPECT_EQ(IndexOf("PrepareGame"), -1);
    EXPECT_EQ(IndexOf("Run_Start"), -1);
    EXPECT_GT(IndexOf("ReportSpineErrors"), 0);
}

TEST_F(LaunchTest, AtNamesExpandOnlyInTheGamesFolder) {
    // The working folder is elsewhere (as the home folder often is) and holds such a name too.
    fs::current_path(Root());
    WriteFile(Root() + "/home@file", "h");
    WriteFile(GameDir() + "/d1@d2@f", "g");
    EXPECT_EQ(Run({"-headless", "-game", "game/data.win"}), 0);
    EXPECT_TRUE(Exists(GameDir() + "/d1/d2/f"));
    EXPECT_FALSE(Exists(GameDir() + "/d1@d2@f"));
    EXPECT_TRUE(Exists(Root() + "/home@file"));
    EXPECT_FALSE(Exists(Root() + "/home"));
}

// A script exception no script catches ends the process through the interpreter's handler, with
// the status the handler gives.
TEST_F(LaunchTest, UncaughtScriptExceptionsGoToTheHandler) {
    BuiltinGroups_Add(eBuiltinGroup_Misc, [] {
        QVZELException thrown;
        thrown.value = RValue_Number(5);
        throw thrown;
    });
    g_LaunchTrace.steps = nullptr;
    EXPECT_EXIT(Run({"-headless", "-game", "data.win"}), testing::ExitedWithCode(1), "");
}

// With "-debugoutput" the start-up steps are written to that file as they happen.
TEST_F(LaunchTest, StartUpWritesItsStepsToTheDebugLog) {
    const std::string log = Root() + "/debug.log";
    EXPECT_EQ(Run({"-headless", "-debugoutput", log.c_str(), "-game", "data.win"}), 0);
    std::string text;
    ASSERT_TRUE(ReadFile(log, &text));
    EXPECT_NE(text.find("Init Graphics\nGR_D3D_Init()\nBackground_InitTextures()\nSprite_InitTextures()\nIO Init\n"),
              std::string::npos)
        << text;
}

// A skeleton that loads incomplete is announced as it is read, and at the end of start-up the
// count and the last of them are raised as an error of the game, which no script catches.
TEST_F(LaunchTest, IncompleteSkeletonsAreReportedAtTheEndOfStartUp) {
    databuild::Project project;
    std::string why;
    ASSERT_TRUE(databuild::LoadProject(Root() + "/project", &project, &why)) << why;
    databuild::Sprite rig;
    rig.name = "spr_rig";
    rig.kind = 2;
    rig.payload = databuild::SkeletonPayload(4, "{}", "", {});  // a version no reader knows
    project.sprites = {rig};
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(databuild::Build(project, &bytes, &why)) << why;
    WriteFile(GameDir() + "/data.win", std::string(bytes.begin(), bytes.end()));
    const std::string log = Root() + "/main.log";
    g_LaunchTrace.steps = nullptr;
    g_ErrorState = SErrorState{};  // as in a fresh process: no earlier launch has ended in an error
    EXPECT_EXIT(Run({"-headless", "-debugoutput", log.c_str(), "-game", "data.win"}), testing::ExitedWithCode(1),
                "");
    std::string text;
    ASSERT_TRUE(ReadFile(log, &text));
    EXPECT_NE(text.find("Spine Error Detected: spr_rig - skeleton payload version 4 is not supported"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Spine Errors Detected: 1 errors found - last error:\nSpine Error Detected: spr_rig - "
                        "skeleton payload version 4 is not supported\n\n see console output for further errors"),
              std::string::npos)
        << text;
}

}  // namespace
