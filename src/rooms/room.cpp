/*
 * Holds the current room's pointer, null until Room_SetCurrent replaces it.
 */
#include "zarnith/rooms/room.h"

CRoom* Run_Room = nullptr;

void Room_SetCurrent(CRoom* room) { Run_Room = room; }
