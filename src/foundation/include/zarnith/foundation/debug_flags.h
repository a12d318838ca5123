// The one debug flags word that every debug display reads: 1 shows the debug menu, 2 the FPS line
// and timing bars, 8 the menu's expanded items, 16 the audio debug table, 32 the sync-group view,
// 128 the texture-group lines. "-debug", "-audiodebug" and the Debug option set it
// at start-up; show_debug_overlay, audio_debug and audio_sync_group_debug change it while the
// game runs (the audio builtins overwrite the whole word).
#pragma once

#include <cstdint>

constexpr std::uint32_t kDebugFlagMenu = 1;
constexpr std::uint32_t kDebugFlagOverlay = 2;
constexpr std::uint32_t kDebugFlagMenuExpanded = 8;
constexpr std::uint32_t kDebugFlagAudio = 16;
constexpr std::uint32_t kDebugFlagSyncGroups = 32;
constexpr std::uint32_t kDebugFlagTextureGroups = 128;

extern std::uint32_t g_DebugFlags;
