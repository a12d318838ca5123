// The datagram layer under the rollback network: one non-blocking UDP socket per session, the
// poll loop that pumps the protocol objects, host-address parsing, and the bounded byte cursor
// with which relay messages are encoded and decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rollback {

// An IPv4 endpoint: the address in network order as the resolver gives it, the port in host order.
struct SNetAddress {
    std::uint32_t host = 0;
    std::uint16_t port = 0;
    bool operator==(const SNetAddress&) const = default;
};

// Largest datagram read in one go; a longer one is cut by the system.
constexpr int kReceiveBufferBytes = 1200;
// Datagrams read per tick at most, so that a flood cannot hold the frame.
constexpr int kMaxDatagramsPerTick = 4096;

// A datagram socket. Tests put a wrapper around the real one to lose, repeat, delay and reorder.
class UdpBackend {
public:
    virtual ~UdpBackend() = default;
    virtual void SendDatagram(const std::uint8_t* bytes, std::uint32_t length, int flags, const SNetAddress& to) = 0;
    // The datagram length, or -1 when nothing was read.
    virtual int ReceiveDatagram(std::uint8_t* buffer, SNetAddress* from, int size) = 0;
};

// The real socket: IPv4, non-blocking, address reuse on, bound to the any-address.
class UdpSocket : public UdpBackend {
public:
    explicit UdpSocket(std::uint16_t port);
    ~UdpSocket() override;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    void SendDatagram(const std::uint8_t* bytes, std::uint32_t length, int flags, const SNetAddress& to) override;
    int ReceiveDatagram(std::uint8_t* buffer, SNetAddress* from, int size) override;
    bool IsOpen() const { return m_socket >= 0; }
    // The port the system bound, in host order; 0 when not bound.
    std::uint16_t LocalPort() const;

private:
    int m_socket = -1;  // -1 when creation or binding failed
};

// Everything the poll loop pumps.
class IPollSink {
public:
    virtual ~IPollSink() = default;
    // True to keep going.
    virtual bool Tick() { return true; }
};

// Pumps its sinks in registration order; it owns none of them.
class Poll {
public:
    void Add(IPollSink* sink) { m_sinks.push_back(sink); }
    // True when some sink answered that it has finished.
    bool RunOnce();

private:
    std::vector<IPollSink*> m_sinks;  // pump order; a sink may appear twice
};

struct UdpRelayMsg;

// The session's datagram endpoint: drains the socket every tick and sorts the datagrams into
// relay messages (those that begin with the relay magic) and peer messages.
class Udp : public IPollSink {
public:
    class Callbacks {
    public:
        virtual ~Callbacks() = default;
        virtual void OnPeerMessage(const SNetAddress& /*from*/, const std::uint8_t* /*bytes*/, int /*length*/) {}
        virtual void OnRelayMessage(const SNetAddress& /*from*/, const UdpRelayMsg& /*msg*/, int /*length*/) {}
    };

    // Opens a socket on the port (0: any free port) and registers with the poll.
    void Open(std::uint16_t port, Poll* poll, Callbacks* callbacks);
    void Send(const std::uint8_t* bytes, std::uint32_t length, int flags, const SNetAddress& to);
    bool Tick() override;

    // The socket, or a test wrapper around it.
    std::unique_ptr<UdpBackend> TakeBackend() { return std::move(m_backend); }
    void SetBackend(std::unique_ptr<UdpBackend> backend) { m_backend = std::move(backend); }
    UdpBackend* Backend() const { return m_backend.get(); }
    // The bound port in host order; 0 when the socket is not open.
    std::uint16_t LocalPort() const { return m_localPort; }

    std::uint32_t DatagramsSent() const { return m_datagramsSent; }
    std::uint32_t DatagramsReceived() const { return m_datagramsReceived; }
    std::uint32_t BytesSent() const { return m_bytesSent; }
    std::uint32_t BytesReceived() const { return m_bytesReceived; }

private:
    std::unique_ptr<UdpBackend> m_backend;  // the socket (or a wrapper)
    Callbacks* m_callbacks = nullptr;       // not owned
    std::uint16_t m_localPort = 0;          // as bound, host order
    std::uint32_t m_datagramsSent = 0;      // these four only grow
    std::uint32_t m_datagramsReceived = 0;
    std::uint32_t m_bytesSent = 0;
    std::uint32_t m_bytesReceived = 0;
};

// Host text (dotted or a name) to an address in network order.
bool ParseAddress(const std::string& text, std::uint32_t* host);
// "host:port" text; the port keeps its low 16 bits (70000 gives 4464). A port that does not fit
// an unsigned long fails with the log line.
bool ParseAddress(const std::string& text, std::uint32_t* host, std::uint16_t* port);

// A cursor over caller-owned bytes. An operation that would pass the end does nothing: the
// destination keeps its content and the position stays.
class ByteStream {
public:
    ByteStream(void* data, std::uint32_t size) : m_data(static_cast<std::uint8_t*>(data)), m_size(size) {}
    bool Read(void* out, std::uint32_t n);
    bool Write(const void* in, std::uint32_t n);
    bool ReadU8(std::uint8_t* v) { return Read(v, 1); }
    bool ReadU16(std::uint16_t* v);
    bool ReadU32(std::uint32_t* v);
    bool ReadU64(std::uint64_t* v);
    bool WriteU8(std::uint8_t v) { return Write(&v, 1); }
    bool WriteU16(std::uint16_t v);
    bool WriteU32(std::uint32_t v);
    bool WriteU64(std::uint64_t v);
    std::uint32_t Position() const { return m_position; }
    std::uint32_t Size() const { return m_size; }

private:
    std::uint8_t* m_data;        // not owned
    std::uint32_t m_size;
    std::uint32_t m_position = 0;
};

}  // namespace rollback
