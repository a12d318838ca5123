/*
 * Implements the script functions for raw sockets and registers them by name in Network_Init. A
 * script knows a socket by its slot index; the system socket behind it may be made at creation, at
 * the connect or at the first UDP send. The functions that create, connect and send store a
 * failure result before doing anything else, so their early returns need not set one. The connect
 * waits for its outcome, at most for the connect time-out.
 */
#include <algorithm>
#include <cstdio>

#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/vm/function_registry.h"

#define NETWORK_ROUTINE(name) \
    void name(RValue& result, CInstance* /*self*/, CInstance* /*other*/, std::int32_t argc, RValue* args)

namespace {

// Milliseconds a connect may take (network_set_config option 0).
std::int32_t g_connectTimeout = 50000;

void PrintNetError(int error) {
    if (const char* text = Net_ErrorText(error)) MAIN_CONSOLE("%s", text);
}

// Makes the system socket of a script socket: a datagram socket for type 1, a stream one otherwise.
void CreateOsSocket(SNetSocket& s) {
    // An existing system socket is kept, which lets F_NetworkSendUdpRaw call this before each
    // send.
    if (s.os != kNetInvalidSocket) return;
    s.os = s.type == eSocketType_udp ? Net_CreateDatagram() : Net_CreateStream();
}

// Binds plainly first and sets address reuse only for the second attempt. On failure the socket
// stays open, and the caller has to free its slot.
bool BindWithRetry(SNetSocket& s, int port) {
    int rc = Net_BindAny(s.os, port);
    if (rc == 0) return true;
    MAIN_CONSOLE("Error (0x%8x): Can't bind port\n", rc);
    MAIN_CONSOLE("Setting SO_REUSEADDR and retrying...");
    Net_SetReuseAddress(s.os);
    rc = Net_BindAny(s.os, port);
    if (rc == 0) return true;
    MAIN_CONSOLE("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", rc);
    return false;
}

// The bytes of a buffer a script names, checked against the buffer's size: null when the
// buffer does not exist or the size does not fit it.
const unsigned char* ScriptBytes(int bufferIndex, std::int32_t size) {
    IBuffer* buffer = BufferManager_Get(bufferIndex);
    // The size may equal the buffer's: for 100 bytes, 100 passes while 101 and -1 are refused.
    if (!buffer || size < 0 || size > buffer->Size()) return nullptr;
    return buffer->Data();
}

// Reserves a slot and records the type; no system socket is made yet. Returns -1 after raising an
// error, so callers must test the index before using it with Socket_Get.
int MakeSocket(std::int32_t type) {
    if (type == eSocketType_bluetooth) {
        Error_Raise("Error: Bluetooth not yet implemented");
        return -1;
    }
    const int index = Socket_AllocSlot();
    if (index < 0) {
        Error_Raise("Cannot allocate any more sockets");
        return -1;
    }
    Socket_Get(index)->type = type;
    return index;
}

NETWORK_ROUTINE(F_NetworkCreateSocket) {
    const std::int32_t type = ArgInt(argc, args, 0);
    SetNumber(result, -1);
    const int index = MakeSocket(type);
    if (index < 0) return;
    SNetSocket& s = *Socket_Get(index);
    // The other types stay without a system socket until ConnectTcp or a UDP send makes one.
    if (type == 1 || type == 4 || type == 5) CreateOsSocket(s);
    SetNumber(result, index);
}

NETWORK_ROUTINE(F_NetworkCreateSocketExt) {
    const std::int32_t type = ArgInt(argc, args, 0);
    const std::int32_t port = ArgInt(argc, args, 1);
    SetNumber(result, -1);
    const int index = MakeSocket(type);
    if (index < 0) return;
    SNetSocket& s = *Socket_Get(index);
    CreateOsSocket(s);
    // For type 3 the port is ignored. When binding fails the slot is given back at once, because
    // the script never learns its index.
    if (type != 3 && !BindWithRetry(s, port)) {
        FreeSocket(index);
        return;
    }
    SetNumber(result, index);
}

// A synchronous TCP connect that gives up after the connect time-out.
int ConnectTcp(SNetSocket& s, const char* host, int port) {
    std::uint32_t address = 0;
    if (!host || !Net_ResolveIPv4(host, &address)) {
        PrintNetError(kNetErrorResolve);
        return -1;
    }
    if (s.os == kNetInvalidSocket) s.os = Net_CreateStream();
    if (s.os == kNetInvalidSocket) return -1;
    Net_SetNoDelay(s.os);
    Net_SetNonBlocking(s.os);
    Net_FormatIPv4(address, s.peerAddress, sizeof(s.peerAddress));
    s.port = port;
    int rc = Net_Connect(s.os, address, port);
    if (rc == kNetConnectInProgress) {
        // Being writable does not prove success, since a refused connect ends the wait as well;
        // the pending error must also be 0.
        rc = Net_WaitWritable(s.os, g_connectTimeout) == 1 && Net_PendingError(s.os) == 0 ? kNetConnectDone
                                                                                          : kNetConnectFailed;
    }
    if (rc != kNetConnectDone) {
        PrintNetError(Net_PendingError(s.os));
        return -1;
    }
    return 0;
}

NETWORK_ROUTINE(F_NetworkConnectRaw) {
    const std::int32_t index = ArgInt(argc, args, 0);
    SetNumber(result, -1);
    if (index < 0) {
        Error_Raise("Illegal socket index");
        return;
    }
    // An index that names no socket is refused rather than touched.
    SNetSocket* s = Socket_Get(index);
    if (!s) return;
    if (s->type == eSocketType_ws || s->type == eSocketType_wss) {
        MAIN_CONSOLE("WebSocket connections are not available yet\n");
        return;
    }
    SetNumber(result, ConnectTcp(*s, ArgText(argc, args, 1), ArgInt(argc, args, 2)));
}

NETWORK_ROUTINE(F_NetworkSendRaw) {
    const std::int32_t index = ArgInt(argc, args, 0);
    const std::int32_t bufferIndex = ArgInt(argc, args, 1);
    const std::int32_t size = ArgInt(argc, args, 2);
    const std::int32_t options = argc > 3 ? ArgInt(argc, args, 3) : 0;
    SetNumber(result, -1);
    // The options are two bits, 1 for binary and 2 for text, so 3 asks for both at once and gets
    // its own message before the general range check.
    if (options == 3) {
        Error_Raise("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
        return;
    }
    if (options > 3) {
        Error_Raise("network_send_raw() - Invalid 'options' parameter");
        return;
    }
    SNetSocket* s = Socket_Get(index);
    if (!s || !BufferManager_Get(bufferIndex)) return;
    if (s->type == eSocketType_ws || s->type == eSocketType_wss) {
        MAIN_CONSOLE("WebSocket connections are not available yet\n");
        return;
    }
    // The binary and text options apply to WebSocket messages, so on other sockets either bit
    // raises an error before anything is sent.
    if (options & 1) {
        Error_Raise("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
        return;
    }
    if (options & 2) {
        Error_Raise("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
        return;
    }
    const unsigned char* bytes = ScriptBytes(bufferIndex, size);
    if (!bytes || s->os == kNetInvalidSocket) return;
    // Passes on what Net_Send returned, so the script gets a byte count here and not a plain
    // success flag.
    SetNumber(result, static_cast<double>(Net_Send(s->os, bytes, size)));
}

NETWORK_ROUTINE(F_NetworkSendUdpRaw) {
    const std::int32_t index = ArgInt(argc, args, 0);
    const char* host = ArgText(argc, args, 1);
    const std::int32_t port = ArgInt(argc, args, 2);
    const std::int32_t bufferIndex = ArgInt(argc, args, 3);
    const std::int32_t size = ArgInt(argc, args, 4);
    SetNumber(result, -1);
    SNetSocket* s = Socket_Get(index);
    const unsigned char* bytes = ScriptBytes(bufferIndex, size);
    // Checked before CreateOsSocket, so a wrong buffer or size does not open a system socket.
    if (!s || !bytes) return;
    CreateOsSocket(*s);
    std::uint32_t address = 0;
    if (!host || !Net_ResolveIPv4(host, &address)) {
        PrintNetError(kNetErrorResolve);
        // -2 marks a name that did not resolve or a send that failed, while -1 stands for a bad
        // socket, buffer or size.
        SetNumber(result, -2);
        return;
    }
    const long sent = Net_SendTo(s->os, address, port, bytes, size);
    if (sent < 0) {
        PrintNetError(Net_LastError());
        SetNumber(result, -2);
        return;
    }
    SetNumber(result, static_cast<double>(sent));
}

NETWORK_ROUTINE(F_NetworkResolve) {
    std::uint32_t address = 0;
    // The longest dotted IPv4 address has 15 characters, which leaves one byte for the terminator.
    // An unresolved name leaves the text empty, and that is what the script receives.
    char text[16] = {};
    const char* name = ArgText(argc, args, 0);
    if (name && Net_ResolveIPv4(name, &address)) Net_FormatIPv4(address, text, sizeof(text));
    SetText(result, text);
}

NETWORK_ROUTINE(F_NetworkDestroy) {
    FreeSocket(ArgInt(argc, args, 0));
    SetUndefined(result);
}

NETWORK_ROUTINE(F_NetworkSetTimeout) {
    SetNumber(result, 0);
    SNetSocket* s = Socket_Get(ArgInt(argc, args, 0));
    if (!s) return;
    // Both values are kept in the slot even when there is no system socket to apply them to; the
    // result is then 0.
    s->receiveTimeout = ArgInt(argc, args, 1);
    s->sendTimeout = ArgInt(argc, args, 2);
    if (s->os == kNetInvalidSocket) return;
    int rc = Net_SetReceiveTimeout(s->os, s->receiveTimeout);
    // The second time-out is set even if the first one failed, and the first error is the one
    // returned.
    const int second = Net_SetSendTimeout(s->os, s->sendTimeout);
    if (rc == 0) rc = second;
    SetNumber(result, rc);
}

}  // namespace

std::int32_t Network_ConnectTimeout() { return g_connectTimeout; }

void Network_Init() {
    FreeAllSockets();
    Function_Add("network_create_socket", F_NetworkCreateSocket, 1, true);
    Function_Add("network_create_socket_ext", F_NetworkCreateSocketExt, 2, true);
    Function_AddUnavailable("network_create_server", 3);
    Function_AddUnavailable("network_create_server_raw", 3);
    Function_AddUnavailable("network_connect", 3);
    Function_Add("network_connect_raw", F_NetworkConnectRaw, 3, true);
    Function_AddUnavailable("network_connect_async", 3);
    Function_AddUnavailable("network_connect_raw_async", 3);
    Function_AddUnavailable("network_send_packet", 3);
    // Registered with -1 in place of a fixed argument count, because the fourth argument, the
    // options, may be left out.
    Function_Add("network_send_raw", F_NetworkSendRaw, -1, true);
    Function_AddUnavailable("network_send_broadcast", 4);
    Function_AddUnavailable("network_send_udp", 5);
    Function_Add("network_send_udp_raw", F_NetworkSendUdpRaw, 5, true);
    Function_Add("network_resolve", F_NetworkResolve, 1, true);
    Function_Add("network_destroy", F_NetworkDestroy, 1, true);
    Function_Add("network_set_timeout", F_NetworkSetTimeout, 3, true);
    Function_AddUnavailable("network_set_config", -1);
}
