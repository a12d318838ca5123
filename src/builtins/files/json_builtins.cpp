// JSON and CSV builtins, with the conversions between values, data structures and the
// JSON object model that other parts of the runtime reuse.
#include "zarnith/builtins/files/json.h"

#include <json-c/json.h>

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_builtins_internal.h"
#include "zarnith/containers/ds_grid.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/csv.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/value_depth.h"
#include "zarnith/value/value_text.h"
#include "zarnith/value/visited_set.h"

namespace {

// A key that exists already leaves its place: the later member is written last.
void AddMember(json_object* object, const char* key, json_object* value) {
    json_object_object_del(object, key);
    json_object_object_add(object, key, value);
}

// The member and element mapping shared by maps and lists; nested objects and arrays become
// marked structures.
RValue MemberValue(json_object* json, bool inList) {
    RValue v = RValue_Undefined();
    switch (json_object_get_type(json)) {
        case json_type_object:
            v = RValue_Number(JSON_ToNewMap(json));
            v.kind |= eDSMark_NestedMap;
            return v;
        case json_type_array:
            v = RValue_Number(JSON_ToNewList(json));
            v.kind |= eDSMark_NestedList;
            return v;
        default: return JSON_ScalarToValue(json, inList);
    }
}

void FillList(json_object* array, CDS_List* list) {
    const std::size_t count = json_object_array_length(array);
    for (std::size_t i = 0; i < count; ++i) {
        RValue v = MemberValue(json_object_array_get_idx(array, i), true);
        list->Add(&v);
        RValue_MakeUndefined(&v);
    }
}

void AppendString(std::string& out, const char* s, std::size_t length) {
    out += '"';
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u00%02x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void AppendDouble(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "\"nan\"";
        return;
    }
    if (std::isinf(d)) {
        out += d > 0 ? "\"infinity\"" : "\"-infinity\"";
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.32g", d);
    out += text;
    if (!std::strchr(text, '.')) out += ".0";
}

void WriteScalar(std::string& out, json_object* json) {
    switch (json_object_get_type(json)) {
        case json_type_boolean:
            out += json_object_get_boolean(json) ? "true" : "false";
            return;
        case json_type_double:
            AppendDouble(out, json_object_get_double(json));
            return;
        case json_type_int: {
            char text[32];
            std::snprintf(text, sizeof text, "%" PRId64, json_object_get_int64(json));
            out += text;
            return;
        }
        case json_type_string:
            AppendString(out, json_object_get_string(json), static_cast<std::size_t>(json_object_get_string_len(json)));
            return;
        default:
            out += "null";
            return;
    }
}

// The text of a model however deep, with a stack of the arrays and objects being written.
void Write(std::string& out, json_object* root) {
    struct SFrame {
        json_object* json;     // the array or object being written
        std::size_t index;     // next element of an array
        lh_entry* member;      // next member of an object
    };
    std::vector<SFrame> frames;
    // Writes a scalar, or opens the frame of an array or object.
    auto open = [&](json_object* json) {
        if (json_object_is_type(json, json_type_array)) {
            out += "[";
            frames.push_back({json, 0, nullptr});
        } else if (json_object_is_type(json, json_type_object)) {
            out += "{";
            frames.push_back({json, 0, lh_table_head(json_object_get_object(json))});
        } else {
            WriteScalar(out, json);
        }
    };
    open(root);
    while (!frames.empty()) {
        SFrame& f = frames.back();
        json_object* next = nullptr;
        if (json_object_is_type(f.json, json_type_array)) {
            if (f.index >= json_object_array_length(f.json)) {
                out += " ]";
                frames.pop_back();
                continue;
            }
            out += f.index ? ", " : " ";
            next = json_object_array_get_idx(f.json, f.index++);
        } else {
            if (!f.member) {
                out += " }";
                frames.pop_back();
                continue;
            }
            if (f.member != lh_table_head(json_object_get_object(f.json))) out += ",";
            out += " ";
            const char* key = static_cast<const char*>(lh_entry_k(f.member));
            AppendString(out, key, std::strlen(key));
            out += ": ";
            next = static_cast<json_object*>(lh_entry_v(f.member));
            f.member = lh_entry_next(f.member);
        }
        open(next);
    }
}

// The handle a marked value names, read by its kind as a clear of its holder reads it: a mark
// set by "ds_map_replace_list" or "ds_map_replace_map" keeps the kind of the handle given (an
// int32 or int64 has no double to read). Null for kinds that name no structure.
template <typename T>
T* MarkedStructure(const DSHandleTable<T>& table, const RValue* v) {
    switch (v->kind & RVALUE_KIND_MASK) {
        case eRValueKind_number: {
            const double d = v->val;
            if (!(d >= 0 && d < table.m_used)) return nullptr;
            return table.Get(static_cast<std::int32_t>(d));
        }
        case eRValueKind_int32:
        case eRValueKind_int64:
        case eRValueKind_bool: {
            RValue plain = *v;
            plain.kind &= RVALUE_KIND_MASK;
            return table.Get(RValue_ToInt32(&plain));
        }
        default: return nullptr;
    }
}

// The map a nested-map mark names, when it is live.
CDS_Map* MarkedMap(const RValue* v) { return MarkedStructure(DS_MapTable(), v); }

CDS_List* MarkedList(const RValue* v) { return MarkedStructure(DS_ListTable(), v); }

}  // namespace

namespace {

// The JSON model of maps and lists nested in each other by their marks, built with a stack of
// its own. Each frame is a map or list whose JSON object or array is being filled; a value that
// is neither is converted by the value walk. The model made so far is freed when a raised error
// unwinds the walk.
class CDSJsonWalk {
public:
    ~CDSJsonWalk() {
        for (SFrame& f : m_frames)
            if (f.visited >= 0) VisitedSet_Remove(f.visited, f.map ? static_cast<const void*>(f.map) : f.list);
        Value_FreeJson(m_root);
    }

    json_object* Convert(const RValue* value) {
        m_root = Open(value);
        return Finish();
    }

    json_object* ConvertMap(CDS_Map* map) {
        if (!Push(map, nullptr, -1)) return nullptr;
        m_root = m_frames.back().json;
        return Finish();
    }

private:
    struct SFrame {
        json_object* json;                    // the object or array being filled
        CDS_Map* map;                         // the map whose entries convert, or null
        CDS_List* list;                       // else the list whose elements convert
        std::vector<SDSMapEntry*> entries;    // the map's entries in its order
        std::size_t next;                     // next entry or element
        int visited;                          // its visited-set index; -1 when not in the set
    };

    json_object* Finish() {
        while (!m_frames.empty() && !m_stop) Step();
        if (m_stop) return nullptr;
        json_object* root = m_root;
        m_root = nullptr;
        return root;
    }

    bool Push(CDS_Map* map, CDS_List* list, int visited) {
        if (m_frames.size() >= static_cast<std::size_t>(VALUE_MAX_DEPTH)) {
            if (visited >= 0) VisitedSet_Remove(visited, map ? static_cast<const void*>(map) : list);
            Value_RaiseTooDeep();
            m_stop = true;
            return false;
        }
        SFrame f{nullptr, map, list, {}, 0, visited};
        if (map) {
            map->ForEach([&f](SDSMapEntry* entry) { f.entries.push_back(entry); });
            f.json = json_object_new_object();
        } else {
            f.json = json_object_new_array();
        }
        m_frames.push_back(std::move(f));
        return true;
    }

    json_object* Open(const RValue* value) {
        if (value->kind & eDSMark_NestedMap) return OpenFrame(MarkedMap(value), nullptr);
        if (value->kind & eDSMark_NestedList) return OpenFrame(nullptr, MarkedList(value));
        return Value_ToJsonObject(value);
    }

    json_object* OpenFrame(CDS_Map* map, CDS_List* list) {
        const void* container = map ? static_cast<const void*>(map) : list;
        if (!container || VisitedSet_Contains(container)) return nullptr;
        if (!Push(map, list, VisitedSet_Add(container))) return nullptr;
        return m_frames.back().json;
    }

    void Step() {
        SFrame& f = m_frames.back();
        json_object* json = f.json;
        if (f.map) {
            if (f.next >= f.entries.size()) return Close();
            SDSMapEntry* entry = f.entries[f.next++];
            const char* key = RValue_Kind(entry->m_key) == eRValueKind_string ? RValue_GetString(&entry->m_key) : nullptr;
            SValueText text{};
            SValueTextScope release{&text};
            if (!key) {
                RValue_AppendAsString(&text, &entry->m_key);
                key = text.m_start;
            }
            json_object* child = Open(&entry->m_value);
            if (!m_stop) AddMember(json, key ? key : "", child);
            return;
        }
        if (static_cast<std::int32_t>(f.next) >= f.list->Size()) return Close();
        json_object* child = Open(f.list->GetItem(static_cast<std::int32_t>(f.next++)));
        if (!m_stop) json_object_array_add(json, child);
    }

    void Close() {
        SFrame& f = m_frames.back();
        if (f.visited >= 0) VisitedSet_Remove(f.visited, f.map ? static_cast<const void*>(f.map) : f.list);
        m_frames.pop_back();
    }

    CDSLockGuard m_lock;             // maps and lists stay as they are while they convert
    json_object* m_root = nullptr;   // the model being built, owned until it is handed out
    bool m_stop = false;             // the depth error was raised and its handler returned
    std::vector<SFrame> m_frames;    // the maps and lists open, outermost first
};

}  // namespace

json_object* JSON_FromValue(const RValue* value) {
    CDSJsonWalk walk;
    return walk.Convert(value);
}

json_object* JSON_FromMap(CDS_Map* map) {
    CDSJsonWalk walk;
    return walk.ConvertMap(map);
}

std::string JSON_WriteText(json_object* json) {
    std::string out;
    Write(out, json);
    return out;
}

std::int32_t JSON_ToNewMap(json_object* object) {
    CDSLockGuard lock;
    const std::int32_t handle = DS_AllocMapIndex();
    JSON_FillMap(object, DS_GetMap(handle));
    return handle;
}

std::int32_t JSON_ToNewList(json_object* array) {
    CDSLockGuard lock;
    const std::int32_t handle = DS_AllocListIndex();
    FillList(array, DS_ListTable().Get(handle));
    return handle;
}

void JSON_FillMap(json_object* object, CDS_Map* map) {
    if (!map || !json_object_is_type(object, json_type_object)) return;
    CDSLockGuard lock;
    json_object_object_foreach(object, key, member) {
        RValue k = RValue_Undefined();
        RValue_CreateString(&k, key);
        RValue v = MemberValue(member, false);
        map->Add(&k, &v);
        RValue_MakeUndefined(&v);
        RValue_MakeUndefined(&k);
    }
}

void JSON_MapToText(std::int32_t handle, char** text) {
    CDSLockGuard lock;
    CDS_Map* map = DS_GetMap(handle);
    if (!map || !text) return;
    json_object* json = JSON_FromMap(map);
    const std::string written = JSON_WriteText(json);
    Value_FreeJson(json);
    MemoryManager::Free(*text);
    *text = static_cast<char*>(MemoryManager::Alloc(written.size() + 1, __FILE__, __LINE__, false));
    std::memcpy(*text, written.c_str(), written.size() + 1);
}

std::int32_t JSON_TextToMap(const char* text, std::int32_t handle) {
    json_object* json = nullptr;
    if (!JSON_Parse(text, &json)) return -1;
    std::int32_t result = -1;
    if (json_object_is_type(json, json_type_object)) {
        if (handle < 0) {
            result = JSON_ToNewMap(json);
        } else {
            CDSLockGuard lock;
            JSON_FillMap(json, DS_GetMap(handle));
        }
    }
    json_object_put(json);
    return result;
}

bool JSON_TextToValue(RValue* out, const char* text) {
    if (!text) {
        *out = RValue_Undefined();
        return true;
    }
    json_object* json = nullptr;
    if (!JSON_Parse(text, &json) || !json) return false;
    JSON_ToValue(json, out);
    json_object_put(json);
    return true;
}

namespace {

// The model to text, freeing the model.
void SetJsonText(RValue& result, json_object* json) {
    SetText(result, JSON_WriteText(json).c_str());
    Value_FreeJson(json);
}

ZARNITH_ROUTINE(F_JsonEncode) {
    SetText(result, "");
    const std::int32_t handle = ArgInt(argc, args, 0);
    CDSLockGuard lock;
    CDS_Map* map = DS_GetMap(handle);
    if (map) SetJsonText(result, JSON_FromMap(map));
}

// The whole text held as the "default" member of a new object: made by the library, so quotes
// and backslashes in the text stay text.
json_object* WrapAsString(const char* text) {
    json_object* object = json_object_new_object();
    json_object_object_add(object, "default", json_object_new_string(text));
    return object;
}

ZARNITH_ROUTINE(F_JsonDecode) {
    SetNumber(result, -1);
    const RValue& arg = ArgValue(argc, args, 0);
    json_object* json = nullptr;
    if (RValue_Kind(arg) == eRValueKind_string) {
        const char* text = RValue_GetString(&arg);
        if (!text) return;
        if (std::strlen(text) > 2 && std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
        const char* first = text;
        while (*first && std::isspace(static_cast<unsigned char>(*first))) ++first;
        const char* last = text + std::strlen(text);
        while (last > first && std::isspace(static_cast<unsigned char>(last[-1]))) --last;
        const char open = *first;
        const char close = last > first ? last[-1] : '\0';
        json_object* parsed = nullptr;
        if (open == '{' && close == '}') {
            if (JSON_Parse(text, &parsed) && json_object_is_type(parsed, json_type_object)) json = parsed;
            else json_object_put(parsed);
        } else if (open == '[' && close == ']') {
            // Only one array may stand in the wrapping object, so no text can add members to it.
            if (JSON_Parse(text, &parsed) && json_object_is_type(parsed, json_type_array)) {
                json = json_object_new_object();
                json_object_object_add(json, "default", parsed);
            } else {
                json_object_put(parsed);
            }
        }
        if (!json) json = WrapAsString(text);
    } else {
        char text[512];
        std::snprintf(text, sizeof text, "%.2f", ArgReal(argc, args, 0));
        json = WrapAsString(text);
    }
    SetNumber(result, JSON_ToNewMap(json));
    json_object_put(json);
}

ZARNITH_ROUTINE(F_JsonStringify) {
    if (argc < 1) {
        Error_Raise("json_stringify expects a parameter");
        return;
    }
    SetJsonText(result, JSON_FromValue(&args[0]));
}

ZARNITH_ROUTINE(F_JsonParse) {
    const RValue& arg = ArgValue(argc, args, 0);
    if (RValue_Kind(arg) != eRValueKind_string) {
        Error_Raise("json_parse : expects a string argument");
        return;
    }
    const char* text = RValue_GetString(&arg);
    if (!text) return;
    json_object* json = nullptr;
    if (!JSON_Parse(text, &json) || !json) {
        Error_Raise("JSON parse error");
        return;
    }
    RValue value = RValue_Undefined();
    JSON_ToValue(json, &value);
    json_object_put(json);
    RValue_MakeUndefined(&result);
    result = value;
}

ZARNITH_ROUTINE(F_LoadCsv) {
    const RValue& arg = ArgValue(argc, args, 0);
    if (RValue_Kind(arg) != eRValueKind_string) {
        Error_Raise("load_csv - parameter should be a filename");
        return;
    }
    SetNumber(result, Support_LoadCSV(RValue_GetString(&arg)));
}

// The grid-cell store of the CSV reader: every field a string.
bool CsvSetCell(int handle, int x, int y, const char* text) {
    CDSLockGuard lock;
    CDS_Grid* grid = DS_GridTable().Get(handle);
    if (!grid || !text || !grid->Inside(x, y)) return grid != nullptr;
    RValue v = RValue_Undefined();
    RValue_CreateString(&v, text);
    DS_StoreValue(grid->Cell(x, y), &v, grid->m_proxy);
    RValue_MakeUndefined(&v);
    return true;
}

void CsvDestroyGrid(int handle) {
    CDSLockGuard lock;
    CDS_Grid* grid = DS_GridTable().Get(handle);
    if (!grid) return;
    DS_GridTable().Release(handle);
    delete grid;
}

void* CsvReadSave(const char* name, int* size) { return LoadSave_ReadSaveFile(name, size); }
void* CsvReadBundle(const char* name, int* size) { return LoadSave_ReadBundleFile(name, size); }

}  // namespace

void Json_InitFunctions() {
    Support_SetCSVServices({CsvReadSave, CsvReadBundle, DS_CreateGrid, CsvSetCell, CsvDestroyGrid});

    const SFunctionRow rows[] = {
        {"json_encode", F_JsonEncode, 1, "map → string"},
        {"json_decode", F_JsonDecode, 1, "JSON text → id or -1"},
        {"json_stringify", F_JsonStringify, 1, "value → string"},
        {"json_parse", F_JsonParse, 1, "JSON text → value"},
        {"load_csv", F_LoadCsv, 1, "file name → id or -1"},
    };
    Function_AddTable(rows);
}

