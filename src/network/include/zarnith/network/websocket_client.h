// The client side of WebSocket sockets (types 6 and 7 that connect to a ws:// or wss:// URL).
// Each client owns one worker thread that connects, runs TLS for wss (the peer and its host name
// verified against the system's trust store), sends the HTTP upgrade, checks the accept value and
// then moves frames. The main thread only polls the client's state and messages and queues sends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarnith/network/websocket_frames.h"

struct SWebSocketUrl {
    bool secure = false;     // "wss"
    std::string host;        // name or dotted address, never empty
    std::int32_t port = 80;  // 0-65535
    std::string path = "/";  // at least "/", query included
};

// Parses "[ws|wss://]host[:port][/path]"; a text without scheme takes secureByDefault. False
// with "Invalid WebSocket URL '<text>'" in *error.
bool WebSocketUrl_Parse(const char* text, bool secureByDefault, SWebSocketUrl* url, std::string* error);

// The HTTP/1.1 upgrade request a client sends (protocol: the Sec-WebSocket-Protocol value or
// empty for none).
std::string WebSocket_UpgradeRequest(const SWebSocketUrl& url, const std::string& key, const std::string& protocol);

enum eUpgradeReply {
    eUpgradeReply_NeedMore,  // the reply's head has not ended yet
    eUpgradeReply_Accepted,  // 101 with the accept value of the key
    eUpgradeReply_BadStatus, // another status line (*status holds its code, 0 when unreadable)
    eUpgradeReply_BadAccept, // 101 without the right upgrade headers or accept value
};
// Checks a server's reply to the upgrade. *used is the size of the reply's head once it ended
// (what follows is already frames).
eUpgradeReply WebSocket_CheckUpgradeReply(const std::uint8_t* data, std::size_t length, const std::string& key,
                                          std::size_t* used, int* status);

// Tests: look for libssl under this soname (null: the real one) when a WebSocket next needs
// OpenSSL.
void WebSocket_TestSetTlsLibrary(const char* sslSoname);

// Bytes of whole messages a client keeps for the main thread at most: past it the worker leaves
// what arrives with the system until the game has taken some.
constexpr std::size_t kWebSocketQueuedCap = 16u * 1024 * 1024;

class WebSocketClient {
public:
    // Starts connecting at once on the client's worker thread; timeoutMs bounds the connect,
    // the TLS handshake and the upgrade.
    WebSocketClient(int socketIndex, const SWebSocketUrl& url, const std::string& protocol, int timeoutMs);
    // Stops the worker (a connected client sends a close frame first) and joins it.
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // 1 connected, 0 still connecting, 2 failed.
    int GetState();
    // Waits until connected or failed (without limit for a negative time): 1, 2, or 0 when the
    // time ran out.
    int WaitForConnection(int milliseconds);
    // Queues one message; false when not connected or closed.
    bool Send(const void* data, std::size_t length, bool text);
    // The next whole message; its bytes stay valid until the next call.
    bool Receive(const std::uint8_t** data, std::size_t* length, bool* text);
    bool IsClosed();

private:
    struct SSendEntry {
        std::vector<std::uint8_t> bytes;  // the message's payload
        bool text;                        // sent as a text message, else binary
    };
    class Transport;

    void Run();
    bool Open(Transport& transport);
    void Pump(Transport& transport, std::vector<std::uint8_t> early);
    void SetOutcome(bool connected);
    void MarkClosed();

    const int m_index;            // the owning socket's slot, for console lines
    const SWebSocketUrl m_url;    // copy of the socket's URL
    const std::string m_protocol; // Sec-WebSocket-Protocol value, empty for none
    const int m_timeoutMs;        // bound of connect, TLS handshake and upgrade

    std::mutex m_stateLock;             // guards the three state flags
    std::condition_variable m_stateChanged;  // signalled when connected or failed is set
    bool m_connecting = true;           // the worker is still connecting
    bool m_connected = false;           // the upgrade completed
    bool m_failed = false;              // connecting failed

    std::mutex m_receiveLock;                  // guards the messages, the handed-out one and closed
    std::deque<SWebSocketMessage> m_messages;   // whole messages not handed out yet
    std::size_t m_queuedBytes = 0;             // their bytes: the worker stops reading while they pass the cap
    SWebSocketMessage m_current;                // the message last handed out
    bool m_closed = false;                     // the server closed or the connection was lost

    std::mutex m_sendLock;               // guards the send queue
    std::deque<SSendEntry> m_sendQueue;  // messages waiting for the worker, in order

    std::atomic<bool> m_stop{false};  // the destructor asks the worker to end
    std::thread m_worker;             // runs the connection; joined by the destructor
};
