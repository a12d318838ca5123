#pragma once
// Watch expressions (command 10) and breakpoint conditions: the debugger's compiled code is
// linked to the game's names, verified and run with errors muted.

#include <cstdint>

#include "zarnith/debugger/debug_packet.h"

// Command 10: u32 n, then per watch u32 id, the source text and the compiled code; the reply
// holds u32 n and per watch its id and its value ("Unable to evaluate" when it failed).
void Debug_ReadWatches(CDebugReply& reply, CDebugRequest& request);
// A stored condition (source text, then the compiled code): whether the game stops there,
// which it does when the evaluation failed or gave more than 0.5.
bool Debug_EvaluateCondition(const std::uint8_t* bytes, long size);
// Lets the interpreter ask the breakpoints' conditions at its break words.
void Debug_InstallConditions();
