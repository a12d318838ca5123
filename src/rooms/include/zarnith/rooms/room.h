// Rooms as the instance walkers see them: the current room and its active instance list.
// The room record grows with the rest of the room module; only the list is here so far.
#pragma once

#include <cstdint>

class CInstance;

class CRoom {
public:
    // The active instance list, walked from the first instance along each instance's next
    // link (instances hold their own links).
    CInstance* m_pActiveFirst = nullptr;
    CInstance* m_pActiveLast = nullptr;
    std::int32_t m_activeCount = 0;
    // Persistent rooms keep their state when left; events still run in them while a room
    // change waits.
    bool m_persistent = false;
};

// The live copy of the room being played, or null between rooms.
extern CRoom* Run_Room;
void Room_SetCurrent(CRoom* room);
