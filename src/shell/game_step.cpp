#include "zarnith/shell/game_step.h"

#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/effects.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input/input_update.h"
#include "zarnith/library/async_events.h"
#include "zarnith/library/ds_handles.h"
#include "zarnith/library/platform_builtins.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_draw.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/shell/controllers.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/input_events.h"
#include "zarnith/shell/game_save.h"
#include "zarnith/shell/misc_builtins.h"
#include "zarnith/shell/options.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/timing.h"
#include "zarnith/value/gc.h"
#include "zarnith/vm/interpreter.h"

SStepState g_StepState;

namespace {

// The pending work after a pass; true when the pass asked for a room change.
bool PendingStopsStep() {
    Run_ProcessPending();
    return g_RunState.newRoomCode != eNewRoom_None;
}

// The window lost the focus and the game pauses then. Without a window nothing can take it.
bool PausedByFocus() {
    return g_GameOptions.Get(eOption_PauseWhenInactive) && g_AdapterInfo.window && !Window_HasFocus();
}

// The motion pass of a room without a physics world.
void MoveInstances(CRoom* room) {
    const std::int64_t stamp = g_EventPassCounter++;
    CInstance* next = nullptr;
    for (CInstance* i = room->m_pActiveFirst; i; i = next) {
        next = i->m_pNext;
        if (i->m_Instflags & kInstanceFlags_NotLive) continue;
        Instance_MotionStep(i, stamp);
    }
}

}  // namespace

void Run_GameStep() {
    const std::int64_t now = Timing_GetMicroseconds();
    g_StepState.delta = now - g_StepState.previousStart;
    g_StepState.previousStart = now;
    g_RenderStateManager.ForceFlush();
    // A queued saved game replaces the world before input is read and any event code runs;
    // input from before it does not reach the loaded room.
    if (Game_ApplyQueuedLoad()) IO_Clear();

    // Input is read even while paused.
    IO_Update();
    PauseEvent_Update();
    if (PausedByFocus()) return;

    Run_Update();
    if (g_RunState.newRoomCode != eNewRoom_None) return;

    if (g_pTextureLoadManager) g_pTextureLoadManager->Update();
    if (CRoom* room = Run_Room) room->RemoveDeadInstances(false);
    if (g_RunState.drawEventEnabled) {
        if (Run_Room) Room_Draw(g_RunState.cursorSprite, g_RunState.drawCounter);
        Run_ProcessPending();
    }
    if (CRoom* room = Run_Room) room->ScrollBackgrounds();
    Run_ProcessPending();
    ++g_RunState.drawCounter;
    if (g_RunState.newRoomCode == eNewRoom_None) GC_Collect(-1);
}

void Run_Update() {
    CRoom* room = Run_Room;
    bool timeLines = false;
    if (room) {
        CInstance* next = nullptr;
        for (CInstance* i = room->m_pActiveFirst; i; i = next) {
            next = i->m_pNext;
            if (i->m_Instflags & kInstanceFlags_Gone) continue;
            i->i_xprevious = i->i_x;
            i->i_yprevious = i->i_y;
            if (i->pPath && i->pPath->i_pathindex >= 0) i->pPath->i_pathpositionprevious = i->pPath->i_pathposition;
            Run_InstancePreStep(i);
            if (i->m_Instflags & eInstanceFlag_TimelineRunning) timeLines = true;
        }
        room->UpdateLayers(g_FrameTimer.GetRate());
    }

    // Sequences take their begin-step event first once they exist.
    Run_StepEvents(eStep_Begin);
    if (PendingStopsStep()) return;
    // The network is serviced here once it exists.
    if (PendingStopsStep()) return;
    if (timeLines) Run_TimeLines();
    if (PendingStopsStep()) return;
    Run_TimeSources();
    if (PendingStopsStep()) return;
    Run_Alarms();
    if (PendingStopsStep()) return;
    Input_PerformKeyboardEvents();
    if (PendingStopsStep()) return;
    Joystick_UpdateEvents();
    if (PendingStopsStep()) return;
    Input_PerformMouseEvents();
    if (PendingStopsStep()) return;
    LayerFX_Step(Run_Room);
    // Sequences step here once they exist.
    Run_StepEvents(eStep_Normal);
    if (PendingStopsStep()) return;
    // Sequence broadcast messages become system events here.
    if ((room = Run_Room)) {
        if (room->m_pPhysicsWorld) {
            bool anyPath = false;
            for (CInstance* i = room->m_pActiveFirst; i && !anyPath; i = i->m_pNext) {
                anyPath = i->pPath && i->pPath->i_pathindex >= 0;
            }
            room->m_pPhysicsWorld->Update(Physics_FrameRate(room->m_speed), anyPath, room->m_pActiveFirst);
        } else {
            MoveInstances(room);
        }
    }
    if (PendingStopsStep()) return;
    Run_OtherEvents();
    if (PendingStopsStep()) return;
    Async_ProcessQueue();
    if (PendingStopsStep()) return;
    // A physics world delivered its contacts in the motion pass.
    if (!(Run_Room && Run_Room->m_pPhysicsWorld)) Collision_PerformEvents();
    if (PendingStopsStep()) return;
    Run_StepEvents(eStep_End);
    if (PendingStopsStep()) return;
    ParticleSystem_UpdateAll();
}

namespace {

// How far image_index moves this step. Newer games scale image_speed by the sprite's own
// playback speed, counted per game frame or per second of game time. Sprites driven by a
// sequence advance the sequence head instead, once sequences exist.
double ImageStep(const CInstance* instance) {
    if (!g_GameHeader.majorVersion2) return instance->i_imagespeed;
    const CSprite* sprite = Sprite_Data(instance->i_spriteindex);
    if (!sprite) return instance->i_imagespeed;
    if (sprite->m_playbackSpeedType == 1) return double{instance->i_imagespeed} * sprite->m_playbackSpeed;
    const double gameSpeed = g_FrameTimer.GetRate();
    return gameSpeed != 0 ? sprite->m_playbackSpeed / gameSpeed * instance->i_imagespeed : 0.0;
}

}  // namespace

void Run_InstancePreStep(CInstance* instance) {
    instance->i_imageindex = static_cast<float>(instance->i_imageindex + ImageStep(instance));
    const float frames = static_cast<float>(instance->GetImageNumber());
    // Without frames there is no animation to end: the index only counts on.
    if (frames <= 0) return;
    bool wrapped = false;
    if (instance->i_imageindex >= frames) {
        instance->i_imageindex -= frames;
        wrapped = true;
    } else if (instance->i_imageindex < 0) {
        instance->i_imageindex += frames;
        wrapped = true;
    }
    if (wrapped) Instance_PerformEvent(instance, instance, eEvent_Other, eOther_AnimationEnd);
}

std::int32_t Run_CollectorRoots(QVObjectBase** out, std::int32_t max) {
    // Every data structure in a table is a root, whether a room runs or not.
    DS_MarkRoots();
    if (!Run_Room || !g_pCurrentExec || max < 2) return 0;
    std::int32_t n = 0;
    if (g_pCurrentExec->self) out[n++] = g_pCurrentExec->self;
    if (g_pCurrentExec->other && g_pCurrentExec->other != g_pCurrentExec->self) out[n++] = g_pCurrentExec->other;
    return n;
}
