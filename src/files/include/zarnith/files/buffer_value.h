// One buffer element as plain data: what a typed write takes and what a typed read gives back.
// The RValue overloads of IBuffer hand their source over as a deferred value and turn results
// back into RValues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

enum class eBufferValueKind : std::uint8_t {
    kReal,    // a double
    kInt32,   // integer holds a value in the int32 range
    kInt64,
    kString,  // text/length; a null text is a missing string
};

struct SBufferValue {
    eBufferValueKind kind = eBufferValueKind::kReal;
    double real = 0.0;
    std::int64_t integer = 0;
    // For a read result the text points into the buffer's memory (it is not zero-terminated)
    // and stays valid only until the buffer is next changed; copy it at once.
    const char* text = nullptr;
    std::size_t length = 0;
    // A source still to be converted. The typed operations resolve it only where they make the
    // element's bytes, so a write refused before that (no room, bad type, a fast buffer given
    // another type) converts nothing and raises no conversion error. integerFill asks for the
    // fill rule: buffer_u16 and buffer_u32 through the int32 reader.
    using TConverter = SBufferValue (*)(const void* source, int type, bool integerFill);
    const void* source = nullptr;
    TConverter convert = nullptr;

    static SBufferValue Real(double v) {
        SBufferValue r;
        r.real = v;
        return r;
    }
    static SBufferValue Int32(std::int32_t v) {
        SBufferValue r;
        r.kind = eBufferValueKind::kInt32;
        r.integer = v;
        return r;
    }
    static SBufferValue Int64(std::int64_t v) {
        SBufferValue r;
        r.kind = eBufferValueKind::kInt64;
        r.integer = v;
        return r;
    }
    static SBufferValue Text(const char* s, std::size_t n) {
        SBufferValue r;
        r.kind = eBufferValueKind::kString;
        r.text = s;
        r.length = s ? n : 0;
        return r;
    }
    static SBufferValue Text(const char* s) { return Text(s, s ? std::strlen(s) : 0); }
    static SBufferValue Deferred(const void* source, TConverter convert) {
        SBufferValue r;
        r.source = source;
        r.convert = convert;
        return r;
    }

    // The value to store as an element of the given type.
    SBufferValue Resolve(int type, bool integerFill = false) const {
        return convert ? convert(source, type, integerFill) : *this;
    }

    // The conversions a write applies to its source, matching the builtin argument readers for
    // numbers: doubles truncate toward zero (NaN and values beyond the 64-bit range give the
    // minimum 64-bit integer before narrowing); a string source counts as 0 for numeric types.
    std::int32_t AsInt32() const;
    std::uint32_t AsUInt32() const;
    std::int64_t AsInt64() const;
    double AsReal() const;
    float AsFloat() const { return static_cast<float>(AsReal()); }
    bool AsBool() const;  // a real counts as true above 0.5, an integer above 0
};
