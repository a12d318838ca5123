// Feeds a server's bytes to the WebSocket client's receive loop: a server on 127.0.0.1, started
// once, takes each connection's upgrade request and answers it with the right accept value (or,
// when the input's first byte is odd, with the input itself), then sends the input's bytes as the
// server's frames and closes. A WebSocket socket of the table connects to it and the frame's
// network service runs until the client has seen the end, so that every message goes through
// the splitter and the delivery of data events. A finding is any crash, sanitizer report or hang.
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/library/async_events.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/network/websocket_frames.h"

namespace {

std::mutex g_answerLock;
std::vector<std::uint8_t> g_frames;  // what the server sends after the upgrade
bool g_rawReply = false;             // the frames stand in for the upgrade reply too
int g_port = 0;

void Serve(int client) {
    std::string request;
    char chunk[4096];
    pollfd p{client, POLLIN, 0};
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && poll(&p, 1, 2000) > 0) {
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
    }
    std::vector<std::uint8_t> frames;
    bool raw;
    {
        std::lock_guard<std::mutex> lock(g_answerLock);
        frames = g_frames;
        raw = g_rawReply;
    }
    std::string reply;
    if (!raw) {
        const std::size_t at = request.find("Sec-WebSocket-Key: ");
        const std::size_t end = at == std::string::npos ? at : request.find("\r\n", at);
        const std::string key = end == std::string::npos ? "" : request.substr(at + 19, end - at - 19);
        reply = WebSocket_UpgradeReply(key);
    }
    reply.append(frames.begin(), frames.end());
    for (std::size_t at = 0; at < reply.size();) {
        const ssize_t n = send(client, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    // The client's own frames (a close, pongs) are read and dropped until it leaves.
    shutdown(client, SHUT_WR);
    while (poll(&p, 1, 2000) > 0 && recv(client, chunk, sizeof chunk, 0) > 0) {
    }
    close(client);
}

void StartServer() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 64) != 0)
        std::abort();
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    g_port = ntohs(a.sin_port);
    std::thread([listener] {
        for (;;) {
            const int client = accept(listener, nullptr, nullptr);
            if (client >= 0) std::thread(Serve, client).detach();
        }
    }).detach();
}

bool Setup() {
    MemoryManager::Init();
    BufferManager_InitLocks();
    StartServer();
    Network_SetConnectTimeout(5000);
    Network_SetAsyncConnect(false);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size < 1) return 0;
    {
        std::lock_guard<std::mutex> lock(g_answerLock);
        g_frames.assign(data + 1, data + size);
        g_rawReply = (data[0] & 1) != 0;
    }
    const int index = Socket_AllocSlot();
    if (index < 0) std::abort();
    auto owned = std::make_unique<qvSocket>(eSocketType_ws);
    qvSocket* socket = owned.get();
    socket->m_index = index;
    socket->AllocReceiveBuffer(kSocketReceiveSize);
    Socket_SetSocket(index, std::move(owned), false);
    const std::string url = "ws://127.0.0.1:" + std::to_string(g_port) + "/fuzz";
    if (socket->ConnectWrap(url.c_str(), 0, false) == 0) {
        // Frames until the client has seen the server's end and every message was taken.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool closed = false;
        while (std::chrono::steady_clock::now() < deadline) {
            const bool end = !socket->m_wsClient || socket->m_wsClient->IsClosed();
            Network_Update();
            Async_ProcessQueue();
            if (closed) break;
            closed = end;  // one more frame takes what came before the end
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!closed) std::abort();  // the client never saw the end of a closed connection
    }
    FreeSocket(index);
    Async_ProcessQueue();
    return 0;
}
