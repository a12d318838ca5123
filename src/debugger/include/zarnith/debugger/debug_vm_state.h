#pragma once
// The VM-state reply of the debugger (command 11) and the instance references it and the
// watches share.

#include <cstdint>

#include "zarnith/debugger/debug_packet.h"

class QVObjectBase;

// u32 id for an instance; else u32 0xFFFFFFFF and the object as a value (unset when none).
void Debug_WriteInstanceRef(CDebugReply& reply, QVObjectBase* object);
// u32 paused, then while paused the memory figures, the running frame (or u64 all ones outside
// any code) with its call stack, the globals, the captured output, the data-structure counts,
// the instances, the render states, the graphics resources and the pending error text; while
// running only the globals, counts and instances. Flags bits choose what is sent in full:
// 0 instances, 1 render states, 2 graphics resources, 3 globals, 4 locals, 5 self's record,
// 6 the call stack.
void Debug_WriteVMState(CDebugReply& reply, std::int32_t flags);
