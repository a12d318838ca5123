// How every builtin reads its arguments and hands its answer back.
// The registry does not hold callers to the argument counts, so the readers read an argument only
// when it was passed. The setters release what the result held first: a builtin may be handed a
// result that already holds a string or an array, and overwriting it would leak that.
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/rvalue.h"

// Arguments that were not passed read as 0, false, a null text or undefined.
inline std::int32_t ArgInt(int argc, RValue* args, int index) { return index < argc ? Arg_GetInt32(args, index) : 0; }
inline double ArgReal(int argc, RValue* args, int index) { return index < argc ? Arg_GetReal(args, index) : 0.0; }
inline float ArgFloat(int argc, RValue* args, int index) { return index < argc ? Arg_GetFloat(args, index) : 0.0f; }
inline std::uint32_t ArgUInt(int argc, RValue* args, int index) { return index < argc ? Arg_GetUInt32(args, index) : 0; }
inline std::int64_t ArgInt64(int argc, RValue* args, int index) { return index < argc ? Arg_GetInt64(args, index) : 0; }
inline bool ArgBool(int argc, RValue* args, int index) { return index < argc && Arg_GetBool(args, index); }
inline void* ArgPtr(int argc, RValue* args, int index) { return index < argc ? Arg_GetPtr(args, index) : nullptr; }
// -1, as for a refused argument.
inline std::int64_t ArgPtrOrInt64(int argc, RValue* args, int index) {
    return index < argc ? Arg_GetPtrOrInt64(args, index) : -1;
}
inline const char* ArgText(int argc, RValue* args, int index) { return index < argc ? Arg_GetString(args, index) : nullptr; }
inline const RValue& ArgValue(int argc, RValue* args, int index) {
    static const RValue kUndefined = RValue_Undefined();
    return index < argc ? args[index] : kUndefined;
}

inline void SetUndefined(RValue& result) { RValue_MakeUndefined(&result); }

inline void SetNumber(RValue& result, double value) {
    RValue_MakeUndefined(&result);
    result = RValue_Number(value);
}

inline void SetBool(RValue& result, bool value) {
    SetNumber(result, value ? 1 : 0);
    result.kind = eRValueKind_bool;
}

// A script object (a struct, a method, a settings object...).
inline void SetObject(RValue& result, QVObjectBase* object) {
    RValue_MakeUndefined(&result);
    result.pObj = object;
    result.kind = eRValueKind_object;
}

// A truth as the number 1 or 0, for the builtins whose answers are numbers rather than bools.
inline void SetTruth(RValue& result, bool value) { SetNumber(result, value ? 1 : 0); }

// A null text gives the empty string.
inline void SetText(RValue& result, const char* text) { RValue_SetString(&result, text ? text : ""); }
inline void SetText(RValue& result, const std::string& text) { RValue_SetString(&result, text.c_str()); }

// Takes a text made in memory-manager memory (a writer's output) and frees it.
inline void SetNewText(RValue& result, char* text) {
    SetText(result, text);
    MEM_FREE(text);
}

// A copy of value (undefined for none), with the marks a data structure puts on what it holds
// cleared, so the script sees a plain value.
inline void SetCopy(RValue& result, const RValue* value) {
    SetUndefined(result);
    if (!value) return;
    RValue_Copy(&result, value);
    result.kind &= RVALUE_KIND_MASK;
}
