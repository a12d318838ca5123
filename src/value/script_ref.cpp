/*
 * Makes the function objects scripts hold and works out what a script value refers to when it is
 * called. New function objects share one prototype, built on first request, which supplies their
 * toString. Function_ResolveCallable takes either such an object or a number, and for a number it
 * consults the hooks in g_registry, so a hook that is null leaves its range of numbers unresolved.
 */
#include "zarnith/value/script_ref.h"

#include <string>

#include "zarnith/value/collector.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/property.h"

namespace {

QVObjectBase* g_functionPrototype = nullptr;
SFunctionRegistryHooks g_registry;

// "function", then a space and the name when the function has one.
ZARNITH_ROUTINE(FunctionToString) {
    QVObjectBase* object = AsObject(self);
    std::string text = "function";
    // The kind is checked before the cast; a self of another kind still gives the bare word.
    if (object && object->m_kind == OBJECT_KIND_SCRIPTREF) {
        const char* name = static_cast<CScriptRef*>(object)->m_name;
        if (name && *name) {
            text += ' ';
            text += name;
        }
    }
    RValue_SetString(&result, text.c_str());
}

}  // namespace

QVObjectBase* ScriptRef_GetSharedPrototype() {
    if (!g_functionPrototype) {
        // Stored before its toString function is made: that function takes this prototype.
        QVObjectBase* prototype = RValue_NewStruct();
        g_functionPrototype = prototype;
        prototype->m_flags |= eObjectFlag_Extensible;
        prototype->m_className = "[[Method]]";
        prototype->AddObject("toString", JS_CreateBuiltinFunction(FunctionToString, 0, false),
                             eRValueFlag_Configurable | eRValueFlag_Writable);
        prototype->m_getOwnProperty = JS_OrdinaryGetOwnProperty;
        ObjectContainer_Add(prototype);
    }
    return g_functionPrototype;
}

// Frees nothing: the next request builds a new prototype, while functions made earlier keep the
// old pointer in m_prototype.
void ScriptRef_ForgetSharedPrototype() { g_functionPrototype = nullptr; }

CScriptRef::CScriptRef(std::uint32_t slotCount, std::uint32_t defaultMemberKind)
    : QVObjectBase(slotCount, defaultMemberKind), m_staticValue(RValue_Unset()), m_boundSelf(RValue_Unset()) {
    m_kind = OBJECT_KIND_SCRIPTREF;
    // The first construction builds the prototype here, and with it the toString function, before
    // this object is registered.
    m_prototype = ScriptRef_GetSharedPrototype();
    RegisterWithCollector();
}

CScriptRef::~CScriptRef() {
    RValue_Free(&m_staticValue);
    RValue_Free(&m_boundSelf);
}

CScriptRef* RValue_NewScriptRef() { return new CScriptRef(0, eRValueKind_unset); }

void Function_SetRegistryHooks(const SFunctionRegistryHooks& hooks) { g_registry = hooks; }

// The result is reset first, so a false return leaves nothing from an earlier call in it.
bool Function_ResolveCallable(const RValue* value, SCallable* out) {
    *out = SCallable{};
    switch (value->kind & RVALUE_KIND_MASK) {
        case eRValueKind_object:
            if (value->pObj && value->pObj->m_kind == OBJECT_KIND_SCRIPTREF) {
                out->m_function = static_cast<CScriptRef*>(value->pObj);
                return true;
            }
            return false;
        case eRValueKind_number:
        case eRValueKind_bool:
        case eRValueKind_int32:
        case eRValueKind_int64: {
            std::int64_t index;
            switch (value->kind & RVALUE_KIND_MASK) {
                case eRValueKind_int32: index = value->v32; break;
                // Keeps the low 32 bits, so 4294967301 is looked up as 5.
                case eRValueKind_int64: index = static_cast<std::int32_t>(value->v64); break;
                default: {
                    double d = value->val;
                    // Range is tested before the cast, which is undefined for values that do not
                    // fit. 3.7 becomes 3; NaN fails both comparisons and becomes INT32_MIN, which
                    // matches neither range below.
                    index = (d > -2147483649.0 && d < 2147483648.0) ? static_cast<std::int32_t>(d) : INT32_MIN;
                    break;
                }
            }
            std::int32_t builtins = g_registry.m_builtinCount ? g_registry.m_builtinCount() : 0;
            if (index >= 0 && index < builtins) {
                out->m_builtinIndex = static_cast<std::int32_t>(index);
                return true;
            }
            // Script numbers start at 100000, so 100007 asks the hook for script 7. Numbers
            // between the builtin count and 100000 resolve to nothing.
            if (index >= 100000 && g_registry.m_scriptGet) {
                out->m_script = g_registry.m_scriptGet(static_cast<std::int32_t>(index - 100000));
                return out->m_script != nullptr;
            }
            return false;
        }
        default:
            return false;
    }
}
