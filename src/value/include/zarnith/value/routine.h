// The two native calling conventions of the runtime.
#pragma once

#include <cstdint>

struct RValue;
class CInstance;

// A builtin function: the result arrives undefined, the arguments belong to the caller.
using TRoutine = void (*)(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args);
// The compiled form of a function, and the native getters and setters of Property objects:
// the arguments are passed as an array of pointers.
using TCompiledRoutine = void (*)(CInstance* self, CInstance* other, RValue* result, std::int32_t argc,
                                  RValue** args);

// The one signature of a builtin's definition, so that a group's routines read as a list.
#define ZARNITH_ROUTINE(name) \
    void name(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args)
