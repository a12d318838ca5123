/*
 * Turns JSON text into runtime values by way of a json-c tree. JSON_Parse accepts a text holding
 * one complete value and gives its caller a tree to release with json_object_put. JSON_ToValue
 * walks such a tree recursively, building structs and arrays itself and leaving scalars to
 * JSON_ScalarToValue. An int64 may arrive as a marked text, so a JSON string does not necessarily
 * come back as a string.
 */
#include "zarnith/files/json_value.h"

#include <json-c/json.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zarnith/value/array.h"
#include "zarnith/value/object.h"
#include "zarnith/value/plain_struct.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/rvalue.h"

namespace {

// "@i64@" hex digits "$i64$": the int64 a writer stored as text.
bool ReadInt64Text(const char* s, std::size_t length, std::int64_t* out) {
    // The two markers take 10 characters, so a longer text has at least one digit, and s + length
    // - 5 stays inside it. "@i64@ff$i64$" has length 12 and gives 255.
    if (length <= 10 || std::strncmp(s, "@i64@", 5) != 0 || std::strcmp(s + length - 5, "$i64$") != 0) return false;
    for (std::size_t i = 5; i < length - 5; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    *out = static_cast<std::int64_t>(std::strtoull(s + 5, nullptr, 16));
    return true;
}

}  // namespace

bool JSON_Parse(const char* text, json_object** out) {
    *out = nullptr;
    if (!text) return false;
    const std::size_t length = std::strlen(text);
    // The parser takes an int length, and length + 1 must still fit in it.
    if (length >= INT32_MAX) return false;
    json_tokener* tokener = json_tokener_new();
    if (!tokener) return false;
    // The terminating zero goes in too, so that a number at the end of the text is complete.
    json_object* json = json_tokener_parse_ex(tokener, text, static_cast<int>(length + 1));
    bool ok = json_tokener_get_error(tokener) == json_tokener_success;
    if (ok) {
        // The parser stops after the first value. Only white space may follow, so "1 2" is refused
        // at the 2.
        for (std::size_t i = json_tokener_get_parse_end(tokener); i < length && ok; ++i)
            ok = std::isspace(static_cast<unsigned char>(text[i])) != 0;
    }
    json_tokener_free(tokener);
    if (!ok) {
        json_object_put(json);
        return false;
    }
    *out = json;
    // For the text "null" json-c gives a null pointer, so true together with a null *out is a
    // valid result.
    return true;
}

void JSON_ToValue(json_object* json, RValue* out) {
    switch (json_object_get_type(json)) {
        case json_type_object: {
            QVObjectBase* object = Object_NewPlainStruct();
            object->m_className = "___struct___";
            out->pObj = object;
            out->flags = 0;
            out->kind = eRValueKind_object;
            json_object_object_foreach(json, key, member) {
                RValue v = RValue_Undefined();
                JSON_ToValue(member, &v);
                object->AddRValue(key, &v, eRValueFlag_Default);
                RValue_MakeUndefined(&v);
            }
            return;
        }
        case json_type_array: {
            RValue_CreateArray(out);
            // Elements are stored from the last index down: 2, 1, 0 for three of them. An empty
            // array never enters the loop.
            for (std::size_t i = json_object_array_length(json); i-- > 0;) {
                RValue v = RValue_Undefined();
                JSON_ToValue(json_object_array_get_idx(json, i), &v);
                Array_SetElement(out, &v, nullptr, static_cast<std::int32_t>(i));
                RValue_MakeUndefined(&v);
            }
            return;
        }
        default:
            *out = JSON_ScalarToValue(json, false);
            return;
    }
}

// Null becomes a null pointer value, or undefined when inList is set. Objects and arrays also give
// undefined here.
RValue JSON_ScalarToValue(json_object* json, bool inList) {
    RValue v = RValue_Undefined();
    switch (json_object_get_type(json)) {
        case json_type_null:
            if (!inList) v = RValue_Ptr(nullptr);
            break;
        case json_type_boolean:
            v = RValue_Number(json_object_get_boolean(json) ? 1.0 : 0.0);
            break;
        case json_type_int:
        case json_type_double:
            // Integers pass through a double, so those beyond 2^53 may be rounded:
            // 9007199254740993 becomes 9007199254740992.
            v = RValue_Number(json_object_get_double(json));
            break;
        case json_type_string: {
            std::int64_t n = 0;
            const char* s = json_object_get_string(json);
            if (ReadInt64Text(s, std::strlen(s), &n)) v = RValue_Int64(n);
            else RValue_CreateString(&v, s);
            break;
        }
        default: break;
    }
    return v;
}
