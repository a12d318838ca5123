#include "zarnith/value/value_text.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <json-c/json.h>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/property.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/value/visited_set.h"
#include "truncation.h"

int g_TextQuoteDepth = 0;

namespace {

int g_PrintDepth = 0;

constexpr char kRecursiveArray[] = "\"Warning: recursive array found\"";
constexpr char kRecursiveStruct[] = "\"Warning: recursive struct found\"";

// Depth counters must come back down when a raised error unwinds through a nested print.
struct SDepthGuard {
    explicit SDepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~SDepthGuard() { --m_depth; }
    int& m_depth;
};

// A temporary value released when the scope ends, also when a raised error unwinds.
struct STempValue {
    RValue value = RValue_Undefined();
    ~STempValue() { RValue_Free(&value); }
};

void AppendBytes(SValueText* text, const char* bytes, std::size_t length) {
    const std::size_t used = text->m_start ? static_cast<std::size_t>(text->m_pos - text->m_start) : 0;
    const std::size_t capacity = static_cast<std::size_t>(text->m_capacity);
    if (!text->m_start || used + length + 1 > capacity) {
        std::size_t grown = capacity * 2;
        if (grown < used + length + 1) grown = used + length + 1;
        text->m_start = static_cast<char*>(MEM_REALLOC(text->m_start, grown));
        text->m_pos = text->m_start + used;
        text->m_capacity = static_cast<std::int32_t>(grown);
    }
    std::memcpy(text->m_pos, bytes, length);
    text->m_pos += length;
    *text->m_pos = '\0';
}

void AppendNumber(SValueText* text, double d) {
    if (std::isnan(d)) {
        AppendBytes(text, "NaN", 3);
        return;
    }
    if (std::isinf(d)) {
        if (d < 0) AppendBytes(text, "-inf", 4);
        else AppendBytes(text, "inf", 3);
        return;
    }
    char digits[512];
    std::to_chars_result r;
    const std::int64_t t = Value_TruncToInt64(d);
    // Magnitudes of 2^63 and more never equal their truncation and print with decimals.
    if (std::fabs(d) < 9223372036854775808.0 && d == static_cast<double>(t))
        r = std::to_chars(digits, digits + sizeof digits, t);
    else
        r = std::to_chars(digits, digits + sizeof digits, d, std::chars_format::fixed, 2);
    AppendBytes(text, digits, static_cast<std::size_t>(r.ptr - digits));
}

bool HoldsFunctionObject(const RValue* v) {
    return RValue_Kind(*v) == eRValueKind_object && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

void AppendArray(SValueText* text, const RValue* value) {
    SDepthGuard quoting(g_TextQuoteDepth);
    RefDynamicArrayOfRValue* array = value->pArray;
    if (!array || VisitedSet_Contains(array)) {
        AppendBytes(text, kRecursiveArray, sizeof kRecursiveArray - 1);
        return;
    }
    const int index = VisitedSet_Add(array);
    AppendBytes(text, "[ ", 2);
    // The length is read again each time: an element's getter may change the array.
    for (std::int32_t i = 0; i < array->m_length; ++i) {
        if (i > 0) AppendBytes(text, ",", 1);
        STempValue element;
        Array_AccessElement(&element.value, const_cast<RValue*>(value), nullptr, i, false, false);
        RValue_AppendAsString(text, &element.value);
    }
    AppendBytes(text, " ]", 2);
    VisitedSet_Remove(index, array);
}

void AppendObject(SValueText* text, const RValue* value) {
    QVObjectBase* object = value->pObj;
    if (!object) {
        AppendBytes(text, "null", 4);
        return;
    }
    SDepthGuard quoting(g_TextQuoteDepth);
    if (VisitedSet_Contains(object)) {
        AppendBytes(text, kRecursiveStruct, sizeof kRecursiveStruct - 1);
        return;
    }
    const int index = VisitedSet_Add(object);
    RValue toString = RValue_Unset();
    JS_GetProperty(object, &toString, "toString");  // raw copy, no reference taken
    if (HoldsFunctionObject(&toString)) {
        STempValue result;
        JS_CallValue(object, &result.value, &toString, 0, nullptr);
        if (RValue_Kind(result.value) == eRValueKind_string) {
            const char* s = RValue_GetString(&result.value);
            if (s) AppendBytes(text, s, std::strlen(s));
        }
    }
    VisitedSet_Remove(index, object);
}

// The member in one bucket of the member map, in the map's slot order. The map is read afresh
// for every bucket: a getter run while printing may add members and rehash it.
RValue* MemberAt(QVObjectBase* object, std::int32_t bucket, std::int32_t* id) {
    const auto& entry = object->m_members->m_elements[bucket];
    if (!entry.hash) return nullptr;
    *id = entry.k;
    return entry.v;
}

}  // namespace

void ValueText_Append(SValueText* text, const char* bytes) {
    if (bytes) AppendBytes(text, bytes, std::strlen(bytes));
}

void ValueText_Free(SValueText* text) {
    MEM_FREE(text->m_start);
    text->m_start = text->m_pos = nullptr;
    text->m_capacity = 0;
}

void RValue_AppendAsString(SValueText* text, const RValue* value) {
    if (g_PrintDepth == 0) VisitedSet_Clear();
    SDepthGuard printing(g_PrintDepth);
    char small[64];
    switch (RValue_Kind(*value)) {
        case eRValueKind_number:
            AppendNumber(text, value->val);
            return;
        case eRValueKind_string: {
            const char* s = RValue_GetString(value);
            if (!s) return;
            if (g_TextQuoteDepth > 0) AppendBytes(text, "\"", 1);
            AppendBytes(text, s, std::strlen(s));
            if (g_TextQuoteDepth > 0) AppendBytes(text, "\"", 1);
            return;
        }
        case eRValueKind_array:
            AppendArray(text, value);
            return;
        case eRValueKind_ptr:
            if (!value->ptr) {
                AppendBytes(text, "null", 4);
                return;
            }
            std::snprintf(small, sizeof small, "%p", value->ptr);
            break;
        case eRValueKind_undefined:
            AppendBytes(text, "undefined", 9);
            return;
        case eRValueKind_object:
            AppendObject(text, value);
            return;
        case eRValueKind_int32:
            std::snprintf(small, sizeof small, "%d", value->v32);
            break;
        case eRValueKind_int64:
            std::snprintf(small, sizeof small, "%lld", static_cast<long long>(value->v64));
            break;
        case eRValueKind_ref:
            std::snprintf(small, sizeof small, "ref %d", value->v32);
            break;
        case eRValueKind_bool:
            AppendBytes(text, value->val != 0.0 ? "1" : "0", 1);
            return;
        case eRValueKind_unset:
            Error_Raise("STRING argument is unset");
            return;
        default:  // null, vec3, vec4, vec44, accessor, iterator print nothing
            return;
    }
    AppendBytes(text, small, std::strlen(small));
}

ZARNITH_ROUTINE(JS_StructToString) {
    QVObjectBase* object = AsObject(self);
    SValueText text{};
    SValueTextScope release{&text};
    AppendBytes(&text, "{ ", 2);
    bool first = true;
    for (std::int32_t bucket = 0; object && object->m_members && bucket < object->m_members->m_curSize; ++bucket) {
        std::int32_t id = 0;
        RValue* cell = MemberAt(object, bucket, &id);
        if (!cell) continue;
        if (RValue_Kind(*cell) == eRValueKind_unset) continue;
        if (!first) AppendBytes(&text, ", ", 2);
        first = false;
        ValueText_Append(&text, Variable_GetName(id));
        AppendBytes(&text, " : ", 3);
        if (RValue_Kind(*cell) == eRValueKind_undefined) {
            AppendBytes(&text, "undefined", 9);
        } else if (cell->kind == eRValueKind_object && VisitedSet_Contains(cell->pObj)) {
            AppendBytes(&text, kRecursiveStruct, sizeof kRecursiveStruct - 1);
        } else {
            STempValue member;
            Array_AccessElement(&member.value, cell, object, ARRAY_INDEX_NONE, false, false);
            SValueText memberText{};
            SValueTextScope releaseMember{&memberText};
            memberText.m_start = memberText.m_pos = static_cast<char*>(MEM_ALLOC(256));
            memberText.m_capacity = 256;
            RValue_AppendAsString(&memberText, &member.value);
            AppendBytes(&text, memberText.m_start, static_cast<std::size_t>(memberText.m_pos - memberText.m_start));
        }
    }
    AppendBytes(&text, " }", 2);
    RValue_CreateString(&result, text.m_start);
}

namespace {

// Integers that fit 32 bits (all but the two extremes) as ints, others as doubles when a double
// holds them exactly, the rest as their bits in a marked text that the reader turns back.
json_object* Int64ToJson(std::int64_t v) {
    if (v >= -2147483647LL && v <= 2147483646LL) return json_object_new_int(static_cast<std::int32_t>(v));
    const double d = static_cast<double>(v);
    // 2^63 itself does not convert back.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == v)
        return json_object_new_double(d);
    char text[64];
    std::snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(v));
    return json_object_new_string(text);
}

}  // namespace

json_object* Value_ToJsonObject(const RValue* value) {
    switch (RValue_Kind(*value)) {
        case eRValueKind_number:
            return json_object_new_double(value->val);
        case eRValueKind_int32:
        case eRValueKind_ref:
            return json_object_new_int(value->v32);
        case eRValueKind_int64:
            return Int64ToJson(value->v64);
        case eRValueKind_bool:
            return json_object_new_boolean(value->val != 0.0);  // NaN is true
        case eRValueKind_string: {
            const char* s = RValue_GetString(value);
            return json_object_new_string(s ? s : "");
        }
        case eRValueKind_array:
            return VisitedSet_Visit(value->pArray, [](RefDynamicArrayOfRValue* array) {
                json_object* list = json_object_new_array();
                for (std::int32_t i = 0; i < array->m_length; ++i)
                    json_object_array_add(list, Value_ToJsonObject(&array->m_elements[i]));
                return list;
            });
        case eRValueKind_object:
            return VisitedSet_Visit(value->pObj, Struct_ToJsonObject);
        case eRValueKind_ptr: {
            if (!value->ptr) return nullptr;
            char text[32];
            std::snprintf(text, sizeof text, "%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(value->ptr));
            return json_object_new_string(text);
        }
        default:  // undefined, vec3, vec4, vec44, accessor, null, iterator
            return nullptr;
    }
}

json_object* Struct_ToJsonObject(QVObjectBase* object) {
    json_object* json = json_object_new_object();
    for (std::int32_t bucket = 0; object && object->m_members && bucket < object->m_members->m_curSize; ++bucket) {
        std::int32_t id = 0;
        RValue* cell = MemberAt(object, bucket, &id);
        if (!cell) continue;
        if (RValue_Kind(*cell) == eRValueKind_unset || HoldsFunctionObject(cell)) continue;
        json_object_object_add(json, Variable_GetName(id), Value_ToJsonObject(cell));
    }
    return json;
}
