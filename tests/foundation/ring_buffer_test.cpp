/*
 * Checks a byte ring buffer first on one thread, for capacity, wrap-around and refused arguments,
 * then with one producer and one consumer thread. Write and Read return how many bytes they moved,
 * which may be fewer than asked, so callers advance by that count.
 */
#include "zarnith/foundation/ring_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zarnith/foundation/thread.h"

namespace {

TEST(RingBuffer, SizeEightHoldsSeven) {
    RingBuffer ring(8);
    std::uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(7, ring.FreeSpace());
    // A request for ten is cut to the seven that fit, not refused as a whole.
    EXPECT_EQ(7, ring.Write(in, 10));
    EXPECT_EQ(0, ring.FreeSpace());
    EXPECT_EQ(7, ring.UsedSpace());
    EXPECT_EQ(0, ring.Write(in, 1));
}

TEST(RingBuffer, WrapsAndKeepsOrder) {
    RingBuffer ring(8);
    std::uint8_t first[5] = {1, 2, 3, 4, 5}, second[5] = {6, 7, 8, 9, 10};
    std::uint8_t out[8] = {};
    EXPECT_EQ(5, ring.Write(first, 5));
    EXPECT_EQ(3, ring.Read(out, 3));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), std::vector<std::uint8_t>(out, out + 3));
    // Two unread bytes leave room for exactly five. Three cells remain before the end, so 6, 7 and
    // 8 go there and 9 and 10 at the front.
    EXPECT_EQ(5, ring.Write(second, 5));  // crosses the end of the buffer
    EXPECT_EQ(7, ring.UsedSpace());
    EXPECT_EQ(0, ring.FreeSpace());
    EXPECT_EQ(7, ring.Read(out, 8));
    EXPECT_EQ((std::vector<std::uint8_t>{4, 5, 6, 7, 8, 9, 10}), std::vector<std::uint8_t>(out, out + 7));
    EXPECT_EQ(0, ring.UsedSpace());
    EXPECT_EQ(0, ring.Read(out, 8));
}

TEST(RingBuffer, DegenerateSizesAndArgumentsMoveNothing) {
    std::uint8_t byte = 1;
    // One cell is always kept free, so size 1 has no room either, just like zero and negative
    // sizes.
    for (std::int64_t size : {-4, 0, 1}) {
        RingBuffer ring(size);
        EXPECT_EQ(0, ring.FreeSpace()) << size;
        EXPECT_EQ(0, ring.UsedSpace()) << size;
        EXPECT_EQ(0, ring.Write(&byte, 1)) << size;
        EXPECT_EQ(0, ring.Read(&byte, 1)) << size;
    }
    RingBuffer ring(8);
    EXPECT_EQ(0, ring.Write(nullptr, 4));
    EXPECT_EQ(0, ring.Write(&byte, -1));
    EXPECT_EQ(1, ring.Write(&byte, 1));
    EXPECT_EQ(0, ring.Read(nullptr, 1));
    EXPECT_EQ(0, ring.Read(&byte, -3));
    // Only the single valid write counts; the refused calls neither added nor consumed a byte.
    EXPECT_EQ(1, ring.UsedSpace());
}

TEST(RingBuffer, ProducerAndConsumerThreadsPassEveryByteInOrder) {
    constexpr int kBytes = 200'000;
    // The ring holds 60 bytes, and chunks of 23 and 17 do not divide its size, so the wrap falls
    // at varying places within a chunk.
    RingBuffer ring(61);
    Thread producer;
    // The assertion must stop the test if the thread fails to start, or the reading loop below
    // would wait forever.
    ASSERT_TRUE(producer.Start([](Thread* self) {
        auto* r = static_cast<RingBuffer*>(self->UserData());
        std::uint8_t chunk[23];
        int next = 0;
        while (next < kBytes) {
            int n = 0;
            // Each byte encodes its position: position 40 gives 280, stored as 24. As 7 is odd,
            // values repeat only every 256 positions, so a lost or doubled byte shows. The last
            // chunk holds just 15 bytes.
            for (; n < 23 && next + n < kBytes; ++n) chunk[n] = static_cast<std::uint8_t>((next + n) * 7);
            int off = 0;
            while (off < n) off += static_cast<int>(r->Write(chunk + off, n - off));
            next += n;
        }
        return 0;
    }, &ring, "producer", 1));
    int received = 0;
    bool inOrder = true;
    std::uint8_t chunk[17];
    while (received < kBytes) {
        auto n = static_cast<int>(ring.Read(chunk, sizeof(chunk)));
        for (int i = 0; i < n; ++i)
            inOrder = inOrder && chunk[i] == static_cast<std::uint8_t>((received + i) * 7);
        // An empty ring returns 0, and the loop simply tries again.
        received += n;
    }
    // The producer uses the ring on this stack frame, so it must finish before the ring is
    // destroyed.
    producer.WaitForExit();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(0, ring.UsedSpace());
}

}  // namespace
