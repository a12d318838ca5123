// The frame-end debug overlay: coloured timing bars of the frame's phases, the FPS line with the
// back end's counters, the debug menu opened by tap sequences, and the texture-group lines. The
// flags are the one debug flags word (debug_flags.h). The frame rate is measured every frame,
// whatever the flags: fps_real reads it. Main thread only, inside the frame.
#pragma once

#include <cstdint>
#include <string>

constexpr int kMaxTimingBars = 1024;

// One marker of the frame's time line.
struct SDebugTimingBar {
    std::int64_t start = 0;      // microseconds
    std::int64_t end = 0;        // microseconds; the draw closes the innermost open one
    std::uint32_t colour = 0;    // 0xAABBGGRR
    const char* name = nullptr;  // a literal
};

// One step of a tap sequence: a cell of the 10 x 10 grid over the game area and how many cells
// off a tap may land.
struct STapStep {
    std::uint8_t x, y, tolerance, unused;
};
constexpr int kOpenTapSteps = 7;
constexpr int kExpandTapSteps = 8;
extern const STapStep kOpenTaps[kOpenTapSteps];      // opens the menu (docs/debug-overlay.md)
extern const STapStep kExpandTaps[kExpandTapSteps];  // expands the open menu

// A display another subsystem draws under one flag of the debug flags word, between the
// overlay's begin and end.
using TDebugDisplay = void (*)();

struct SDebugOverlay {
    SDebugTimingBar bars[kMaxTimingBars];  // this frame's markers; 0 is "Total"
    int count = 0;                         // markers this frame
    int open[kMaxTimingBars] = {};         // indices of the open markers, innermost last
    int depth = 0;                         // open markers
    std::int64_t frameStart = 0;           // clock at the reset
    bool started = false;                  // the bars of this frame were started
    float timeScale = 66666.664f;          // microseconds across the full width
    float frameRate = 0.0f;                // 1,000,000 / the last frame's "Total"
    float shownFrameRate = 0.0f;           // the one before, which the FPS line shows
    int tapStep = 0;                       // the step the tap sequences wait for
    bool debuggerHolds = false;            // the debugger holds the game: no bars
    float gameWidth = 0, gameHeight = 0;   // the room (or its first view's port); 0: the back buffer
    float mouseX = 0, mouseY = 0;          // the overlay mouse, computed each frame
    TDebugDisplay audioDisplay = nullptr;   // drawn under kDebugFlagAudio; null: none
    TDebugDisplay syncGroupDisplay = nullptr;  // drawn under kDebugFlagSyncGroups; null: none
    std::string gameLine;                  // the menu's "Game : ..." line; empty before a header
    char loaderMarker = ' ';               // '*' when the object-type loader saw its marker bit
};
extern SDebugOverlay g_DebugOverlay;

// Colours of the bars the frame loop and the game step open.
constexpr std::uint32_t kBarTotal = 0xFF000080u;
constexpr std::uint32_t kBarUpdate = 0xFF0000FFu;
constexpr std::uint32_t kBarDraw = 0xFF00FFFFu;
constexpr std::uint32_t kBarScroll = 0xFF008080u;
constexpr std::uint32_t kBarInput = 0xFF00FF00u;
constexpr std::uint32_t kBarCollector = 0xFFFF0000u;
constexpr std::uint32_t kBarTimingWait = 0xFF804040u;
constexpr std::uint32_t kBarText = 0x00FFFF00u;

// At graphics start-up.
void Debug_InitOverlay();
// At the start of each frame: the bars start again with the "Total" marker open, and the back
// end's per-frame counters are reset.
void Debug_ResetTimingBars();
// Ignored past kMaxTimingBars markers in a frame. `name` must outlive the frame.
void Debug_BeginTimingBar(std::uint32_t colour, const char* name);
void Debug_EndTimingBar();
// Once per frame, before the back end's final flush.
void Debug_DrawOverlay();
void Debug_DrawTimingBars();
void Debug_DrawMenu();
// The room size (or the first visible view's port) the overlay mouse maps into; the frame loop
// sets it each frame.
void Debug_SetGameArea(float width, float height);
// A release at the overlay mouse against the step the counter waits for: true when it completed
// the sequence. A release outside the grid changes nothing; a wrong one restarts the sequence.
bool Debug_MatchTapSequence(const STapStep* steps, int length);
// The frame rate the last overlay pass measured ("fps_real").
inline float Debug_GetFrameRate() { return g_DebugOverlay.frameRate; }

// A timing bar for the length of a scope.
class CDebugTimingBarScope {
public:
    CDebugTimingBarScope(std::uint32_t colour, const char* name) { Debug_BeginTimingBar(colour, name); }
    ~CDebugTimingBarScope() { Debug_EndTimingBar(); }
    CDebugTimingBarScope(const CDebugTimingBarScope&) = delete;
    CDebugTimingBarScope& operator=(const CDebugTimingBarScope&) = delete;
};
