/*
 * Runs one relay client against a mock relay on the loopback address, with time moved by hand, and
 * checks joining, ordered delivery, rejection, sender checks and ping measurement. A test builds
 * the relay first and then a client, whose constructor starts the session; after that, rounds move
 * the clock, let the relay answer and poll the client. What the client made of the traffic is read
 * from the events its game recorded, and what it sent from the relay's list of received messages.
 * The relay's unacknowledged messages show which deliveries the client has not accepted.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mock_relay.h"
#include "net_test_support.h"
#include "network_session_support.h"
#include "zarnith/rollback/session_start.h"

namespace rollback {
namespace {

using nettest::ManualClock;
using nettest::MockRelay;
using nettest::ToyGame;

// The byte pairs run 00, 11, 22 up to ff, so the first and last byte are enough to tell that a
// parsed token kept its text order.
const char* const kToken = "00112233-4455-6677-8899-aabbccddeeff";

// One client of a one-seat room: the relay conversation without peers.
struct RelayClient {
    // Starts the session at once and keeps just the return code, so a test checks result or waits
    // for an event before relying on the session. The server is held by reference and must outlive
    // the client; the tests declare it first, so it is destroyed last.
    explicit RelayClient(MockRelay& server, bool manualStart = false, bool prefs = false) : relay(server), game(-1, 1) {
        result = RollbackSession_StartRelay(&game.session, &game, "toy", 1, 7, "127.0.0.1", server.Port(), 42, kToken,
                                            manualStart, prefs);
    }
    // One round: the clock moves 5 ms, the relay answers, the client polls.
    void Round(int rounds = 1) {
        // The relay pumps before the client polls, so an answer that is due by the new time can be
        // picked up in the same round. What the client sends while polling waits for the relay's
        // next pump.
        for (int i = 0; i < rounds; ++i) {
            clock.Advance(5);
            relay.Pump();
            RollbackSession_Idle(&game.session);
        }
    }
    // Gives up after limit rounds without failing; the default is 400 * 5 ms = 2 seconds of manual
    // time. Callers therefore check Saw() before they read the event with Last().
    void RoundsUntil(RollbackEventCode code, int limit = 400) {
        for (int i = 0; i < limit && !game.Saw(code); ++i) Round();
    }
    std::vector<RollbackEventCode> Codes() const {
        std::vector<RollbackEventCode> codes;
        for (const RollbackEvent& e : game.events) codes.push_back(e.code);
        return codes;
    }

    // Declared before game, so the manual clock is in place when the game and its session are set
    // up, and goes away after them.
    ManualClock clock;
    MockRelay& relay;
    ToyGame game;
    int result = -1;
};

TEST(RelayProtocol, ThreePingsThenTheRoomRequestResentUntilAcknowledged) {
    MockRelay relay(1);
    // The delays average (10 + 20 + 30) / 3 = 20 ms, the value expected in averagePing below. With
    // three requests left unacknowledged, the client has to send a fourth copy.
    relay.pongDelays = {10, 20, 30};
    relay.unackedRequestInfos = 3;
    RelayClient client(relay);
    ASSERT_EQ(client.result, kOk);
    client.RoundsUntil(kEventPlayerNumber);
    ASSERT_TRUE(client.game.Saw(kEventPlayerNumber));
    EXPECT_EQ(client.game.Last(kEventPlayerNumber).u.playerNumber.player, 0);
    EXPECT_EQ(client.game.Last(kEventPlayerNumber).u.playerNumber.total, 1);

    // Exactly three pings came before the first room request, which carries their mean.
    int pingsBefore = 0;
    // Stopping at the first room request leaves out the pings sent later from inside the room.
    for (const UdpRelayMsg& m : relay.received) {
        if (m.type == kRelayRequestInfo) break;
        pingsBefore += m.type == kRelayPing;
    }
    EXPECT_EQ(pingsBefore, 3);
    int requests = 0;
    for (const UdpRelayMsg& m : relay.received) {
        if (m.type != kRelayRequestInfo) continue;
        requests += 1;
        EXPECT_EQ(m.averagePing, 20u);
        EXPECT_EQ(m.relayId, 7u);
        EXPECT_EQ(m.gameId, 42u);
        EXPECT_EQ(m.userToken[0], 0x00);
        EXPECT_EQ(m.userToken[15], 0xFF);
        EXPECT_EQ(m.message_id, 0u);  // the same message every time
    }
    // Sent on every pass until the fourth copy was acknowledged.
    EXPECT_EQ(requests, 4);

    client.Round(20);
    EXPECT_TRUE(client.game.Saw(kEventRunning));
    // In the room a ping goes out every second.
    const int pings = relay.Count(kRelayPing);
    // 205 rounds are 1025 ms, just over one ping interval, so the count rises by one.
    client.Round(205);
    EXPECT_EQ(relay.Count(kRelayPing), pings + 1);
}

// Delivery follows orderingId, not arrival. Chats run on a counter of their own, while preferences
// and the start share another: chats 0 and 1 come through although preference 0 is still awaited.
TEST(RelayProtocol, OrderedDeliveryOfChatPreferencesAndTheStart) {
    MockRelay relay(1);
    RelayClient client(relay, true, true);
    client.RoundsUntil(kEventPlayerNumber);
    ASSERT_TRUE(client.game.Saw(kEventPlayerNumber));
    client.Round(5);
    EXPECT_FALSE(client.game.Saw(kEventRunning));  // held back for the start
    MockRelay::Client& c = relay.clients[0];

    auto chat = [&](std::uint32_t order, const char* text) {
        UdpRelayMsg m;
        m.type = kRelayChat;
        m.src = 3;
        m.dest = 0;
        m.orderingId = order;
        std::strcpy(m.content, text);
        relay.SendReliable(c, m);
        client.Round();
    };
    // Chat 1 arrives first and has to wait. Chat 0 then releases both, and the second message with
    // order 0 is dropped because that number has been delivered already.
    chat(1, "one");
    EXPECT_FALSE(client.game.Saw(kEventChat));
    chat(0, "zero");
    chat(0, "zero again");
    auto prefs = [&](std::uint32_t order, std::uint32_t length, std::uint8_t fill) {
        UdpRelayMsg m;
        m.type = kRelayPlayerPrefs;
        m.player = 0;
        m.orderingId = order;
        m.length = length;
        std::memset(m.prefs, fill, sizeof m.prefs);
        relay.SendReliable(c, m);
        client.Round();
    };
    // The start is sent ahead of the preferences but carries order 2. Preference 1 does not open
    // the way either; preference 0 does, and then 0, 1 and the start come out in turn. The lengths
    // 2 and 3 tell the two preferences apart.
    UdpRelayMsg start;
    start.type = kRelayStartGame;
    start.peers = 1;
    start.orderingId = 2;
    relay.SendReliable(c, start);
    client.Round();
    prefs(1, 3, 0xB1);
    EXPECT_FALSE(client.game.Saw(kEventPlayerPrefs));
    prefs(0, 2, 0xB0);
    client.Round(5);

    std::vector<std::string> texts;
    std::vector<int> prefsLengths;
    for (const RollbackEvent& e : client.game.events) {
        if (e.code == kEventChat) texts.emplace_back(e.u.chat.text);
        if (e.code == kEventPlayerPrefs) prefsLengths.push_back(e.u.prefs.length);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"zero", "one"}));
    EXPECT_EQ(client.game.Last(kEventChat).u.chat.from, 3);
    EXPECT_EQ(prefsLengths, (std::vector<int>{2, 3}));
    // The start came third on its counter, after both preferences.
    const auto codes = client.Codes();
    // base() of a reverse iterator points one past the element found, so last() gives the index
    // plus one: a code last seen at index 4 gives 5, and an absent code gives 0. Both sides of the
    // comparison below are shifted alike.
    auto last = [&](RollbackEventCode code) { return std::find(codes.rbegin(), codes.rend(), code).base() - codes.begin(); };
    ASSERT_TRUE(client.game.Saw(kEventRunning));
    EXPECT_GT(last(kEventRunning), last(kEventPlayerPrefs));

    // A length of 5000 arrives as the 800 bytes the field holds.
    prefs(3, 5000, 0xCC);
    client.Round(2);
    // Order 3 follows the start's 2, so this preference is taken without waiting. Byte 799 is the
    // last one that fits.
    EXPECT_EQ(client.game.Last(kEventPlayerPrefs).u.prefs.length, 800);
    EXPECT_EQ(client.game.Last(kEventPlayerPrefs).u.prefs.bytes[799], 0xCC);
    // Everything the relay sent was acknowledged.
    client.Round(2);
    EXPECT_TRUE(c.unacked.empty());
}

// A refusal reason selects the event the client reports, and a refused client gets no player
// number. Each case has a new relay and client, so no event can carry over from the case before.
TEST(RelayProtocol, RejectionReasons) {
    struct Case {
        int reason;
        RollbackEventCode code;
    };
    for (const Case& k : {Case{4, kEventProtocolVersion}, Case{6, kEventLatencyTooHigh}, Case{0, kEventGameFull},
                          Case{3, kEventClientVersion}}) {
        MockRelay relay(1);
        relay.rejectReason = k.reason;
        RelayClient client(relay);
        client.RoundsUntil(k.code);
        ASSERT_TRUE(client.game.Saw(k.code)) << k.reason;
        EXPECT_FALSE(client.game.Saw(kEventPlayerNumber));
        if (k.reason == 4) {
            EXPECT_EQ(client.game.Last(k.code).u.protocol_version.reason, 4);
            EXPECT_STREQ(client.game.Last(k.code).u.protocol_version.text, "relay says no");
        }
    }
}

TEST(RelayProtocol, RelayMessagesFromAnotherAddressAreIgnored) {
    MockRelay relay(1);
    RelayClient client(relay);
    client.RoundsUntil(kEventPlayerNumber);
    ASSERT_TRUE(client.game.Saw(kEventPlayerNumber));
    const SNetAddress clientAddress = relay.clients[0].address;

    // The stranger and the relay send the same end message. The client acts on the relay's copy,
    // which shows that the first was ignored for its sender and not for its content.
    UdpRelayMsg end;
    end.type = kRelayEndGame;
    std::strcpy(end.text, "bye");
    UdpSocket stranger(0);
    std::uint8_t bytes[kReceiveBufferBytes];
    const std::uint32_t n = RelayMsg_Encode(end, bytes, sizeof bytes);
    stranger.SendDatagram(bytes, n, 0, clientAddress);
    client.Round(3);
    EXPECT_FALSE(client.game.Saw(kEventGameEnded));

    relay.SendReliable(relay.clients[0], end);
    client.Round(3);
    ASSERT_TRUE(client.game.Saw(kEventGameEnded));
    EXPECT_STREQ(client.game.Last(kEventGameEnded).u.game_ended.text, "bye");
}

TEST(RelayProtocol, OrderedMessagesFarAheadAreNotTakenAndCopiesWaitOnce) {
    MockRelay relay(1);
    RelayClient client(relay);
    client.RoundsUntil(kEventPlayerNumber);
    ASSERT_TRUE(client.game.Saw(kEventPlayerNumber));
    MockRelay::Client& c = relay.clients[0];
    UdpRelayProtocol* protocol = client.game.Peer()->Relay();

    // Chats 1-300 while 0 is missing: 1-256 wait and are acknowledged, 257-300 are not.
    std::map<std::uint32_t, std::uint32_t> orderOfId;
    for (std::uint32_t order = 1; order <= 300; ++order) {
        UdpRelayMsg m;
        m.type = kRelayChat;
        m.orderingId = order;
        std::snprintf(m.content, sizeof m.content, "chat %u", order);
        // nextId is read before the send uses it up. The map later turns the ids left in unacked
        // back into chat orders.
        orderOfId[c.nextId] = order;
        relay.SendReliable(c, m);
    }
    client.Round(3);
    EXPECT_FALSE(client.game.Saw(kEventChat));
    // With 0 awaited, a message may wait at most 256 places ahead, so 300 - 256 = 44 stay
    // unacknowledged and the relay goes on resending them. Acknowledging a chat that was not kept
    // would lose it.
    EXPECT_EQ(protocol->WaitingOrdered(), 256u);
    ASSERT_EQ(c.unacked.size(), 44u);
    for (const auto& [id, bytes] : c.unacked) EXPECT_GT(orderOfId[id], 256u);

    // A flood of copies of a waiting chat, under fresh message ids, adds nothing.
    UdpRelayMsg copy;
    copy.type = kRelayChat;
    copy.orderingId = 5;
    // Fresh ids mean the copies cannot be recognised as repeats by id, so the order number has to
    // catch them. A round after each 500 lets the client read the flood in six batches.
    for (std::uint32_t i = 0; i < 3000; ++i) {
        copy.message_id = 100000 + i;
        relay.SendRaw(c, copy);
        if (i % 500 == 499) client.Round();
    }
    client.Round(2);
    EXPECT_EQ(protocol->WaitingOrdered(), 256u);

    // Chat 0 lets the 256 through; the relay's resends of 257-300 are taken then.
    UdpRelayMsg first;
    // orderingId is left at its default, which has to be 0 for this chat to fill the gap. Once 256
    // is delivered the next order awaited is 257, which brings 257-300 within reach.
    first.type = kRelayChat;
    std::strcpy(first.content, "chat 0");
    relay.SendReliable(c, first);
    client.Round(4);
    std::vector<std::string> texts;
    for (const RollbackEvent& e : client.game.events)
        if (e.code == kEventChat) texts.emplace_back(e.u.chat.text);
    // 1 + 256 + 44 = 301 chats. Comparing text with index also shows that the copies of chat 5,
    // which were not given its text, did not replace the one that was waiting.
    ASSERT_EQ(texts.size(), 301u);
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], "chat " + std::to_string(i));
    EXPECT_EQ(protocol->WaitingOrdered(), 0u);
    EXPECT_TRUE(c.unacked.empty());
}

TEST(RelayProtocol, PongsFromTheFutureAreIgnoredAndTheMeanDoesNotOverflow) {
    MockRelay relay(1);
    RelayClient client(relay);
    client.RoundsUntil(kEventPlayerNumber);
    ASSERT_TRUE(client.game.Saw(kEventPlayerNumber));
    UdpRelayProtocol* protocol = client.game.Peer()->Relay();
    const float before = protocol->AveragePing();
    // The trip is measured from the pong's time to the clock at the poll, which Round() has moved
    // 5 ms further. A time of Now() + 1000 is thus still 995 ms ahead when it is read.
    auto pong = [&](std::uint32_t time) {
        UdpRelayMsg m;
        m.type = kRelayPong;
        m.time = time;
        relay.SendRaw(relay.clients[0], m);
        client.Round();
    };
    // A second ahead, and one that reads 2^31 + 5 ms old (ahead, once the clock wraps).
    pong(client.clock.Now() + 1000);
    // 0x80000005 is 2147483653, above the largest signed 32-bit value 2147483647, so the
    // difference read as signed is negative and the pong counts as one from the future.
    pong(client.clock.Now() - 0x80000005u);
    EXPECT_EQ(protocol->AveragePing(), before);
    // Ten round trips of two thousand million ms: their sum passes 2^31, their mean does not.
    for (int i = 0; i < 10; ++i) pong(client.clock.Now() - 2000000000u);
    // The earlier short trips must have left the mean: three near zero among thirteen samples
    // would pull it down to about 1.54e9. The tolerance covers the extra 5 ms of the round and the
    // steps of 128 between floats of this size.
    EXPECT_NEAR(protocol->AveragePing(), 2.0e9f, 1.0e3f);
    RollbackNetworkStats stats;
    client.game.Peer()->FillNetworkStats(&stats);
    client.clock.Advance(600);
    client.game.Peer()->FillNetworkStats(&stats);
    EXPECT_GT(stats.relayPingMs, 1999000000);
}

TEST(RelayProtocol, ClientOperations) {
    MockRelay relay(1);
    RelayClient client(relay, false, true);
    ToyGame other(-1, 1);
    EXPECT_EQ(RollbackSession_StartRelay(&other.session, &other, "toy", 1, 7, "127.0.0.1", relay.Port(), 42, "not a token",
                                         false, false),
              kInvalidUserToken);
    EXPECT_EQ(RollbackSession_SetPlayerPrefs(&other.session, "x", 1), kInvalidRequest);

    // 800 bytes is the limit for the client's own preferences. One byte more is refused with an
    // error, whereas an overlong length from the relay is cut to 800.
    std::vector<std::uint8_t> big(801, 1);
    EXPECT_EQ(RollbackSession_SetPlayerPrefs(&client.game.session, big.data(), 801), kPrefsTooLarge);
    EXPECT_EQ(RollbackSession_SetPlayerPrefs(&client.game.session, big.data(), 800), kOk);
    // These calls come before the first round, when no player number has arrived. The messages
    // therefore name 0xFFFFFFFF, which is -1 as an unsigned number, as their sender.
    EXPECT_EQ(RollbackSession_SendChat(&client.game.session, "hello", 2), kOk);
    EXPECT_EQ(RollbackSession_SendChat(&client.game.session, "again", 2), kOk);
    client.Round(60);
    // Lower bounds, because a message may be sent again until its acknowledgement arrives.
    ASSERT_GE(relay.Count(kRelayPlayerPrefs), 1);
    ASSERT_GE(relay.Count(kRelayChat), 2);
    for (const UdpRelayMsg& m : relay.received) {
        if (m.type == kRelayPlayerPrefs) {
            EXPECT_EQ(m.length, 800u);
            EXPECT_EQ(m.player, 0xFFFFFFFFu);
        }
        if (m.type == kRelayChat) {
            EXPECT_EQ(m.dest, 2u);
            EXPECT_EQ(m.src, 0xFFFFFFFFu);
        }
    }
}

}  // namespace
}  // namespace rollback
