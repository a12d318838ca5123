// The one debug flags word that every debug display reads: 2 shows the debug overlay, 16 the
// audio debug table, 32 the sync-group view. "-debug", "-audiodebug" and the Debug option set it
// at start-up; show_debug_overlay, audio_debug and audio_sync_group_debug change it while the
// game runs (the audio builtins overwrite the whole word).
#pragma once

#include <cstdint>

constexpr std::uint32_t kDebugFlagOverlay = 2;
constexpr std::uint32_t kDebugFlagAudio = 16;
constexpr std::uint32_t kDebugFlagSyncGroups = 32;

extern std::uint32_t g_DebugFlags;
