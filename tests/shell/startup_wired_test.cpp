// The start-up sequence with the real loader and virtual machine on the demo game, in process:
// every step announced through the trace, interleaved with what the game printed; and the hooks
// the program's own wiring leaves behind, every one of them filled.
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
#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/objects/path.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/shell/loader_services.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/rvalue_pool.h"
#include "zarnith/vm/interpreter.h"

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

// The function-pointer records that stay (the upward calls the folder READMEs list), after the
// executable's wiring and a whole launch, which registers the builtin groups and starts the
// machine: a member left null would be a step the program skips without a word.
TEST_F(StartUpWiredTest, EveryHookTheProgramKeepsIsFilled) {
    ASSERT_NO_FATAL_FAILURE(BuildGame(DEMO_DIR, "demo.win"));
    Launch_InstallServices();
    const std::string dumps = Root() + "/dumps";
    const char* argv[] = {"zarnith", "-headless", "-minidumpdir", dumps.c_str(), "-game", "demo.win"};
    testing::internal::CaptureStdout();
    const int status = Launch_Main(6, argv);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0) << out;

    const SLoaderServices& loader = Loader_Services();
    const SCameraHooks& cameras = g_CameraHooks;
    const SLayerSequenceHooks& sequences = g_LayerManager.sequences;
    const SPathDrawServices& paths = g_PathDrawServices;
    const SFunctionTableHooks& functions = Function_GetTableHooks();
    const std::pair<const char*, bool> hooks[] = {
        {"SLoaderServices::functionFind", loader.functionFind != nullptr},
        {"SLoaderServices::functionCount", loader.functionCount != nullptr},
        {"SLoaderServices::variableInitNames", loader.variableInitNames != nullptr},
        {"SLoaderServices::variableDeclare", loader.variableDeclare != nullptr},
        {"SLoaderServices::legacyVariableFind", loader.legacyVariableFind != nullptr},
        {"SLoaderServices::beginChunks", loader.beginChunks != nullptr},
        {"SCameraHooks::useCameras", cameras.useCameras != nullptr},
        {"SCameraHooks::getActiveView", cameras.getActiveView != nullptr},
        {"SCameraHooks::setCurrentViewArea", cameras.setCurrentViewArea != nullptr},
        {"SCameraHooks::restoreView", cameras.restoreView != nullptr},
        {"SCameraHooks::inGuiDraw", cameras.inGuiDraw != nullptr},
        {"SCameraHooks::applyGuiView", cameras.applyGuiView != nullptr},
        {"SCameraHooks::getMatrices", cameras.getMatrices != nullptr},
        {"SCameraHooks::activeCameraIsPerspective", cameras.activeCameraIsPerspective != nullptr},
        {"SLayerSequenceHooks::create", sequences.create != nullptr},
        {"SLayerSequenceHooks::performEvent", sequences.performEvent != nullptr},
        {"SLayerSequenceHooks::destroy", sequences.destroy != nullptr},
        {"SLayerSequenceHooks::spriteFrames", sequences.spriteFrames != nullptr},
        {"SLayerSequenceHooks::draw", sequences.draw != nullptr},
        {"SLayerSequenceHooks::performRoomEvent", sequences.performRoomEvent != nullptr},
        {"SLayerSequenceHooks::stepSpriteElement", sequences.stepSpriteElement != nullptr},
        {"SPathDrawServices::drawColour", paths.drawColour != nullptr},
        {"SPathDrawServices::drawDepth", paths.drawDepth != nullptr},
        {"SPathDrawServices::allocLineStrip", paths.allocLineStrip != nullptr},
        {"SPathDrawServices::fillRectangle", paths.fillRectangle != nullptr},
        {"SFunctionTableHooks::scriptFind", functions.scriptFind != nullptr},
        {"SFunctionTableHooks::extensionFind", functions.extensionFind != nullptr},
        {"SFunctionTableHooks::extensionArgCount", functions.extensionArgCount != nullptr},
        {"SVMInterpreterState::processMessages", g_VMState.processMessages != nullptr},
    };
    for (const auto& [name, filled] : hooks) EXPECT_TRUE(filled) << name << " left null";

    // The memory figures (the usage report, the debugger's memory reply) count the free stack
    // chunks of the machine, which the game's code ran on, and the free value cells as pool: one
    // cell made free for the purpose.
    EXPECT_GT(VM_StackPoolFreeBytes(), 0);
    EXPECT_GE(MemoryManager::GetPoolBytes(), VM_StackPoolFreeBytes());
    GCDecRefList list;
    RValuePool_Free(RValuePool_Alloc(), &list);
    RValuePool_SpliceChain(list.m_cellHead, list.m_cellTail, list.m_cellCount);
    std::int64_t total = 0, pools = 0, peak = 0;
    MemoryManager::GetHeapUsage(&total, &pools, &peak);
    EXPECT_GE(RValuePool_GetBytes(), 16);
    EXPECT_EQ(pools, MemoryManager::GetPoolBytes() + RValuePool_GetBytes());
}

}  // namespace
