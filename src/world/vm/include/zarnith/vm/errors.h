// Runtime errors: Error_Raise (builtins) and VM_Error (instruction handlers) build the error
// texts (header by event context, position, call stack) and throw QVZELException, which a
// script try catches; an uncaught one ends the game through the game's handler or the error
// dialog. Also the call-stack texts for the debugger and "debug_get_callstack".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/value/rvalue.h"

struct VMExec;

// The native exception that carries a script exception object.
class QVZELException {
public:
    RValue value = RValue_Undefined();
    // Set once the exception was found to have no script try anywhere, so that the contexts
    // it passes on its way out do not search again.
    bool noTryActive = false;
    RValue* Value() { return &value; }
    const RValue* Value() const { return &value; }
};

// Error state (main thread).
struct SErrorState {
    bool muted = false;              // errors only record that they occurred
    bool occurred = false;
    bool shown = false;              // "error_occurred"
    bool aborting = false;           // an error has ended the game
    std::string lastText;            // "error_last"
    bool abortOnEveryError = false;  // game option
    bool showErrors = true;          // "-noerrors" clears it
    bool headless = false;           // "-headless"
    bool breakOnError = false;       // "debug_event" "BreakOnError"
};
extern SErrorState g_ErrorState;

// Where error headers get their context; the event dispatcher, rooms and time lines install
// what they know (a shader's error names its shader through g_ShaderErrorContext). Every member
// may stay null.
struct SErrorContextSource {
    // The event being run: type (-2 room creation code, -1 shader compilation, 100000 a time-line
    // moment, else the event type), number, object (or time-line) index, action index.
    void (*eventContext)(int* type, int* number, int* object, int* action) = nullptr;
    const char* (*eventName)(int type, int number) = nullptr;
    const char* (*objectName)(int index) = nullptr;
    const char* (*roomName)() = nullptr;
    const char* (*timeLineName)(int index) = nullptr;
    // Ends the game after an error (new-room code -400 and a quit message to the main loop).
    void (*endGame)() = nullptr;
    void (*debuggerBreak)() = nullptr;
};
void Error_SetContextSource(const SErrorContextSource& source);

// Installs the interpreter's Error_Raise handler.
void Error_InstallHandler();

void VM_Error(VMExec* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Error_RaiseMessage(const char* text, bool abort, bool noThrow);
void Error_Show(const char* text, bool abort);

// result (holding nothing) becomes a script exception object of class "QVZELException" with
// "message", "longMessage", "script", "line" and "stacktrace" (innermost first).
void Exception_Create(RValue* result, const char* message, const char* longMessage, const char* script, int line,
                      const std::vector<std::string>& stack);
// The end of an uncaught script exception: the game's handler, or the error text shown; then
// the process exits with the handler's result (1 without a handler).
[[noreturn]] void Exception_HandleUncaught(const RValue* value);
// The value set by "exception_unhandled_handler"; undefined at start.
extern RValue g_UnhandledExceptionHandler;

// Calls a callable value from native code: a function index becomes a method of that function;
// argument pointers are copied into one array for the call.
void Method_Call(CInstance* self, CInstance* other, RValue* result, int argc, const RValue* callable,
                 RValue** args);

// Registers the builtins of this module ("debug_get_callstack").
void VMError_InitFunctions();

// A new text (MEM_ALLOC) listing every running code position, innermost first, "name:line" per line.
char* VM_GetCallStack();
// The positions "debug_get_callstack" returns: "name:line", or the name alone without a line table.
std::vector<std::string> VM_CallStackPositions(int max);

// An in-memory console that collects error texts.
class TErrStreamConsole : public tagIConsole {
public:
    TErrStreamConsole();
    ~TErrStreamConsole() override;
    bool IsReady() override { return true; }
    int Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    const char* Text() const { return m_text; }

private:
    char* m_text;
    std::size_t m_capacity;
};
