// The splitter alone: byte blocks in, packets out, what waits for the next read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network_fixture.h"
#include "zarnith/network/packet_framing.h"

namespace {

using nettest::Framed;
using nettest::Word;

// One row of the table: the reads go to Packet_Split in order with one pending buffer, and the
// last three fields are what must come out.
struct SplitCase {
    const char* name;
    std::vector<std::string> reads;      // blocks in arrival order
    // Whole packets, headers included: Framed("first") is expected back as 17 bytes, not 5.
    std::vector<std::string> packets;    // what the splitter hands on, over all reads
    // Compared only when the last result is Done, so the 0 in the BadLength rows is not checked.
    std::size_t pendingAfter;            // bytes waiting after the last read
    eSplitResult last;                   // the last read's result
};

std::vector<SplitCase> Cases() {
    const std::string a = Framed("first"), b = Framed("second"), c = Framed("third packet");
    // The debugger's length word counts its own header: 12 + 8 = 20. A framed packet's counts the
    // payload alone, 5 for "first".
    const std::string debug = Word(kDebugPacketMagic) + Word(kDebugPacketHeaderWord) + Word(20) + "12345678";
    // The third word says 1 but ten bytes follow. The row expects all 22 bytes and the packet
    // behind them as one, so that word must not be used as a length.
    const std::string odd = Word(kPacketMagic) + Word(13) + Word(1) + "rest of it";
    // In the first row 17 + 18 + 7 = 42 bytes arrive, and the last 7 are too few for a 12-byte
    // header, so they wait for the second read. In the oversized row the packet ahead of the bad
    // header is still handed on.
    return {
        {"two and a half, then the rest", {a + b + c.substr(0, 7), c.substr(7)}, {a, b, c}, 0, eSplitResult::Done},
        {"a half waits", {a + c.substr(0, 15)}, {a}, 15, eSplitResult::Done},
        {"second word not 12: the rest is one packet", {odd + a}, {odd + a}, 0, eSplitResult::Done},
        {"five raw bytes", {"12345"}, {"12345"}, 0, eSplitResult::Done},
        {"a debugger packet by its length word", {debug + a}, {debug, a}, 0, eSplitResult::Done},
        {"a header split over three reads", {a.substr(0, 3), a.substr(3, 6), a.substr(9)}, {a}, 0, eSplitResult::Done},
        {"a read that ends inside a header", {a + b.substr(0, 10), b.substr(10)}, {a, b}, 0, eSplitResult::Done},
        {"the start of a debugger header waits", {debug.substr(0, 6)}, {}, 6, eSplitResult::Done},
        {"an empty framed packet", {Framed("")}, {Framed("")}, 0, eSplitResult::Done},
        {"an oversized framed length", {a + Word(kPacketMagic) + Word(12) + Word(kMaxPacketSize + 1)}, {a}, 0,
         eSplitResult::BadLength},
        {"a debugger length inside its header",
         {Word(kDebugPacketMagic) + Word(kDebugPacketHeaderWord) + Word(11)}, {}, 0, eSplitResult::BadLength},
        {"a debugger length of zero", {Word(kDebugPacketMagic) + Word(kDebugPacketHeaderWord) + Word(0) + "x"}, {}, 0,
         eSplitResult::BadLength},
    };
}

// Copies by explicit length, because the header words contain zero bytes that would end a C string
// early.
bool Collect(void* user, const std::uint8_t* packet, long length) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(reinterpret_cast<const char*>(packet),
                                                               static_cast<size_t>(length));
    return true;
}

TEST(PacketSplit, Table) {
    for (const SplitCase& c : Cases()) {
        // Outlives the reads of one case, since a cut packet is completed from it, and starts
        // empty for the next.
        std::vector<std::uint8_t> pending;
        std::vector<std::string> got;
        eSplitResult r = eSplitResult::Done;
        for (const std::string& read : c.reads) {
            r = Packet_Split(pending, reinterpret_cast<const std::uint8_t*>(read.data()),
                             static_cast<long>(read.size()), Collect, &got);
        }
        EXPECT_EQ(got, c.packets) << c.name;
        EXPECT_EQ(r, c.last) << c.name;
        if (r == eSplitResult::Done) {
            EXPECT_EQ(pending.size(), c.pendingAfter) << c.name;
        }
    }
}

TEST(PacketSplit, ThePayloadOfAPacketNeverReachesPastIt) {
    const std::string whole = Framed("abc");
    const std::uint8_t* payload = nullptr;
    long size = 0;
    // 12 header bytes and 3 of payload make 15. With 14 below, the header still claims 3 but only
    // 2 follow.
    ASSERT_TRUE(Packet_Payload(reinterpret_cast<const std::uint8_t*>(whole.data()), 15, &payload, &size));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload), size), "abc");
    // A datagram whose header claims more than it carries.
    EXPECT_FALSE(Packet_Payload(reinterpret_cast<const std::uint8_t*>(whole.data()), 14, &payload, &size));
    // No header: the whole packet.
    ASSERT_TRUE(Packet_Payload(reinterpret_cast<const std::uint8_t*>("xy"), 2, &payload, &size));
    EXPECT_EQ(size, 2);
}

}  // namespace
