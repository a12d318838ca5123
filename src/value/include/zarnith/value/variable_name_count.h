#pragma once
// The size of the variable-name list, for the debugger's table of names (kept apart from
// variable_names.h, which nearly every library includes).

#include <cstdint>

// Entries of the name list in use (id 100000 + i names entry i).
std::int32_t Variable_NameCount();
