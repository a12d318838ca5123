/*
 * Formats printf-style messages and passes each one to standard output, an optional debugger sink,
 * standard error and a log file. The setters at the end change one shared settings object that
 * Output reads again for each message, so a change applies from the next message on. The accessors
 * hand out long-lived consoles, and the debug one is chosen between a writing and a silent console
 * at the moment of the call.
 */
#include "zarnith/foundation/console.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int kTextSize = 4096;  // at most 4,095 characters survive the cut

struct SConsoleSettings {
    std::mutex pathLock;  // the paths are the only settings that are not atomics
    std::string outputFile;
    std::string debugOutputFile;
    std::atomic<bool> systemDebugger{false};
    std::atomic<bool> forwardToDebugger{false};
    std::atomic<bool> layerMode{false};
    std::atomic<bool> debugConsoleWrites{false};
    std::atomic<TConsoleDebuggerSink> debuggerSink{nullptr};
    std::atomic<TConsoleFileOpener> fileOpener{nullptr};
};

// Never destroyed: other objects' destructors may still print during exit.
SConsoleSettings& Settings() {
    static SConsoleSettings* settings = new SConsoleSettings;
    return *settings;
}

std::FILE* OpenLog(const char* path, const char* mode) {
    TConsoleFileOpener opener = Settings().fileOpener.load();
    return opener ? opener(path, mode) : std::fopen(path, mode);
}

// The path is copied under the lock and the file is written after the lock is released, so slow
// file access doesn't hold up a thread that sets a path. An empty path means no log.
void AppendToLog(bool debugOutputFile, const char* text) {
    SConsoleSettings& s = Settings();
    std::string path;
    {
        std::lock_guard<std::mutex> guard(s.pathLock);
        path = debugOutputFile ? s.debugOutputFile : s.outputFile;
    }
    if (path.empty()) return;
    // Opened and closed per message so that messages of different threads land whole.
    std::FILE* f = OpenLog(path.c_str(), "a+");
    if (!f) return;  // an unwritable log is skipped for this message
    std::fwrite(text, 1, std::strlen(text), f);
    std::fclose(f);
}

// Turns each "\r\n" or "\n\r" pair into one '\n', so "a\r\n\r\nb" prints as "a\n\nb". The text
// must fit in kTextSize with its terminator, as Output's cut text does; folding only shortens it.
void PutFoldingLineEnds(const char* text) {
    char out[kTextSize];
    std::size_t n = 0;
    for (const char* p = text; *p; ++p) {
        if ((p[0] == '\r' && p[1] == '\n') || (p[0] == '\n' && p[1] == '\r')) {
            out[n++] = '\n';
            ++p;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = '\0';
    std::fputs(out, stdout);
}

}  // namespace

// Outside layer mode, standard output gets the whole message straight from the format, while the
// other targets get the cut text. The result is the uncut length: a message of 5,000 characters
// returns 5000 though the log receives 4,095.
int TConsole::Output(const char* format, ...) {
    if (!format) return 0;
    SConsoleSettings& s = Settings();
    bool layerMode = s.layerMode.load();

    va_list args;
    va_start(args, format);
    if (!layerMode) {
        va_list direct;
        // vprintf uses up the list it is given, and args is still needed for vsnprintf below.
        va_copy(direct, args);
        std::vprintf(format, direct);
        va_end(direct);
    }
    char text[kTextSize];
    int length = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // After a formatting error the buffer can't be relied on, so the targets below get an empty
    // string and the caller gets the negative length.
    if (length < 0) text[0] = '\0';

    if (s.forwardToDebugger.load()) {
        if (TConsoleDebuggerSink sink = s.debuggerSink.load()) sink(text);
    }
    if (s.systemDebugger.load()) std::fputs(text, stderr);
    AppendToLog(m_useDebugOutputFile, text);
    if (layerMode) PutFoldingLineEnds(text);
    std::fflush(stdout);
    return length;
}

tagIConsole& Console_Main() {
    static TConsole* console = new TConsole(true);
    return *console;
}

tagIConsole& Console_Second() {
    static TConsole* console = new TConsole(false);
    return *console;
}

tagIConsole& Console_DebugOutput() {
    static TConsole* writing = new TConsole(true);
    static DummyConsole* silent = new DummyConsole;
    if (Settings().debugConsoleWrites.load()) return *writing;
    return *silent;
}

namespace {
void SetPath(std::string& target, const char* path) {
    std::lock_guard<std::mutex> guard(Settings().pathLock);
    target = path ? path : "";
}
}  // namespace

void Console_SetOutputFile(const char* path) { SetPath(Settings().outputFile, path); }

void Console_SetDebugOutputFile(const char* path) {
    SetPath(Settings().debugOutputFile, path);
    // A null or empty path also switches Console_DebugOutput back to the silent console.
    Settings().debugConsoleWrites = path && *path;
}

void Console_SetSystemDebugger(bool on) { Settings().systemDebugger = on; }
void Console_SetDebuggerForwarding(bool on) { Settings().forwardToDebugger = on; }
void Console_SetLayerMode(bool on) { Settings().layerMode = on; }
void Console_SetDebuggerSink(TConsoleDebuggerSink sink) { Settings().debuggerSink = sink; }
void Console_SetFileOpener(TConsoleFileOpener opener) { Settings().fileOpener = opener; }
