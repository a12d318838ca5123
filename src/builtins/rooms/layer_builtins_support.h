// What the layer builtins share: the routine signature, the count check and the lookups of a
// layer or element argument in the target room.
#pragma once

#include <cstdint>

#include "zarnith/rooms/layers.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/routine.h"

class CInstance;

#define LAYER_ROUTINE(name)                                                                           \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self,                     \
              [[maybe_unused]] CInstance* other, [[maybe_unused]] std::int32_t argc,                 \
              [[maybe_unused]] RValue* args)

namespace layerbuiltins {

// False after raising "<name>() - wrong number of arguments" when argc is not n.
bool CountIs(std::int32_t argc, std::int32_t n, const char* name);

// A layer argument: by name when it is a string (case ignored), otherwise by id. Null when it
// was not passed or is not in the room.
CLayer* FindLayer(CRoom* room, std::int32_t argc, RValue* args, int index);

// The layer of argument 0; when missing, raises the message (a builtin that makes something on
// the layer) or prints it on the main console, and answers null.
CLayer* FindLayerOrRaise(CRoom* room, std::int32_t argc, RValue* args, const char* message);
CLayer* FindLayerOrSay(CRoom* room, std::int32_t argc, RValue* args, const char* line);

// The element of the id in argument 0 when it is of that kind, else null.
CLayerElementBase* FindElement(CRoom* room, std::int32_t argc, RValue* args, eLayerElementType kind);

// An array of numbers, in order; an empty list gives an empty array.
void SetIdArray(RValue& result, const std::int32_t* ids, std::int32_t count);

// The background and sprite element builtins, in registration order.
struct SLayerEntry {
    const char* name;
    TRoutine routine;  // null: registered as not available yet
    std::int32_t argc;
};
extern const SLayerEntry kBackgroundEntries[];
extern const int kBackgroundEntryCount;
extern const SLayerEntry kSpriteEntries[];
extern const int kSpriteEntryCount;

}  // namespace layerbuiltins
