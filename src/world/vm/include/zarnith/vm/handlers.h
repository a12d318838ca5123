// The special instruction's sub-code table, and the handlers other groups reuse. VM_Init fills
// the dispatch entries, choosers and sub-codes from the instruction table.
#pragma once

#include <cstdint>

#include "zarnith/vm/vm_buffer.h"

// Sub-codes 0 to -10 of the special instruction (0xFF). Without a handler, 0 does nothing and
// the others report "Unhandled break instruction".
void VM_SetBreakHandler(int code, TVMHandler handler);

// A reusable handler: typed "conv".
std::uint8_t* VM_Conv(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
