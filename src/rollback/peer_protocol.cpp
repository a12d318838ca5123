/*
 * Runs one endpoint of a rollback session over UDP: a handshake, then a stream of delta-coded
 * inputs with acknowledgements, quality reports and timeouts. Outgoing messages pass from
 * SendMessage, which stamps and queues them, through FlushSendQueue to SendWire. Incoming bytes go
 * through Receive, which decodes them, to HandleMessage, whose handlers update state and queue
 * events for PopEvent. Tick drives the retries and timeouts from the state set by BeginSync,
 * OnSyncReply and Shutdown. Start must come first, because BeginSync, QueueInput and Tick do
 * nothing while m_udp is null.
 */
#include "zarnith/rollback/peer_protocol.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zarnith/platform/os.h"
#include "zarnith/rollback/rollback_log.h"

namespace rollback {

namespace {

// Intervals in milliseconds, compared with Now() in Tick. The comparisons are strict, so a timer
// fires on the first tick later than its interval, not exactly on it.
constexpr std::uint32_t kSyncRetryMs = 2000;
constexpr std::uint32_t kInputResendMs = 200;
constexpr std::uint32_t kQualityReportMs = 1000;
constexpr std::uint32_t kNetworkStatsMs = 1000;
constexpr std::uint32_t kKeepAliveMs = 200;
constexpr std::uint32_t kShutdownMs = 5000;
// Half of the 16-bit sequence space. HandleMessage treats a forward distance above this as a
// packet from the past.
constexpr std::uint16_t kSequenceWindow = 0x8000;
constexpr int kUdpHeaderBytes = 28;
// Cost of one changed input bit in the stream: a 1 marker, the new value and an 8-bit index.
// SendInputBatch uses it to price a frame before writing it.
constexpr int kFrameBitsPerChange = 10;

std::uint32_t Now() { return platform::Clock_Milliseconds(); }

// These sizes have to match what UdpMsg_Encode writes and UdpMsg_Decode reads, since both rely on
// them for lengths. Only input messages vary: their bit count is rounded up to whole bytes, so 13
// bits take (13 + 7) / 8 = 2 bytes.
int PayloadSize(const UdpMsg& msg) {
    switch (msg.type) {
    case kMsgSyncRequest: return 7;
    case kMsgSyncReply: return 4;
    case kMsgInput: return kInputPayloadHead + (msg.numBits + 7) / 8;
    case kMsgQualityReport: return 6;
    case kMsgQualityReply: return 4;
    case kMsgKeepAlive: return 0;
    case kMsgInputAck: return 8;
    default: return 0;
    }
}

// The acknowledged frame travels in 31 bits.
std::uint32_t Frame31(std::int32_t frame) { return static_cast<std::uint32_t>(frame) & 0x7FFFFFFFu; }
// Shifting left and then arithmetically right copies bit 30 into the sign. Frame -1 is sent as
// 0x7FFFFFFF, becomes 0xFFFFFFFE after the left shift and comes back as -1.
std::int32_t FromFrame31(std::uint32_t bits) { return static_cast<std::int32_t>(bits << 1) >> 1; }

}  // namespace

int UdpMsg_WireSize(const UdpMsg& msg) { return kPeerHeaderBytes + PayloadSize(msg); }

// The buffer must hold UdpMsg_WireSize(msg) bytes. The write order here is the wire format, and
// UdpMsg_Decode has to read the fields in the same order.
int UdpMsg_Encode(const UdpMsg& msg, std::uint8_t* buffer) {
    const int size = UdpMsg_WireSize(msg);
    // A sync request reserves 7 payload bytes but only 4 are written. Clearing first sends the
    // rest as zeros rather than whatever was left on the caller's stack.
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    ByteStream s(buffer, static_cast<std::uint32_t>(size));
    s.WriteU32(msg.relayId);
    s.WriteU8(msg.queue);
    s.WriteU16(msg.magic);
    s.WriteU16(msg.sequence);
    s.WriteU8(msg.type);
    s.WriteU16(1);
    switch (msg.type) {
    case kMsgSyncRequest:
    case kMsgSyncReply: s.WriteU32(msg.random); break;
    case kMsgInput:
        for (const ConnectStatus& c : msg.peerConnectStatus) {
            s.WriteU32(c.word);
            s.WriteU32(static_cast<std::uint32_t>(c.last_frame));
        }
        s.WriteU32(static_cast<std::uint32_t>(msg.startGeneration));
        s.WriteU32(static_cast<std::uint32_t>(msg.startFrame));
        s.WriteU32(static_cast<std::uint32_t>(msg.ackGeneration));
        // In an input message the acknowledged frame sits above a flag bit: frame 100 with a
        // disconnect request is sent as 201. The separate ack message has no flag and uses the low
        // 31 bits instead.
        s.WriteU32((static_cast<std::uint32_t>(msg.ackFrame) << 1) | (msg.disconnectRequested ? 1u : 0u));
        s.WriteU16(msg.numBits);
        s.WriteU8(msg.inputSize);
        s.Write(msg.bits, static_cast<std::uint32_t>((msg.numBits + 7) / 8));
        break;
    case kMsgQualityReport:
        s.WriteU8(static_cast<std::uint8_t>(msg.frameRate));
        s.WriteU8(static_cast<std::uint8_t>(msg.frameDelay));
        s.WriteU32(msg.ping);
        break;
    case kMsgQualityReply: s.WriteU32(msg.pong); break;
    case kMsgInputAck:
        s.WriteU32(static_cast<std::uint32_t>(msg.ackGeneration));
        s.WriteU32(Frame31(msg.ackFrame));
        break;
    default: break;
    }
    return size;
}

// Returns false and sets why on a rejected datagram; msg may be partly filled by then. Lengths are
// checked before the payload is read. Bytes beyond the expected size are ignored.
bool UdpMsg_Decode(const std::uint8_t* bytes, int length, UdpMsg* msg, const char** why) {
    if (length < kPeerHeaderBytes) {
        *why = "shorter than the header";
        return false;
    }
    ByteStream s(const_cast<std::uint8_t*>(bytes), static_cast<std::uint32_t>(length));
    std::uint16_t unused = 0;
    s.ReadU32(&msg->relayId);
    s.ReadU8(&msg->queue);
    s.ReadU16(&msg->magic);
    s.ReadU16(&msg->sequence);
    s.ReadU8(&msg->type);
    s.ReadU16(&unused);
    if (msg->type == kMsgInvalid || msg->type > kMsgInputAck) {
        *why = "unknown type";
        return false;
    }
    std::uint16_t bitCount = 0;
    if (msg->type == kMsgInput) {
        if (length < kPeerHeaderBytes + kInputPayloadHead) {
            *why = "payload cut short";
            return false;
        }
        // The bit count has to be known before UdpMsg_WireSize can give the full length, so it is
        // read ahead of the stream. The header takes 12 bytes, four connect statuses take 32 and
        // four 32-bit fields take 16, which puts the count at offset 60, low byte first.
        bitCount = static_cast<std::uint16_t>(bytes[60] | bytes[61] << 8);
        // The same strict limit the sender keeps in SendInputBatch. It is tested before the count
        // is used to size the copy into msg->bits.
        if (bitCount >= kMaxCompressedBits) {
            *why = "too many input bits";
            return false;
        }
        msg->numBits = bitCount;
    }
    if (length < UdpMsg_WireSize(*msg)) {
        *why = msg->type == kMsgInput ? "input bits past the end" : "payload cut short";
        return false;
    }
    std::uint32_t word = 0;
    switch (msg->type) {
    case kMsgSyncRequest:
    case kMsgSyncReply: s.ReadU32(&msg->random); break;
    case kMsgInput:
        for (ConnectStatus& c : msg->peerConnectStatus) {
            s.ReadU32(&c.word);
            s.ReadU32(&word);
            c.last_frame = static_cast<std::int32_t>(word);
        }
        s.ReadU32(&word);
        msg->startGeneration = static_cast<std::int32_t>(word);
        s.ReadU32(&word);
        msg->startFrame = static_cast<std::int32_t>(word);
        s.ReadU32(&word);
        msg->ackGeneration = static_cast<std::int32_t>(word);
        s.ReadU32(&word);
        msg->disconnectRequested = (word & 1u) != 0;
        // The arithmetic shift drops the flag bit and keeps the sign, so an acknowledgement of -1,
        // meaning nothing received yet, survives the trip.
        msg->ackFrame = static_cast<std::int32_t>(word) >> 1;
        s.ReadU16(&msg->numBits);
        s.ReadU8(&msg->inputSize);
        std::memset(msg->bits, 0, sizeof msg->bits);
        s.Read(msg->bits, static_cast<std::uint32_t>((msg->numBits + 7) / 8));
        // The size matters only when there are input bits. A message sent with no pending inputs
        // carries just acknowledgements and statuses, and its inputSize is never filled in by
        // SendInputBatch.
        if (msg->numBits != 0 && (msg->inputSize < 1 || msg->inputSize > GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS)) {
            *why = "input size out of range";
            return false;
        }
        break;
    case kMsgQualityReport: {
        std::uint8_t b = 0;
        s.ReadU8(&b);
        msg->frameRate = static_cast<std::int8_t>(b);
        s.ReadU8(&b);
        msg->frameDelay = static_cast<std::int8_t>(b);
        s.ReadU32(&msg->ping);
        break;
    }
    case kMsgQualityReply: s.ReadU32(&msg->pong); break;
    case kMsgInputAck:
        s.ReadU32(&word);
        msg->ackGeneration = static_cast<std::int32_t>(word);
        s.ReadU32(&word);
        msg->ackFrame = FromFrame31(word);
        break;
    default: break;
    }
    return true;
}

// Frame -1 stands for no input yet, so frame 0 is the next one expected. Generation -1 makes the
// first input of a real generation take the generation-change path on both the sending and the
// receiving side.
UdpProtocol::UdpProtocol() {
    m_sendLatency = Env_GetInt("ggpo_network_delay");
    m_oopPercent = Env_GetInt("ggpo_oop_percent");
    for (GameInput* input : {&m_lastReceivedInput, &m_lastSentInput, &m_lastAckedInput}) {
        input->generation = -1;
        input->frame = -1;
        input->size = 1;
    }
}

// localStatus is kept as a pointer and read on each input batch, so it must stay valid while the
// endpoint is in use and hold UDP_MSG_MAX_PLAYERS entries. It may be null, in which case zeroed
// statuses are sent.
void UdpProtocol::Start(Udp* udp, Poll* poll, int queue, std::uint32_t host, std::uint16_t port,
                        const ConnectStatus* localStatus, std::uint32_t relayId) {
    m_udp = udp;
    m_queue = queue;
    m_localStatus = localStatus;
    m_relayId = relayId;
    m_peer.host = host;
    m_peer.port = port;
    // Zero is reserved: OnSyncRequest reads a remote magic of 0 as no peer established yet, so
    // this side must not pick it for itself.
    do {
        m_magic = static_cast<std::uint16_t>(std::rand());
    } while (m_magic == 0);
    poll->Add(this);
}

void UdpProtocol::BeginSync() {
    if (!m_udp) return;
    m_state = kPeerSynchronizing;
    m_roundTripsRemaining = kSyncRoundTrips;
    m_syncRequestSeen = false;
    SendSyncRequest();
}

bool UdpProtocol::AcceptsDatagram(const SNetAddress& from, const std::uint8_t* bytes, int length) const {
    if (!m_udp) return false;
    // Relayed messages name their sender in byte 0; they are taken only from the relay itself.
    if (m_relayId != 0) return length >= 1 && bytes[0] == m_queue && from == m_peer;
    return from == m_peer;
}

// Gives a delay from two thirds of the latency up to just under four thirds of it: with 30 the
// range is 20 to 39 ms. The latency must be above 0, since it is the divisor; both callers test
// that first.
int UdpProtocol::Jitter() const {
    const int l = m_sendLatency;
    return ((std::rand() % l) + l) * 2 / 3;
}

// Decoding happens before the simulated delay, so malformed datagrams never enter m_receiveDelay.
// With no delay configured the message is handled at once, inside this call.
void UdpProtocol::Receive(const std::uint8_t* bytes, int length) {
    auto msg = std::make_unique<UdpMsg>();
    const char* why = "";
    if (!UdpMsg_Decode(bytes, length, msg.get(), &why)) {
        RollbackLog("dropping malformed peer datagram (length %d): %s.\n", length, why);
        return;
    }
    if (m_sendLatency > 0) {
        m_receiveDelay.push_back({Now() + static_cast<std::uint32_t>(Jitter()), m_peer, std::move(msg)});
        return;
    }
    HandleMessage(*msg);
}

std::unique_ptr<UdpMsg> UdpProtocol::NewMessage(UdpMsgType type) const {
    auto msg = std::make_unique<UdpMsg>();
    msg->type = type;
    return msg;
}

void UdpProtocol::LogMessage(const char* prefix, const UdpMsg& msg) const {
    switch (msg.type) {
    case kMsgSyncRequest: RollbackLog("%s sync-request (%u).\n", prefix, msg.random); break;
    case kMsgSyncReply: RollbackLog("%s sync-reply (%u).\n", prefix, msg.random); break;
    case kMsgInput:
        RollbackLog("%s game-compressed-input (%d, %d) (+ %d bits).\n", prefix, msg.startGeneration, msg.startFrame,
                    msg.numBits);
        break;
    case kMsgQualityReport: RollbackLog("%s quality report.\n", prefix); break;
    case kMsgQualityReply: RollbackLog("%s quality reply.\n", prefix); break;
    case kMsgKeepAlive: RollbackLog("%s keep alive.\n", prefix); break;
    case kMsgInputAck: RollbackLog("%s input ack.\n", prefix); break;
    default: break;
    }
}

// Magic and sequence are stamped when the message is queued, not when it reaches the wire, so a
// simulated delay or reordering shows up to the peer as real reordering. With no latency set, the
// flush at the end sends it immediately.
void UdpProtocol::SendMessage(std::unique_ptr<UdpMsg> msg) {
    LogMessage("send", *msg);
    const std::uint32_t now = Now();
    m_packetsSent += 1;
    m_lastSendTime = now;
    m_bytesSent += static_cast<std::uint32_t>(UdpMsg_WireSize(*msg));
    msg->magic = m_magic;
    msg->sequence = m_nextSendSeq++;
    m_sendQueue.push_back({now, m_peer, std::move(msg)});
    FlushSendQueue();
}

// The relay id and queue are filled in here for every message, including one held back for
// reordering, because both paths in FlushSendQueue end in this call.
void UdpProtocol::SendWire(UdpMsg& msg, const SNetAddress& to) {
    ROLLBACK_ASSERT(to.host != 0, "entry.dest_addr.sin_addr.s_addr");
    msg.relayId = m_relayId;
    msg.queue = static_cast<std::uint8_t>(m_queue);
    std::uint8_t wire[kMaxPeerDatagram];
    const int size = UdpMsg_Encode(msg, wire);
    m_udp->Send(wire, static_cast<std::uint32_t>(size), 0, to);
}

// Only the front entry is examined, so a delayed message holds back those behind it and the queue
// keeps its order. The delay is drawn again on each call, so an entry that is not due now is
// measured against a new delay next time.
void UdpProtocol::FlushSendQueue() {
    if (!m_udp) return;
    while (!m_sendQueue.empty()) {
        SQueueEntry& entry = m_sendQueue.front();
        if (m_sendLatency > 0) {
            const std::uint32_t due = entry.time + static_cast<std::uint32_t>(Jitter());
            if (Now() < due) break;
        }
        // One message at a time may be set aside to arrive out of order. While m_oopMsg is
        // occupied, further messages go out normally, so the held one is not overwritten.
        if (m_oopPercent > 0 && !m_oopMsg && std::rand() % 100 < m_oopPercent) {
            const std::uint32_t delay = static_cast<std::uint32_t>(std::rand() % (m_sendLatency * 10 + 1000));
            RollbackLog("creating rogue oop (seq: %d  delay: %u)\n", entry.msg->sequence, delay);
            m_oopDue = Now() + delay;
            m_oopTo = entry.to;
            m_oopMsg = std::move(entry.msg);
        } else {
            SendWire(*entry.msg, entry.to);
        }
        m_sendQueue.pop_front();
    }
    if (m_oopMsg && m_oopDue < Now()) {
        RollbackLog("sending rogue oop!");
        SendWire(*m_oopMsg, m_oopTo);
        m_oopMsg.reset();
    }
}

// Resends all unacknowledged inputs that fit, oldest first, so a lost datagram is made good by the
// next one without a separate retransmit. Each frame is coded as its differences from the frame
// before; the first is compared with m_lastAckedInput, which the peer is known to have.
void UdpProtocol::SendInputBatch() {
    auto msg = NewMessage(kMsgInput);
    int offset = 0;
    if (!m_pendingOutput.empty()) {
        GameInput last = m_lastAckedInput;
        const GameInput& first = m_pendingOutput.front();
        ROLLBACK_ASSERT(last.frame == -1 || last.generation != first.generation || last.frame + 1 == first.frame,
                        "last.frame == -1 || last.generation != msg->u.input.start_generation || "
                        "last.frame + 1 == msg->u.input.start_frame");
        // A new generation starts from an erased input. OnInput erases its copy at the same
        // change, so both sides apply the differences to the same base.
        if (last.generation != first.generation) last.Erase();
        msg->startGeneration = first.generation;
        msg->startFrame = first.frame;
        msg->inputSize = static_cast<std::uint8_t>(first.size);
        for (const GameInput& current : m_pendingOutput) {
            // The message has a single startGeneration, so inputs of a later generation wait until
            // the earlier ones have been acknowledged.
            if (current.generation != first.generation) break;
            const int bytes = static_cast<int>(current.size);
            // Count the frame's bits first: a batch that would reach the limit carries the
            // oldest frames that fit, and the rest follow once those are acknowledged.
            int changes = 0;
            for (int i = 0; i < bytes * 8; ++i)
                if (((current.bits[i / 8] ^ last.bits[i / 8]) >> (i % 8)) & 1) changes += 1;
            // Ten bits per change plus one closing bit: at offset 100 a frame with 3 changes would
            // end at 131. Stopping on equality keeps the total strictly below the limit, as the
            // assertion further down and UdpMsg_Decode both require.
            if (offset + changes * kFrameBitsPerChange + 1 >= kMaxCompressedBits) break;
            for (int i = 0; i < bytes * 8; ++i) {
                const bool now = (current.bits[i / 8] >> (i % 8)) & 1;
                const bool before = (last.bits[i / 8] >> (i % 8)) & 1;
                if (now == before) continue;
                BitVector_SetBit(msg->bits, &offset);
                if (now)
                    BitVector_SetBit(msg->bits, &offset);
                else
                    BitVector_ClearBit(msg->bits, &offset);
                BitVector_WriteNibblet(msg->bits, i, &offset);
            }
            // A 0 bit ends the frame, so an unchanged frame costs one bit. If only bit 3 was
            // pressed, the frame reads 1, 1, the index 3, then this 0, for 11 bits in all.
            BitVector_ClearBit(msg->bits, &offset);
            last = m_lastSentInput = current;
        }
    }
    msg->ackGeneration = m_lastReceivedInput.generation;
    msg->ackFrame = m_lastReceivedInput.frame;
    msg->disconnectRequested = m_state == kPeerDisconnectedState;
    for (int i = 0; i < UDP_MSG_MAX_PLAYERS; ++i) {
        if (m_localStatus) {
            msg->peerConnectStatus[i] = m_localStatus[i];
        } else {
            msg->peerConnectStatus[i].word = 0;
            msg->peerConnectStatus[i].last_frame = 0;
        }
    }
    msg->numBits = static_cast<std::uint16_t>(offset);
    ROLLBACK_ASSERT(offset < kMaxCompressedBits, "offset < MAX_COMPRESSED_BITS");
    SendMessage(std::move(msg));
}

// Inputs are stored only while running. In other states a batch still goes out with whatever is
// pending, which is how the disconnect flag reaches the peer after Shutdown.
void UdpProtocol::QueueInput(const GameInput& input) {
    if (!m_udp) return;
    if (m_state == kPeerRunning) {
        m_timeSync.RecordFrame(input, m_localFrameAdvantage);
        m_pendingOutput.push_back(input);
    }
    SendInputBatch();
}

void UdpProtocol::SendAck() {
    auto msg = NewMessage(kMsgInputAck);
    msg->ackGeneration = m_lastReceivedInput.generation;
    msg->ackFrame = m_lastReceivedInput.frame;
    SendMessage(std::move(msg));
}

// Each request replaces m_syncRandom, so only a reply to the latest request counts. A late reply
// to an earlier one fails the comparison in OnSyncReply.
void UdpProtocol::SendSyncRequest() {
    m_syncRandom = static_cast<std::uint32_t>(std::rand() % 65536);
    auto msg = NewMessage(kMsgSyncRequest);
    msg->random = m_syncRandom;
    m_syncRequestTime = Now();
    SendMessage(std::move(msg));
}

bool UdpProtocol::PopEvent(PeerEvent* out) {
    if (m_events.empty()) return false;
    *out = m_events.front();
    m_events.pop_front();
    return true;
}

void UdpProtocol::PushEvent(const PeerEvent& event) {
    if (event.type == kPeerSynchronized) RollbackLog("%s (event: Synchronized).\n", "Queuing event");
    m_events.push_back(event);
}

bool UdpProtocol::Tick() {
    if (!m_udp) return true;
    std::uint32_t now = Now();
    // The message is moved out and its entry popped before handling. Entries are released in
    // arrival order, so one with a short delay still waits for those ahead of it.
    while (!m_receiveDelay.empty() && m_receiveDelay.front().time <= now) {
        const std::unique_ptr<UdpMsg> msg = std::move(m_receiveDelay.front().msg);
        m_receiveDelay.pop_front();
        HandleMessage(*msg);
        if (!m_udp) return true;
    }
    FlushSendQueue();
    now = Now();
    switch (m_state) {
    case kPeerSynchronizing:
        if (m_syncRequestTime + kSyncRetryMs < now) {
            RollbackLog("No luck syncing after %u ms... Re-queueing sync packet.\n", kSyncRetryMs);
            SendSyncRequest();
        }
        break;
    case kPeerRunning:
        // The timer is also reset after a resend, so it paces resends as well as measuring
        // silence. OnInput refreshes it only for new frames, so a peer that keeps repeating old
        // ones still gets a batch carrying our acknowledgement.
        if (m_lastInputPacketRecvTime == 0 || m_lastInputPacketRecvTime + kInputResendMs < now) {
            RollbackLog("Haven't exchanged packets in a while (last received:%d  last sent:%d).  Resending.\n",
                        m_lastReceivedInput.frame, m_lastSentInput.frame);
            SendInputBatch();
            m_lastInputPacketRecvTime = now;
        }
        if (m_lastQualityReportTime == 0 || m_lastQualityReportTime + kQualityReportMs < now) {
            auto msg = NewMessage(kMsgQualityReport);
            // The peer echoes this value back unchanged, so the round trip is measured entirely on
            // the local clock and the two machines need no common time.
            msg->ping = now;
            msg->frameRate = static_cast<std::int8_t>(static_cast<std::uint8_t>(m_localFrameRate));
            msg->frameDelay = static_cast<std::int8_t>(static_cast<std::uint8_t>(m_localFrameDelay));
            SendMessage(std::move(msg));
            m_lastQualityReportTime = now;
        }
        if (m_lastNetworkStatsTime == 0 || m_lastNetworkStatsTime + kNetworkStatsMs < now) {
            UpdateStats();
            m_lastNetworkStatsTime = now;
        }
        // SendMessage updates m_lastSendTime, so a resend or report sent earlier in this same tick
        // already makes the keep-alive unnecessary.
        if (m_lastSendTime != 0 && m_lastSendTime + kKeepAliveMs < now) {
            RollbackLog("Sending keep alive packet\n");
            SendMessage(NewMessage(kMsgKeepAlive));
        }
        if (m_disconnectTimeout && m_disconnectNotifyStart && !m_disconnectNotifySent &&
            m_lastRecvTime + static_cast<std::uint32_t>(m_disconnectNotifyStart) < now) {
            RollbackLog("Endpoint has stopped receiving packets for %d ms.  Sending notification.\n",
                        m_disconnectNotifyStart);
            PeerEvent e;
            e.type = kPeerInterrupted;
            // The event carries the time left until disconnection: with a timeout of 5000 and a
            // notice at 750, it reports 4250 ms.
            e.timeout = m_disconnectTimeout - m_disconnectNotifyStart;
            PushEvent(e);
            m_disconnectNotifySent = true;
        }
        if (m_disconnectTimeout && m_lastRecvTime + static_cast<std::uint32_t>(m_disconnectTimeout) < now &&
            !m_disconnectEventSent) {
            RollbackLog("Endpoint has stopped receiving packets for %d ms.  Disconnecting.\n", m_disconnectTimeout);
            PeerEvent e;
            e.type = kPeerDisconnected;
            PushEvent(e);
            // The flag is shared with the remote disconnect request in OnInput, so the owner gets
            // one disconnect event whichever comes first. The event alone does not change m_state;
            // Shutdown does that.
            m_disconnectEventSent = true;
        }
        break;
    case kPeerDisconnectedState:
        if (m_shutdownTime < now) {
            RollbackLog("Shutting down udp connection.\n");
            m_udp = nullptr;
            m_shutdownTime = 0;
        }
        break;
    }
    return true;
}

// Totals run from the first call, so these are averages over the whole connection. With 100
// packets of 2000 bytes in total over 2 s, the sum is 2000 + 2800 = 4800 bytes, or 2.34 KB per
// second, stored as 2. Overhead is measured against the message bytes, here 140 %, so it can
// exceed 100.
void UdpProtocol::UpdateStats() {
    const std::uint32_t now = Now();
    if (m_statsStartTime == 0) m_statsStartTime = now;
    const int total = static_cast<int>(m_bytesSent + kUdpHeaderBytes * m_packetsSent);
    const std::uint32_t elapsedMs = now - m_statsStartTime;
    // No time has passed at the first computation: the rate is 0 then.
    const float seconds = static_cast<float>(elapsedMs) / 1000.0f;
    const float bandwidth = seconds > 0 ? static_cast<float>(total) / seconds / 1024.0f : 0.0f;
    m_kbpsSent = static_cast<int>(bandwidth);
    const float pps = elapsedMs > 0 ? static_cast<float>(m_packetsSent) * 1000.0f / static_cast<float>(elapsedMs) : 0.0f;
    const float overhead =
        m_bytesSent > 0 ? 100.0f * kUdpHeaderBytes * static_cast<float>(m_packetsSent) / static_cast<float>(m_bytesSent) : 0.0f;
    RollbackLog("Network Stats -- Bandwidth: %.2f KBps   Packets Sent: %5u (%.2f pps)   KB Sent: %.2f    UDP Overhead: "
                "%.2f %%.\n",
                static_cast<double>(bandwidth), m_packetsSent, static_cast<double>(pps), total / 1024.0,
                static_cast<double>(overhead));
}

// Messages other than the handshake must carry the magic that OnSyncReply stores on the last round
// trip. Until then they are dropped, even if the peer has already finished its side.
void UdpProtocol::HandleMessage(const UdpMsg& msg) {
    if (msg.type != kMsgSyncRequest && msg.type != kMsgSyncReply) {
        if (msg.magic != m_remoteMagic) {
            LogMessage("recv rejecting", msg);
            return;
        }
        // The subtraction wraps in 16 bits, so order survives the counter's rollover. After 65535,
        // sequence 0 gives 1 and is accepted; after 10, sequence 9 gives 65535 and is dropped. A
        // repeat gives 0 and is accepted, so handlers must tolerate duplicates.
        const std::uint16_t skipped = static_cast<std::uint16_t>(msg.sequence - m_nextRecvSeq);
        if (skipped > kSequenceWindow) {
            RollbackLog("dropping out of order packet (seq: %d, last seq:%d)\n", msg.sequence, m_nextRecvSeq);
            return;
        }
    }
    m_nextRecvSeq = msg.sequence;
    LogMessage("recv", msg);
    bool handled = false;
    switch (msg.type) {
    case kMsgSyncRequest: handled = OnSyncRequest(msg); break;
    case kMsgSyncReply: handled = OnSyncReply(msg); break;
    case kMsgInput: handled = OnInput(msg); break;
    case kMsgQualityReport: {
        auto reply = NewMessage(kMsgQualityReply);
        reply->pong = msg.ping;
        SendMessage(std::move(reply));
        m_remoteFrameRate = msg.frameRate;
        m_remoteFrameDelay = msg.frameDelay;
        handled = true;
        break;
    }
    case kMsgQualityReply: {
        // A pong that reads ahead of the clock answers no report of ours: the round trip stays.
        const std::uint32_t roundTrip = Now() - msg.pong;
        if (roundTrip <= static_cast<std::uint32_t>(INT32_MAX)) m_roundTripMs = static_cast<int>(roundTrip);
        handled = true;
        break;
    }
    case kMsgKeepAlive: handled = true; break;
    case kMsgInputAck:
        DropAcked(msg.ackGeneration, msg.ackFrame);
        handled = true;
        break;
    default: break;
    }
    // Only messages a handler accepted count as a sign of life. Rejected ones leave m_lastRecvTime
    // alone and so cannot hold off the disconnect timeout.
    if (handled) {
        m_lastRecvTime = Now();
        if (m_disconnectNotifySent && m_state == kPeerRunning) {
            PeerEvent e;
            e.type = kPeerResumed;
            PushEvent(e);
            m_disconnectNotifySent = false;
        }
    }
}

// Requests are answered even while running, because the peer may still need replies to finish its
// own handshake. Once a remote magic is known, only that peer is answered.
bool UdpProtocol::OnSyncRequest(const UdpMsg& msg) {
    if (m_state == kPeerDisconnectedState) {
        RollbackLog("Ignoring sync request as current_state is Disconnected.\n");
        return false;
    }
    if (m_remoteMagic != 0 && msg.magic != m_remoteMagic) {
        RollbackLog("Ignoring sync request from unknown endpoint (%d != %d).\n", msg.magic, m_remoteMagic);
        return false;
    }
    auto reply = NewMessage(kMsgSyncReply);
    reply->random = msg.random;
    SendMessage(std::move(reply));
    if (!m_syncRequestSeen) {
        m_syncRequestSeen = true;
        // Zeroing the time makes the retry test in Tick pass on its next check, so our own request
        // is repeated at once now that the peer is known to be sending.
        m_syncRequestTime = 0;
    }
    return true;
}

// Each matching reply completes one round trip, and the next request goes out from here rather
// than waiting for the retry timer. A reply arriving outside synchronization changes nothing, but
// counts as a sign of life if it comes from the known peer.
bool UdpProtocol::OnSyncReply(const UdpMsg& msg) {
    if (m_state != kPeerSynchronizing) {
        RollbackLog("Ignoring SyncReply while not synching.\n");
        return msg.magic == m_remoteMagic;
    }
    if (msg.random != m_syncRandom) {
        RollbackLog("sync reply %u != %u.  Keep looking...\n", msg.random, m_syncRandom);
        return false;
    }
    if (!m_connected) {
        PeerEvent e;
        e.type = kPeerConnected;
        PushEvent(e);
        m_connected = true;
    }
    RollbackLog("Checking sync state (%d round trips remaining).\n", m_roundTripsRemaining);
    if (--m_roundTripsRemaining == 0) {
        RollbackLog("Synchronized!\n");
        PeerEvent e;
        e.type = kPeerSynchronized;
        PushEvent(e);
        m_state = kPeerRunning;
        m_lastReceivedInput.frame = -1;
        m_remoteMagic = msg.magic;
        // The running timers start from zero, so the first ticks resend, report and measure.
        m_lastQualityReportTime = m_lastNetworkStatsTime = m_lastInputPacketRecvTime = 0;
    } else {
        PeerEvent e;
        e.type = kPeerSynchronizingEvent;
        e.total = kSyncRoundTrips;
        e.count = kSyncRoundTrips - m_roundTripsRemaining;
        PushEvent(e);
        SendSyncRequest();
    }
    return true;
}

// Walks the bit stream the way OnInput does, but changes nothing. OnInput runs it before touching
// any state, so a bad message is dropped whole and the decoding loop there can index the input
// bits without further checks.
bool UdpProtocol::CheckInputStream(const UdpMsg& msg, const char** why) const {
    // Every frame uses at least one bit, so a message holds fewer than kMaxCompressedBits frames.
    // This upper bound keeps the frame counter in OnInput from overflowing.
    if (msg.startFrame < 0 || msg.startFrame > INT_MAX - kMaxCompressedBits) {
        *why = "start frame out of range";
        return false;
    }
    std::int32_t lastFrame = m_lastReceivedInput.frame;
    if (m_lastReceivedInput.generation != msg.startGeneration) lastFrame = msg.startFrame - 1;
    // A gap cannot be decoded, because each frame is coded against the one before it. With frame
    // 20 received, a start of 21 or 15 is accepted and 22 is refused. A new generation may start
    // at any frame in range.
    if (msg.startFrame > lastFrame + 1) {
        *why = "start frame past the next frame";
        return false;
    }
    const int limit = msg.inputSize * 8;
    int offset = 0;
    while (offset < msg.numBits) {
        for (;;) {
            if (offset >= msg.numBits) {
                *why = "stream runs past its bit count";
                return false;
            }
            if (!BitVector_ReadBit(msg.bits, &offset)) break;
            // After the marker bit, one value bit and eight index bits must still be present.
            if (offset + 9 > msg.numBits) {
                *why = "stream runs past its bit count";
                return false;
            }
            offset += 1;
            const int index = BitVector_ReadNibblet(msg.bits, &offset);
            if (index >= limit) {
                *why = "bit index beyond the input size";
                return false;
            }
        }
    }
    return true;
}

// Connect statuses and acknowledgements are processed even when the message has no input bits. The
// stream check comes first, so a rejected message affects neither.
bool UdpProtocol::OnInput(const UdpMsg& msg) {
    if (msg.numBits != 0) {
        const char* why = "";
        if (!CheckInputStream(msg, &why)) {
            RollbackLog("dropping malformed input message (%d, %d): %s.\n", msg.startGeneration, msg.startFrame, why);
            return false;
        }
    }
    if (msg.disconnectRequested) {
        if (m_state != kPeerDisconnectedState && !m_disconnectEventSent) {
            RollbackLog("Disconnecting endpoint on remote request.\n");
            PeerEvent e;
            e.type = kPeerDisconnected;
            PushEvent(e);
            m_disconnectEventSent = true;
        }
    } else {
        for (int i = 0; i < UDP_MSG_MAX_PLAYERS; ++i) {
            ConnectStatus& mine = m_peerStatus[i];
            const ConnectStatus& theirs = msg.peerConnectStatus[i];
            // A disconnect reported by either side sticks. It is worked out before the word is
            // replaced and put back at the end, because the copied word may not carry it.
            const bool disconnected = mine.disconnected() || theirs.disconnected();
            const std::int32_t myGeneration = static_cast<std::int32_t>(mine.word & ~1u);
            const std::int32_t theirGeneration = static_cast<std::int32_t>(theirs.word & ~1u);
            // A newer generation wins outright, even with a lower frame: generation 4 at frame 90
            // is replaced by generation 6 at frame 3. Otherwise last_frame only moves forward.
            if (theirGeneration > myGeneration) {
                mine.word = theirs.word;
                mine.last_frame = theirs.last_frame;
            } else if (theirs.last_frame > mine.last_frame) {
                mine.last_frame = theirs.last_frame;
            }
            mine.set_disconnected(disconnected);
        }
    }
    if (msg.numBits != 0) {
        m_lastReceivedInput.size = msg.inputSize;
        if (m_lastReceivedInput.generation != msg.startGeneration) {
            m_lastReceivedInput.generation = msg.startGeneration;
            m_lastReceivedInput.frame = msg.startFrame - 1;
            m_lastReceivedInput.Erase();
        }
        const std::int32_t lastReceivedFrame = m_lastReceivedInput.frame;
        std::int32_t currentFrame = msg.startFrame;
        int offset = 0;
        bool took = false;
        while (offset < msg.numBits) {
            // Frames already received are read through to advance the offset but not applied. With
            // frame 20 held and a message starting at 18, frames 18 to 20 are skipped and 21 is
            // applied to the state of frame 20, which is what it was coded against.
            const bool useInputs = currentFrame == m_lastReceivedInput.frame + 1;
            while (BitVector_ReadBit(msg.bits, &offset)) {
                const bool on = BitVector_ReadBit(msg.bits, &offset);
                const int button = BitVector_ReadNibblet(msg.bits, &offset);
                if (!useInputs) continue;
                if (on)
                    m_lastReceivedInput.bits[button / 8] |= static_cast<std::uint8_t>(1 << (button % 8));
                else
                    m_lastReceivedInput.bits[button / 8] &= static_cast<std::uint8_t>(~(1 << (button % 8)));
            }
            if (useInputs) {
                m_lastReceivedInput.frame = currentFrame;
                PeerEvent e;
                e.type = kPeerInput;
                e.input = m_lastReceivedInput;
                PushEvent(e);
                m_lastInputPacketRecvTime = Now();
                took = true;
                char text[1024];
                m_lastReceivedInput.Describe(text, sizeof text, true);
                RollbackLog("Sending frame (%d, %d) to queue %d (%s).\n", m_lastReceivedInput.generation,
                            m_lastReceivedInput.frame, m_queue, text);
            } else {
                RollbackLog("Skipping past frame:(%d, %d) current is (%d, %d).\n", msg.startGeneration, currentFrame,
                            m_lastReceivedInput.generation, m_lastReceivedInput.frame);
            }
            currentFrame += 1;
        }
        ROLLBACK_ASSERT(m_lastReceivedInput.frame >= lastReceivedFrame, "_last_received_input.frame >= last_received_frame_number");
        if (took) m_lastNewInputTime = Now();
    }
    DropAcked(msg.ackGeneration, msg.ackFrame);
    return true;
}

// Acknowledgements are cumulative, ordered by generation and then frame, so one that gets lost is
// covered by the next, and a stale one drops nothing. The last input removed becomes the base for
// the next batch's differences, so it is copied before the pop destroys it.
void UdpProtocol::DropAcked(std::int32_t generation, std::int32_t frame) {
    while (!m_pendingOutput.empty()) {
        const GameInput& oldest = m_pendingOutput.front();
        const bool acked = oldest.generation < generation || (oldest.generation == generation && oldest.frame <= frame);
        if (!acked) break;
        RollbackLog("Throwing away acked pending output frame (%d, %d)\n", oldest.generation, oldest.frame);
        m_lastAckedInput = oldest;
        m_pendingOutput.pop_front();
    }
}

// The generation number is compared with frame numbers here: for generation 100, pending
// old-generation frames 98 and 99 stay while 100 and 101 are discarded. The walk stops at the
// first input already in the new generation.
void UdpProtocol::OnNewGeneration(int generation) {
    RollbackLog("OnNewGeneration generation: %d.\n", generation);
    for (auto it = m_pendingOutput.begin(); it != m_pendingOutput.end();) {
        if (it->generation == generation) break;
        if (it->frame >= generation) {
            RollbackLog("Throwing away old generation pending output frame (%d, %d)\n", it->generation, it->frame);
            it = m_pendingOutput.erase(it);
        } else {
            ++it;
        }
    }
}

// Estimates how far this side runs ahead of the peer; QueueInput passes the result to m_timeSync.
// At local frame 130, with a 100 ms round trip, 10 ms since new input, a remote rate of 60 and
// frame 125 last received, it gives 130 + 3 - 3 - 125 = 5. The delay is stored even before any
// input has arrived.
void UdpProtocol::UpdateFrameAdvantage(int localFrame, int localFrameDelay) {
    m_localFrameDelay = localFrameDelay;
    if (m_lastNewInputTime == 0) return;
    const int half = m_roundTripMs / 2;
    const std::uint32_t elapsed = Now() - m_lastNewInputTime;
    const std::uint32_t remote =
        (static_cast<std::uint32_t>(half) + elapsed) * static_cast<std::uint32_t>(m_remoteFrameRate) / 1000u;
    // The round trip and the frames come from the peer: the sum is taken wide and kept to an int.
    const std::int64_t advantage = std::int64_t{localFrame} + (std::int64_t{half} * 60) / 1000 -
                                   static_cast<int>(remote) - m_lastReceivedInput.frame;
    m_localFrameAdvantage = static_cast<int>(std::clamp<std::int64_t>(advantage, INT32_MIN, INT32_MAX));
}

void UdpProtocol::GetStats(RollbackEndpointStatus* status) const {
    status->pendingInputs = static_cast<std::int32_t>(m_pendingOutput.size());
    status->roundTripMs = m_roundTripMs;
    status->sendBandwidth = m_kbpsSent;
    status->localFrameAdvantage = m_localFrameAdvantage;
}

// player indexes m_peerStatus directly and must be below UDP_MSG_MAX_PLAYERS and not negative.
// lastFrame is filled in even when the result is false.
bool UdpProtocol::GetPeerStatus(int player, int* lastFrame) const {
    *lastFrame = m_peerStatus[player].last_frame;
    return !m_peerStatus[player].disconnected();
}

// The socket is kept for another five seconds, so queued messages still leave and batches sent
// meanwhile carry the disconnect request. Tick then clears m_udp, after which AcceptsDatagram
// refuses everything.
void UdpProtocol::Shutdown() {
    m_connected = false;
    m_state = kPeerDisconnectedState;
    m_shutdownTime = Now() + kShutdownMs;
}

}  // namespace rollback
