#include "zarnith/network/reliable_udp.h"

#include <array>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/crc32.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/network/packet_framing.h"
#include "zarnith/network/socket_table.h"

namespace {

constexpr long kReliableHeaderSize = 12;

// One sender of reliable datagrams or acknowledgements, per receiving socket.
struct SReliablePeer {
    std::string address;                          // dotted text
    std::int32_t port = 0;
    std::int32_t socketIndex = -1;                // the receiving socket
    std::uint32_t ring[kReliableRingSize] = {};   // sequence numbers received
    std::uint8_t oldestUnacked = 0;               // first ring entry not acknowledged yet
    std::uint8_t writePosition = 0;               // next ring entry to fill
    std::int64_t lastAck = 0;                     // microseconds of the runtime clock
    std::list<std::uint32_t> acks;                // sequence numbers of our acknowledgements to it still waiting, oldest first
    std::int64_t lastHeard = 0;                   // microseconds of the runtime clock: its last datagram
    std::list<SReliablePeer*>::iterator heardPlace;  // its entry in the state's byHearing
    std::list<SReliablePeer>::iterator place;     // its entry in the state's peers
};

// One datagram waiting for its acknowledgement.
struct SReliableResend {
    std::uint32_t sequence = 0;
    std::vector<std::uint8_t> datagram;           // the whole datagram as first sent
    std::string address;
    std::int32_t port = 0;
    std::int32_t socketIndex = -1;
    std::int64_t lastSent = 0;                    // microseconds of the runtime clock
    SReliablePeer* ackOf = nullptr;               // the peer an acknowledgement answers; null for the game's datagrams
    std::list<std::uint32_t>::iterator ackPlace;  // its entry in ackOf->acks
};

using TResendList = std::list<SReliableResend>;

// Why a datagram was refused; each reason has its own line a second.
enum eRefusal { eRefusal_Crc, eRefusal_Malformed, eRefusal_Duplicate, eRefusal_Count };

// The refused-datagram lines of one socket.
struct SRefusalLog {
    std::array<bool, eRefusal_Count> printed{};          // per reason: a line was printed at its lastLine
    std::array<std::int64_t, eRefusal_Count> lastLine{};  // per reason: microseconds of the runtime clock
    std::int64_t newestLine = 0;                  // the latest of the lines printed, any reason
    std::int32_t unshown = 0;                     // refusals whose lines were held back since then
};

// The layer's state, shared by every socket.
struct SReliableState {
    std::uint32_t sequence = 0;                   // the last number handed out
    std::list<SReliablePeer> peers;               // in creation order
    std::unordered_map<std::string, SReliablePeer*> peerIndex;  // the peers by PeerKey
    std::list<SReliablePeer*> byHearing;          // the peers, heard from longest ago first
    std::int64_t peersForgotten = 0;              // for silence or for a newer sender (tests)
    TResendList resends;                          // in order of their last sending
    std::unordered_map<std::uint32_t, TResendList::iterator> bySequence;  // the resends by sequence number
    TReliableSendFilter filter = nullptr;         // test tool
    bool peersFullReported = false;               // the cap's console line is printed once
    std::array<SRefusalLog, kSocketSlotCount> refusals;  // per receiving socket
    std::int32_t socketsWithUnshown = 0;          // refusal logs whose unshown count is above 0
    std::int64_t entriesVisited = 0;              // resend entries incoming acknowledgements looked at (tests)
    std::int64_t refusalLines = 0;                // refused-datagram lines printed (tests)
};

SReliableState g_rely;

std::uint32_t NextSequence() {
    // 0 would match the empty ring entries of a new peer and be taken for a duplicate.
    if (++g_rely.sequence == 0) ++g_rely.sequence;
    return g_rely.sequence;
}

std::string PeerKey(int socketIndex, const char* address, int port) {
    return std::to_string(socketIndex) + ' ' + std::to_string(port) + ' ' + address;
}

// Prints the line of a refused datagram when the socket printed none for the same reason in the
// last second, so that a flood of one kind never hides the first of another; the lines held back
// are counted, and the count follows the next line printed (or the timers' pass once a second
// has gone by without a line).
template <typename Print>
void RefusalLine(int socketIndex, eRefusal reason, Print print) {
    SRefusalLog& log = g_rely.refusals[socketIndex >= 0 && socketIndex < kSocketSlotCount ? socketIndex : 0];
    const std::int64_t now = Timing_GetMicroseconds();
    if (log.printed[reason] && now - log.lastLine[reason] < kReliableRefusalLineInterval) {
        if (log.unshown++ == 0) ++g_rely.socketsWithUnshown;
        return;
    }
    print();
    ++g_rely.refusalLines;
    if (log.unshown > 0) {
        MAIN_CONSOLE("RELY: %d more refused datagrams on socket %d were not shown\n", log.unshown, socketIndex);
        log.unshown = 0;
        --g_rely.socketsWithUnshown;
    }
    log.printed[reason] = true;
    log.lastLine[reason] = now;
    log.newestLine = now;
}

void ShowUnshownCounts(std::int64_t now) {
    for (int i = 0; i < kSocketSlotCount && g_rely.socketsWithUnshown > 0; ++i) {
        SRefusalLog& log = g_rely.refusals[i];
        if (log.unshown == 0 || now - log.newestLine < kReliableRefusalLineInterval) continue;
        MAIN_CONSOLE("RELY: %d more refused datagrams on socket %d were not shown\n", log.unshown, i);
        log.unshown = 0;
        --g_rely.socketsWithUnshown;
    }
}

void EraseResend(TResendList::iterator it) {
    g_rely.bySequence.erase(it->sequence);
    if (it->ackOf) it->ackOf->acks.erase(it->ackPlace);
    g_rely.resends.erase(it);
}

int UnackedCount(const SReliablePeer& p) {
    return (p.writePosition + kReliableRingSize - p.oldestUnacked) % kReliableRingSize;
}

// One datagram to its address from a socket, the test filter first: the send's result.
int SendDatagram(int socketIndex, const std::string& address, int port, const std::vector<std::uint8_t>& datagram) {
    qvSocket* s = Socket_Get(socketIndex);
    if (!s) return -1;
    const long length = static_cast<long>(datagram.size());
    int rc = 0;
    if (g_rely.filter) {
        // The filter may damage its copy only: a resend goes out whole.
        std::vector<std::uint8_t> wire = datagram;
        const int copies = g_rely.filter(wire.data(), length);
        for (int i = 0; i < copies; ++i) rc = s->SendToAddress(address.c_str(), port, wire.data(), length);
    } else {
        rc = s->SendToAddress(address.c_str(), port, datagram.data(), length);
    }
    return rc < 0 ? rc : static_cast<int>(length);
}

std::vector<std::uint8_t> BuildDatagram(eReliableKind kind, std::uint32_t sequence, const std::uint8_t* payload,
                                        long size) {
    std::vector<std::uint8_t> d(static_cast<size_t>(size + kReliableHeaderSize), 0);
    d[4] = kind;
    Packet_PutWord(d.data() + 8, sequence);
    if (size > 0) std::memcpy(d.data() + kReliableHeaderSize, payload, static_cast<size_t>(size));
    Packet_PutWord(d.data(), CRC32_Block(d.data() + 4, static_cast<std::int32_t>(d.size() - 4)));
    return d;
}

void SendAndKeep(int socketIndex, const std::string& address, int port, std::uint32_t sequence,
                 std::vector<std::uint8_t> datagram, int* result, SReliablePeer* ackOf) {
    const int rc = SendDatagram(socketIndex, address, port, datagram);
    if (result) *result = rc;
    // A number that came round again after 2^32 sends replaces the forgotten entry that had it.
    if (auto old = g_rely.bySequence.find(sequence); old != g_rely.bySequence.end()) EraseResend(old->second);
    g_rely.resends.push_back(
        SReliableResend{sequence, std::move(datagram), address, port, socketIndex, Timing_GetMicroseconds(), ackOf, {}});
    const TResendList::iterator entry = std::prev(g_rely.resends.end());
    g_rely.bySequence.emplace(sequence, entry);
    if (!ackOf) return;
    // A peer that never acknowledges our acknowledgements makes one every second for ever:
    // only its newest ones are kept.
    entry->ackPlace = ackOf->acks.insert(ackOf->acks.end(), sequence);
    while (static_cast<int>(ackOf->acks.size()) > kReliableAcksPerPeer)
        EraseResend(g_rely.bySequence.at(ackOf->acks.front()));
}

void SendAck(SReliablePeer& p) {
    const int n = UnackedCount(p);
    if (n == 0) return;
    std::vector<std::uint8_t> numbers(static_cast<size_t>(n) * 4);
    for (int i = 0; i < n; ++i) {
        Packet_PutWord(numbers.data() + i * 4, p.ring[(p.oldestUnacked + i) % kReliableRingSize]);
    }
    const std::uint32_t sequence = NextSequence();
    SendAndKeep(p.socketIndex, p.address, p.port, sequence,
                BuildDatagram(eReliable_ack, sequence, numbers.data(), static_cast<long>(numbers.size())), nullptr, &p);
    p.oldestUnacked = p.writePosition;
    p.lastAck = Timing_GetMicroseconds();
}

// Forgets a sender: the numbers not acknowledged yet go first, our acknowledgements to it are
// no longer resent.
void ForgetPeer(SReliablePeer* p) {
    SendAck(*p);
    while (!p->acks.empty()) EraseResend(g_rely.bySequence.at(p->acks.front()));
    g_rely.peerIndex.erase(PeerKey(p->socketIndex, p->address.c_str(), p->port));
    g_rely.byHearing.erase(p->heardPlace);
    g_rely.peers.erase(p->place);
    ++g_rely.peersForgotten;
}

// A datagram came from the sender: it is the one heard from last.
void Heard(SReliablePeer* p) {
    p->lastHeard = Timing_GetMicroseconds();
    g_rely.byHearing.splice(g_rely.byHearing.end(), g_rely.byHearing, p->heardPlace);
}

// 1 new, 0 duplicate.
int CheckDuplicate(int socketIndex, const char* address, int port, std::uint32_t sequence) {
    std::string key = PeerKey(socketIndex, address, port);
    const auto found = g_rely.peerIndex.find(key);
    SReliablePeer* peer = found != g_rely.peerIndex.end() ? found->second : nullptr;
    if (peer) {
        Heard(peer);
        for (std::uint32_t seen : peer->ring) {
            if (seen == sequence) {
                RefusalLine(socketIndex, eRefusal_Duplicate, [&] {
                    MAIN_CONSOLE("Already received packet %d from %s:%d\n", static_cast<int>(sequence), address, port);
                });
                return 0;
            }
        }
    } else {
        if (static_cast<int>(g_rely.peers.size()) >= kReliableMaxPeers) {
            if (!g_rely.peersFullReported) {
                MAIN_CONSOLE("RELY: too many peers, forgetting the ones heard from longest ago\n");
                g_rely.peersFullReported = true;
            }
            ForgetPeer(g_rely.byHearing.front());
        }
        g_rely.peers.push_back(SReliablePeer{});
        peer = &g_rely.peers.back();
        peer->address = address;
        peer->port = port;
        peer->socketIndex = socketIndex;
        peer->lastAck = Timing_GetMicroseconds();
        peer->lastHeard = peer->lastAck;
        peer->place = std::prev(g_rely.peers.end());
        peer->heardPlace = g_rely.byHearing.insert(g_rely.byHearing.end(), peer);
        g_rely.peerIndex.emplace(std::move(key), peer);
    }
    peer->ring[peer->writePosition] = sequence;
    peer->writePosition = static_cast<std::uint8_t>((peer->writePosition + 1) % kReliableRingSize);
    if (UnackedCount(*peer) >= kReliableRingSize - 1) SendAck(*peer);
    return 1;
}

}  // namespace

int Reliable_Send(int socketIndex, const char* address, int port, const std::uint8_t* data, long size) {
    const std::uint32_t sequence = NextSequence();
    int rc = 0;
    SendAndKeep(socketIndex, address ? address : "", port, sequence,
                BuildDatagram(eReliable_reliable, sequence, data, size), &rc, nullptr);
    if (rc < 0) return rc;
    return rc > kReliableHeaderSize ? rc - static_cast<int>(kReliableHeaderSize) : -4;
}

long Reliable_Receive(int socketIndex, const std::uint8_t* datagram, long length, const char* address, int port) {
    const auto malformed = [&] {
        RefusalLine(socketIndex, eRefusal_Malformed, [&] {
            MAIN_CONSOLE("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", address, port);
        });
        return -1L;
    };
    // Too short for a header, or a numbered kind without its number.
    if (length < 8 || ((datagram[4] == eReliable_reliable || datagram[4] == eReliable_ack) && length < 12))
        return malformed();
    if (CRC32_Block(datagram + 4, static_cast<std::int32_t>(length - 4)) != Packet_Word(datagram)) {
        RefusalLine(socketIndex, eRefusal_Crc, [&] {
            MAIN_CONSOLE("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", address, port);
        });
        return -1;
    }
    switch (datagram[4]) {
        case eReliable_plain:
            return 8;
        case eReliable_reliable:
            return CheckDuplicate(socketIndex, address, port, Packet_Word(datagram + 8)) == 1 ? kReliableHeaderSize : -1;
        case eReliable_ack: {
            if (CheckDuplicate(socketIndex, address, port, Packet_Word(datagram + 8)) != 1) return -1;
            const long count = length / 4 - 3;
            for (long i = 0; i < count; ++i) {
                const auto found = g_rely.bySequence.find(Packet_Word(datagram + kReliableHeaderSize + i * 4));
                if (found == g_rely.bySequence.end()) continue;
                ++g_rely.entriesVisited;
                EraseResend(found->second);
            }
            return -1;
        }
        default:
            return malformed();
    }
}

void Reliable_Update() {
    if (g_rely.socketsWithUnshown > 0) ShowUnshownCounts(Timing_GetMicroseconds());
    // Most games have no reliable peers: their frames skip the clock.
    if (g_rely.peers.empty() && g_rely.resends.empty()) return;
    const std::int64_t now = Timing_GetMicroseconds();
    for (SReliablePeer& p : g_rely.peers) {
        if (static_cast<float>(now - p.lastAck) / 1e6f > kReliableAckSendTime) SendAck(p);
    }
    while (!g_rely.byHearing.empty() && now - g_rely.byHearing.front()->lastHeard > kReliablePeerSilence)
        ForgetPeer(g_rely.byHearing.front());
    while (!g_rely.resends.empty()) {
        auto first = g_rely.resends.begin();
        if (!(static_cast<float>(now - first->lastSent) / 1e6f > kReliableResendTime)) break;
        if (SendDatagram(first->socketIndex, first->address, first->port, first->datagram) < 0) {
            EraseResend(first);
            continue;
        }
        first->lastSent = now;
        g_rely.resends.splice(g_rely.resends.end(), g_rely.resends, first);
        break;
    }
}

void Reliable_Reset() {
    g_rely.bySequence.clear();
    g_rely.resends.clear();
    g_rely.peerIndex.clear();
    g_rely.byHearing.clear();
    g_rely.peers.clear();
    g_rely.peersForgotten = 0;
    g_rely.peersFullReported = false;
    g_rely.refusals.fill(SRefusalLog{});
    g_rely.socketsWithUnshown = 0;
    g_rely.entriesVisited = 0;
    g_rely.refusalLines = 0;
}

void Reliable_SetSendFilter(TReliableSendFilter filter) { g_rely.filter = filter; }
int Reliable_PeerCount() { return static_cast<int>(g_rely.peers.size()); }
std::int64_t Reliable_PeersForgotten() { return g_rely.peersForgotten; }
int Reliable_WaitingCount() { return static_cast<int>(g_rely.resends.size()); }
int Reliable_PeerAcksWaiting(int socketIndex, const char* address, int port) {
    const auto found = g_rely.peerIndex.find(PeerKey(socketIndex, address, port));
    return found == g_rely.peerIndex.end() ? 0 : static_cast<int>(found->second->acks.size());
}
std::int64_t Reliable_EntriesVisited() { return g_rely.entriesVisited; }
std::int64_t Reliable_RefusalLines() { return g_rely.refusalLines; }
