#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "launch_internal.h"
#include "zarnith/audio/buffer_sounds.h"
#include "zarnith/files/file_manager.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/crc32.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input_update/input_update.h"
#include "zarnith/input/legacy_input_file.h"
#include "zarnith/interaction/highscores.h"
#include "zarnith/objects/path.h"
#include "zarnith/shell/camera_builtins.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/controllers.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/shell/debug_server_start.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/loader_services.h"
#include "zarnith/shell/main_window.h"
#include "zarnith/shell/options.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/splash.h"
#include "zarnith/shell/timing.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/variable_access.h"

namespace {

constexpr int kVersion[4] = {2022, 9, 0, 63};

thread_local bool t_isMainThread = false;

void ForwardAllocationFailure(const char* text, int) { Error_Raise("%s", text); }

void InstallBuiltinImages() { BuiltinImage_SetTable(BuiltinImage_GetProgramTable()); }

void InitMemoryManager() {
    IO_ResetState();
    MemoryManager::Init();
}

void MarkMainThread() { t_isMainThread = true; }

// The error dialog's record: what it needs to know before anything can fail.
void CreateErrorForm() { g_ErrorState.headless = g_CommandLine.headless; }

// Pages still loading borrow the first frame of the fallback sprite the game names.
void CreateTextureLoadManager() {
    TextureLoadManager_Create();
    g_pTextureLoadManager->fallbackSpriteTexture = Sprite_FirstFrameTextureId;
}

bool ProcessHeader() { return WAD_ProcessHeader(g_Wad.file, g_Wad.size); }

void StartJobWorkers() {
    if (!g_pJobManager) {
        g_pJobManager = new JobManager();
        g_pJobManager->StartWorkers();
    }
    CreateTextureLoadManager();
#if !defined(ZARNITH_SYSTEM_HEAP)
    MemoryManager::EnablePools();
#endif
}

void PrintBanner() {
    MAIN_CONSOLE("\n***************************************\n*     Vorn Games Tarvel v%d.%d(%d)[r%d]    *\n"
                 "***************************************\t \n",
                 kVersion[0], kVersion[1], kVersion[2], kVersion[3]);
}

// Runs a step whose service answers; a missing service counts as success.
// The game's window size and display flags go to the graphics start-up, which answers false when
// it has no device to draw with (it has said why): the game does not start then.
bool InitGraphics() {
    g_GraphicsFrame.layerModel = g_GameHeader.majorVersion2;
    Window_Init();
    SGameWindow& w = g_GameWindow;
    w.fullScreen = (g_GameHeader.flags & kDisplayFullScreen) != 0;
    w.keepAspect = (g_GameHeader.flags & 16) != 0;
    w.showCursor = g_GameOptions.Get(eOption_ShowCursor);
    w.cursor = w.showCursor ? 0 : -1;
    Window_SetColour(g_GameOptions.windowColour);
    DEBUG_CONSOLE("GR_D3D_Init()\n");
    if (!GR_D3D_Init(g_MainWindow.window, g_GameHeader.windowWidth, g_GameHeader.windowHeight, g_GameHeader.flags)) return false;
    // Run-time images keep their pixels, not their textures, across a new device.
    DEBUG_CONSOLE("Background_InitTextures()\n");
    Background_InitTextures();
    DEBUG_CONSOLE("Sprite_InitTextures()\n");
    Sprite_InitTextures();
    return true;
}

void BeginDrawFrame() { GR_BeginFrame(); }

// Skeletons that loaded incomplete were each announced as they were read; together they are an
// error of the game (reported once: a relaunch counts its own).
void ReportSpineErrors() {
    if (g_SkeletonLoadErrors.count <= 0) return;
    char text[1536];
    std::snprintf(text, sizeof(text),
                  "Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors",
                  g_SkeletonLoadErrors.count, g_SkeletonLoadErrors.lastError.c_str());
    g_SkeletonLoadErrors = SSkeletonLoadErrors{};
    Error_Raise("%s", text);
}

// The interpreter's switches from the command line. "options.ini" may overwrite the trace, so
// they reach the interpreter only once it has been read, before any code runs.
void ApplyCommandLineToVM() {
    VM_SetTraceScripts(g_CommandLine.trace);
    g_CodeExecutionOff = !g_CommandLine.codeExecution;
}

bool StepSucceeds(const char* name, bool (*step)()) {
    Launch_Trace(name);
    return step();
}

void StartUpSequence() {
    Launch_Step("MarkMainThread", MarkMainThread);
    DEBUG_CONSOLE("Create Error Form\n");
    Launch_Step("CreateErrorForm", CreateErrorForm);
    Launch_Step("StartJobWorkers", StartJobWorkers);
    Launch_Step("Banner", PrintBanner);
    Launch_Step("MemoryManagerMutex_Create", MemoryManagerMutex_Create);
    if (!StepSucceeds("LoadGame", TarvelLoadGame)) {
        g_ExitCode = 1;
        return;
    }
    ApplyCommandLineToVM();
    g_GameStartTimeSeconds = static_cast<std::int64_t>(std::time(nullptr));
    DEBUG_CONSOLE("Get Resolution\n");
    // Every load failure ends the run with a failure status.
    if (!StepSucceeds("ProcessHeader", ProcessHeader)) {
        g_ExitCode = 1;
        return;
    }
    DEBUG_CONSOLE("Create Window\n");
    StepSucceeds("CreateMainWindow", CreateMainWindow);
    Gamepad_StartUp();
    DEBUG_CONSOLE("Init Graphics\n");
    if (!StepSucceeds("InitGraphics", InitGraphics)) return;
    DEBUG_CONSOLE("IO Init\n");
    IO_SetLegacyFile(g_CommandLine.inputFile.c_str(), g_CommandLine.recordInput, g_CommandLine.playbackInput);
    Launch_Step("IOInit", IO_Init);
    DEBUG_CONSOLE("Process Messages\n");
    Launch_Step("ProcessMessages", ProcessMessages);
    DEBUG_CONSOLE("Splash!\n");
    if (!g_CommandLine.headless) Launch_Step("Splash", Splash_Show);
    DEBUG_CONSOLE("Start Frame\n");
    Launch_Step("BeginDrawFrame", BeginDrawFrame);
    DEBUG_CONSOLE("Part Create Textures\n");
    Launch_Step("ParticleCreateTextures", Particle_CreateTextures);
    DEBUG_CONSOLE("Debug Init Remote Interface\n");
    DEBUG_CONSOLE("VM Init\n");
    Launch_Step("VMInit", VM_Init);
    Launch_Step("DebugServer", DebugServer_StartUp);
    DEBUG_CONSOLE("Create Load Form\n");
    DEBUG_CONSOLE("Do The Work\n");
    // Only the C library's generator: the game's own keeps its fixed start state.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    CRC32_InitTable();
    bool prepared = false;
    if (!StepSucceeds("LoadGameData", LoadGameData)) {
        MAIN_CONSOLE("Failed to load the game\n");
        g_ExitCode = 1;
    } else {
        Launch_Step("InitGlobalVarFlags", Variable_InitGlobalVarFlags);
        DEBUG_CONSOLE("PrepareGame()\n");
        prepared = StepSucceeds("PrepareGame", PrepareGame);
        if (!prepared) g_ExitCode = 1;
    }
    if (prepared) {
        DEBUG_CONSOLE("Run_Start\n");
        Launch_Step("Run_Start", Run_Start);
        Launch_Step("PostAudioSystemStatus", Audio_PostSystemStatus);
    }
    Launch_Step("ReportSpineErrors", ReportSpineErrors);
}

}  // namespace

int g_ExitCode = 0;
std::int64_t g_GameStartTimeSeconds = 0;

bool Launch_IsMainThread() { return t_isMainThread; }
void Launch_RecordMainThread() { t_isMainThread = true; }

bool StartUp_InitModules() {
    try {
        Launch_Trace("SetAllocationFailureHandler");
        MemoryManager::SetOutOfMemoryHandler(ForwardAllocationFailure);
        Launch_Step("BuiltinImage_SetTable", InstallBuiltinImages);
        Launch_Step("Timing_Init", Timing_Init);
        Launch_Step("CRC32_InitTable", CRC32_InitTable);
        Launch_Step("MemoryManager::Init", InitMemoryManager);
        Launch_Step("FileM_InitTempDirectory", FileM_InitTempDirectory);
        // The circle table and the window record are made with the graphics (InitGraphics), and
        // the platform builtins need no start-up here: these steps are only announced.
        Launch_Trace("InitCircleTable");
        Launch_Trace("PlatformBuiltinsStartUp");
        Launch_Trace("WindowInit");
        Launch_Step("ParticleClearAll", Particle_ClearAll);
        Launch_Step("Run_InitState", Run_InitState);
        Launch_Step("BuiltInInit", BuiltIn_Init);
        Launch_Step("PathInitModule", Path_InitModule);
        Launch_Step("HighScoreInit", HighScore_Init);
        Launch_Trace("ClearPendingInstances");  // the instance tables start empty
        Launch_Step("CameraInitFunctions", Camera_InitFunctions);
        Launch_Step("ProcessMessages", ProcessMessages);
    } catch (...) {
        Launch_HandleUncaught(std::current_exception());
    }
    return true;
}

void StartUp() {
    try {
        StartUpSequence();
    } catch (...) {
        Launch_HandleUncaught(std::current_exception());
    }
}
