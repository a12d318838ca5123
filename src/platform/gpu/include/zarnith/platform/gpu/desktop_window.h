// What the game's window code asks of the desktop beyond drawing: the window's title, place and
// frame, the mouse cursor's shape and position, and the displays' rectangles. Each call does
// nothing (or answers false) without a window or while SDL's video is down.
#pragma once

#include <vector>

#include "zarnith/platform/gpu/swap_chain.h"

namespace platform::gpu {

// Screen rectangles of the client area and of the whole window with its frame.
struct SWindowFrame {
    int clientX = 0, clientY = 0, clientW = 0, clientH = 0;
    int outerX = 0, outerY = 0, outerW = 0, outerH = 0;
};

bool GetGameWindowFrame(TWindowHandle window, SWindowFrame* out);
void SetGameWindowTitle(TWindowHandle window, const char* utf8);
// Moves the window so that its client area's top-left corner lands at that screen position.
void MoveGameWindowClient(TWindowHandle window, int x, int y);
// Shows the window (restored when minimised), raises it above the others and gives it the
// keyboard focus.
void BringGameWindowToFront(TWindowHandle window);

// Cursor shapes in the game's cursor-table order (0 arrow .. 14 size-all); kCursorNone hides it.
enum eCursorShape : int {
    kCursorArrow = 0, kCursorNone = 1, kCursorCross, kCursorIBeam, kCursorSizeNESW, kCursorSizeNS,
    kCursorSizeNWSE, kCursorSizeWE, kCursorUpArrow, kCursorWait, kCursorHand, kCursorNo,
    kCursorAppStarting, kCursorHelp, kCursorSizeAll,
};
void SetMouseCursorShape(int shape);
// The cursor in screen coordinates; false when the desktop does not tell.
bool GetGlobalMouse(int* x, int* y);
void SetGlobalMouse(int x, int y);

// Desktop rectangles of the displays, in the system's order (empty without video).
std::vector<Rect> DisplayRects();

}  // namespace platform::gpu
