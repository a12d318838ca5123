/*
 * Formats each error into a stack buffer and routes it through one process-wide handler slot.
 */
#include "zarnith/foundation/error_raise.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "zarnith/foundation/console.h"

namespace {
std::atomic<TErrorRaiseHandler> g_handler{nullptr};
}

void Error_SetRaiseHandler(TErrorRaiseHandler handler) { g_handler = handler; }

void Error_Raise(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters plus the NUL.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // One load, so the pointer tested is the one called even if another thread swaps it; if the
    // handler returns, so does Error_Raise.
    if (TErrorRaiseHandler handler = g_handler.load()) {
        handler(text);
        return;
    }
    Console_Main().Output("Error: %s\n", text);
    throw SRuntimeError(text);
}
