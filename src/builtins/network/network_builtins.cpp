/*
 * Script builtins that open, connect, use and close network sockets and servers, which scripts
 * name by their slot index in a shared table. Creation reserves a slot, builds the object, then
 * moves its ownership into the table; later calls look it up again by that index. The connect,
 * send and option handlers hold SSocketLockGuard for as long as they use the pointer they looked
 * up. Connects and sends store -1 in the result first and overwrite it once the work has an
 * outcome, so an early return already reports failure. Network_Init registers the script names,
 * and nothing here is reachable by name until it has run.
 */
#include <cstdio>

#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/network/reliable_udp.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/routine.h"

namespace {

// The bytes of a buffer a script names, checked against the buffer's size: null when the
// buffer does not exist or the size does not fit it.
const std::uint8_t* ScriptBytes(int bufferIndex, std::int32_t size) {
    IBuffer* buffer = BufferManager_Get(bufferIndex);
    // A size equal to the buffer's is allowed: for a 64-byte buffer 64 passes, while 65 and -1
    // give null. The bytes are taken from the buffer's start, so the size is the only bound to
    // check.
    if (!buffer || size < 0 || size > buffer->Size()) return nullptr;
    return buffer->Data();
}

// A slot for a new socket of the type, or -1 after raising the error.
int MakeSocket(std::int32_t type) {
    if (type == eSocketType_bluetooth) {
        Error_Raise("Error: Bluetooth not yet implemented");
        return -1;
    }
    // The slot is reserved before the socket is built, so running out of slots costs no
    // allocation.
    const int index = Socket_AllocSlot();
    if (index < 0) {
        Error_Raise("Cannot allocate any more sockets");
        return -1;
    }
    auto s = std::make_unique<qvSocket>(type);
    s->m_index = index;
    s->AllocReceiveBuffer(kSocketReceiveSize);
    // Only these types get their system socket here; for the others m_os is left to a later step,
    // which is why network_send_raw tests it before writing.
    if (type == 1 || type == 4 || type == 5) s->CreateOsSocket();
    // The table takes ownership, and the local pointer is empty from here on. Index and receive
    // buffer are set beforehand, so the table receives a socket that is already filled in.
    Socket_SetSocket(index, std::move(s), false);
    return index;
}

ZARNITH_ROUTINE(F_NetworkCreateSocket) {
    SSocketLockGuard guard;
    SetNumber(result, MakeSocket(ArgInt(argc, args, 0)));
}

// Builds on MakeSocket, then opens the system socket and binds it to the given port. The id is
// reported only when all of that has succeeded; a failure after MakeSocket has to free the slot,
// or it would stay taken with no id known to the script.
ZARNITH_ROUTINE(F_NetworkCreateSocketExt) {
    const std::int32_t type = ArgInt(argc, args, 0);
    SetNumber(result, -1);
    const int index = MakeSocket(type);
    if (index < 0) return;
    qvSocket& s = *Socket_Get(index);
    s.CreateOsSocket();
    // This type is finished without a bind, and its port argument is never read.
    if (type == 3) {
        SetNumber(result, index);
        return;
    }
    // As for servers: the socket layer keeps 16 bits of the port.
    const std::int32_t port = ArgInt(argc, args, 1);
    if (port < 0 || port > 65535) {
        MAIN_CONSOLE("network_create_socket_ext: port %d is outside 0-65535\n", port);
        FreeSocket(index);
        return;
    }
    if (s.Bind(port) != 0) {
        FreeSocket(index);
        return;
    }
    SetNumber(result, index);
}

// Shared body of the framed and raw server builtins, which differ only in the flag given to
// qvServer. The argument checks come before the lock and the slot, so a refused call leaves the
// table as it was.
void CreateServer(RValue& result, std::int32_t argc, RValue* args, bool raw) {
    const std::int32_t type = ArgInt(argc, args, 0);
    const std::int32_t port = ArgInt(argc, args, 1);
    const std::int32_t maxClients = ArgInt(argc, args, 2);
    SetNumber(result, -1);
    // The limit itself is accepted; only counts above kMaxServerClients are refused.
    if (maxClients > kMaxServerClients) {
        Error_Raise("Maximum number of clients for server must be less than %d on this platform", kMaxServerClients);
        return;
    }
    if (maxClients < 1) {
        Error_Raise("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (type == eSocketType_bluetooth) {
        Error_Raise("Error: Bluetooth not yet implemented");
        return;
    }
    if (type == eSocketType_wss) {
        Error_Raise("Error: WSS not yet implemented");
        return;
    }
    // The socket layer keeps 16 bits: 70000 would listen on 4464, 65536 on a port the system picks.
    if (port < 0 || port > 65535) {
        MAIN_CONSOLE("network_create_server: port %d is outside 0-65535\n", port);
        return;
    }
    SSocketLockGuard guard;
    const int index = Socket_AllocSlot();
    if (index < 0) {
        Error_Raise("Cannot allocate anymore sockets");
        return;
    }
    auto server = std::make_unique<qvServer>(raw);
    if (server->Start(type, port, maxClients, false) != 0) {
        // The server that failed to start is destroyed while its slot is still reserved, and only
        // then is the slot given back. It was never handed to the table, so this function still
        // owns it.
        server.reset();
        FreeSocket(index);
        return;
    }
    server->SetIndex(index);
    Socket_SetServer(index, std::move(server));
    SetNumber(result, index);
}

ZARNITH_ROUTINE(F_NetworkCreateServer) { CreateServer(result, argc, args, false); }
ZARNITH_ROUTINE(F_NetworkCreateServerRaw) { CreateServer(result, argc, args, true); }

// The socket a connect names; null (and nothing touched) for an index above the table, a free
// slot or a server.
qvSocket* ConnectTarget(std::int32_t index) {
    // Only a negative index raises an error. The other unusable indices come back as null, and the
    // callers then leave their result at -1.
    if (index < 0) {
        Error_Raise("Illegal socket index");
        return nullptr;
    }
    return Socket_Get(index);
}

ZARNITH_ROUTINE(F_NetworkConnect) {
    SetNumber(result, -1);
    // The count is checked before any argument is read or the lock taken.
    if (argc != 3) {
        Error_Raise("Illegal argument count");
        return;
    }
    SSocketLockGuard guard;
    qvSocket* s = ConnectTarget(ArgInt(argc, args, 0));
    // The last argument asks for the handshake; the raw variants pass false there.
    if (s) SetNumber(result, s->ConnectWrap(ArgText(argc, args, 1), ArgInt(argc, args, 2), true));
}

// Runs one connect in asynchronous mode by switching the shared setting on around the call. The
// socket lock is held throughout, and there is no return between setting and restoring.
void ConnectAsync(RValue& result, std::int32_t argc, RValue* args, bool handshake) {
    SetNumber(result, -1);
    SSocketLockGuard guard;
    const std::int32_t index = ArgInt(argc, args, 0);
    qvSocket* s = ConnectTarget(index);
    if (!s) return;
    // The previous mode is kept because a script may have chosen it with network_set_config.
    // Without the restore, every later plain network_connect would run asynchronously too.
    const bool before = Network_AsyncConnect();
    Network_SetAsyncConnect(true);
    const int rc = s->ConnectWrap(ArgText(argc, args, 1), ArgInt(argc, args, 2), handshake);
    Network_SetAsyncConnect(before);
    // Success yields the socket's index, not the return code: for socket 3, a code of 0 gives 3.
    // Any negative code is reported as plain -1.
    if (rc >= 0) SetNumber(result, index);
}

ZARNITH_ROUTINE(F_NetworkConnectAsync) {
    if (argc != 3) {
        SetNumber(result, -1);
        Error_Raise("Illegal argument count");
        return;
    }
    ConnectAsync(result, argc, args, true);
}

ZARNITH_ROUTINE(F_NetworkConnectRawAsync) { ConnectAsync(result, argc, args, false); }

ZARNITH_ROUTINE(F_NetworkConnectRaw) {
    SetNumber(result, -1);
    SSocketLockGuard guard;
    qvSocket* s = ConnectTarget(ArgInt(argc, args, 0));
    if (!s) return;
    const char* host = ArgText(argc, args, 1);
    const std::int32_t port = ArgInt(argc, args, 2);
    // WebSocket types still go through ConnectWrap, with its handshake flag off; the other types
    // connect over TCP directly. Either way the script sees the call's own return code.
    SetNumber(result, Socket_IsWebSocketType(s->m_type) ? s->ConnectWrap(host, port, false) : s->ConnectTcp(host, port));
}

ZARNITH_ROUTINE(F_NetworkSendPacket) {
    SetNumber(result, -1);
    SSocketLockGuard guard;
    qvSocket* s = Socket_Target(ArgInt(argc, args, 0));
    // Both lookups are made before either is tested, and a missing socket or a size that does not
    // fit leaves -1 without an error raised here.
    const std::uint8_t* bytes = ScriptBytes(ArgInt(argc, args, 1), ArgInt(argc, args, 2));
    if (!s || !bytes) return;
    // Secure WebSocket sockets have no system socket either: they send through their client too.
    if (Socket_IsWebSocketType(s->m_type)) {
        SetNumber(result, static_cast<double>(s->SendWebSocket(bytes, ArgInt(argc, args, 2), true, false)));
        return;
    }
    SetNumber(result, static_cast<double>(s->SendFramed(bytes, ArgInt(argc, args, 2))));
}

// Options is a bit set: 1 asks for binary, 2 for text, and leaving it out means 0. Both bits make
// sense only for WebSocket types, so the socket's type decides whether they are accepted.
ZARNITH_ROUTINE(F_NetworkSendRaw) {
    const std::int32_t options = argc > 3 ? ArgInt(argc, args, 3) : 0;
    SetNumber(result, -1);
    // This test comes before the range test, so 7, which has both low bits set, reports the
    // combined use, while 4 reports an invalid parameter.
    if ((options & 3) == 3) {
        Error_Raise("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
        return;
    }
    if (options > 3) {
        Error_Raise("network_send_raw() - Invalid 'options' parameter");
        return;
    }
    SSocketLockGuard guard;
    qvSocket* s = Socket_Target(ArgInt(argc, args, 0));
    const int bufferIndex = ArgInt(argc, args, 1);
    if (!s || !BufferManager_Get(bufferIndex)) return;
    if (Socket_IsWebSocketType(s->m_type)) {
        const std::int32_t size = ArgInt(argc, args, 2);
        const std::uint8_t* bytes = ScriptBytes(bufferIndex, size);
        // Only the text bit is passed on, so options 0 and 1 send the same way.
        if (bytes) SetNumber(result, static_cast<double>(s->SendWebSocket(bytes, size, false, (options & 2) != 0)));
        return;
    }
    if (options & 1) {
        Error_Raise("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
        return;
    }
    if (options & 2) {
        Error_Raise("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
        return;
    }
    const std::int32_t size = ArgInt(argc, args, 2);
    const std::uint8_t* bytes = ScriptBytes(bufferIndex, size);
    // A socket whose system socket has not been created cannot be written to, and the result stays
    // -1.
    if (!bytes || s->m_os == kNetInvalidSocket) return;
    SetNumber(result, static_cast<double>(s->Write(bytes, size)));
}

ZARNITH_ROUTINE(F_NetworkSendBroadcast) {
    SetNumber(result, -1);
    const int bufferIndex = ArgInt(argc, args, 2);
    // A missing buffer raises an error, while a size that does not fit an existing buffer only
    // returns -1 further down.
    if (!BufferManager_Get(bufferIndex)) {
        Error_Raise("Illegal Buffer ID");
        return;
    }
    SSocketLockGuard guard;
    qvSocket* s = Socket_Target(ArgInt(argc, args, 0));
    const std::int32_t size = ArgInt(argc, args, 3);
    const std::uint8_t* bytes = ScriptBytes(bufferIndex, size);
    if (!s || !bytes) return;
    const int rc = s->Broadcast(ArgInt(argc, args, 1), bytes, size);
    // Success reports the requested size and not the return code: sending 32 bytes gives 32.
    // Negative codes pass through unchanged.
    SetNumber(result, rc < 0 ? rc : size);
}

// Sends one datagram from either a socket or a server. If the index names neither, the result
// stays -1.
void SendUdp(RValue& result, std::int32_t argc, RValue* args, bool framed) {
    SetNumber(result, -1);
    SSocketLockGuard guard;
    const std::int32_t index = ArgInt(argc, args, 0);
    const char* host = ArgText(argc, args, 1);
    const std::int32_t port = ArgInt(argc, args, 2);
    const std::int32_t size = ArgInt(argc, args, 4);
    const std::uint8_t* bytes = ScriptBytes(ArgInt(argc, args, 3), size);
    if (!bytes) return;
    if (qvSocket* s = Socket_Get(index)) {
        // Reliable delivery applies only to framed sends on a socket that had it enabled through
        // network_set_config; the raw builtin bypasses it even then.
        if (framed && s->m_reliable) {
            SetNumber(result, Reliable_Send(index, host, port, bytes, size));
        } else {
            SetNumber(result, static_cast<double>(s->SendTo(host, port, bytes, size, framed)));
        }
    } else if (qvServer* server = Server_Get(index)) {
        // A server has no socket entry of its own in the table, so it sends through its listening
        // socket.
        SetNumber(result, static_cast<double>(server->m_listen->SendTo(host, port, bytes, size, framed)));
    }
}

ZARNITH_ROUTINE(F_NetworkSendUdp) { SendUdp(result, argc, args, true); }
ZARNITH_ROUTINE(F_NetworkSendUdpRaw) { SendUdp(result, argc, args, false); }

ZARNITH_ROUTINE(F_NetworkResolve) {
    std::uint32_t address = 0;
    char text[16] = {};
    const char* name = ArgText(argc, args, 0);
    if (name && Net_ResolveIPv4(name, &address)) Net_FormatIPv4(address, text, sizeof(text));
    SetText(result, text);
}

ZARNITH_ROUTINE(F_NetworkDestroy) {
    FreeSocket(ArgInt(argc, args, 0));
    SetUndefined(result);
}

ZARNITH_ROUTINE(F_NetworkSetTimeout) {
    // The default is 0 here, not -1, so a call that finds no socket also returns 0.
    SetNumber(result, 0);
    SSocketLockGuard guard;
    qvSocket* s = Socket_Target(ArgInt(argc, args, 0));
    if (s) SetNumber(result, s->SetTimeouts(ArgInt(argc, args, 1), ArgInt(argc, args, 2)));
}

ZARNITH_ROUTINE(F_NetworkSetConfig) {
    const std::int32_t option = ArgInt(argc, args, 0);
    SetNumber(result, 0);
    SSocketLockGuard guard;
    // Argument 1 is read as a socket index for every option, but options 0 and 1 use it as a
    // value. With option 0 and 4000, slot 4000 is looked up, the lookup is ignored, and 4000
    // becomes the connect timeout.
    const std::int32_t index = ArgInt(argc, args, 1);
    qvSocket* s = Socket_Get(index);
    const bool server = Server_Get(index) != nullptr;
    switch (option) {
        case 0:
            Network_SetConnectTimeout(ArgInt(argc, args, 1));
            return;
        case 1:
            Network_SetAsyncConnect(ArgBool(argc, args, 1));
            return;
        case 2:
        case 3:
            // Raising the error does not change the result, which stays 0; an index that names
            // neither a server nor a socket is passed over silently.
            if (server) {
                Error_Raise(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                        : "unable to disable reliable UDP on a server it must be a socket");
            } else if (s) {
                s->m_reliable = option == 2;
            }
            return;
        case 4:
            if (qvSocket* target = Socket_Target(index)) SetNumber(result, target->SetLinger());
            return;
        case 5:
            if (server) {
                Error_Raise("unable to set WS Protocol on a server it must be a socket");
            } else if (s) {
                const char* text = ArgText(argc, args, 2);
                // A null text is stored as an empty protocol.
                s->m_wsProtocol = text ? text : "";
            }
            return;
        default:
            Error_Raise("network_set_config : unknown parameter");
            SetNumber(result, -1);
            return;
    }
}

}  // namespace

void Network_Init() {
    // Sockets left from before are freed first, so calling this again invalidates every id scripts
    // still hold.
    FreeAllSockets();
    // The third column is the argument count. The two rows with -1 belong to handlers that read an
    // optional argument: the options of network_send_raw and the third argument of
    // network_set_config.
    const SFunctionRow rows[] = {
        {"network_create_socket", F_NetworkCreateSocket, 1, "type → id or -1"},
        {"network_create_socket_ext", F_NetworkCreateSocketExt, 2, "type, port → id or -1"},
        {"network_create_server", F_NetworkCreateServer, 3, "type, port, maximum clients → id or -1"},
        {"network_create_server_raw", F_NetworkCreateServerRaw, 3, "type, port, maximum clients → id or -1"},
        {"network_connect", F_NetworkConnect, 3, "socket, address or URL, port → 0 or a negative error"},
        {"network_connect_raw", F_NetworkConnectRaw, 3, "socket, address or URL, port → 0 or a negative error"},
        {"network_connect_async", F_NetworkConnectAsync, 3, "socket, address or URL, port → socket or -1"},
        {"network_connect_raw_async", F_NetworkConnectRawAsync, 3, "socket, address or URL, port → socket or -1"},
        {"network_send_packet", F_NetworkSendPacket, 3, "socket, buffer, size → bytes sent or a negative error"},
        {"network_send_raw", F_NetworkSendRaw, -1, "socket, buffer, size → bytes sent or a negative error"},
        {"network_send_broadcast", F_NetworkSendBroadcast, 4, "socket, port, buffer, size → size or a negative error"},
        {"network_send_udp", F_NetworkSendUdp, 5,
         "socket, address, port, buffer, size → bytes sent or a negative error"},
        {"network_send_udp_raw", F_NetworkSendUdpRaw, 5,
         "socket, address, port, buffer, size → bytes sent or a negative error"},
        {"network_resolve", F_NetworkResolve, 1, "name → dotted address text"},
        {"network_destroy", F_NetworkDestroy, 1, "socket"},
        {"network_set_timeout", F_NetworkSetTimeout, 3, "socket, receive ms, send ms"},
        {"network_set_config", F_NetworkSetConfig, -1, "option"},
    };
    Function_AddTable(rows);
}
