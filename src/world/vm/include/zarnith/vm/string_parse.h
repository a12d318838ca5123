// Text parsing shared by the conversions and the "conv" and "set" instructions: the leading
// number of a text (strtod / strtoll base 10), and texts as bools. The reporting forms set the
// error flag when no character was consumed and raise their message when asked; the quiet
// forms only say whether they succeeded.
#pragma once

#include <cstdint>

// A text starting with a number is true above 0.5; else "true"/"false" in any case; else
// false with "unable to convert string \"%s\" to bool".
bool VM_ParseBool(const char* text, bool raise, bool* error);
// "unable to convert string \"%s\" to float" when no number starts the text.
double VM_ParseDouble(const char* text, bool raise, bool* error);
// Base 10; "unable to convert string \"%s\" to int64" when no number starts the text.
std::int64_t VM_ParseInt64(const char* text, bool raise, bool* error);

bool VM_TryParseBool(const char* text, bool* out);

