#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "zarnith/async/async_events.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/platform/process.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/shell/builtin_groups.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_services.h"
#include "zarnith/shell/run_state.h"

namespace fs = std::filesystem;

namespace {

using Log = std::vector<std::string>;

Log& TheLog() {
    static Log log;
    return log;
}
void Note(const std::string& text) { TheLog().push_back(text); }

bool g_loadFails = false;

class LaunchTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        TheLog().clear();
        g_Recording.Clear();
        g_loadFails = false;
        g_CommandLine = SCommandLineSettings{};
        Header_Reset();
        g_LaunchServices = SLaunchServices{};
        BuiltinGroups_Clear();
        SLaunchServices& s = g_LaunchServices;
        s.trace = [](const char* step) { Note(step); };
        s.loadGame = [] {
            Note("+load " + g_CommandLine.gameFile);
            return !g_loadFails;
        };
        s.processHeader = [] {
            // A header that allows debugging would open the debug port and wait for a debugger.
            g_GameHeader.debugDisabled = 1;
            InitZELFunctions();
            return true;
        };
        s.prepareGame = [] {
            Note("+globals");
            return true;
        };
        // The first game step drains it.
        Async_PostRequest(
            [](HTTP_REQ_CONTEXT*, void*, std::int32_t*) {
                Note("+step");
                g_RunState.newRoomCode = eNewRoom_EndGame;
                return 0;
            },
            nullptr);
        BuiltinGroups_Add(eBuiltinGroup_Game, [] { Note("+group Game"); });
        BuiltinGroups_Add(eBuiltinGroup_Misc, [] { Note("+group Misc"); });
    }
    void TearDown() override {
        Async_ProcessQueue();  // a launch that ran no frame leaves the step's request
        platform::CrashSignals_Uninstall();
        g_LaunchServices = SLaunchServices{};
        Header_Reset();
        g_CommandLine = SCommandLineSettings{};
        BuiltinGroups_Clear();
        g_Recording.Clear();
        Console_SetOutputFile(nullptr);
        Console_SetDebugOutputFile(nullptr);
        SandboxTest::TearDown();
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
        "LoadGame", "+load " + GameDir() + "/data.win", "ProcessHeader", "+group Game", "+group Misc",
        "CreateMainWindow", "InitGraphics", "IOInit", "ProcessMessages", "BeginDrawFrame",
        "ParticleCreateTextures", "VMInit", "DebugServer", "LoadGameData", "InitGlobalVarFlags", "PrepareGame",
        "+globals", "Run_Start", "PostAudioSystemStatus", "ReportSpineErrors",
        // no frame: straight to the end
        "EndGame", "Run_FinalStep",
        // shutdown
        "FreeGestures", "PlatformBuiltinsShutDown", "CloseSockets", "FreeAnimCurves", "HighScoreSave",
        "Function_Free", "FreeMotionGrids", "FreeRoomCopies", "FreeInstances", "FreePersistentList",
        "FreeObjects", "FreeParticles", "FreeSprites", "FreeVertexFormats", "DisplayShutDown",
        "FreeBackgrounds", "FreeTexturePages", "Script_Free", "BuiltIn_Free", "FreeFonts", "FreeTextState",
        "CloseTextFiles", "FreeSequenceState", "FreeTimeSources", "FreePathsAndTimelines", "FreeGameData", "FreeProfiler",
        "FreeVideo", "GR_Shutdown", "DestroyMainWindow", "InputQuery_Reset", "BufferManager_FreeAll", "GC_Finish",
        "DS_FreeAll", "GC_CollectAll", "GC_ResetGenerations", "StopThreads"};
    EXPECT_EQ(TheLog(), expected);
    EXPECT_EQ(g_pJobManager, nullptr);  // workers stopped and joined before the end
    EXPECT_FALSE(g_RunState.running);
}

TEST_F(LaunchTest, WindowedRunLoopsUntilTheGameEnds) {
    g_LaunchServices.trace = nullptr;
    g_Recording.listener = [](const std::string& call) {
        if (call == "Present") Note("+present");
        if (call == "WaitForVSync") Note("+pace");
    };
    EXPECT_EQ(Run({"-game", "data.win"}), 0);
    EXPECT_EQ(Only("+"), (Log{"+load " + GameDir() + "/data.win", "+group Game", "+group Misc", "+globals",
                              "+step", "+present"}));
}

TEST_F(LaunchTest, DataFileInTheWorkingFolderIsTheDefault) {
    g_LaunchServices.trace = nullptr;
    EXPECT_EQ(Run({"-headless"}), 0);
    EXPECT_EQ(Only("+load"), (Log{"+load " + GameDir() + "/data.win"}));
}

TEST_F(LaunchTest, ExitRelaunchesOnceWithTheNamedFile) {
    WriteFile(GameDir() + "/other.win", "FORM");
    EXPECT_EQ(Run({"-headless", "-game", "data.win", "-exit", "other.win"}), 0);
    EXPECT_EQ(Only("+load"), (Log{"+load " + GameDir() + "/data.win", "+load " + GameDir() + "/other.win"}));
    EXPECT_EQ(std::count(TheLog().begin(), TheLog().end(), "StopThreads"), 2);
    EXPECT_FALSE(Launch_RelaunchPending());
    EXPECT_TRUE(g_CommandLine.exitFile.empty());
}

TEST_F(LaunchTest, UnreadableGameEndsWithStatusOneAfterAnOrderlyShutdown) {
    g_loadFails = true;
    EXPECT_EQ(Run({"-headless", "-game", "missing.win"}), 1);
    EXPECT_EQ(IndexOf("ProcessHeader"), -1);
    EXPECT_EQ(IndexOf("+globals"), -1);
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
    g_LaunchServices.loadGameData = [] { return false; };
    EXPECT_EQ(Run({"-headless", "-game", "data.win"}), 1);
    EXPECT_EQ(IndexOf("+globals"), -1);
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

TEST_F(LaunchTest, UncaughtExceptionsGoToTheHandlerAndShutdownGoesOn) {
    static int handled = 0;
    handled = 0;
    g_LaunchServices.prepareGame = [] () -> bool { throw std::runtime_error("boom"); };
    g_LaunchServices.freeSprites = [] { throw std::runtime_error("boom"); };
    g_LaunchServices.handleUncaught = [](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::runtime_error&) {
            ++handled;
        }
    };
    EXPECT_EQ(Run({"-headless", "-game", "data.win"}), 0);
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(IndexOf("Run_Start"), -1);  // start-up stops at the throwing step
    EXPECT_GT(IndexOf("FreeVertexFormats"), IndexOf("FreeSprites"));  // shutdown goes on
}

}  // namespace
