// What the effect files share and nobody else needs.
#pragma once

#include <cstdint>

#include "zarnith/effects/effects.h"
#include "zarnith/value/rvalue.h"

// The member of a wrapped object that puts a filter in single-layer mode (int32 1).
inline constexpr const char* kSingleLayerMember = "znAffectsSingleLayerOnly";

inline RValue Int32Value(std::int32_t n) {
    RValue v = RValue_Undefined();
    v.v64 = 0;
    v.v32 = n;
    v.kind = eRValueKind_int32;
    v.flags = 0;
    return v;
}
