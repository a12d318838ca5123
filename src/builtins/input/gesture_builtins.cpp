/*
 * Script setters and getters for the gesture thresholds held in g_GestureSettings. Apart from the
 * tap count, the routines are templates that take a pointer to the field they serve, so the table
 * alone ties a script name to a field. Times are seconds for the script and whole microseconds in
 * storage; distances, speeds and angles are kept as floats in the script's own units.
 */
#include "zarnith/builtins/input/gesture_settings.h"

#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/routine.h"

// Starts from the struct's initialisers, so the getters have answers before any setter has run:
// gesture_get_drag_time gives 0.16.
SGestureSettings g_GestureSettings;

namespace {

constexpr double kMicroseconds = 1000000.0;

// Seconds as whole microseconds, truncated toward zero.
std::int64_t Microseconds(double seconds) { return static_cast<std::int64_t>(seconds * kMicroseconds); }

// Called without an argument, a setter keeps the old value instead of storing 0. A drag time of
// 0.25 is stored as 250000.
template <std::int64_t SGestureSettings::*Field>
ZARNITH_ROUTINE(F_SetTime) {
    (void)result;
    if (argc >= 1) g_GestureSettings.*Field = Microseconds(ArgReal(argc, args, 0));
}
template <float SGestureSettings::*Field>
ZARNITH_ROUTINE(F_SetFloat) {
    (void)result;
    if (argc >= 1) g_GestureSettings.*Field = ArgFloat(argc, args, 0);
}
template <std::int64_t SGestureSettings::*Field>
ZARNITH_ROUTINE(F_GetTime) {
    (void)argc, (void)args;
    // The cast comes before the division, so the fraction survives: 160000 reads back as 0.16. A
    // time below one microsecond was cut to 0 when set and reads back as 0.
    SetNumber(result, static_cast<double>(g_GestureSettings.*Field) / kMicroseconds);
}
template <float SGestureSettings::*Field>
ZARNITH_ROUTINE(F_GetFloat) {
    (void)argc, (void)args;
    SetNumber(result, static_cast<double>(g_GestureSettings.*Field));
}
ZARNITH_ROUTINE(F_SetTapCount) {
    (void)result;
    if (argc >= 1) g_GestureSettings.tapCount = ArgBool(argc, args, 0);
}
ZARNITH_ROUTINE(F_GetTapCount) {
    (void)argc, (void)args;
    // The flag goes out as the number 1 or 0.
    SetNumber(result, g_GestureSettings.tapCount ? 1 : 0);
}

using S = SGestureSettings;

}  // namespace

void Gesture_RegisterFunctions() {
    // The array is local, so Function_AddTable must not hold on to its address after returning.
    // The names and hints in it are literals and outlive the call.
    const SFunctionRow rows[] = {
        {"gesture_drag_time", F_SetTime<&S::dragTime>, 1, "seconds"},
        {"gesture_drag_distance", F_SetFloat<&S::dragDistance>, 1, "inches"},
        {"gesture_flick_speed", F_SetFloat<&S::flickSpeed>, 1, "inches per second"},
        {"gesture_double_tap_time", F_SetTime<&S::doubleTapTime>, 1, "seconds"},
        {"gesture_double_tap_distance", F_SetFloat<&S::doubleTapDistance>, 1, "inches"},
        {"gesture_pinch_distance", F_SetFloat<&S::pinchDistance>, 1, "inches"},
        {"gesture_pinch_angle_towards", F_SetFloat<&S::pinchAngleTowards>, 1, "degrees"},
        {"gesture_pinch_angle_away", F_SetFloat<&S::pinchAngleAway>, 1, "degrees"},
        {"gesture_rotate_time", F_SetTime<&S::rotateTime>, 1, "seconds"},
        {"gesture_rotate_angle", F_SetFloat<&S::rotateAngle>, 1, "degrees"},
        {"gesture_tap_count", F_SetTapCount, 1, "enable"},
        {"gesture_get_drag_time", F_GetTime<&S::dragTime>, 0, "→ number"},
        {"gesture_get_drag_distance", F_GetFloat<&S::dragDistance>, 0, "→ drag distance"},
        {"gesture_get_flick_speed", F_GetFloat<&S::flickSpeed>, 0, "→ flick speed"},
        {"gesture_get_double_tap_time", F_GetTime<&S::doubleTapTime>, 0, "→ number"},
        {"gesture_get_double_tap_distance", F_GetFloat<&S::doubleTapDistance>, 0, "→ double-tap distance"},
        {"gesture_get_pinch_distance", F_GetFloat<&S::pinchDistance>, 0, "→ pinch distance"},
        {"gesture_get_pinch_angle_towards", F_GetFloat<&S::pinchAngleTowards>, 0, "→ pinch angle towards"},
        {"gesture_get_pinch_angle_away", F_GetFloat<&S::pinchAngleAway>, 0, "→ pinch angle away"},
        {"gesture_get_rotate_time", F_GetTime<&S::rotateTime>, 0, "→ number"},
        {"gesture_get_rotate_angle", F_GetFloat<&S::rotateAngle>, 0, "→ rotate angle"},
        {"gesture_get_tap_count", F_GetTapCount, 0, "→ true or false"},
    };
    Function_AddTable(rows);
}
