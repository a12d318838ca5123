// What the desktop offers beside drawing: which window has the keyboard, and the clipboard. Both
// go through SDL's video subsystem when it is up (a game window was opened); headless there is
// no system clipboard, so the text stays within this process.
#pragma once

#include <string>

#include "zarnith/platform/gpu/swap_chain.h"

namespace platform::gpu {

// True when window (an SDL window) has the keyboard focus; false for null or headless.
bool WindowHasKeyboardFocus(TWindowHandle window);

// The clipboard's UTF-8 text ("" when it holds none).
std::string ClipboardGetText();
bool ClipboardHasText();
// An empty text empties the clipboard.
void ClipboardSetText(const std::string& text);

}  // namespace platform::gpu
