// The abstract operations behind the operators, the argument getters and exception unwinding,
// modelled on ECMAScript: ToPrimitive, ToNumber, ToString, ToBoolean, ToInt32, ToUint32,
// IsCallable, abstract and strict equality, and the relational comparison.
#pragma once

#include "zarnith/value/function_call.h"
#include "zarnith/value/rvalue.h"

// Every operation that may run script code (valueOf, toString, getters) returns an
// eCallStatus: eCall_Failed when no primitive could be obtained, eCall_Unwinding when an
// exception is unwinding (the caller returns at once).

// Hints of ToPrimitive.
enum eJSHint : int { JS_HINT_NUMBER = 0, JS_HINT_STRING = 1 };

// Results must hold nothing that needs releasing; on success they hold a new value.
int F_JS_ToPrimitive(RValue* result, const RValue* value, int hint);
int JS_OrdinaryToPrimitive(QVObjectBase* object, RValue* result, int hint);
// int64Mode keeps hexadecimal texts of any size as int64 values.
int JS_ToNumber(RValue* result, const RValue* value, bool int64Mode);
int JS_ToString(RValue* result, const RValue* value);
bool JS_ToBoolean(const RValue* value);
int JS_ToInt32(RValue* result, const RValue* value);
int JS_ToUint32(RValue* result, const RValue* value);
bool JS_IsCallable(const RValue* value);
int JS_Equals(double* out, const RValue* x, const RValue* y);
bool JS_StrictEquals(const RValue* x, const RValue* y);
// out becomes 1.0 or 0.0, or undefined when either side is NaN.
int JS_LessThan(RValue* out, const RValue* x, const RValue* y, bool leftFirst);

// The id of an instance object (instances convert to numbers as their id); the instances
// layer installs it.
using TInstanceIdReader = std::int32_t (*)(QVObjectBase* instance);
void JS_SetInstanceIdReader(TInstanceIdReader reader);
