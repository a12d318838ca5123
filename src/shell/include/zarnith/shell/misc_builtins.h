// The "Misc" builtin group's registrar. Its debug builtins write the debug flags word
// (zarnith/foundation/debug_flags.h).
#pragma once

// Registers the group's 95 names in their fixed order (the gif and collector builtins only for
// layer-mode games).
void Misc_InitFunctions();

// True when the game window has the keyboard focus; false without a window (headless).
bool Window_HasFocus();
