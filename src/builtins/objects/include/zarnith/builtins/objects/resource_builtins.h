// The resource builtin group: assets of every kind looked up by name, scripts and builtins run
// by function index, asset tags, and the builtins that query and edit sprites, texture pages,
// fonts, object types, paths, rooms and time-lines, and the sequence, animation-curve and effect
// builtins.
#pragma once

#include <cstdint>

// Registers the group's names in their fixed order; layer-mode names only in layer mode. Also
// hands the asset lookups to the code constants and the tag registry.
void Resource_InitFunctions();

// The first asset with this name, trying object, sprite, sound, background (tileset in layer
// mode), path, font, time-line, script (100000 + index), room, shader, sequence and animation
// curve in that order; -1 with *kind untouched when none has it.
std::int32_t Asset_GetIndexAndType(const char* name, std::int32_t* kind);
// The name of an existing asset of that kind, null for none or an unknown kind.
const char* Asset_GetName(std::int32_t index, std::int32_t kind);

// Marks the box of every instance of the current room (active or deactivated) that shows this
// sprite out of date, after the sprite's origin, box or frames changed.
void Sprite_InvalidateInstanceBBoxes(std::int32_t sprite);

// Image downloads for run-time sprites. Sprite_StartDownload is what the sprite table's
// download hook holds once the group is registered; Sprite_OnImageLoaded and
// Sprite_FreeAddRequest are the completion callback (the Image Loaded event, the result map's handle
// in *mapIndex) and the deleter of the request record; Sprite_FreeRequestOf is that deleter as the
// request's clean-up callback (null allowed).
class HTTP_REQ_CONTEXT;
struct SSpriteAddRequest;
std::int32_t Sprite_OnImageLoaded(HTTP_REQ_CONTEXT* request, void* user, std::int32_t* mapIndex);
void Sprite_FreeAddRequest(void* user);
void Sprite_FreeRequestOf(HTTP_REQ_CONTEXT* record);
void Sprite_StartDownload(const char* url, SSpriteAddRequest* request);

// The texture debug level ("texture_debug_messages") lives with the graphics core
// (texture_groups.h), whose back ends print the lines.
