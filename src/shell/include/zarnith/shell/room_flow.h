// Entering and leaving rooms: the room end and room start sequences a room change runs, the
// persistent instances carried between them, and the pending-work step after each group of
// events. Main thread only.
#pragma once

#include <cstdint>

// Ends the current room; with gameEnding the Game End events run too. Nothing without a room.
void EndRoom(bool gameEnding);
// Makes room r current (its kept live copy, or a new copy of its template) and runs its start.
void StartRoom(std::int32_t r, bool gameStart);
// EndRoom (false), then StartRoom (r, false).
void SwitchRoom(std::int32_t r);
// Pending activations, type changes and depth changes applied to the current room.
void Run_ProcessPending();
