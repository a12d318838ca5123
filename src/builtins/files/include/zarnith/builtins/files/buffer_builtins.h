// The buffer builtins (buffer_*), which game code reaches buffers by index through.
#pragma once

// Creates the buffer table's locks and registers the builtins in their fixed order.
void Buffer_InitFunctions();
// Closes an open asynchronous group and drops its pending entries and options (shutdown, tests).
void BufferAsync_Reset();
