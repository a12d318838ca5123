// The maths group of builtins: numbers, random numbers, vectors, the comparison tolerance, and
// (registered with them, built in their own files) the type tests and conversions and the
// string builtins.
#pragma once

#include <cstdint>

// Registers the group's names in their fixed order with their argument counts.
void Math_InitFunctions();

struct SMathState {
    // Raised by the rollback layer while a session owns the random generator; scripts may then
    // not reseed it.
    bool seedLocked = false;
};
extern SMathState g_MathState;

// A random integer of |n| possible values with the sign of n: 0..n-1 for n > 0, n+1..0 for
// n < 0, 0 for 0. Draws twice from the generator (63 random bits).
std::int64_t Random_Int64Below(std::int64_t n);
