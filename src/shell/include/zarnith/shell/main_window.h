// The game's one window: made at start-up from the header's size and flags, fitted to the
// screen, and the window's own messages (size changes, focus, close, Alt+Enter) taken in the
// message pump. Main thread only.
#pragma once

#include <cstdint>

#include "zarnith/platform/window_input.h"

// Header flags the window reads.
constexpr std::uint32_t kHeaderFullScreen = 0x1;
constexpr std::uint32_t kHeaderResizable = 0x40;
constexpr std::uint32_t kHeaderKeepAspect = 0x10;
constexpr std::uint32_t kHeaderShowCursor = 0x20;
constexpr std::uint32_t kHeaderBorderless = 0x4000;

struct SMainWindow {
    void* window = nullptr;         // the platform window; null headless or before creation
    bool ignoreFirstSize = true;    // the size change the creation itself causes is not a request
    bool focus = false;             // the window has the keyboard focus (this process only)
    std::int32_t clientW = 0, clientH = 0;  // size it was made with, after fitting
    std::int32_t limits[4] = {-1, -1, -1, -1};  // min w, min h, max w, max h last given to the window
};
extern SMainWindow g_MainWindow;

// Fits a client size to a screen: too wide scales (flag 0x10: keeping the shape) to the screen
// width; too tall for the screen less the frame (none borderless) likewise to that height.
void MainWindow_FitToScreen(int* width, int* height, std::uint32_t headerFlags, int screenW, int screenH,
                            int frameHeight);

// Start-up: the window of the header's size, caption and initial cursor. False never stops the
// start-up; headless there is simply no window.
bool CreateMainWindow();
void DestroyMainWindow();

// Carries the window builtins' size limits to the window when they changed.
void MainWindow_ApplyLimits();

// A window message for the window itself; false for input the input module takes.
bool MainWindow_HandleInput(const SWindowInput& input);
