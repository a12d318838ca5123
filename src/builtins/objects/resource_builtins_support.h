// What the resource group's files share: their builtin tables, in registration order, the way a
// builtin hands back an array, and every builtin's argument readers and result setters.
#pragma once

#include <cstdint>
#include <span>

#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"

class CInstance;

struct SResourceBuiltin {
    const char* name;
    std::int32_t argc;  // -1: any number
    TRoutine routine;   // null: registered as not available yet
    bool layerOnly;     // registered only when rooms have layers
};

// Object types, paths, time-lines and rooms (resource_asset_builtins.cpp).
std::span<const SResourceBuiltin> Resource_PathBuiltins();
std::span<const SResourceBuiltin> Resource_TimeLineBuiltins();
std::span<const SResourceBuiltin> Resource_ObjectBuiltins();
std::span<const SResourceBuiltin> Resource_RoomBuiltins();

// Sequences, tracks, keyframes and animation curves (resource_sequence_builtins.cpp).
std::span<const SResourceBuiltin> Resource_SequenceBuiltins();

// Effect instances and layer effects (resource_effect_builtins.cpp).
std::span<const SResourceBuiltin> Resource_EffectBuiltins();

// Fonts by index (resource_font_builtins.cpp).
std::span<const SResourceBuiltin> Resource_FontBuiltins();

// Sprites by index (resource_sprite_builtins.cpp).
std::span<const SResourceBuiltin> Resource_SpriteBuiltins();
// Texture pages by id or group name (resource_sprite_builtins.cpp).
void F_TextureIsReady(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TexturePrefetch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureFlush(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureDebugMessages(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Texture groups by name (resource_texture_group_builtins.cpp).
void F_TextureGroupGetTextures(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupGetSprites(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupGetFonts(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupGetTilesets(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupLoad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupUnload(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupGetStatus(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TextureGroupSetMode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Makes result a new empty array.
void Resource_MakeArray(RValue& result);
// Appends a copy of the value to the array in result.
void Resource_Append(RValue& result, const RValue& value);
