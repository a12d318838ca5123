// The builtins of the "Misc" group that live in the library: dates, variable access by name,
// and the collector's settings and statistics. The group's registrar, which also names the
// game-speed and debug builtins, belongs to the shell, which owns the frame timer and the
// debug console.
#pragma once

#include <cstdint>
#include <ctime>

#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"

struct SDateState {
    bool utc = false;  // dates are seen in UTC rather than local time ("date_set_timezone")
};
extern SDateState g_DateState;

// Days since 1899-12-30 <-> seconds since 1970-01-01 00:00:00 UTC.
std::int64_t Date_ToInstant(double date);
double Date_FromInstant(std::int64_t instant);
// Broken-down time of an instant under the timezone setting (or UTC when utc); false before
// 1970 and after the year 3000.
bool Date_Decode(std::int64_t instant, bool utc, std::tm* out);
// The current time decoded under the timezone setting (the current-time builtin variables).
std::tm Date_GetNow();
std::int64_t Date_SecondsIntoYear(int year, int month, int day, int hour, int minute, int second);

// One entry of the group's table: the name, the routine and the registered count.
using SMiscBuiltin = SFunctionRow;
// The tables of the library's part of the group, each in its order: events and alarms (6),
// variables (16), the collector (6) and dates (43).
const SMiscBuiltin* Misc_EventBuiltins(int* count);
const SMiscBuiltin* Misc_DateBuiltins(int* count);
const SMiscBuiltin* Misc_VariableBuiltins(int* count);
const SMiscBuiltin* Misc_CollectorBuiltins(int* count);
// The entry of that name in any of the tables, or null.
const SMiscBuiltin* Misc_FindLibraryBuiltin(const char* name);
