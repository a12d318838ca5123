/*
 * Turns an HTTP upgrade request into a WebSocket handshake answer, then writes and reads frames.
 * WebSocket_CheckUpgrade hands back the client's key, and WebSocket_UpgradeReply builds the 101
 * answer from it. Received bytes then go into CWebSocketReader::Add, and Next is called repeatedly
 * until it asks for more bytes or reports a close or an error. Between calls the reader keeps its
 * unread bytes, a read position and the fragments gathered so far; the pongs it owes are appended
 * to the caller's replies buffer.
 */
#include "zarnith/network/websocket_frames.h"

#include <cstring>

#include "zarnith/files/digest.h"

namespace {

// Fixed by the WebSocket protocol: the client hashes its key with this same text, so changing a
// character makes it reject the reply.
constexpr const char* kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The value of a "Name: value" line as the upgrade reads it: from two characters after the
// ':' (a single space is expected) to the line end; empty when the line is shorter.
std::string ValueAfterColon(const std::string& line, std::size_t colon) {
    return colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
}

}  // namespace

std::string WebSocket_AcceptKey(const std::string& key) {
    SSHA1Context sha;
    SHA1_Reset(&sha);
    SHA1_Input(&sha, key.data(), static_cast<std::uint32_t>(key.size()));
    SHA1_Input(&sha, kGuid, static_cast<std::uint32_t>(std::strlen(kGuid)));
    SHA1_Result(&sha);
    std::uint8_t digest[20];
    // Unpacks the five 32-bit words high byte first, whatever the machine's byte order: 0x11223344
    // becomes 11 22 33 44. The 20 bytes give 28 Base64 characters, which with a terminator fit in
    // text.
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b) digest[i * 4 + b] = static_cast<std::uint8_t>(sha.digest[i] >> (24 - 8 * b));
    char text[32];
    Base64_Encode(digest, sizeof digest, text, sizeof text);
    return text;
}

bool WebSocket_CheckUpgrade(const std::uint8_t* data, std::size_t length, std::string* key, std::string* reason) {
    if (length < 4 || std::memcmp(data, "GET", 3) != 0) {
        *reason = "first packet isn't a HTTP request";
        return false;
    }
    bool haveKey = false, haveConnection = false, haveUpgrade = false;
    std::size_t i = 0;
    // Each pass consumes a line with its CR, LF or CRLF, so the loop always advances, even on an
    // empty line. Lines without a colon, such as the request line, are skipped.
    while (i < length) {
        std::size_t end = i;
        while (end < length && data[end] != '\r' && data[end] != '\n') ++end;
        const std::string line(reinterpret_cast<const char*>(data + i), end - i);
        i = end;
        if (i < length && data[i] == '\r') ++i;
        if (i < length && data[i] == '\n') ++i;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        const std::string value = ValueAfterColon(line, colon);
        if (name == "Upgrade") {
            if (value.compare(0, 9, "websocket") != 0) {
                *reason = "'Upgrade' is not 'websocket'";
                return false;
            }
            haveUpgrade = true;
        } else if (name == "Connection") {
            // A search rather than a comparison, because the header may be a list such as
            // "keep-alive, Upgrade".
            if (value.find("Upgrade") == std::string::npos) {
                *reason = "'Connection' does not contain 'Upgrade'";
                return false;
            }
            haveConnection = true;
        } else if (name == "Sec-WebSocket-Key") {
            *key = value;
            haveKey = true;
        }
    }
    if (!haveKey) *reason = "'Sec-WebSocket-Key' was not sent";
    else if (!haveConnection) *reason = "'Connection' was not sent";
    else if (!haveUpgrade) *reason = "'Upgrade' was not sent";
    else return true;
    return false;
}

std::string WebSocket_UpgradeReply(const std::string& key) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           WebSocket_AcceptKey(key) + "\r\n\r\n";
}

// Appends one frame to out without clearing it. mask is null or points to four bytes; data must
// not point into *out, which may reallocate as it grows.
void WebSocket_WriteFrame(std::vector<std::uint8_t>* out, std::uint8_t opcode, const void* data, std::size_t length,
                          const std::uint8_t* mask) {
    // The top bit marks the final fragment, so every frame written is a whole message: opcode 1
    // gives 0x81.
    out->push_back(static_cast<std::uint8_t>(0x80 | opcode));
    const std::uint8_t maskBit = mask ? 0x80 : 0;
    if (length <= 125) {
        out->push_back(static_cast<std::uint8_t>(maskBit | length));
    } else if (length <= 0xFFFF) {
        // 126 announces a 16-bit length, high byte first: 300 is written as 126, 0x01, 0x2C.
        out->push_back(static_cast<std::uint8_t>(maskBit | 126));
        out->push_back(static_cast<std::uint8_t>(length >> 8));
        out->push_back(static_cast<std::uint8_t>(length));
    } else {
        out->push_back(static_cast<std::uint8_t>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out->push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> shift));
    }
    if (mask) out->insert(out->end(), mask, mask + 4);
    // Taken after the header and mask are in place, so the XOR below touches only the payload.
    const std::size_t start = out->size();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (length) out->insert(out->end(), bytes, bytes + length);
    if (mask)
        for (std::size_t i = 0; i < length; ++i) (*out)[start + i] ^= mask[i % 4];
}

void CWebSocketReader::Add(const std::uint8_t* data, std::size_t length) {
    // Drops the bytes Next has already consumed, so the buffer doesn't grow with the whole stream.
    if (m_pos > 0) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos));
        m_pos = 0;
    }
    m_bytes.insert(m_bytes.end(), data, data + length);
}

eWebSocketRead CWebSocketReader::Next(SWebSocketMessage* message, std::vector<std::uint8_t>* replies,
                                     const std::uint8_t* pongMask) {
    // Loops past pings, pongs and unfinished fragments, so one call may consume several frames. A
    // partial frame returns before m_pos moves, and its header is parsed again on the next call.
    for (;;) {
        const std::size_t left = m_bytes.size() - m_pos;
        if (left < 2) return eWSRead_NeedMore;
        const std::uint8_t* p = m_bytes.data() + m_pos;
        const bool fin = (p[0] & 0x80) != 0;
        const std::uint8_t opcode = p[0] & 0x0F;
        const bool masked = (p[1] & 0x80) != 0;
        std::uint64_t length = p[1] & 0x7F;
        std::size_t header = 2;
        if (length == 126) {
            if (left < 4) return eWSRead_NeedMore;
            length = (std::uint64_t{p[2]} << 8) | p[3];
            header = 4;
        } else if (length == 127) {
            if (left < 10) return eWSRead_NeedMore;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
            header = 10;
        }
        // The length comes from the peer: it is checked before anything is sized by it.
        if (length > m_max) return eWSRead_TooLarge;
        const std::size_t maskAt = header;
        if (masked) header += 4;
        // Subtracting after the first test avoids both an unsigned wrap and an overflow in header
        // + length.
        if (left < header || left - header < length) return eWSRead_NeedMore;
        std::uint8_t* payload = m_bytes.data() + m_pos + header;
        const std::size_t n = static_cast<std::size_t>(length);
        // Unmasks in place, which is only right once per frame: a second XOR would restore the
        // masked bytes. Hence the whole frame must have arrived first.
        if (masked)
            for (std::size_t i = 0; i < n; ++i) payload[i] ^= m_bytes[m_pos + maskAt + i % 4];
        const std::size_t frameStart = m_pos;
        m_pos += header + n;

        switch (opcode) {
            case eWSOp_Text:
            case eWSOp_Binary:
                // Remembered in a member because continuation frames don't repeat whether the
                // message is text or binary.
                m_text = opcode == eWSOp_Text;
                if (fin) {
                    m_gathering = false;
                    m_gather.clear();
                    message->data.assign(payload, payload + n);
                    message->text = m_text;
                    return eWSRead_Message;
                }
                m_gather.assign(payload, payload + n);
                m_gathering = true;
                break;
            case eWSOp_Continuation:
                // The limit covers the joined message as well as each frame: with m_max 1000,
                // fragments of 600 and 500 bytes are refused.
                if (m_gather.size() + n > m_max) return eWSRead_TooLarge;
                m_gather.insert(m_gather.end(), payload, payload + n);
                if (fin) {
                    m_gathering = false;
                    message->data.swap(m_gather);
                    // After the swap m_gather holds whatever the caller's message contained
                    // before, so it must be emptied.
                    m_gather.clear();
                    message->text = m_text;
                    return eWSRead_Message;
                }
                break;
            case eWSOp_Close:
                // Read before the buffer is cleared, as payload points into it. Bytes 0x03 0xE8
                // give 1000; a payload under two bytes gives -1.
                closeCode = n >= 2 ? (payload[0] << 8) | payload[1] : -1;
                m_bytes.clear();
                m_pos = 0;
                return eWSRead_Closed;
            case eWSOp_Ping:
                WebSocket_WriteFrame(replies, eWSOp_Pong, payload, n, pongMask);
                break;
            case eWSOp_Pong:
                break;
            default:
                // Both values are saved before clearing. The remaining count includes this frame's
                // header and everything buffered after it.
                unknownHeader = m_bytes[frameStart];
                unknownRemaining = m_bytes.size() - frameStart;
                m_bytes.clear();
                m_pos = 0;
                return eWSRead_Unknown;
        }
    }
}
