// A server of the network fuzz targets: listens on 127.0.0.1 at a port the system picks and
// serves every connection on a thread of its own, for the whole run.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace fuzzserver {

// The port; serve gets each accepted connection and closes it.
inline int Start(void (*serve)(int client)) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 64) != 0)
        std::abort();
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    std::thread([listener, serve] {
        for (;;) {
            const int client = accept(listener, nullptr, nullptr);
            if (client >= 0) std::thread(serve, client).detach();
        }
    }).detach();
    return ntohs(a.sin_port);
}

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
