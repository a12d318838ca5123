/*
 * Converts between typed values and the little-endian bytes a buffer holds. Encoding fills an
 * SBufferElementBytes whose pointer leads either to its own scratch space or to the caller's text,
 * and the buffer then copies from there. Decoding has two routes: fixed-size types are rebuilt
 * from a byte array, while text is found by searching for its closing zero. No state is kept
 * between calls.
 */
#include "buffer_element.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Shifting instead of copying memory gives the same layout on any host: 0x1234 in two bytes is 34
// 12. Bits above n bytes are dropped, so 300 stored in one byte becomes 44.
void StoreLE(unsigned char* out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t LoadLE(const unsigned char* in, int n) {
    std::uint64_t v = 0;
    // Each byte is widened before the shift; as a plain int, it could not be shifted by 32 or
    // more.
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return v;
}

// The text of a number as a string argument makes it: whole numbers without decimals, others
// with two.
int NumberText(const SBufferValue& value, char* out, std::size_t size) {
    if (value.kind != eBufferValueKind::kReal) return std::snprintf(out, size, "%lld", static_cast<long long>(value.integer));
    double v = value.real;
    // NaN and the infinities are dealt with before the cast to long long, which is undefined for
    // them.
    if (std::isnan(v)) return std::snprintf(out, size, "NaN");
    if (std::isinf(v)) return std::snprintf(out, size, v < 0 ? "-inf" : "inf");
    // The upper bound is exclusive because 2^63 is a double but does not fit a long long. Within
    // the range 3.0 prints as "3" and 2.5 falls through to "2.50".
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
        long long t = static_cast<long long>(v);
        if (static_cast<double>(t) == v) return std::snprintf(out, size, "%lld", t);
    }
    return std::snprintf(out, size, "%.2f", v);
}

}  // namespace

int Buffer_SizeOfType(int type) {
    switch (type) {
        case buffer_u8:
        case buffer_s8:
        case buffer_bool: return 1;
        case buffer_u16:
        case buffer_s16:
        case buffer_f16: return 2;
        case buffer_u32:
        case buffer_s32:
        case buffer_f32: return 4;
        case buffer_f64:
        case buffer_u64: return 8;
        // Text types have no fixed size and give 0 like unknown ones, so a 0 alone does not mean
        // that the type is invalid.
        default: return 0;
    }
}

bool Buffer_EncodeElement(int type, const SBufferValue& value, SBufferElementBytes* out, bool integerFill) {
    // Resolves such a value for the target type first and starts again, so the cases below work on
    // the resolved value.
    if (value.convert) return Buffer_EncodeElement(type, value.Resolve(type, integerFill), out, integerFill);
    unsigned char* s = out->scratch;
    // The pointer leads into the struct itself, so a copied struct would still refer to the
    // scratch space of the original.
    out->bytes = s;
    switch (type) {
        case buffer_u8:
        case buffer_s8: StoreLE(s, static_cast<std::uint32_t>(value.AsInt32()), 1); break;
        case buffer_u16: StoreLE(s, integerFill ? static_cast<std::uint32_t>(value.AsInt32()) : value.AsUInt32(), 2); break;
        case buffer_s16: StoreLE(s, static_cast<std::uint32_t>(value.AsInt32()), 2); break;
        case buffer_u32: StoreLE(s, integerFill ? static_cast<std::uint32_t>(value.AsInt32()) : value.AsUInt32(), 4); break;
        case buffer_s32: StoreLE(s, static_cast<std::uint32_t>(value.AsInt32()), 4); break;
        case buffer_f16: StoreLE(s, Half_FromDouble(value.AsReal()), 2); break;
        case buffer_f32: {
            float f = value.AsFloat();
            std::uint32_t bits;
            // The bit pattern is taken with memcpy, since reading a float through an integer
            // pointer would break the aliasing rules.
            std::memcpy(&bits, &f, sizeof bits);
            StoreLE(s, bits, 4);
            break;
        }
        case buffer_f64: {
            double d = value.AsReal();
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            StoreLE(s, bits, 8);
            break;
        }
        case buffer_bool: s[0] = value.AsBool() ? 1 : 0; break;
        case buffer_u64: StoreLE(s, static_cast<std::uint64_t>(value.AsInt64()), 8); break;
        case buffer_string:
        case buffer_text: {
            if (value.kind == eBufferValueKind::kString) {
                if (!value.text) return false;
                // The source text must stay alive and unchanged until the bytes have been stored.
                out->bytes = reinterpret_cast<const unsigned char*>(value.text);
                out->textLength = static_cast<std::int64_t>(value.length);
            } else {
                // The scratch array is large enough for the longest case: the largest double has
                // 309 digits before the point, plus a sign, the point, two decimals and the
                // closing zero.
                int n = NumberText(value, reinterpret_cast<char*>(s), sizeof(out->scratch));
                out->textLength = n < 0 ? 0 : n;
            }
            // The number 12 gives a textLength of 2 either way, with a count of 3 as buffer_string
            // and 2 as buffer_text.
            out->count = out->textLength + (type == buffer_string ? 1 : 0);
            return true;
        }
        default: return false;
    }
    // Equal lengths tell the writer that no zero byte follows.
    out->count = out->textLength = Buffer_SizeOfType(type);
    return true;
}

SBufferValue Buffer_DecodeElement(int type, const unsigned char* b) {
    switch (type) {
        case buffer_u8:
        // A bool comes back as the byte stored, which need not be 0 or 1 if something else wrote
        // it.
        case buffer_bool: return SBufferValue::Int32(b[0]);
        // The narrow signed cast extends the sign: byte 0xFF reads as -1 here and as 255 for
        // buffer_u8.
        case buffer_s8: return SBufferValue::Int32(static_cast<std::int8_t>(b[0]));
        case buffer_u16: return SBufferValue::Int32(static_cast<std::int32_t>(LoadLE(b, 2)));
        case buffer_s16: return SBufferValue::Int32(static_cast<std::int16_t>(LoadLE(b, 2)));
        // Needs the 64-bit kind, as 0xFFFFFFFF would turn negative in an int32.
        case buffer_u32: return SBufferValue::Int64(static_cast<std::int64_t>(LoadLE(b, 4)));
        case buffer_s32: return SBufferValue::Int32(static_cast<std::int32_t>(static_cast<std::uint32_t>(LoadLE(b, 4))));
        case buffer_f16: return SBufferValue::Real(Half_ToFloat(static_cast<std::uint16_t>(LoadLE(b, 2))));
        case buffer_f32: {
            std::uint32_t bits = static_cast<std::uint32_t>(LoadLE(b, 4));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return SBufferValue::Real(f);
        }
        case buffer_f64: {
            std::uint64_t bits = LoadLE(b, 8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return SBufferValue::Real(d);
        }
        // Values from 2^63 up come back negative, with the same 64 bits.
        case buffer_u64: return SBufferValue::Int64(static_cast<std::int64_t>(LoadLE(b, 8)));
        default: return SBufferValue::Real(0.0);
    }
}

SBufferValue Buffer_DecodeText(const unsigned char* data, std::int64_t available) {
    std::int64_t n = 0;
    // With nothing available the search is skipped, so data may be null, as Peek passes it for an
    // offset at the very end.
    if (available > 0) {
        const void* zero = std::memchr(data, 0, static_cast<std::size_t>(available));
        n = zero ? static_cast<const unsigned char*>(zero) - data : available;
    }
    const char* text = n > 0 ? reinterpret_cast<const char*>(data) : "";
    return SBufferValue::Text(text, static_cast<std::size_t>(n));
}
