// The WebSocket pieces without sockets: accept key, upgrade check, frame writing and the reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnith/network/websocket_frames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Taking ints lets the tests write values such as 0x81 without casts; each is narrowed to a byte,
// so they must lie in 0 to 255.
Bytes B(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(WebSocketFrames, AcceptKeyOfTheProtocolSample) {
    EXPECT_EQ(WebSocket_AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::string reply = WebSocket_UpgradeReply("dGhlIHNhbXBsZSBub25jZQ==");
    // The whole reply is compared, including the empty line at its end, since a client reads
    // frames from the byte after it.
    EXPECT_EQ(reply, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(WebSocketFrames, UpgradeRequests) {
    const std::string key = "Sec-WebSocket-Key: k==\r\n";
    // The second row mixes bare line feeds and a bare carriage return as line ends and has no
    // empty line, yet passes: finding the end of a request is left to the caller. Names are
    // matched by case, so "upgrade" counts as not sent. Connection is a list in which "Upgrade"
    // may stand beside other words.
    const struct {
        std::string request;
        const char* reason;  // null: accepted
    } cases[] = {
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n" + key + "\r\n", nullptr},
        {"GET / HTTP/1.1\nUpgrade: websocket\rConnection: Upgrade\n" + key, nullptr},
        {"GET / HTTP/1.1\r\nupgrade: websocket\r\nConnection: Upgrade\r\n" + key, "'Upgrade' was not sent"},
        {"GET / HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n" + key, "'Upgrade' is not 'websocket'"},
        {"GET / HTTP/1.1\r\nUpgrade:", "'Upgrade' is not 'websocket'"},  // nothing after the ':'
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: close\r\n" + key, "'Connection' does not contain 'Upgrade'"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n" + key, "'Connection' was not sent"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n", "'Sec-WebSocket-Key' was not sent"},
        {"POST / HTTP/1.1\r\n", "first packet isn't a HTTP request"},
        {"GE", "first packet isn't a HTTP request"},
    };
    for (const auto& c : cases) {
        std::string got, reason;
        const Bytes data = B(c.request);
        // One call fills either the key or the reason, and the reason is the text that ends up in
        // the server's log.
        const bool ok = WebSocket_CheckUpgrade(data.data(), data.size(), &got, &reason);
        EXPECT_EQ(ok, c.reason == nullptr) << c.request;
        if (c.reason) EXPECT_EQ(reason, c.reason) << c.request;
        else EXPECT_EQ(got, "k==");
    }
}

TEST(WebSocketFrames, LengthFormsAndMasking) {
    // The lengths sit on both sides of each limit. Up to 125 the second byte is the length itself;
    // 126 announces two more bytes, making a header of 4, and 127 announces eight more, making 10.
    const struct {
        std::size_t length;
        std::size_t header;
        int second;
    } cases[] = {{5, 2, 5}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
    for (const auto& c : cases) {
        Bytes out;
        const Bytes payload(c.length, 'x');
        WebSocket_WriteFrame(&out, eWSOp_Binary, payload.data(), payload.size(), nullptr);
        ASSERT_EQ(out.size(), c.header + c.length);
        // 0x82 is the final-fragment bit 0x80 plus opcode 2 for binary.
        EXPECT_EQ(out[0], 0x82);
        EXPECT_EQ(out[1], c.second);
        // The limit of 1048576 bytes lies well above the longest case, so it plays no part here.
        CWebSocketReader reader(1 << 20);
        reader.Add(out.data(), out.size());
        SWebSocketMessage m;
        Bytes replies;
        ASSERT_EQ(reader.Next(&m, &replies), eWSRead_Message);
        EXPECT_EQ(m.data, payload);
        EXPECT_FALSE(m.text);
    }
    // The protocol's masked "Hello".
    Bytes out;
    const std::uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    WebSocket_WriteFrame(&out, eWSOp_Text, "Hello", 5, mask);
    // 0x85 is the mask bit 0x80 plus length 5. The mask repeats every four bytes: 'H' is 0x48 ^
    // 0x37 = 0x7F, and 'o', the fifth byte, meets 0x37 again and gives 0x58.
    EXPECT_EQ(out, B({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
}

TEST(WebSocketFrames, ReaderGathersFragmentsAnswersPingsAndKeepsSplitFrames) {
    Bytes in;
    const std::uint8_t mask[4] = {1, 2, 3, 4};
    // Three fragments of one text message, a ping between two reads, then a binary message.
    in.insert(in.end(), {0x01, 0x83});
    in.insert(in.end(), mask, mask + 4);
    for (int i = 0; i < 3; ++i) in.push_back(static_cast<std::uint8_t>("abc"[i] ^ mask[i]));
    // Continuation frames have opcode 0, and 0x80 marks the last one. They are unmasked after a
    // masked first fragment, so the reader must go by each frame's own mask bit.
    in.insert(in.end(), {0x00, 0x02, 'd', 'e', 0x80, 0x01, 'f'});
    in.insert(in.end(), {0x89, 0x03, 'p', 'i', 'n'});
    WebSocket_WriteFrame(&in, eWSOp_Binary, "xyz", 3, nullptr);

    CWebSocketReader reader(1024);
    SWebSocketMessage m;
    Bytes replies;
    // The first frame has 2 + 4 + 3 = 9 bytes. Seven of them hold the header, the mask and one
    // payload byte, so nothing may come out yet.
    reader.Add(in.data(), 7);  // the first frame split
    EXPECT_EQ(reader.Next(&m, &replies), eWSRead_NeedMore);
    reader.Add(in.data() + 7, in.size() - 7);
    ASSERT_EQ(reader.Next(&m, &replies), eWSRead_Message);
    EXPECT_EQ(std::string(m.data.begin(), m.data.end()), "abcdef");
    // The type has to be remembered from the first fragment, because the continuations do not
    // carry it.
    EXPECT_TRUE(m.text);
    ASSERT_EQ(reader.Next(&m, &replies), eWSRead_Message);
    EXPECT_EQ(std::string(m.data.begin(), m.data.end()), "xyz");
    EXPECT_FALSE(m.text);
    // The reader does not send anything itself: it appends the pong, 0x8A with the ping's payload,
    // to the replies for its caller to send.
    EXPECT_EQ(replies, B({0x8A, 0x03, 'p', 'i', 'n'}));
    EXPECT_EQ(reader.Next(&m, &replies), eWSRead_NeedMore);
}

TEST(WebSocketFrames, CloseUnknownAndOversizedFrames) {
    CWebSocketReader reader(100);
    SWebSocketMessage m;
    Bytes replies;
    const Bytes closeThenText = B({0x88, 0x02, 0x03, 0xE8, 0x81, 0x01, 'a'});
    reader.Add(closeThenText.data(), closeThenText.size());
    EXPECT_EQ(reader.Next(&m, &replies), eWSRead_Closed);
    // The close code is big-endian: 0x03E8 is 3 * 256 + 232 = 1000.
    EXPECT_EQ(reader.closeCode, 1000);
    EXPECT_EQ(reader.Next(&m, &replies), eWSRead_NeedMore);  // the text after the close is gone

    const Bytes unknown = B({0x83, 0x00, 0x81, 0x01, 'a'});
    reader.Add(unknown.data(), unknown.size());
    EXPECT_EQ(reader.Next(&m, &replies), eWSRead_Unknown);
    EXPECT_EQ(reader.unknownHeader, 0x83);
    // The remaining count includes the unknown frame's own header: two bytes of it plus the three
    // of the text frame behind it.
    EXPECT_EQ(reader.unknownRemaining, 5u);

    // A 64-bit length far above the limit sizes nothing.
    CWebSocketReader big(100);
    // The declared length is 2^63 - 1 and no payload follows. The header alone must decide, before
    // memory is reserved or more bytes are awaited.
    const Bytes huge = B({0x82, 0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    big.Add(huge.data(), huge.size());
    EXPECT_EQ(big.Next(&m, &replies), eWSRead_TooLarge);
    // Fragments that together pass the limit.
    CWebSocketReader gather(100);
    Bytes parts;
    // Each fragment of 60 bytes fits the limit of 100, but together they make 120, so the limit
    // has to count what was already gathered.
    parts.insert(parts.end(), {0x01, 60});
    parts.insert(parts.end(), 60, 'a');
    parts.insert(parts.end(), {0x80, 60});
    parts.insert(parts.end(), 60, 'b');
    gather.Add(parts.data(), parts.size());
    EXPECT_EQ(gather.Next(&m, &replies), eWSRead_TooLarge);
}

}  // namespace
