// One process-wide scratch area for short-lived results of builtins (texts made from
// non-string arguments, property values read for a caller). Bytes handed out stay valid until
// the next reset, which the virtual machine does after every builtin call: growing never
// moves bytes already handed out.
#pragma once

#include <cstddef>

void* ScratchBuffer_Alloc(std::size_t size);
void ScratchBuffer_Reset();
