// The date builtins through the interpreter, under UTC and under a zone with daylight saving.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "library_test_support.h"
#include "zarnith/library/library_misc_builtins.h"
#include "zarnith/value/function_registry.h"

namespace {

using libtest::Call;
using libtest::Num;

// Runs with the process zone set to tz; the previous zone comes back afterwards.
struct DateBuiltins : libtest::LibraryTest {
    void SetUp() override {
        LibraryTest::SetUp();
        // A negative index means the name is not registered yet. The check keeps later tests in
        // the same process from registering the builtins a second time.
        if (Function_FindBuiltin("date_current_datetime") < 0) Date_InitFunctions();
        const char* tz = std::getenv("TZ");
        // An unset TZ and an empty one are different states, so a flag records which it was. The
        // text is copied because a later setenv may invalidate the pointer from getenv.
        m_hadTz = tz != nullptr;
        if (tz) m_savedTz = tz;
        UseZone("UTC");
        g_DateState = SDateState{};
    }
    void TearDown() override {
        if (m_hadTz)
            setenv("TZ", m_savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        // Restoring the variable is half the work: tzset makes the C library reread it.
        tzset();
        g_DateState = SDateState{};
        LibraryTest::TearDown();
    }
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    // The builtin takes the fields as UTC or local time according to g_DateState at the moment of
    // the call, so a test sets zone and state first.
    double Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return NumberOf(Call("date_create_datetime", {Num(y), Num(mo), Num(d), Num(h), Num(mi), Num(s)}));
    }
    double Get(const char* name, double date) { return NumberOf(Call(name, {Num(date)})); }
    double Two(const char* name, double a, double b) { return NumberOf(Call(name, {Num(a), Num(b)})); }

    bool m_hadTz = false;
    std::string m_savedTz;
};

TEST_F(DateBuiltins, EpochScaleAndFields) {
    const double epoch = Date(1970, 1, 1);
    // Day 25569 is 1 January 1970, and a created date carries an extra half second. Decoding drops
    // the fraction, so a tiny rounding error in the double cannot tip it into the previous second.
    EXPECT_DOUBLE_EQ(epoch, 25569.0 + 0.5 / 86400.0);
    EXPECT_EQ(Get("date_get_second", epoch), 0);
    // 5 March of a leap year is day 31 + 29 + 5 = 65, so 64 full days precede it and the hour of
    // the year is 64 * 24 + 17 = 1553. Weekday 2 is a Tuesday, counted from Sunday as 0.
    const double d = Date(2024, 3, 5, 17, 45, 30);
    const struct {
        const char* name;
        double expected;
    } fields[] = {
        {"date_get_year", 2024}, {"date_get_month", 3}, {"date_get_day", 5}, {"date_get_hour", 17},
        {"date_get_minute", 45}, {"date_get_second", 30}, {"date_get_weekday", 2}, {"date_get_day_of_year", 65},
        {"date_get_hour_of_year", 64 * 24 + 17}, {"date_get_minute_of_year", (64 * 24 + 17) * 60 + 45},
        {"date_get_second_of_year", ((64 * 24 + 17) * 60 + 45) * 60 + 30}, {"date_days_in_month", 31},
        {"date_days_in_year", 366}, {"date_leap_year", 1}, {"date_date_of", std::trunc(d)},
    };
    for (const auto& f : fields) EXPECT_EQ(Get(f.name, d), f.expected) << f.name;
    EXPECT_EQ(Get("date_days_in_month", Date(2023, 2, 10)), 28);
    // Hours of the year count from 0, while days of the year count from 1.
    EXPECT_EQ(Get("date_get_hour_of_year", Date(2023, 1, 1, 5, 30)), 5);
    EXPECT_EQ(Get("date_get_day_of_year", Date(2023, 1, 1)), 1);
    // Weeks are the day of the year divided by 7, rounded down, whatever the weekday: days 1 to 6
    // give 0 and day 7 gives 1.
    for (int day = 1; day <= 6; ++day) EXPECT_EQ(Get("date_get_week", Date(2023, 1, day)), 0) << day;
    EXPECT_EQ(Get("date_get_week", Date(2023, 1, 7)), 1);
    // Out-of-range fields are carried into the next ones.
    EXPECT_EQ(Get("date_get_year", Date(2023, 13, 1)), 2024);
}

TEST_F(DateBuiltins, UndecodableDatesAndTheSecondsAround1970) {
    // Day 25000 lies 569 days before 1970. The year answers -1, but the other getters fall back to
    // their own values: 365 days, day 0, not a leap year.
    const double before1970 = 25000;
    EXPECT_EQ(Get("date_get_year", before1970), -1);
    EXPECT_EQ(Get("date_days_in_year", before1970), 365);
    EXPECT_EQ(Get("date_get_day_of_year", before1970), 0);
    EXPECT_EQ(Get("date_leap_year", before1970), 0);
    EXPECT_EQ(Get("date_get_year", 1e12), -1);
    EXPECT_EQ(TextOf(Call("date_datetime_string", {Num(before1970)})), "invalid time");
    EXPECT_EQ(Two("date_inc_day", before1970, 1), -1);
    // Five seconds after 1970 began is still 1970 (the whole value times 86400 would not be).
    EXPECT_EQ(Get("date_get_year", 25569.0 + 5.0 / 86400.0), 1970);
    // The fraction is cut off, not rounded: 5.5 seconds decode as 5.
    EXPECT_EQ(Get("date_get_second", 25569.0 + 5.5 / 86400.0), 5);
    EXPECT_EQ(ErrorOf(Call("date_create_datetime", {Num(1969), Num(12), Num(31), Num(0), Num(0), Num(0)})),
              "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    // Years and months far out of range are refused the same way.
    EXPECT_EQ(ErrorOf(Call("date_create_datetime", {Num(-2147483648.0), Num(1), Num(1), Num(0), Num(0), Num(0)})),
              "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    // The lowest 32-bit integer, where subtracting from the month or year in 32 bits would
    // overflow.
    EXPECT_EQ(ErrorOf(Call("date_create_datetime", {Num(2000), Num(-2147483648.0), Num(1), Num(0), Num(0), Num(0)})),
              "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
}

TEST_F(DateBuiltins, Validity) {
    // Fields are checked as given, without the carrying that date_create_datetime does. A real
    // calendar date before 1970 is invalid too, as the first case shows.
    const struct {
        int y, mo, d, h, mi, s;
        double valid;
    } cases[] = {
        {1969, 12, 31, 23, 59, 59, 0}, {2000, 2, 29, 0, 0, 0, 1}, {1900, 2, 29, 0, 0, 0, 0}, {2023, 2, 29, 0, 0, 0, 0},
        {2023, 4, 31, 0, 0, 0, 0}, {2023, 0, 1, 0, 0, 0, 0}, {2023, 1, 0, 0, 0, 0, 0}, {2023, 1, 1, 24, 0, 0, 0},
        {2023, 1, 1, 0, 60, 0, 0}, {2023, 1, 1, 0, 0, 60, 0}, {2023, 12, 31, 23, 59, 59, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberOf(Call("date_valid_datetime", {Num(c.y), Num(c.mo), Num(c.d), Num(c.h), Num(c.mi), Num(c.s)})),
                  c.valid)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
}

// An argument left out is refused as undefined, under its own position.
TEST_F(DateBuiltins, MissingArgumentsAreRefusedWhereTheyFall) {
    // Positions count from 1, so with three arguments passed the fourth is the first one missing.
    EXPECT_EQ(ErrorOf(Call("date_create_datetime", {Num(2020), Num(1), Num(1)})),
              "date_create_datetime argument 4 incorrect type (undefined) expecting a Number (QVTI32)");
    EXPECT_EQ(ErrorOf(Call("date_compare_date", {Num(1)})),
              "date_compare_date argument 2 incorrect type (undefined) expecting a Number (QVTR)");
}

TEST_F(DateBuiltins, IncrementsWorkInUtcFields) {
    // 31 January plus a month is 31 February, which carries over: 28 days in 2001 lead to 3 March,
    // 29 days in 2004 to 2 March.
    EXPECT_EQ(Two("date_inc_month", Date(2001, 1, 31), 1), Date(2001, 3, 3));
    EXPECT_EQ(Two("date_inc_month", Date(2004, 1, 31), 1), Date(2004, 3, 2));
    EXPECT_EQ(Two("date_inc_hour", Date(2001, 5, 2, 0, 30), -1), Date(2001, 5, 1, 23, 30));
    EXPECT_EQ(Two("date_inc_week", Date(2001, 5, 2), 2), Date(2001, 5, 16));
    EXPECT_EQ(Two("date_inc_year", Date(2001, 5, 2), 3), Date(2004, 5, 2));
    EXPECT_EQ(Two("date_inc_second", Date(2001, 5, 2), 61), Date(2001, 5, 2, 0, 1, 1));
    // Amounts that no calendar field can hold still shift the date (or give a number, for years).
    EXPECT_NEAR(Two("date_inc_week", Date(2001, 5, 2), 400000000), Date(2001, 5, 2) + 2800000000.0, 1e-3);
    EXPECT_NEAR(Two("date_inc_day", Date(2001, 5, 2), -2147483648.0), Date(2001, 5, 2) - 2147483648.0, 1e-3);
    // Month 5 - 5 = 0 of 2001 is December of the year before.
    EXPECT_EQ(Two("date_inc_month", Date(2001, 5, 2), -5), Date(2000, 12, 2));
    for (const char* shift : {"date_inc_year", "date_inc_month"})
        for (double amount : {2147483647.0, -2147483648.0}) EXPECT_FALSE(std::isnan(Two(shift, Date(2001, 5, 2), amount)));
    // Across a daylight-saving change a day is still 24 hours: both shift UTC fields.
    UseZone("Europe/Berlin");
    // Dates are now built from local fields, and Berlin moves its clocks forward on 26 March 2023,
    // inside the day added below.
    g_DateState.utc = false;
    const double beforeChange = Date(2023, 3, 25, 12);
    EXPECT_EQ(Two("date_inc_day", beforeChange, 1), Two("date_inc_hour", beforeChange, 24));
    // Shifting local fields would give 23 hours here, about 0.958 of a day.
    EXPECT_NEAR(Two("date_inc_day", beforeChange, 1) - beforeChange, 1.0, 1e-9);
}

TEST_F(DateBuiltins, TimezoneSettingChoosesTheDecoding) {
    UseZone("America/New_York");
    g_DateState.utc = false;
    const double localNoon = Date(2023, 7, 1, 12);  // 16:00 UTC in summer time
    EXPECT_EQ(Get("date_get_hour", localNoon), 12);
    EXPECT_EQ(NumberOf(Call("date_get_timezone")), 0);
    // The setter answers 0, and the 5 reads back as 1: the setting is kept as a flag.
    EXPECT_EQ(NumberOf(Call("date_set_timezone", {Num(5)})), 0);
    EXPECT_EQ(NumberOf(Call("date_get_timezone")), 1);
    EXPECT_EQ(Get("date_get_hour", localNoon), 16);
    // Created while the setting is UTC, so this is noon UTC. Back in local time, New York in
    // winter is five hours behind and shows 7.
    const double winter = Date(2023, 1, 1, 12);
    Eval(Call("date_set_timezone", {Num(0)}));
    EXPECT_EQ(Get("date_get_hour", winter), 7);
    EXPECT_EQ(Get("date_is_today", Date(2023, 1, 1)), 0);
    EXPECT_EQ(Get("date_is_today", NumberOf(Call("date_current_datetime"))), 1);
}

TEST_F(DateBuiltins, SpansComparisonsAndTexts) {
    const double a = Date(2020, 6, 1, 6);
    // A month is an average one, 365.25 / 12 = 30.4375 days.
    EXPECT_NEAR(Two("date_month_span", a, a + 30.4375), 1.0, 1e-12);
    EXPECT_EQ(Two("date_day_span", a, a + 2.5), Two("date_day_span", a + 2.5, a));
    // The span is positive although the second date is the earlier one.
    EXPECT_NEAR(Two("date_hour_span", a, a - 0.5), 12, 1e-9);
    EXPECT_NEAR(Two("date_year_span", a, a + 365.25), 1, 1e-12);
    EXPECT_NEAR(Two("date_second_span", a, a + 1), 86400, 1e-6);
    // Only the whole days are compared here, and only the fractions in the next check.
    EXPECT_EQ(Two("date_compare_date", 1.9, 1.1), 0);
    EXPECT_EQ(Two("date_compare_time", 1.25, 2.25), 0);
    EXPECT_EQ(Two("date_compare_datetime", 2, 1), 1);
    EXPECT_EQ(Two("date_compare_datetime", 1, 2), -1);
    // The whole part is cut toward zero, so the sign stays; rounding down would give 0.75.
    EXPECT_EQ(Get("date_time_of", -1.25), -0.25);
    // The texts follow the user's locale, read per call: here the environment's "C".
    const char* saved = std::getenv("LC_ALL");
    // Copied before setenv, which may invalidate the pointer from getenv.
    const std::string savedText = saved ? saved : "";
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(TextOf(Call("date_time_string", {Num(Date(2020, 6, 1, 6, 7, 8))})), "06:07:08");
    EXPECT_EQ(TextOf(Call("date_date_string", {Num(Date(2020, 6, 1))})), "06/01/20");
    if (saved)
        setenv("LC_ALL", savedText.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

}  // namespace
