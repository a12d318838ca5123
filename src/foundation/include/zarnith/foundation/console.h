// The runtime's output channels. All diagnostic and log text goes through one of the three
// global consoles: the main console (most modules), the second console, and the debug-output
// console (silent unless "-debugoutput" is given).
#pragma once

struct tagIConsole {
    virtual ~tagIConsole() = default;
    virtual bool IsReady() { return true; }
    virtual int Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

tagIConsole& Console_Main();
tagIConsole& Console_Second();
tagIConsole& Console_DebugOutput();

#define MAIN_CONSOLE(...) Console_Main().Output(__VA_ARGS__)
#define SECOND_CONSOLE(...) Console_Second().Output(__VA_ARGS__)
#define DEBUG_CONSOLE(...) Console_DebugOutput().Output(__VA_ARGS__)
