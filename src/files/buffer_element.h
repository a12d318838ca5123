// Internal: the bytes of one typed element, and the value of bytes read back.
#pragma once

#include <cstdint>

#include "zarnith/files/buffer.h"

// The bytes a write stores for one element. Strings are not copied: the bytes point at the
// source text, and buffer_string adds one zero byte after them.
struct SBufferElementBytes {
    const unsigned char* bytes = nullptr;
    std::int64_t textLength = 0;  // bytes taken from `bytes`
    std::int64_t count = 0;       // total bytes stored, the zero byte of buffer_string included
    unsigned char scratch[400];   // numbers, and the text of a number written as a string

    unsigned char At(std::int64_t i) const { return i < textLength ? bytes[i] : 0; }
};


inline bool Buffer_IsValidType(int type) { return type >= buffer_u8 && type <= buffer_text; }
inline bool Buffer_IsTextType(int type) { return type == buffer_string || type == buffer_text; }

// Converts a value into the bytes of a type (1 to 13). False for a missing text or bad type.
// With integerFill the unsigned 16- and 32-bit types convert through the int32 reader as their
// signed forms do (used by fills).
bool Buffer_EncodeElement(int type, const SBufferValue& value, SBufferElementBytes* out, bool integerFill = false);

// The value of one fixed-size element (types other than the two text types).
SBufferValue Buffer_DecodeElement(int type, const unsigned char* bytes);

// The text of a string element: the bytes from data up to the first zero or the end.
SBufferValue Buffer_DecodeText(const unsigned char* data, std::int64_t available);
