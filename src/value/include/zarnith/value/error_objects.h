// Script-level error objects: what a script catch receives when the runtime itself throws
// (only ReferenceError is thrown here: an operand or constructor that does not exist).
#pragma once

#include <cstdint>

#include "zarnith/value/rvalue.h"

class QVObjectBase;

// result (holding nothing) becomes an error object: "message" (the text of the message
// argument when argc > 0, else ""), "name", "callstack", and in member slot 0 a struct whose
// "constructor" is the error object.
void JS_CreateError(const char* typeName, QVObjectBase* typePrototype, RValue* result, std::int32_t argc,
                    RValue* messageArg);

// Builds a ReferenceError and throws it to the nearest script handler. When no handler takes
// it, the error is raised as "Unable to find a handler for exception ReferenceError: <message>".
void JS_ThrowReferenceError(const char* message);

// How the virtual machine takes part; both are optional.
struct SScriptErrorHooks {
    // Makes value the thrown value, marks an exception pending and unwinds to the nearest try
    // handler. True when a handler takes it (the caller returns at once); false when none does,
    // in which case the pending exception has been cleared.
    bool (*m_throw)(const RValue* value) = nullptr;
    // A new text (memory-manager storage) listing the running code positions, innermost first.
    char* (*m_callStack)() = nullptr;
};
void JS_SetScriptErrorHooks(const SScriptErrorHooks& hooks);
