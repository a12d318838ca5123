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

class CScriptRef;
// The function index a function object stands for: 100000 + the script index for a script,
// the builtin index for a builtin's function object; -1 when it names neither.
std::int32_t Method_GetIndex(CScriptRef* function);
