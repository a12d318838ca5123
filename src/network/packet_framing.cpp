/*
 * Turns received bytes into packets for a server or the game, frames outgoing data, and carries a
 * connection through connect and handshake. Receive reads into m_receive, Packet_Split hands
 * complete packets to a sink, and an incomplete tail waits in m_pending. Large framed packets can
 * bypass this: ReadLarge, BeginDirect and FillDirect put the payload straight into the game's
 * buffer. Each poll has a byte budget and an event budget, and m_backlog marks packets or frames
 * that must go before more is read. ConnectWrap either waits for the result itself or leaves it to
 * CheckConnect.
 */
#include "zarnith/network/packet_framing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/network/socket_table.h"

namespace {

// Places one framed packet (header and payload) in the scratch; its length.
long BuildFramed(std::vector<std::uint8_t>& scratch, const void* data, long size) {
    // The header is three words: the magic, the header's own size and the payload size without the
    // header. A payload of 100 bytes gives a length of 112. The scratch only grows, so the
    // returned length, not its size, tells how much of it is valid.
    const size_t length = static_cast<size_t>(size) + kPacketHeaderSize;
    if (scratch.size() < length) scratch.resize(length);
    Packet_PutWord(scratch.data(), kPacketMagic);
    Packet_PutWord(scratch.data() + 4, kPacketHeaderSize);
    Packet_PutWord(scratch.data() + 8, static_cast<std::uint32_t>(size));
    if (size > 0) std::memcpy(scratch.data() + kPacketHeaderSize, data, static_cast<size_t>(size));
    return static_cast<long>(length);
}

// A framed packet with at least this much payload that a read leaves incomplete has the rest
// read from the system straight into the game's buffer: no gathering in pending, no copy out.
constexpr std::uint32_t kDirectReadSize = 16384;

constexpr long kLargeBlockSlack = 4096;

// A fixed buffer of alignment 1 for a packet of n bytes, as buffer_create makes it, but without
// clearing memory that the payload overwrites at once.
IBuffer* NewPacketBuffer(long n) {
    // An empty packet still gets a buffer, so that its event has one to name; null is returned
    // only when memory runs out.
    if (n <= 0) return new Buffer_Standard(0, buffer_fixed, 1);
    void* memory = MEM_ALLOC_NOCLEAR(static_cast<size_t>(n));
    if (!memory) return nullptr;
    return new Buffer_Standard(memory, static_cast<std::int32_t>(n), buffer_fixed, 1, true);
}

bool InTime(std::int64_t start, std::int64_t now) {
    // The clock counts microseconds and the time-out milliseconds: 50000 ms allow 50000000
    // microseconds, the last one included. Widening before the multiplication matters, because
    // from 2147484 ms on the product no longer fits 32 bits.
    return now - start <= static_cast<std::int64_t>(Network_ConnectTimeout()) * 1000;
}

// Hands the packets of a stream read on: to the server that owns the connection, or to the game.
struct SSplitTarget {
    qvSocket* socket;
    qvServer* server;
    int messageType = 0;  // of WebSocket messages: 1 binary, 2 text
    bool freed = false;   // the server let go of the connection
};

// False from HandlePacket means that the connection is gone. That is noted in the target, which
// lies on the caller's stack, because the socket itself can no longer be asked.
bool ToServer(void* user, const std::uint8_t* packet, long length) {
    auto* t = static_cast<SSplitTarget*>(user);
    if (t->server->HandlePacket(t->socket, packet, length, t->messageType)) return true;
    t->freed = true;
    return false;
}

// Never stops the splitter, so every complete packet of a block reaches the game as far as the
// event budget goes.
bool ToGame(void* user, const std::uint8_t* packet, long length) {
    auto* t = static_cast<SSplitTarget*>(user);
    t->socket->DeliverData(length, packet, t->messageType);
    return true;
}

// Whether the few bytes at the end of a read (under 12) are the start of a framed or debugger
// header: they wait for the rest instead of going out as a packet of their own.
bool HeaderStart(const std::uint8_t* p, long left) {
    static constexpr std::uint32_t kStarts[2][2] = {{kPacketMagic, kPacketHeaderSize},
                                                    {kDebugPacketMagic, kDebugPacketHeaderWord}};
    // Only the two fixed words can be compared, since the length word may hold any value. With 3
    // bytes left 3 are compared, with 10 left the first 8.
    const long n = left < 8 ? left : 8;
    for (const auto& words : kStarts) {
        std::uint8_t start[8];
        Packet_PutWord(start, words[0]);
        Packet_PutWord(start + 4, words[1]);
        if (std::memcmp(p, start, static_cast<size_t>(n)) == 0) return true;
    }
    return false;
}

}  // namespace

// Bytes that match neither header go to the sink as one raw packet with all that is left. Done
// means that everything was delivered or waits in pending for more bytes; Paused means that a
// complete packet waits for a new budget. After BadLength pending may still contain packets
// already delivered, so the caller has to clear it. A null budget sets no limit.
eSplitResult Packet_Split(std::vector<std::uint8_t>& pending, const std::uint8_t* block, long length,
                          TPacketSink sink, void* user, long* budget) {
    // Bytes of an incomplete packet gather in pending (appended, so a large packet arriving in
    // many reads costs linear time); a block without such bytes is split where it lies.
    const bool gathered = !pending.empty();
    // A call with no block and length 0 is allowed: it goes through the waiting packets again with
    // a new budget.
    if (gathered && length > 0) pending.insert(pending.end(), block, block + length);
    const std::uint8_t* bytes = gathered ? pending.data() : block;
    const long total = gathered ? static_cast<long>(pending.size()) : length;
    long at = 0;
    while (at < total) {
        const std::uint8_t* p = bytes + at;
        const long left = total - at;
        long size = left;
        if (left >= 12) {
            const std::uint32_t magic = Packet_Word(p);
            const std::uint32_t second = Packet_Word(p + 4);
            const std::uint32_t third = Packet_Word(p + 8);
            if (magic == kPacketMagic && second == kPacketHeaderSize) {
                if (third > kMaxPacketSize) return eSplitResult::BadLength;
                size = static_cast<long>(third) + 12;
            } else if (magic == kDebugPacketMagic && second == kDebugPacketHeaderWord) {
                // The debugger's length word includes its header, the framed one does not: a value
                // of 100 makes 100 bytes here and 112 above. Values under 12 must be refused, as a
                // size of 0 would never move the loop forward.
                if (third > kMaxPacketSize || third < 12) return eSplitResult::BadLength;
                size = static_cast<long>(third);
            }
        } else if (HeaderStart(p, left)) {
            // Larger than what is left, which sends these bytes into the waiting branch below.
            size = 12;
        }
        // The budget matters only for a complete packet. An incomplete one ends in Done, because
        // it needs bytes and not events.
        const bool spent = size <= left && budget && *budget <= 0;
        if (size > left || spent) {
            // Keeps what was not delivered. From a block of 130 bytes holding one packet of 112,
            // the last 18 go to pending; if pending was the source, the delivered front is cut off
            // instead.
            if (!gathered) {
                pending.assign(p, p + left);
            } else if (at > 0) {
                pending.erase(pending.begin(), pending.begin() + at);
            }
            return spent ? eSplitResult::Paused : eSplitResult::Done;
        }
        // Counted before the sink runs, because the budget may be a member of the very connection
        // that the sink frees.
        if (budget) --*budget;
        // The sink may free the connection that owns pending: touch nothing of it afterwards.
        if (!sink(user, p, size)) return eSplitResult::Stopped;
        at += size;
    }
    // Cleared only after the loop, since bytes points into pending while packets are being
    // delivered.
    if (gathered) pending.clear();
    return eSplitResult::Done;
}

// Tells how many bytes pending will take once its first packet is complete, so that the caps apply
// before the data has arrived. Twelve bytes whose header announces 1000 claim 1012; fewer than 12
// bytes, or raw ones, claim just themselves. The result is never below what is already there.
long Packet_Claim(const std::vector<std::uint8_t>& pending) {
    const long have = static_cast<long>(pending.size());
    if (have < 12) return have;
    const std::uint8_t* p = pending.data();
    const std::uint32_t magic = Packet_Word(p);
    const std::uint32_t second = Packet_Word(p + 4);
    long claim = have;
    if (magic == kPacketMagic && second == kPacketHeaderSize) {
        claim = static_cast<long>(Packet_Word(p + 8)) + static_cast<long>(kPacketHeaderSize);
    } else if (magic == kDebugPacketMagic && second == kDebugPacketHeaderWord) {
        claim = static_cast<long>(Packet_Word(p + 8));
    }
    return claim > have ? claim : have;
}

// Finds the payload without copying it. A packet without the framed header is its own payload, so
// a caller can tell from payload and packet being equal that no header was removed. Datagrams
// arrive here without passing the splitter, so the header's claim is checked again.
bool Packet_Payload(const std::uint8_t* packet, long length, const std::uint8_t** payload, long* size) {
    if (length >= 12 && Packet_Word(packet) == kPacketMagic && Packet_Word(packet + 4) == kPacketHeaderSize) {
        const std::uint32_t n = Packet_Word(packet + 8);
        // The length is at least 12 here, so the subtraction cannot go below zero. A packet of 112
        // bytes may claim up to 100, and bytes beyond a smaller claim are ignored.
        if (n > static_cast<std::uint32_t>(length - 12)) return false;
        *payload = packet + 12;
        *size = static_cast<long>(n);
        return true;
    }
    *payload = packet;
    *size = length;
    return true;
}

void Packet_Dump(const char* title, const std::uint8_t* data, long length) {
    MAIN_CONSOLE("%s", title);
    MAIN_CONSOLE("\n");
    for (long line = 0; line < length; line += 16) {
        // A full line needs 12 characters for the offset, 48 for the hex bytes, 1 for the tab and
        // 32 for the text, so 93 and a terminator fit in the 128 here.
        char text[16 * 3 + 16 * 3 + 32];
        int at = std::snprintf(text, sizeof(text), "%08x :: ", static_cast<unsigned>(line));
        const long end = line + 16 < length ? line + 16 : length;
        for (long i = line; i < end; ++i) at += std::snprintf(text + at, sizeof(text) - at, " %02x", data[i]);
        at += std::snprintf(text + at, sizeof(text) - at, "\t");
        for (long i = line; i < end; ++i) {
            const int c = std::isalnum(data[i]) ? data[i] : '.';
            at += std::snprintf(text + at, sizeof(text) - at, " %c", c);
        }
        MAIN_CONSOLE("%s\n", text);
    }
}

// For a stream, false means that the connection is over and the caller should drop it. True does
// not promise an open socket: the server may have freed it, or a socket without a server may have
// closed itself. A WebSocket client also returns false when simply no message was waiting.
bool qvSocket::Receive(qvServer* server) {
    if (Socket_IsWebSocketType(m_type) && !m_owner) return ReceiveWebSocketClient();
    m_budgetLeft = kReadBudgetPerPoll;
    m_eventsLeft = kEventsPerPoll;
    bool closed = false;
    if (server && m_type == eSocketType_ws) {
        // Frames or packets left from the last poll are handled without reading, which holds the
        // peer back just as for plain streams below.
        if (m_backlog) return ReceiveWebSocket(server, 0);
        const long count = ReadAvailable(&closed);
        if (count <= 0) return !closed;
        return ReceiveWebSocket(server, count);
    }
    // Packets that the last poll had no events left for go first, and nothing is read until
    // they have: the system's buffer then fills and the peer has to wait.
    long count = 0;
    if (!m_backlog) {
        // The rest of a large packet first; the peer's leaving counts only when nothing was read.
        bool delivered = false;
        if (m_direct) {
            if (m_os == kNetInvalidSocket) return true;
            const int r = FillDirect();
            // 0 means that the packet is still incomplete and the connection stays; -1 means that
            // it ended before the packet did.
            if (r <= 0) return r == 0;
            delivered = true;
        }
        // ReadLarge expects a packet header as the next bytes of the stream. Waiting bytes in
        // m_pending would mean that the stream is in the middle of a packet, so they rule it out.
        if (m_largeReads && CanReadDirect(server) && m_pending.empty() && m_os != kNetInvalidSocket &&
            m_receive.size() >= kPacketHeaderSize) {
            count = ReadLarge(&closed, &delivered);
        } else {
            count = ReadAvailable(&closed);
        }
        // A close noticed right after a delivered packet is not reported yet; the next poll meets
        // it again with nothing to deliver.
        if (count <= 0) return (delivered || !closed) && WithinHeldCaps(server);
    }
    SSplitTarget target{this, server};
    // With a backlog the count is 0, so this works only on what m_pending already holds.
    const eSplitResult r =
        Packet_Split(m_pending, m_receive.data(), count, server ? ToServer : ToGame, &target, &m_eventsLeft);
    // The server may have let go of the connection: touch nothing of it.
    if (r == eSplitResult::Stopped) return true;
    m_backlog = r == eSplitResult::Paused;
    if (r == eSplitResult::BadLength) {
        MAIN_CONSOLE("Socket(%d): packet length out of range, closing the connection\n", m_index);
        m_pending.clear();
        // A server's connection goes through the server's disconnect path.
        if (server) return false;
        // No server looks after this socket, so it is closed here and the result stays true.
        CloseSocket();
        m_state = eSocketState_closed;
        return true;
    }
    // Checked before a large packet's buffer is made: it would hold what the header claims.
    if (!WithinHeldCaps(server)) return false;
    // Without a backlog m_pending holds only the start of one incomplete packet. If BeginDirect
    // takes it over, those bytes are in the new buffer, and leaving them here would deliver them
    // twice.
    if (!m_backlog && m_os != kNetInvalidSocket && !m_pending.empty() && CanReadDirect(server) &&
        BeginDirect(m_pending.data(), static_cast<long>(m_pending.size()))) {
        m_pending.clear();
    }
    return true;
}

// Bets that the next packet is as large as the last large one. A single read puts the header into
// m_receive and the payload into m_large, so a right guess needs no copying. Returns how many
// bytes at the start of m_receive are left to split, and sets delivered when a packet was posted
// on the way.
long qvSocket::ReadLarge(bool* closed, bool* delivered) {
    *closed = false;
    // Room past the payload, so that a read that fills the block means more is waiting.
    const long block = m_largeSize + kLargeBlockSlack;
    // A block left over from a poll that read nothing is used again. If none can be had, large
    // reads are switched off and the ordinary read takes over.
    if (!m_large) m_large = MEM_ALLOC_NOCLEAR(static_cast<size_t>(block));
    if (!m_large) {
        m_largeReads = false;
        return ReadAvailable(closed);
    }
    // No more than the poll's budget: the rest of a large packet comes in later polls.
    const long want = std::min(block, m_budgetLeft - static_cast<long>(kPacketHeaderSize));
    // The header counts against the budget as well, so nothing is read when only 12 bytes or fewer
    // remain.
    if (want <= 0) return 0;
    const long got = Net_ReceiveTwoNow(m_os, m_receive.data(), kPacketHeaderSize, m_large, want);
    if (got <= 0) {
        if (got == 0 || !Net_WouldBlock(Net_LastError())) *closed = true;
        return 0;
    }
    m_budgetLeft -= got;
    // The header part is filled first: of 100012 bytes read, 100000 lie in the block, and with 12
    // or fewer the block is untouched.
    const long body = got > kPacketHeaderSize ? got - kPacketHeaderSize : 0;
    const std::uint8_t* head = m_receive.data();
    // A partial header or any other data gives 0, which fails the size test below and leads to the
    // ordinary way.
    const std::uint32_t n = got >= kPacketHeaderSize && Packet_Word(head) == kPacketMagic &&
                                    Packet_Word(head + 4) == kPacketHeaderSize
                                ? Packet_Word(head + 8)
                                : 0;
    // (A packet much smaller than the block is not given the whole block.)
    if (n >= kDirectReadSize && n <= static_cast<std::uint32_t>(m_largeSize) && 2 * static_cast<long>(n) >= m_largeSize) {
        // The payload lies at the block's start: the block becomes the packet's buffer.
        IBuffer* b = new Buffer_Standard(m_large, static_cast<std::int32_t>(n), buffer_fixed, 1, true);
        // The memory now belongs to the buffer; keeping the pointer would let DropDirect free it a
        // second time.
        m_large = nullptr;
        if (body < static_cast<long>(n)) {
            // The payload is not complete yet, so the buffer becomes the direct one and FillDirect
            // goes on from this offset in later polls.
            m_direct = b;
            m_directFilled = body;
            return 0;
        }
        // Bytes after the payload (the block was larger than this packet) are split as usual.
        const long rest = body - static_cast<long>(n);
        // With n at 50000 and 50500 body bytes, the last 500 start the next packet. They must be
        // copied out before PostDirect, which gives the buffer away.
        if (rest > 0) {
            if (m_receive.size() < static_cast<size_t>(rest)) m_receive.resize(static_cast<size_t>(rest));
            std::memcpy(m_receive.data(), b->Data() + n, static_cast<size_t>(rest));
        }
        PostDirect(b);
        *delivered = true;
        // A read that returned less than it asked for has emptied the system's buffer. Otherwise
        // reading continues behind the bytes already saved.
        return got < kPacketHeaderSize + want ? rest : ReadAvailable(closed, rest);
    }
    // Anything else: the bytes join in the receive buffer and reads go the ordinary way again.
    m_largeReads = false;
    if (body > 0) {
        // The header already occupies the first 12 bytes, so placing the body right after it
        // restores the stream's order for the splitter.
        if (m_receive.size() < static_cast<size_t>(got)) m_receive.resize(static_cast<size_t>(got));
        std::memcpy(m_receive.data() + kPacketHeaderSize, m_large, static_cast<size_t>(body));
    }
    // The block is not kept while large reads are off; the next large packet turns them on again
    // through NoteLargePacket.
    MemoryManager::Free(m_large);
    m_large = nullptr;
    return got < kPacketHeaderSize + want ? got : ReadAvailable(closed, got);
}

// Direct reads post their event without passing HandlePacket or Packet_Dump. They are therefore
// allowed only for a plain stream with a slot, no debugger and no dumps, and on a server only once
// the connection is connected, since before that the server has to see the packets itself.
bool qvSocket::CanReadDirect(const qvServer* server) const {
    if (m_index < 0 || m_debugger || Network_DebugDumps() || !Socket_IsStreamType(m_type) ||
        Socket_IsWebSocketType(m_type))
        return false;
    return !server || m_state == eSocketState_connected;
}

// Moves an incomplete large packet from the gathered bytes into a buffer of its final size. On
// false nothing was taken, also when memory ran out, and the bytes stay with the caller.
bool qvSocket::BeginDirect(const std::uint8_t* p, long have) {
    if (have < 12 || Packet_Word(p) != kPacketMagic || Packet_Word(p + 4) != kPacketHeaderSize) return false;
    const std::uint32_t n = Packet_Word(p + 8);
    // Out-of-range lengths are the splitter's to refuse; complete packets go the ordinary way.
    if (n < kDirectReadSize || n > kMaxPacketSize || have - 12 >= static_cast<long>(n)) return false;
    m_direct = NewPacketBuffer(static_cast<long>(n));
    if (!m_direct) return false;
    // With 5012 bytes gathered and a payload of 20000, 5000 are copied now and 15000 are left for
    // FillDirect.
    m_directFilled = have - 12;
    if (m_directFilled > 0) std::memcpy(m_direct->Data(), p + 12, static_cast<size_t>(m_directFilled));
    return true;
}

// Returns 1 when the packet was completed and posted, 0 when more has to come, and -1 when the
// connection ended or failed. Needs m_direct to be set.
int qvSocket::FillDirect() {
    const long size = m_direct->Size();
    // No more than the poll's budget; a spent budget leaves the rest for the next poll.
    const long want = std::min(size - m_directFilled, std::max(m_budgetLeft, 0L));
    // A spent budget must skip the read altogether, because a result of 0 from a real read means
    // that the peer has closed.
    const long got = want > 0 ? Net_ReceiveNow(m_os, m_direct->Data() + m_directFilled, want) : 0;
    if (want > 0 && got <= 0) return got < 0 && Net_WouldBlock(Net_LastError()) ? 0 : -1;
    m_directFilled += got;
    m_budgetLeft -= got;
    // A short read means the system has nothing more for now.
    if (m_directFilled < size) return 0;
    // The member is cleared before posting, since the buffer changes owner there and DropDirect
    // must not delete it any more.
    IBuffer* b = m_direct;
    m_direct = nullptr;
    m_directFilled = 0;
    PostDirect(b);
    return 1;
}

// Hands the buffer to the buffer table and reports it to the game. The size is read first, because
// the buffer is no longer this socket's after the insert.
void qvSocket::PostDirect(IBuffer* b) {
    const std::int32_t size = b->Size();
    Network_PostDataEvent(m_index, BufferManager_Insert(b), size, 0);
    NoteLargePacket(size);
}

// Prepares ReadLarge for another packet of this size. Packets below kDirectReadSize change
// nothing, so small ones in between do not spoil the guess. A different size discards the block,
// which was allocated to fit the old one.
void qvSocket::NoteLargePacket(long size) {
    if (size < static_cast<long>(kDirectReadSize)) return;
    if (size != m_largeSize) {
        MemoryManager::Free(m_large);
        m_large = nullptr;
        m_largeSize = size;
    }
    m_largeReads = true;
}

// Releases an unfinished packet and the spare block. The guess about the next size stays, as
// ReadLarge can allocate a new block for it.
void qvSocket::DropDirect() {
    delete m_direct;
    m_direct = nullptr;
    m_directFilled = 0;
    MemoryManager::Free(m_large);
    m_large = nullptr;
}

// Feeds new bytes to the frame reader, then delivers packets left from the last poll, then the
// reader's messages, so that the order of arrival is kept. One message may contain several framed
// packets. True leaves the connection alone or says that the server already freed it; false asks
// the caller to drop it.
bool qvSocket::ReceiveWebSocket(qvServer* server, long count) {
    // Until the upgrade is finished the bytes are HTTP text and must not reach the frame reader.
    if (m_state == eSocketState_upgrade) return GatherUpgrade(server, count);
    if (count > 0) m_wsReader.Add(m_receive.data(), static_cast<std::size_t>(count));
    // Splits one message's bytes (none: the packets waiting) with this poll's events.
    const auto split = [&](const std::uint8_t* data, long length, int type) {
        SSplitTarget target{this, server, type};
        const eSplitResult r = Packet_Split(m_pending, data, length, ToServer, &target, &m_eventsLeft);
        // The socket may no longer exist, so this has to come before anything that touches a
        // member.
        if (target.freed) return r;
        if (r == eSplitResult::BadLength) {
            MAIN_CONSOLE("Socket(%d): packet length out of range, closing the connection\n", m_index);
            m_pending.clear();
        }
        if (r == eSplitResult::Paused) {
            m_backlog = true;
            m_backlogType = type;
        }
        return r;
    };
    if (m_backlog) {
        // Cleared first, because split sets it again if the events run out once more.
        m_backlog = false;
        if (!m_pending.empty()) {
            const eSplitResult r = split(nullptr, 0, m_backlogType);
            if (r == eSplitResult::Stopped) return true;
            if (r == eSplitResult::BadLength) return false;
            if (r == eSplitResult::Paused) return WithinHeldCaps(server);
        }
    }
    SWebSocketMessage message;
    std::vector<std::uint8_t> pongs;
    for (;;) {
        // The frames left wait in the reader for the next poll.
        if (m_eventsLeft <= 0) {
            // Set only if the reader still holds bytes; otherwise the next poll would skip its
            // read for nothing.
            m_backlog = m_wsReader.Held() > 0;
            return WithinHeldCaps(server);
        }
        const eWebSocketRead r = m_wsReader.Next(&message, &pongs);
        // Pongs go out before the message is split, since its packets may make the server free the
        // connection.
        if (!pongs.empty()) {
            Write(pongs.data(), static_cast<long>(pongs.size()));
            pongs.clear();
        }
        switch (r) {
            case eWSRead_NeedMore:
                return WithinHeldCaps(server);
            case eWSRead_Closed:
                if (m_wsReader.closeCode >= 0)
                    MAIN_CONSOLE("Socket(%d): Connection closed, error code %d.\n", m_index, m_wsReader.closeCode);
                else
                    MAIN_CONSOLE("Socket(%d): Connection closed, no error.\n", m_index);
                return true;
            case eWSRead_Unknown: {
                // A peer can send one such frame per read: its lines are limited like the others.
                std::int32_t held = 0;
                if (m_opcodeLines.Allow(m_wsReader.unknownHeader & 0x0F, &held)) {
                    MAIN_CONSOLE("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_index,
                                 m_wsReader.unknownHeader & 0x0F, m_wsReader.unknownHeader,
                                 static_cast<int>(m_wsReader.unknownRemaining));
                    if (held > 0)
                        MAIN_CONSOLE("Socket(%d): %d more unknown WebSocket opcodes were not shown\n", m_index, held);
                }
                return true;
            }
            case eWSRead_TooLarge:
                MAIN_CONSOLE("Socket(%d): WebSocket message larger than %u bytes, closing the connection\n", m_index,
                             static_cast<unsigned>(kMaxPacketSize));
                return false;
            case eWSRead_Message: {
                // A budget already spent leaves the message's packets in pending.
                const eSplitResult done = split(message.data.data(), static_cast<long>(message.data.size()),
                                                message.text ? 2 : 1);
                if (done == eSplitResult::Stopped) return true;
                if (done == eSplitResult::BadLength) return false;
                if (done == eSplitResult::Paused) return WithinHeldCaps(server);
                break;
            }
        }
    }
}

bool qvSocket::GatherUpgrade(qvServer* server, long count) {
    // TCP may cut the request anywhere: it is gathered until its empty line, whose lines end in
    // CR LF or, as the request's reader also allows, in a bare LF.
    if (count > 0) m_pending.insert(m_pending.end(), m_receive.data(), m_receive.data() + count);
    static constexpr char kGet[] = "GET";
    static constexpr char kEnd[] = "\r\n\r\n";
    static constexpr char kBareEnd[] = "\n\n";
    const std::size_t have = m_pending.size();
    // Only the bytes present are compared: after "GE" the request may still become a GET, while
    // "PO" is handed to the server at once without waiting for an empty line.
    const bool notHttp = std::memcmp(m_pending.data(), kGet, std::min<std::size_t>(have, 3)) != 0;
    auto end = std::search(m_pending.begin(), m_pending.end(), kEnd, kEnd + 4);
    std::size_t endLength = 4;
    // Searched only in front of the CR LF ending, so whichever empty line comes first ends the
    // request, and endLength matches the form found.
    if (const auto bare = std::search(m_pending.begin(), end, kBareEnd, kBareEnd + 2); bare != end) {
        end = bare;
        endLength = 2;
    }
    // A request that reaches the size limit without an empty line is not gathered further; all of
    // it goes to the server as it is.
    if (!notHttp && end == m_pending.end() && have < kMaxUpgradeRequestSize) return true;
    // What follows the request (frames sent at once) waits for the reader.
    const std::size_t requestSize =
        end == m_pending.end() ? have : static_cast<std::size_t>(end - m_pending.begin()) + endLength;
    std::vector<std::uint8_t> request;
    // Moving the bytes into a local keeps them valid if HandlePacket frees the socket, and leaves
    // m_pending empty for the packets to come.
    request.swap(m_pending);
    // False means that the connection is gone, so the bytes after the request are dropped and no
    // member is touched.
    if (!server->HandlePacket(this, request.data(), static_cast<long>(requestSize), 0)) return true;
    if (requestSize < request.size()) {
        m_wsReader.Add(request.data() + requestSize, request.size() - requestSize);
        // Makes the next poll handle these frames even if the peer sends nothing more.
        m_backlog = true;
    }
    return true;
}

bool qvSocket::ReceiveWebSocketClient() {
    if (!m_wsClient) return false;
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    bool text = false;
    if (!m_wsClient->Receive(&data, &length, &text)) return false;
    // At most the poll's read budget of messages, and its events: the rest wait in the client
    // for the next frame.
    long budget = kReadBudgetPerPoll;
    long events = kEventsPerPoll;
    // The first message is already fetched, and the budgets are tested before the next Receive, so
    // no message is taken from the client and then left undelivered. A single message may exceed
    // the byte budget.
    do {
        budget -= static_cast<long>(length);
        --events;
        // Each message carries one packet; what follows it in the message is dropped.
        SSplitTarget target{this, nullptr, text ? 2 : 1};
        const auto first = [](void* user, const std::uint8_t* packet, long size) {
            auto* t = static_cast<SSplitTarget*>(user);
            t->socket->DeliverData(size, packet, t->messageType);
            t->freed = true;  // marks "delivered"
            return false;
        };
        const eSplitResult r = length > 0 ? Packet_Split(m_pending, data, static_cast<long>(length), first, &target)
                                          : eSplitResult::Done;
        // The splitter stopped at the first packet and left pending as it was; clearing it lets
        // the next message start on its own.
        if (target.freed) {
            m_pending.clear();
        } else {
            if (r == eSplitResult::BadLength) m_pending.clear();
            MAIN_CONSOLE("Got a WebSocket message, but UnpackZNR() didn't like it, dropping!\n");
        }
    } while (budget > 0 && events > 0 && m_wsClient->Receive(&data, &length, &text));
    return true;
}

void qvSocket::DestroyWebSocketClient() {
    m_wsClient.reset();
    m_wsConnecting = false;
}

// Succeeds only if the whole frame was sent; a partial write counts as a failure. The scratch is a
// member so that its memory can serve many frames.
bool qvSocket::WriteWebSocketFrame(std::uint8_t opcode, const void* data, long size) {
    m_sendScratch.clear();
    WebSocket_WriteFrame(&m_sendScratch, opcode, data, static_cast<std::size_t>(size), nullptr);
    const long length = static_cast<long>(m_sendScratch.size());
    return Write(m_sendScratch.data(), length) == length;
}

// Returns the payload size on success and -1 on failure. With framed set the packet header travels
// inside the message: 100 bytes go out as 112, yet the result is 100. Works for a server's
// connection or for a socket with a WebSocket client, nothing else.
long qvSocket::SendWebSocket(const void* data, long size, bool framed, bool text) {
    const bool serverSide = m_type == eSocketType_ws && m_owner;
    if (!serverSide && !m_wsClient) return -1;
    const std::uint8_t opcode = text ? eWSOp_Text : eWSOp_Binary;
    std::vector<std::uint8_t> block;
    if (framed) {
        block.resize(static_cast<std::size_t>(size) + kPacketHeaderSize);
        Packet_PutWord(block.data(), kPacketMagic);
        Packet_PutWord(block.data() + 4, kPacketHeaderSize);
        Packet_PutWord(block.data() + 8, static_cast<std::uint32_t>(size));
        if (size > 0) std::memcpy(block.data() + kPacketHeaderSize, data, static_cast<std::size_t>(size));
        // From here on data points into the local block, which lives until both send calls below
        // are done.
        data = block.data();
    }
    const long length = framed ? static_cast<long>(block.size()) : size;
    if (serverSide) return WriteWebSocketFrame(opcode, data, length) ? size : -1;
    return m_wsClient->Send(data, static_cast<std::size_t>(length), text) ? size : -1;
}

// Copies one packet's payload into a new buffer and posts it to the game. Null data means that the
// packet lies at the start of m_receive. The caller keeps its bytes and may use them again at
// once.
void qvSocket::DeliverData(long length, const std::uint8_t* data, int messageType) {
    if (!data) data = m_receive.data();
    if (Network_DebugDumps()) Packet_Dump("RCV : ", data, length);
    const std::uint8_t* payload = nullptr;
    long size = 0;
    if (!Packet_Payload(data, length, &payload, &size)) {
        // Only this packet is lost; the connection stays open.
        MAIN_CONSOLE("Socket(%d): dropping a packet whose header claims more than it carries\n", m_index);
        return;
    }
    // A connection without a slot (a debugger's) has no index to report.
    if (m_index < 0) return;
    IBuffer* b = NewPacketBuffer(size);
    if (!b) return;
    if (size > 0) std::memcpy(b->Data(), payload, static_cast<size_t>(size));
    Network_PostDataEvent(m_index, BufferManager_Insert(b), size, messageType);
    // The pointers differ only if a header was removed. Raw data must not switch on large reads,
    // which look for a header.
    if (payload != data) NoteLargePacket(size);
}

long qvSocket::SendFramed(const void* data, long size) {
    if (Network_DebugDumps()) Packet_Dump("WRI : ", static_cast<const std::uint8_t*>(data), size);
    // Header and payload leave in one send, the payload straight from the caller's bytes.
    std::uint8_t header[kPacketHeaderSize];
    Packet_PutWord(header, kPacketMagic);
    Packet_PutWord(header + 4, kPacketHeaderSize);
    Packet_PutWord(header + 8, static_cast<std::uint32_t>(size));
    return Net_SendTwo(m_os, header, kPacketHeaderSize, data, size);
}

long qvSocket::SendTo(const char* host, int port, const void* data, long size, bool framed) {
    const void* bytes = data;
    long length = size;
    if (framed) {
        if (Network_DebugDumps()) Packet_Dump("WRI : ", static_cast<const std::uint8_t*>(data), size);
        // SendToAddress takes a single block, so header and payload are joined first; a stream can
        // send them as two parts in SendFramed.
        length = BuildFramed(m_sendScratch, data, size);
        bytes = m_sendScratch.data();
    }
    const int rc = SendToAddress(host, port, bytes, length);
    // SendToAddress reports success as 0, which is turned into the number of bytes sent, including
    // the header if there is one.
    return rc < 0 ? rc : length;
}

// Returns 0 when connected or, with asynchronous connects, as soon as the attempt has started;
// CheckConnect then finds out how it ended. Once a system socket exists, each failure closes it
// before -1 is returned.
int qvSocket::ConnectTcp(const char* host, int port) {
    std::uint32_t address = 0;
    if (!host || !Net_ResolveIPv4(host, &address)) {
        Winsock_PrintError(kNetErrorResolve);
        return -1;
    }
    Net_FormatIPv4(address, m_peerAddress, 16);
    m_port = port;
    if (m_os == kNetInvalidSocket) m_os = Net_CreateStream();
    if (m_os == kNetInvalidSocket) {
        MAIN_CONSOLE("Error: Can't create socket\n");
        return -1;
    }
    Net_SetNoDelay(m_os);
    int rc = Net_SetLinger(m_os, true, 0);
    if (rc != 0) MAIN_CONSOLE("Error (0x%08x): Could not set socket option\n", rc);
    // Without this the connect itself could block for as long as the system likes, and neither the
    // time-out nor the asynchronous mode would work.
    rc = Net_SetNonBlocking(m_os);
    if (rc != 0) MAIN_CONSOLE("ioctlsocket failed with error: %ld\n", static_cast<long>(rc));
    // A connect still in progress is the normal case here, so only an outright failure ends the
    // attempt.
    if (Net_Connect(m_os, address, port) == kNetConnectFailed) {
        MAIN_CONSOLE("Error (0x%8x): Could not set socket option\n", Net_LastError());
        CloseSocket();
        return -1;
    }
    if (Network_AsyncConnect()) {
        m_connectPending = true;
        m_connectStart = Timing_GetMicroseconds();
        return 0;
    }
    const int ready = Net_WaitReadyForConnect(m_os, Network_ConnectTimeout());
    if (ready == 1 && Net_PendingError(m_os) == 0) {
        // After a synchronous connect the socket goes back to blocking; an asynchronous one stays
        // non-blocking.
        Net_SetBlocking(m_os);
        return 0;
    }
    MAIN_CONSOLE(ready == 1 ? "Socket error connecting\n" : "Socket timeout connecting\n");
    CloseSocket();
    return -1;
}

// Starts a TCP or WebSocket connect, with an optional handshake after it. In asynchronous mode 0
// only means that it has begun. In synchronous mode 0 means that everything has finished, and a
// failure gives a negative result.
int qvSocket::ConnectWrap(const char* host, int port, bool handshake) {
    const bool webSocket = Socket_IsWebSocketType(m_type);
    if (webSocket) {
        std::string error;
        if (!WebSocketUrl_Parse(host, m_type == eSocketType_wss, &m_wsUrl, &error)) {
            MAIN_CONSOLE("Unable to parse WebSocket URL '%s'\n", host ? host : "");
            return -1;
        }
        // The socket's type wins over the URL. Port 80 becomes 443 along with it, but another port
        // named in the URL, such as 8080, is kept.
        if (m_type == eSocketType_wss && !m_wsUrl.secure) {
            MAIN_CONSOLE("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", host);
            m_wsUrl.secure = true;
            if (m_wsUrl.port == 80) m_wsUrl.port = 443;
        }
        // Applied last, so a port given by the caller replaces the URL's port and is not changed
        // by the upgrade above.
        if (port != 0) m_wsUrl.port = port;
    }
    m_handshakeRequested = handshake;
    m_handshakeEnabled = handshake;
    m_connectStart = Timing_GetMicroseconds();
    if (webSocket) {
        m_wsClient = std::make_unique<WebSocketClient>(m_index, m_wsUrl, m_wsProtocol, Network_ConnectTimeout());
        m_wsConnecting = true;
    } else {
        const int rc = ConnectTcp(host, port);
        if (rc != 0) {
            MAIN_CONSOLE("Socket ConnectWrap failed error:%d\n", rc);
            return rc > 0 ? -1 : rc;
        }
    }
    // The flags set above are enough for CheckConnect to carry on with the WebSocket connect and
    // the handshake.
    if (Network_AsyncConnect()) {
        MAIN_CONSOLE("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", handshake ? 1 : 0,
                     m_index);
        return 0;
    }
    if (webSocket) {
        MAIN_CONSOLE("Socket(%d): Waiting for synchronous connection to %s to complete...\n", m_index,
                     m_wsUrl.host.c_str());
        // Waits in slices of 50 and polls the servers in between, so that a server run by this
        // same program can accept and answer meanwhile.
        while (InTime(m_connectStart, Timing_GetMicroseconds()) && m_wsClient->WaitForConnection(50) == 0)
            Network_PollServers();
        m_wsConnecting = false;
        // The loop also ends on a failure or on the time-out; only state 1 is a connection.
        if (m_wsClient->GetState() != 1) {
            DestroyWebSocketClient();
            return -1;
        }
    }
    if (handshake) {
        m_handshakeStep = 0;
        // Cannot run forever: each waiting step of the handshake returns 0 once its time is up.
        // The servers are polled here for the same reason as above.
        for (;;) {
            const int step = ProcessZNRHandshake();
            if (step == 2) break;
            if (step == 0) {
                DestroyWebSocketClient();
                CloseSocket();
                return -1;
            }
            Network_PollServers();
        }
    }
    MAIN_CONSOLE("Socket(%d): Synchronous connection completed\n", m_index);
    return 0;
}

// Returns 2 when exactly n bytes were read, 1 when they have not arrived yet and 0 when the read
// or the message length does not fit. A stream is not touched until all n bytes are there, so with
// 8 of 12 waiting nothing is consumed. A WebSocket message has to match n exactly.
int qvSocket::ReadExact(void* data, int n) {
    if (Socket_IsWebSocketType(m_type)) {
        const std::uint8_t* message = nullptr;
        std::size_t length = 0;
        bool text = false;
        if (!m_wsClient || !m_wsClient->Receive(&message, &length, &text)) return 1;
        if (length != static_cast<std::size_t>(n)) return 0;
        std::memcpy(data, message, length);
        return 2;
    }
    if (BytesAvailable() < n) return 1;
    return Read(data, n) == n ? 2 : 0;
}

// Advances the handshake without waiting: returns 1 to be called again, 2 when done and 0 when it
// failed. m_handshakeStep goes from 0 (start the clock) to 1 (expect the hello and answer it) to 3
// (expect the reply). The caller sets it to 0 before the first call and cleans up after a 0.
int qvSocket::ProcessZNRHandshake() {
    const std::int64_t now = Timing_GetMicroseconds();
    if (m_handshakeStep == 0) {
        m_stepStart = now;
        if (!m_handshakeEnabled) {
            MAIN_CONSOLE("ProcessZNRHandshake shouldn't happen %d\n", m_index);
            return 2;
        }
        MAIN_CONSOLE("Starting ZNR handshake for socket(%d) at t=%lld\n", m_index, static_cast<long long>(now));
        m_handshakeStep = 1;
        return 1;
    }
    if (m_handshakeStep == 1) {
        std::uint8_t hello[kHandshakeHelloSize];
        const int r = ReadExact(hello, kHandshakeHelloSize);
        if (r == 2 && std::memcmp(hello, kHandshakeHello, kHandshakeHelloSize) == 0) {
            std::uint8_t answer[kHandshakeAnswerSize] = {};
            Packet_PutWord(answer, kHandshakeAnswerWord1);
            Packet_PutWord(answer + 4, kHandshakeAnswerWord2);
            Packet_PutWord(answer + 8, kHandshakeAnswerSize);
            if (m_wsClient) {
                m_wsClient->Send(answer, kHandshakeAnswerSize, false);
            } else {
                Write(answer, kHandshakeAnswerSize);
            }
            MAIN_CONSOLE("Socket(%d): Handshake step 1 completed.\n", m_index);
            // The clock starts again, so the wait for the reply has the full time-out and not just
            // the rest of the first one.
            m_stepStart = now;
            m_handshakeStep = 3;
            return 1;
        }
        // Reached with 2 as well, when the bytes arrived but were not the expected hello; only 1
        // means to keep waiting.
        if (r != 1) {
            MAIN_CONSOLE("Socket(%d): Handshake step 1 failed (format mismatch).\n", m_index);
            return 0;
        }
        if (!InTime(m_stepStart, now)) {
            MAIN_CONSOLE("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", m_index,
                         static_cast<long long>(m_stepStart), static_cast<long long>(now));
            return 0;
        }
        return 1;
    }
    if (m_handshakeStep == 3) {
        std::uint8_t reply[kHandshakeReplySize];
        const int r = ReadExact(reply, kHandshakeReplySize);
        if (r == 2) {
            const std::uint32_t w1 = Packet_Word(reply), w2 = Packet_Word(reply + 4), w3 = Packet_Word(reply + 8);
            if (w1 == kHandshakeReplyWord1 && w2 == kHandshakeReplyWord2 && w3 == kHandshakeReplySize) {
                MAIN_CONSOLE("ProcessZNRHandshakeData2 returning true %d\n", m_index);
                MAIN_CONSOLE("Socket(%d): Handshake completed.\n", m_index);
                return 2;
            }
            MAIN_CONSOLE("ProcessZNRHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", static_cast<int>(w1),
                         static_cast<int>(w2), static_cast<int>(w3));
        }
        // A complete reply with wrong words falls through to here with 2 and fails just like one
        // of the wrong length.
        if (r != 1) {
            MAIN_CONSOLE("Socket(%d): Handshake step 2 failed (format mismatch).\n", m_index);
            return 0;
        }
        if (!InTime(m_stepStart, now)) {
            MAIN_CONSOLE("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", m_index,
                         static_cast<long long>(m_stepStart), static_cast<long long>(now));
            return 0;
        }
        return 1;
    }
    return 1;
}

// Moves an asynchronous connect forward by one look per call. The TCP connect, the WebSocket
// connect and the handshake are checked in this order, so a connect that completes can begin its
// handshake in the same call. Flags are cleared when a stage ends, so that its result is not
// posted again.
void qvSocket::CheckConnect() {
    if (m_connectPending) {
        const int r = PollConnect();
        const std::int64_t now = Timing_GetMicroseconds();
        // The time counts only while the connect is undecided; one that has succeeded is accepted
        // even if it is noticed late.
        if (r == 0 && !InTime(m_connectStart, now)) {
            MAIN_CONSOLE("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_index,
                         static_cast<long long>(m_connectStart), static_cast<long long>(now));
            m_connectPending = false;
            CloseSocket();
            Network_PostConnectResult(m_index, false);
        } else if (r < 0) {
            m_connectPending = false;
            CloseSocket();
            Network_PostConnectResult(m_index, false);
        } else if (r > 0) {
            m_connectPending = false;
            // With a handshake requested, success is not reported yet: the game hears of it only
            // when the handshake has ended.
            if (m_handshakeRequested) {
                m_handshakeStep = 0;
                m_handshakePending = true;
            } else {
                Network_PostConnectResult(m_index, true);
            }
        }
    }
    if (m_wsConnecting && m_wsClient) {
        const int state = m_wsClient->GetState();
        const std::int64_t now = Timing_GetMicroseconds();
        // State 0 is still connecting, 1 is connected and 2 has failed. On the time-out and on
        // failure DestroyWebSocketClient also clears m_wsConnecting, which ends this check.
        if (state == 0 && !InTime(m_connectStart, now)) {
            MAIN_CONSOLE("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_index,
                         static_cast<long long>(m_connectStart), static_cast<long long>(now));
            DestroyWebSocketClient();
            Network_PostConnectResult(m_index, false);
        } else if (state == 1) {
            m_wsConnecting = false;
            if (m_handshakeRequested) {
                m_handshakeStep = 0;
                m_handshakePending = true;
            } else {
                Network_PostConnectResult(m_index, true);
            }
        } else if (state == 2) {
            DestroyWebSocketClient();
            Network_PostConnectResult(m_index, false);
        }
    }
    if (m_handshakePending) {
        const int r = ProcessZNRHandshake();
        if (r == 0) {
            // The handshake may run over either transport, so both are taken down before the
            // failure is reported.
            DestroyWebSocketClient();
            CloseSocket();
            m_handshakePending = false;
            Network_PostConnectResult(m_index, false);
        } else if (r == 2) {
            Network_PostConnectResult(m_index, true);
            m_handshakePending = false;
        }
    }
}
