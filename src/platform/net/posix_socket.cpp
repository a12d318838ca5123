/*
 * Wraps the system's socket calls so that callers see plain integers, with addresses in network
 * order and ports in host order. Setup calls hand back 0 or an errno through one small helper,
 * while transfers return a byte count or -1 and leave the reason in errno, to be read with
 * Net_LastError before another call overwrites it. A non-blocking connect runs through
 * Net_Connect, Net_WaitReadyForConnect and then Net_PendingError, which tells success from
 * failure. Apart from a per-thread poll buffer, no state is held here; descriptors belong to the
 * caller until Net_Close.
 */
#include "zarnith/platform/net/posix_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The system call runs as the argument, so errno is read straight after it, before anything else
// can change it.
int ResultOf(int rc) { return rc == 0 ? 0 : errno; }

// Splits milliseconds into the seconds and microseconds the option takes: 1500 becomes 1 s and
// 500000 us. Zero, and so any negative value, means no time limit to the kernel, not an immediate
// return.
int SetTimeout(TNetSocket s, int option, int milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    return ResultOf(setsockopt(s, SOL_SOCKET, option, &tv, sizeof(tv)));
}

int SetFlag(TNetSocket s, int level, int option) {
    const int on = 1;
    return ResultOf(setsockopt(s, level, option, &on, sizeof(on)));
}

// The address goes in unchanged because it is already in network order; only the port is swapped.
// The port is cut to 16 bits, so 65616 would become 80.
sockaddr_in AddressOf(std::uint32_t address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// Returns 1 also when only POLLERR or POLLHUP came back: the caller's next call on the socket then
// gets the actual error or end of stream. A negative descriptor is skipped by poll and so reads as
// not ready, whereas a closed one gives POLLNVAL and -1.
int PollOne(TNetSocket s, short events, int milliseconds) {
    pollfd p{s, events, 0};
    int rc;
    do {
        rc = poll(&p, 1, milliseconds);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    if (rc == 0) return 0;
    if (p.revents & POLLNVAL) return -1;
    return 1;
}

}  // namespace

// SOCK_CLOEXEC sets the flag as the socket is created, leaving no gap in which another thread's
// fork and exec could inherit it. A failure's -1 equals kNetInvalidSocket.
TNetSocket Net_CreateStream() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }
TNetSocket Net_CreateDatagram() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); }

// Negative values are ignored, so kNetInvalidSocket may be passed.
void Net_Close(TNetSocket s) {
    if (s >= 0) close(s);
}

// F_SETFL replaces the whole set of status flags, so the current ones are read first and only
// O_NONBLOCK changes.
int Net_SetNonBlocking(TNetSocket s) {
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) return errno;
    return ResultOf(fcntl(s, F_SETFL, flags | O_NONBLOCK));
}

int Net_SetBlocking(TNetSocket s) {
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) return errno;
    return ResultOf(fcntl(s, F_SETFL, flags & ~O_NONBLOCK));
}

int Net_SetNoDelay(TNetSocket s) { return SetFlag(s, IPPROTO_TCP, TCP_NODELAY); }

// With on set and seconds 0, closing a TCP socket drops unsent data and resets the connection
// instead of ending it in order.
int Net_SetLinger(TNetSocket s, bool on, int seconds) {
    linger l{};
    l.l_onoff = on ? 1 : 0;
    l.l_linger = seconds;
    return ResultOf(setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l)));
}

int Net_SetReceiveTimeout(TNetSocket s, int milliseconds) { return SetTimeout(s, SO_RCVTIMEO, milliseconds); }
int Net_SetSendTimeout(TNetSocket s, int milliseconds) { return SetTimeout(s, SO_SNDTIMEO, milliseconds); }
int Net_SetReuseAddress(TNetSocket s) { return SetFlag(s, SOL_SOCKET, SO_REUSEADDR); }
int Net_SetBroadcast(TNetSocket s) { return SetFlag(s, SOL_SOCKET, SO_BROADCAST); }

// Port 0 lets the system pick a free port, which Net_LocalPort then reports.
int Net_BindAny(TNetSocket s, int port) { return Net_Bind(s, htonl(INADDR_ANY), port); }

int Net_Bind(TNetSocket s, std::uint32_t address, int port) {
    const sockaddr_in a = AddressOf(address, port);
    return ResultOf(bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)));
}

int Net_Listen(TNetSocket s, int backlog) { return ResultOf(listen(s, backlog)); }

TNetSocket Net_Accept(TNetSocket listener, std::uint32_t* address, int* port) {
    sockaddr_in a{};
    socklen_t length = sizeof(a);
    // Linux does not pass the listener's non-blocking mode on to accepted sockets, so both flags
    // are asked for here.
    const TNetSocket s = accept4(listener, reinterpret_cast<sockaddr*>(&a), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) return kNetInvalidSocket;
    if (address) *address = a.sin_addr.s_addr;
    if (port) *port = ntohs(a.sin_port);
    return s;
}

// After kNetConnectFailed the cause is still in errno for Net_LastError.
int Net_Connect(TNetSocket s, std::uint32_t address, int port) {
    const sockaddr_in a = AddressOf(address, port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0) return kNetConnectDone;
    return errno == EINPROGRESS ? kNetConnectInProgress : kNetConnectFailed;
}

int Net_PollReadable(TNetSocket s) { return PollOne(s, POLLIN, 0); }
int Net_PollWritable(TNetSocket s) { return PollOne(s, POLLOUT, 0); }
int Net_WaitWritable(TNetSocket s, int milliseconds) { return PollOne(s, POLLOUT, milliseconds < 0 ? 0 : milliseconds); }
int Net_WaitReadable(TNetSocket s, int milliseconds) { return PollOne(s, POLLIN, milliseconds < 0 ? 0 : milliseconds); }

int Net_WaitReadyForConnect(TNetSocket s, int milliseconds) {
    return PollOne(s, POLLIN | POLLOUT, milliseconds < 0 ? 0 : milliseconds);
}

int Net_PollReadableSet(const TNetSocket* sockets, int count, unsigned char* ready) {
    if (count <= 0) return 0;
    // poll() rather than select(): descriptors above 1023 would overflow select's sets. The set
    // is kept between calls: the network polls once a frame.
    thread_local std::vector<pollfd> set;
    // The buffer only grows, so it can hold stale entries past count; poll is given count, not the
    // vector's size, and never looks at them.
    if (set.size() < static_cast<size_t>(count)) set.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) set[static_cast<size_t>(i)] = pollfd{sockets[i], POLLIN, 0};
    int rc;
    do {
        rc = poll(set.data(), static_cast<nfds_t>(count), 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    int marked = 0;
    for (int i = 0; i < count; ++i) {
        // Errors and hang-ups count as ready too, since a read would return at once. An entry of
        // kNetInvalidSocket is skipped by poll and stays 0.
        ready[i] = set[static_cast<size_t>(i)].revents != 0 ? 1 : 0;
        marked += ready[i];
    }
    return marked;
}

// Reading SO_ERROR also clears it, so a second call no longer reports the same failure.
int Net_PendingError(TNetSocket s) {
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

int Net_BytesAvailable(TNetSocket s) {
    int count = 0;
    if (ioctl(s, FIONREAD, &count) != 0) return -1;
    return count;
}

// May take fewer bytes than asked; the caller must send the rest. MSG_NOSIGNAL turns a closed peer
// into EPIPE.
long Net_Send(TNetSocket s, const void* data, long size) {
    return static_cast<long>(send(s, data, static_cast<size_t>(size), MSG_NOSIGNAL));
}

long Net_SendTwo(TNetSocket s, const void* head, long headSize, const void* body, long bodySize) {
    iovec parts[2] = {{const_cast<void*>(head), static_cast<size_t>(headSize)},
                      {const_cast<void*>(body), static_cast<size_t>(bodySize)}};
    msghdr message{};
    message.msg_iov = parts;
    // An empty body is left out, which also keeps a negative bodySize from being used as a huge
    // length. The returned count spans both parts: with a 4-byte head, 50 means 46 body bytes went
    // out.
    message.msg_iovlen = bodySize > 0 ? 2 : 1;
    return static_cast<long>(sendmsg(s, &message, MSG_NOSIGNAL));
}

// Whether this waits depends on the socket's own mode and its receive time-out.
long Net_Receive(TNetSocket s, void* data, long size) {
    return static_cast<long>(recv(s, data, static_cast<size_t>(size), 0));
}

// MSG_DONTWAIT covers this one call, so a blocking socket keeps its mode.
long Net_ReceiveNow(TNetSocket s, void* data, long size) {
    return static_cast<long>(recv(s, data, static_cast<size_t>(size), MSG_DONTWAIT));
}

// The head is filled before the body receives anything: with a 12-byte head, a result of 20 leaves
// 8 bytes in the body, and one below 12 means the head itself is incomplete.
long Net_ReceiveTwoNow(TNetSocket s, void* head, long headSize, void* body, long bodySize) {
    iovec parts[2] = {{head, static_cast<size_t>(headSize)}, {body, static_cast<size_t>(bodySize)}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = bodySize > 0 ? 2 : 1;
    return static_cast<long>(recvmsg(s, &message, MSG_DONTWAIT));
}

long Net_SendTo(TNetSocket s, std::uint32_t address, int port, const void* data, long size) {
    const sockaddr_in a = AddressOf(address, port);
    return static_cast<long>(sendto(s, data, static_cast<size_t>(size), MSG_NOSIGNAL,
                                    reinterpret_cast<const sockaddr*>(&a), sizeof(a)));
}

long Net_ReceiveFrom(TNetSocket s, void* data, long size, std::uint32_t* address, int* port) {
    sockaddr_in a{};
    socklen_t length = sizeof(a);
    const long count = static_cast<long>(
        recvfrom(s, data, static_cast<size_t>(size), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &length));
    // Zero is a valid result here, an empty datagram, so the sender is still filled in; on -1 the
    // outputs stay untouched.
    if (count >= 0) {
        if (address) *address = a.sin_addr.s_addr;
        if (port) *port = ntohs(a.sin_port);
    }
    return count;
}

int Net_PeerAddress(TNetSocket s, std::uint32_t* address, int* port) {
    sockaddr_in a{};
    socklen_t length = sizeof(a);
    if (getpeername(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) return errno;
    if (address) *address = a.sin_addr.s_addr;
    if (port) *port = ntohs(a.sin_port);
    return 0;
}

int Net_LocalPort(TNetSocket s) {
    sockaddr_in a{};
    socklen_t length = sizeof(a);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) return -1;
    return ntohs(a.sin_port);
}

int Net_LastError() { return errno; }
// EINPROGRESS is included so that a connect still under way counts as waiting, not as failed.
bool Net_WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

// The result is an EAI_ code, a different number range from errno, so it does not belong in
// Net_ErrorText.
int Net_LookupIPv4(const char* name, std::uint32_t* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = getaddrinfo(name, nullptr, &hints, &found);
    if (code != 0) return code;
    if (!found) return EAI_NONAME;
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 0;
}

bool Net_ResolveIPv4(const char* name, std::uint32_t* address) {
    if (!name || !address) return false;
    // Replaced by dotted text so that the inet_pton step below answers it without the resolver.
    // That step takes only four decimal parts; "10.1" goes on to getaddrinfo.
    if (std::strcmp(name, "localhost") == 0) name = "127.0.0.1";
    in_addr dotted{};
    if (inet_pton(AF_INET, name, &dotted) == 1) {
        *address = dotted.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) {
        // Resolver failures are not errno values, so whatever the look-up left there is cleared
        // and Net_LastError gives 0.
        errno = 0;
        return false;
    }
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

void Net_FormatIPv4(std::uint32_t address, char* text, int size) {
    if (!text || size <= 0) return;
    in_addr a{};
    a.s_addr = address;
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, dotted, sizeof(dotted));
    std::snprintf(text, static_cast<size_t>(size), "%s", dotted);
}

// Matches errno values to lines with Winsock names. The texts are literals, so the caller must not
// free them.
const char* Net_ErrorText(int error) {
    switch (error) {
        case EINTR: return "Error (WSAEINTR): interrupted system call\n";
        case EBADF: return "Error (WSAEBADF): bad file number\n";
        case EACCES: return "Error (WSAEACCES): permission denied\n";
        case EFAULT: return "Error (WSAEFAULT): bad address\n";
        case EINVAL: return "Error (WSAEINVAL): invalid argument\n";
        case EMFILE: return "Error (WSAEMFILE): too many open files\n";
        // EAGAIN has the same value on Linux, so it lands here and cannot have a case of its own.
        case EWOULDBLOCK: return "Error (WSAEWOULDBLOCK): operation would block\n";
        case EINPROGRESS: return "Error (WSAEINPROGRESS): operation now in progress\n";
        case EALREADY: return "Error (WSAEALREADY): operation already in progress\n";
        case ENOTSOCK: return "Error (WSAENOTSOCK): socket operation on non-socket\n";
        case EDESTADDRREQ: return "Error (WSAEDESTADDRREQ): destination address required\n";
        case EPROTOTYPE: return "Error (WSAEPROTOTYPE): protocol wrong type for socket\n";
        case EPROTONOSUPPORT: return "Error (WSAEPROTONOSUPPORT): protocol not suppported\n";
        case EOPNOTSUPP: return "Error (WSAEOPNOTSUPP): operation not supported on socket\n";
        case ETIMEDOUT: return "Error (WSAETIMEDOUT): Connection timed out.\n";
        case ECONNREFUSED: return "Error (WSAECONNREFUSED): Connection refused.\n";
        // Negative, so it cannot collide with an errno, which is positive.
        case kNetErrorResolve: return "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n";
        default: return nullptr;
    }
}
