// The zlib form of n zero bytes, for tests of inflation limits.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Deflated a piece at a time so that the zeros are never held whole: a few hundred bytes that
// claim any length.
inline std::string ZlibOfZeros(std::int64_t n) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    std::vector<unsigned char> zeros(1 << 20), out(1 << 16);
    std::string packed;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const std::int64_t piece = std::min<std::int64_t>(n, static_cast<std::int64_t>(zeros.size()));
        n -= piece;
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(piece);
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            packed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return packed;
}
