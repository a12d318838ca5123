#include "zarnith/foundation/error_raise.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "zarnith/foundation/console.h"

namespace {
std::atomic<ErrorRaiseHandler> g_handler{nullptr};
}

void Error_SetRaiseHandler(ErrorRaiseHandler handler) { g_handler = handler; }

void Error_Raise(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (ErrorRaiseHandler handler = g_handler.load()) {
        handler(text);
        return;
    }
    Console_Main().Output("Error: %s\n", text);
    throw RuntimeError(text);
}
