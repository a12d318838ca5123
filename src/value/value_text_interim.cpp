// Interim value text: the number, string, integer and container forms that the object code
// needs to print members. The full conversions (number text, visited set shared with the
// JSON writer) replace this file.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/value_text.h"
#include "zarnith/value/variable_names.h"

namespace {

// Strings are printed in quotes only while this is above zero, that is, inside a container: the
// string a alone prints as a, but as an array element it prints as "a".
std::int32_t g_quoteDepth = 0;
// The containers being printed right now, outermost first. It is a path and not a history: an
// array held twice side by side prints in full both times, and only one met inside itself gives
// the warning.
std::vector<const void*> g_visited;

bool Visited(const void* p) {
    for (const void* v : g_visited)
        if (v == p) return true;
    return false;
}

struct QuoteScope {
    QuoteScope() { ++g_quoteDepth; }
    ~QuoteScope() { --g_quoteDepth; }
};

// Removes whatever is last on the path, so these scopes must end in the reverse order of their
// start. Keeping them as block locals ensures that, on an early break as well.
struct VisitScope {
    explicit VisitScope(const void* p) { g_visited.push_back(p); }
    ~VisitScope() { g_visited.pop_back(); }
};

void AppendNumber(SValueText* text, double d) {
    char work[512];
    if (std::isnan(d)) {
        ValueText_Append(text, "NaN");
        return;
    }
    if (std::isinf(d)) {
        ValueText_Append(text, d < 0 ? "-inf" : "inf");
        return;
    }
    // The range test has to stand before the cast, because converting a double outside the int64
    // range is undefined behaviour. Values beyond the range take the two-decimal form.
    if (d > -9223372036854775808.0 && d < 9223372036854775808.0 && d == static_cast<double>(static_cast<std::int64_t>(d)))
        std::snprintf(work, sizeof(work), "%" PRId64, static_cast<std::int64_t>(d));
    else
        std::snprintf(work, sizeof(work), "%.2f", d);
    ValueText_Append(text, work);
}

}  // namespace

// Keeps the text null-terminated after each append, with m_pos on the terminator so that the next
// append overwrites it. The bytes must be a non-null, terminated string.
void ValueText_Append(SValueText* text, const char* bytes) {
    std::size_t n = std::strlen(bytes);
    std::size_t used = text->m_start ? static_cast<std::size_t>(text->m_pos - text->m_start) : 0;
    if (!text->m_start || used + n + 1 > static_cast<std::size_t>(text->m_capacity)) {
        // Doubles the capacity, or takes the exact need if that is larger: with capacity 16, 10
        // bytes used and 30 to add, the choice is between 32 and 41, so 41.
        std::size_t capacity = std::max<std::size_t>(static_cast<std::size_t>(text->m_capacity) * 2, used + n + 1);
        text->m_start = static_cast<char*>(MEM_REALLOC(text->m_start, capacity));
        text->m_capacity = static_cast<std::int32_t>(capacity);
        // The block may have moved, so the write position is rebuilt from the offset saved before
        // the reallocation.
        text->m_pos = text->m_start + used;
    }
    std::memcpy(text->m_pos, bytes, n + 1);
    text->m_pos += n;
}

void ValueText_Free(SValueText* text) {
    if (text->m_start) MEM_FREE(text->m_start);
    *text = SValueText{};
}

void RValue_AppendAsString(SValueText* text, const RValue* v) {
    char work[64];
    switch (v->kind & RVALUE_KIND_MASK) {
        case eRValueKind_number: AppendNumber(text, v->val); break;
        case eRValueKind_string:
            if (const char* s = RValue_GetString(v)) {
                if (g_quoteDepth > 0) ValueText_Append(text, "\"");
                ValueText_Append(text, s);
                if (g_quoteDepth > 0) ValueText_Append(text, "\"");
            }
            break;
        case eRValueKind_array: {
            QuoteScope quote;
            RefDynamicArrayOfRValue* array = v->pArray;
            // A null array gives the same text as a recursive one. The warning carries its own
            // quotes, as it is appended directly and not as a string value.
            if (!array || Visited(array)) {
                ValueText_Append(text, "\"Warning: recursive array found\"");
                break;
            }
            VisitScope visit(array);
            // The brackets bring their own spaces, so an empty array prints with two spaces
            // between them.
            ValueText_Append(text, "[ ");
            for (std::int32_t i = 0; i < array->m_length; ++i) {
                if (i) ValueText_Append(text, ",");
                RValue element = RValue_Undefined();
                RValue holder = *v;
                Array_AccessElement(&element, &holder, nullptr, i, false, false);
                RValue_AppendAsString(text, &element);
                RValue_Free(&element);
            }
            ValueText_Append(text, " ]");
            break;
        }
        case eRValueKind_ptr:
            if (!v->ptr) {
                ValueText_Append(text, "null");
            } else {
                std::snprintf(work, sizeof(work), "%p", v->ptr);
                ValueText_Append(text, work);
            }
            break;
        case eRValueKind_undefined: ValueText_Append(text, "undefined"); break;
        case eRValueKind_object: {
            QVObjectBase* object = v->pObj;
            if (!object) {
                ValueText_Append(text, "null");
                break;
            }
            QuoteScope quote;
            if (Visited(object)) {
                ValueText_Append(text, "\"Warning: recursive struct found\"");
                break;
            }
            // The object stays on the path while its toString runs, and the quote depth stays
            // raised. A method that prints through these functions again therefore quotes its
            // strings and detects a reference back to this object.
            VisitScope visit(object);
            RValue method;
            JS_GetProperty(object, &method, "toString");
            RValue result = RValue_Undefined();
            // The returned text goes in without quotes. If the call does not end with eCall_Ok, or
            // its result has no string, nothing is appended.
            if (JS_CallValue(object, &result, &method, 0, nullptr) == eCall_Ok) {
                if (const char* s = RValue_GetString(&result)) ValueText_Append(text, s);
            }
            RValue_Free(&result);
            break;
        }
        case eRValueKind_int32:
            std::snprintf(work, sizeof(work), "%d", v->v32);
            ValueText_Append(text, work);
            break;
        case eRValueKind_int64:
            std::snprintf(work, sizeof(work), "%" PRId64, v->v64);
            ValueText_Append(text, work);
            break;
        case eRValueKind_ref:
            std::snprintf(work, sizeof(work), "ref %d", v->v32);
            ValueText_Append(text, work);
            break;
        case eRValueKind_bool: ValueText_Append(text, v->val != 0.0 ? "1" : "0"); break;
        case eRValueKind_unset: Error_Raise("STRING argument is unset"); break;
        default: break;
    }
}

// Builds text such as { a : 1, b : 2 } from the members. It raises neither the quote depth nor the
// visited path itself; both are as the caller left them, so string members are quoted only when a
// container is already being printed.
void JS_StructToString(RValue& result, CInstance* self, CInstance*, std::int32_t, RValue*) {
    QVObjectBase* object = AsObject(self);
    SValueText text;
    ValueText_Append(&text, "{ ");
    bool first = true;
    if (object && object->m_members) {
        object->m_members->ForEach([&](std::int32_t id, RValue* cell) {
            if ((cell->kind & RVALUE_KIND_MASK) == eRValueKind_unset) return;
            if (!first) ValueText_Append(&text, ", ");
            // Cleared only once a member is really printed, so skipped unset members leave no
            // stray comma.
            first = false;
            ValueText_Append(&text, Variable_GetName(id));
            ValueText_Append(&text, " : ");
            if ((cell->kind & RVALUE_KIND_MASK) == eRValueKind_undefined) {
                ValueText_Append(&text, "undefined");
            } else if (cell->kind == eRValueKind_object && Visited(cell->pObj)) {
                ValueText_Append(&text, "\"Warning: recursive struct found\"");
            } else {
                RValue value = RValue_Undefined();
                Array_AccessElement(&value, cell, object, ARRAY_INDEX_NONE, false, false);
                RValue_AppendAsString(&text, &value);
                RValue_Free(&value);
            }
        });
    }
    ValueText_Append(&text, " }");
    RValue_SetString(&result, text.m_start);
    ValueText_Free(&text);
}
