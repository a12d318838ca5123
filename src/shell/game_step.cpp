#include "zarnith/shell/game_step.h"

#include <algorithm>
#include <cmath>

#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/graphics/debug_overlay.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/effects/effects.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input_update/input_update.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/library/platform_builtins.h"
#include "zarnith/network/http_requests.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms_draw/room_draw.h"
#include "zarnith/sequences/sequence_playback.h"
#include "zarnith/shell/controllers.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/game_save.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/input_events.h"
#include "zarnith/shell/misc_builtins.h"
#include "zarnith/shell/options.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/timing.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/gc.h"
#include "zarnith/video/video.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/operators.h"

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

SStepOverride g_StepOverride;

void Run_SetStepOverride(TStepOverrideFn callback) { g_StepOverride.callback = callback; }
SStepContext* Run_GetStepContext() { return &g_StepOverride.context; }

void Run_StepPrologue() {
    const std::int64_t now = Timing_GetMicroseconds();
    g_StepState.delta = now - g_StepState.previousStart;
    g_StepState.previousStart = now;
    g_RenderStateManager.ForceFlush();
}

void Run_StepInput() {
    // Input is read even while paused.
    {
        const CDebugTimingBarScope bar(kBarInput, "IO&Vorn");
        IO_Update();
    }
    PauseEvent_Update();
}

void Run_RollbackUpdate(SStepContext*) {
    const CDebugTimingBarScope bar(kBarUpdate, "Update");
    Run_Update();
}

void Run_StepDraw() {
    if (g_RunState.newRoomCode != eNewRoom_None) return;
    if (g_pTextureLoadManager) g_pTextureLoadManager->Update();
    if (CRoom* room = Run_Room) room->RemoveDeadInstances(false);
    if (g_RunState.drawEventEnabled) {
        // The room drawing ticks the video too (its frame is current for video_draw in Draw events).
        if (Run_Room) {
            const CDebugTimingBarScope bar(kBarDraw, "Draw");
            Video_Tick();
            Room_Draw(g_RunState.cursorSprite, g_RunState.drawCounter);
        }
        Run_ProcessPending();
    }
    if (CRoom* room = Run_Room) {
        const CDebugTimingBarScope bar(kBarScroll, "Scroll");
        room->ScrollBackgrounds();
    }
    Video_Tick();
    Run_ProcessPending();
    ++g_RunState.drawCounter;
}

void Run_StepCollect() {
    if (g_RunState.newRoomCode != eNewRoom_None) return;
    const CDebugTimingBarScope bar(kBarCollector, "Garbage Collector");
    GC_Collect(-1);
}

bool Run_ApplyNewRoomHook() { return Run_ApplyNewRoom(); }

void Run_GameStep() {
    if (g_StepOverride.callback) {
        g_StepOverride.callback(&g_StepOverride.context);
        return;
    }
    Run_StepPrologue();
    // A queued saved game replaces the world before input is read and any event code runs;
    // input from before it does not reach the loaded room.
    if (Game_ApplyQueuedLoad()) IO_Clear();
    Run_StepInput();
    if (PausedByFocus()) return;
    Run_RollbackUpdate(&g_StepOverride.context);
    // A frame that changes rooms is neither drawn nor collected.
    if (g_RunState.newRoomCode != eNewRoom_None) return;
    Run_StepDraw();
    Run_StepCollect();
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

    SequenceManager_PerformRoomEvent(Run_Room, 3, 1);
    Run_StepEvents(eStep_Begin);
    if (PendingStopsStep()) return;
    Network_Update();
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
    SequenceManager_UpdateRoomInstances(Run_Room, g_FrameTimer.GetRate());
    SequenceManager_PerformRoomEvent(Run_Room, 3, 0);
    Run_StepEvents(eStep_Normal);
    if (PendingStopsStep()) return;
    Sequence_ProcessBroadcastMessages();
    g_SequenceQueues.spriteMessages.clear();
    if ((room = Run_Room)) {
        const CProfileScope zone(PROFILE_PHASE, PHASE_HANDLE_INSTANCE_MOVEMENT);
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
    HTTP_ReapWorkers();
    Async_ProcessQueue();
    if (PendingStopsStep()) return;
    // A physics world delivered its contacts in the motion pass.
    if (!(Run_Room && Run_Room->m_pPhysicsWorld)) {
        const CProfileScope zone(PROFILE_PHASE, PHASE_HANDLE_COLLISION);
        Collision_PerformEvents();
    }
    if (PendingStopsStep()) return;
    SequenceManager_PerformRoomEvent(Run_Room, 3, 2);
    Run_StepEvents(eStep_End);
    if (PendingStopsStep()) return;
    ParticleSystem_UpdateAll();
}

namespace {

// How far image_index moves this step. Newer games scale image_speed by the sprite's own
// playback speed, counted per game frame or per second of game time.
double ImageStep(const CInstance* instance) {
    if (!g_GameHeader.majorVersion2) return instance->i_imagespeed;
    const CSprite* sprite = Sprite_Data(instance->i_spriteindex);
    if (!sprite) return instance->i_imagespeed;
    if (sprite->m_playbackSpeedType == 1) return double{instance->i_imagespeed} * sprite->m_playbackSpeed;
    const double gameSpeed = g_FrameTimer.GetRate();
    return gameSpeed != 0 ? sprite->m_playbackSpeed / gameSpeed * instance->i_imagespeed : 0.0;
}

// Moves the head of an instance whose sprite's frames a sequence times, and the image index
// with it; passing an end is an Animation End.
void Sprite_SetSequenceHead(CInstance* instance, CSequence* sequence, float position, bool forced) {
    const float previous = instance->i_sequencePos;
    instance->i_lastSequencePos = previous;
    float head = position;
    float step = instance->i_imagespeed * instance->i_sequenceDir;
    bool finished = false, passed = false;
    Sequence_WrapHead(sequence, &head, &step, &finished, &passed);
    if (sequence->m_loopmode == ePlayback_PingPong && passed) instance->i_sequenceDir = step;
    instance->i_sequencePos = head;
    const float frame = SpriteFramesTrack_GetFrameAt(sequence->m_tracks.first, head);
    if (frame >= 0) instance->i_imageindex = frame;
    CRoom* room = Run_Room;
    if (!forced && sequence->m_playbackSpeed != 0 && sequence->m_messageEventKeyframes &&
        sequence->m_messageEventKeyframes->m_count > 0 && room) {
        if (auto* found = room->m_InstanceElementLookup.Find(instance->i_id))
            Sequence_HandleMessageEvents(sequence, found->v->m_id, g_FrameTimer.GetRate(), sequence->m_playbackSpeed,
                                         step, previous, head);
    }
    if (passed) Instance_PerformEvent(instance, instance, eEvent_Other, eOther_AnimationEnd);
}

// The image animation of an instance whose sprite's frames a sequence times. An image index
// the game set moves the head to the point that shows it.
void StepSequenceSprite(CInstance* instance, CSequence* sequence) {
    const CSequenceBaseTrack* frames = sequence->m_tracks.first;
    const CKeyFrameStore* store = frames->GetKeyframeStore();
    const float shown = SpriteFramesTrack_GetFrameAt(frames, instance->i_sequencePos);
    const std::int32_t n = store ? store->m_count : 0;
    if (std::fabs(instance->i_imageindex - shown) > g_MathEpsilon && n > 0) {
        const auto number = static_cast<std::int32_t>(instance->GetImageNumber());
        const double q = number != 0 ? instance->i_imageindex / number : 0.0;
        const double f = q - std::floor(q);
        double whole = std::floor(n * f);
        double r = n * f - whole;
        if (r + g_MathEpsilon >= 1) whole += 1, r = 0;
        const auto k = std::clamp(static_cast<std::int32_t>(whole), 0, n - 1);
        const Keyframe* last = store->m_keyframes[n - 1];
        const float L = last->m_position + last->m_length;
        const Keyframe* key = store->m_keyframes[k];
        Sprite_SetSequenceHead(instance, sequence,
                               static_cast<float>(key->m_position + r * key->m_length + L * std::floor(q)), true);
    }
    double speed = sequence->m_playbackSpeed;
    if (sequence->m_playbackSpeedType != 1) {
        const double rate = g_FrameTimer.GetRate();
        speed = rate != 0 ? speed / rate : 0;
    }
    Sprite_SetSequenceHead(
        instance, sequence,
        static_cast<float>(instance->i_sequencePos + instance->i_imagespeed * instance->i_sequenceDir * speed), false);
}

}  // namespace

void Run_InstancePreStep(CInstance* instance) {
    // Without a sprite there is no sequence, no playback speed and no frame count: the index
    // only counts on, as below, without the three lookups that find nothing.
    if (instance->i_spriteindex < 0 || !Sprite_Data(instance->i_spriteindex)) {
        instance->i_imageindex = static_cast<float>(instance->i_imageindex + double{instance->i_imagespeed});
        return;
    }
    if (g_GameHeader.majorVersion2)
        if (CSequence* sequence = Sequence_OfSprite(instance->i_spriteindex)) {
            StepSequenceSprite(instance, sequence);
            return;
        }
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
