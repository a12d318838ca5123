#include "launch_internal.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/fonts/text.h"
#include "zarnith/graphics/vertex_format.h"
#include "zarnith/interaction/dialogs.h"
#include "zarnith/interaction/highscores.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/sequences/time_sources.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/gestures.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/shell/main_window.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/video/video.h"
#include "zarnith/video/video_builtins.h"

namespace {

bool g_relaunchPending = false;
std::string g_nextCommandLine;

void CollectUnlessHeadless() {
    if (!g_CommandLine.headless) Launch_Call(g_LaunchServices.gcCollectAll);
}


}  // namespace

void Launch_StepCatching(const char* name, void (*service)()) {
    Launch_Trace(name);
    if (!service) return;
    try {
        service();
    } catch (...) {
        Launch_HandleUncaught(std::current_exception());
    }
}

void ShutDown() {
    const SLaunchServices& s = g_LaunchServices;
    Launch_StepCatching("FreeGestures", Gesture_Shutdown);
    Launch_StepCatching("PlatformBuiltinsShutDown", s.platformBuiltinsShutDown);
    Launch_StepCatching("CloseSockets", FreeAllSockets);
    Launch_StepCatching("FreeAnimCurves", Curves_FreeAll);
    Launch_StepCatching("HighScoreSave", HighScore_Save);
    Launch_StepCatching("Function_Free", s.functionFree);
    Launch_StepCatching("FreeMotionGrids", s.freeMotionGrids);
    Launch_StepCatching("FreeRoomCopies", s.freeRoomCopies);
    Launch_StepCatching("FreeInstances", s.freeInstances);
    Launch_StepCatching("FreePersistentList", s.freePersistentList);
    Launch_StepCatching("FreeObjects", s.freeObjects);
    Launch_StepCatching("FreeParticles", Particle_Shutdown);
    Launch_StepCatching("FreeSprites", s.freeSprites);
    Launch_StepCatching("FreeVertexFormats", VertexFormat_FreeAll);
    Launch_StepCatching("DisplayShutDown", s.displayShutDown);
    Launch_StepCatching("FreeBackgrounds", s.freeBackgrounds);
    Launch_StepCatching("FreeTexturePages", s.freeTexturePages);
    Launch_StepCatching("Script_Free", s.scriptFree);
    Launch_StepCatching("BuiltIn_Free", s.builtInFree);
    Launch_StepCatching("FreeFonts", Font_Shutdown);
    Launch_StepCatching("FreeTextState", GR_FreeTextState);
    Launch_StepCatching("CloseTextFiles", s.closeTextFiles);
    Launch_StepCatching("FreeSequenceState", Sequence_ShutDown);
    Launch_StepCatching("FreeTimeSources", TimeSource_FreeAll);
    Launch_StepCatching("FreePathsAndTimelines", s.freePathsAndTimelines);
    Launch_StepCatching("FreeGameData", s.freeGameData);
    Launch_StepCatching("FreeProfiler", Profiler::Shutdown);
    Launch_StepCatching("FreeVideo", +[] {
        Video_Shutdown();
        VideoDraw_Reset();
    });
    Launch_StepCatching("GR_Shutdown", GR_Shutdown);
    Launch_StepCatching("DestroyMainWindow", DestroyMainWindow);
    Launch_StepCatching("InputQuery_Reset", InputQuery_Reset);
    Launch_StepCatching("BufferManager_FreeAll", BufferManager_FreeAll);
    Launch_StepCatching("GC_Finish", s.gcFinish);
    Launch_StepCatching("DS_FreeAll", s.freeDataStructures);
    Launch_StepCatching("GC_CollectAll", CollectUnlessHeadless);
    Launch_StepCatching("GC_ResetGenerations", s.gcResetGenerations);
    // Workers and the collector thread are stopped and joined here, so that none of them runs
    // while the process ends and its globals are destroyed.
    Launch_StepCatching("StopThreads", Launch_StopThreads);
}

void ShutDown_PrepareRelaunch() {
    if (g_CommandLine.exitFile.empty()) return;
    Launch_Call(g_LaunchServices.prepareRelaunch);
    g_nextCommandLine = "-game \"" + g_CommandLine.exitFile + "\"";
    g_relaunchPending = true;
    g_CommandLine.exitFile.clear();
    // The next game computes its own save area and name from its own file.
    GameFolders_Reset();
}

bool Launch_RelaunchPending() { return g_relaunchPending; }
const std::string& Launch_NextCommandLine() { return g_nextCommandLine; }

void Launch_ClearRelaunch() { g_relaunchPending = false; }
