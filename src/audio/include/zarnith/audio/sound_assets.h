// Sound assets: the SOND table of the game-data file, the AUDO data of group 0 and of each
// audio-group file, and preparing each sound for playing by its kind.
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/foundation/wad_reader.h"

struct cAudio_Sound;

// Chunk readers (SOND, AUDO of the game-data file). A bad count, entry, text or length refuses
// the chunk with `error`.
bool Audio_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);
bool Audio_ReadGameAudio(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);
// Binds the sounds of `group` to the entries of an AUDO chunk of `file` (offsets count from
// file.data); false with `error` when an entry or its length lies outside the chunk.
bool Audio_WAVs(const SWadView& file, std::uint32_t body, std::uint32_t size, std::int32_t group,
                std::string& error);

void Audio_PrepareSounds();
void Audio_PrepareSound(cAudio_Sound* sound, std::int32_t group);

std::int32_t Audio_FindByName(const char* name);
// Asset or voice id -> "<undefined>" when there is no name.
const char* Audio_GetName(std::int32_t id);
// Null outside the table or for an empty slot.
const char* Audio_GetAssetName(std::int32_t index);
