// The builtin variables over the shell's state (run state, game header, frame timing, the
// display and input as game code sees them, dates, the room's views), handed to the
// builtin-variable table, which registers each at its fixed place.
#pragma once

// Before BuiltIn_Init.
void ShellVariables_Install();

struct SBuiltinAccessor;
// The accessor of one of these variables by name (functions that mirror a variable share it);
// null for any other name.
const SBuiltinAccessor* ShellVariables_Find(const char* name);
