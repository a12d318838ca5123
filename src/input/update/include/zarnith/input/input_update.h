// The input life cycle and the per-step update that every reader's snapshot comes from.
#pragma once

// Once, after the main window exists: everything cleared, the key map the identity, the virtual
// keys free.
void IO_Init();
// Once per game step, before any event runs: the frame side's one-step flags cleared, then the
// keyboard and mouse poll.
void IO_Update();
// Once after the main loop.
void IO_Shutdown();
