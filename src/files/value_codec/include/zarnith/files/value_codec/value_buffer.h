// The binary encoding of values in buffers, used by saved games and instance serialisation:
// a u32 kind word, then the kind's payload (f64 numbers and bools, buffer strings, an s32
// count and the elements of arrays, u64 for ptr/int64/ref, s32 for int32).
#pragma once

#include "zarnith/value/rvalue.h"
#include "zarnith/value/value_depth.h"

class IBuffer;

// Arrays nested deeper than this are neither written nor read: the depth every walk over values
// takes (saved games of older runs, whose limit was 64, read as they did).
constexpr int VALUE_BUFFER_MAX_DEPTH = VALUE_MAX_DEPTH;

// False when an array is nested too deeply, holds itself, or the buffer refused a write (what
// was written of the value stays in the buffer).
bool RValue_WriteToBuffer(const RValue* value, IBuffer* buffer);
// Decoded values come from outside (saved games): false for an unknown kind, a bad count, too
// deep nesting or a buffer that ends early; the value is then undefined. The destination's
// previous value is released; its flags stay, except that ownership (flag 8) is never
// restored and a ptr comes back null with flags 0.
bool RValue_ReadFromBuffer(RValue* value, IBuffer* buffer);
