// The numeric builtins of scripts and the registration of the whole maths group.
#include "zarnith/library/math_builtins.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/random.h"
#include "zarnith/platform/os.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/operators.h"
#include "math_group.h"

// Answers the numeric calls of scripts: arithmetic, trigonometry, random numbers and geometry in
// two and three dimensions. A routine reads its arguments from args, computes in double or float,
// and stores the answer in result; a refused argument raises an error and leaves result as it was.
// Two pieces of state outlive a call: g_MathEpsilon, which sets how near to zero Snap rounds and
// how far past 1 InverseDomain tolerates, and the random generator, whose seed
// g_MathState.seedLocked can freeze. The routines here sit in an unnamed namespace, so it is
// Math_InitFunctions that makes them reachable, together with those declared in math_group.h.
SMathState g_MathState;

namespace {

constexpr double kPi = 3.141592653589793;
// Used by the routines that work in float. Mixing in kPi there would widen the product to double
// and change the last digits of their answers.
constexpr float kPiF = 3.1415927f;

// Results closer to zero than the comparison tolerance are exactly zero, so that sin(pi) and
// friends compare equal to 0 in scripts.
double Snap(double d) { return std::fabs(d) < g_MathEpsilon ? 0.0 : d; }

// Shared by the routines that take one number, so that they convert it the same way. Arguments
// beyond the first are not looked at.
double RealArg(std::int32_t argc, RValue* args) {
    CPaddedArgs<1> a(argc, args);
    return ArgReal(a, 0);
}

// Makes a routine of one number. The expression is pasted where x, argc, args and result are in
// scope, and it is wrapped in parentheses so that a conditional such as the one in F_Sign reaches
// SetNumber as a single argument.
#define UNARY_REAL(name, expr)                 \
    ZARNITH_ROUTINE(name) {                    \
        const double x = RealArg(argc, args);  \
        SetNumber(result, (expr));             \
    }

// Domain errors are not raised in this list: the logarithm of 0 is minus infinity and that of a
// negative number is NaN, as the C++ library gives them. F_Frac cuts toward zero and so keeps the
// sign, -1.25 giving -0.25. F_Cos is worked out in float while its neighbours use double, so its
// last digits differ from theirs.
UNARY_REAL(F_Abs, std::fabs(x))
UNARY_REAL(F_Sign, x > 0 ? 1.0 : (x == 0 ? 0.0 : -1.0))
UNARY_REAL(F_Floor, std::floor(x))
UNARY_REAL(F_Ceil, std::ceil(x))
UNARY_REAL(F_Frac, x - std::trunc(x))
UNARY_REAL(F_Sqr, x * x)
UNARY_REAL(F_Exp, std::exp(x))
UNARY_REAL(F_Ln, std::log(x))
UNARY_REAL(F_Log2, std::log(x) / std::log(2.0))
UNARY_REAL(F_Log10, std::log10(x))
UNARY_REAL(F_Sin, Snap(std::sin(x)))
UNARY_REAL(F_Cos, Snap(static_cast<double>(std::cos(static_cast<float>(x)))))
UNARY_REAL(F_Tan, Snap(std::tan(x)))
UNARY_REAL(F_ArcTan, Snap(std::atan(x)))
UNARY_REAL(F_DSin, Snap(std::sin(x * kPi / 180.0)))
UNARY_REAL(F_DCos, Snap(std::cos(x * kPi / 180.0)))
UNARY_REAL(F_DTan, Snap(std::tan(x * kPi / 180.0)))
UNARY_REAL(F_DArcTan, Snap(std::atan(x) * 180.0 / kPi))
UNARY_REAL(F_DegToRad, x * kPi / 180.0)
UNARY_REAL(F_RadToDeg, x * 180.0 / kPi)

#undef UNARY_REAL

// Ties go to even through a signed 64-bit integer; what that integer cannot hold gives 0.
ZARNITH_ROUTINE(F_Round) {
    const double x = RealArg(argc, args);
    // The upper bound is strict because 2 to the 63rd is an exact double but one more than the
    // integer can hold, and converting an oversized double is undefined. NaN fails both
    // comparisons and so gives 0 as well.
    const bool fits = x >= -9223372036854775808.0 && x < 9223372036854775808.0;
    // With the default rounding mode 2.5 gives 2 and 3.5 gives 4. The trip through the integer
    // also turns a negative zero, as from -0.3, into plain 0.
    SetNumber(result, fits ? static_cast<double>(static_cast<std::int64_t>(std::nearbyint(x))) : 0.0);
}

ZARNITH_ROUTINE(F_Sqrt) {
    const double x = RealArg(argc, args);
    // NaN needs its own test, since it is not less than 0 and would pass the next check and come
    // out of std::sqrt as the result.
    if (std::isnan(x)) {
        Error_Raise("Cannot apply sqrt to NaN");
        return;
    }
    // Negative zero is not below 0, so it passes and its root is negative zero again.
    if (x < 0) {
        Error_Raise("Cannot apply sqrt to negative number.");
        return;
    }
    SetNumber(result, std::sqrt(x));
}

// The inverse sine and cosine accept a little beyond [-1, 1] (rounding in the caller's
// arithmetic) and clamp it; false when the value is refused.
bool InverseDomain(double* x, const char* message) {
    // The tolerance is the one scripts set with math_set_epsilon, so a larger value there also
    // widens what the inverse functions accept.
    const double eps = g_MathEpsilon;
    // Written as a negated range test so that NaN, which fails every comparison, is refused along
    // with values too far out. With a tolerance of 0.001, 1.0005 is accepted and becomes 1, while
    // 1.01 raises the error.
    if (!(*x >= -1.0 - eps && *x <= 1.0 + eps)) {
        Error_Raise("%s", message);
        return false;
    }
    *x = std::clamp(*x, -1.0, 1.0);
    // The value now lies in [-1, 1]. Without the clamp, a value just above 1 would be accepted and
    // then make std::asin or std::acos return NaN.
    return true;
}

// The radian and the degree form share one message per function, so a failing darcsin also reports
// arcsin.
constexpr const char* kArcSinError = "Error in function arcsin().";
constexpr const char* kArcCosError = "Error in function arccos().";

// Takes its argument through ArgFloat, where the other three inverse routines go through RealArg.
// Exchanging the reader can change the last digits of the answer.
ZARNITH_ROUTINE(F_ArcSin) {
    CPaddedArgs<1> a(argc, args);
    double x = ArgFloat(a, 0);
    if (InverseDomain(&x, kArcSinError)) SetNumber(result, Snap(std::asin(x)));
}

ZARNITH_ROUTINE(F_ArcCos) {
    double x = RealArg(argc, args);
    if (InverseDomain(&x, kArcCosError)) SetNumber(result, Snap(std::acos(x)));
}

// The conversion to degrees happens before Snap, so the tolerance applies to the answer in
// degrees.
ZARNITH_ROUTINE(F_DArcSin) {
    double x = RealArg(argc, args);
    if (InverseDomain(&x, kArcSinError)) SetNumber(result, Snap(std::asin(x) * 180.0 / kPi));
}

ZARNITH_ROUTINE(F_DArcCos) {
    double x = RealArg(argc, args);
    if (InverseDomain(&x, kArcCosError)) SetNumber(result, Snap(std::acos(x) * 180.0 / kPi));
}

// The two-number counterpart of UNARY_REAL: x is the first script argument and y the second,
// whatever the script's own documentation calls them.
#define BINARY_REAL(name, expr)                \
    ZARNITH_ROUTINE(name) {                    \
        CPaddedArgs<2> a(argc, args);           \
        const double x = ArgReal(a, 0); \
        const double y = ArgReal(a, 1); \
        SetNumber(result, (expr));             \
    }

// For the two arctangents the first script argument is the vertical part, so x rightly stands
// first in std::atan2. F_LogN takes the base first: logn(2, 8) is ln 8 / ln 2, which is 3.
BINARY_REAL(F_ArcTan2, Snap(std::atan2(x, y)))
BINARY_REAL(F_DArcTan2, Snap(std::atan2(x, y) * 180.0 / kPi))
BINARY_REAL(F_Power, std::pow(x, y))
BINARY_REAL(F_LogN, std::log(y) / std::log(x))

#undef BINARY_REAL

// "min" and "max": the first of equal values wins and the winner keeps its own kind.
template <bool kMin>
void MinMax(RValue& result, std::int32_t argc, RValue* args) {
    // A call with no arguments has no winner to copy, so it answers the number 0.
    if (argc <= 0) {
        SetNumber(result, 0);
        return;
    }
    int kept = 0;
    double best = ArgReal(argc, args, 0);
    for (int i = 1; i < argc; ++i) {
        const double d = ArgReal(argc, args, i);
        // The strict comparison keeps the earlier of two equal values. NaN never compares as
        // smaller or larger: in first place it stays the winner, in a later place it is passed
        // over.
        if (kMin ? d < best : d > best) {
            best = d;
            kept = i;
        }
    }
    // The original argument is copied, not the double in best, which served only for comparing.
    RValue_Copy(&result, &args[kept]);
}

ZARNITH_ROUTINE(F_Min) { MinMax<true>(result, argc, args); }
ZARNITH_ROUTINE(F_Max) { MinMax<false>(result, argc, args); }

// With no arguments the answer is 0, which also avoids dividing by a count of zero.
ZARNITH_ROUTINE(F_Mean) {
    double sum = 0;
    for (int i = 0; i < argc; ++i) sum += ArgReal(argc, args, i);
    SetNumber(result, argc > 0 ? sum / argc : 0.0);
}

// The sign of the difference, a NaN difference counting as greater.
int Median_CompareNumbers(double a, double b) {
    const double d = a - b;
    if (d < 0) return -1;
    if (d == 0) return 0;
    return 1;
}

ZARNITH_ROUTINE(F_Median) {
    if (argc <= 0) {
        SetNumber(result, 0);
        return;
    }
    std::vector<double> values(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) values[static_cast<std::size_t>(i)] = ArgReal(argc, args, i);
    // A merge sort stays within the array even though NaN makes the order inconsistent.
    std::stable_sort(values.begin(), values.end(),
                     [](double a, double b) { return Median_CompareNumbers(a, b) < 0; });
    // Takes the upper of the two middle values when the count is even, without averaging: for 4,
    // 1, 3, 2 the sorted list is 1, 2, 3, 4 and index 2 gives 3.
    SetNumber(result, values[static_cast<std::size_t>(argc / 2)]);
}

ZARNITH_ROUTINE(F_Choose) {
    if (argc <= 0) {
        SetNumber(result, 0);
        return;
    }
    std::int32_t index = static_cast<std::int32_t>(Random_Int(argc));
    // Keeps the index inside args even if the draw equals the count, since args[argc] would lie
    // past the last argument.
    if (index >= argc) index = argc - 1;
    RValue_Copy(&result, &args[index]);
}

ZARNITH_ROUTINE(F_Clamp) {
    CPaddedArgs<3> a(argc, args);
    const double value = ArgReal(a, 0);
    const double low = ArgReal(a, 1);
    const double high = ArgReal(a, 2);
    // The low bound is applied first and the high bound last, so the high bound wins when they are
    // crossed: value 5 with low 10 and high 1 is raised to 10 and then cut to 1.
    const double raised = value < low ? low : value;
    SetNumber(result, raised > high ? high : raised);
}

ZARNITH_ROUTINE(F_Lerp) {
    CPaddedArgs<3> a(argc, args);
    const double from = ArgReal(a, 0);
    const double to = ArgReal(a, 1);
    const double t = ArgReal(a, 2);
    // t is not limited to 0 to 1, so values outside it extrapolate: from 0 to 10 with t 1.5 gives
    // 15.
    SetNumber(result, from + t * (to - from));
}

ZARNITH_ROUTINE(F_Random) { SetNumber(result, RealArg(argc, args) * Random_Real(1.0)); }

ZARNITH_ROUTINE(F_RandomRange) {
    CPaddedArgs<2> a(argc, args);
    const double x = ArgReal(a, 0);
    const double y = ArgReal(a, 1);
    // The bounds may come in either order; sorting them makes random_range(5, 2) draw from the
    // same interval as random_range(2, 5).
    const double lo = std::min(x, y), hi = std::max(x, y);
    SetNumber(result, lo + Random_Real(1.0) * (hi - lo));
}

// Counts are formed in unsigned arithmetic so that the extremes of the 64-bit range wrap
// instead of overflowing.
std::int64_t BelowCount(std::uint64_t magnitude, bool negative) {
    // Both draws are made before the zero test, so each call advances the generator by two steps
    // whatever the range. The order matters too: the first draw fills the low half, and swapping
    // them would change the numbers a given seed produces.
    const std::uint64_t low = Random_Next();
    const std::uint64_t high = Random_Next();
    // Clearing the top bit keeps the value within a signed 64-bit integer, so the casts further
    // down cannot turn it negative.
    const std::uint64_t bits = ((high << 32) | low) & 0x7FFFFFFFFFFFFFFFull;
    // A magnitude of 0 stands for a count of 2 to the 64th that wrapped round. Returning here
    // prevents a remainder by zero.
    if (magnitude == 0) return 0;
    const std::uint64_t r = bits % magnitude;
    return negative ? -static_cast<std::int64_t>(r) : static_cast<std::int64_t>(r);
}

ZARNITH_ROUTINE(F_IRandom) {
    CPaddedArgs<1> a(argc, args);
    const std::int64_t n = ArgInt64(a, 0);
    // For n = 3 the magnitude is 4 and the answers run from 0 to 3. For n = -3 it is 0 - (-3 - 1)
    // = 4 and they run from 0 down to -3, so n itself can be drawn in both directions.
    const std::uint64_t u = static_cast<std::uint64_t>(n);
    // n + 1 values upward from 0, or |n - 1| values downward.
    const std::int64_t r = n >= 0 ? BelowCount(u + 1, false) : BelowCount(0 - (u - 1), true);
    SetNumber(result, static_cast<double>(r));
}

ZARNITH_ROUTINE(F_IRandomRange) {
    CPaddedArgs<2> a(argc, args);
    const std::int64_t x = ArgInt64(a, 0);
    const std::int64_t y = ArgInt64(a, 1);
    const std::int64_t lo = std::min(x, y), hi = std::max(x, y);
    // The distance between two signed 64-bit values may not fit a signed one, so it is taken
    // unsigned. For -5 and 5 it is 10, and the 11 passed on as the magnitude makes both ends
    // reachable.
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    const std::uint64_t r = static_cast<std::uint64_t>(BelowCount(span + 1, false));
    // The offset is added in unsigned arithmetic and the sum is then read as signed: -5 with an
    // offset of 7 wraps round to 2.
    SetNumber(result, static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + r)));
}

// Gate for the two routines that change the seed. They call it before anything else, so with the
// lock set neither the generator nor result is touched.
bool SeedWritable() {
    if (!g_MathState.seedLocked) return true;
    Error_Raise("The random number seed is set to be read-only");
    return false;
}

ZARNITH_ROUTINE(F_RandomSetSeed) {
    if (!SeedWritable()) return;
    CPaddedArgs<1> a(argc, args);
    Random_SetSeed(ArgUInt(a, 0));
    SetNumber(result, 0);
}

ZARNITH_ROUTINE(F_RandomGetSeed) {
    SRandomState state;
    Random_GetState(&state);
    SetNumber(result, state.seed);
}

ZARNITH_ROUTINE(F_Randomize) {
    if (!SeedWritable()) return;
    const std::uint64_t t = static_cast<std::uint64_t>(platform::Clock_Microseconds());
    const std::uint32_t low = static_cast<std::uint32_t>(t);
    // Folds the 64-bit clock into 32 bits, with the fast-changing low bits also spread into the
    // upper half. For a clock of 0x0000000100020003 the sum is 0x00020004, and the two exclusive
    // ors with 0x00000002 and 0x00030000 give 0x00010006.
    const std::uint32_t seed = (static_cast<std::uint32_t>(t >> 32) + low) ^ ((low >> 16) & 0xFFFF) ^ (low << 16);
    Random_SetSeed(seed);
    // The script receives the seed that was set, so it can store it and repeat the same sequence
    // later.
    SetNumber(result, seed);
}

ZARNITH_ROUTINE(F_MathSetEpsilon) {
    const double e = RealArg(argc, args);
    // Values outside 0 up to but not including 1, and NaN, are ignored without an error and the
    // old tolerance stays. Zero is replaced by a tiny positive value, because Snap tests for
    // strictly less and would never round anything with a tolerance of 0.
    if (e >= 0 && e < 1) g_MathEpsilon = e == 0 ? 0.00000000001 : e;
}

ZARNITH_ROUTINE(F_MathGetEpsilon) { SetNumber(result, g_MathEpsilon); }

// Reads the first N arguments as floats into a vector of exactly N, so callers can index 0 to N -
// 1 without checking argc.
template <int N>
std::vector<float> Floats(std::int32_t argc, RValue* args) {
    CPaddedArgs<N> a(argc, args);
    std::vector<float> f(N);
    for (int i = 0; i < N; ++i) f[static_cast<std::size_t>(i)] = ArgFloat(a, i);
    return f;
}

// The same as Floats in double, for the plain dot products, which do not work in single precision.
template <int N>
std::vector<double> Reals(std::int32_t argc, RValue* args) {
    CPaddedArgs<N> a(argc, args);
    std::vector<double> d(N);
    for (int i = 0; i < N; ++i) d[static_cast<std::size_t>(i)] = ArgReal(a, i);
    return d;
}

ZARNITH_ROUTINE(F_PointDistance) {
    const auto f = Floats<4>(argc, args);
    // Differences and squares are formed in float, so large coordinates lose their fine digits
    // before the root is taken. From (0, 0) to (3, 4) the answer is 5.
    const float dx = f[2] - f[0], dy = f[3] - f[1];
    SetNumber(result, std::sqrt(dx * dx + dy * dy));
}

ZARNITH_ROUTINE(F_PointDistance3D) {
    const auto f = Floats<6>(argc, args);
    // The two points lie one after the other in the arguments, so the second begins at index 3.
    const float dx = f[3] - f[0], dy = f[4] - f[1], dz = f[5] - f[2];
    SetNumber(result, std::sqrt(dx * dx + dy * dy + dz * dz));
}

// Counter-clockwise on a screen whose y axis points down.
ZARNITH_ROUTINE(F_PointDirection) {
    const auto f = Floats<4>(argc, args);
    const float dx = f[2] - f[0], dy = f[3] - f[1];
    // Vertical directions are answered without trigonometry so that they are exactly 90 or 270,
    // and two equal points give 0.
    if (dx == 0) {
        SetNumber(result, dy > 0 ? 270.0 : (dy < 0 ? 90.0 : 0.0));
        return;
    }
    const float angle = std::atan2(dy, dx) * 180.0f / kPiF;
    // std::atan2 measures with y pointing down, so the sign is turned round. From (0, 0) to (1,
    // -1) it gives -45 and the answer is 45; to (1, 1) it gives 45 and the answer is 315.
    SetNumber(result, angle <= 0 ? -angle : 360.0f - angle);
}

// Components within 0.0001 of a whole number are that number, so that axis-aligned
// directions give exact positions.
double SnapToWhole(float v) {
    // Takes the whole number on the side of zero, so 3.00005 becomes 3 and -0.00004 becomes zero.
    // The limit is fixed and does not follow g_MathEpsilon.
    const float whole = std::trunc(v);
    return std::fabs(v - whole) < 0.0001f ? whole : v;
}

// Length 10 in direction 90 shows why the rounding is needed: the float cosine leaves about
// -0.0000004 instead of 0.
ZARNITH_ROUTINE(F_LengthDirX) {
    const auto f = Floats<2>(argc, args);
    SetNumber(result, SnapToWhole(f[0] * std::cos(f[1] * kPiF / 180.0f)));
}

// The minus sign matches F_PointDirection: length 10 in direction 90 gives -10, which is upwards
// on the screen.
ZARNITH_ROUTINE(F_LengthDirY) {
    const auto f = Floats<2>(argc, args);
    SetNumber(result, SnapToWhole(-(f[0] * std::sin(f[1] * kPiF / 180.0f))));
}

// Registered with one argument: the second angle is read only when it was passed.
ZARNITH_ROUTINE(F_AngleDifference) {
    CPaddedArgs<1> a(argc, args);
    const float from = ArgFloat(a, 0);
    const float to = ArgFloat(argc, args, 1);
    // Adding 540 makes the inner remainder positive, so the outer one lands in 0 to 360 and the
    // answer in -180 up to but not including 180. For 10 and 350 the steps are -340, 200, 200 and
    // 20; angles half a turn apart give -180.
    SetNumber(result, std::fmod(std::fmod(from - to, 360.0f) + 540.0f, 360.0f) - 180.0f);
}

ZARNITH_ROUTINE(F_DotProduct2D) {
    const auto d = Reals<4>(argc, args);
    SetNumber(result, d[0] * d[2] + d[1] * d[3]);
}

ZARNITH_ROUTINE(F_DotProduct3D) {
    const auto d = Reals<6>(argc, args);
    SetNumber(result, d[0] * d[3] + d[1] * d[4] + d[2] * d[5]);
}

// The dot product divided by both lengths, which is the cosine of the angle between the vectors:
// (3, 4) and (4, 3) give 24 / 25 = 0.96. A vector of length zero makes it 0 / 0, which is NaN.
ZARNITH_ROUTINE(F_DotProductNormalised) {
    const auto f = Floats<4>(argc, args);
    const float dot = f[0] * f[2] + f[1] * f[3];
    const float lengths = std::sqrt(f[2] * f[2] + f[3] * f[3]) * std::sqrt(f[0] * f[0] + f[1] * f[1]);
    SetNumber(result, dot / lengths);
}

ZARNITH_ROUTINE(F_DotProduct3DNormalised) {
    const auto f = Floats<6>(argc, args);
    // The first vector is at indices 0 to 2 and the second at 3 to 5, as in F_DotProduct3D, but in
    // float.
    const float dot = f[0] * f[3] + f[1] * f[4] + f[2] * f[5];
    const float lengths = std::sqrt(f[3] * f[3] + f[4] * f[4] + f[5] * f[5]) *
                          std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    SetNumber(result, dot / lengths);
}

}  // namespace

// Connects script names with routines for the numeric, type, string, array, method and weak
// reference builtins in one table. A new routine is unknown to scripts until it has a row here,
// and one defined in another file also needs its declaration in math_group.h.
void Math_InitFunctions() {
    // A row holds the script name, the routine, its argument count and a usage text. A count of -1
    // goes with routines that take a varying number of arguments and work from argc. Two names may
    // share a routine, as randomize and randomise do.
    const SFunctionRow rows[] = {
        {"is_bool", F_IsBool, 1, "value → true or false"},
        {"is_real", F_IsReal, 1, "value → true or false"},
        {"is_numeric", F_IsNumeric, 1, "value → true or false"},
        {"is_string", F_IsString, 1, "value → true or false"},
        {"is_array", F_IsArray, 1, "value → true or false"},
        {"is_undefined", F_IsUndefined, 1, "value → true or false"},
        {"is_int32", F_IsInt32, 1, "value → true or false"},
        {"is_int64", F_IsInt64, 1, "value → true or false"},
        {"is_ptr", F_IsPtr, 1, "value → true or false"},
        {"is_vec3", F_IsVec3, 1, "value → true or false"},
        {"is_vec4", F_IsVec4, 1, "value → true or false"},
        {"is_matrix", F_IsMatrix, 1, "value → true or false"},
        {"is_struct", F_IsStruct, 1, "value → true or false"},
        {"qvAsm", F_QvAsm, 1, "ignored"},
        {"method", F_Method, 2, "scope, function → method or undefined"},
        {"method_get_index", F_MethodGetIndex, 1, "method → function index"},
        {"method_get_self", F_MethodGetSelf, 1, "method → instance or struct"},
        {"is_method", F_IsMethod, 1, "value → true or false"},
        {"is_nan", F_IsNaN, 1, "value → true or false"},
        {"is_infinity", F_IsInfinity, 1, "value → true or false"},
        {"typeof", F_TypeOfKind, 1, "value → string"},
        {"instanceof", F_InstanceOfClass, 1, "value → string or undefined"},
        {"array_length", F_ArrayLength, 1, "array → array"},
        {"array_length_1d", F_ArrayLength, 1, "array → array"},
        {"array_length_2d", F_ArrayLength2D, 2, "array, row → number"},
        {"array_height_2d", F_ArrayHeight2D, 1, "array → length"},
        {"array_get", F_ArrayGet, 2, "array, index → value"},
        {"array_set", F_ArraySet, 3, "array, index, value"},
        {"array_set_pre", F_ArraySetPre, 3, "array, index, value → value"},
        {"array_set_post", F_ArraySetPost, 3, "array, index, value → previous value"},
        // The two-dimensional accessors are registered one argument short and count for themselves.
        {"array_get_2D", F_ArrayGet2D, 2, "array, row, column → value"},
        {"array_set_2D", F_ArraySet2D, 3, "array, row, column, value"},
        {"array_set_2D_pre", F_ArraySet2DPre, 3, "array, row, column, value → value"},
        {"array_set_2D_post", F_ArraySet2DPost, 3, "array, row, column, value → previous value"},
        {"array_equals", F_ArrayEquals, 2, "array1, array2 → true or false"},
        {"array_create", F_ArrayCreate, -1, "size, [value] → array"},
        {"array_copy", F_ArrayCopy, 5, "destination, destination index, source, source index, count"},
        {"array_resize", F_ArrayResize, 2, "array, new length"},
        {"array_push", F_ArrayPush, -1, "array, value, ..."},
        {"array_pop", F_ArrayPop, 1, "array → value"},
        {"array_insert", F_ArrayInsert, -1, "array, index, value, ..."},
        {"array_delete", F_ArrayDelete, 3, "array, index, count"},
        {"array_sort", F_ArraySort, 2, "array, ascending or function"},
        {"@@array_set_owner@@", F_ArraySetOwner, 1, "owner tag"},
        {"random", F_Random, 1, "n → number"},
        {"random_range", F_RandomRange, 2, "a, b → number"},
        {"irandom", F_IRandom, 1, "n → number"},
        {"irandom_range", F_IRandomRange, 2, "a, b → number"},
        {"random_set_seed", F_RandomSetSeed, 1, "seed"},
        {"random_get_seed", F_RandomGetSeed, 0, "→ current seed"},
        {"randomize", F_Randomize, 0, "→ seed"},
        {"randomise", F_Randomize, 0, "→ seed"},
        {"abs", F_Abs, 1, "x → number"},
        {"round", F_Round, 1, "x → number"},
        {"floor", F_Floor, 1, "x → number"},
        {"ceil", F_Ceil, 1, "x → number"},
        {"sign", F_Sign, 1, "x → -1, 0 or 1"},
        {"frac", F_Frac, 1, "x → number"},
        {"sqrt", F_Sqrt, 1, "x → number"},
        {"sqr", F_Sqr, 1, "x → number"},
        {"exp", F_Exp, 1, "x → number"},
        {"ln", F_Ln, 1, "x → number"},
        {"log2", F_Log2, 1, "x → number"},
        {"log10", F_Log10, 1, "x → number"},
        {"sin", F_Sin, 1, "x → number"},
        {"cos", F_Cos, 1, "x → number"},
        {"tan", F_Tan, 1, "x → number"},
        {"arcsin", F_ArcSin, 1, "x → number"},
        {"arccos", F_ArcCos, 1, "x → number"},
        {"arctan", F_ArcTan, 1, "x → number"},
        {"arctan2", F_ArcTan2, 2, "y, x → number"},
        {"dsin", F_DSin, 1, "x → number"},
        {"dcos", F_DCos, 1, "x → number"},
        {"dtan", F_DTan, 1, "x → number"},
        {"darcsin", F_DArcSin, 1, "x → number"},
        {"darccos", F_DArcCos, 1, "x → number"},
        {"darctan", F_DArcTan, 1, "x → number"},
        {"darctan2", F_DArcTan2, 2, "y, x → number"},
        {"degtorad", F_DegToRad, 1, "x → number"},
        {"radtodeg", F_RadToDeg, 1, "x → number"},
        {"power", F_Power, 2, "x, n → number"},
        {"logn", F_LogN, 2, "n, x → number"},
        {"min", F_Min, -1, "value, ... → number"},
        {"max", F_Max, -1, "value, ... → number"},
        {"mean", F_Mean, -1, "value, ... → number"},
        {"median", F_Median, -1, "value, ... → number"},
        {"choose", F_Choose, -1, "value, ... → one of the values"},
        {"clamp", F_Clamp, 3, "value, low, high → number"},
        {"lerp", F_Lerp, 3, "a, b, t → number"},
        {"real", F_Real, 1, "value → number"},
        {"bool", F_Bool, 1, "value → true or false"},
        {"string", F_String, 1, "value → string"},
        {"int64", F_Int64, 1, "value → number"},
        {"ptr", F_Ptr, 1, "value → pointer"},
        {"string_format", F_StringFormat, 3, "value, total, decimals → string"},
        {"chr", F_Chr, 1, "code → string"},
        {"ansi_char", F_AnsiChar, 1, "code → string"},
        {"ord", F_Ord, 1, "text → character code"},
        {"string_length", F_StringLength, 1, "text → count"},
        {"string_pos", F_StringPos, 2, "substring, text → position or 0"},
        {"string_pos_ext", F_StringPosExt, 3, "substring, text, start → position or 0"},
        {"string_last_pos", F_StringLastPos, 2, "substring, text → position or 0"},
        {"string_last_pos_ext", F_StringLastPosExt, 3, "substring, text, start → position or 0"},
        {"string_copy", F_StringCopy, 3, "text, position, count → string"},
        {"string_char_at", F_StringCharAt, 2, "text, position → string"},
        {"string_ord_at", F_StringOrdAt, 2, "text, position → character code"},
        {"string_byte_length", F_StringByteLength, 1, "text → count"},
        {"string_byte_at", F_StringByteAt, 2, "text, byte position → byte"},
        {"string_set_byte_at", F_StringSetByteAt, 3, "text, byte position, byte"},
        {"string_delete", F_StringDelete, 3, "text, position, count → string"},
        {"string_insert", F_StringInsert, 3, "substring, text, position → string"},
        {"string_lower", F_StringLower, 1, "text → string"},
        {"string_upper", F_StringUpper, 1, "text → string"},
        {"string_repeat", F_StringRepeat, 2, "text, count → string"},
        {"string_letters", F_StringLetters, 1, "text → string"},
        {"string_digits", F_StringDigits, 1, "text → string"},
        {"string_lettersdigits", F_StringLettersDigits, 1, "text → string"},
        {"string_replace", F_StringReplace, 3, "text, pattern, replacement → string"},
        {"string_replace_all", F_StringReplaceAll, 3, "text, pattern, replacement → string"},
        {"string_count", F_StringCount, 2, "substring, text → count"},
        {"string_hash_to_newline", F_StringHashToNewline, 1, "value → string"},
        {"point_distance", F_PointDistance, 4, "x1, y1, x2, y2 → distance"},
        {"point_direction", F_PointDirection, 4, "x1, y1, x2, y2 → degrees"},
        {"lengthdir_x", F_LengthDirX, 2, "length, direction → number"},
        {"lengthdir_y", F_LengthDirY, 2, "length, direction → number"},
        {"point_distance_3d", F_PointDistance3D, 6, "x1, y1, z1, x2, y2, z2 → distance"},
        {"dot_product", F_DotProduct2D, 4, "x1, y1, x2, y2 → number"},
        {"dot_product_normalised", F_DotProductNormalised, 4, "x1, y1, x2, y2 → number"},
        {"dot_product_normalized", F_DotProductNormalised, 4, "x1, y1, x2, y2 → number"},
        {"dot_product_3d", F_DotProduct3D, 6, "x1, y1, z1, x2, y2, z2 → number"},
        {"dot_product_3d_normalised", F_DotProduct3DNormalised, 6, "x1, y1, z1, x2, y2, z2 → number"},
        {"dot_product_3d_normalized", F_DotProduct3DNormalised, 6, "x1, y1, z1, x2, y2, z2 → number"},
        {"math_set_epsilon", F_MathSetEpsilon, 1, "e"},
        {"math_get_epsilon", F_MathGetEpsilon, 0, "→ comparison tolerance"},
        {"angle_difference", F_AngleDifference, 1, "a, b → degrees"},
        {"weak_ref_create", F_WeakRefCreate, 1, "struct or instance → weak reference"},
        {"weak_ref_alive", F_WeakRefAlive, 1, "weak reference → true or false"},
        {"weak_ref_any_alive", F_WeakRefAnyAlive, -1, "array, [offset], [count] → true or false"},
    };
    Function_AddTable(rows);
}
