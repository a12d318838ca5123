#pragma once
// Reliable UDP: datagrams with a CRC, a kind and a sequence number, acknowledged by the
// receiver and resent by the sender until acknowledged.

#include <cstdint>

constexpr float kReliableResendTime = 3.0f;   // seconds before an unacknowledged datagram goes again
constexpr float kReliableAckSendTime = 1.0f;  // seconds between a peer's acknowledgements
constexpr int kReliableRingSize = 255;        // sequence numbers remembered per peer
// Senders remembered at most; a new sender past it takes the place of the one heard from
// longest ago, so that senders with forged addresses cannot shut a real one out.
constexpr int kReliableMaxPeers = 1024;
// Microseconds a sender may stay silent before it is forgotten (its acknowledgement goes first).
constexpr std::int64_t kReliablePeerSilence = 20000000;
// Our acknowledgements to one sender that wait for its own acknowledgement, at most; past it the
// oldest is forgotten (the game's own datagrams are resent without limit).
constexpr int kReliableAcksPerPeer = 64;
// Microseconds between two refused-datagram lines of one socket for one reason (CRC, malformed,
// duplicate); the lines held back are counted.
constexpr std::int64_t kReliableRefusalLineInterval = 1000000;

enum eReliableKind : std::uint8_t { eReliable_plain = 0, eReliable_reliable = 1, eReliable_ack = 2 };

// Sends size bytes of a script buffer as a reliable datagram: bytes sent without the 12-byte
// header, a negative send result, or -4 when no more than the header went out.
int Reliable_Send(int socketIndex, const char* address, int port, const std::uint8_t* data, long size);
// Checks one received datagram: the offset of the payload to deliver, or -1 for nothing.
long Reliable_Receive(int socketIndex, const std::uint8_t* datagram, long length, const char* address, int port);
// The timers: acknowledgements every second, at most one resend per frame.
void Reliable_Update();
// Forgets every peer and waiting datagram (tests and shutdown).
void Reliable_Reset();

// Test tool: sees every reliable datagram (first sends and resends) before it goes out, may
// change its bytes, and says how often it goes out (0 drops it, 2 duplicates it). Null removes it.
using TReliableSendFilter = int (*)(std::uint8_t* datagram, long length);
void Reliable_SetSendFilter(TReliableSendFilter filter);
// Counts for tests: peers remembered and datagrams waiting for their acknowledgement.
int Reliable_PeerCount();
// Senders forgotten for silence or for a newer sender, since the last reset.
std::int64_t Reliable_PeersForgotten();
int Reliable_WaitingCount();
// Our acknowledgements to this sender (of this receiving socket) still waiting.
int Reliable_PeerAcksWaiting(int socketIndex, const char* address, int port);
// Waiting entries that incoming acknowledgements found and removed, and refused-datagram lines
// printed, since the last reset.
std::int64_t Reliable_EntriesVisited();
std::int64_t Reliable_RefusalLines();
