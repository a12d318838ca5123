// The frame lock of buffers, "g_pBufferMutex". The frame loop holds it for the whole frame and
// the extension interface takes it around the buffer services it offers to extension threads,
// so those threads reach buffers only between frames. The buffer builtins create it; until
// they do it is null and nobody locks.
#pragma once

class Mutex;

extern Mutex* g_pBufferMutex;

// Creates the lock once; later calls keep the first.
void BufferMutex_Create();
