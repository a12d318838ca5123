/*
 * Carries datagrams between the game and its peers, and holds the address parsing and byte-order
 * helpers that go with it. Udp::Open creates the socket and registers with a Poll, whose RunOnce
 * then calls Tick; Tick drains the socket and hands each datagram to the callbacks as a relay or a
 * peer message. Sending goes straight through Udp::Send to the backend. A socket that failed to
 * open is kept as -1, and the methods of UdpSocket check for it.
 */
#include "zarnith/rollback/udp_transport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "zarnith/foundation/console.h"
#include "zarnith/platform/net/posix_socket.h"
#include "zarnith/rollback/relay_message.h"
#include "zarnith/rollback/rollback_log.h"

namespace rollback {

namespace {
std::string Dotted(std::uint32_t host) {
    char text[32];
    Net_FormatIPv4(host, text, sizeof text);
    return text;
}
}  // namespace

UdpSocket::UdpSocket(std::uint16_t port) {
    m_socket = Net_CreateDatagram();
    if (m_socket < 0) {
        RollbackLog("UDP could not create a socket (errno %d).\n", Net_LastError());
        MAIN_CONSOLE("Rollback: could not create a UDP socket\n");
        return;
    }
    // Address reuse has to be set before the bind to have an effect on it.
    Net_SetReuseAddress(m_socket);
    Net_SetLinger(m_socket, false, 0);
    // Udp::Tick reads until nothing is left; a blocking socket would stall the caller at that
    // point.
    Net_SetNonBlocking(m_socket);
    if (Net_BindAny(m_socket, port) != 0) {
        Net_Close(m_socket);
        m_socket = -1;
        RollbackLog("UDP could not bind to port %d.\n", port);
        // Without a socket the session would wait for peers forever without a word.
        MAIN_CONSOLE("Rollback: UDP could not bind to port %d\n", port);
        return;
    }
    // The port is read back from the socket, so what gets logged is the port really bound.
    const int bound = Net_LocalPort(m_socket);
    if (bound < 0) {
        Net_Close(m_socket);
        m_socket = -1;
        RollbackLog("UDP failed to get sockname\n");
        MAIN_CONSOLE("Rollback: UDP could not bind to port %d\n", port);
        return;
    }
    RollbackLog("UDP bound to port %d.\n", bound);
}

UdpSocket::~UdpSocket() {
    if (m_socket >= 0) Net_Close(m_socket);
    m_socket = -1;
}

std::uint16_t UdpSocket::LocalPort() const {
    if (m_socket < 0) return 0;
    const int port = Net_LocalPort(m_socket);
    return port < 0 ? 0 : static_cast<std::uint16_t>(port);
}

// Failures are only logged and the caller is not told. Without a socket, the preset EBADF is what
// the log shows.
void UdpSocket::SendDatagram(const std::uint8_t* bytes, std::uint32_t length, int /*flags*/, const SNetAddress& to) {
    long result = -1;
    int error = EBADF;
    if (m_socket >= 0) {
        result = Net_SendTo(m_socket, to.host, to.port, bytes, static_cast<long>(length));
        // Fetched right after the send, before logging can make calls that change the error.
        error = Net_LastError();
    }
    if (result < 0) RollbackLog("unknown error in sendto (erro: %ld  wsaerr: %d).\n", result, error);
    RollbackLog("sent packet length %u to %s:%d (ret:%ld).\n", length, Dotted(to.host).c_str(), to.port, result);
}

// Returns -1 both for an error and for an empty socket, and fills from only when a datagram
// arrived. An empty datagram returns 0 and is no failure.
int UdpSocket::ReceiveDatagram(std::uint8_t* buffer, SNetAddress* from, int size) {
    if (m_socket < 0) {
        RollbackLog("recvfrom WSAGetLastError returned %d (%x).\n", EBADF, EBADF);
        return -1;
    }
    std::uint32_t host = 0;
    int port = 0;
    const long length = Net_ReceiveFrom(m_socket, buffer, size, &host, &port);
    if (length < 0) {
        const int error = Net_LastError();
        // These two codes just mean that nothing is waiting, which is how a drain normally ends,
        // so they are not logged.
        if (error != EAGAIN && error != EWOULDBLOCK) RollbackLog("recvfrom WSAGetLastError returned %d (%x).\n", error, error);
        return -1;
    }
    from->host = host;
    from->port = static_cast<std::uint16_t>(port);
    RollbackLog("recvfrom returned (len:%ld  from:%s:%d).\n", length, Dotted(host).c_str(), port);
    return static_cast<int>(length);
}

bool Poll::RunOnce() {
    bool finished = false;
    // A sink that is finished does not stop the loop: the others still get their tick in this
    // round.
    for (IPollSink* sink : m_sinks)
        if (sink && !sink->Tick()) finished = true;
    return finished;
}

void Udp::Open(std::uint16_t port, Poll* poll, Callbacks* callbacks) {
    auto socket = std::make_unique<UdpSocket>(port);
    // Read before the move, which leaves the local pointer empty. It is 0 when the socket could
    // not be opened; the sink is registered all the same.
    m_localPort = socket->LocalPort();
    m_backend = std::move(socket);
    m_callbacks = callbacks;
    poll->Add(this);
}

void Udp::Send(const std::uint8_t* bytes, std::uint32_t length, int flags, const SNetAddress& to) {
    // Counts attempts: a datagram that fails to go out, or has no backend, is included.
    m_datagramsSent += 1;
    m_bytesSent += length;
    if (m_backend) m_backend->SendDatagram(bytes, length, flags, to);
}

bool Udp::Tick() {
    if (!m_backend) return true;
    std::uint8_t buffer[kReceiveBufferBytes];
    // The limit keeps a flood of datagrams from holding up the caller; what is left waits for the
    // next tick.
    for (int i = 0; i < kMaxDatagramsPerTick; ++i) {
        SNetAddress from;
        const int length = m_backend->ReceiveDatagram(buffer, &from, sizeof buffer);
        if (length < 0) break;
        m_datagramsReceived += 1;
        m_bytesReceived += static_cast<std::uint32_t>(length);
        // Without callbacks the datagrams are still taken off the socket and counted.
        if (!m_callbacks) continue;
        // The length is tested first because the buffer is reused and may still hold bytes of an
        // earlier datagram. Anything shorter than 8 bytes goes to the peer callback.
        if (length >= 8 && std::memcmp(buffer, kRelayMagic, 8) == 0) {
            UdpRelayMsg msg;
            RelayMsg_Decode(buffer, static_cast<std::uint32_t>(length), &msg);
            m_callbacks->OnRelayMessage(from, msg, length);
        } else {
            m_callbacks->OnPeerMessage(from, buffer, length);
        }
    }
    return true;
}

namespace {
bool Resolve(const std::string& text, std::uint32_t* host) {
    std::uint32_t address = 0;
    const int code = Net_LookupIPv4(text.c_str(), &address);
    if (code != 0) {
        RollbackLog("Failed getting address info for: %s. Error code: %d\n", text.c_str(), code);
        return false;
    }
    *host = address;
    return true;
}
}  // namespace

bool ParseAddress(const std::string& text, std::uint32_t* host) {
    // Both alternatives land in the first group, so dotted numbers and names take the same way
    // through Resolve. Empty text does not match.
    static const std::regex pattern(R"(^(\d{1,3}(?:\.\d{1,3}){3}|.+)$)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern)) {
        RollbackLog("Error parsing address: %s\n", text.c_str());
        return false;
    }
    if (!Resolve(match[1].str(), host)) return false;
    RollbackLog("ParseAddress r - addr: %d, port: %d\n", static_cast<int>(*host), -1);
    return true;
}

bool ParseAddress(const std::string& text, std::uint32_t* host, std::uint16_t* port) {
    // The host part outside the dotted form may not contain a colon, so text with a second colon
    // is refused. Neither output is written until the lookup has succeeded.
    static const std::regex pattern(R"(^(\d{1,3}(?:\.\d{1,3}){3}|[^:]+):(\d+)$)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern)) {
        RollbackLog("Error parsing address: %s\n", text.c_str());
        return false;
    }
    // The digits alone: strtoul cannot be fooled by signs or spaces here, and reports overflow
    // instead of throwing.
    const std::string digits = match[2].str();
    // strtoul sets errno on overflow but does not clear it on success, so an old ERANGE would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
    if (errno == ERANGE || end == digits.c_str() || *end != '\0') {
        RollbackLog("Error parsing address: %s\n", text.c_str());
        return false;
    }
    std::uint32_t address = 0;
    if (!Resolve(match[1].str(), &address)) return false;
    *host = address;
    *port = static_cast<std::uint16_t>(value);
    RollbackLog("ParseAddress r - addr: %d, port: %d\n", static_cast<int>(address), *port);
    return true;
}

bool ByteStream::Read(void* out, std::uint32_t n) {
    // Summed in 64 bits because 32 would wrap: position 16 plus 0xFFFFFFF8 would come out as 8 and
    // pass. On failure the position stays put, so nothing is half consumed.
    if (static_cast<std::uint64_t>(m_position) + n > m_size) return false;
    std::memcpy(out, m_data + m_position, n);
    m_position += n;
    return true;
}

bool ByteStream::Write(const void* in, std::uint32_t n) {
    if (static_cast<std::uint64_t>(m_position) + n > m_size) return false;
    std::memcpy(m_data + m_position, in, n);
    m_position += n;
    return true;
}

namespace {
template <typename T>
void PutLittle(T v, std::uint8_t* out) {
    // The lowest byte goes first whatever the machine's order: 0x1234 is stored as 34 12.
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
template <typename T>
T GetLittle(const std::uint8_t* in) {
    T v = 0;
    // The byte is widened to T before the shift; as a plain int it could not be shifted by the 32
    // to 56 bits that a 64-bit value needs.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(in[i]) << (8 * i));
    return v;
}
}  // namespace

// When too few bytes are left, the output keeps its old value and the stream does not move; the
// wider readers do the same.
bool ByteStream::ReadU16(std::uint16_t* v) {
    std::uint8_t b[2];
    if (!Read(b, 2)) return false;
    *v = GetLittle<std::uint16_t>(b);
    return true;
}
bool ByteStream::ReadU32(std::uint32_t* v) {
    std::uint8_t b[4];
    if (!Read(b, 4)) return false;
    *v = GetLittle<std::uint32_t>(b);
    return true;
}
bool ByteStream::ReadU64(std::uint64_t* v) {
    std::uint8_t b[8];
    if (!Read(b, 8)) return false;
    *v = GetLittle<std::uint64_t>(b);
    return true;
}
bool ByteStream::WriteU16(std::uint16_t v) {
    std::uint8_t b[2];
    PutLittle(v, b);
    return Write(b, 2);
}
bool ByteStream::WriteU32(std::uint32_t v) {
    std::uint8_t b[4];
    PutLittle(v, b);
    return Write(b, 4);
}
bool ByteStream::WriteU64(std::uint64_t v) {
    std::uint8_t b[8];
    PutLittle(v, b);
    return Write(b, 8);
}

}  // namespace rollback
