// Small shared services: the fatal message box, directory part of a path, powers of two and the
// platform answers that portable code asks.
#pragma once

#include <cstdint>

// Shows a text to the user and returns once it is acknowledged (1, the OK answer). There are
// no dialogs in this runtime: the text goes to standard error under the current caption.
int Common_ShowMessageBox(const char* text);
// The window layer installs where the current caption text comes from; without one the caption
// is empty.
using TCaptionSource = const char* (*)();
void Common_SetCaptionSource(TCaptionSource source);

// A new text (free with MEM_FREE): the path before its last '/' or '\\', with that separator
// when asked; empty when there is no separator or nothing would be left.
char* Support_GetDirectory(const char* path, bool keepSeparator);

// The smallest power of two >= n; 0 gives 0, and so does anything above 2^31.
std::uint32_t Support_NextPowerOfTwo(std::uint32_t n);

// A number truncated toward zero to 32 bits, held at the ends of that range when it lies beyond
// them; NaN gives 0. For script numbers that become whole positions and depths: the plain
// conversion is undefined there and gives the lowest value on this processor, which turns a
// very deep depth into the nearest one.
std::int32_t Support_SaturatedInt32(double value);

// Vertex data copied between buffers never needs its byte order changed here.
bool Platform_NeedsVertexConversion();
// The platform sleep is always precise, so the flag changes nothing.
void Platform_Sleep(std::int64_t microseconds, bool precise);
