// The input life cycle and the per-step update that every reader's snapshot comes from.
#pragma once

// Once, after the main window exists: everything cleared, the key map the identity, the virtual
// keys free, the "-record" or "-playback" file opened (IO_SetLegacyFile says which).
void IO_Init();
// Once per game step, before any event runs: the frame side's one-step flags cleared, then
// either one record of the "-playback" file in place of all polling, or the keyboard and mouse
// poll, the virtual keys and the input replay; the "-record" file takes the result last.
void IO_Update();
// Once after the main loop.
void IO_Shutdown();
// The shown virtual keys as white rectangles over the game image, in window pixels; once per
// frame after the room is drawn.
void IO_DrawVirtualKeys();
