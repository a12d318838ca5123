#include "zarnith/network/socket_table.h"

#include <memory>

#include "zarnith/foundation/console.h"

namespace {

// One entry of the socket table.
struct SSocketSlot {
    bool inUse = false;                    // taken by a socket
    std::unique_ptr<SNetSocket> socket;    // the socket it holds, null while being made
};

SSocketSlot g_slots[kSocketSlotCount];

}  // namespace

int Socket_AllocSlot() {
    for (int i = 0; i < kSocketSlotCount; ++i) {
        if (!g_slots[i].inUse) {
            g_slots[i].inUse = true;
            g_slots[i].socket = std::make_unique<SNetSocket>();
            return i;
        }
    }
    return -1;
}

SNetSocket* Socket_Get(int index) {
    if (index < 0 || index >= kSocketSlotCount || !g_slots[index].inUse) return nullptr;
    return g_slots[index].socket.get();
}

void FreeSocket(int index) {
    if (index < 0 || index >= kSocketSlotCount) {
        MAIN_CONSOLE("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    SSocketSlot& slot = g_slots[index];
    if (!slot.inUse) return;
    slot.inUse = false;
    if (slot.socket) Net_Close(slot.socket->os);
    slot.socket.reset();
}

void FreeAllSockets() {
    for (int i = 0; i < kSocketSlotCount; ++i) FreeSocket(i);
}

bool Socket_IsStreamType(std::int32_t type) { return type == 0 || type == 3 || type == 6 || type == 7; }
