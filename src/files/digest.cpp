/*
 * Computes MD5 and SHA-1 digests over data fed in pieces, and converts bytes to and from base64
 * text. Each digest lives in a caller's context that must be started, fed any number of times,
 * finished, and only then printed as hex. Feeding collects bytes into 64-byte blocks, and each
 * full block is mixed into the running state; finishing pads the last block and appends the
 * message length in bits. The base64 functions keep no state, and their size helpers let a caller
 * allocate before encoding or decoding.
 */
#include "zarnith/files/digest.h"

#include <cstdio>
#include <cstring>

#include "zarnith/foundation/error_raise.h"

// ---- MD5 ----

namespace {

// n must stay within 1 to 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value. The callers here pass constants inside that range.
inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

// Mixes one 64-byte block into the four state words. The 64 steps work on copies a to d, which are
// added to the old state at the end, so each block's result depends on all the blocks before it.
// Sums wrap modulo 2^32, as the algorithm requires.
void MD5_Transform(std::uint32_t state[4], const unsigned char block[64]) {
    static const std::uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    // MD5 reads its words lowest byte first; assembling them by shifts gives the same words on any
    // host and needs no alignment of the block.
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = std::uint32_t{block[4 * i]} | std::uint32_t{block[4 * i + 1]} << 8 |
               std::uint32_t{block[4 * i + 2]} << 16 | std::uint32_t{block[4 * i + 3]} << 24;
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        // Each group of 16 steps has its own mixing function and its own walk through the message
        // words. The & 15 keeps g in range: i = 16 gives 81 & 15 = 1, i = 32 gives 101 & 15 = 5.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // The old d has to be saved before the words shift along, because it becomes the new a,
        // while the new b is still computed from the old a.
        std::uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + K[i] + m[g], S[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5_Init(SMD5Context* context) {
    std::memset(context, 0, sizeof(*context));
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
}

// Adds bytes to the digest; the pieces may be split anywhere without changing the result. With 60
// bytes waiting and 70 arriving, 4 complete the buffer, 64 are hashed straight from the input and
// 2 are kept for the next call.
void MD5_Update(SMD5Context* context, const void* bytes, std::uint32_t count) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    // count holds the message length in bits, low word first, so bits / 8 modulo 64 is the number
    // of bytes already waiting in buffer.
    std::uint32_t index = (context->count[0] >> 3) & 63;
    std::uint32_t bitsLow = count << 3;
    context->count[0] += bitsLow;
    // An unsigned sum smaller than what was added has wrapped, so one is carried into the high
    // word. The next line adds the top three bits of count, which the shift by 3 pushed out.
    if (context->count[0] < bitsLow) ++context->count[1];
    context->count[1] += count >> 29;
    std::uint32_t i = 0;
    std::uint32_t room = 64 - index;
    if (count >= room) {
        std::memcpy(context->buffer + index, in, room);
        MD5_Transform(context->state, context->buffer);
        for (i = room; i + 63 < count; i += 64) MD5_Transform(context->state, in + i);
        index = 0;
    }
    if (count > i) std::memcpy(context->buffer + index, in + i, count - i);
}

// Pads the message and writes the 16 digest bytes. Call it once per MD5_Init: the padding goes
// through MD5_Update and changes state and count, so a second call would hash it as further data.
void MD5_Final(SMD5Context* context) {
    unsigned char length[8];
    // The length is saved before padding, since MD5_Update counts the padding bytes too.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(context->count[i / 4] >> (8 * (i % 4)));
    std::uint32_t index = (context->count[0] >> 3) & 63;
    // Padding runs to byte 56 of a block, leaving 8 for the length, and is at least one byte long.
    // 55 waiting bytes need 1, while 56 need 64 and spill into another block.
    std::uint32_t padding = index < 56 ? 56 - index : 120 - index;
    static const unsigned char kPadding[64] = {0x80};
    MD5_Update(context, kPadding, padding);
    MD5_Update(context, length, 8);
    for (int i = 0; i < 16; ++i) context->digest[i] = static_cast<unsigned char>(context->state[i / 4] >> (8 * (i % 4)));
}

void MD5_ToText(const SMD5Context* context, char out[33]) {
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands in out[32].
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", context->digest[i]);
}

// ---- SHA-1 ----

namespace {

// Mixes the full block into the five digest words and sets blockIndex back to 0, so that the
// caller can go on filling from the start. Unlike MD5, words are read highest byte first.
void SHA1_ProcessBlock(SSHA1Context* context) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = std::uint32_t{context->block[4 * t]} << 24 | std::uint32_t{context->block[4 * t + 1]} << 16 |
               std::uint32_t{context->block[4 * t + 2]} << 8 | std::uint32_t{context->block[4 * t + 3]};
    // The 16 message words are stretched to 80, each new one built from four earlier ones, so the
    // loop must run upwards.
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = context->digest[0], b = context->digest[1], c = context->digest[2], d = context->digest[3],
                  e = context->digest[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        std::uint32_t temp = Rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    context->digest[0] += a;
    context->digest[1] += b;
    context->digest[2] += c;
    context->digest[3] += d;
    context->digest[4] += e;
    context->blockIndex = 0;
}

}  // namespace

void SHA1_Reset(SSHA1Context* context) {
    std::memset(context, 0, sizeof(*context));
    context->digest[0] = 0x67452301;
    context->digest[1] = 0xEFCDAB89;
    context->digest[2] = 0x98BADCFE;
    context->digest[3] = 0x10325476;
    context->digest[4] = 0xC3D2E1F0;
}

// Input after SHA1_Result marks the context corrupted, and it stays so until SHA1_Reset. An empty
// input returns before that check and changes nothing.
void SHA1_Input(SSHA1Context* context, const void* bytes, std::uint32_t count) {
    if (count == 0) return;
    if (context->computed || context->corrupted) {
        context->corrupted = 1;
        return;
    }
    const auto* in = static_cast<const unsigned char*>(bytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        context->block[context->blockIndex++] = in[i];
        context->lengthLow += 8;
        // The length is counted in bits, 8 at a time, so the low word passes exactly through 0
        // when it wraps; only then is the high word raised.
        if (context->lengthLow == 0 && ++context->lengthHigh == 0) {
            context->corrupted = 1;  // more than 2^64 bits
            return;
        }
        if (context->blockIndex == 64) SHA1_ProcessBlock(context);
    }
}

// Pads and finishes the digest on the first call; later calls return 1 without hashing again.
// Returns 0 for a corrupted context.
int SHA1_Result(SSHA1Context* context) {
    if (context->corrupted) return 0;
    if (!context->computed) {
        context->block[context->blockIndex++] = 0x80;
        // The length needs the last 8 bytes of a block. 55 data bytes plus the 0x80 mark end
        // exactly at 56 and fit; with 56 the block is filled with zeros and hashed, and the length
        // goes into a second one.
        if (context->blockIndex > 56) {
            while (context->blockIndex < 64) context->block[context->blockIndex++] = 0;
            SHA1_ProcessBlock(context);
        }
        while (context->blockIndex < 56) context->block[context->blockIndex++] = 0;
        for (int i = 0; i < 4; ++i) {
            context->block[56 + i] = static_cast<unsigned char>(context->lengthHigh >> (24 - 8 * i));
            context->block[60 + i] = static_cast<unsigned char>(context->lengthLow >> (24 - 8 * i));
        }
        SHA1_ProcessBlock(context);
        context->computed = 1;
    }
    return 1;
}

void SHA1_ToText(const SSHA1Context* context, char out[41]) {
    for (int i = 0; i < 5; ++i) std::snprintf(out + 8 * i, 9, "%08x", context->digest[i]);
}

// ---- base64 ----

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Rounds up to whole groups of three bytes, four characters each, without the terminator: 3 bytes
// give 4 characters, 4 bytes give 8.
std::int64_t Base64_EncodedLength(std::int64_t count) { return count <= 0 ? 0 : (count + 2) / 3 * 4; }

// When the output is too small for the text, the error is raised and nothing is written.
void Base64_Encode(const void* bytes, std::int64_t count, char* output, std::int64_t outputSize) {
    if (count < 0) count = 0;
    std::int64_t encoded = Base64_EncodedLength(count);
    if (outputSize < encoded) {
        Error_Raise(
            "base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer size %d\n",
            static_cast<int>(encoded), static_cast<int>(outputSize));
        return;
    }
    const auto* in = static_cast<const unsigned char*>(bytes);
    char* out = output;
    std::int64_t i = 0;
    for (; i + 2 < count; i += 3) {
        std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    // One or two bytes remain; missing ones count as zero bits and "=" fills the group. The single
    // byte 0x4D gives the values 19 and 16, so the text is "TQ==".
    if (i < count) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (i + 1 < count) v |= std::uint32_t{in[i + 1]} << 8;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    // The terminator goes in when there is room for it; a caller sizing the output exactly
    // for the text (no zero) gets the text alone.
    if (out - output < outputSize) *out = '\0';
}

// Returns the number of bytes written, without the terminator. Output that does not fit is cut off
// at the limit rather than refused.
std::int64_t Base64_Decode(const char* text, void* output, std::int64_t outputSize, bool terminate) {
    auto* out = static_cast<unsigned char*>(output);
    if (!text || !out || outputSize <= 0) return 0;
    // With the terminator to come, one byte is always kept for it.
    const std::int64_t limit = terminate ? outputSize - 1 : outputSize;
    std::int64_t written = 0;
    std::uint32_t group = 0;
    int have = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        int v = Base64Value(*p);
        if (v < 0) break;  // "=", white space or any other character ends the text
        group = group << 6 | static_cast<std::uint32_t>(v);
        if (++have == 4) {
            for (int k = 2; k >= 0 && written < limit; --k) out[written++] = static_cast<unsigned char>(group >> (8 * k));
            have = 0;
            group = 0;
        }
    }
    // A last group of 2 or 3 characters gives 1 or 2 bytes; a single character gives nothing.
    if (have >= 2) {
        // Moves a short group up to where a full one would stand. "TQ" gives 1232, shifted by 12
        // to 0x4D0000, and only the top byte, 0x4D, is written.
        group <<= 6 * (4 - have);
        for (int k = 2; k > 3 - have && written < limit; --k) out[written++] = static_cast<unsigned char>(group >> (8 * k));
    }
    if (terminate && written < outputSize) out[written] = '\0';
    return written;
}

// Counts three bytes for every group before the last, then one for each valid character after the
// first in the last group. "TWFuTQ" has length 6, rounded to 8: 3 bytes, plus 1 for the "Q", makes
// 4.
std::int64_t Base64_DecodedSize(const char* text) {
    // Empty text must leave here, as the loop below would otherwise start at index -3.
    if (!text || text[0] == '\0') return -3;
    auto length = static_cast<std::int64_t>(std::strlen(text));
    std::int64_t rounded = (length + 3) / 4 * 4;
    std::int64_t size = (rounded - 4) / 4 * 3;
    for (std::int64_t i = rounded - 3; i < length && Base64Value(text[i]) >= 0; ++i) ++size;
    return size;
}
