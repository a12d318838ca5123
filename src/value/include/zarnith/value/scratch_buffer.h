// Short-lived storage for what builtins hand back by pointer (texts of non-string arguments,
// property values read for a caller). Everything handed out stays put until the next reset,
// which the virtual machine does after every builtin call.
#pragma once

#include <cstddef>

// Returns n bytes (16-byte aligned) that stay valid until ScratchBuffer_Reset.
void* ScratchBuffer_Alloc(std::size_t n);
void ScratchBuffer_Reset();
