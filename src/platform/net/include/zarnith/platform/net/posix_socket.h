#pragma once
// The few socket calls the network layer makes, over POSIX. IPv4 only. Every call that waits
// polls with a zero time-out, sends never raise SIGPIPE and no socket leaks into child processes.

#include <cstdint>

using TNetSocket = int;
constexpr TNetSocket kNetInvalidSocket = -1;

// Results of Net_Connect.
constexpr int kNetConnectDone = 0;
constexpr int kNetConnectInProgress = 1;
constexpr int kNetConnectFailed = -1;

TNetSocket Net_CreateStream();
TNetSocket Net_CreateDatagram();
void Net_Close(TNetSocket s);

// Each returns 0 or the errno of the failure.
int Net_SetNonBlocking(TNetSocket s);
int Net_SetBlocking(TNetSocket s);
int Net_SetNoDelay(TNetSocket s);
int Net_SetLinger(TNetSocket s, bool on, int seconds);
int Net_SetReceiveTimeout(TNetSocket s, int milliseconds);
int Net_SetSendTimeout(TNetSocket s, int milliseconds);
int Net_SetReuseAddress(TNetSocket s);
int Net_SetBroadcast(TNetSocket s);
int Net_BindAny(TNetSocket s, int port);
// address is in network order.
int Net_Bind(TNetSocket s, std::uint32_t address, int port);
int Net_Listen(TNetSocket s, int backlog);

// Accepts one waiting client, non-blocking like the listener; its address and port when given.
TNetSocket Net_Accept(TNetSocket listener, std::uint32_t* address, int* port);
// address is in network order.
int Net_Connect(TNetSocket s, std::uint32_t address, int port);
// 1 ready, 0 not ready, -1 error; never waits.
int Net_PollReadable(TNetSocket s);
int Net_PollWritable(TNetSocket s);
// Waits up to the time given for the socket to become writable: 1 ready, 0 time-out, -1 error.
int Net_WaitWritable(TNetSocket s, int milliseconds);
// The same for readable (a worker thread that waits for its peer).
int Net_WaitReadable(TNetSocket s, int milliseconds);
// The same for readable or writable (a connect that ends either way).
int Net_WaitReadyForConnect(TNetSocket s, int milliseconds);
// Marks ready[i] for each socket that can be read without waiting; the count marked, -1 on error.
int Net_PollReadableSet(const TNetSocket* sockets, int count, unsigned char* ready);
int Net_PendingError(TNetSocket s);
int Net_BytesAvailable(TNetSocket s);
// Bytes moved, or -1 with the errno in Net_LastError.
long Net_Send(TNetSocket s, const void* data, long size);
long Net_Receive(TNetSocket s, void* data, long size);
// As Net_Receive, but never waits: -1 with EAGAIN when nothing is waiting, 0 when the peer closed.
long Net_ReceiveNow(TNetSocket s, void* data, long size);
// As Net_ReceiveNow, into a head and then a body (one read, the bytes apart).
long Net_ReceiveTwoNow(TNetSocket s, void* head, long headSize, void* body, long bodySize);
// One send of a header followed by a body, without joining them first.
long Net_SendTwo(TNetSocket s, const void* head, long headSize, const void* body, long bodySize);
long Net_SendTo(TNetSocket s, std::uint32_t address, int port, const void* data, long size);
// Never waits: -1 with EAGAIN when nothing is waiting.
long Net_ReceiveFrom(TNetSocket s, void* data, long size, std::uint32_t* address, int* port);
int Net_PeerAddress(TNetSocket s, std::uint32_t* address, int* port);
int Net_LocalPort(TNetSocket s);
int Net_LastError();
bool Net_WouldBlock(int error);

// "localhost" and dotted text without the resolver, other names through it (first IPv4 result).
bool Net_ResolveIPv4(const char* name, std::uint32_t* address);
// One resolver call for an IPv4 stream address, as the rollback transport asks it: 0 with the first
// result's address, or the resolver's error code.
int Net_LookupIPv4(const char* name, std::uint32_t* address);
// Dotted decimal text of an address in network order into text (at least 16 bytes).
void Net_FormatIPv4(std::uint32_t address, char* text, int size);

// Error code that marks a failed name look-up for Net_ErrorText.
constexpr int kNetErrorResolve = -1000;
// The console line for an error, or null for an error without one.
const char* Net_ErrorText(int error);
