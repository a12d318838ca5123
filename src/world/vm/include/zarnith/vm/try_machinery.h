// The try machinery and the builtins the compiler uses for language constructs that scripts
// cannot name ("@@...@@": struct and array literals, new, try/catch/finally and throw, typeof,
// instanceof, delete, statics of constructors, self/other/global/null).
//
// A try hook is a record on the try list of the running frame; a throw makes its value the
// thrown value and unwinds frames and contexts to the newest hook with a catch or finally
// position, where the interpreter resumes with the thrown value on the stack.
#pragma once

#include "zarnith/value/rvalue.h"

// Set by a throw, cleared when a catch block finishes.
extern bool g_ExceptionPending;

// Makes a copy of *value the thrown value and unwinds (JS_Unwind).
void JS_Throw(const RValue* value);
// Resumes at the nearest try hook (sets the in-flight catch state). Without one, the thrown
// value is raised: an exception object natively as it is, anything else as "Unable to find a
// handler for exception %s\n".
void JS_Unwind();

// Registers the internal builtins in the builtin table (once per table).
void Script_RegisterInternalFunctions();

// The hooks through which the interpreter and script-object code throw (installed by VM_Init).
void TryMachinery_Install();
