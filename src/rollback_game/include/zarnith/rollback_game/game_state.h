#pragma once
// Saved game states for rollback. A state is one blob of little-endian fields with no padding:
// the frame (u64), the managed instances of the current room (their count, then one record
// each with its variables), the previous frame's input bytes of all players, and the random
// generator's 72-byte state. Beside every blob goes its id list: the instance count, then the
// id of each saved instance in record order; it ties record positions to instances when the
// blob is loaded and when references to instances are written.
//
// Saved states come back from the rollback core, and in diagnosis from wherever the caller got
// them: the readers check every length and count against the bytes left and refuse what does
// not fit with a runtime error and a false result, never reading past the end.

#include <cstdint>
#include <vector>

#include "zarnith/foundation/random.h"

class CInstance;
struct RValue;

// One saved state and what the session's statistics want of it.
struct SGameStateBlob {
    std::vector<std::uint8_t> bytes;  // the blob
    std::vector<std::int32_t> ids;    // count, then the saved instances' ids
    std::int32_t instanceBytes = 0;   // byte length of the instance section (count included)
    std::int32_t instanceCount = 0;   // number of saved instances
};

// Writes the whole blob of the current room. False when a value could not be saved: its
// runtime error ("Can't serialize RValue with kind=%d (%s).") was raised and, when errors are
// muted, the state is abandoned.
bool GameState_Save(std::uint64_t frame, const std::uint8_t* inputs, std::int32_t inputBytes,
                    const SRandomState& random, SGameStateBlob* out);
// Applies a blob to the current room: managed instances that did not exist then are destroyed
// (Clean Up only), the others get their saved fields and variables back, and references are
// rebound. Fills the frame, `inputBytes` bytes of the input block and the random state. False
// after a runtime error (a malformed or truncated blob, an id list that does not match it).
bool GameState_Load(const std::uint8_t* blob, std::int32_t length, const std::int32_t* ids, std::int32_t idsBytes,
                    std::uint8_t* inputs, std::int32_t inputBytes, std::uint64_t* frame, SRandomState* random);

// The instance section alone (count and records), appended to `out`; `ids` as above. The blob's
// framing is the caller's when it builds states of its own.
bool GameState_WriteInstances(std::vector<std::uint8_t>* out, std::vector<std::int32_t>* ids);

// One value in the state's encoding, as player preferences carry it: appended to `out`. False
// after a raised error (a kind that cannot be saved).
bool GameState_WriteValue(const RValue& value, std::vector<std::uint8_t>* out);
// Reads one value written by GameState_WriteValue on this machine: the full reader, which makes
// methods, curves and links to instances. False after a raised error.
bool GameState_ReadValue(const std::uint8_t* bytes, std::int32_t length, RValue* out);
// Reads one value that came from elsewhere (preferences from a peer): only numbers, strings,
// bools, int32 and int64, undefined and null, arrays and plain structs are taken; anything else
// raises an error and gives false.
bool GameState_ReadPlainValue(const std::uint8_t* bytes, std::int32_t length, RValue* out);

// Desync reports on the main console: every field and variable that differs between two
// states of the same frame, and what one state holds (inputBytes: the size of the input block
// the states were saved with).
void GameState_LogDiff(const std::uint8_t* base, std::int32_t baseLength, const std::uint8_t* rollback,
                       std::int32_t rollbackLength);
void GameState_LogSummary(const std::uint8_t* blob, std::int32_t length, std::int32_t inputBytes);

// Warns on the main console about references held by persistent managed instances to
// instances that a saved state cannot keep (they are saved as undefined). Run at the start of
// the game and after every room change.
void GameState_CheckManagedReferences();
