// JSON texts as script values: the parse every JSON reader shares (the JSON builtins, effect
// definitions) and the conversion to structs, arrays and scalars.
#pragma once

struct RValue;
struct json_object;

// Parses a whole text: true with the model (null for the literal null) when the text is one
// JSON value with nothing but white space after it.
bool JSON_Parse(const char* text, json_object** out);
// The value mapping used by "json_parse": objects become structs, arrays arrays, the rest as
// JSON_ScalarToValue. out holds nothing before.
void JSON_ToValue(json_object* json, RValue* out);
// null (a null pointer, or undefined in a list), booleans and numbers as reals, strings as strings
// except the "@i64@...$i64$" form of an int64.
RValue JSON_ScalarToValue(json_object* json, bool inList);
