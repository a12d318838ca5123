// One process-wide scratch area for short-lived results of builtins (texts made from
// non-string arguments, property values read for a caller). Bytes handed out stay valid until
// the next reset, which the virtual machine does after every builtin call: growing never
// moves bytes already handed out.
#pragma once

#include <cstddef>

// Read inline by the reset, which runs after every builtin call.
struct SScratchBufferState {
    void* m_current = nullptr;  // the newest area, kept across resets for reuse
    std::size_t m_fill = 0;     // bytes of the newest area handed out since the reset
    bool m_hasRetired = false;  // full areas wait to be freed at the reset
};
extern SScratchBufferState g_ScratchBuffer;

void* ScratchBuffer_Alloc(std::size_t size);
// Frees the retired areas (out of line: only after a builtin filled an area).
void ScratchBuffer_FreeRetired();
// One test when nothing was handed out since the last reset, as after most builtins: an area
// is retired only to make room for bytes handed out from the next one, so retired areas imply
// a fill.
inline void ScratchBuffer_Reset() {
    if (__builtin_expect(g_ScratchBuffer.m_fill == 0, 1)) return;
    if (__builtin_expect(g_ScratchBuffer.m_hasRetired, 0)) ScratchBuffer_FreeRetired();
    g_ScratchBuffer.m_fill = 0;
}
