/*
 * Runs the client's side of a conversation with a relay over UDP: measuring the round trip, asking
 * for a room, resending until acknowledged and delivering events in order. Tick drives it,
 * handling delayed messages, resending what is due and moving the state from idle through the
 * measuring pings to the room request. Receive passes messages to HandleMessage, which turns them
 * into events for PopEvent. Sent messages stay in m_pending until an ack with their id removes
 * them. Chats have their own ordering counter, while preferences and starts share one.
 */
#include "zarnith/rollback/relay_protocol.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zarnith/platform/os.h"
#include "zarnith/rollback/rollback_log.h"

namespace rollback {

namespace {

// A measuring ping unanswered for longer than this restarts the whole measurement.
constexpr std::uint32_t kPongTimeoutMs = 2000;
constexpr std::uint32_t kRoomPingMs = 1000;
// Smallest gap between two chat datagrams, resends included.
constexpr std::uint32_t kChatGapMs = 100;
constexpr std::uint32_t kMeasuringPings = 3;
// How far past the next expected ordering id a chat, preference or start may wait for the ones
// before it. Further ones are not acknowledged, so the relay sends them again later.
constexpr std::uint32_t kMaxOrderingAhead = 256;

bool IsOrdered(std::uint8_t type) { return type == kRelayStartGame || type == kRelayChat || type == kRelayPlayerPrefs; }

std::uint32_t Now() { return platform::Clock_Milliseconds(); }

// The standard heap keeps its largest element in front; comparing the other way round puts the
// lowest ordering id there.
bool LaterOrdering(const SRelayEvent& a, const SRelayEvent& b) { return a.orderingId > b.orderingId; }

void LogRelayMessage(const char* prefix, const UdpRelayMsg& m) {
    switch (m.type) {
    case kRelayRequestInfo: RollbackLog("%s request-info (%u).\n", prefix, m.relayId); break;
    case kRelayConnectionRejected: RollbackLog("%s connection-rejected.\n", prefix); break;
    case kRelayResponseInfo: RollbackLog("%s response-info room_size: %d, you: %d.\n", prefix, m.room_size, m.you); break;
    case kRelayPing: RollbackLog("%s ping (%u).\n", prefix, static_cast<std::uint32_t>(m.time)); break;
    case kRelayPong: RollbackLog("%s pong (%u).\n", prefix, static_cast<std::uint32_t>(m.time)); break;
    case kRelayAck: RollbackLog("%s msg-ack (%u).\n", prefix, m.ackId); break;
    case kRelayStartGameRequest: RollbackLog("%s start-game-request (peers: %u).\n", prefix, m.peers); break;
    case kRelayStartGame: RollbackLog("%s start-game (peers: %u).\n", prefix, m.peers); break;
    // The precision caps how far the formatter reads, since text from the wire may have no
    // terminator.
    case kRelayEndGame: RollbackLog("%s end-game (message: %.256s).\n", prefix, m.text); break;
    case kRelayChat:
        RollbackLog("%s chat-msg (content: %.128s, src: %d, dest: %d).\n", prefix, m.content, static_cast<int>(m.src),
                    static_cast<int>(m.dest));
        break;
    case kRelayPlayerPrefs: RollbackLog("%s player-prefs (player: %d, length: %u).\n", prefix, static_cast<int>(m.player), m.length); break;
    default: RollbackLog("Unknown UdpRelayMsg type: %u.\n", m.type); break;
    }
}

// The enum value is the index, so the table must keep the enum's order and gain a name with each
// new event type.
const char* EventName(RelayEventType type) {
    static const char* const names[] = {"kConnected", "kConnectionRejected", "kGameFull", "kStartGame", "kEndGame",
                                        "kNotSupportedProtocolVersion", "kChatMsg", "kPlayerPrefs", "kHighLatency"};
    return names[type];
}

}  // namespace

UdpRelayProtocol::UdpRelayProtocol(Udp* udp, std::uint32_t relayId, std::uint32_t host, std::uint16_t port,
                                   std::uint64_t gameId, bool usePlayerPrefs)
    : m_udp(udp), m_relayId(relayId), m_relay{host, port}, m_gameId(gameId), m_usePlayerPrefs(usePlayerPrefs) {}

// Text that ParseUserToken refuses gives 13 and leaves the stored token as it was. Tick copies the
// token into the room request, so it has to be set before the measuring pings are done.
int UdpRelayProtocol::SetUserToken(const char* text) {
    const SUserToken token = ParseUserToken(text ? text : "");
    if (!token.valid) return 13;
    std::memcpy(m_userToken, token.bytes.data(), sizeof m_userToken);
    return 0;
}

// Gives a delay from two thirds of m_latency up to nearly four thirds: with 100, the sum runs from
// 100 to 199 and the result from 66 to 132. Callers must check that m_latency is above 0, because
// it is the divisor.
int UdpRelayProtocol::Jitter() const { return ((std::rand() % m_latency) + m_latency) * 2 / 3; }

void UdpRelayProtocol::Receive(const SNetAddress& from, const UdpRelayMsg& msg) {
    if (!(from == m_relay)) {
        RollbackLog("Ignoring relay message from an address that is not the relay's.\n");
        return;
    }
    LogRelayMessage("relay-recv", msg);
    if (m_latency > 0) {
        // The message belongs to the caller, so the queue keeps its own copy until Tick finds it
        // due.
        m_receiveDelay.push_back({Now() + static_cast<std::uint32_t>(Jitter()), std::make_unique<UdpRelayMsg>(msg)});
        return;
    }
    HandleMessage(msg);
}

void UdpRelayProtocol::SendWire(const UdpRelayMsg& msg) {
    std::uint8_t buffer[kReceiveBufferBytes];
    const std::uint32_t size = RelayMsg_Encode(msg, buffer, sizeof buffer);
    m_udp->Send(buffer, size, 0, m_relay);
}

// Assigns the message id, parks the message in m_pending and lets ResendDue make the first send.
// The counters grow once per message by a fixed record size, so they leave out resends and do not
// follow the encoded length.
void UdpRelayProtocol::SendReliable(std::unique_ptr<UdpRelayMsg> msg) {
    LogRelayMessage("relay-send", *msg);
    m_packetsSent += 1;
    m_bytesSent += kRelayRecordBytes;
    msg->message_id = m_nextMessageId++;
    ROLLBACK_ASSERT(m_pending.find(msg->message_id) == m_pending.end(), "_msg_by_id.find(msg->message_id) == _msg_by_id.end()");
    std::uint32_t due = Now();
    // With added latency the message is normally not due yet, so it first goes out from a later
    // call to ResendDue.
    if (m_latency > 0) due += static_cast<std::uint32_t>(Jitter());
    // The id is copied out because msg is empty once it has been moved into the map.
    const std::uint32_t id = msg->message_id;
    m_pending[id] = {due, std::move(msg)};
    RollbackLog("Added msg: %u to _msg_by_id. size: %u.\n", id, static_cast<unsigned>(m_pending.size()));
    ResendDue();
}

// Sends each pending message whose due time has come. The due time is never moved on, so a
// reliable message goes out again on every call until its ack arrives; chats are also held to
// kChatGapMs.
void UdpRelayProtocol::ResendDue() {
    if (!m_udp) return;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const std::uint32_t now = Now();
        if (it->second.due > now) {
            ++it;
            continue;
        }
        const UdpRelayMsg& msg = *it->second.msg;
        if (msg.type == kRelayChat) {
            // All chats share one time stamp, and 0 means none has been sent. After a chat at
            // 5000, a pass at 5060 skips every chat and one at 5100 may send again.
            if (m_lastChatSendTime != 0 && now - m_lastChatSendTime < kChatGapMs) {
                ++it;
                continue;
            }
            m_lastChatSendTime = now;
        }
        SendWire(msg);
        // An unreliable message is here only because SendUnreliable queued it for its delay, so
        // one send finishes it. Nothing would ever acknowledge it out of the map.
        if (!RelayMsg_IsReliable(msg.type))
            it = m_pending.erase(it);
        else
            ++it;
    }
}

// Sends at once and forgets the message. With added latency it borrows the pending map as a delay
// queue instead, and so also uses up a message id.
void UdpRelayProtocol::SendUnreliable(std::unique_ptr<UdpRelayMsg> msg, const char* prefix) {
    if (!m_udp) return;
    if (m_latency > 0) {
        SendReliable(std::move(msg));
        return;
    }
    LogRelayMessage(prefix, *msg);
    m_packetsSent += 1;
    m_bytesSent += kRelayRecordBytes;
    SendWire(*msg);
}

void UdpRelayProtocol::SendPing() {
    auto msg = std::make_unique<UdpRelayMsg>();
    msg->type = kRelayPing;
    msg->time = Now();
    m_lastPingTime = Now();
    SendUnreliable(std::move(msg), "relay-send-unreliable-msg");
    // Only a measuring ping makes the state wait for its pong. Pings sent from within a room leave
    // the state alone.
    if (m_state == kRelayMeasuring) {
        m_pingsSent += 1;
        m_state = kRelayAwaitingPong;
    }
}

void UdpRelayProtocol::SendChat(const char* text, std::int32_t dest) {
    auto msg = std::make_unique<UdpRelayMsg>();
    msg->type = kRelayChat;
    msg->src = static_cast<std::uint32_t>(-1);
    msg->dest = static_cast<std::uint32_t>(dest);
    msg->orderingId = m_nextChatId++;
    // The field is fixed-size on the wire: a text that fills it goes without a terminator.
    if (text) std::memcpy(msg->content, text, strnlen(text, sizeof msg->content));
    SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendChecksum(std::int32_t frame, std::uint32_t checksum) {
    auto msg = std::make_unique<UdpRelayMsg>();
    msg->type = kRelayChecksumReport;
    msg->frame = static_cast<std::uint32_t>(frame);
    msg->checksum = checksum;
    SendReliable(std::move(msg));
}

void UdpRelayProtocol::RequestStartGame(std::uint32_t peers) {
    auto msg = std::make_unique<UdpRelayMsg>();
    msg->type = kRelayStartGameRequest;
    msg->peers = peers;
    // Start requests and preferences are numbered from the same counter, just as the receiving
    // side checks starts and preferences against one expected id.
    msg->orderingId = m_nextPrefsId++;
    SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendPlayerPrefs(const void* bytes, std::uint32_t length) {
    auto msg = std::make_unique<UdpRelayMsg>();
    msg->type = kRelayPlayerPrefs;
    msg->player = static_cast<std::uint32_t>(-1);
    msg->orderingId = m_nextPrefsId++;
    // Cut before the copy, so that both the copy and the length sent fit the field.
    msg->length = std::min<std::uint32_t>(length, kRelayPrefsBytes);
    if (bytes) std::memcpy(msg->prefs, bytes, msg->length);
    SendReliable(std::move(msg));
}

bool UdpRelayProtocol::PopEvent(SRelayEvent* out) {
    if (m_events.empty()) return false;
    *out = m_events.front();
    m_events.pop_front();
    return true;
}

// Advances the protocol by one step and has to be called regularly, since resends, delayed
// messages and timeouts have no other clock.
bool UdpRelayProtocol::Tick() {
    if (!m_udp) return true;
    while (!m_receiveDelay.empty()) {
        // Each message has its own random delay, but only the front is checked, so arrival order
        // holds and a later message may wait longer than its due time. With the latency back at 0,
        // everything held is handled at once.
        if (m_latency > 0 && m_receiveDelay.front().due > Now()) break;
        const std::unique_ptr<UdpRelayMsg> msg = std::move(m_receiveDelay.front().msg);
        m_receiveDelay.pop_front();
        HandleMessage(*msg);
    }
    // Comes after the delayed messages, so that an ack among them removes its message before it
    // would be sent again.
    ResendDue();
    // Idle falls straight through to measuring, so the first ping leaves in this same call.
    if (m_state == kRelayIdle) {
        m_pingsSent = 0;
        m_pongsReceived = 0;
        m_state = kRelayMeasuring;
    }
    if (m_state == kRelayMeasuring) {
        // Each ping moves the state to awaiting a pong, and only a pong brings it back here, so
        // the pings go out one at a time. With three sent and the third answered, the room request
        // follows.
        if (m_pingsSent >= kMeasuringPings) {
            auto msg = std::make_unique<UdpRelayMsg>();
            msg->type = kRelayRequestInfo;
            msg->relayId = m_relayId;
            msg->gameId = m_gameId;
            std::memcpy(msg->userToken, m_userToken, sizeof m_userToken);
            msg->usePlayerPrefs = m_usePlayerPrefs ? 1 : 0;
            // The cast drops the fraction: an average of 33.7 is reported as 33.
            msg->averagePing = static_cast<std::uint32_t>(m_average);
            m_state = kRelayAwaitingRoomInfo;
            SendReliable(std::move(msg));
        } else {
            SendPing();
        }
    }
    const std::uint32_t now = Now();
    // A ping sent at 1000 is given up at 3001. The next call then starts counting from zero, even
    // if earlier pings were answered.
    if (m_state == kRelayAwaitingPong && now > m_lastPingTime + kPongTimeoutMs) m_state = kRelayIdle;
    if (m_state == kRelayInRoom && now > m_lastPingTime + kRoomPingMs) SendPing();
    return true;
}

// Handles one message from the relay. Acks, pongs and pings return before the ack is built:
// acknowledging an ack would have the two sides answering each other without end.
void UdpRelayProtocol::HandleMessage(const UdpRelayMsg& msg) {
    switch (msg.type) {
    case kRelayAck: {
        auto it = m_pending.find(msg.ackId);
        // A resent message can be acknowledged more than once, so an id no longer pending is
        // ignored.
        if (it != m_pending.end()) m_pending.erase(it);
        return;
    }
    case kRelayPong: {
        const std::uint32_t sample = Now() - static_cast<std::uint32_t>(msg.time);
        // The clock wraps: a round trip that reads negative echoes a time stamp ahead of now,
        // which no ping of ours carried.
        if (sample > static_cast<std::uint32_t>(INT32_MAX)) {
            RollbackLog("Ignoring a pong from the future (%u).\n", static_cast<std::uint32_t>(msg.time));
            return;
        }
        const std::uint32_t slot = m_samples % 10;
        // Keeps a running sum over the last ten samples by taking out the one being overwritten,
        // so it must be read before the slot is set; unused slots must hold 0. After ten samples
        // of 50, an eleventh of 80 lands in slot 0: 500 + 80 - 50 = 530, an average of 53.
        m_sampleSum = m_sampleSum + sample - m_ring[slot];
        m_ring[slot] = sample;
        m_samples += 1;
        m_average = static_cast<float>(m_sampleSum) / static_cast<float>(std::min<std::uint32_t>(m_samples, 10));
        // Pongs to room pings only refresh the average.
        if (m_state == kRelayAwaitingPong) {
            m_pongsReceived += 1;
            m_state = kRelayMeasuring;
        }
        return;
    }
    case kRelayPing: return;
    default: break;
    }
    if (IsOrdered(msg.type)) {
        const std::uint32_t expected = msg.type == kRelayChat ? m_expectedChat : m_expectedPrefs;
        // With 10 expected, id 266 is taken and 267 is not. The first comparison keeps the
        // subtraction from wrapping: a resent id 5 would otherwise look far ahead, get no ack and
        // be resent forever.
        if (msg.orderingId > expected && msg.orderingId - expected > kMaxOrderingAhead) {
            RollbackLog("Not taking relay msg %u yet: ordering id %u is too far past %u.\n", msg.message_id,
                        msg.orderingId, expected);
            return;
        }
    }
    // The ack goes out before the checks for state and duplicates. If an earlier ack was lost, the
    // resent copy is acknowledged again even though it yields no second event.
    auto ack = std::make_unique<UdpRelayMsg>();
    ack->type = kRelayAck;
    ack->ackId = msg.message_id;
    SendUnreliable(std::move(ack), "relay-send-msg-ack");

    SRelayEvent e;
    switch (msg.type) {
    case kRelayConnectionRejected:
        // Only the first answer to the room request counts; a resent copy finds the state already
        // changed and adds no event.
        if (m_state != kRelayAwaitingRoomInfo) return;
        m_state = kRelayInRoom;
        if (msg.reason == 4) {
            e.type = kRelayNotSupportedProtocolVersion;
            e.reason = 4;
            std::memcpy(e.text, msg.text, kRelayTextBytes - 1);
            e.text[kRelayTextBytes - 1] = '\0';
        } else if (msg.reason == 2 || msg.reason == 3 || msg.reason == 5) {
            e.type = kRelayConnectionRejectedEvent;
        } else if (msg.reason == 6) {
            // Reasons 2 to 6 are told apart here, and any other value is reported as a full game.
            e.type = kRelayHighLatency;
        } else {
            e.type = kRelayGameFull;
        }
        PushEvent(e);
        return;
    case kRelayResponseInfo:
        if (m_state != kRelayAwaitingRoomInfo) return;
        m_state = kRelayInRoom;
        e.type = kRelayConnected;
        e.room_size = msg.room_size;
        e.you = msg.you;
        PushEvent(e);
        return;
    case kRelayStartGame:
        e.type = kRelayStartGameEvent;
        e.peers = msg.peers;
        e.orderingId = msg.orderingId;
        PushEvent(e);
        return;
    case kRelayEndGame:
        e.type = kRelayEndGameEvent;
        // The last byte is kept for a terminator, so a text that fills the wire field loses its
        // final character.
        std::memcpy(e.text, msg.text, kRelayTextBytes - 1);
        e.text[kRelayTextBytes - 1] = '\0';
        PushEvent(e);
        return;
    case kRelayChat:
        e.type = kRelayChatMsg;
        e.src = msg.src;
        e.dest = msg.dest;
        e.orderingId = msg.orderingId;
        std::memcpy(e.text, msg.content, kRelayChatBytes);
        PushEvent(e);
        return;
    case kRelayPlayerPrefs:
        e.type = kRelayPlayerPrefsEvent;
        e.player = msg.player;
        e.length = std::min<std::uint32_t>(msg.length, kRelayPrefsBytes);
        e.orderingId = msg.orderingId;
        std::memcpy(e.prefs, msg.prefs, e.length);
        PushEvent(e);
        return;
    default: return;
    }
}

// Chats and the other ordered events count separately, so equal ids can wait together. Bit 32
// marks a chat: chat 7 becomes 4294967303, while preference 7 stays 7.
std::uint64_t UdpRelayProtocol::WaitingKey(const SRelayEvent& event) {
    return static_cast<std::uint64_t>(event.type == kRelayChatMsg) << 32 | event.orderingId;
}

// Queues events without an ordering id at once. Starts, chats and preferences pass through the
// heap and reach m_events only when their counter gets to their id.
void UdpRelayProtocol::PushEvent(const SRelayEvent& event) {
    RollbackLog("%s (event: %s).\n", "relay-event", EventName(event.type));
    if (event.type != kRelayStartGameEvent && event.type != kRelayChatMsg && event.type != kRelayPlayerPrefsEvent) {
        m_events.push_back(event);
        return;
    }
    // A copy of one already waiting (the relay resent it) waits once: with the window of ids
    // taken, the heap holds at most kMaxOrderingAhead events of each counter.
    if (!m_waiting.insert(WaitingKey(event)).second) return;
    m_ordered.push_back(event);
    std::push_heap(m_ordered.begin(), m_ordered.end(), LaterOrdering);
    // Releases what has become deliverable. With 4 expected, id 6 waits; 4 is then delivered and
    // raises the counter to 5, and once 5 arrives both 5 and 6 go out. An id below its counter was
    // delivered before and is dropped.
    while (!m_ordered.empty()) {
        const SRelayEvent& top = m_ordered.front();
        std::uint32_t& counter = top.type == kRelayChatMsg ? m_expectedChat : m_expectedPrefs;
        if (top.orderingId > counter) break;
        if (top.orderingId == counter) {
            m_events.push_back(top);
            counter += 1;
        }
        // The key goes first because top refers to the front of the heap, which pop_heap
        // overwrites.
        m_waiting.erase(WaitingKey(top));
        std::pop_heap(m_ordered.begin(), m_ordered.end(), LaterOrdering);
        m_ordered.pop_back();
    }
}

}  // namespace rollback
