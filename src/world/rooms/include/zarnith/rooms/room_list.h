// The tables behind room indices: templates read from the ROOM chunk or made at run time,
// their names, the room order from the game-data header, and the live copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/foundation/wad_reader.h"

class CRoom;

// Reads the ROOM chunk (a count, then that many entry offsets, 0 for an empty slot) into the
// room table. False with `error` set when an offset or count does not fit the data, or when
// the game has rooms but no room order.
bool ROOM_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);
// What the header says about the rooms: the format version (physics fields from 6 on).
void Room_SetDataFormatVersion(int version);
int Room_DataFormatVersion();
// Replaces the room order (an empty list leaves none).
void Room_LoadRoomOrder(const std::vector<std::int32_t>& order);
bool Room_Prepare();
// Before a game-data load: every template, name and the order go.
void Room_FreeAll();
// At shutdown: live copies too, and the current room.
void Room_FreeCopies();

CRoom* Room_GetRoom(std::int32_t r);
bool Room_Exists(std::int32_t r);
std::int32_t Room_Number();
std::int32_t Room_CountRooms();
const char* Room_Name(std::int32_t r);
std::int32_t Room_FindByName(const char* name);
// -1 when the order is empty.
std::int32_t Room_First();
std::int32_t Room_Last();
std::int32_t Room_Next(std::int32_t r);
std::int32_t Room_Previous(std::int32_t r);

std::int32_t Room_Add();
std::int32_t Room_Duplicate(std::int32_t r);
// room_assign: slot r becomes a plain copy of the source template (no instances made); the old
// room is freed; assigning a room to itself does nothing.
bool Room_Assign(std::int32_t r, std::int32_t source);

// Live copies by room index (the current room and persistent rooms visited).
CRoom* Room_GetCopy(std::int32_t r);
void Room_SetCopy(std::int32_t r, CRoom* room);  // takes ownership; the old copy is destroyed
void Room_SetCopyCount(std::int32_t count);
std::int32_t Room_CopyCount();
