/*
 * Turns RGBA pixels into a stream of byte-coded ops behind a 12-byte header, and can wrap that
 * finished image in bzip2. EncodeQOIF compares each pixel with the previous one and with a
 * 64-entry table of earlier colours, then emits an op through SQOIFOps. A decoder has to keep the
 * same previous pixel and table, so their starting values and the moments they change are part of
 * the format.
 */
#include "imagefix/qoif_writer.h"

#include <bzlib.h>

#include <cstring>
#include <stdexcept>

namespace imagefix {
namespace {

constexpr std::uint32_t kPlain = 0x716F6966;       // "fioq"
constexpr std::uint32_t kCompressed = 0x716F7A32;  // "2zoq"

// Least significant byte first, which is why the magic constants read backwards. The four bytes
// must already exist in `out`.
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each side is stored as 16 bits, low byte first: 300 becomes 2C 01. Higher bits are dropped, so
// callers keep to 65535.
std::vector<std::uint8_t> Header(std::uint32_t magic, int width, int height, std::uint32_t extra) {
    std::vector<std::uint8_t> out(12, 0);
    PutU32(out, 0, magic);
    out[4] = static_cast<std::uint8_t>(width);
    out[5] = static_cast<std::uint8_t>(width >> 8);
    out[6] = static_cast<std::uint8_t>(height);
    out[7] = static_cast<std::uint8_t>(height >> 8);
    PutU32(out, 8, extra);
    return out;
}

// Gives a table slot from 0 to 63: (10, 20, 30, 255) XORs to 255, and the low six bits give 63.
int Hash(const std::uint8_t* p) { return (p[0] ^ p[1] ^ p[2] ^ p[3]) & 63; }
// The difference wraps modulo 256 into -128..127, so going from 255 to 1 is +2 and still fits a
// short op.
int Delta(std::uint8_t to, std::uint8_t from) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(to - from)); }
bool In(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

// Index ops occupy 0x00 to 0x3F, the slot being the whole byte.
SQOIFOps& SQOIFOps::Index(int i) {
    bytes.push_back(static_cast<std::uint8_t>(i & 63));
    return *this;
}

// Lengths 1 to 32 fit in one byte, 0x40 to 0x5F. Longer ones store count - 33 in 13 bits: 100
// gives 67, bytes 60 43, and 8224 gives 8191, the largest that fits.
SQOIFOps& SQOIFOps::Run(int count) {
    if (count < 1 || count > 8224) throw std::invalid_argument("run length");
    if (count <= 32) {
        bytes.push_back(static_cast<std::uint8_t>(0x40 | (count - 1)));
    } else {
        int v = count - 33;
        bytes.push_back(static_cast<std::uint8_t>(0x60 | (v >> 8)));
        bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return *this;
}

// Two bits per channel in two's complement: (1, -1, 0) becomes 0x9C. Values outside the range
// would be cut silently, so the caller checks them.
SQOIFOps& SQOIFOps::Small(int dr, int dg, int db) {
    bytes.push_back(static_cast<std::uint8_t>(0x80 | ((dr & 3) << 4) | ((dg & 3) << 2) | (db & 3)));
    return *this;
}

// Five bits of red share the first byte, green and blue fill the second: (-3, 2, -1) becomes DD
// 2F.
SQOIFOps& SQOIFOps::Medium(int dr, int dg, int db) {
    bytes.push_back(static_cast<std::uint8_t>(0xC0 | (dr & 31)));
    bytes.push_back(static_cast<std::uint8_t>(((dg & 15) << 4) | (db & 15)));
    return *this;
}

// A 4-bit tag and four 5-bit deltas make 24 bits, written high byte first, unlike the header
// fields.
SQOIFOps& SQOIFOps::Large(int dr, int dg, int db, int da) {
    std::uint32_t v = 0xE00000u | (static_cast<std::uint32_t>(dr & 31) << 15) | (static_cast<std::uint32_t>(dg & 31) << 10) |
                      (static_cast<std::uint32_t>(db & 31) << 5) | static_cast<std::uint32_t>(da & 31);
    bytes.push_back(static_cast<std::uint8_t>(v >> 16));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

// The low four bits say which channels follow, red as 8 down to alpha as 1: Colour(10, -1, -1,
// 255) writes F9 0A FF.
SQOIFOps& SQOIFOps::Colour(int r, int g, int b, int a) {
    const int values[4] = {r, g, b, a};
    std::uint8_t op = 0xF0;
    for (int c = 0; c < 4; ++c)
        if (values[c] >= 0) op |= static_cast<std::uint8_t>(8 >> c);
    bytes.push_back(op);
    for (int c = 0; c < 4; ++c)
        if (values[c] >= 0) bytes.push_back(static_cast<std::uint8_t>(values[c]));
    return *this;
}

std::vector<std::uint8_t> MakeQOIF(int width, int height, const std::vector<std::uint8_t>& ops) {
    std::vector<std::uint8_t> out = Header(kPlain, width, height, 0);
    out.insert(out.end(), ops.begin(), ops.end());
    return out;
}

std::vector<std::uint8_t> EncodeQOIF(const std::uint8_t* rgba, int width, int height) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535) throw std::invalid_argument("image size");
    SQOIFOps ops;
    // The table starts zeroed, so a first pixel of (0, 0, 0, 0) already matches slot 0 and becomes
    // an index op.
    std::uint8_t index[64][4] = {};
    // Starting from opaque black lets an image that begins with that colour open with a run.
    std::uint8_t px[4] = {0, 0, 0, 255};
    int run = 0;
    const std::size_t total = static_cast<std::size_t>(width) * height;
    // Splits a run at the op's limit: 10000 pixels become 8224 and 1776.
    auto flush = [&] {
        while (run > 0) {
            int n = run > 8224 ? 8224 : run;
            ops.Run(n);
            run -= n;
        }
    };
    for (std::size_t i = 0; i < total; ++i) {
        const std::uint8_t* p = rgba + i * 4;
        // Run pixels do not touch the table, so leading opaque black is not entered in it.
        if (std::memcmp(p, px, 4) == 0) {
            ++run;
            continue;
        }
        // A pending run repeats the previous pixel, so it must be written before an op that
        // changes that pixel.
        flush();
        const int slot = Hash(p);
        if (std::memcmp(index[slot], p, 4) == 0) {
            ops.Index(slot);
            std::memcpy(px, p, 4);
            continue;
        }
        const int dr = Delta(p[0], px[0]), dg = Delta(p[1], px[1]), db = Delta(p[2], px[2]), da = Delta(p[3], px[3]);
        // Small and Medium carry no alpha, so an alpha change goes to Large or Colour. From (100,
        // 100, 100, 255) to (110, 105, 100, 255) the deltas 10, 5, 0 are too big for Small and fit
        // Medium.
        if (da == 0 && In(dr, -2, 1) && In(dg, -2, 1) && In(db, -2, 1)) {
            ops.Small(dr, dg, db);
        } else if (da == 0 && In(dr, -16, 15) && In(dg, -8, 7) && In(db, -8, 7)) {
            ops.Medium(dr, dg, db);
        } else if (In(dr, -16, 15) && In(dg, -16, 15) && In(db, -16, 15) && In(da, -16, 15)) {
            ops.Large(dr, dg, db, da);
        } else {
            // The pixel differs from the previous one, so at least one channel is written.
            ops.Colour(p[0] != px[0] ? p[0] : -1, p[1] != px[1] ? p[1] : -1, p[2] != px[2] ? p[2] : -1,
                       p[3] != px[3] ? p[3] : -1);
        }
        std::memcpy(px, p, 4);
        // Replaces whatever colour held the slot, after the lookup above has used the old entry.
        std::memcpy(index[slot], p, 4);
    }
    // A run that reaches the last pixel has no later pixel to trigger its flush.
    flush();
    return MakeQOIF(width, height, ops.bytes);
}

std::vector<std::uint8_t> CompressQOIF(const std::vector<std::uint8_t>& plain) {
    // The sides are copied from the plain header, so all 12 bytes must be there.
    if (plain.size() < 12) throw std::invalid_argument("not a plain image");
    // bzip2's documented worst case: 1% larger plus 600 bytes.
    unsigned int capacity = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
    // The extra field is the full plain size, header included, because that whole image is what
    // gets compressed.
    std::vector<std::uint8_t> out = Header(kCompressed, plain[4] | (plain[5] << 8), plain[6] | (plain[7] << 8),
                                           static_cast<std::uint32_t>(plain.size()));
    out.resize(12 + capacity);
    // `capacity` goes in as the room available and comes back as the compressed length, which the
    // final resize uses to trim the buffer.
    int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 12), &capacity,
                                      const_cast<char*>(reinterpret_cast<const char*>(plain.data())),
                                      static_cast<unsigned int>(plain.size()), 9, 0, 0);
    if (rc != BZ_OK) throw std::runtime_error("bzip2 compression failed");
    out.resize(12 + capacity);
    return out;
}

}  // namespace imagefix
