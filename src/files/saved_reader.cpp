/*
 * Reads typed values, texts and counts from a buffer and reports data that ends early through
 * Fail. Each method tests Ok() and gives a zero, empty or null result after a failure, so a caller
 * can read a run of fields and check once at the end.
 */
#include "zarnith/files/saved_reader.h"

#include <cstring>

#include "zarnith/foundation/memory_manager.h"

SBufferValue CSavedReader::Take(int type) {
    SBufferValue v;
    if (!Ok()) return SBufferValue::Int32(0);
    // The typed read aligns first and stops at the buffer's size; the used size is the bound
    // that counts, so a read that ends beyond it fails too.
    if (Left() <= 0 || m_b->Read(type, &v) != 0 || m_b->Position() > m_b->UsedSize()) {
        Fail(std::string("the ") + m_what + " ends early");
        return SBufferValue::Int32(0);
    }
    // The result is made to match the type asked for: a real read as an integer type loses its
    // fraction, and an integer read as a float type becomes a real.
    if (v.kind == eBufferValueKind::kReal && type != buffer_f32 && type != buffer_f64)
        return SBufferValue::Int64(static_cast<std::int64_t>(v.real));
    if (v.kind != eBufferValueKind::kReal && (type == buffer_f32 || type == buffer_f64))
        return SBufferValue::Real(static_cast<double>(v.integer));
    return v;
}

std::string CSavedReader::Text(bool* present) {
    if (present) *present = false;
    if (!Ok()) return {};
    // The text and its terminating zero must lie within the used bytes.
    const std::int64_t start = m_b->Position();
    const std::int64_t left = Left();
    const void* nul = left > 0 && start >= 0 ? std::memchr(m_b->Data() + start, 0, static_cast<std::size_t>(left)) : nullptr;
    SBufferValue v;
    if (!nul || m_b->Read(buffer_string, &v) != 0 || v.kind != eBufferValueKind::kString || m_b->Position() > m_b->UsedSize()) {
        Fail(std::string("the ") + m_what + " ends early in a text");
        return {};
    }
    std::string text = v.text ? std::string(v.text, v.length) : std::string();
    // This one-character text marks an absent value: the result is empty, and present stays false
    // to tell it from a stored empty text.
    if (text == "\x04") return {};
    if (present) *present = true;
    return text;
}

// An absent text gives an empty copy; null is the result once the reader has failed.
char* CSavedReader::OwnedText() {
    bool present = false;
    const std::string text = Text(&present);
    if (!Ok()) return nullptr;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(text.size() + 1, __FILE__, __LINE__, true));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

std::int32_t CSavedReader::Count(const char* what, std::int64_t recordSize) {
    const std::int32_t n = I32();
    // With 64 bytes left, 10 records of 8 need 80 and fail, so a caller never gets a count the
    // data cannot hold.
    if (Ok() && (n < 0 || n * recordSize > Left()))
        Fail(std::string("a count of ") + std::to_string(n) + " " + what + " does not fit the " + m_what);
    return Ok() ? n : 0;
}
