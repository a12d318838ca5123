// The runtime's output channels. All diagnostic and log text goes through one of the three
// global consoles: the main console (most modules), the second console, and the debug-output
// console (silent unless a debug-output file is given, "-debugoutput").
//
// A writing console sends each message to standard output, to the remote debugger while
// forwarding is on, to the system debugger output (standard error here) when asked, and
// appends it to a log file: the main and debug-output consoles to the "-debugoutput" file, the
// second console to the "-output" file. Output takes no lock and may be called from any thread.
#pragma once

#include <cstdio>

struct tagIConsole {
    virtual ~tagIConsole() = default;
    virtual bool IsReady() { return true; }
    virtual int Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Discards everything.
struct DummyConsole final : tagIConsole {
    int Output(const char*, ...) override { return 0; }
};

struct TConsole final : tagIConsole {
    // Set: appends to the debug-output file; clear: to the output file.
    explicit TConsole(bool useDebugOutputFile) : m_useDebugOutputFile(useDebugOutputFile) {}
    // Returns the length of the whole formatted message. Copies beyond standard output (outside
    // layer mode) are cut to 4,095 characters.
    [[gnu::format(printf, 2, 3)]] int Output(const char* format, ...) override;

    bool m_useDebugOutputFile;
};

tagIConsole& Console_Main();
tagIConsole& Console_Second();
tagIConsole& Console_DebugOutput();

#define MAIN_CONSOLE(...) Console_Main().Output(__VA_ARGS__)
#define SECOND_CONSOLE(...) Console_Second().Output(__VA_ARGS__)
#define DEBUG_CONSOLE(...) Console_DebugOutput().Output(__VA_ARGS__)

// Settings, normally made once while the command line is read. A null or empty path clears.
void Console_SetOutputFile(const char* path);       // "-output"
// "-debugoutput"; a path also turns the debug-output console into a writing one.
void Console_SetDebugOutputFile(const char* path);
void Console_SetSystemDebugger(bool on);            // "-outputdebugstring", "debug_event"
void Console_SetDebuggerForwarding(bool on);        // set at start-up when the debug server runs
// Layer-mode games print the cut text with CR LF and LF CR pairs folded to one LF.
void Console_SetLayerMode(bool on);

// Where forwarded text goes; the remote debugger installs its output-buffer append here.
using TConsoleDebuggerSink = void (*)(const char* text);
void Console_SetDebuggerSink(TConsoleDebuggerSink sink);
// How log files are opened (with mode "a+"); the file layer installs its own, null restores fopen.
using TConsoleFileOpener = std::FILE* (*)(const char* path, const char* mode);
void Console_SetFileOpener(TConsoleFileOpener opener);
