// The zlib form of n zero bytes, for tests of inflation limits.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// One full-flushed megabyte block repeated, then the rest and the trailer: a few kilobytes that
// claim any length, made without deflating the zeros more than once.
inline std::string ZlibOfZeros(std::int64_t n) {
    const std::int64_t mega = 1 << 20;
    std::vector<unsigned char> zeros(static_cast<std::size_t>(mega)), out(2 * static_cast<std::size_t>(mega));
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    auto part = [&](std::int64_t bytes, int flush) {
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(bytes);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        return std::string(reinterpret_cast<const char*>(out.data()), reinterpret_cast<const char*>(z.next_out));
    };
    std::string data = part(0, Z_FULL_FLUSH);  // the header
    const std::string block = part(mega, Z_FULL_FLUSH);
    for (std::int64_t i = 0; i < n / mega; ++i) data += block;
    const std::string last = part(n % mega, Z_FINISH);
    deflateEnd(&z);
    data.append(last, 0, last.size() - 4);  // its trailer covers only the last part
    const std::uint32_t adler = static_cast<std::uint32_t>(n % 65521) << 16 | 1;
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>(adler >> shift));
    return data;
}
