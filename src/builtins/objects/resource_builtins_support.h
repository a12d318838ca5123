// What the resource group's files share: their registrars, in registration order, the way a
// builtin hands back an array, and every builtin's argument readers and result setters.
#pragma once

#include <cstdint>
#include <span>

#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"

class CInstance;

// Object types, paths, time-lines and rooms (resource_asset_builtins.cpp).
void ResourcePaths_InitFunctions();
void ResourceTimeLines_InitFunctions();
void ResourceObjects_InitFunctions();
void ResourceRooms_InitFunctions();

// Sequences, tracks, keyframes and animation curves (resource_sequence_builtins.cpp).
void ResourceSequences_InitFunctions();

// Effect instances and layer effects (resource_effect_builtins.cpp).
void ResourceEffects_InitFunctions();

// Fonts by index (resource_font_builtins.cpp).
void ResourceFonts_InitFunctions();

// Sprites by index (resource_sprite_builtins.cpp).
void ResourceSprites_InitFunctions();
// Texture pages by id or group name (resource_sprite_builtins.cpp).
ZARNITH_ROUTINE(F_TextureIsReady);
ZARNITH_ROUTINE(F_TexturePrefetch);
ZARNITH_ROUTINE(F_TextureFlush);
ZARNITH_ROUTINE(F_TextureDebugMessages);

// Texture groups by name (resource_texture_group_builtins.cpp).
ZARNITH_ROUTINE(F_TextureGroupGetTextures);
ZARNITH_ROUTINE(F_TextureGroupGetSprites);
ZARNITH_ROUTINE(F_TextureGroupGetFonts);
ZARNITH_ROUTINE(F_TextureGroupGetTilesets);
ZARNITH_ROUTINE(F_TextureGroupLoad);
ZARNITH_ROUTINE(F_TextureGroupUnload);
ZARNITH_ROUTINE(F_TextureGroupGetStatus);
ZARNITH_ROUTINE(F_TextureGroupSetMode);

// Makes result a new empty array.
void Resource_MakeArray(RValue& result);
// Appends a copy of the value to the array in result.
void Resource_Append(RValue& result, const RValue& value);
