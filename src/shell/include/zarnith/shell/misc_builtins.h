// The "Misc" builtin group's registrar and the state of its debug builtins.
#pragma once

#include <cstdint>

// Bits of the debug-display flags word.
constexpr std::uint32_t kDebugDisplayOverlay = 2;

struct SMiscShellState {
    std::uint32_t debugDisplayFlags = 0;  // what the debug display shows ("show_debug_overlay")
};
extern SMiscShellState g_MiscShellState;

// Registers the group's 95 names in their fixed order (the gif and collector builtins only for
// layer-mode games); names of subsystems not built yet raise "<name> is not available yet".
void Misc_InitFunctions();

// True when the game window has the keyboard focus; false without a window (headless).
bool Window_HasFocus();
