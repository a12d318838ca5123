// Interim consoles that print to standard output; the full consoles replace this file.
#include "zarnith/foundation/console.h"

#include <cstdarg>
#include <cstdio>

namespace {
struct StdoutConsole final : tagIConsole {
    int Output(const char* format, ...) override {
        if (!format) return 0;
        va_list args;
        va_start(args, format);
        int n = std::vprintf(format, args);
        va_end(args);
        // Flushed after each message, so that text already printed isn't lost in the buffer if the
        // process dies.
        std::fflush(stdout);
        return n;
    }
};
struct SilentConsole final : tagIConsole {
    // Returns 0, as the printing console does for a null format.
    int Output(const char*, ...) override { return 0; }
};
}  // namespace

tagIConsole& Console_Main() {
    // Built on the first call, so static initialisers elsewhere can already print.
    static StdoutConsole console;
    return console;
}
tagIConsole& Console_Second() {
    static StdoutConsole console;
    return console;
}
tagIConsole& Console_DebugOutput() {
    static SilentConsole console;
    return console;
}
