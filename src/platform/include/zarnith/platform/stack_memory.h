// Native stack bounds and reserved address space, for code that must stop deep recursion with
// an error instead of overflowing the stack, and for stacks that grow without moving.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Bytes left on the calling thread's stack below the caller's frame; -1 when unknown.
std::int64_t NativeStack_Remaining();

// Reserves `size` bytes of address space whose pages are committed when first touched; null
// when the system refuses. Memory_Release gives back the whole reservation.
void* Memory_Reserve(std::size_t size);
void Memory_Release(void* p, std::size_t size);

}  // namespace platform
