#pragma once
// The table of sockets and servers that scripts address by slot index, the socket and server
// objects over the platform's socket calls, and the per-frame service that reads what arrived.
// Everything here runs on the main thread under "SocketMutex" (re-entrant).

#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zarnith/network/packet_framing.h"
#include "zarnith/network/websocket_client.h"
#include "zarnith/network/websocket_frames.h"
#include "zarnith/platform/net/posix_socket.h"

constexpr int kSocketSlotCount = 1024;
// Accepted clients a server may hold at most (the listening socket takes one of 1,024 places
// and the system keeps a few descriptors of its own).
constexpr int kMaxServerClients = 1014;
constexpr int kSocketReceiveSize = 65536;
constexpr int kAcceptedReceiveSize = 4096;
// Bytes one stream socket reads at most per poll: what is left stays with the system for the
// next frame, so a peer that floods a connection costs each frame a bounded amount of work.
constexpr long kReadBudgetPerPoll = 256 * 1024;
// Datagrams one socket reads at most per poll; the rest wait for the next frame.
constexpr int kDatagramsPerPoll = 4096;
// Packets (Networking events) one stream socket hands on at most per poll: a read budget of
// tiny packets would otherwise make some 87,000 events in one frame. The complete packets left
// wait in the socket, and no more is read from the system until they are handed on.
constexpr long kEventsPerPoll = 1024;
// Connections a server accepts at most per poll (the system queues the rest).
constexpr int kAcceptsPerPoll = 16;
// Accepted clients of one server that may wait for their handshake or WebSocket upgrade at
// once, beside the clients that finished it: a new one past this closes the one that has waited
// longest, so connects that never speak cannot hold the places a real client needs. A real
// client needs a few frames for its handshake; in them fewer new connections are accepted
// (kAcceptsPerPoll each) than would push it out.
constexpr int kMaxHandshakingClients = 256;
// Milliseconds an accepted client may take to finish its handshake or upgrade (a setting).
constexpr std::int32_t kHandshakeTimeoutMs = 10000;
// Bytes of a WebSocket upgrade request gathered at most while its empty line has not come.
constexpr std::size_t kMaxUpgradeRequestSize = 16384;
// Bytes of a refused upgrade request quoted in its log line.
constexpr long kUpgradeQuoteBytes = 256;
// Microseconds between two lines of one kind of one socket or server; the rest are counted.
constexpr std::int64_t kNetworkLineInterval = 1000000;
// Kinds of line one limit prints in a second at most: the kind often comes from the peer (a
// command or opcode number), and a peer naming a new one each time must not flood either.
constexpr std::size_t kNetworkLineKinds = 8;

// The log lines of one socket or server under a rate limit: the first line of each kind in a
// second is printed (up to kNetworkLineKinds kinds), so a flood of one kind never hides the first
// of another; the others are counted and their number printed with the next line.
struct SNetworkLineLimit {
    bool open = false;              // a second has begun at secondStart
    std::int64_t secondStart = 0;   // microseconds of the runtime clock
    std::array<std::int64_t, kNetworkLineKinds> shown{};  // the kinds printed in this second
    std::size_t shownCount = 0;     // entries of shown in use
    std::int32_t unshown = 0;       // lines held back since the last line printed
    // Whether a line of this kind may be printed now; then *heldBack is the count held back before it.
    bool Allow(std::int64_t kind, std::int32_t* heldBack);
};
// Rate-limited lines printed and held back since start-up (tests).
std::int64_t Network_LimitedLinesPrinted();
std::int64_t Network_LimitedLinesHeld();
// Undelivered bytes one connection may hold (an incomplete packet counted at the size its header
// claims, the buffer of a large packet being read, WebSocket frames and fragments): one packet of
// the largest size with its header. A connection that needs more is closed.
constexpr long kConnectionHeldCap = static_cast<long>(kMaxPacketSize) + kPacketHeaderSize;
// The same, summed over every connection of one server: 16 connections' worth of the largest
// packets, where 1,014 clients at their own cap would be 16 GiB.
constexpr long long kServerHeldCap = 256LL * 1024 * 1024;

// Socket types a script passes. Stream class {0, 3, 6, 7}, datagram class {1, 4, 5}.
enum eSocketType : std::int32_t {
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};

enum eSocketState : std::int32_t {
    eSocketState_new = 0,        // also an outgoing socket once connected
    eSocketState_accepted = 1,   // waiting for the client's handshake answer
    eSocketState_connected = 2,
    eSocketState_closed = 3,
    eSocketState_upgrade = 4,    // waiting for the WebSocket upgrade request
};

bool Socket_IsStreamType(std::int32_t type);
bool Socket_IsWebSocketType(std::int32_t type);

class qvServer;
class IBuffer;

// Up to this many sockets in a set without a listening socket, Poll skips the poll and the
// readers read each without waiting: a read that finds nothing (EAGAIN) costs about what the
// poll that would have said so costs, and a read that finds data spares the poll.
constexpr int kDirectReadSockets = 4;

// System sockets gathered for one readiness poll, with the socket object behind each.
struct SNetPollSet {
    std::vector<TNetSocket> sockets;     // the polled system sockets
    std::vector<qvSocket*> owners;      // the socket object of each (compared, never followed)
    std::vector<std::int32_t> places;   // a server's client-set place, -1 for a slot's own socket
    std::vector<unsigned char> listening;  // a server's listening socket: always polled
    std::vector<unsigned char> ready;   // set by Poll: readable (or at its end) without waiting
    void Clear();
    void Add(TNetSocket s, qvSocket* owner, int place, bool listens = false);
    int Count() const { return static_cast<int>(sockets.size()); }
    // One poll without waiting over every socket added; the count ready, -1 on error. A set of
    // at most kDirectReadSockets without a listening socket is not polled: every socket counts
    // as ready, and its reader's non-waiting read finding nothing is no data.
    int Poll();
};

// One socket: an outgoing connection, a datagram socket, a listening socket or an accepted client.
class qvSocket {
public:
    explicit qvSocket(std::int32_t type);
    // An accepted client around a system socket; withBuffer gives it a 4,096-byte receive buffer.
    qvSocket(TNetSocket os, std::int32_t type, bool withBuffer);
    ~qvSocket();
    qvSocket(const qvSocket&) = delete;
    qvSocket& operator=(const qvSocket&) = delete;

    void AllocReceiveBuffer(int size);
    // Listening sockets: the system socket with its options; 0 or the first failure.
    int Create();
    // A datagram socket for type 1, a stream socket for every other type.
    void CreateOsSocket();
    // Binds the local address (network order; 0: any) at the port, once more with SO_REUSEADDR
    // after a failure; 0 or the error.
    int Bind(int port, std::uint32_t address = 0);
    int Listen(int backlog);
    TNetSocket Accept();
    // 1 connected, 0 not yet, -1 failed.
    int PollConnect();
    int BytesAvailable();
    long Read(void* data, long size);
    long Write(const void* data, long size);
    // 0 all sent, -3 fewer sent, -2 error (printed); an unknown host is an error.
    int SendToAddress(const char* host, int port, const void* data, long size);
    // As SendToAddress to 255.255.255.255; -1 when the broadcast socket cannot be made.
    int Broadcast(int port, const void* data, long size);
    int SetTimeouts(int receiveMs, int sendMs);
    int SetLinger();
    void CloseSocket();
    int GetPeerAddress();
    // Fills the receive buffer from its start (after `already` bytes there) with what is
    // waiting, at most what is left of this poll's read budget; the count there. closed is set
    // when nothing was read because the peer has gone.
    long ReadAvailable(bool* closed, long already = 0);
    // The read while large packets come: the next header into the receive buffer, what follows
    // into the large block, which becomes the packet's buffer when the payload fits it. The
    // count left at the start of the receive buffer to split, as ReadAvailable.
    long ReadLarge(bool* closed, bool* delivered);
    // Reads the waiting datagrams (at most kDatagramsPerPoll) and delivers each (outside a server).
    void ReceiveDatagrams();

    // Framed packets, connects and the handshake (packet_framing.cpp).
    int ConnectWrap(const char* host, int port, bool handshake);
    int ConnectTcp(const char* host, int port);
    void CheckConnect();
    // 0 failed, 1 in progress, 2 completed.
    int ProcessZNRHandshake();
    // 1 not enough yet, 0 failed, 2 read.
    int ReadExact(void* data, int n);
    // Reads and splits what arrived (at most kReadBudgetPerPoll bytes); false when the peer has
    // gone, or on a server's connection when a length word was out of range or the connection
    // passed its share of undelivered bytes (the server then disconnects it).
    bool Receive(qvServer* server);
    // Whether complete packets (or WebSocket frames) wait for the next poll's events.
    bool HasBacklog() const { return m_backlog; }
    // Undelivered bytes held now: the incomplete packet at the size its header claims, a large
    // packet's buffer, and the WebSocket reader's frames and fragments.
    long HeldBytes() const;
    // After a read: notes the held bytes in the owning server's total and checks both caps. An
    // outgoing socket over its cap is closed here (as for a bad length word); false tells a
    // server's connection to go through its server's disconnect path.
    bool WithinHeldCaps(qvServer* server);
    // The read of a server's WebSocket connection: the upgrade request, then frames.
    bool ReceiveWebSocket(qvServer* server, long count);
    // Gathers the upgrade request of a server's WebSocket connection until its empty line and
    // hands it to the server; false when the peer has gone.
    bool GatherUpgrade(qvServer* server, long count);
    // The messages of a WebSocket client socket: the first packet of each goes to the game.
    bool ReceiveWebSocketClient();
    // Ends the WebSocket client (its worker stops and is joined).
    void DestroyWebSocketClient();
    // Gives one packet to the game; a null data means the receive buffer.
    void DeliverData(long length, const std::uint8_t* data, int messageType);
    // Whether the rest of a large framed packet may be read from the system straight into the
    // game's buffer: a stream socket whose packets go to the game without a message type.
    bool CanReadDirect(const qvServer* server) const;
    // Starts reading the payload of the incomplete framed packet at p (`have` bytes of it there)
    // straight into its buffer when it is large; false when it is not taken.
    bool BeginDirect(const std::uint8_t* p, long have);
    // Reads on into the direct buffer; posts it when complete. 1 delivered, 0 waiting for more,
    // -1 the peer has gone (nothing read).
    int FillDirect();
    // Posts a complete packet buffer as a data event; notes a large one for ReadLarge.
    void PostDirect(IBuffer* b);
    // A framed packet of this payload size was delivered: from a large one on, reads go
    // through ReadLarge with a block of its size.
    void NoteLargePacket(long size);
    void DropDirect();
    long SendFramed(const void* data, long size);
    // One WebSocket message on a server's WebSocket connection or through the socket's WebSocket
    // client: the bytes with the packet header when framed, as text or binary. size on success,
    // -1 otherwise (also on other sockets).
    long SendWebSocket(const void* data, long size, bool framed, bool text);
    // One unmasked WebSocket frame through the send scratch; true when all of it went.
    bool WriteWebSocketFrame(std::uint8_t opcode, const void* data, long size);
    long SendTo(const char* host, int port, const void* data, long size, bool framed);

    TNetSocket m_os = kNetInvalidSocket;         // the system socket, invalid when none
    TNetSocket m_broadcast = kNetInvalidSocket;  // made by the first broadcast
    std::int32_t m_type;                        // eSocketType
    std::uint32_t m_acceptedAddress = 0;        // network order, from the last Accept
    std::int32_t m_acceptedPort = 0;            // from the last Accept
    std::int32_t m_state = eSocketState_new;    // eSocketState
    bool m_debugger = false;                    // belongs to the remote-debugger server; no slot
    bool m_connectPending = false;              // a non-blocking connect is in progress
    bool m_wsConnecting = false;                // a WebSocket upgrade is in progress
    bool m_handshakeRequested = false;          // both set from ConnectWrap's argument
    bool m_handshakeEnabled = false;
    bool m_handshakePending = false;            // the per-frame service runs the handshake
    bool m_reliable = false;                    // datagrams go through reliable UDP
    std::int32_t m_handshakeStep = 0;           // 0 not started, 1 wait for hello, 3 wait for reply
    std::int64_t m_stepStart = 0;               // microseconds of the runtime clock
    std::int64_t m_connectStart = 0;            // microseconds of the runtime clock
    std::vector<std::uint8_t> m_receive;        // receive buffer; grows on demand
    std::vector<std::uint8_t> m_sendScratch;    // a packet with its header while it is sent
    std::vector<std::uint8_t> m_pending;        // an incomplete packet waiting for the next read
    IBuffer* m_direct = nullptr;                // owned: the game buffer of a large packet being read, outside the buffer table until delivered
    long m_directFilled = 0;                    // payload bytes of m_direct read so far
    bool m_largeReads = false;                  // the last packet was large: reads go through ReadLarge
    void* m_large = nullptr;                    // owned (MemoryManager): ReadLarge's block, null until needed
    long m_largeSize = 0;                       // its size: the last large packet's payload size
    long m_budgetLeft = 0;                      // bytes the current poll may still read
    long m_eventsLeft = 0;                      // packets the current poll may still hand on
    bool m_backlog = false;                     // complete packets wait in m_pending (or frames in m_wsReader)
    std::int32_t m_backlogType = 0;             // the message type of the WebSocket packets waiting in m_pending
    std::int64_t m_acceptedAt = 0;              // an accepted client's accept time, microseconds of the runtime clock
    SNetworkLineLimit m_opcodeLines;            // the unknown-opcode lines of a WebSocket connection
    long m_heldNoted = 0;                       // HeldBytes as last added to the owning server's total
    std::int32_t m_index = -1;                  // table slot, -1 for none
    char m_peerAddress[64] = {};                // dotted text of the peer
    std::int32_t m_port = 0;                    // remote port; a client's server's listening port
    std::int32_t m_otherPort = 0;               // an accepted client's own port
    std::int32_t m_receiveTimeout = 120;        // milliseconds
    std::int32_t m_sendTimeout = 120;           // milliseconds
    std::string m_wsProtocol;                   // network_set_config option 5
    qvServer* m_owner = nullptr;                // the server of an accepted client
    CWebSocketReader m_wsReader{kMaxPacketSize};  // frames and fragments of a server's WebSocket connection
    SWebSocketUrl m_wsUrl;                      // where a WebSocket client socket connects
    std::unique_ptr<WebSocketClient> m_wsClient;  // a WebSocket client socket's connection, null when none
};

// What the connections of a remote-debugger server report to the debugger, which stands above
// the network library and installs these before it opens its port. Null: nothing is reported.
struct SDebuggerConnectionHooks {
    void (*connected)() = nullptr;     // the handshake of a debugger connection completed
    void (*disconnected)() = nullptr;  // a connected debugger connection went away
    // One complete debugger packet of the connection.
    void (*packet)(qvSocket* connection, const std::uint8_t* data, long length) = nullptr;
};
void Network_SetDebuggerHooks(const SDebuggerConnectionHooks& hooks);

// A listening socket with its clients.
class qvServer {
public:
    explicit qvServer(bool raw);
    ~qvServer();
    qvServer(const qvServer&) = delete;
    qvServer& operator=(const qvServer&) = delete;

    // 0 on success, negative on failure (nothing is left listening then).
    // The listening address (network order) and, when not 0, the one peer address accepted
    // (others are closed unanswered).
    int Start(std::int32_t type, int port, int maxClients, bool debugger, std::uint32_t address = 0,
              std::uint32_t onlyPeer = 0);
    void SetIndex(int index);
    void Poll();
    // Adds the sockets Poll looks at to the set, for a poll made by the caller.
    void AddToPollSet(SNetPollSet& set);
    // Poll with the readiness of the set's entries [begin, end) that AddToPollSet added.
    void PollReady(const SNetPollSet& set, int begin, int end);
    // Removes the client from the client set; false when it was not there.
    bool RemoveClient(qvSocket* client);
    // Answers the first data of a WebSocket connection; false when the connection was freed.
    bool UpgradeWebSocket(qvSocket* connection, const std::uint8_t* data, long length);
    // Routes one packet of a connection; false when the connection was freed.
    bool HandlePacket(qvSocket* connection, const std::uint8_t* data, long length, int messageType);

    std::unique_ptr<qvSocket> m_listen;              // the listening socket
    std::array<qvSocket*, kSocketSlotCount> m_clients{};  // the client set (listening socket too)
    std::int32_t m_clientsEnd = 0;                   // one past the highest place ever used
    std::vector<std::uint8_t> m_receive;             // datagram servers' receive buffer
    std::int32_t m_index = -1;                       // the server's own slot
    bool m_raw;                                      // clients skip the handshake
    std::int32_t m_type = 0;                         // eSocketType
    std::int32_t m_maxClients = kMaxServerClients;
    std::int32_t m_clientCount = 0;
    long long m_held = 0;                            // the clients' undelivered bytes (their m_heldNoted) summed
    std::uint32_t m_onlyPeer = 0;                    // network order; 0 accepts every peer
    std::int32_t m_handshaking = 0;                  // clients in the set waiting for their handshake or upgrade
    std::int64_t m_handshakesExpired = 0;            // clients closed for taking too long or for a newer one (tests)
    std::map<std::string, SNetworkLineLimit> m_upgradeLines;  // the refused-upgrade lines, by reason
    SNetPollSet m_pollSet;                           // Poll's own poll, kept for its storage

private:
    void AddClient(qvSocket* client);
    // Closes a client that has not finished its handshake, without an event.
    void DropHandshaking(qvSocket* client, const char* why);
    // Closes the handshaking clients past the time-out.
    void ExpireHandshakes();
    void ReadDatagrams();
    // Accepts one waiting connection; false when none was waiting.
    bool AcceptOne();
    void Refuse(std::unique_ptr<qvSocket> client);
    void Disconnected(qvSocket* client);
};

// The lock of the table and of every socket and server (re-entrant, made on first use).
void Socket_Lock();
void Socket_Unlock();
struct SSocketLockGuard {
    SSocketLockGuard() { Socket_Lock(); }
    ~SSocketLockGuard() { Socket_Unlock(); }
    SSocketLockGuard(const SSocketLockGuard&) = delete;
    SSocketLockGuard& operator=(const SSocketLockGuard&) = delete;
};

// Marks the first free slot in use (both pointers null) and returns its index; -1 when full.
int Socket_AllocSlot();
// The pieces of a slot in use, null otherwise.
qvSocket* Socket_Get(int index);
qvServer* Server_Get(int index);
// The socket a builtin sends on: the slot's socket or its server's listening socket.
qvSocket* Socket_Target(int index);
// Puts an object into a slot taken with Socket_AllocSlot.
void Socket_SetSocket(int index, std::unique_ptr<qvSocket> socket, bool acceptedClient);
void Socket_SetServer(int index, std::unique_ptr<qvServer> server);
// Frees a slot: an index outside the table prints its console line and does nothing.
void FreeSocket(int index);
// Frees the slot holding this socket; its index or -1.
int FreeSocket(qvSocket* socket);
void FreeAllSockets();

// Once per frame after the begin-step events: connects, servers, arriving data, reliable UDP.
void Network_Update();
void Network_PollServers();

// Clears the table and registers the network builtins (defined by the network builtins library,
// src/builtins/network, above the function registry).
void Network_Init();
// Milliseconds a connect and each handshake step may take (network_set_config option 0).
std::int32_t Network_ConnectTimeout();
void Network_SetConnectTimeout(std::int32_t milliseconds);
// Milliseconds an accepted client may take for its handshake or upgrade (kHandshakeTimeoutMs).
std::int32_t Network_HandshakeTimeout();
void Network_SetHandshakeTimeout(std::int32_t milliseconds);
// network_set_config option 1: connects return at once and report through an event.
bool Network_AsyncConnect();
void Network_SetAsyncConnect(bool on);
// The caps on undelivered bytes (kConnectionHeldCap, kServerHeldCap); a test tool may lower them
// (0 restores the default), which also starts the peak below again.
long Network_ConnectionHeldCap();
long long Network_ServerHeldCap();
void Network_SetHeldCaps(long connection, long long server);
// The most undelivered bytes any connection held after a read that it survived.
long Network_HeldPeak();
void Network_NoteHeld(long held);
// "-networkdebug": hex dumps of every framed packet sent and every packet delivered.
void Network_SetDebugDumps(bool on);
bool Network_DebugDumps();
// The line of the system error on the main console (nothing for errors without one).
void Winsock_PrintError(int error);
