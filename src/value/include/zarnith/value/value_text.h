// The text of a value as string() makes it, and the native toString of plain structs.
#pragma once

#include <cstdint>

#include "zarnith/value/routine.h"

struct RValue;
class QVObjectBase;
struct json_object;

// Growable, always zero-terminated text.
struct SValueText {
    char* m_start = nullptr;
    char* m_pos = nullptr;
    std::int32_t m_capacity = 0;
};
void ValueText_Append(SValueText* text, const char* bytes);
void ValueText_Free(SValueText* text);

// Frees the text when the scope ends, also when a raised error unwinds through a conversion
// that runs script code (toString, getters).
struct SValueTextScope {
    SValueText* m_text;
    ~SValueTextScope() { ValueText_Free(m_text); }
};

// Arrays and structs inside each other are walked on a stack of their own, up to VALUE_MAX_DEPTH
// levels (then the depth error is raised); a toString other than the plain structs' runs on the
// native stack, and one that finds too little of it left raises the depth error too.
void RValue_AppendAsString(SValueText* text, const RValue* v);
ZARNITH_ROUTINE(JS_StructToString);

// Depth of containers being printed; while above zero strings are printed in double quotes.
extern int g_TextQuoteDepth;

// One JSON object with an entry per member of the struct's member map, skipping unset members
// and methods; each member's value as Value_ToJsonObject converts it.
json_object* Struct_ToJsonObject(QVObjectBase* object);
// The JSON model of a plain value (null for kinds without one): numbers, int32 and references,
// int64 (as int, double or an "@i64@%llx$i64$" text), booleans, strings, pointers (their address
// as text), arrays and structs; an array or struct being converted further up gives null.
// Nested data structures are the files layer's (JSON_FromValue). Deeper than VALUE_MAX_DEPTH
// raises the depth error.
json_object* Value_ToJsonObject(const RValue* value);
// Releases a JSON model however deep it is (json_object_put recurses once per level).
void Value_FreeJson(json_object* json);
