/*
 * Packs a script value into a fixed-size preferences record and unpacks it again, with one shared
 * decoding routine around two readers, the plain-data one being for records that came from other
 * players.
 */
#include "zarnith/rollback_game/player_prefs.h"

#include <cstring>
#include <vector>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/rollback_game/game_state.h"
#include "zarnith/value/rvalue.h"

// The record is not touched until the size check has passed, so the caller's earlier preferences
// survive a failure.
bool Rollback_EncodePrefs(const RValue* value, SPrefsRecord* record) {
    std::vector<std::uint8_t> bytes;
    if (!GameState_WriteValue(*value, &bytes)) return false;
    if (bytes.size() > static_cast<std::size_t>(kPrefsBytes)) {
        // The record and the session both carry at most 800 bytes.
        Error_Raise("Player preferences need %d bytes, more than the %d a player's preferences hold.",
                    static_cast<int>(bytes.size()), kPrefsBytes);
        return false;
    }
    record->size = static_cast<std::uint32_t>(bytes.size());
    record->set = true;
    std::memset(record->data, 0, sizeof record->data);
    std::memcpy(record->data, bytes.data(), bytes.size());
    return true;
}

namespace {

bool Decode(const SPrefsRecord& record, RValue* out,
            bool (*read)(const std::uint8_t*, std::int32_t, RValue*)) {
    RValue_MakeUndefined(out);
    // A record that was never set is no error: the value stays undefined.
    if (!record.set) return true;
    if (read(record.data, static_cast<std::int32_t>(record.size), out)) return true;
    // Drops whatever the reader left behind, so a failed decode gives undefined too.
    RValue_MakeUndefined(out);
    return false;
}

}  // namespace

bool Rollback_DecodePrefs(const SPrefsRecord& record, RValue* out) {
    return Decode(record, out, GameState_ReadValue);
}

bool Rollback_DecodeRemotePrefs(const SPrefsRecord& record, RValue* out) {
    return Decode(record, out, GameState_ReadPlainValue);
}
