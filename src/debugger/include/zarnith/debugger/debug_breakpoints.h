#pragma once
// The debugger's breakpoints over the interpreter's table of 256 slots, each with the compiled
// condition the debugger sent (kept for the slot's life).

#include <cstdint>
#include <vector>

// The word at the address when it is 4-aligned and starts an instruction of a loaded code
// object, else null.
std::uint32_t* Debug_InstructionAt(std::uint64_t address);
// Command 9: u32 n, then per entry u64 address, u32 add and (current-format games) a u32 size
// and the condition's bytes. Addresses that name no instruction are ignored; so are a second
// addition of an address and additions past the 256th.
void Debug_SetBreakpoints(const std::uint8_t* data, long length, bool oldStyle);
// The condition of a slot in use, null when it has none.
const std::vector<std::uint8_t>* Debug_BreakpointCondition(int slot);
// The condition of the breakpoint at that instruction word, null when none.
const std::vector<std::uint8_t>* Debug_BreakpointConditionAt(const std::uint32_t* address);
// Frees every slot without writing the code.
void Debug_ClearBreakpoints();
