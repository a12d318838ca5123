// The server of the network fuzz targets: one listening socket on 127.0.0.1 for the run, whose
// connections are served during each input by a thread of that input.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace fuzzserver {

// The listening socket, at a port the system picks (*port).
inline int Listen(int* port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 64) != 0)
        std::abort();
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return listener;
}

// Serves the connections of one input, one after another, on a thread that ends with the input:
// no server thread outlives it to hold memory across the leak check.
class Session {
public:
    Session(int listener, void (*serve)(int client)) {
        m_thread = std::thread([this, listener, serve] {
            pollfd p{listener, POLLIN, 0};
            while (!m_stop) {
                if (poll(&p, 1, 20) <= 0) continue;
                const int client = accept(listener, nullptr, nullptr);
                if (client >= 0) serve(client);
            }
        });
    }
    ~Session() {
        m_stop = true;
        m_thread.join();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    std::atomic<bool> m_stop{false};  // the input is done
    std::thread m_thread;             // accepts and serves
};

// The head of an HTTP request (up to its empty line), waiting at most waitMs for each piece.
inline std::string ReadHead(int client, int waitMs) {
    std::string head;
    char chunk[4096];
    pollfd p{client, POLLIN, 0};
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && poll(&p, 1, waitMs) > 0) {
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        head.append(chunk, static_cast<std::size_t>(n));
    }
    return head;
}

// Sends all of it (less when the peer has gone).
inline void SendAll(int client, const void* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = send(client, static_cast<const char*>(data) + at, size - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
}

}  // namespace fuzzserver
