// The end of a test that entered rooms: rooms and their copies freed and every instance still
// held deleted once (room copies let go of their instances without deleting them).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"

// The instances of the id table, of the copies of rooms 0 .. copies - 1 and `extra` go.
inline void FreeRoomsAndInstances(std::int32_t copies, std::vector<CInstance*> extra = {}) {
    std::vector<CInstance*> left = g_InstanceIdMap.Instances();
    left.insert(left.end(), extra.begin(), extra.end());
    for (std::int32_t r = 0; r < copies; ++r)
        if (CRoom* copy = Room_GetCopy(r))
            for (CInstance* i = copy->m_pActiveFirst; i; i = i->m_pNext) left.push_back(i);
    Room_SetCurrent(nullptr);
    Room_FreeCopies();
    Room_FreeAll();
    std::sort(left.begin(), left.end());
    left.erase(std::unique(left.begin(), left.end()), left.end());
    for (CInstance* i : left) delete i;
}
