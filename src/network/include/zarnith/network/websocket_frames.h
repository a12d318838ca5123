// WebSocket (RFC 6455) pieces shared by the server side and the client: the accept key, the
// upgrade request check, frame writing and a frame reader that gathers fragments into messages.
// Nothing here touches a socket; callers send what the functions hand back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum eWebSocketOpcode : std::uint8_t {
    eWSOp_Continuation = 0,
    eWSOp_Text = 1,
    eWSOp_Binary = 2,
    eWSOp_Close = 8,
    eWSOp_Ping = 9,
    eWSOp_Pong = 10,
};

// The base64 SHA-1 of key followed by the protocol's GUID.
std::string WebSocket_AcceptKey(const std::string& key);

// Checks the first data of a connection as an upgrade request. True with the key; false with the
// reason text (the server's log line names it).
bool WebSocket_CheckUpgrade(const std::uint8_t* data, std::size_t length, std::string* key, std::string* reason);
// The 101 reply for an accepted key.
std::string WebSocket_UpgradeReply(const std::string& key);

// Appends one FIN frame; mask is null for an unmasked frame, else its 4 key bytes.
void WebSocket_WriteFrame(std::vector<std::uint8_t>* out, std::uint8_t opcode, const void* data, std::size_t length,
                          const std::uint8_t* mask);

// Cuts reads into frames and frames into messages. Feed each read with Add, then call Next until it
// reports something other than eWSRead_Message.
enum eWebSocketRead {
    eWSRead_NeedMore,  // no complete message in what came; the rest is kept
    eWSRead_Message,   // *message holds one whole message
    eWSRead_Closed,    // a close frame: the rest of the read is dropped
    eWSRead_Unknown,   // an opcode outside the protocol: the rest of the read is dropped
    eWSRead_TooLarge,  // a frame or message above the limit: the connection must close
};

struct SWebSocketMessage {
    std::vector<std::uint8_t> data;
    bool text = false;
};

class CWebSocketReader {
public:
    explicit CWebSocketReader(std::size_t maxMessage) : m_max(maxMessage) {}
    void Add(const std::uint8_t* data, std::size_t length);
    // Pings are answered by appending pong frames (masked with pongMask when not null) to *replies.
    eWebSocketRead Next(SWebSocketMessage* message, std::vector<std::uint8_t>* replies,
                        const std::uint8_t* pongMask = nullptr);

    // Bytes kept between reads: what is not parsed yet and the fragments of an unfinished message.
    std::size_t Held() const { return m_bytes.size() - m_pos + m_gather.size(); }
    std::int32_t closeCode = -1;        // status of the last close frame, -1 when it had none
    std::uint8_t unknownHeader = 0;     // first byte of the last unknown frame
    std::size_t unknownRemaining = 0;   // bytes that were left with it

private:
    std::size_t m_max;                   // largest frame payload and gathered message
    std::vector<std::uint8_t> m_bytes;   // read but not parsed yet
    std::size_t m_pos = 0;               // parse position in m_bytes
    std::vector<std::uint8_t> m_gather;  // fragments of an unfinished message
    bool m_gathering = false;            // a first fragment came without FIN
    bool m_text = false;                 // the message being gathered (or last one) is text
};
