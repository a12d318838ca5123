#include "zarnith/value/value_text.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <json-c/json.h>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/platform/stack_memory.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/property.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/value_depth.h"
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

// The member in one bucket of the member map, in the map's slot order. The map is read afresh
// for every bucket: a getter run while printing may add members and rehash it.
RValue* MemberAt(QVObjectBase* object, std::int32_t bucket, std::int32_t* id) {
    const auto& entry = object->m_members->m_elements[bucket];
    if (!entry.hash) return nullptr;
    *id = entry.k;
    return entry.v;
}

bool HasBucket(const QVObjectBase* object, std::int32_t bucket) {
    return object && object->m_members && bucket < object->m_members->m_curSize;
}

// Native stack a toString that is not the plain structs' own must find free before it runs:
// such calls nest on the native stack, and running out ends the walk with the depth error.
constexpr std::int64_t kNativeStackReserve = 256 * 1024;

bool NativeStackLeft() {
    const std::int64_t remaining = platform::NativeStack_Remaining();
    return remaining < 0 || remaining >= kNativeStackReserve;
}

// The printing of arrays and structs inside each other, walked with a stack of its own so that
// a list many thousand structs long prints like a short one. Each frame is an array whose
// elements, or a plain struct whose members (the native toString inlined), are being printed.
class CTextWalk {
public:
    explicit CTextWalk(SValueText* text) : m_text(text), m_quoting(g_TextQuoteDepth) {}
    // A walk stopped by an error leaves the visited set as it found it, for the next walk.
    ~CTextWalk() {
        while (!m_frames.empty()) {
            SFrame& f = m_frames.back();
            if (f.visited >= 0) VisitedSet_Remove(f.visited, f.array ? static_cast<const void*>(f.array) : f.object);
            if (f.owned) RValue_Free(&f.holder);
            m_frames.pop_back();
        }
        g_TextQuoteDepth = m_quoting;
    }

    // The outermost value is the caller's and stays alive: its frame borrows it.
    void Print(const RValue* value) {
        m_borrow = true;
        if (Open(value)) Run();
    }

    // The members of object, as its native toString prints them, at the current quoting depth.
    void PrintMembers(QVObjectBase* object) {
        AppendBytes(m_text, "{ ", 2);
        m_borrow = true;
        PushFrame(nullptr, nullptr, object, -1);
        Run();
    }

private:
    struct SFrame {
        RValue holder;                    // the container, held while its contents print
        RefDynamicArrayOfRValue* array;   // the array whose elements print, or null
        QVObjectBase* object;             // else the struct whose members print
        std::int32_t next;                // next element index or member bucket
        int visited;                      // its visited-set index; -1 when it is not in the set
        int quoting;                      // quoting depth to restore when it closes
        bool first;                       // no member printed yet
        bool owned;                       // holder is a reference of the walk's own
    };

    // Whether one more frame may open; raises the depth error when not.
    bool Room() {
        if (m_frames.size() < static_cast<std::size_t>(VALUE_MAX_DEPTH)) return true;
        Value_RaiseTooDeep();
        return false;
    }

    void PushFrame(const RValue* holder, RefDynamicArrayOfRValue* array, QVObjectBase* object, int visited) {
        SFrame f{RValue_Undefined(), array, object, 0, visited, g_TextQuoteDepth, true, !m_borrow};
        if (!holder) f.holder.kind = eRValueKind_undefined;
        else if (m_borrow) f.holder = *holder;
        else RValue_Copy(&f.holder, holder);
        m_borrow = false;
        m_frames.push_back(f);
    }

    // Prints a leaf, or opens the frame of a container; false when the walk must stop.
    bool Open(const RValue* value) {
        if (RValue_Kind(*value) == eRValueKind_array) return OpenArray(value);
        if (RValue_Kind(*value) == eRValueKind_object) return OpenObject(value);
        RValue_AppendAsString(m_text, value);
        return true;
    }

    bool OpenArray(const RValue* value) {
        RefDynamicArrayOfRValue* array = value->pArray;
        if (!array || VisitedSet_Contains(array)) {
            AppendBytes(m_text, kRecursiveArray, sizeof kRecursiveArray - 1);
            return true;
        }
        if (!Room()) return false;
        const int visited = VisitedSet_Add(array);
        ++g_TextQuoteDepth;
        PushFrame(value, array, nullptr, visited);
        m_frames.back().quoting = g_TextQuoteDepth - 1;
        AppendBytes(m_text, "[ ", 2);
        return true;
    }

    bool OpenObject(const RValue* value) {
        QVObjectBase* object = value->pObj;
        if (!object) {
            AppendBytes(m_text, "null", 4);
            return true;
        }
        if (VisitedSet_Contains(object)) {
            AppendBytes(m_text, kRecursiveStruct, sizeof kRecursiveStruct - 1);
            return true;
        }
        if (!Room()) return false;
        const int visited = VisitedSet_Add(object);
        SDepthGuard quoting(g_TextQuoteDepth);
        RValue toString = RValue_Unset();
        JS_GetProperty(object, &toString, "toString");  // raw copy, no reference taken
        if (!HoldsFunctionObject(&toString)) {
            VisitedSet_Remove(visited, object);
            return true;
        }
        auto* function = static_cast<CScriptRef*>(toString.pObj);
        if (function->m_nativeFunction == JS_StructToString && !function->m_script &&
            RValue_Kind(function->m_boundSelf) != eRValueKind_object) {
            // The plain structs' own toString, printed here with the members on this walk's stack.
            PushFrame(value, nullptr, object, visited);
            m_frames.back().quoting = g_TextQuoteDepth - 1;
            ++g_TextQuoteDepth;  // stays raised while the members print; the guard takes one back
            AppendBytes(m_text, "{ ", 2);
            return true;
        }
        struct SLeave {
            int index;
            QVObjectBase* object;
            ~SLeave() { VisitedSet_Remove(index, object); }
        } leave{visited, object};
        if (!NativeStackLeft()) {
            Value_RaiseTooDeep();
            return false;
        }
        STempValue result;
        JS_CallValue(object, &result.value, &toString, 0, nullptr);
        if (RValue_Kind(result.value) == eRValueKind_string) {
            const char* s = RValue_GetString(&result.value);
            if (s) AppendBytes(m_text, s, std::strlen(s));
        }
        return true;
    }

    void Close() {
        SFrame& f = m_frames.back();
        if (f.array) AppendBytes(m_text, " ]", 2);
        else AppendBytes(m_text, " }", 2);
        if (f.visited >= 0) VisitedSet_Remove(f.visited, f.array ? static_cast<const void*>(f.array) : f.object);
        g_TextQuoteDepth = f.quoting;
        if (f.owned) RValue_Free(&f.holder);
        m_frames.pop_back();
    }

    // Prints the next element or member of the top frame, or closes it; false to stop.
    bool Step() {
        SFrame& f = m_frames.back();
        if (f.array) {
            // The length is read again each time: an element's getter may change the array.
            if (f.next >= f.array->m_length) {
                Close();
                return true;
            }
            if (f.next > 0) AppendBytes(m_text, ",", 1);
            STempValue element;
            Array_AccessElement(&element.value, &f.holder, nullptr, f.next++, false, false);
            return Open(&element.value);
        }
        QVObjectBase* object = f.object;
        std::int32_t id = 0;
        RValue* cell = nullptr;
        while (HasBucket(object, f.next) && !cell) {
            cell = MemberAt(object, f.next++, &id);
            if (cell && RValue_Kind(*cell) == eRValueKind_unset) cell = nullptr;
        }
        if (!cell) {
            Close();
            return true;
        }
        if (!f.first) AppendBytes(m_text, ", ", 2);
        f.first = false;
        ValueText_Append(m_text, Variable_GetName(id));
        AppendBytes(m_text, " : ", 3);
        if (RValue_Kind(*cell) == eRValueKind_undefined) {
            AppendBytes(m_text, "undefined", 9);
            return true;
        }
        if (cell->kind == eRValueKind_object && VisitedSet_Contains(cell->pObj)) {
            AppendBytes(m_text, kRecursiveStruct, sizeof kRecursiveStruct - 1);
            return true;
        }
        STempValue member;
        Array_AccessElement(&member.value, cell, object, ARRAY_INDEX_NONE, false, false);
        return Open(&member.value);
    }

    void Run() {
        while (!m_frames.empty())
            if (!Step()) return;
    }

    SValueText* m_text;
    int m_quoting;                   // quoting depth when the walk began, restored at its end
    bool m_borrow = false;           // the next frame opened is the outermost value's
    std::vector<SFrame> m_frames;    // the containers open, outermost first
};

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
        case eRValueKind_object: {
            CTextWalk walk(text);
            walk.Print(value);
            return;
        }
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
    if (g_PrintDepth == 0) VisitedSet_Clear();
    {
        SDepthGuard printing(g_PrintDepth);
        CTextWalk walk(&text);
        walk.PrintMembers(object);
    }
    RValue_CreateString(&result, text.m_start);
}

void Value_RaiseTooDeep() { Error_Raise("Value nested deeper than %d levels", VALUE_MAX_DEPTH); }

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

json_object* LeafToJson(const RValue* value) {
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

// The JSON model of arrays and structs inside each other, built with a stack of its own. Each
// frame is a container whose JSON array or object is being filled; the model made so far is
// freed when a raised error unwinds the walk.
class CJsonWalk {
public:
    ~CJsonWalk() {
        for (SFrame& f : m_frames)
            if (f.visited >= 0) VisitedSet_Remove(f.visited, f.array ? static_cast<const void*>(f.array) : f.object);
        Value_FreeJson(m_root);
    }

    json_object* Convert(const RValue* value) {
        m_root = Open(value);
        return Finish();
    }

    json_object* ConvertMembers(QVObjectBase* object) {
        m_root = json_object_new_object();
        if (!Push(m_root, nullptr, object, -1)) return nullptr;
        return Finish();
    }

private:
    struct SFrame {
        json_object* json;               // the JSON array or object being filled
        RefDynamicArrayOfRValue* array;  // the array whose elements convert, or null
        QVObjectBase* object;            // else the struct whose members convert
        std::int32_t next;               // next element index or member bucket
        int visited;                     // its visited-set index; -1 when it is not in the set
    };

    json_object* Finish() {
        while (!m_frames.empty())
            if (!Step()) return nullptr;
        json_object* root = m_root;
        m_root = nullptr;
        return root;
    }

    bool Push(json_object* json, RefDynamicArrayOfRValue* array, QVObjectBase* object, int visited) {
        if (m_frames.size() >= static_cast<std::size_t>(VALUE_MAX_DEPTH)) {
            if (visited >= 0) VisitedSet_Remove(visited, array ? static_cast<const void*>(array) : object);
            Value_RaiseTooDeep();
            return false;
        }
        m_frames.push_back({json, array, object, 0, visited});
        return true;
    }

    // The model of value; a container's model is filled by the frame it opens. Null when the
    // value has none, or when the walk must stop (m_stop).
    json_object* Open(const RValue* value) {
        const std::uint32_t kind = RValue_Kind(*value);
        if (kind == eRValueKind_array) {
            RefDynamicArrayOfRValue* array = value->pArray;
            if (!array || VisitedSet_Contains(array)) return nullptr;
            return OpenFrame(array, nullptr, array, json_type_array);
        }
        if (kind == eRValueKind_object) {
            QVObjectBase* object = value->pObj;
            if (!object || VisitedSet_Contains(object)) return nullptr;
            return OpenFrame(nullptr, object, object, json_type_object);
        }
        return LeafToJson(value);
    }

    json_object* OpenFrame(RefDynamicArrayOfRValue* array, QVObjectBase* object, const void* container, json_type type) {
        if (!Push(nullptr, array, object, VisitedSet_Add(container))) {
            m_stop = true;
            return nullptr;
        }
        json_object* json = type == json_type_array ? json_object_new_array() : json_object_new_object();
        m_frames.back().json = json;
        return json;
    }

    bool Step() {
        SFrame& f = m_frames.back();
        json_object* json = f.json;
        if (f.array) {
            if (f.next >= f.array->m_length) return Close();
            json_object* child = Open(&f.array->m_elements[f.next++]);
            if (m_stop) return false;
            json_object_array_add(json, child);
            return true;
        }
        QVObjectBase* object = f.object;
        std::int32_t id = 0;
        RValue* cell = nullptr;
        while (HasBucket(object, f.next) && !cell) {
            cell = MemberAt(object, f.next++, &id);
            if (cell && (RValue_Kind(*cell) == eRValueKind_unset || HoldsFunctionObject(cell))) cell = nullptr;
        }
        if (!cell) return Close();
        json_object* child = Open(cell);
        if (m_stop) return false;
        json_object_object_add(json, Variable_GetName(id), child);
        return true;
    }

    bool Close() {
        SFrame& f = m_frames.back();
        if (f.visited >= 0) VisitedSet_Remove(f.visited, f.array ? static_cast<const void*>(f.array) : f.object);
        m_frames.pop_back();
        return true;
    }

    json_object* m_root = nullptr;   // the model being built, owned until it is handed out
    bool m_stop = false;             // the depth error was raised and its handler returned
    std::vector<SFrame> m_frames;    // the containers open, outermost first
};

}  // namespace

json_object* Value_ToJsonObject(const RValue* value) {
    CJsonWalk walk;
    return walk.Convert(value);
}

json_object* Struct_ToJsonObject(QVObjectBase* object) {
    CJsonWalk walk;
    return walk.ConvertMembers(object);
}

void Value_FreeJson(json_object* json) {
    // Each container's children are held once more before it is released, so that its release
    // frees no deeper than itself; they are released in turn.
    std::vector<json_object*> pending;
    if (json) pending.push_back(json);
    while (!pending.empty()) {
        json_object* j = pending.back();
        pending.pop_back();
        if (json_object_is_type(j, json_type_array)) {
            const std::size_t count = json_object_array_length(j);
            for (std::size_t i = 0; i < count; ++i)
                if (json_object* child = json_object_array_get_idx(j, i)) pending.push_back(json_object_get(child));
        } else if (json_object_is_type(j, json_type_object)) {
            json_object_object_foreach(j, key, child) {
                (void)key;
                if (child) pending.push_back(json_object_get(child));
            }
        }
        json_object_put(j);
    }
}
