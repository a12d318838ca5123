// Saved games: the whole game state written into a buffer ("game_save", "game_save_buffer")
// and restored from one ("game_load", "game_load_buffer"). A save is made at once; a load is
// only queued and applied at the start of the next game step, so that no event code runs while
// rooms and instances are replaced.
//
// The layout, every value at the buffer's alignment: the header (version 852, game id, room,
// new-room code, transition kind, score and lives with their flags and captions, health,
// cursor sprite, draw counter, draw-event switch), the global variables, the cameras, the
// rooms (count, last instance and tile ids, then each live copy behind a present flag), the
// virtual keys.
//
// A saved game is outside input. Every block is read and checked before any of them changes
// the running game, so a damaged or cut-off one leaves the game as it was.
#pragma once

#include <cstdint>

#include "zarnith/value/routine.h"

class IBuffer;

constexpr std::int32_t kSavedGameVersion = 852;

// The queued load: one at a time, from a file or a buffer.
// The queue holds the buffer's index, not the buffer: the game may delete a buffer it queued
// before the next step applies it.
struct SSavedGameQueue {
    int index = -1;               // buffer-table index of the saved game to apply; -1 when none
    bool owned = false;           // made for a file load: deleted once the load is applied
    std::int32_t loadedVersion = 0;  // the version word of the last header read
};
extern SSavedGameQueue g_SavedGameQueue;

void Game_Save(const char* name);
// False when the index names no buffer.
bool Game_SaveBuffer(int index);
void Game_QueueLoad(const char* name);
bool Game_QueueLoadBuffer(int index);
// At the start of every game step: applies the queued load (whatever its outcome the queue is
// then empty); false when none was queued or the saved game was refused.
bool Game_ApplyQueuedLoad();

void Game_WriteHeader(IBuffer* buffer);

// The four builtins, handed to the game group's registrar.
struct RValue;
class CInstance;
ZARNITH_ROUTINE(F_GameSave);
ZARNITH_ROUTINE(F_GameLoad);
ZARNITH_ROUTINE(F_GameSaveBuffer);
ZARNITH_ROUTINE(F_GameLoadBuffer);
