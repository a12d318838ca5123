// Player preferences: one value in the saved-state value encoding, at most 800 bytes, handed to
// the session and to the other players. Only plain data travels: numbers, strings, bools,
// arrays and plain structs. Preferences from other players are outside input: their reader
// checks every length against the bytes left and makes nothing but plain data.
#pragma once

#include <cstdint>

struct RValue;

constexpr std::int32_t kPrefsBytes = 800;

struct SPrefsRecord {
    std::uint32_t size = 0;           // bytes of the encoding
    bool set = false;                 // a value was encoded
    std::uint8_t data[kPrefsBytes]{};  // the encoding
};

// Encodes a value; a kind that is not plain data, or an encoding longer than 800 bytes, raises
// an error and leaves the record as it was (false).
bool Rollback_EncodePrefs(const RValue* value, SPrefsRecord* record);
// Decodes the record's value into out (undefined when it is not set); false after an error.
bool Rollback_DecodePrefs(const SPrefsRecord& record, RValue* out);
bool Rollback_DecodePrefsBytes(const std::uint8_t* bytes, std::int32_t length, RValue* out);
