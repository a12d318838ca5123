// Player preferences: one value in the saved-state value encoding, at most 800 bytes, handed to
// the session and to the other players. Preferences that came from another player are outside
// input: they are read as plain data only (numbers, strings, bools, arrays, plain structs).
#pragma once

#include <cstdint>

struct RValue;

constexpr std::int32_t kPrefsBytes = 800;

struct SPrefsRecord {
    std::uint32_t size = 0;           // bytes of the encoding
    bool set = false;                 // a value was encoded
    std::uint8_t data[kPrefsBytes]{};  // the encoding
};

// Encodes a value; a kind that cannot be saved, or an encoding longer than 800 bytes, raises an
// error and leaves the record as it was (false).
bool Rollback_EncodePrefs(const RValue* value, SPrefsRecord* record);
// Decodes the record's value into out (undefined when it is not set); false after an error.
// Remote: the record came from another player.
bool Rollback_DecodePrefs(const SPrefsRecord& record, RValue* out);
bool Rollback_DecodeRemotePrefs(const SPrefsRecord& record, RValue* out);
