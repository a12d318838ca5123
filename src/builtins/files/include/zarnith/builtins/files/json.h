// JSON in both styles games use: data structures (a ds_map with nested maps and lists, marked in
// the kind word) and plain values (structs, arrays, numbers, strings). json-c holds the object
// model and parses; the text written is this runtime's own format.
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/files/json_value.h"  // JSON_Parse, JSON_ToValue

struct RValue;
struct json_object;
class CDS_Map;

// The JSON model of a value (null for values without one); nested maps and lists by their
// marks, containers already being converted further up give null.
json_object* JSON_FromValue(const RValue* value);
// An object of every entry of the map in the map's order (keys as text); the map itself is not
// marked as being converted.
json_object* JSON_FromMap(CDS_Map* map);
// The writer's text of a model (null writes null).
std::string JSON_WriteText(json_object* json);

// New maps and lists filled from a JSON object or array (nested ones marked); their handles.
std::int32_t JSON_ToNewMap(json_object* object);
std::int32_t JSON_ToNewList(json_object* array);
void JSON_FillMap(json_object* object, CDS_Map* map);

// For the secure map files: the map's JSON text into *text (a memory-manager block, the old one
// freed) when the handle names a live map, else *text stays.
void JSON_MapToText(std::int32_t map, char** text);
// Parses text that is a JSON object: with a negative handle into a new map (its handle),
// otherwise into the existing map (-1). Anything else gives -1.
std::int32_t JSON_TextToMap(const char* text, std::int32_t map);
// For queued callbacks: a null text gives undefined and true; otherwise the value mapping and
// true, or false when the text is not JSON or is the literal null.
bool JSON_TextToValue(RValue* out, const char* text);
