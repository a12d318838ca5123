// Typed reads and writes of saved-game records (saved games, the rooms, layers, instances,
// cameras and virtual keys inside them). A saved game is outside input: the reader checks every
// value against the bytes the buffer holds, and the first one that does not fit fails it; every
// later read then answers 0, so a record reader can run to its end and look once.
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/files/buffer.h"

class CSavedReader {
public:
    // `what` names the record in failure messages ("saved layer", "saved game").
    CSavedReader(IBuffer* buffer, const char* what) : m_b(buffer), m_what(what) {}
    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    void Fail(const std::string& text) {
        if (m_error.empty()) m_error = text;
    }
    // Bytes between the position and the buffer's used size.
    std::int64_t Left() const { return m_b->UsedSize() - m_b->Position(); }
    IBuffer* Buffer() const { return m_b; }

    std::int32_t I32() { return static_cast<std::int32_t>(Take(buffer_s32).integer); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Take(buffer_u32).integer); }
    std::int16_t I16() { return static_cast<std::int16_t>(Take(buffer_s16).integer); }
    float F32() { return static_cast<float>(Take(buffer_f32).real); }
    double F64() { return Take(buffer_f64).real; }
    bool Flag() { return I32() != 0; }
    // The text of a buffer_string; empty after a failure. `present` tells a missing text (the
    // one-character mark a null text is written as) from an empty one.
    std::string Text(bool* present = nullptr);
    // A new copy (MemoryManager) of a buffer_string, or null after a failure.
    char* OwnedText();
    // A count of records of at least `recordSize` bytes each that must fit the bytes left.
    std::int32_t Count(const char* what, std::int64_t recordSize);

private:
    SBufferValue Take(int type);

    IBuffer* m_b;          // read from its position, up to its used size
    const char* m_what;    // the record, for messages
    std::string m_error;   // the first failure
};

// The typed writes of the same records, aligned by the buffer as every typed write is.
inline void Saved_WriteI32(IBuffer* b, std::int32_t v) { b->Write(buffer_s32, SBufferValue::Int32(v)); }
inline void Saved_WriteU32(IBuffer* b, std::uint32_t v) { b->Write(buffer_u32, SBufferValue::Int64(v)); }
inline void Saved_WriteI16(IBuffer* b, std::int16_t v) { b->Write(buffer_s16, SBufferValue::Int32(v)); }
inline void Saved_WriteF32(IBuffer* b, float v) { b->Write(buffer_f32, SBufferValue::Real(v)); }
inline void Saved_WriteF64(IBuffer* b, double v) { b->Write(buffer_f64, SBufferValue::Real(v)); }
inline void Saved_WriteFlag(IBuffer* b, bool v) { Saved_WriteI32(b, v ? 1 : 0); }
