#pragma once
// The remote debugger's requests and replies. A request is a 16-byte header (magic, 44, total
// length, command) and its parameters; a reply is magic, total length, command word (none for
// the side-file reply) and its payload. Requests come from the network: every read is checked
// against the bytes the packet holds.

#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint32_t kDebugRequestHeaderSize = 16;
// What a read past the end of a request yields (the buffer layer's answer past its data).
constexpr std::int32_t kDebugReadPastEnd = -3;

class CDebugRequest {
public:
    // The whole packet as it arrived; the length word inside it may only shorten it.
    CDebugRequest(const std::uint8_t* data, long length);

    // 0 when the packet is shorter than its header.
    std::uint32_t Command() const { return m_command; }
    std::uint32_t U32() { return static_cast<std::uint32_t>(S32()); }
    std::int32_t S32();
    std::uint64_t U64();
    std::uint8_t U8();
    double F64();
    // A u32 byte count (with its NUL) and the bytes; false, leaving text empty, when they
    // are not all there.
    bool String(std::string* text);
    // Bytes not read yet.
    long Left() const { return m_end - m_at; }
    // A count from the request bounded by the entries of entrySize bytes the request still holds.
    std::uint32_t Entries(std::uint32_t count, long entrySize) const;
    // Whether a read went past the end.
    bool Overran() const { return m_overran; }

private:
    bool Take(long size, const std::uint8_t** at);

    const std::uint8_t* m_data;
    long m_at = kDebugRequestHeaderSize;  // read position
    long m_end = 0;                       // bytes of the request
    std::uint32_t m_command = 0;
    bool m_overran = false;
};

// Bytes a reply may reach before its writers stop adding entries: the counts of a request can
// ask for far more than a reply should hold (a 16 MB batch once built a 650 MB reply). Writers
// check between entries and patch their counts to what they wrote.
constexpr std::size_t kDebugReplyCap = 64u * 1024 * 1024;
// Tests: a lower cap (0 restores kDebugReplyCap).
void Debug_SetReplyCap(std::size_t bytes);

class CDebugReply {
public:
    // The reply has reached the cap: no further entry is added.
    bool Full() const;
    // withCommandWord false: the side-file reply, magic and length only.
    explicit CDebugReply(std::uint32_t command, bool withCommandWord = true);

    void U32(std::uint32_t v);
    void S32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void U64(std::uint64_t v);
    void U8(std::uint8_t v) { m_bytes.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void F32(float v);
    void F64(double v);
    // Length + 1, the characters, a NUL; null is written as "<null>".
    void String(const char* text);
    void Bytes(const void* data, std::size_t size);
    // Overwrites the word at offset (a count written before its entries).
    void PatchU32(std::size_t offset, std::uint32_t v);
    // Patches the length word; the bytes to send.
    const std::vector<std::uint8_t>& Finish();
    std::size_t Size() const { return m_bytes.size(); }

private:
    std::vector<std::uint8_t> m_bytes;
};
