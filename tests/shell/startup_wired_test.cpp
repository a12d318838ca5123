// The start-up sequence with the real loader and virtual machine on the demo game, in process:
// every step announced through the trace, interleaved with what the game printed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "launch_sandbox.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/platform/process.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_trace.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/value/gc.h"

namespace {

class StartUpWiredTest : public LaunchSandboxTest {};

TEST_F(StartUpWiredTest, DemoGameStartsInOrderAndEndsHeadless) {
    ASSERT_NO_FATAL_FAILURE(BuildGame(DEMO_DIR, "demo.win"));

    Launch_InstallServices();
    g_LaunchTrace.print = true;
    const std::string dumps = Root() + "/dumps";
    const char* argv[] = {"zarnith", "-headless", "-minidumpdir", dumps.c_str(), "-game", "demo.win"};
    testing::internal::CaptureStdout();
    int status = Launch_Main(6, argv);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;

    // The order of the landmarks: file, header pass, graphics, machine, chunk pass,
    // preparation (where the global initialiser prints and ends the game), first room, end.
    const std::vector<std::string> landmarks = {
        "[MemoryManager::Init]", "[StartJobWorkers]", "[LoadGame]", "[ProcessHeader]", "[InitGraphics]",
        "[VMInit]", "[DebugServer]", "[LoadGameData]", "[PrepareGame]", "Hello from the Zarnith demo!\n42\n",
        "###game_end###0\n", "[Run_Start]", "[EndGame]", "[Function_Free]", "[FreeGameData]", "[GC_Finish]",
        "[StopThreads]"};
    std::size_t at = 0;
    for (const std::string& landmark : landmarks) {
        std::size_t found = out.find(landmark, at);
        ASSERT_NE(found, std::string::npos) << landmark << " after position " << at << " in\n" << out;
        at = found + landmark.size();
    }
    EXPECT_EQ(g_pJobManager, nullptr);
    EXPECT_FALSE(GC_IsThreadRunning());
}

}  // namespace
