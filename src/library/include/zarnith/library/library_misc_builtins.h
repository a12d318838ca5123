// The builtins of the "Misc" group that live in the library: events and alarms, dates, variable
// access by name, and the collector's settings and statistics. The group's registrar, which also
// registers the game-speed and debug builtins, belongs to the shell, which owns the frame timer
// and the debug console.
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

// The library's runs of the group's order, each with its registrar; the shell's
// Misc_InitFunctions calls them with its own rows between them.
void EventPerform_InitFunctions();   // "event_inherited", "event_perform"
void EventUser_InitFunctions();      // "event_user", "event_perform_object"
void Alarm_InitFunctions();          // "alarm_set", "alarm_get"
void VariableAccess_InitFunctions(); // variable access by name (16)
void Collector_InitFunctions();      // the collector (6)
void Date_InitFunctions();           // dates (43)
