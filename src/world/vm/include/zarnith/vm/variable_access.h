// Reading and writing variables: of one object (its own slots, its instance builtins), of the
// instances a target names, of the global object and of the global scope chain; the
// declared-global flags; the name of an accessed object for error texts; and the global block
// of saved games. The push and pop instructions and some builtins build on these.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/value/rvalue.h"

class CInstance;
class IBuffer;

// Set when a target named no live instance; cleared when a read by target starts.
extern bool g_VariableInstanceNotFound;
// "debug_event" "VMBadRefsIgnore" / "VMBadRefsCrash": targets that cannot be resolved are
// skipped silently while set.
extern bool g_VMBadRefsIgnore;

// write: yield a reference to the element (missing arrays are made); grow: let the array grow.
bool Variable_GetValue(CInstance* object, std::int32_t id, std::int32_t arrayIndex, RValue* out, bool write, bool grow);
bool Variable_GetByTarget(std::int32_t target, std::int32_t id, std::int32_t arrayIndex, RValue* out, bool write,
                          bool grow);
// The first instance a target names that is not destroyed (self, other, global, the room, a
// type with its waiting instances, an id); objects that are not instances always count.
CInstance* Variable_FirstUsableInstance(std::int32_t target, CInstance* self, CInstance* other);
// Variable_GetByTarget for builtins: a failed read raises its error (range, no instance, or
// "Variable Get").
bool Variable_GetByTargetChecked(std::int32_t target, std::int32_t id, std::int32_t arrayIndex, RValue* out);
bool Variable_Global_GetValue(std::int32_t id, std::int32_t arrayIndex, RValue* out, bool write, bool grow);
bool Variable_Scope_GetValue(std::int32_t id, std::int32_t arrayIndex, RValue* out);

bool Variable_SetValue(CInstance* object, std::int32_t id, std::int32_t arrayIndex, RValue* value);
bool Variable_SetByTarget(std::int32_t target, std::int32_t id, std::int32_t arrayIndex, RValue* value);
void Variable_Global_SetValue(std::int32_t id, std::int32_t arrayIndex, RValue* value);
void Variable_Scope_SetValue(std::int32_t id, std::int32_t arrayIndex, RValue* value);
bool Variable_Scope_Delete(std::int32_t id, std::int32_t arrayIndex);

// Declared globals: one byte per user variable id.
void Variable_InitGlobalVarFlags();
void Variable_FreeGlobalVarFlags();
bool Variable_IsGlobalVar(std::int32_t id);
void Variable_SetGlobalVar(std::int32_t id);
std::int32_t Variable_GlobalVarFlagCount();

// The name of the first object the target names: the object type's name for instances,
// "accessor", "function", the class name, "struct"; "<unknown_object>" otherwise.
const char* Variable_GetObjectName(CInstance* self, CInstance* other, std::int32_t target);

// The game's global count (from the variable chunk): the slots a saved game carries.
void Variable_SetGameGlobalCount(std::int32_t count);
// False when a global holds a value the block cannot hold (an array that holds itself or is
// nested too deep); the block is then cut short.
bool Variable_Global_Serialise(IBuffer* buffer);
// The same block read without applying it (a saved game applies its blocks only once all of
// them have been read), then applied.
struct SSavedGlobals {
    std::vector<RValue> values;        // the game's global slots
    std::vector<std::uint8_t> flags;   // the declared-global flags
    SSavedGlobals() = default;
    SSavedGlobals(const SSavedGlobals&) = delete;
    SSavedGlobals& operator=(const SSavedGlobals&) = delete;
    ~SSavedGlobals();
};
bool Variable_Global_Read(IBuffer* buffer, SSavedGlobals* saved);
void Variable_Global_Apply(const SSavedGlobals& saved);
