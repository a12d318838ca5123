/*
 * Decodes debugger requests and builds replies as flat byte sequences. Request reads go through
 * one bounds check; a failed read moves the position to the end and sets a flag that stays set, so
 * a caller can read several fields and test once. Replies grow in a single vector, where sizes and
 * counts not yet known are reserved as zero words and filled in later by offset.
 */
#include "zarnith/debugger/debug_packet.h"

#include <algorithm>
#include <cstring>

#include "zarnith/network/packet_framing.h"

CDebugRequest::CDebugRequest(const std::uint8_t* data, long length) : m_data(data) {
    if (!data || length < static_cast<long>(kDebugRequestHeaderSize)) {
        m_at = 0;
        m_overran = true;
        return;
    }
    const std::uint32_t claimed = Packet_Word(data + 8);
    // A claimed size smaller than the header is ignored in favour of length; a larger one is
    // limited by the bytes received, so a claim of 100 with length 40 ends at 40.
    m_end = claimed < kDebugRequestHeaderSize ? length : std::min<long>(length, static_cast<long>(claimed));
    m_command = Packet_Word(data + 12);
}

bool CDebugRequest::Take(long size, const std::uint8_t** at) {
    if (Left() < size) {
        m_at = m_end;
        m_overran = true;
        return false;
    }
    *at = m_data + m_at;
    m_at += size;
    return true;
}

std::int32_t CDebugRequest::S32() {
    const std::uint8_t* p = nullptr;
    return Take(4, &p) ? static_cast<std::int32_t>(Packet_Word(p)) : kDebugReadPastEnd;
}

std::uint64_t CDebugRequest::U64() {
    const std::uint8_t* p = nullptr;
    // The eight bytes are taken in one step, so a value cut in half is never returned.
    if (!Take(8, &p)) return static_cast<std::uint64_t>(static_cast<std::int64_t>(kDebugReadPastEnd));
    return static_cast<std::uint64_t>(Packet_Word(p)) | static_cast<std::uint64_t>(Packet_Word(p + 4)) << 32;
}

std::uint8_t CDebugRequest::U8() {
    const std::uint8_t* p = nullptr;
    return Take(1, &p) ? *p : static_cast<std::uint8_t>(kDebugReadPastEnd);
}

double CDebugRequest::F64() {
    const std::uint64_t bits = U64();
    double v = 0;
    if (!m_overran) std::memcpy(&v, &bits, sizeof(v));
    return m_overran ? kDebugReadPastEnd : v;
}

bool CDebugRequest::String(std::string* text) {
    text->clear();
    const std::uint32_t count = U32();
    const std::uint8_t* p = nullptr;
    // The count is compared as unsigned before it becomes a long, and the flag is tested first
    // because a failed U32 returns a marker, not a count.
    if (m_overran || count > static_cast<std::uint32_t>(Left()) || !Take(static_cast<long>(count), &p)) {
        m_at = m_end;
        m_overran = true;
        return false;
    }
    // The count includes the NUL; text stops at the first one.
    const auto* chars = reinterpret_cast<const char*>(p);
    // The position has already moved by the full count: six bytes "ab", NUL, "cd", NUL give "ab"
    // and use up all six.
    text->assign(chars, strnlen(chars, count));
    return true;
}

// Limits a claimed count to the entries that fit: with 50 bytes left and 16 per entry, 1000
// becomes 3.
std::uint32_t CDebugRequest::Entries(std::uint32_t count, long entrySize) const {
    if (entrySize <= 0) return 0;
    const auto room = static_cast<std::uint64_t>(Left() / entrySize);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, room));
}

CDebugReply::CDebugReply(std::uint32_t command, bool withCommandWord) {
    U32(kDebugPacketMagic);
    // Holds the place of the total size at offset 4.
    U32(0);
    if (withCommandWord) U32(command);
}

void CDebugReply::U32(std::uint32_t v) {
    const std::size_t at = m_bytes.size();
    m_bytes.resize(at + 4);
    Packet_PutWord(m_bytes.data() + at, v);
}

void CDebugReply::U64(std::uint64_t v) {
    // Low word first, the order CDebugRequest::U64 reads.
    U32(static_cast<std::uint32_t>(v));
    U32(static_cast<std::uint32_t>(v >> 32));
}

void CDebugReply::F32(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    U32(bits);
}

void CDebugReply::F64(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    U64(bits);
}

void CDebugReply::String(const char* text) {
    if (!text) text = "<null>";
    const std::size_t n = std::strlen(text);
    // The count includes the NUL, so "abc" is sent as 4 and four bytes.
    U32(static_cast<std::uint32_t>(n + 1));
    Bytes(text, n + 1);
}

void CDebugReply::Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
}

namespace {

std::size_t g_replyCap = kDebugReplyCap;  // kDebugReplyCap unless a test lowered it

}  // namespace

void Debug_SetReplyCap(std::size_t bytes) { g_replyCap = bytes > 0 ? bytes : kDebugReplyCap; }

// Only reports; the writers keep appending past the cap, so callers have to ask.
bool CDebugReply::Full() const { return m_bytes.size() >= g_replyCap; }

void CDebugReply::PatchU32(std::size_t offset, std::uint32_t v) {
    if (offset + 4 <= m_bytes.size()) Packet_PutWord(m_bytes.data() + offset, v);
}

const std::vector<std::uint8_t>& CDebugReply::Finish() {
    // The size covers the header words as well.
    Packet_PutWord(m_bytes.data() + 4, static_cast<std::uint32_t>(m_bytes.size()));
    return m_bytes;
}
