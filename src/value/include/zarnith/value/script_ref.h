// Function objects: a script, a native builtin or a compiled-form function held as a value,
// optionally with a bound self (a method) and the static struct of its code.
#pragma once

#include <cstdint>

#include "zarnith/value/object.h"
#include "zarnith/value/routine.h"

class CScript;

// (function object, value) -> 0 not an instance, 1 an instance, 2 the function has no prototype.
using THasInstanceHook = std::int32_t (*)(QVObjectBase* function, const RValue* value);
// Makes the object a constructor call starts from.
using TConstructHook = void (*)(RValue* result);

class CScriptRef : public QVObjectBase {
public:
    CScriptRef(std::uint32_t slotCount, std::uint32_t defaultMemberKind);
    ~CScriptRef() override;

    CScript* m_script = nullptr;
    TRoutine m_nativeFunction = nullptr;
    TCompiledRoutine m_compiledFunction = nullptr;
    RValue m_staticValue;  // unset until the code has statics
    RValue m_boundSelf;    // unset unless a method
    QVObjectBase* m_newPrototype = nullptr;  // prototype of objects made with new
    THasInstanceHook m_hasInstance = nullptr;
    TConstructHook m_construct = nullptr;
    const char* m_name = nullptr;
};

// A new function object (registered, with the shared function prototype).
CScriptRef* RValue_NewScriptRef();
// The prototype shared by function objects ("[[Method]]"), made on first use and rooted.
QVObjectBase* ScriptRef_GetSharedPrototype();
// Forgets the shared prototype (the collector's shutdown).
void ScriptRef_ForgetSharedPrototype();

// What a value resolves to when native code wants to call it.
struct SCallable {
    CScriptRef* m_function = nullptr;  // a function object
    std::int32_t m_builtinIndex = -1;  // a builtin function
    CScript* m_script = nullptr;       // a script by index
};
// Resolves an object value holding a function object, or a number naming a builtin
// (below the builtin count) or a script (100000 + index). False for anything else.
bool Function_ResolveCallable(const RValue* value, SCallable* out);

// The registries the resolution consults belong to the virtual machine, which installs them.
struct SFunctionRegistryHooks {
    std::int32_t (*m_builtinCount)() = nullptr;
    CScript* (*m_scriptGet)(std::int32_t index) = nullptr;
};
void Function_SetRegistryHooks(const SFunctionRegistryHooks& hooks);
