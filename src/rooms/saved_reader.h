// Reads the typed values of one section of a saved game; the first value that does not fit the
// bytes left fails the reader and every later read answers 0, so a record is either read whole
// or refused with the first reason.
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/files/buffer.h"

class CSavedRecordReader {
public:
    // `section` names the record in messages ("the saved <section> ends early").
    CSavedRecordReader(IBuffer* b, const char* section) : m_b(b), m_section(section) {}
    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    void Fail(const std::string& text) {
        if (m_error.empty()) m_error = text;
    }
    std::int64_t Left() const { return m_b->UsedSize() - m_b->Position(); }
    std::int32_t I32() { return Take<std::int32_t>(); }
    std::uint32_t U32() { return Take<std::uint32_t>(); }
    float F32() { return Take<float>(); }
    bool Flag() { return I32() != 0; }
    // An owned text (MemoryManager); null after a failure.
    char* Text() {
        if (!Ok()) return nullptr;
        char* text = m_b->Position() < m_b->UsedSize() ? m_b->ReadString() : nullptr;
        if (!text) Fail("a name runs past the end of the saved " + m_section);
        return text;
    }
    // A count of records of at least `recordSize` bytes each that must fit the bytes left.
    std::int32_t Count(const char* what, std::int64_t recordSize) {
        const std::int32_t n = I32();
        if (Ok() && (n < 0 || n * recordSize > Left()))
            Fail(std::string("a count of ") + std::to_string(n) + " " + what + " does not fit the saved " + m_section);
        return Ok() ? n : 0;
    }

private:
    template <typename T>
    T Take() {
        T v{};
        if (!Ok()) return v;
        if (Left() < static_cast<std::int64_t>(sizeof v) || m_b->ReadBytes(&v, sizeof v, 1) != static_cast<std::int64_t>(sizeof v)) {
            Fail("the saved " + m_section + " ends early");
            return T{};
        }
        return v;
    }

    IBuffer* m_b;           // read from its position, up to its used size
    std::string m_section;  // what the messages call the record
    std::string m_error;    // the first failure
};
