// Running function and method values from native code. Native builtins and compiled-form
// functions are called here; script functions are run by the virtual machine, which installs
// the script runner.
#pragma once

#include <cstdint>

#include "zarnith/value/object.h"

class CScriptRef;

// Status of calls that may run script code: 0 success, 1 failure, 2 an exception is
// unwinding (the caller returns at once without using the result).
enum eCallStatus : std::int32_t { eCall_Ok = 0, eCall_Failed = 1, eCall_Unwinding = 2 };

// Runs the script of a function object (self already resolved for methods).
using TScriptRunner = std::int32_t (*)(CScriptRef* function, QVObjectBase* self, QVObjectBase* other,
                                       RValue* result, std::int32_t argc, RValue* args);
void JS_SetScriptRunner(TScriptRunner runner);

// An object value holding a function object is called with self as self and other; any other
// value does nothing and returns 1.
std::int32_t JS_CallValue(QVObjectBase* self, RValue* result, const RValue* value, std::int32_t argc, RValue* args);
std::int32_t JS_CallFunction(QVObjectBase* self, QVObjectBase* other, RValue* result, CScriptRef* function,
                             std::int32_t argc, RValue* args);
// Run the getter (slot 0) or setter (slot 1) of an accessor value.
void JS_CallGetter(QVObjectBase* self, RValue* result, RValue* accessor);
void JS_CallSetter(QVObjectBase* self, const RValue* value, RValue* accessor);
// An Arguments object over the arguments (copied, flags 7); "callee" unless noCallee.
void JS_CreateArgumentsObject(RValue* result, CScriptRef* callee, std::int32_t argc, const RValue* args,
                              bool noCallee);
