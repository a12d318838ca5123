#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "net_test_support.h"
#include "zarnith/platform/net/posix_socket.h"
#include "zarnith/rollback/relay_message.h"
#include "zarnith/rollback/udp_transport.h"

namespace rollback {
namespace {

using nettest::Datagram;
using nettest::MemoryWire;

std::uint32_t Host(const char* dotted) { return inet_addr(dotted); }

// Records what the endpoint hands over.
struct Recorder : Udp::Callbacks {
    void OnPeerMessage(const SNetAddress&, const std::uint8_t* bytes, int length) override {
        peer.emplace_back(bytes, bytes + length);
    }
    void OnRelayMessage(const SNetAddress&, const UdpRelayMsg& msg, int length) override {
        relay.push_back(msg);
        relayLengths.push_back(length);
    }
    std::vector<std::vector<std::uint8_t>> peer;
    std::vector<UdpRelayMsg> relay;
    std::vector<int> relayLengths;
};

struct MemoryEndpoint {
    MemoryEndpoint() {
        udp.Open(0, &poll, &recorder);
        auto memory = std::make_unique<MemoryWire>(SNetAddress{Host("127.0.0.1"), 9});
        wire = memory.get();
        udp.SetBackend(std::move(memory));
    }
    void Deliver(std::vector<std::uint8_t> bytes) { wire->inbox.push_back({{}, {Host("10.0.0.1"), 7}, std::move(bytes)}); }
    Poll poll;
    Recorder recorder;
    Udp udp;
    MemoryWire* wire = nullptr;
};

TEST(UdpTransport, SortsDatagramsByTheRelayMagic) {
    MemoryEndpoint e;
    e.Deliver({'t', 'm', 's', 'r', 'e', 'l', 'a', 'y'});
    e.Deliver({'t', 'm', 's', 'r', 'e', 'l', 'a'});
    e.Deliver({});
    e.poll.RunOnce();
    ASSERT_EQ(e.recorder.relay.size(), 1u);
    EXPECT_EQ(e.recorder.relay[0].type, kRelayInvalid);
    EXPECT_EQ(e.recorder.relay[0].version[1], 7);
    EXPECT_EQ(e.recorder.relayLengths[0], 8);
    ASSERT_EQ(e.recorder.peer.size(), 2u);
    EXPECT_EQ(e.recorder.peer[0].size(), 7u);
    EXPECT_EQ(e.recorder.peer[1].size(), 0u);
    EXPECT_EQ(e.udp.DatagramsReceived(), 3u);
    EXPECT_EQ(e.udp.BytesReceived(), 15u);
}

TEST(UdpTransport, ReadsABoundedNumberOfDatagramsPerTick) {
    MemoryEndpoint e;
    for (int i = 0; i < kMaxDatagramsPerTick + 10; ++i) e.Deliver({1, 2, 3});
    e.poll.RunOnce();
    EXPECT_EQ(e.recorder.peer.size(), static_cast<std::size_t>(kMaxDatagramsPerTick));
    e.poll.RunOnce();
    EXPECT_EQ(e.recorder.peer.size(), static_cast<std::size_t>(kMaxDatagramsPerTick + 10));
}

TEST(UdpTransport, TwoEndpointsShareOnePortAndTalkOverLoopback) {
    Poll poll;
    Recorder a, b;
    Udp first, second;
    first.Open(0, &poll, &a);
    ASSERT_NE(first.LocalPort(), 0);
    second.Open(first.LocalPort(), &poll, &b);
    EXPECT_EQ(second.LocalPort(), first.LocalPort());

    Udp sender;
    Recorder c;
    sender.Open(0, &poll, &c);
    const std::uint8_t hello[3] = {1, 2, 3};
    sender.Send(hello, 3, 0, {Host("127.0.0.1"), first.LocalPort()});
    EXPECT_EQ(sender.DatagramsSent(), 1u);
    EXPECT_EQ(sender.BytesSent(), 3u);
    for (int i = 0; i < 200 && a.peer.size() + b.peer.size() == 0; ++i) poll.RunOnce();
    EXPECT_EQ(a.peer.size() + b.peer.size(), 1u);
}

TEST(UdpTransport, ASocketThatCannotBindSaysSoOnTheMainConsole) {
    // A socket without address reuse holds the port, so the endpoint's bind fails.
    const TNetSocket holder = Net_CreateDatagram();
    ASSERT_EQ(Net_BindAny(holder, 0), 0);
    const int port = Net_LocalPort(holder);
    testing::internal::CaptureStdout();
    UdpSocket socket(static_cast<std::uint16_t>(port));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_NE(printed.find("UDP could not bind to port " + std::to_string(port)), std::string::npos) << printed;
    // Every send and receive on it fails quietly.
    const std::uint8_t byte = 1;
    socket.SendDatagram(&byte, 1, 0, {Host("127.0.0.1"), static_cast<std::uint16_t>(port)});
    std::uint8_t buffer[8];
    SNetAddress from;
    EXPECT_EQ(socket.ReceiveDatagram(buffer, &from, sizeof buffer), -1);
    Net_Close(holder);
}

TEST(UdpTransport, ParsesAddresses) {
    std::uint32_t host = 0;
    std::uint16_t port = 0;
    EXPECT_TRUE(ParseAddress("192.168.1.20", &host));
    EXPECT_EQ(host, Host("192.168.1.20"));
    EXPECT_TRUE(ParseAddress("localhost", &host));
    EXPECT_EQ(host, Host("127.0.0.1"));
    EXPECT_FALSE(ParseAddress("", &host));
    EXPECT_FALSE(ParseAddress("a\nb", &host));

    EXPECT_TRUE(ParseAddress("10.1.2.3:7000", &host, &port));
    EXPECT_EQ(host, Host("10.1.2.3"));
    EXPECT_EQ(port, 7000);
    EXPECT_TRUE(ParseAddress("10.1.2.3:65536", &host, &port));
    EXPECT_EQ(port, 0);
    EXPECT_TRUE(ParseAddress("localhost:70000", &host, &port));
    EXPECT_EQ(port, 4464);
    port = 99;
    EXPECT_FALSE(ParseAddress("10.1.2.3:123456789012345678901234567890", &host, &port));
    EXPECT_EQ(port, 99);
    EXPECT_FALSE(ParseAddress("10.1.2.3:", &host, &port));
    EXPECT_FALSE(ParseAddress("", &host, &port));
}

TEST(ByteStream, StopsAtTheEndWithoutTouchingTheDestination) {
    std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    ByteStream s(bytes, sizeof bytes);
    std::uint32_t word = 0;
    EXPECT_TRUE(s.ReadU32(&word));
    EXPECT_EQ(word, 0x04030201u);
    std::uint64_t wide = 77;
    EXPECT_FALSE(s.ReadU64(&wide));
    EXPECT_EQ(wide, 77u);
    EXPECT_EQ(s.Position(), 4u);
    EXPECT_FALSE(s.WriteU32(1));
    EXPECT_TRUE(s.WriteU16(0xBBAA));
    EXPECT_EQ(bytes[4], 0xAA);
    EXPECT_EQ(bytes[5], 0xBB);
}

std::vector<std::uint8_t> Header(std::uint8_t type, std::uint32_t id) {
    std::vector<std::uint8_t> h = {'t', 'm', 's', 'r', 'e', 'l', 'a', 'y', 1, 7, 0, type};
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    return h;
}

void Append(std::vector<std::uint8_t>& v, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> Encode(const UdpRelayMsg& m) {
    std::uint8_t buffer[kReceiveBufferBytes];
    const std::uint32_t n = RelayMsg_Encode(m, buffer, sizeof buffer);
    return {buffer, buffer + n};
}

TEST(RelayMessage, GoldenBytesOfEveryType) {
    UdpRelayMsg m;
    m.type = kRelayPing;
    m.time = 0x0102030405060708ull;
    auto expected = Header(kRelayPing, 0);
    Append(expected, 0x0102030405060708ull, 8);
    EXPECT_EQ(Encode(m), expected);

    UdpRelayMsg ack;
    ack.type = kRelayAck;
    ack.ackId = 0x11223344;
    expected = Header(kRelayAck, 0);
    Append(expected, 0x11223344, 4);
    EXPECT_EQ(Encode(ack), expected);

    UdpRelayMsg info;
    info.type = kRelayRequestInfo;
    info.message_id = 3;
    info.relayId = 0xAABBCCDD;
    info.gameId = 0x1122334455667788ull;
    for (int i = 0; i < 16; ++i) info.userToken[i] = static_cast<std::uint8_t>(i);
    info.usePlayerPrefs = 1;
    info.averagePing = 42;
    expected = Header(kRelayRequestInfo, 3);
    Append(expected, 0xAABBCCDD, 4);
    Append(expected, 0x1122334455667788ull, 8);
    for (int i = 0; i < 16; ++i) expected.push_back(static_cast<std::uint8_t>(i));
    expected.push_back(1);
    Append(expected, 42, 4);
    EXPECT_EQ(Encode(info), expected);
    EXPECT_EQ(expected.size(), 49u);

    UdpRelayMsg start;
    start.type = kRelayStartGameRequest;
    start.message_id = 9;
    start.peers = 5;
    start.orderingId = 2;
    expected = Header(kRelayStartGameRequest, 9);
    Append(expected, 5, 4);
    Append(expected, 2, 4);
    EXPECT_EQ(Encode(start), expected);

    UdpRelayMsg sum;
    sum.type = kRelayChecksumReport;
    sum.frame = 60;
    sum.checksum = 0xCAFEF00D;
    expected = Header(kRelayChecksumReport, 0);
    Append(expected, 60, 4);
    Append(expected, 0xCAFEF00D, 4);
    EXPECT_EQ(Encode(sum), expected);

    UdpRelayMsg prefs;
    prefs.type = kRelayPlayerPrefs;
    prefs.player = 0xFFFFFFFF;
    prefs.orderingId = 1;
    prefs.length = 3;
    prefs.prefs[0] = 7, prefs.prefs[1] = 8, prefs.prefs[2] = 9;
    expected = Header(kRelayPlayerPrefs, 0);
    Append(expected, 0xFFFFFFFF, 4);
    Append(expected, 1, 4);
    Append(expected, 3, 4);
    expected.insert(expected.end(), {7, 8, 9});
    EXPECT_EQ(Encode(prefs), expected);

    // The fixed-size types by their length.
    const std::pair<std::uint8_t, std::size_t> sizes[] = {
        {kRelayConnectionRejected, 273}, {kRelayResponseInfo, 18}, {kRelayPong, 24}, {kRelayStartGame, 24},
        {kRelayEndGame, 272}, {kRelayChat, 156}, {kRelayInvalid, 16}, {13, 16}};
    for (const auto& [type, size] : sizes) {
        UdpRelayMsg any;
        any.type = type;
        EXPECT_EQ(Encode(any).size(), size) << int(type);
    }
}

TEST(RelayMessage, DecodingKeepsWhatTheDatagramLacks) {
    UdpRelayMsg chat;
    chat.type = kRelayChat;
    chat.src = 2;
    chat.dest = 1;
    chat.orderingId = 4;
    std::strcpy(chat.content, "hello");
    const auto bytes = Encode(chat);
    UdpRelayMsg back;
    RelayMsg_Decode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &back);
    EXPECT_EQ(back.type, kRelayChat);
    EXPECT_EQ(back.src, 2u);
    EXPECT_EQ(back.orderingId, 4u);
    EXPECT_STREQ(back.content, "hello");

    UdpRelayMsg cut;
    cut.orderingId = 99;
    RelayMsg_Decode(bytes.data(), 22, &cut);  // src and half of dest
    EXPECT_EQ(cut.src, 2u);
    EXPECT_EQ(cut.dest, 0u);
    EXPECT_EQ(cut.orderingId, 99u);

    // A preferences length past the field is cut to the field.
    std::vector<std::uint8_t> big = Header(kRelayPlayerPrefs, 1);
    Append(big, 0, 4);
    Append(big, 0, 4);
    Append(big, 5000, 4);
    big.resize(big.size() + 5000 > kReceiveBufferBytes ? kReceiveBufferBytes : big.size() + 5000, 0xAB);
    UdpRelayMsg p;
    RelayMsg_Decode(big.data(), static_cast<std::uint32_t>(big.size()), &p);
    EXPECT_EQ(p.length, 800u);
    EXPECT_EQ(p.prefs[799], 0xAB);
}

}  // namespace
}  // namespace rollback
