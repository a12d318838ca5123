// MD5 (RFC 1321), SHA-1 (FIPS 180-1) and base64 (RFC 4648, standard alphabet, "=" padding),
// shared by the buffer, string and file hashes, the secure data-structure files, the WebSocket
// handshake and the extension interface.
#pragma once

#include <cstdint>

struct SMD5Context {
    std::uint32_t count[2];     // message length in bits, low word first
    std::uint32_t state[4];
    unsigned char buffer[64];   // the block being filled
    unsigned char digest[16];   // set by MD5_Final
};

void MD5_Init(SMD5Context* context);
void MD5_Update(SMD5Context* context, const void* bytes, std::uint32_t count);
void MD5_Final(SMD5Context* context);
// One 64-byte block into the state words; for formats that pad their last blocks their own way.
void MD5_Transform(std::uint32_t state[4], const unsigned char block[64]);

struct SSHA1Context {
    std::uint32_t digest[5];    // the state words, the digest once computed
    std::uint32_t lengthLow;    // message length in bits
    std::uint32_t lengthHigh;
    unsigned char block[64];
    int blockIndex;             // bytes in block
    int computed;               // SHA1_Result has finished the digest
    int corrupted;              // input came after the result or overflowed the length
};

void SHA1_Reset(SSHA1Context* context);
void SHA1_Input(SSHA1Context* context, const void* bytes, std::uint32_t count);
// 0 when corrupted; otherwise finishes once and returns 1.
int SHA1_Result(SSHA1Context* context);

// The 32 or 40 lowercase digits and a terminator.
void MD5_ToText(const SMD5Context* context, char out[33]);
void SHA1_ToText(const SSHA1Context* context, char out[41]);

// The encoded text and a terminator. An output smaller than the text raises a runtime error and
// writes nothing.
void Base64_Encode(const void* bytes, std::int64_t count, char* output, std::int64_t outputSize);
// The text's length once encoded, without the terminator.
std::int64_t Base64_EncodedLength(std::int64_t count);
// Decodes up to the end, the first "=" or the first character outside the alphabet; never writes
// beyond outputSize. With terminate, a last partial group and the terminating zero are written
// only while a byte of room is left after them. The number of bytes written (not the zero).
std::int64_t Base64_Decode(const char* text, void* output, std::int64_t outputSize, bool terminate);
// What Base64_Decode produces from well-formed text, padded or not; -3 for an empty text.
std::int64_t Base64_DecodedSize(const char* text);
