// The buffer builtins (buffer_*), which game code reaches buffers by index through.
#pragma once

// Creates the buffer table's locks and registers the builtins in their fixed order. The
// asynchronous save and load group keeps its places, raising that it is not available yet.
void Buffer_InitFunctions();
