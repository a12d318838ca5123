// The interaction builtin group: keyboard and mouse tests against the frame's input state, the
// key map, clearing, the keyboard's own state, Num Lock and simulated key strokes, with the
// dialog, highscore and gesture names in their places until those exist.
#pragma once

// Registers the group in its fixed order: the dialog and highscore names, the keyboard and mouse
// builtins (the virtual-keyboard ones only in layer mode), then in layer mode the gesture names.
void Interaction_InitFunctions(bool layerMode);

