// Feeds a server's bytes to the WebSocket client's receive loop: a server on 127.0.0.1, started
// once, takes each connection's upgrade request and answers it with the right accept value (or,
// when the input's first byte is odd, with the input itself), then sends the input's bytes as the
// server's frames and closes. A WebSocket socket of the table connects to it and the frame's
// network service runs until the client has seen the end, so that every message goes through
// the splitter and the delivery of data events. A finding is any crash, sanitizer report or hang.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "zarnith/async/async_events.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/network/websocket_frames.h"

namespace {

std::mutex g_answerLock;
std::vector<std::uint8_t> g_frames;  // what the server sends after the upgrade
bool g_rawReply = false;             // the frames stand in for the upgrade reply too
int g_port = 0;
int g_listener = -1;

void Serve(int client) {
    const std::string request = fuzzserver::ReadHead(client, 2000);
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
    fuzzserver::SendAll(client, reply.data(), reply.size());
    // The client's own frames (a close, pongs) are read and dropped until it leaves.
    shutdown(client, SHUT_WR);
    char chunk[4096];
    pollfd p{client, POLLIN, 0};
    while (poll(&p, 1, 2000) > 0 && recv(client, chunk, sizeof chunk, 0) > 0) {
    }
    close(client);
}

bool Setup() {
    MemoryManager::Init();
    BufferManager_InitLocks();
    g_listener = fuzzserver::Listen(&g_port);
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
    const fuzzserver::Session session(g_listener, Serve);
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
