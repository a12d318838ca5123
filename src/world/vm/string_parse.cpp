/*
 * Converts script text to bool, double or 64-bit integer by reading the number at its start, so
 * "12abc" gives 12. A conversion fails when no character could be read as a number, and null
 * counts as the empty text. The parse functions then set the error flag, raise when asked to, and
 * otherwise hand back false or 0.
 */
#include "zarnith/vm/string_parse.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"

namespace {
bool LeadingDouble(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text ? text : "", &end);
    return end != (text ? text : "");
}

bool LeadingInt64(const char* text, std::int64_t* out) {
    char* end = nullptr;
    *out = std::strtoll(text ? text : "", &end, 10);
    // Success means that digits were read, not that they fitted: strtoll clamps a value beyond 64
    // bits to the nearest limit.
    return end != (text ? text : "");
}
}  // namespace

bool VM_TryParseBool(const char* text, bool* out) {
    double d;
    // Numbers go first: "0.4" succeeds with false, "1" with true.
    if (LeadingDouble(text, &d)) {
        *out = d > 0.5;
        return true;
    }
    // Words must match whole, in either case: "TRUE" passes, "true1" fails.
    if (text && strcasecmp(text, "true") == 0) {
        *out = true;
        return true;
    }
    if (text && strcasecmp(text, "false") == 0) {
        *out = false;
        return true;
    }
    *out = false;
    return false;
}

bool VM_ParseBool(const char* text, bool raise, bool* error) {
    bool value;
    bool ok = VM_TryParseBool(text, &value);
    if (error) *error = !ok;
    if (!ok && raise) Error_Raise("unable to convert string \"%s\" to bool", text ? text : "");
    return value;
}

double VM_ParseDouble(const char* text, bool raise, bool* error) {
    double value;
    bool ok = LeadingDouble(text, &value);
    if (error) *error = !ok;
    if (!ok && raise) Error_Raise("unable to convert string \"%s\" to float", text ? text : "");
    return value;
}

std::int64_t VM_ParseInt64(const char* text, bool raise, bool* error) {
    std::int64_t value;
    bool ok = LeadingInt64(text, &value);
    if (error) *error = !ok;
    if (!ok && raise) Error_Raise("unable to convert string \"%s\" to int64", text ? text : "");
    return value;
}
