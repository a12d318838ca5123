#include "zarnith/shell/launch_wiring.h"

#include <cstdlib>

#include "zarnith/builtins/audio/audio_builtins.h"
#include "zarnith/audio/audio_core.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/builtins/files/buffer_builtins.h"
#include "zarnith/builtins/files/file_builtins.h"
#include "zarnith/builtins/files/secure_map.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/builtins/graphics/gpu_builtins.h"
#include "zarnith/builtins/graphics/shader_builtins.h"
#include "zarnith/builtins/graphics/vertex_builtins.h"
#include "zarnith/input/gamepad/gamepad_backends.h"
#include "zarnith/builtins/input/gamepad_builtins.h"
#include "zarnith/builtins/input/interaction_builtins.h"
#include "zarnith/interaction/highscores.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/library/math_builtins.h"
#include "zarnith/library/platform_stubs.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/builtins/physics/physics_builtins.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/platform/gamepad/gamepad_ports.h"
#include "zarnith/rollback_game/rollback_game.h"
#include "zarnith/builtins/rooms/layer_builtins.h"
#include "zarnith/rooms/views.h"
#include "zarnith/sequences/time_source_builtins.h"
#include "zarnith/shell/builtin_groups.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/crash_report.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/misc_builtins.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_builtins.h"
#include "zarnith/shell/shell_variables.h"
#include "zarnith/shell/vm_crash_stack.h"
#include "zarnith/shell/vorn_builtins.h"
#include "zarnith/builtins/sprites/particle_builtins.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/rvalue_pool.h"
#include "zarnith/video/video.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/script.h"

namespace {

// The error reporting ends the game this way: the frame applies -400, and the quit ends the
// main loop even when no frame runs.
void EndGameAfterError() {
    g_RunState.newRoomCode = eNewRoom_Abort;
    Run_PostQuit();
}

// Load failures end the launch in order (workers joined) rather than ending the process on
// the spot; the exit status is kept for the end.
void RecordLoadExit(int status) { g_ExitCode = status; }

// An instance that meets a numeric conversion (a method's bound self, arithmetic on self)
// counts as its id.
std::int32_t InstanceId(QVObjectBase* instance) { return AsInstance(instance)->i_id; }

void RunningEvent(int* type, int* number, int* object, int* action) {
    *type = g_CurrentEvent.type;
    *number = g_CurrentEvent.number;
    *object = g_CurrentEvent.object;
    *action = g_CurrentEvent.action;
}

const char* ObjectName(int index) { return Object_GetName(index); }

void StopThreadsAtExit() { Launch_StopThreads(); }

}  // namespace

void Launch_StopThreads() {
    if (GC_IsThreadRunning()) GC_StopThread();
    // The video decode thread plays on a mixer source; the group load threads and the output
    // device's thread read the audio records.
    Video_Shutdown();
    Audio_Shutdown();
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
        std::at_quick_exit(StopThreadsAtExit);
    }
    Camera_InstallGraphicsHooks();
    // The free value cells and stack chunks are pool, not use, in every memory figure.
    MemoryManager::SetRValuePoolBytes(RValuePool_GetBytes);
    MemoryManager::SetStackPool(VM_StackPoolFreeBytes);
    Loader_SetExitHandler(RecordLoadExit);
    // Dispatch holds events back while the run has a room change pending.
    g_EventDispatch.newRoomCode = &g_RunState.newRoomCode;
    SScriptPrepareHooks scripts;
    scripts.gameEnding = [] { return g_RunState.newRoomCode == eNewRoom_EndGame; };
    // A debugger holds the global initialisers until it has set its breakpoints.
    scripts.debuggerWaiting = Debug_StartupWaiting;
    scripts.debuggerPoll = Debug_StartupPoll;
    Script_SetPrepareHooks(scripts);

    Gamepad_UsePorts(platform::gamepad::SdlGamepadPorts());
    VM_SetProcessMessages(ProcessMessages);
    SErrorContextSource errors;
    errors.endGame = EndGameAfterError;
    errors.eventContext = RunningEvent;
    errors.eventName = Event_GetName;
    errors.objectName = ObjectName;
    Error_SetContextSource(errors);
    CrashReport_SetStackSource(VMCrash_WriteStack, VMCrash_FunctionName);

    Common_SetCaptionSource(Window_GetCaption);
    JS_SetInstanceIdReader(InstanceId);
    BuiltinGroups_Add(eBuiltinGroup_HighScore, HighScore_Load);
    BuiltinGroups_Add(eBuiltinGroup_Math, Math_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_Game, GameFunctions_Register);
    BuiltinGroups_Add(eBuiltinGroup_Misc, Misc_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_Action, Action_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_File, File_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_Networking, Network_Init);
    Network_SetDebugDumps(g_CommandLine.networkDebug);
    Parameter_SetArguments(&g_CommandLine.arguments);
    BuiltinGroups_Add(eBuiltinGroup_Graphic, GraphicsFunctions_Register);
    BuiltinGroups_Add(eBuiltinGroup_3D, Gpu_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_Resource, Resource_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_Interaction, [] { Interaction_InitFunctions(g_GameHeader.majorVersion2); });
    BuiltinGroups_Add(eBuiltinGroup_Particle, Particle_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_Time, TimeSource_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_DS, DS_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_DS, SecureMap_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_DS, DSPriorityAndGrid_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_Sound, Audio_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_Physics, PhysicsFunctions_Register);
    ObjectContainer_SetInstanceUnrootHook(Physics_UnrootInstance);
    g_PhysicsSettings.debugChecks = g_CommandLine.physicsAssertReport;
    BuiltinGroups_Add(eBuiltinGroup_Gamepad, GamepadMapping_LoadDefaults);
    BuiltinGroups_Add(eBuiltinGroup_Buffers, Buffer_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_Buffers, VertexBufferFunctions_Register);
    BuiltinGroups_Add(eBuiltinGroup_Shaders, Shader_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_Shaders, VertexFormatFunctions_Register);
    BuiltinGroups_Add(eBuiltinGroup_Vorn, Win8Stubs_InitFunctions);
    // The platform builtins end with the internal builtins; the layer builtins follow them.
    BuiltinGroups_Add(eBuiltinGroup_Vorn, Vorn_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_Vorn, Layer_InitFunctions);
    BuiltinGroups_Add(eBuiltinGroup_Multiplayer, RollbackFunctions_Register);
    BuiltIn_SetModuleRegistrars(Vorn_InitVariables, RollbackVariables_Register);
    ShellVariables_Install();
}
