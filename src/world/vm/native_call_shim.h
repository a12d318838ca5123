// Calling a native entry with the C types its definition declares: every signature of up to
// four arguments, each a double or a text, and the all-number ones of five to sixteen
// arguments, each returning a double or a text.
#pragma once

namespace native_shim {

// What the entry returned: the double of a number result, the pointer of a text result.
union SResult {
    double number;
    const char* text;
};

// textMask: bit i set when argument i is a text (argc <= 4; above, all are numbers).
SResult Call(void* entry, int argc, unsigned textMask, bool textResult, const double* numbers,
            const char* const* texts);

}  // namespace native_shim
