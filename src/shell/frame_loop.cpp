/*
 * Runs one frame of the game: it works out how long to wait, spends that time on idle jobs,
 * freeing pooled objects and sleeping, then steps and draws the game. Run_Frame drives it all and
 * returns a frame rate for the caller. Pacing comes either from a computed sleep or from the
 * display's vertical blank, in which case the sleep is zero and the present interval does the
 * work. The state carried between frames lives in g_FrameState and g_DisplayTiming, so what the
 * graphics back end reports at the end of one frame steers the timing of the next.
 */
#include "zarnith/shell/frame_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "launch_internal.h"
#include "loader_internal.h"
#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/audio_debug.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/files/buffer_mutex.h"
#include "zarnith/foundation/debug_flags.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/foundation/mutex.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/graphics/debug_overlay.h"
#include "zarnith/graphics/debug_text.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/input_update/input_update.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sequences/time_sources.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/game_step.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/options.h"
#include "zarnith/shell/profile_dump.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/timing.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_kinds.h"

SDisplayTiming g_DisplayTiming;
SFrameState g_FrameState;

namespace {

// Reading the clock after every deletion would add to the cost of the cleaning itself, so
// Run_FreePooledObjects looks once per this many objects.
constexpr int kFreeCheckEvery = 8;

// The current room's speed, at least 1; 60 while no room runs.
int RoomFrameRate() {
    if (!Run_Room) return 60;
    return Run_Room->m_speed < 1 ? 1 : Run_Room->m_speed;
}

// The game speed in whole frames per second, at least 1. The speed may come from the game data:
// one beyond any frame rate (or not a number) is held in range before it is made an integer.
int GameSpeedFrames() {
    const double rate = g_FrameTimer.GetRate();
    // Written as a negated comparison so that a rate that is not a number also ends up as 1.
    // Fractions are cut below, so 59.94 gives 59.
    if (!(rate >= 1.0)) return 1;
    return rate < 1000000.0 ? static_cast<int>(rate) : 1000000;
}

int NextFrameRate() { return g_GameHeader.majorVersion2 ? GameSpeedFrames() : RoomFrameRate(); }

SAudioDebugDraw OverlayDraw() {
    SAudioDebugDraw draw;
    // The wrapper supplies a fixed "%s", so percent signs in the overlay's text are printed as
    // they are.
    draw.printOutlined = [](int x, int y, std::uint32_t outline, std::uint32_t colour, const char* text) {
        Debug_PrintOutlined(x, y, outline, colour, "%s", text);
    };
    draw.drawRectangle = Debug_DrawRectangle;
    draw.textWidth = Debug_GetTextWidth;
    draw.lineHeight = Debug_LineHeight();
    return draw;
}

// The room the overlay mouse maps into: the first view's port while views are on and it is
// visible, else the room; the back buffer without a room.
void SetOverlayGameArea() {
    const CRoom* room = Run_Room;
    if (!room) {
        Debug_SetGameArea(0, 0);
    } else if (room->m_enableViews && room->m_views[0].visible) {
        Debug_SetGameArea(static_cast<float>(room->m_views[0].portWidth), static_cast<float>(room->m_views[0].portHeight));
    } else {
        Debug_SetGameArea(static_cast<float>(room->m_width), static_cast<float>(room->m_height));
    }
}

// The wait for the frame's time: a timing bar of its own and, while profiling, a zone.
void Frame_BeginTimingWait() {
    Debug_BeginTimingBar(kBarTimingWait, "TimingWait");
    if (Profiler_Active()) Profiler::Push(PROFILE_PHASE, PHASE_ROOM_SPEED_SYNC);
}
void Frame_EndTimingWait() {
    // Closes in the reverse order of Frame_BeginTimingWait: the zone was opened inside the bar.
    Profiler_EndScope();
    Debug_EndTimingBar();
}

// Run_Frame also calls this before its early returns, so that the profiled frame begun at its top
// is closed there too.
void Frame_EndProfiledFrame() {
    if (Profiler::EndFrame()) Profile_Dump();
}

}  // namespace

void Frame_PrepareDebugOverlay() {
    SDebugOverlay& o = g_DebugOverlay;
    // The lambda runs when the overlay draws, so OverlayDraw reads the line height at that moment
    // and not now.
    o.audioDisplay = [] { Audio_DrawDebug(OverlayDraw()); };
    o.syncGroupDisplay = [] { Audio_DrawSyncGroupDebug(OverlayDraw()); };
    o.loaderMarker = g_ObjectState.spriteMarker ? '*' : ' ';
    // Cleared first so that the line stays empty when no game file is open.
    o.gameLine.clear();
    if (g_Wad.file) {
        const char* name = Wad_View().Text(g_GameHeader.fileNameOffset);
        char line[512];
        std::snprintf(line, sizeof line, "Game : %s v%d.%d", name ? name : "", g_GameOptions.versionMajor,
                      g_GameOptions.versionMinor);
        o.gameLine = line;
    }
}

// The frame's period less the time already used, in microseconds. At 60 frames with 4000 used,
// 16666.67 - 4000 gives 12666. A frame that overran waits 0, and the upper limit of one second
// also holds when elapsed is negative.
std::int64_t Frame_ComputeWait(int frameRate, std::int64_t elapsed) {
    if (frameRate < 1) frameRate = 1;
    float wait = 1000000.0f / static_cast<float>(frameRate) - static_cast<float>(elapsed);
    if (wait < 0.0f) wait = 0.0f;
    if (wait > 1000000.0f) wait = 1000000.0f;
    return static_cast<std::int64_t>(wait);
}

// Tells whether the refresh rate is close enough to a whole multiple of the frame rate, below 5,
// for the blank to pace the game. 120 Hz at 60 frames gives n = 2; 59.94 Hz gives 0.999, which
// rounds to 1; 144 Hz gives 2.4, which is 0.4 off and fails. When it fails, n is left unchanged.
bool Frame_VsyncPaces(float refreshRate, int frameRate, int* n) {
    if (frameRate < 1) frameRate = 1;
    float ratio = refreshRate / static_cast<float>(frameRate);
    float below = std::floor(ratio);
    float above = std::ceil(ratio);
    float nearest = (above - ratio < ratio - below) ? above : below;
    if (std::fabs(ratio - nearest) < 0.1f && nearest < 5.0f) {
        *n = static_cast<int>(nearest);
        return true;
    }
    return false;
}

std::int64_t Run_FreePooledObjects(std::int64_t budget) {
    std::int64_t start = Timing_GetMicroseconds();
    int destroyed = 0;
    for (std::int32_t kind = 0; kind < OBJECT_KIND_MAX; ++kind) {
        QVObjectBase*& head = QVObjectBase_FreeListHead(kind);
        while (QVObjectBase* object = head) {
            // The object is unlinked before it is deleted, because its next pointer cannot be read
            // afterwards and the list must stay whole if the budget ends the loop here.
            head = object->m_pNextObject;
            if (head) head->m_pPrevObject = nullptr;
            delete object;
            // The count runs on across the kinds, and the budget can be overrun by up to eight
            // deletions. Objects not reached stay in their lists for a later call.
            if (++destroyed % kFreeCheckEvery == 0 && Timing_GetMicroseconds() - start > budget) return 0;
        }
    }
    std::int64_t left = budget - (Timing_GetMicroseconds() - start);
    return left > 0 ? left : 0;
}

int Run_Frame() {
    Profiler::BeginFrame();
    if (g_pJobManager) g_pJobManager->AdvanceFrame();

    std::int64_t now = Timing_GetMicroseconds();
    std::int64_t delta = now - g_FrameState.lastStepTime;
    g_FrameState.lastStepTime = now;
    // A clock that went backwards must not make the elapsed time negative.
    if (now < g_FrameState.workStart) g_FrameState.workStart = now;
    TimeSource_AdvanceRealTime(delta);
    g_FrameState.stepDelta = delta;

    bool waits = true;
    int frameRate;
    if (g_GameHeader.majorVersion2) {
        g_FrameTimer.Tick();
        if (g_FrameTimer.GetFixedRate() > 0.0) {
            frameRate = GameSpeedFrames();
        } else {
            // Without a fixed rate the game is not held back: 60 is only a nominal figure for
            // those who read frameRate, and no wait is computed.
            frameRate = 60;
            waits = false;
        }
    } else {
        frameRate = RoomFrameRate();
    }
    g_FrameState.frameRate = frameRate;
    GC_SetFrameRate(frameRate);
    g_FrameState.timeSeconds = static_cast<std::int64_t>(std::time(nullptr));

    // workStart was taken after the previous frame's wait, so this measures that frame's work and
    // not its sleep.
    std::int64_t elapsed = now - g_FrameState.workStart;
    if (Profiler_Active()) elapsed -= g_Profiler.publishedOwnTime;
    // A debugger may ask for frames as fast as they come.
    std::int64_t wait = waits && !g_Debugger.runFast ? Frame_ComputeWait(frameRate, elapsed) : 0;

    if (g_DisplayTiming.frameTimingEnabled) {
        if (g_DisplayTiming.timingMethod == 1 && !g_DisplayTiming.sleepTimingFallback) {
            g_DisplayTiming.vsyncInterval = g_DisplayTiming.vsync ? 1 : 0;
            bool realTimeLayerGame = g_GameHeader.majorVersion2 && g_FrameTimer.GetFixedRate() <= 0.0;
            int n = 0;
            // A game without a fixed rate is left out because its frameRate of 60 is nominal and
            // must not choose a present interval. For 60 frames on a 120 Hz display the interval
            // becomes 2 and the sleep drops to 0, since waiting in both places would slow the
            // game.
            if (!realTimeLayerGame && Frame_VsyncPaces(g_DisplayTiming.refreshRate, frameRate, &n)) {
                if (n > g_DisplayTiming.vsyncInterval) g_DisplayTiming.vsyncInterval = n;
                wait = 0;
            }
        }
        // Stored before idle jobs and cleaning use up part of it, so it shows the spare time of
        // the frame and not the time slept.
        g_FrameState.lastWait = wait;
        Frame_BeginTimingWait();
        if (g_pJobManager) wait = g_pJobManager->IdleHook(wait);
        if (wait > 0) {
            std::int64_t before = Timing_GetMicroseconds();
            Run_FreePooledObjects(wait);
            // Takes off the time the cleaning really used, so that cleaning and sleep together fit
            // the planned wait.
            wait -= Timing_GetMicroseconds() - before;
            if (wait < 0) wait = 0;
        }
        Timing_Sleep(wait, true);
        Frame_EndTimingWait();
    } else {
        g_FrameState.lastWait = 0;
    }

    if (!g_RunState.running) {
        Frame_EndProfiledFrame();
        return 60;
    }

    std::int64_t workStart = Timing_GetMicroseconds();
    g_FrameState.workStart = workStart;
    // If the clock went backwards, the second's start must follow it, or the frame count would not
    // roll over until the clock caught up.
    if (workStart < g_FrameState.fpsSecondStart) g_FrameState.fpsSecondStart = workStart;
    // Compares whole clock seconds: going from 4990000 to 5006000 crosses from 4 to 5, so the
    // finished count is published and this frame becomes the first of the new second.
    if (workStart / 1000000 > g_FrameState.fpsSecondStart / 1000000) {
        g_FrameState.fps = g_FrameState.fpsCount;
        g_FrameState.fpsCount = 0;
        g_FrameState.fpsSecondStart = workStart;
    }
    ++g_FrameState.fpsCount;
    // The effects time their particles by the game speed and the measured rate.
    g_Effects.timing.gameSpeed = g_FrameTimer.GetRate();
    g_Effects.timing.frameRate = g_FrameState.fps;
    g_PhysicsSettings.gameSpeed = static_cast<float>(g_FrameTimer.GetRate());
    g_SkeletonTiming.gameSpeed = g_FrameTimer.GetRate();

    try {
        // Held through audio, step and drawing. It is released during unwinding, before the catch
        // block runs, so the handler does not start with this lock held.
        CBufferLock lock;
        Audio_Tick();
        // While waiting for a debugger the game neither steps nor draws, but audio and
        // Debug_Update keep running so that the wait can end.
        if (!g_RunState.waitingForDebugger) {
            // Read before GR_WindowChangeStep so that the frame timing set below gets the value
            // from before that step.
            const int countdown = g_GraphicsFrame.windowChangeCountdown;
            GR_WindowChangeStep();
            GR_BeginFrame();
            // Kept in a local so that BeginStep and EndStep stay paired even if profiling is
            // switched during the step.
            const bool profiled = Profiler_Active();
            if (profiled) Profiler::BeginStep();
            Run_GameStep();
            if (profiled) Profiler::EndStep();
            IO_DrawVirtualKeys();
            SetOverlayGameArea();
            GR_D3D_SetFrameTiming(g_FrameState.frameRate, g_DisplayTiming.vsyncInterval, countdown);
            GR_EndFrame(g_RunState.newRoomCode < 0 && g_RunState.drawEventEnabled);
            g_FrameState.fpsReal = Debug_GetFrameRate();
            // The back end learns the display's rate and whether it can wait for the blank.
            if (const float rate = GR_D3D_GetRefreshRate(); rate > 0.0f) g_DisplayTiming.refreshRate = rate;
            g_DisplayTiming.sleepTimingFallback = GR_D3D_SleepTimingForced();
            // A room change leaves at once, so this frame adds no overlay sample and is not
            // counted in frameCount.
            if (Run_ApplyNewRoom()) {
                Frame_EndProfiledFrame();
                return 60;
            }
        }
        Frame_EndProfiledFrame();
        Debug_AddFrameSample(g_FrameState.fpsReal, g_FrameState.fps);
        Debug_Update();
        if (g_RunState.waitingForDebugger && Debug_StartupWaitOver()) Run_DebuggerReleased();
    } catch (...) {
        Launch_HandleUncaught(std::current_exception());
    }

    ++g_FrameState.frameCount;
    return NextFrameRate();
}
