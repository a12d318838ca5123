/*
 * Runs the program from its arguments to its exit status, repeating the whole launch while a
 * relaunch is pending. An iteration settles the game file and command line, starts the modules,
 * loops over frames and then tears everything down in order. A quit is first only a posted flag;
 * ProcessMessages turns it into a cleared running flag, which ends the main loop between frames.
 */
#include "zarnith/shell/launch.h"

#include <cstdio>
#include <vector>

#include "launch_internal.h"
#include "zarnith/input/input_messages.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input_update/input_update.h"
#include "zarnith/interaction/dialogs.h"
#include "zarnith/platform/dialogs/desktop_dialogs.h"
#include "zarnith/platform/gpu/window_events.h"
#include "zarnith/shell/at_expansion.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/profile_dump.h"
#include "zarnith/shell/controllers.h"
#include "zarnith/shell/crash_report.h"
#include "zarnith/shell/frame_loop.h"
#include "zarnith/shell/main_window.h"
#include "zarnith/shell/program_folders.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/timing.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/errors.h"

SLaunchTrace g_LaunchTrace;

namespace {

bool g_quitPosted = false;

void ExpandAtNames(const std::string& gameFile) {
    // Only the game's own folder (each launch's own): the working folder is often the home.
    if (!gameFile.empty()) Folders_ExpandAtNames(Program_FolderOf(gameFile).c_str());
}

void MainLoop() {
    g_MainLoopRunning = true;
    while (g_RunState.running) {
        IO_SnapshotPointers();
        Run_Frame();
        ProcessMessages();
    }
    g_MainLoopRunning = false;
}

void FinalStepServices() {
    IO_Shutdown();
    Profile_Finish();
}

}  // namespace

void Launch_HandleUncaught(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (QVZELException& thrown) {
        Exception_HandleUncaught(thrown.Value());
    }
}

void Launch_Trace(const char* name) {
    if (g_LaunchTrace.steps) g_LaunchTrace.steps->push_back(name);
    if (g_LaunchTrace.print) std::printf("[%s]\n", name);
}

void ProcessMessages() {
    // Window events are pumped on the main thread only; a call from another thread does nothing.
    if (!Launch_IsMainThread()) return;
    bool quit = g_quitPosted;
    g_quitPosted = false;
    // A quit that was already posted is acted on at once, without pumping events in this call.
    if (!quit) {
        std::vector<SWindowInput> input;
        quit = platform::gpu::PumpWindowEvents(&input);
        bool deviceChanged = false;
        for (const SWindowInput& in : input) {
            // Several device changes in one batch lead to a single Input_DeviceChanged call after
            // the other input is handled.
            if (in.kind == eWindowInput::DeviceChange) deviceChanged = true;
            else if (!MainWindow_HandleInput(in)) IO_HandleWindowInput(in);
        }
        platform::dialogs::DialogFocusChecked();
        if (deviceChanged) Input_DeviceChanged();
        MainWindow_ApplyLimits();
        InputQuery_Poll();
        // Handling a Close above posts the quit during this very call, so the flag is read again
        // here instead of waiting for the next one.
        quit = quit || g_quitPosted;
        g_quitPosted = false;
    }
    if (quit) {
        InputQuery_QuitArrived();
        g_RunState.running = false;
        g_RunState.quitReceived = true;
    }
}

void Run_PostQuit() { g_quitPosted = true; }

void Run_FinalStep() { Launch_StepCatching("Run_FinalStep", FinalStepServices); }

bool Launch_RunIteration(const std::string& commandLine) {
    Launch_ClearRelaunch();
    // A quit left over from the previous iteration would otherwise stop the new game at its first
    // message pump.
    g_quitPosted = false;
    std::string defaultFile = Program_FindDefaultDataFile();
    // Set before the parse, so the command line has the last word; the path is made absolute only
    // after that.
    if (!defaultFile.empty()) g_CommandLine.gameFile = defaultFile;
    CommandLine_Parse(commandLine.c_str());
    if (g_CommandLine.crashDumps) CrashReport_Install();
    if (!g_CommandLine.gameFile.empty()) g_CommandLine.gameFile = Program_MakeAbsolute(g_CommandLine.gameFile);
    ExpandAtNames(g_CommandLine.gameFile);
    if (!StartUp_InitModules()) return false;
    SetSchedulerResolution(1);
    StartUp();
    if (!g_CommandLine.headless) MainLoop();
    // Headless runs no frame: once started, the game is over.
    if (g_CommandLine.headless) g_RunState.running = false;
    if (!g_RunState.running) Launch_StepCatching("EndGame", EndGame);
    Run_FinalStep();
    ShutDown();
    ShutDown_PrepareRelaunch();
    Run_FreeState();
    return true;
}

int Launch_Main(int argc, const char* const* argv) {
    g_ExitCode = 0;
    Launch_RecordMainThread();
    std::string commandLine = CommandLine_FromArguments(argc, argv);
    for (;;) {
        if (!Launch_RunIteration(commandLine)) return 0;
        if (!Launch_RelaunchPending()) break;
        // Fetched before the loop turns, because the next iteration begins by clearing the
        // relaunch request.
        commandLine = Launch_NextCommandLine();
    }
    // Done once after the last iteration, since each iteration sets the period again itself.
    Scheduler_Unset();
    return g_ExitCode;
}
