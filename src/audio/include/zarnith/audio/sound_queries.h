// The script's questions about a sound or a voice id, and moving a voice's play position. A
// paused voice counts as playing; a soft-stopped one neither exists nor plays, though it stays
// audible (muted) until its tick.
#pragma once

#include <cstdint>

struct CNoise;

bool Audio_Exists(std::int32_t id);
bool Audio_VoiceIsPlaying(const CNoise* voice);
bool Audio_IsPlaying(std::int32_t id);
bool Audio_IsPaused(std::int32_t id);
// 1 streamed from a file, 0 otherwise, -1 unknown.
std::int32_t Audio_GetType(std::int32_t id);
bool Audio_IsEnabled();
float Audio_GetGain(std::int32_t id);
float Audio_GetPitch(std::int32_t id);
std::uint32_t Audio_GetVoiceListenerMask(std::int32_t id);
void Audio_SetVoiceListenerMask(std::int32_t id, std::uint32_t mask);
float Audio_GetTrackPos(std::int32_t id);
void Audio_SetTrackPosition(std::int32_t id, float seconds);
float Audio_GetLength(std::int32_t id);
