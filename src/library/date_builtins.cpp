// Date values: days since 1899-12-30 as a double, converted through seconds since 1970 and the
// C library's calendar conversions, in local time or UTC.
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <locale.h>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/library/library_misc_builtins.h"
#include "zarnith/value/conversions.h"
#include "math_group.h"

// Implements the script-callable date routines on top of one representation, a double counting
// days, whose fraction is the time of day. Routines that need calendar fields turn the double into
// whole seconds with Date_ToInstant, break those down with Date_Decode, and return new dates
// through Date_FromInstant. Comparisons, spans and the date and time parts work on the raw doubles
// and never touch the calendar. The shared g_DateState.utc flag chooses between UTC and local time
// when dates are created, decoded or compared with today, but not when they are shifted.
// Date_InitFunctions hands the table of routines to the function registry.
SDateState g_DateState;

namespace {

constexpr double kEpochDays = 25569.0;  // 1970-01-01 as a date value
// Time since 1970 carries no leap seconds, so every UTC day has exactly this length and plain
// multiplication is enough.
constexpr double kSecondsPerDay = 86400.0;
// The last second of the year 3000: later instants are refused, as are those before 1970.
constexpr std::int64_t kLastInstant = 32535215999;

// Centuries are leap years only when divisible by 400: 2000 is one, 1900 and 2100 are not.
bool IsLeap(int year) { return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0); }

// The month is zero-based, as in std::tm, and must already be 0 to 11 because it indexes the table
// unchecked.
int DaysInMonth(int year, int month0) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month0 == 1 && IsLeap(year) ? 29 : kDays[month0];
}

// Both conversions normalise the fields in place, so 31 February 2023 becomes 3 March 2023 instead
// of failing. Their own failure value is -1, which the negative test folds into the same -1
// returned for instants outside 1970 to 3000.
std::int64_t Encode(std::tm* tm, bool utc) {
    const std::time_t t = utc ? timegm(tm) : std::mktime(tm);
    if (t < 0 || t > kLastInstant) return -1;
    return static_cast<std::int64_t>(t);
}

// Truncation toward zero into 32 bits, saturating outside the range (NaN gives 0).
std::int32_t TruncInt32(double d) {
    // NaN is the one value that differs from itself. It and both limits have to be handled before
    // the cast, which is undefined for a double that does not fit.
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(d);
}

// Truncation is toward zero, so the sign is kept: 2.25 gives 0.25 and -2.25 gives -0.25.
double Fraction(double d) { return d - std::trunc(d); }

// A calendar field from a script's number: summed in 64 bits and held at the ends of the
// field's range, so that wild amounts never wrap it.
int FieldOf(std::int64_t v) { return static_cast<int>(v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : v)); }

// Every date builtin reads at most six arguments; one left out is refused as undefined.
using Args = CPaddedArgs<6>;

// The date argument decoded under the timezone setting.
bool DecodeArg(std::int32_t argc, RValue* args, std::tm* tm) {
    // On false the fields are not usable, so each caller returns its own failure value instead of
    // reading them.
    return Date_Decode(Date_ToInstant(ArgReal(Args(argc, args), 0)), g_DateState.utc, tm);
}

ZARNITH_ROUTINE(F_DateCurrentDatetime) {
    // The current instant is the same in every zone, so the timezone setting plays no part here;
    // it matters only once the date is decoded.
    SetNumber(result, Date_FromInstant(static_cast<std::int64_t>(std::time(nullptr))));
}

ZARNITH_ROUTINE(F_DateCreateDatetime) {
    const Args a(argc, args);
    std::tm tm{};
    const std::int32_t year = ArgInt(a, 0);
    // std::tm counts years from 1900. Earlier years are all held at 1900, which lies before 1970
    // and so is refused by Encode unless the other fields carry the date forward far enough. The
    // clamp also keeps the subtraction from overflowing on hugely negative years.
    tm.tm_year = year < 1900 ? 0 : year - 1900;
    // Scripts count months from 1. The subtraction is done in 64 bits because the smallest 32-bit
    // month would overflow.
    tm.tm_mon = FieldOf(static_cast<std::int64_t>(ArgInt(a, 1)) - 1);
    tm.tm_mday = ArgInt(a, 2);
    tm.tm_hour = ArgInt(a, 3);
    tm.tm_min = ArgInt(a, 4);
    tm.tm_sec = ArgInt(a, 5);
    // A negative value makes mktime work out for itself whether daylight saving applies at that
    // local time; zero would claim standard time even in summer.
    tm.tm_isdst = -1;
    const std::int64_t instant = Encode(&tm, g_DateState.utc);
    if (instant == -1) {
        Error_Raise("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        // Muted errors come back here: the result is a number without a value of its own.
        RValue_MakeUndefined(&result);
        // The kind is set last, after the value has been made undefined, so the caller sees a
        // number kind. Swapping the two calls would leave the result undefined.
        result.kind = eRValueKind_number;
        return;
    }
    // Fields beyond their usual range have been carried over by now: hour 25 on 1 May yields 01:00
    // on 2 May.
    SetNumber(result, Date_FromInstant(instant));
}

ZARNITH_ROUTINE(F_DateValidDatetime) {
    const Args a(argc, args);
    const std::int32_t year = ArgInt(a, 0), month = ArgInt(a, 1), day = ArgInt(a, 2);
    const std::int32_t hour = ArgInt(a, 3), minute = ArgInt(a, 4), second = ArgInt(a, 5);
    // The month test must come before the DaysInMonth call below. The short-circuit on valid keeps
    // a month such as 13 from indexing past the table.
    bool valid = year >= 1970 && month >= 1 && month <= 12 && day > 0;
    valid = valid && day <= DaysInMonth(year, month - 1);
    // Second 60 is refused, so leap seconds do not count as valid. The upper year limit is not
    // tested here, only the lower one.
    valid = valid && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    SetNumber(result, valid ? 1 : 0);
}

// Year and Month vary in length and are shifted as calendar fields; the rest have a fixed length
// in seconds. Increment relies on this split.
enum class eField { Year, Month, Week, Day, Hour, Minute, Second };

// The date_inc builtins shift UTC fields whatever the timezone setting, so a day is always 24
// hours. In UTC a shift of the day or a smaller field is that many seconds added to the instant,
// which holds any amount; years and months are summed in 64 bits.
void Increment(RValue& result, std::int32_t argc, RValue* args, eField field) {
    const Args a(argc, args);
    std::tm tm{};
    const std::int64_t instant = Date_ToInstant(ArgReal(a, 0));
    // The source date must lie in the supported range, otherwise the result is the number -1. The
    // result is not tested the same way: a shift that leaves the range still returns a date
    // number, which is refused when a later call decodes it.
    if (!Date_Decode(instant, true, &tm)) {
        SetNumber(result, -1);
        return;
    }
    // Widening to 64 bits here is what makes the products below fit: even the largest 32-bit
    // number of weeks is only about 1.3e15 seconds.
    const std::int64_t amount = ArgInt(a, 1);
    std::int64_t seconds = 0;
    switch (field) {
        case eField::Year: tm.tm_year = FieldOf(tm.tm_year + amount); break;
        case eField::Month: {
            const std::int64_t months = tm.tm_mon + amount;
            // Division rounded down, so that the remaining month is always 0 to 11. Going one
            // month back from January gives months = -1, years = -((11 + 1) / 12) = -1 and month
            // -1 + 12 = 11, December of the year before. Plain division would give 0 years and
            // leave the month at -1.
            const std::int64_t years = months >= 0 ? months / 12 : -((11 - months) / 12);
            tm.tm_year = FieldOf(tm.tm_year + years);
            tm.tm_mon = static_cast<int>(months - years * 12);
            break;
        }
        case eField::Week: seconds = amount * 7 * 86400; break;
        case eField::Day: seconds = amount * 86400; break;
        case eField::Hour: seconds = amount * 3600; break;
        case eField::Minute: seconds = amount * 60; break;
        case eField::Second: seconds = amount; break;
    }
    if (field != eField::Year && field != eField::Month) {
        // Adding to the instant bypasses std::tm, whose int fields could not hold every sum.
        SetNumber(result, Date_FromInstant(instant + seconds));
        return;
    }
    // A day missing from the target month spills into the next one: 31 January 2023 plus one month
    // is 31 February, which timegm turns into 3 March. Likewise 29 February 2024 plus one year
    // gives 1 March 2025.
    SetNumber(result, Date_FromInstant(static_cast<std::int64_t>(timegm(&tm))));
}

// The second parameter is the bare enumerator name, pasted after eField:: in the expansion.
#define DATE_INC(name, field) \
    ZARNITH_ROUTINE(name) { Increment(result, argc, args, eField::field); }
DATE_INC(F_DateIncYear, Year)
DATE_INC(F_DateIncMonth, Month)
DATE_INC(F_DateIncWeek, Week)
DATE_INC(F_DateIncDay, Day)
DATE_INC(F_DateIncHour, Hour)
DATE_INC(F_DateIncMinute, Minute)
DATE_INC(F_DateIncSecond, Second)

// A field of the decoded date, or the failure value.
#define DATE_GET(name, expr, failure)                   \
    ZARNITH_ROUTINE(name) {                             \
        std::tm tm{};                                   \
        if (!DecodeArg(argc, args, &tm)) {              \
            SetNumber(result, failure);                   \
            return;                                     \
        }                                               \
        SetNumber(result, static_cast<double>(expr));     \
    }

std::int64_t SecondsInto(const std::tm& tm, int dayOffset) {
    // Converts std::tm's 1900-based year and zero-based month to the calendar numbers
    // Date_SecondsIntoYear takes. An offset of 1 makes a day count start at 1: on 1 January it
    // gives 86400 seconds or more, so dividing by 86400 yields 1.
    return Date_SecondsIntoYear(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday + dayOffset, tm.tm_hour, tm.tm_min,
                                tm.tm_sec);
}

// Fields are read in the zone of the current setting. The week is whole sevens of the one-based
// day of the year, so 1 to 6 January give 0 and 7 January gives 1; weekdays run from 0 for Sunday.
// Failure values differ by row, and date_days_in_year answers 365 for a date it cannot decode.
DATE_GET(F_DateGetYear, tm.tm_year + 1900, -1)
DATE_GET(F_DateGetMonth, tm.tm_mon + 1, -1)
DATE_GET(F_DateGetWeek, (tm.tm_yday + 1) / 7, -1)
DATE_GET(F_DateGetDay, tm.tm_mday, -1)
DATE_GET(F_DateGetHour, tm.tm_hour, -1)
DATE_GET(F_DateGetMinute, tm.tm_min, -1)
DATE_GET(F_DateGetSecond, tm.tm_sec, -1)
DATE_GET(F_DateGetWeekday, tm.tm_wday, -1)
DATE_GET(F_DateGetDayOfYear, SecondsInto(tm, 1) / 86400, 0)
DATE_GET(F_DateGetHourOfYear, SecondsInto(tm, 0) / 3600, 0)
DATE_GET(F_DateGetMinuteOfYear, SecondsInto(tm, 0) / 60, 0)
DATE_GET(F_DateGetSecondOfYear, SecondsInto(tm, 0), 0)
DATE_GET(F_DateDaysInMonth, DaysInMonth(tm.tm_year + 1900, tm.tm_mon), 0)
DATE_GET(F_DateDaysInYear, IsLeap(tm.tm_year + 1900) ? 366 : 365, 365)
DATE_GET(F_DateLeapYear, IsLeap(tm.tm_year + 1900) ? 1 : 0, 0)

#define DATE_SPAN(name, factor)                                          \
    ZARNITH_ROUTINE(name) {                                              \
        const Args a(argc, args);                                        \
        SetNumber(result, std::fabs((ArgReal(a, 0) - ArgReal(a, 1)) * (factor)));  \
    }
DATE_SPAN(F_DateSecondSpan, 86400.0)
DATE_SPAN(F_DateMinuteSpan, 1440.0)
DATE_SPAN(F_DateHourSpan, 24.0)
DATE_SPAN(F_DateDaySpan, 1.0)
DATE_SPAN(F_DateWeekSpan, 1.0 / 7.0)
DATE_SPAN(F_DateMonthSpan, 1.0 / 30.4375)
DATE_SPAN(F_DateYearSpan, 1.0 / 365.25)

int Compare(double a, double b) { return a == b ? 0 : (a > b ? 1 : -1); }

ZARNITH_ROUTINE(F_DateCompareDatetime) {
    const Args a(argc, args);
    // The doubles are compared exactly, without rounding to seconds. Dates built from the same
    // instant are equal because Date_FromInstant always yields the same double for it. A NaN on
    // either side gives -1.
    SetNumber(result, Compare(ArgReal(a, 0), ArgReal(a, 1)));
}
ZARNITH_ROUTINE(F_DateCompareDate) {
    const Args a(argc, args);
    // Whole day numbers are compared, so 45000.2 and 45000.9 give 0. The day changes at UTC
    // midnight, whatever the timezone setting.
    SetNumber(result, Compare(TruncInt32(ArgReal(a, 0)), TruncInt32(ArgReal(a, 1))));
}
ZARNITH_ROUTINE(F_DateCompareTime) {
    const Args a(argc, args);
    SetNumber(result, Compare(Fraction(ArgReal(a, 0)), Fraction(ArgReal(a, 1))));
}
ZARNITH_ROUTINE(F_DateDateOf) { SetNumber(result, TruncInt32(ArgReal(Args(argc, args), 0))); }
// The result is a fraction of a day, so 0.25 stands for 06:00 UTC.
ZARNITH_ROUTINE(F_DateTimeOf) { SetNumber(result, Fraction(ArgReal(Args(argc, args), 0))); }

// The user's locale for one call only: the process locale stays "C" for the number parsing of
// every other thread.
void FormatDate(RValue& result, std::int32_t argc, RValue* args, const char* format) {
    std::tm tm{};
    if (!DecodeArg(argc, args, &tm)) {
        RValue_SetString(&result, "invalid time");
        return;
    }
    // An empty name selects the locale from the environment. That fails when the configured locale
    // is not installed, hence the fallback to "C", which needs no locale data.
    locale_t locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!locale) locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char text[1024];
    // strftime_l returns 0 when the text does not fit and leaves the buffer contents unspecified.
    // Terminating at the returned length below then gives an empty string instead of stray bytes.
    const std::size_t length = locale ? strftime_l(text, sizeof(text), format, &tm, locale) : 0;
    // freelocale must not be given a null handle, and the handle is released on every path that
    // obtained one.
    if (locale) freelocale(locale);
    text[length < sizeof(text) ? length : sizeof(text) - 1] = '\0';
    RValue_SetString(&result, text);
}

// The formats are the locale's own: %c for date and time, %x for the date alone, %X for the time
// alone.
ZARNITH_ROUTINE(F_DateDatetimeString) { FormatDate(result, argc, args, "%c"); }
ZARNITH_ROUTINE(F_DateDateString) { FormatDate(result, argc, args, "%x"); }
ZARNITH_ROUTINE(F_DateTimeString) { FormatDate(result, argc, args, "%X"); }

ZARNITH_ROUTINE(F_DateIsToday) {
    std::tm tm{};
    if (!DecodeArg(argc, args, &tm)) {
        SetNumber(result, 0);
        return;
    }
    // Date_GetNow follows the same timezone setting as DecodeArg, so both sides are calendar days
    // of one zone.
    const std::tm now = Date_GetNow();
    SetNumber(result, tm.tm_year == now.tm_year && tm.tm_mon == now.tm_mon && tm.tm_yday == now.tm_yday ? 1 : 0);
}

ZARNITH_ROUTINE(F_DateSetTimezone) {
    // Any non-zero argument selects UTC. Stored date numbers are unaffected; only later
    // conversions between numbers and calendar fields change.
    g_DateState.utc = ArgInt(Args(argc, args), 0) != 0;
    SetNumber(result, 0);
}
ZARNITH_ROUTINE(F_DateGetTimezone) { SetNumber(result, g_DateState.utc ? 1 : 0); }

// Each row gives the script name, the routine, its argument count and a help text. The routines
// are local to this source, so one without a row here cannot be reached by scripts.
const SFunctionRow kDateBuiltins[] = {
    {"date_current_datetime", F_DateCurrentDatetime, 0, "→ date"},
    {"date_create_datetime", F_DateCreateDatetime, 6, "year, month, day, hour, minute, second → encoded date"},
    {"date_valid_datetime", F_DateValidDatetime, 6, "year, month, day, hour, minute, second → true or false"},
    {"date_inc_year", F_DateIncYear, 2, "date, amount → shifted date"},
    {"date_inc_month", F_DateIncMonth, 2, "date, amount → shifted date"},
    {"date_inc_week", F_DateIncWeek, 2, "date, amount → shifted date"},
    {"date_inc_day", F_DateIncDay, 2, "date, amount → shifted date"},
    {"date_inc_hour", F_DateIncHour, 2, "date, amount → shifted date"},
    {"date_inc_minute", F_DateIncMinute, 2, "date, amount → shifted date"},
    {"date_inc_second", F_DateIncSecond, 2, "date, amount → shifted date"},
    {"date_get_year", F_DateGetYear, 1, "date → year or -1"},
    {"date_get_month", F_DateGetMonth, 1, "date → month 1-12 or -1"},
    {"date_get_week", F_DateGetWeek, 1, "date → week of the year"},
    {"date_get_day", F_DateGetDay, 1, "date → day of month"},
    {"date_get_hour", F_DateGetHour, 1, "date → hour or -1"},
    {"date_get_minute", F_DateGetMinute, 1, "date → minute or -1"},
    {"date_get_second", F_DateGetSecond, 1, "date → second or -1"},
    {"date_get_weekday", F_DateGetWeekday, 1, "date → weekday"},
    {"date_get_day_of_year", F_DateGetDayOfYear, 1, "date → day of the year"},
    {"date_get_hour_of_year", F_DateGetHourOfYear, 1, "date → hour of the year"},
    {"date_get_minute_of_year", F_DateGetMinuteOfYear, 1, "date → minute of the year"},
    {"date_get_second_of_year", F_DateGetSecondOfYear, 1, "date → second of the year"},
    {"date_second_span", F_DateSecondSpan, 2, "date1, date2 → seconds"},
    {"date_minute_span", F_DateMinuteSpan, 2, "date1, date2 → minutes"},
    {"date_hour_span", F_DateHourSpan, 2, "date1, date2 → hours"},
    {"date_day_span", F_DateDaySpan, 2, "date1, date2 → days"},
    {"date_week_span", F_DateWeekSpan, 2, "date1, date2 → weeks"},
    {"date_month_span", F_DateMonthSpan, 2, "date1, date2 → months"},
    {"date_year_span", F_DateYearSpan, 2, "date1, date2 → years"},
    {"date_compare_datetime", F_DateCompareDatetime, 2, "date1, date2 → -1, 0 or 1"},
    {"date_compare_date", F_DateCompareDate, 2, "date1, date2 → -1, 0 or 1"},
    {"date_compare_time", F_DateCompareTime, 2, "date1, date2 → -1, 0 or 1"},
    {"date_date_of", F_DateDateOf, 1, "date → date"},
    {"date_time_of", F_DateTimeOf, 1, "date → time"},
    {"date_datetime_string", F_DateDatetimeString, 1, "date → string"},
    {"date_date_string", F_DateDateString, 1, "date → string"},
    {"date_time_string", F_DateTimeString, 1, "date → string"},
    {"date_days_in_month", F_DateDaysInMonth, 1, "date → days"},
    {"date_days_in_year", F_DateDaysInYear, 1, "date → days"},
    {"date_leap_year", F_DateLeapYear, 1, "date → true or false"},
    {"date_is_today", F_DateIsToday, 1, "date → true or false"},
    {"date_set_timezone", F_DateSetTimezone, 1, "zone"},
    {"date_get_timezone", F_DateGetTimezone, 0, "→ 0 local or 1 UTC"},
};

}  // namespace

std::int64_t Date_ToInstant(double date) {
    // Always the difference from 1970 times 86400: scaling the whole value near 1970 would land
    // in another year.
    const double seconds = (date - kEpochDays) * kSecondsPerDay;
    // Out of range (and NaN) maps to an instant every decoding refuses.
    if (!(seconds > -9.0e18 && seconds < 9.0e18)) return -1;
    // The cast drops part seconds: 25570.5 is 1.5 days after the epoch, or 129600 seconds, noon on
    // 2 January 1970 UTC.
    return static_cast<std::int64_t>(seconds);
}

double Date_FromInstant(std::int64_t instant) {
    // The half second keeps the round trip exact. A division by 86400 is rarely exact in a double,
    // and a result slightly too low would be truncated by Date_ToInstant to the second before;
    // aiming at the middle of the second leaves room for error on both sides.
    return (static_cast<double>(instant) + 0.5) / kSecondsPerDay + kEpochDays;
}

bool Date_Decode(std::int64_t instant, bool utc, std::tm* out) {
    // Covers the -1 that Date_ToInstant returns for unusable numbers. The output is left untouched
    // in this case.
    if (instant < 0 || instant > kLastInstant) return false;
    const std::time_t t = static_cast<std::time_t>(instant);
    // The _r forms write into the caller's struct, not a shared static buffer, so concurrent calls
    // do not overwrite each other.
    return (utc ? gmtime_r(&t, out) : localtime_r(&t, out)) != nullptr;
}

std::tm Date_GetNow() {
    std::tm tm{};
    const std::time_t now = std::time(nullptr);
    // Unlike Date_Decode, this applies no range limit to the clock's value.
    if (g_DateState.utc)
        gmtime_r(&now, &tm);
    else
        localtime_r(&now, &tm);
    return tm;
}

// Month and day are one-based. For 1 March 2024 at 00:00:00 the loop adds 31 + 29 = 60 days, and
// (60 + 1 - 1) * 86400 gives 5184000. The m < 12 bound keeps an oversized month inside the
// DaysInMonth table, and a negative year gives 0.
std::int64_t Date_SecondsIntoYear(int year, int month, int day, int hour, int minute, int second) {
    if (year < 0) return 0;
    std::int64_t days = 0;
    for (int m = 0; m < month - 1 && m < 12; ++m) days += DaysInMonth(year, m);
    return (days + day - 1) * 86400 + static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second;
}

void Date_InitFunctions() { Function_AddTable(kDateBuiltins); }
