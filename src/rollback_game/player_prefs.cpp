#include "zarnith/rollback_game/player_prefs.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "state_codec.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/array.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_kinds.h"
#include "zarnith/value/property.h"
#include "zarnith/value/rvalue.h"

using rollback_state::ByteReader;
using rollback_state::ByteWriter;
using rollback_state::kRefBack;
using rollback_state::kRefFirst;
using rollback_state::kRefNullArray;

namespace {

// Deeper nesting than this is refused rather than followed.
constexpr int kMaxDepth = 64;

struct Writer {
    ByteWriter out;
    std::unordered_map<const void*, std::int32_t> seen;  // arrays and structs already written
    std::int32_t nextId = 0;
    bool ok = true;

    bool Header(const void* address) {
        auto found = seen.find(address);
        if (found != seen.end()) {
            out.U8(kRefBack);
            out.I32(found->second);
            return true;
        }
        out.U8(kRefFirst);
        out.I32(nextId);
        seen[address] = nextId++;
        return false;
    }

    void Refuse(const RValue* v) {
        Error_Raise("Can't serialize RValue with kind=%d (%s).", static_cast<int>(v->kind), RValue_GetKindName(v));
        ok = false;
    }

    void Value(const RValue* v, int depth) {
        if (!ok) return;
        if (depth > kMaxDepth) {
            Error_Raise("Player preferences are nested too deeply.");
            ok = false;
            return;
        }
        const std::uint32_t kind = RValue_Kind(*v);
        switch (kind) {
        case eRValueKind_number:
        case eRValueKind_bool:
            out.U32(v->kind);
            out.F64(v->val);
            return;
        case eRValueKind_string: {
            out.U32(v->kind);
            const char* text = RValue_GetString(v);
            out.Text(text ? text : "");
            return;
        }
        case eRValueKind_int32:
            out.U32(v->kind);
            out.I32(v->v32);
            return;
        case eRValueKind_int64:
            out.U32(v->kind);
            out.U64(static_cast<std::uint64_t>(v->v64));
            return;
        case eRValueKind_undefined:
        case eRValueKind_null:
            out.U32(v->kind);
            return;
        case eRValueKind_array:
            out.U32(v->kind);
            if (!v->pArray) {
                out.U8(kRefNullArray);
                out.I32(0);
                return;
            }
            if (Header(v->pArray)) return;
            out.I32(v->pArray->m_length);
            for (std::int32_t i = 0; i < v->pArray->m_length && ok; ++i) Value(&v->pArray->m_elements[i], depth + 1);
            return;
        case eRValueKind_object: {
            QVObjectBase* object = v->pObj;
            if (object && object->m_kind != OBJECT_KIND_STRUCT) {
                Refuse(v);
                return;
            }
            out.U32(v->kind);
            out.I32(object ? 0 : 1);
            if (!object) return;
            out.I32(object->m_kind);
            if (Header(object)) return;
            std::vector<std::pair<std::int32_t, RValue*>> members;
            if (object->m_members)
                object->m_members->ForEach([&](std::int32_t id, RValue* m) {
                    if (RValue_Kind(*m) != eRValueKind_unset) members.emplace_back(id, m);
                });
            std::sort(members.begin(), members.end(), [](auto& a, auto& b) { return a.first < b.first; });
            out.I32(static_cast<std::int32_t>(members.size()));
            for (auto& [id, m] : members) {
                out.I32(id);
                Value(m, depth + 1);
                if (!ok) return;
            }
            return;
        }
        default:
            Refuse(v);
        }
    }
};

// Plain data only: numbers, strings, bools, arrays and plain structs.
struct Reader {
    ByteReader in;
    std::unordered_map<std::int32_t, RValue> objects;  // reference id -> array or struct
    bool ok = true;

    bool Fail(const char* why) {
        if (ok) Error_Raise("Player preferences could not be read: %s.", why);
        ok = false;
        return false;
    }

    bool Value(RValue* out, int depth) {
        RValue_MakeUndefined(out);
        if (!ok) return false;
        if (depth > kMaxDepth) return Fail("nested too deeply");
        const std::uint32_t word = in.U32();
        if (!in.Ok()) return Fail("truncated");
        switch (word & RVALUE_KIND_MASK) {
        case eRValueKind_number:
        case eRValueKind_bool: {
            const double d = in.F64();
            if (!in.Ok()) return Fail("truncated");
            *out = RValue_Number(d);
            out->kind = word;
            return true;
        }
        case eRValueKind_string: {
            const char* text = in.Text();
            if (!text) return Fail("truncated");
            RValue_SetString(out, text);
            return true;
        }
        case eRValueKind_int32: {
            const std::int32_t n = in.I32();
            if (!in.Ok()) return Fail("truncated");
            out->v64 = 0;
            out->v32 = n;
            out->kind = eRValueKind_int32;
            return true;
        }
        case eRValueKind_int64: {
            const std::uint64_t n = in.U64();
            if (!in.Ok()) return Fail("truncated");
            out->v64 = static_cast<std::int64_t>(n);
            out->kind = eRValueKind_int64;
            return true;
        }
        case eRValueKind_undefined:
            return true;
        case eRValueKind_null:
            out->kind = eRValueKind_null;
            return true;
        case eRValueKind_array:
            return Array(out, depth);
        case eRValueKind_object:
            return Struct(out, depth);
        default:
            return Fail("not plain data");
        }
    }

    bool BackReference(RValue* out) {
        const std::int32_t id = in.I32();
        auto found = objects.find(id);
        if (!in.Ok() || found == objects.end()) return Fail("unknown reference");
        RValue_Copy(out, &found->second);
        return true;
    }

    bool Array(RValue* out, int depth) {
        const std::uint8_t header = in.U8();
        if (header == kRefBack) return BackReference(out);
        if (header != kRefFirst && header != kRefNullArray) return Fail("bad reference kind");
        const std::int32_t id = header == kRefFirst ? in.I32() : -1;
        const std::int32_t length = in.I32();
        // Every element takes at least its four-byte kind word.
        if (!in.Ok() || length < 0 || static_cast<std::size_t>(length) > in.Left() / 4) return Fail("bad length");
        RValue_CreateArray(out);
        if (id >= 0) RValue_Copy(&objects[id], out);
        for (std::int32_t i = 0; i < length; ++i) {
            RValue element;
            if (!Value(&element, depth + 1)) return false;
            Array_SetElement(out, &element, nullptr, i);
            RValue_MakeUndefined(&element);
        }
        return true;
    }

    bool Struct(RValue* out, int depth) {
        const std::int32_t isNull = in.I32();
        if (!in.Ok()) return Fail("truncated");
        if (isNull == 1) {
            out->kind = eRValueKind_null;
            return true;
        }
        if (in.I32() != OBJECT_KIND_STRUCT || !in.Ok()) return Fail("not plain data");
        const std::uint8_t header = in.U8();
        if (header == kRefBack) return BackReference(out);
        if (header != kRefFirst) return Fail("bad reference kind");
        const std::int32_t id = in.I32();
        const std::int32_t count = in.I32();
        // Every member takes at least its id and a kind word.
        if (!in.Ok() || count < 0 || static_cast<std::size_t>(count) > in.Left() / 8) return Fail("bad length");
        QVObjectBase* object = RValue_NewStruct();
        Object_InitPlainStruct(object);
        out->pObj = object;
        out->kind = eRValueKind_object;
        RValue_Copy(&objects[id], out);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t member = in.I32();
            if (!in.Ok() || member < 0) return Fail("bad member");
            RValue value;
            if (!Value(&value, depth + 1)) return false;
            RValue_Copy(object->GetOrCreateMapSlot(member), &value);
            RValue_MakeUndefined(&value);
        }
        return true;
    }

    ~Reader() {
        for (auto& [id, v] : objects) RValue_MakeUndefined(&v);
    }
};

}  // namespace

bool Rollback_EncodePrefs(const RValue* value, SPrefsRecord* record) {
    std::vector<std::uint8_t> bytes;
    Writer w{ByteWriter{&bytes}, {}, 0, true};
    w.Value(value, 0);
    if (!w.ok) return false;
    if (bytes.size() > static_cast<std::size_t>(kPrefsBytes)) {
        // The record and the session both carry at most 800 bytes.
        Error_Raise("Player preferences need %d bytes, more than the %d a player's preferences hold.",
                    static_cast<int>(bytes.size()), kPrefsBytes);
        return false;
    }
    record->size = static_cast<std::uint32_t>(bytes.size());
    record->set = true;
    std::memset(record->data, 0, sizeof record->data);
    std::memcpy(record->data, bytes.data(), bytes.size());
    return true;
}

bool Rollback_DecodePrefsBytes(const std::uint8_t* bytes, std::int32_t length, RValue* out) {
    RValue_MakeUndefined(out);
    if (!bytes || length <= 0 || length > kPrefsBytes) return false;
    Reader r{ByteReader(bytes, static_cast<std::size_t>(length)), {}, true};
    if (r.Value(out, 0)) return true;
    RValue_MakeUndefined(out);
    return false;
}

bool Rollback_DecodePrefs(const SPrefsRecord& record, RValue* out) {
    RValue_MakeUndefined(out);
    if (!record.set) return true;
    return Rollback_DecodePrefsBytes(record.data, static_cast<std::int32_t>(record.size), out);
}
