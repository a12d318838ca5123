// Internal: argument readers shared by the file and buffer builtins. The registry does not hold
// callers to the argument counts, so an argument that was not passed reads as 0, a null text or
// undefined.
#pragma once

#include <cstdint>

#include "zarnith/value/conversions.h"
#include "zarnith/value/rvalue.h"

inline std::int32_t IntArg(int argc, RValue* args, int i) { return i < argc ? Arg_GetInt32(args, i) : 0; }
inline double RealArg(int argc, RValue* args, int i) { return i < argc ? Arg_GetReal(args, i) : 0.0; }
inline const char* TextArg(int argc, RValue* args, int i) { return i < argc ? Arg_GetString(args, i) : nullptr; }
inline const RValue& ValueArg(int argc, RValue* args, int i) {
    static const RValue kUndefined = RValue_Undefined();
    return i < argc ? args[i] : kUndefined;
}

inline void SetNumber(RValue& result, double value) { result = RValue_Number(value); }
// A null text gives the empty string.
inline void SetText(RValue& result, const char* text) { RValue_SetString(&result, text ? text : ""); }
