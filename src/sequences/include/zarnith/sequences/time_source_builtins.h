// The "Time" builtin group: the time_source_* builtins, call_later, call_cancel and the two
// tempo conversions. Ids not found and operations a built-in root refuses are console messages
// ("Error: ..."), after which the builtin returns -1 or undefined; bad settings are runtime errors.
#pragma once

#include <cstdint>

#include "zarnith/value/rvalue.h"

// Registers the 21 names in their fixed order.
void TimeSource_InitFunctions();

// The operations behind the builtins, by source id (the global and game trees; call_later
// sources only through TimeSource_CallLater and TimeSource_CallCancel).
std::int32_t TimeSource_Create(std::int32_t parent, double period, std::int32_t units, const RValue& callback,
                               const RValue* arguments, std::int64_t repetitions, std::int32_t expiry);
void TimeSource_Destroy(std::int32_t id);
void TimeSource_DestroyTree(std::int32_t id);
std::int32_t TimeSource_CallLater(double period, std::int32_t units, const RValue& callback, bool loop);
void TimeSource_CallCancel(std::int32_t id);
