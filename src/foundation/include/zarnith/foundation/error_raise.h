// How any routine reports a runtime error. The text is formatted printf-style (at most 1024
// bytes) and handed to the installed handler; the virtual machine installs the handler that
// builds the full error report and throws the script exception. Without a handler the error
// is printed to the main console and thrown as SRuntimeError.
#pragma once

#include <stdexcept>

struct SRuntimeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using TErrorRaiseHandler = void (*)(const char* text);

void Error_SetRaiseHandler(TErrorRaiseHandler handler);
void Error_Raise(const char* format, ...) __attribute__((format(printf, 1, 2)));
