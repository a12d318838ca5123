// The graphics builtin group: colours, shapes and vertex lists, textures, surfaces with pixel
// reading and screen saving, the window and the display, the font queries, text drawing, the
// corner-id switch of shaders and the skeletons. The order of registration has no effect in this
// group; "color" and "colour" forms share one routine.
#pragma once

#include "zarnith/value/routine.h"

// The display-timing builtins work on the shell's frame timing, which this library sits below:
// the shell hands them over when it registers the group. A null routine keeps its name in place
// as not available yet.
struct SGraphicsShellBuiltins {
    TRoutine displaySetTimingMethod = nullptr;  // "display_set_timing_method"
    TRoutine displayGetTimingMethod = nullptr;  // "display_get_timing_method"
    TRoutine displaySetSleepMargin = nullptr;   // "display_set_sleep_margin"
    TRoutine displayGetSleepMargin = nullptr;   // "display_get_sleep_margin"
    TRoutine drawEnableDrawevent = nullptr;     // "draw_enable_drawevent": the game step's draw switch
};

// Registers the group; it also hands path drawing the draw colour, depth and batch.
void GraphicsFunctions_Register(const SGraphicsShellBuiltins& shell = SGraphicsShellBuiltins{});

