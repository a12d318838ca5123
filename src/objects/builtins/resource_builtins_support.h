// What the resource group's files share: their builtin tables, in registration order, and the
// way a builtin hands back an array.
#pragma once

#include <cstdint>
#include <span>

#include "zarnith/value/rvalue.h"
#include "zarnith/vm/function_registry.h"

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

// Makes result a new empty array.
void Resource_MakeArray(RValue& result);
// Appends a copy of the value to the array in result.
void Resource_Append(RValue& result, const RValue& value);
