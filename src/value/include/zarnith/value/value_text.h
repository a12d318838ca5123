// The text of a value as string() makes it, and the native toString of plain structs.
#pragma once

#include <cstdint>

#include "zarnith/value/routine.h"

struct RValue;

// Growable, always zero-terminated text.
struct SValueText {
    char* m_start = nullptr;
    char* m_pos = nullptr;
    std::int32_t m_capacity = 0;
};
void ValueText_Append(SValueText* text, const char* bytes);
void ValueText_Free(SValueText* text);

void RValue_AppendAsString(SValueText* text, const RValue* v);
void JS_StructToString(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args);
