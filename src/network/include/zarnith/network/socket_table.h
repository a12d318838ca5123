#pragma once
// The table of sockets that scripts address by index, and the builtins over it.

#include <cstdint>

#include "zarnith/platform/net/posix_socket.h"

constexpr int kSocketSlotCount = 1024;

// Socket types a script passes.
enum eSocketType : std::int32_t {
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};

// One socket a script made.
struct SNetSocket {
    NetSocket os = kNetInvalidSocket;  // the system's socket, invalid until made
    std::int32_t type = 0;              // eSocketType
    std::int32_t receiveTimeout = 120;  // milliseconds
    std::int32_t sendTimeout = 120;     // milliseconds
    std::int32_t port = 0;              // remote port of an outgoing connection
    char peerAddress[64] = {};          // dotted text of the remote address
};

// Marks the first free slot in use and returns its index; -1 when all are in use.
int Socket_AllocSlot();
// The socket of a slot in use, or null.
SNetSocket* Socket_Get(int index);
// Frees one slot (prints the console line for an index outside the table).
void FreeSocket(int index);
void FreeAllSockets();
// Stream types 0, 3, 6, 7; the rest are datagram types.
bool Socket_IsStreamType(std::int32_t type);

// Clears the table and registers the network builtins.
void Network_Init();
// The connect time-out in milliseconds (network_set_config option 0).
std::int32_t Network_ConnectTimeout();
