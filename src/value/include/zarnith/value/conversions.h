// Conversions of single values for native code, and the argument getters every builtin reads
// its arguments with. The getters refuse kinds they do not take with one uniform message that
// names the builtin, the argument's position and the kind it got; the lenient RValue_To*
// family converts nearly anything.
#pragma once

#include <cstdint>

#include "zarnith/value/rvalue.h"

// The builtin being executed; the virtual machine sets it around every builtin call and the
// getters name it in their messages.
extern const char* g_CurrentBuiltinName;

double Arg_GetReal(const RValue* args, int index);
float Arg_GetFloat(const RValue* args, int index);
std::int32_t Arg_GetInt32(const RValue* args, int index);
std::uint32_t Arg_GetUInt32(const RValue* args, int index);
std::int64_t Arg_GetInt64(const RValue* args, int index);
bool Arg_GetBool(const RValue* args, int index);
void* Arg_GetPtr(const RValue* args, int index);
std::int64_t Arg_GetPtrOrInt64(const RValue* args, int index);
// A string argument's own text; the text of a number, bool, integer or object lives in the
// scratch buffer until the virtual machine resets it after the builtin returns.
const char* Arg_GetString(const RValue* args, int index);

double RValue_ToReal(const RValue* v);
std::int32_t RValue_ToInt32(const RValue* v);
std::int64_t RValue_ToInt64(const RValue* v);
void* RValue_ToPtr(const RValue* v);
bool RValue_ToBool(const RValue* v);
