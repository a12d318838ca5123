#include "launch_internal.h"
#include "zarnith/audio/audio_core.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/builtins/files/file_builtins.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/fonts/text.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/graphics/vertex_format.h"
#include "zarnith/interaction/dialogs.h"
#include "zarnith/interaction/highscores.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/objects/motion_planning.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/path.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/sequences/time_sources.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/shell/gestures.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/shell/main_window.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/gc.h"
#include "zarnith/video/video.h"
#include "zarnith/video/video_builtins.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/extension.h"
#include "zarnith/vm/script.h"

namespace {

bool g_relaunchPending = false;
std::string g_nextCommandLine;

void CollectUnlessHeadless() {
    if (!g_CommandLine.headless) GC_CollectAll();
}

void FreeRoomCopies() {
    Room_FreeCopies();
    g_RunState.drawCounter = 0;  // the step counter belongs to the copies just freed
}

void FreeScripts() {
    Script_Free();
    Extension_Free();
}

// The motion-planning grids go with the paths their routes fill.
void FreePathsAndTimelines() {
    Path_FreeAll();
    MPGrid_FreeAll();
    TimeLine_Free();
}

}  // namespace

void Launch_StepCatching(const char* name, void (*step)()) {
    Launch_Trace(name);
    try {
        step();
    } catch (...) {
        Launch_HandleUncaught(std::current_exception());
    }
}

void ShutDown() {
    Launch_StepCatching("FreeGestures", Gesture_Shutdown);
    Launch_Trace("PlatformBuiltinsShutDown");  // the platform builtins hold nothing to free
    Launch_StepCatching("CloseSockets", FreeAllSockets);
    Launch_StepCatching("FreeAnimCurves", Curves_FreeAll);
    Launch_StepCatching("HighScoreSave", HighScore_Save);
    Launch_StepCatching("Function_Free", Function_Free);
    Launch_Trace("FreeMotionGrids");  // they go with the paths (FreePathsAndTimelines)
    Launch_StepCatching("FreeRoomCopies", FreeRoomCopies);
    Launch_Trace("FreeInstances");  // the instances go with the room copies and the carried list
    // Persistent instances still carried when the game ends go before their types.
    Launch_StepCatching("FreePersistentList", Room_FreeCarriedInstances);
    // Instances the rooms let go wait for the collection near the end; the types go now, and
    // every instance still alive forgets its type first (Object_FreeAll), so that collection
    // reaches no freed type.
    Launch_StepCatching("FreeObjects", Object_FreeAll);
    Launch_StepCatching("FreeParticles", Particle_Shutdown);
    Launch_StepCatching("FreeSprites", Sprite_Shutdown);
    Launch_StepCatching("FreeVertexFormats", VertexFormat_FreeAll);
    Launch_Trace("DisplayShutDown");  // the display goes with the graphics (GR_Shutdown)
    Launch_StepCatching("FreeBackgrounds", Background_Shutdown);
    Launch_StepCatching("FreeTexturePages", Texture_FreeAll);
    Launch_StepCatching("Script_Free", FreeScripts);
    Launch_StepCatching("BuiltIn_Free", BuiltIn_Free);
    Launch_StepCatching("FreeFonts", Font_Shutdown);
    Launch_StepCatching("FreeTextState", GR_FreeTextState);
    Launch_StepCatching("CloseTextFiles", File_ShutDown);
    Launch_StepCatching("FreeSequenceState", Sequence_ShutDown);
    Launch_StepCatching("FreeTimeSources", TimeSource_FreeAll);
    Launch_StepCatching("FreePathsAndTimelines", FreePathsAndTimelines);
    // A stream the game started just before it ended may still be opening, and in-memory sounds
    // decode from the game data: the streams end first.
    Launch_StepCatching("StopAudioStreams", Audio_StopStreams);
    Launch_StepCatching("FreeGameData", Wad_Free);
    Launch_StepCatching("FreeProfiler", Profiler::Shutdown);
    Launch_StepCatching("FreeVideo", +[] {
        Video_Shutdown();
        VideoDraw_Reset();
    });
    Launch_StepCatching("GR_Shutdown", GR_Shutdown);
    Launch_StepCatching("DestroyMainWindow", DestroyMainWindow);
    Launch_StepCatching("InputQuery_Reset", InputQuery_Reset);
    Launch_StepCatching("BufferManager_FreeAll", BufferManager_FreeAll);
    Launch_StepCatching("GC_Finish", GC_Finish);
    Launch_StepCatching("DS_FreeAll", DS_FreeAll);
    Launch_StepCatching("GC_CollectAll", CollectUnlessHeadless);
    Launch_StepCatching("GC_ResetGenerations", GC_ResetGenerations);
    // Workers and the collector thread are stopped and joined here, so that none of them runs
    // while the process ends and its globals are destroyed.
    Launch_StepCatching("StopThreads", Launch_StopThreads);
}

void ShutDown_PrepareRelaunch() {
    if (g_CommandLine.exitFile.empty()) return;
    // An unhandled-exception handler mutes the errors of the game it ends; the next game shows its own.
    g_ErrorState.muted = false;
    g_nextCommandLine = "-game \"" + g_CommandLine.exitFile + "\"";
    g_relaunchPending = true;
    g_CommandLine.exitFile.clear();
    // The next game computes its own save area and name from its own file.
    GameFolders_Reset();
}

bool Launch_RelaunchPending() { return g_relaunchPending; }
const std::string& Launch_NextCommandLine() { return g_nextCommandLine; }

void Launch_ClearRelaunch() { g_relaunchPending = false; }
