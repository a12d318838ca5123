// What the getters and setters of native property tables receive: the index given with the
// access (ARRAY_INDEX_NONE for a plain access) comes as a getter's one argument and after a
// setter's value.
#pragma once

#include <cstdint>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/rvalue.h"

inline std::int32_t NativeGetterIndex(RValue** args) { return static_cast<std::int32_t>(args[0]->v64); }
inline std::int32_t NativeSetterIndex(RValue** args) { return static_cast<std::int32_t>(args[1]->v64); }

// A property that is not an array refuses an index: raises and answers true.
inline bool NativeProperty_RefuseIndex(std::int32_t index) {
    if (index == ARRAY_INDEX_NONE) return false;
    Error_Raise("trying to index a property which is not an array");
    return true;
}
