// The numeric builtins through the interpreter: rounding, precision, domains, aggregates,
// random numbers, directions and the comparison tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "library_test_support.h"
#include "zarnith/foundation/random.h"
#include "zarnith/library/math_builtins.h"
#include "zarnith/vm/operators.h"

namespace {

using libtest::Call;
using libtest::Int64;
using libtest::Num;
using libtest::Str;

constexpr double kPi = 3.141592653589793;

// The tolerance and the maths state are globals that tests here change, one of them by locking the
// seed. They are reset on both sides of a test so that neither a previous suite nor a failed test
// can influence the next.
struct MathBuiltins : libtest::LibraryTest {
    void SetUp() override {
        LibraryTest::SetUp();
        g_MathEpsilon = 0.00001;
        g_MathState = SMathState{};
    }
    void TearDown() override {
        g_MathEpsilon = 0.00001;
        g_MathState = SMathState{};
        LibraryTest::TearDown();
    }
    // Passes every argument as a number and insists on a result of the number kind. Tests that
    // need strings, int64 arguments or other result kinds build the call themselves.
    double N(const std::string& name, std::vector<double> args) {
        std::vector<std::string> pushed;
        for (double d : args) pushed.push_back(Num(d));
        return NumberOf(Call(name, pushed));
    }
};

// One table row: a builtin, its arguments in order and the number it must return.
struct NumberCase {
    const char* name;
    std::vector<double> args;
    double expected;
};

TEST_F(MathBuiltins, ExactResults) {
    const double inf = INFINITY, nan = NAN;
    // Some rows fix choices that are easy to break. Halves round to the even neighbour, so 0.5
    // gives 0 and 2.5 gives 2. The median of an even count is the upper middle value, 3 for 1 to
    // 4. Angles grow anticlockwise on a y axis that points down, so the direction to (0, 10) is
    // 270. An angle difference of half a turn is -180 whichever way round it is asked, and 10
    // against 350 is -340 + 360 = 20.
    const NumberCase cases[] = {
        {"sign", {nan}, -1}, {"sign", {0}, 0}, {"sign", {-3}, -1}, {"sign", {0.1}, 1},
        {"round", {0.5}, 0}, {"round", {1.5}, 2}, {"round", {2.5}, 2}, {"round", {-2.5}, -2}, {"round", {-1.5}, -2},
        {"round", {inf}, 0}, {"round", {1e30}, 0}, {"round", {nan}, 0}, {"round", {4e15 + 1}, 4e15 + 1},
        {"floor", {-1.5}, -2}, {"ceil", {-1.5}, -1}, {"frac", {-2.75}, -0.75}, {"frac", {3.25}, 0.25},
        {"sqr", {-3}, 9}, {"sqrt", {9}, 3}, {"power", {2, 10}, 1024}, {"exp", {0}, 1}, {"log10", {1000}, 3},
        {"ln", {0}, -inf}, {"degtorad", {180}, kPi}, {"radtodeg", {kPi}, 180},
        // Snapped to exact zero within the tolerance.
        {"sin", {kPi}, 0}, {"dcos", {90}, 0}, {"dsin", {180}, 0}, {"dtan", {180}, 0}, {"tan", {kPi}, 0},
        {"cos", {1}, static_cast<double>(std::cos(1.0f))}, {"cos", {kPi / 2}, 0},
        {"arcsin", {1.000001}, kPi / 2}, {"arcsin", {-1}, -kPi / 2}, {"arccos", {1.000001}, 0},
        {"darcsin", {1}, 90}, {"darccos", {0}, 90}, {"darccos", {-1.000001}, 180},
        {"arctan2", {1, 1}, kPi / 4}, {"darctan2", {1, 0}, 90}, {"darctan", {1}, 45}, {"arctan", {0}, 0},
        {"clamp", {5, 0, 3}, 3}, {"clamp", {-5, 0, 3}, 0}, {"lerp", {0, 10, 0.25}, 2.5},
        {"mean", {1, 2, 3, 4}, 2.5}, {"mean", {}, 0}, {"median", {1, 2, 3, 4}, 3}, {"median", {5, 1, 3}, 3},
        {"median", {}, 0}, {"min", {}, 0}, {"max", {}, 0}, {"min", {4, -2, 7}, -2}, {"max", {4, -2, 7}, 7},
        {"choose", {}, 0},
        {"point_distance", {0, 0, 3, 4}, 5}, {"point_distance_3d", {0, 0, 0, 2, 3, 6}, 7},
        {"point_direction", {0, 0, 0, 10}, 270}, {"point_direction", {0, 0, 10, 0}, 0},
        {"point_direction", {0, 0, -10, 0}, 180}, {"point_direction", {0, 0, 0, -10}, 90},
        {"point_direction", {5, 5, 5, 5}, 0}, {"point_direction", {0, 0, 10, -10}, 45},
        {"lengthdir_x", {10, 90}, 0}, {"lengthdir_y", {10, 90}, -10}, {"lengthdir_x", {10, 180}, -10},
        {"lengthdir_y", {10, 0}, 0},
        {"angle_difference", {10, 350}, 20}, {"angle_difference", {180, 0}, -180}, {"angle_difference", {0, 180}, -180},
        {"angle_difference", {370}, 10},
        {"dot_product", {1, 2, 3, 4}, 11}, {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32},
        {"dot_product_normalised", {1, 0, 0, 1}, 0}, {"dot_product_normalized", {2, 0, 3, 0}, 1},
        {"dot_product_3d_normalised", {0, 0, 2, 0, 0, -5}, -1},
    };
    for (const NumberCase& c : cases) {
        // The name and arguments label the failure, since all rows share the same check.
        std::string shown = c.name;
        for (double d : c.args) shown += " " + std::to_string(d);
        const double got = N(c.name, c.args);
        // EXPECT_DOUBLE_EQ allows a few units in the last place and would take the largest finite
        // double for infinity, so infinite results are compared exactly.
        if (std::isinf(c.expected))
            EXPECT_EQ(got, c.expected) << shown;
        else
            EXPECT_DOUBLE_EQ(got, c.expected) << shown;
    }
}

TEST_F(MathBuiltins, SignedZerosAndNaNs) {
    // The sign bit is tested because -0.0 == 0.0 is true and an ordinary comparison could not tell
    // them apart.
    EXPECT_FALSE(std::signbit(N("abs", {-0.0})));
    EXPECT_TRUE(std::signbit(N("sqrt", {-0.0})));
    EXPECT_TRUE(std::isnan(N("power", {-8, 1.0 / 3})));
    // The first vector has length zero, so normalising divides 0 by 0 and the NaN is passed on.
    EXPECT_TRUE(std::isnan(N("dot_product_normalised", {0, 0, 1, 1})));
    EXPECT_TRUE(std::isnan(N("median", {NAN})));
    // A NaN among the values leaves the sort inside the array.
    N("median", {3, NAN, 1, NAN, 2, 5, NAN});
}

TEST_F(MathBuiltins, SinglePrecisionWhereTheGroupComputesInFloats) {
    // arcsin reads a float: 1.000001 is still inside the tolerance after rounding to float,
    // while arccos's double reading of 1.00002 is refused.
    EXPECT_EQ(N("arcsin", {0.1}), std::asin(static_cast<double>(0.1f)));
    // The expected root is taken in float and then widened. The double root of 2 differs from the
    // eighth significant digit or so, hence the exact comparison.
    EXPECT_EQ(N("point_distance", {0, 0, 1, 1}), static_cast<double>(std::sqrt(2.0f)));
    // 2.00003 snaps to 2 and -2.00003 to -2; 1.99997 stays.
    EXPECT_EQ(N("lengthdir_x", {2.00003, 0}), 2);
    // Snapping works on the magnitude, so the same small excess over a whole number disappears for
    // both signs.
    EXPECT_EQ(N("lengthdir_x", {-2.00003, 0}), -2);
    EXPECT_EQ(N("lengthdir_x", {1.99997, 0}), static_cast<double>(1.99997f));
}

TEST_F(MathBuiltins, DomainErrors) {
    // Rows hold whole expressions because several pass a string, undefined or too few arguments,
    // which N cannot express. The degree versions report under the radian names: darcsin fails as
    // arcsin and darccos as arccos. The refused 1.00002 is the counterpart of the accepted
    // 1.000001 in ExactResults; the tolerance of 0.00001 lies between the two excesses.
    const struct {
        std::string expression;
        const char* message;
    } cases[] = {
        {Call("sqrt", {Num(-1)}), "Cannot apply sqrt to negative number."},
        {Call("sqrt", {Num(NAN)}), "Cannot apply sqrt to NaN"},
        {Call("arcsin", {Num(1.1)}), "Error in function arcsin()."},
        {Call("darcsin", {Num(NAN)}), "Error in function arcsin()."},
        {Call("arccos", {Num(-1.1)}), "Error in function arccos()."},
        {Call("darccos", {Num(1.00002)}), "Error in function arccos()."},
        {Call("sin", {Str("abc")}), "sin argument 1 incorrect type (string) expecting a Number (QVTR)"},
        {Call("cos", {libtest::Undefined()}), "cos argument 1 incorrect type (undefined) expecting a Number (QVTR)"},
        {Call("irandom", {Str("x")}), "irandom argument 1 incorrect type (string) expecting a Number"},
        // Arguments beyond those passed read as undefined.
        {Call("clamp", {Num(1)}), "clamp argument 2 incorrect type (undefined) expecting a Number (QVTR)"},
        {Call("point_distance", {Num(1), Num(2)}),
         "point_distance argument 3 incorrect type (undefined) expecting a Number (QVTF)"},
        {Call("abs"), "abs argument 1 incorrect type (undefined) expecting a Number (QVTR)"},
    };
    // The messages are compared whole, including the type label in brackets, which differs between
    // builtins and is missing for irandom.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.expression), c.message) << c.expression;
}

TEST_F(MathBuiltins, MinMaxAndChooseKeepTheArgumentsOwnValue) {
    EXPECT_EQ(Show(Call("max", {Int64(3), Num(3)})), "int64 3");  // the first of equals
    // With the order swapped the number comes back, so a later argument replaces the current best
    // only when it is strictly better.
    EXPECT_EQ(Show(Call("min", {Num(3), Int64(3)})), "number 3");
    // The string is compared by its numeric value, 5, but returned as the string it was.
    EXPECT_EQ(Show(Call("max", {Num(2), Str("5"), Num(4)})), "string '5'");
    EXPECT_EQ(Show(Call("choose", {Str("only")})), "string 'only'");
    std::set<std::string> seen;
    // With 60 even draws from three values, the chance of missing a given one is (2/3)^60, about 3
    // in 100 billion, so the full set can be demanded.
    for (int i = 0; i < 60; ++i) seen.insert(Show(Call("choose", {Str("a"), Num(1), Int64(2)})));
    EXPECT_EQ(seen, (std::set<std::string>{"string 'a'", "number 1", "int64 2"}));
}

TEST_F(MathBuiltins, Tolerance) {
    EXPECT_EQ(N("math_get_epsilon", {}), 0.00001);
    // The rows run in order against one global, so each expectation depends on the row before.
    // After 0.001 is stored, 1, -0.5 and NaN are refused and leave it in place; 0 is accepted but
    // raised to a tiny minimum, and 0.5 is stored as given.
    const struct {
        double set;
        double after;
    } cases[] = {{0.001, 0.001}, {1, 0.001}, {-0.5, 0.001}, {NAN, 0.001}, {0, 0.00000000001}, {0.5, 0.5}};
    for (const auto& c : cases) {
        EXPECT_EQ(Show(Call("math_set_epsilon", {Num(c.set)})), "undefined");
        EXPECT_EQ(N("math_get_epsilon", {}), c.after) << c.set;
    }
    // The tolerance decides what snaps to zero.
    Eval(Call("math_set_epsilon", {Num(0.001)}));
    EXPECT_EQ(N("sin", {0.0005}), 0);
    Eval(Call("math_set_epsilon", {Num(0)}));
    // Setting 0 left the tiny minimum in force, far below sin(0.0005), so the result is no longer
    // snapped.
    EXPECT_NE(N("sin", {0.0005}), 0);
}

// Works out the expected integers from the raw generator, then reseeds through the builtin before
// each call so that it consumes the same two draws.
TEST_F(MathBuiltins, RandomIntegersDrawTwiceHighWordSecond) {
    Random_SetSeed(1234);
    // The declarators are evaluated from left to right, so the first draw is the low word.
    const std::uint64_t low = Random_Next(), high = Random_Next();
    // Masking off the top bit keeps the combined value from being negative, so the remainders
    // below are not negative either.
    const std::int64_t bits = static_cast<std::int64_t>(((high << 32) | low) & 0x7FFFFFFFFFFFFFFFull);
    N("random_set_seed", {1234});
    // The upper bound is inclusive: the remainder by 1000001 runs from 0 to 1000000. A negative
    // bound, next, gives the same remainder negated.
    EXPECT_EQ(N("irandom", {1000000}), static_cast<double>(bits % 1000001));
    N("random_set_seed", {1234});
    EXPECT_EQ(N("irandom", {-1000000}), static_cast<double>(-(bits % 1000001)));
    N("random_set_seed", {1234});
    // Reversed bounds are put in order first. From -10 to 10 there are 21 integers, added to the
    // lower bound.
    EXPECT_EQ(N("irandom_range", {10, -10}), static_cast<double>(-10 + bits % 21));
    N("random_set_seed", {1234});
    // One more than this bound does not fit in an int64, so no remainder can be taken, and the 63
    // drawn bits come back whole as a double.
    EXPECT_EQ(NumberOf(Call("irandom", {Int64(0x7FFFFFFFFFFFFFFFll)})), static_cast<double>(bits));
}

TEST_F(MathBuiltins, RandomRangesAndAFixedSeedSequence) {
    EXPECT_EQ(N("random_set_seed", {-1}), 0);
    EXPECT_EQ(N("random_get_seed", {}), 4294967295.0);  // negative seeds wrap to 32 bits
    N("random_set_seed", {99});
    // The first five draws are kept and must repeat exactly once the same seed is set again.
    std::vector<double> first;
    for (int i = 0; i < 5; ++i) first.push_back(N("random", {10}));
    N("random_set_seed", {99});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(N("random", {10}), first[static_cast<std::size_t>(i)]);

    // The seed was fixed at 99 above, so these 80 rounds produce the same numbers on every run and
    // the sets can be compared in full.
    std::set<double> irandomZero, irandomNegative, range;
    for (int i = 0; i < 80; ++i) {
        irandomZero.insert(N("irandom", {0}));
        irandomNegative.insert(N("irandom", {-3}));
        range.insert(N("irandom_range", {5, 2}));
        const double r = N("random_range", {5, 2});
        // The range is half open even with its bounds reversed: 2 can occur, 5 cannot.
        EXPECT_TRUE(r >= 2 && r < 5) << r;
        const double u = N("random", {-4});
        // A negative limit mirrors the range, so 0 is possible and -4 is not.
        EXPECT_TRUE(u <= 0 && u > -4) << u;
    }
    EXPECT_EQ(irandomZero, (std::set<double>{0}));
    // Integer draws include both ends, unlike the real-valued ones: -3 and 0 here, 2 and 5 in the
    // next check.
    EXPECT_EQ(irandomNegative, (std::set<double>{-3, -2, -1, 0}));
    EXPECT_EQ(range, (std::set<double>{2, 3, 4, 5}));
}

TEST_F(MathBuiltins, SeedingFromTheClockAndTheRollbackLock) {
    // The clock makes the seed unpredictable, so the test relies on the builtin returning the seed
    // it set and compares that with what random_get_seed reports. Both spellings are covered.
    const double seed = N("randomize", {});
    EXPECT_EQ(N("random_get_seed", {}), seed);
    const double again = N("randomise", {});
    EXPECT_EQ(N("random_get_seed", {}), again);
    // The lock is set directly in the state, and the fixture's reset removes it again.
    g_MathState.seedLocked = true;
    EXPECT_EQ(ErrorOf(Call("random_set_seed", {Num(5)})), "The random number seed is set to be read-only");
    EXPECT_EQ(ErrorOf(Call("randomize")), "The random number seed is set to be read-only");
    // The refused calls must also leave the earlier seed untouched, and reading it is still
    // allowed under the lock.
    EXPECT_EQ(N("random_get_seed", {}), again);
}

}  // namespace
