// Calls from the interpreter and from native code: the script call inside the running context,
// function and method values (the script runner behind JS_CallFunction, the constructor call,
// binding a function index into a method), code static objects, the with-block instructions,
// the special instructions besides the array references, and the services these take from
// modules built later (extension functions).
#pragma once

#include <cstdint>

struct RValue;
struct VMExec;
class CCode;
class CInstance;
class CScript;
class CScriptRef;
class QVObjectBase;

// Makes result (holding nothing) a method value binding `function` (a function index or a
// function object) to `scope` (undefined or a null object for none, an object, or an instance
// id). Uses the builtin "method" when one is registered.
void VM_MakeMethod(RValue* result, CInstance* self, CInstance* other, const RValue* scope, const RValue* function);
// The same made by the interpreter itself, whatever builtin is registered: function objects of
// builtins, and scripts bound to their scope. args holds the scope and the function, in that order.
void VM_MakeMethodDirect(RValue* result, CInstance* self, CInstance* other, const RValue* args);

// Runs a function object as the constructor of `self` (the new struct), with other, a result
// and argument pointers; returns the call status of JS_CallFunction.
std::int32_t VM_CallConstructor(CScriptRef* function, QVObjectBase* self, QVObjectBase* other, RValue* result,
                                int argc, RValue** args);

// The static struct of a code object, made on first request and kept in the code object.
QVObjectBase* Code_MakeStaticObject(CCode* code);
// The member of a static struct that marks its code's statics as initialised.
constexpr std::int32_t kStaticsInitialisedMember = 99999;

// Installs the script runner of function values, the try machinery and the script lookups
// (the call, with-block and special-instruction handlers are in the instruction table). VM_Init
// calls it.
void VM_InstallCalls();
