#include "zarnith/shell/launch_wiring.h"

#include <cstdlib>
#include <exception>

#include "zarnith/foundation/job_manager.h"
#include "zarnith/shell/builtin_groups.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/crash_report.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_services.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_builtins.h"
#include "zarnith/shell/vm_crash_stack.h"
#include "zarnith/value/gc.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/function_registry.h"
#include "zarnith/vm/interpreter.h"

namespace {

void HandleUncaught(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (QVZELException& thrown) {
        Exception_HandleUncaught(thrown.Value());
    }
}

// The error reporting ends the game this way: the frame applies -400, and the quit ends the
// main loop even when no frame runs.
void EndGameAfterError() {
    g_RunState.newRoomCode = eNewRoom_Abort;
    Run_PostQuit();
}

void InitVM() {
    g_ErrorState.headless = g_CommandLine.headless;
    g_ErrorState.showErrors = g_CommandLine.showErrorDialogs;
    VM_Init();
}

void StopThreadsAtExit() { Launch_StopThreads(); }

}  // namespace

void Launch_StopThreads() {
    if (GC_IsThreadRunning()) GC_StopThread();
    if (g_LaunchServices.stopThreads) g_LaunchServices.stopThreads();
    if (g_pJobManager) {
        g_pJobManager->Shutdown();
        delete g_pJobManager;
        g_pJobManager = nullptr;
    }
}

void Launch_InstallServices() {
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
        // Something may still end the process early (an uncaught script exception exits with
        // the handler's code): threads must not outlive the globals they use.
        atExitRegistered = true;
        std::atexit(StopThreadsAtExit);
    }
    SLaunchServices& s = g_LaunchServices;
    s.handleUncaught = HandleUncaught;
    s.vmInit = InitVM;
    s.functionFree = Function_Free;
    s.gcFinish = GC_Finish;
    s.gcCollectAll = GC_CollectAll;
    s.gcResetGenerations = GC_ResetGenerations;

    VM_SetProcessMessages(ProcessMessages);
    SErrorContextSource errors;
    errors.endGame = EndGameAfterError;
    Error_SetContextSource(errors);
    CrashReport_SetStackSource(VMCrash_WriteStack, VMCrash_FunctionName);

    BuiltinGroups_Add(eBuiltinGroup_Game, ShellBuiltins_RegisterGame);
    BuiltinGroups_Add(eBuiltinGroup_Misc, ShellBuiltins_RegisterMisc);
    BuiltinGroups_Add(eBuiltinGroup_Misc, VM_RegisterErrorFunctions);
}
