// Number text of the script runtime: the shortest decimal that reads back to the same double,
// laid out the way script code has always seen numbers printed. Never uses the process locale.
#pragma once

#include <cstddef>

// Writes x into buffer (size bytes, zero-terminated) and returns the position of the terminating
// zero, or null when the text does not fit. precision <= 0 asks for the shortest round-trip
// digits; a positive precision asks for that many significant digits (trailing zeros dropped).
char* Number_ToShortestText(char* buffer, const double* x, int precision, std::size_t size);

// True when byte is one of the first radix characters of "0123456789abcdefghijklmnopqrstuvwxyz"
// or of its upper-case twin (radix at most 36).
bool Number_IsRadixDigit(unsigned char byte, int radix);

// True for infinities and NaN (exponent field all ones).
bool Number_IsNonFinite(const double* x);

// strtod in the "C" locale whatever the process locale is: the number reader of scripts must
// not change with the player's regional settings.
double Number_ParseDouble(const char* text, char** end);
