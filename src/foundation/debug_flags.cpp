/*
 * Defines the program-wide debug flag word, which starts at zero.
 */
#include "zarnith/foundation/debug_flags.h"

std::uint32_t g_DebugFlags = 0;
