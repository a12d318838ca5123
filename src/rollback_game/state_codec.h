#pragma once
// The pieces the state writer, the restore and the desync reports share: byte-level writing
// and checked reading, the flags that select saved instances, and the reader's context.

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "zarnith/objects/instance.h"
#include "zarnith/value/rvalue.h"

class QVObjectBase;

namespace rollback_state {

// Managed, and neither destroyed nor waiting for a rollback destruction.
inline bool IsSaved(const CInstance* i) {
    return (i->m_Instflags & eInstanceFlag_Managed) && !(i->m_Instflags & kInstanceFlags_Gone);
}

// Values nested deeper than this are refused by the writer and the reader alike: the stack of a
// deeper walk is not safe, and a state that saves must also load.
constexpr int kMaxNesting = 4096;

// Reference kinds written before the contents of arrays and objects.
enum ReferenceKind : std::uint8_t { kRefFirst = 0, kRefBack = 1, kRefSelf = 2, kRefNullArray = 3 };

// Appends little-endian fields to a byte vector.
struct SByteWriter {
    std::vector<std::uint8_t>* out;

    template <typename T>
    void Put(T value) {
        const std::size_t at = out->size();
        out->resize(at + sizeof(T));
        std::memcpy(out->data() + at, &value, sizeof(T));
    }
    void U8(std::uint8_t v) { out->push_back(v); }
    void I16(std::int16_t v) { Put(v); }
    void U32(std::uint32_t v) { Put(v); }
    void I32(std::int32_t v) { Put(v); }
    void U64(std::uint64_t v) { Put(v); }
    void F32(float v) { Put(v); }
    void F64(double v) { Put(v); }
    // The text and its NUL; a missing text is written as the one-character mark "\x04".
    void Text(const char* text) {
        if (!text) text = "\x04";
        out->insert(out->end(), text, text + std::strlen(text) + 1);
    }
    void Bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out->insert(out->end(), b, b + n);
    }
    std::size_t Size() const { return out->size(); }
    void PatchI32(std::size_t at, std::int32_t v) { std::memcpy(out->data() + at, &v, sizeof v); }
};

// Reads fields from a byte range. The first field that does not fit fails the reader: it keeps
// the reason and every later read answers 0.
class CByteReader {
public:
    CByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Ok() const { return m_ok; }
    std::size_t Left() const { return m_size - m_pos; }
    std::size_t Position() const { return m_pos; }
    void Fail() { m_ok = false; m_pos = m_size; }

    template <typename T>
    T Get() {
        T v{};
        if (!m_ok || Left() < sizeof(T)) {
            Fail();
            return T{};
        }
        std::memcpy(&v, m_data + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return v;
    }
    std::uint8_t U8() { return Get<std::uint8_t>(); }
    std::int16_t I16() { return Get<std::int16_t>(); }
    std::uint32_t U32() { return Get<std::uint32_t>(); }
    std::int32_t I32() { return Get<std::int32_t>(); }
    std::uint64_t U64() { return Get<std::uint64_t>(); }
    float F32() { return Get<float>(); }
    double F64() { return Get<double>(); }
    // A NUL-terminated text; null (and a failed reader) when no NUL comes before the end.
    const char* Text() {
        if (!m_ok) return nullptr;
        const void* nul = std::memchr(m_data + m_pos, 0, Left());
        if (!nul) {
            Fail();
            return nullptr;
        }
        const char* text = reinterpret_cast<const char*>(m_data + m_pos);
        m_pos = static_cast<const std::uint8_t*>(nul) - m_data + 1;
        return text;
    }
    bool Bytes(void* out, std::size_t n) {
        if (!m_ok || Left() < n) {
            Fail();
            return false;
        }
        std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

// An instance object read before its instance existed: filled in at the end of the load.
struct SPendingInstance {
    RValue* slot;
    std::int32_t id;
    std::int32_t objectIndex;
};

// One load or decode.
struct SStateReader {
    CByteReader in;
    std::unordered_map<std::int32_t, QVObjectBase*> objects;  // reference id -> object
    std::vector<std::int32_t> mapping;                         // record position -> instance id; empty in diagnosis
    std::vector<SPendingInstance> pending;                      // instance objects to fill in
    bool diagnosis = false;                                    // decoding for a report: no room is touched
    bool plainData = false;                                    // only numbers, texts, arrays and plain structs
    int depth = 0;                                             // nesting of the value being read

    SStateReader(const std::uint8_t* data, std::size_t size) : in(data, size) {}
};

// Reads one instance record into an instance (applyObjectIndex: the record's object index
// replaces the instance's). False after a raised error.
bool ReadInstance(SStateReader& r, CInstance* instance, bool applyObjectIndex);
// Decodes every record of an instance section (positioned at its count) into new stand-alone
// instances that belong to the caller. False after a raised error; `out` then holds the
// instances decoded so far.
bool ReadInstanceList(SStateReader& r, std::vector<CInstance*>* out);
// Deletes what ReadInstanceList made.
void DeleteInstanceList(std::vector<CInstance*>* list);
// Reads one value with no owning instance.
bool ReadLooseValue(SStateReader& r, RValue* out);

}  // namespace rollback_state
