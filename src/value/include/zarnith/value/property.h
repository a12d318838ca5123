// Property access on script objects: the ordinary property hooks, the walks along the
// prototype chain ([[Get]], [[Put]], CanPut), Arguments objects, "Property" objects through
// which native records publish members, and the constructors of plain structs and builtin
// function objects.
#pragma once

#include <cstdint>

#include "zarnith/value/object.h"
#include "zarnith/value/routine.h"

class CScriptRef;

// Property objects: member-map slots 0 (self record, may be null), 1 (getter), 2 (setter),
// each a ptr value.
QVObjectBase* Property_Create(void* self, TCompiledRoutine getter, TCompiledRoutine setter);
// True when the value's kind word is exactly object and its object is a Property object.
bool RValue_IsProperty(const RValue* v);
// Reads through the getter with the index (ARRAY_INDEX_NONE: no index). The getter's self is
// the property's own record, else self; raises without getter or self.
void Property_Get(QVObjectBase* property, RValue* result, QVObjectBase* self, std::int32_t index);
// Writes through the setter (value, index) the same way.
void Property_Set(QVObjectBase* property, const RValue* value, QVObjectBase* self, std::int32_t index);

// A new plain object (no hooks, no prototype); JS_NewObject and Object_InitPlainStruct finish it.
QVObjectBase* RValue_NewStruct();
// Makes a fresh object a plain struct: extensible, "Object", ordinary hooks, the shared
// "[[Object]]" prototype (made on first use, rooted).
void Object_InitPlainStruct(QVObjectBase* object);
// Forgets the shared struct prototype (the collector's shutdown).
void Object_ForgetSharedPrototype();

// Ordinary hooks.
void JS_OrdinaryGetOwnProperty(QVObjectBase* object, RValue* result, const char* name);
void JS_OrdinaryDelete(QVObjectBase* object, RValue* result, const char* name, bool strict);
std::int32_t JS_OrdinaryDefineOwnProperty(QVObjectBase* object, const char* name, RValue* value, bool strict);
bool JS_SameValueForDefine(const RValue* current, const RValue* value);

// Hooks found on the object or, when it has none, along its prototypes.
TGetOwnPropertyHook JS_FindGetOwnHook(QVObjectBase* object);
TDeletePropertyHook JS_FindDeleteHook(QVObjectBase* object);
TDefineOwnPropertyHook JS_FindDefineHook(QVObjectBase* object);

// [[Get]]: the first own property that is not unset along the chain (raw 16 bytes, no
// reference taken).
void JS_GetProperty(QVObjectBase* object, RValue* result, const char* name);
// [[Get]] with accessors run.
void JS_GetValue(QVObjectBase* object, RValue* result, const char* name);
// The virtual machine's member read: false unless objectValue is an object value; result gets
// a new reference.
bool JS_GetMember(const RValue* objectValue, const char* name, RValue* result);
bool JS_CanPut(QVObjectBase* object, const char* name);
// [[Put]]; a refused strict put raises "NoMessage".
void JS_PutValue(QVObjectBase* object, const RValue* value, const char* name, bool strict);

// Arguments objects: member slot 1 holds the backing object whose dense slots are the
// arguments.
void JS_ArgumentsGet(QVObjectBase* arguments, RValue* result, const char* name);
void JS_ArgumentsPut(QVObjectBase* arguments, const RValue* value, const char* name);
bool JS_IsArgumentsObject(const QVObjectBase* object);

// result becomes a new plain struct (class "Object", ordinary hooks, no prototype).
void JS_NewObject(RValue* result);
// A function object for a native builtin with a "length" member.
CScriptRef* JS_CreateBuiltinFunction(TRoutine function, std::int32_t length, bool constructor);
std::int32_t JS_OrdinaryHasInstance(QVObjectBase* function, const RValue* value);
