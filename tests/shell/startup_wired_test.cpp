// The start-up sequence with the real loader and virtual machine on the demo game, in process:
// every step announced through the trace, interleaved with what the game printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launch_sandbox.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/platform/process.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_services.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/value/gc.h"

namespace {

class StartUpWiredTest : public LaunchSandboxTest {};

TEST_F(StartUpWiredTest, DemoGameStartsInOrderAndEndsHeadless) {
    ASSERT_NO_FATAL_FAILURE(BuildGame(DEMO_DIR, "demo.win"));

    Launch_InstallServices();
    g_LaunchServices.trace = [](const char* step) { std::printf("[%s]\n", step); };
    const char* argv[] = {"zarnith", "-headless", "-game", "demo.win"};
    testing::internal::CaptureStdout();
    int status = Launch_Main(4, argv);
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

// A builder game whose listener prints what each system event tells, and ends after five steps.
TEST_F(StartUpWiredTest, TheGameHearsTheAudioSystemStatusOnceAfterItStarts) {
    const std::string project = GameDir() + "/status";
    std::filesystem::create_directories(project);
    auto write = [&](const char* name, const char* text) { std::ofstream(project + "/" + name) << text; };
    write("project.txt",
          "name \"AudioStatus\"\nmajor 2\nwindow 64 64\ngame-speed 60\nroom-order 0\n"
          "code gml_Object_obj_listen_Create_0 create.asm\n"
          "code gml_Object_obj_listen_Step_0 step.asm\n"
          "code gml_Object_obj_listen_Other_75 listen.asm\n"
          "object obj_listen invisible\n"
          "event obj_listen 0 0 gml_Object_obj_listen_Create_0\n"
          "event obj_listen 3 0 gml_Object_obj_listen_Step_0\n"
          "event obj_listen 7 75 gml_Object_obj_listen_Other_75\n"
          "room rm_main size 64 64 speed 60\n"
          "room-instance rm_main obj_listen 0 0 100001\n");
    write("create.asm", "push.e 0\nconv.i.v\npop.v.v $steps$ kind=self\nexit.i\n");
    write("step.asm",
          "push.v $steps$ kind=self\npush.e 1\nadd.i.v\npop.v.v $steps$ kind=self\n"
          "push.v $steps$ kind=self\npush.e 5\nconv.i.v\nset.v.v variant=5\nbf done\n"
          "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\ndone:\nexit.i\n");
    write("listen.asm",
          "push.s \"event_type\"\nconv.s.v\npush.v $async_load$ kind=builtin\n"
          "call.i ds_map_find_value argc=2\ncall.i show_debug_message argc=1\npopz.v\n"
          "push.s \"status\"\nconv.s.v\npush.v $async_load$ kind=builtin\n"
          "call.i ds_map_find_value argc=2\ncall.i show_debug_message argc=1\npopz.v\nexit.i\n");
    ASSERT_NO_FATAL_FAILURE(BuildGame(project, "status.win"));

    Launch_InstallServices();
    // Not "-headless": that ends before the first frame. The test's environment draws headless.
    const char* argv[] = {"zarnith", "-noaudio", "-game", "status.win"};
    testing::internal::CaptureStdout();
    const int status = Launch_Main(4, argv);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    const std::string heard = "audio_system_status\navailable\n";
    const std::size_t first = out.find(heard);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(heard, first + 1), std::string::npos) << out;
}

}  // namespace
