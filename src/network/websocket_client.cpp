/*
 * Each client object runs one WebSocket connection on a worker thread of its own, over plain TCP
 * or TLS. The worker connects, does the TLS handshake for wss, sends the HTTP upgrade request and
 * checks the reply, then moves messages until it is stopped or the connection ends. Other threads
 * meet it through mutex-guarded state: an outcome to poll or wait for, a queue of messages to send
 * and a queue of messages received. The socket and TLS objects belong to the worker alone and need
 * no lock. OpenSSL is reached through a table of function pointers that must be bound before a
 * call through it.
 */
#include "zarnith/network/websocket_client.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

#include "zarnith/files/digest.h"
#include "zarnith/foundation/console.h"
#include "zarnith/network/packet_framing.h"
#include "zarnith/platform/net/posix_socket.h"
#include "zarnith/platform/shared_library.h"

namespace {

// OpenSSL is loaded by soname on the first WebSocket, never at start: a game without them does not
// pay for loading it. The headers give the types; the sonames carry the version they describe.
#define ZARNITH_SSL_SONAME(name, version) "lib" #name ".so." ZARNITH_SSL_SONAME_VERSION(version)
// The second macro level lets OPENSSL_SHLIB_VERSION expand to its value before # turns it into
// text. With the value 3, the name ssl gives "libssl.so.3"; a single level would give the macro's
// name instead.
#define ZARNITH_SSL_SONAME_VERSION(version) #version

// Each list is expanded twice, once into the fields of SOpenSslApi and once into the symbol table
// BindOpenSsl looks up, so the two cannot drift apart. A function must stand in the list of the
// library that exports it.
#define ZARNITH_CRYPTO_FUNCTIONS(X)                                                                \
    X(RAND_bytes) X(BIO_new) X(BIO_s_mem) X(BIO_free) X(BIO_read) X(BIO_write) X(ERR_clear_error) \
    X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_verify_cert_error_string)
// SSL_CTX_ctrl and SSL_ctrl are listed because the minimum-version and host-name setters are
// header macros over them, not exported functions.
#define ZARNITH_SSL_FUNCTIONS(X)                                                                        \
    X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_CTX_set_default_verify_paths) \
    X(SSL_CTX_set_verify) X(SSL_new) X(SSL_free) X(SSL_set_bio) X(SSL_get0_param) X(SSL_ctrl) X(SSL_set1_host) \
    X(SSL_set_connect_state) X(SSL_do_handshake) X(SSL_get_error) X(SSL_get_verify_result) X(SSL_write)      \
    X(SSL_read) X(SSL_pending)

// Every OpenSSL function the client calls, under its own name.
struct SOpenSslApi {
    ZARNITH_CRYPTO_FUNCTIONS(ZARNITH_LIBRARY_FIELD)
    ZARNITH_SSL_FUNCTIONS(ZARNITH_LIBRARY_FIELD)
};

// The table, bound on the first WebSocket (and again after a test names another libssl).
platform::SSharedLibraryOnce& g_openSsl = *new platform::SSharedLibraryOnce;  // never destroyed: sockets may close during exit
SOpenSslApi g_openSslApi;                                                    // complete when bound
const SOpenSslApi& ossl = g_openSslApi;

// Binds both libraries once; false (with one line naming the missing one, the first time) when
// either is missing.
bool BindOpenSsl() {
    return g_openSsl.Ensure(
        [](std::string* why) {
            SOpenSslApi& api = g_openSslApi;
            const platform::SSharedLibrarySymbol crypto[] = {ZARNITH_CRYPTO_FUNCTIONS(ZARNITH_LIBRARY_SLOT)};
            const platform::SSharedLibrarySymbol ssl[] = {ZARNITH_SSL_FUNCTIONS(ZARNITH_LIBRARY_SLOT)};
            // A test can replace only the libssl name; libcrypto is always looked for under the
            // version of the headers.
            const char* sslName =
                g_openSsl.testSoname ? g_openSsl.testSoname : ZARNITH_SSL_SONAME(ssl, OPENSSL_SHLIB_VERSION);
            // The && stops at the first library that fails, so the reason in why belongs to that
            // one.
            return platform::SharedLibrary_Bind(ZARNITH_SSL_SONAME(crypto, OPENSSL_SHLIB_VERSION), crypto,
                                                std::size(crypto), why) &&
                   platform::SharedLibrary_Bind(sslName, ssl, std::size(ssl), why);
        },
        [](const std::string& why) { MAIN_CONSOLE("WebSockets cannot use TLS or strong keys: %s\n", why.c_str()); });
}

using Clock = std::chrono::steady_clock;

// The worker wakes this often to send what was queued and to see whether it must stop.
constexpr int kWorkerTickMs = 10;
// A reply head longer than this is not a WebSocket server's.
constexpr std::size_t kMaxReplyHead = 16384;
constexpr std::size_t kReadChunk = 16384;

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    std::size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return text.substr(a, b - a);
}

// Masking keys and the upgrade key must be unpredictable, so they come from the system's
// random source through OpenSSL, never from the clock.
void RandomBytes(std::uint8_t* out, int count) {
    if (!BindOpenSsl() || ossl.RAND_bytes(out, count) != 1) {
        // Without a random source the frames still go out; the keys only lose their strength.
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(Clock::now().time_since_epoch().count() >> (i % 8));
    }
}

bool IsDottedAddress(const std::string& host) {
    std::uint32_t ignored = 0;
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); }) &&
           Net_ResolveIPv4(host.c_str(), &ignored);
}

}  // namespace

void WebSocket_TestSetTlsLibrary(const char* sslSoname) { g_openSsl.Forget(sslSoname); }

// Splits the text into security, host, port and path, filling a local copy so that *url changes
// only on success. The error text is set up front, so each early return already carries it, and it
// is cleared at the end. With secureByDefault set, "host:8443/chat" gives a secure URL with host
// "host", port 8443 and path "/chat". Null text counts as empty and fails for want of a host.
bool WebSocketUrl_Parse(const char* text, bool secureByDefault, SWebSocketUrl* url, std::string* error) {
    const std::string s = text ? text : "";
    *error = "Invalid WebSocket URL '" + s + "'";
    SWebSocketUrl out;
    out.secure = secureByDefault;
    std::size_t at = 0;
    if (s.size() >= 3) {
        const std::size_t colon = s.find("://");
        if (colon != std::string::npos) {
            const std::string scheme = s.substr(0, colon);
            if (scheme == "ws") out.secure = false;
            else if (scheme == "wss") out.secure = true;
            else return false;
            // Starts right after the colon and skips every slash, however many there are.
            at = colon + 1;
            while (at < s.size() && s[at] == '/') ++at;
        }
    }
    std::size_t end = at;
    while (end < s.size() && s[end] != ':' && s[end] != '/') ++end;
    if (end == at) return false;
    out.host = s.substr(at, end - at);
    at = end;
    // The scheme's usual port stands unless an explicit one follows, so this must come after the
    // scheme is known.
    out.port = out.secure ? 443 : 80;
    if (at < s.size() && s[at] == ':') {
        ++at;
        if (at >= s.size() || !std::isdigit(static_cast<unsigned char>(s[at]))) return false;
        long port = 0;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
            port = port * 10 + (s[at] - '0');
            // Checking after each digit also keeps the number from overflowing: it can reach at
            // most 655359 before it is refused.
            if (port > 65535) return false;
            ++at;
        }
        out.port = static_cast<std::int32_t>(port);
    }
    if (at < s.size()) {
        // Only a path may follow the host and port, so "host:80x" is refused. Without a path,
        // out.path keeps the default of its struct.
        if (s[at] != '/') return false;
        out.path = s.substr(at);
    }
    *url = out;
    error->clear();
    return true;
}

// The key must be the same one later given to WebSocket_CheckUpgradeReply, which derives the
// expected answer from it. The Host header names the port only when it is not the scheme's
// default: secure port 443 gives "host", 8443 gives "host:8443".
std::string WebSocket_UpgradeRequest(const SWebSocketUrl& url, const std::string& key, const std::string& protocol) {
    std::string host = url.host;
    if (url.port != (url.secure ? 443 : 80)) {
        host += ':';
        host += std::to_string(url.port);
    }
    std::string request = "GET " + url.path + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Zarnith\r\n";
    if (!protocol.empty()) request += "Sec-WebSocket-Protocol: " + protocol + "\r\n";
    return request + "\r\n";
}

// Meant to be called again with all bytes gathered so far, until the blank line that ends the head
// is found. *used is set only then; it counts the head with its blank line, and whatever lies
// beyond it is already WebSocket frames. A head that does not end within kMaxReplyHead bytes is
// refused with status 0.
eUpgradeReply WebSocket_CheckUpgradeReply(const std::uint8_t* data, std::size_t length, const std::string& key,
                                          std::size_t* used, int* status) {
    *status = 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), std::min(length, kMaxReplyHead));
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return length >= kMaxReplyHead ? eUpgradeReply_BadStatus : eUpgradeReply_NeedMore;
    *used = headEnd + 4;
    // The closing blank line is cut off, so the last header has no line end after it. The header
    // loop relies on this: a search that finds nothing marks the last line, which is still read
    // before the loop ends.
    const std::string_view head = bytes.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, lineEnd);
    // "HTTP/1.x NNN reason"
    if (statusLine.size() >= 12 && statusLine.substr(0, 5) == "HTTP/" && statusLine.find(' ') == 8) {
        // The three digits sit at positions 9 to 11, after "HTTP/1.1 ". For 101 the code grows 1,
        // 10, 101; anything but a digit resets it to 0, which is refused below.
        int code = 0;
        for (std::size_t i = 9; i < 12; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(statusLine[i]))) {
                code = 0;
                break;
            }
            code = code * 10 + (statusLine[i] - '0');
        }
        *status = code;
    }
    if (*status != 101) return eUpgradeReply_BadStatus;
    bool upgrade = false, connection = false, accept = false;
    const std::string expected = WebSocket_AcceptKey(key);
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line(head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start));
        const std::size_t colon = line.find(':');
        // A line without a colon is passed over and does not fail the reply.
        if (colon == std::string::npos) continue;
        // Header names of a reply are matched without regard to case, as HTTP wants.
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        // Upgrade must be exactly "websocket", but Connection may be a list such as "keep-alive,
        // Upgrade", so it is searched. The accept value is Base64, where case matters, and is
        // compared unchanged.
        if (name == "upgrade") upgrade = Lower(value) == "websocket";
        else if (name == "connection") connection = Lower(value).find("upgrade") != std::string::npos;
        else if (name == "sec-websocket-accept") accept = value == expected;
    }
    return upgrade && connection && accept ? eUpgradeReply_Accepted : eUpgradeReply_BadAccept;
}

// The byte stream under the frames: the TCP socket, with TLS in memory buffers over it for wss
// (so every byte still goes through the socket layer's sends, which never raise SIGPIPE).
class WebSocketClient::Transport {
public:
    explicit Transport(const std::atomic<bool>& stop) : m_stop(stop) {}
    ~Transport() {
        // These pointers are set only after StartTls has bound the library, so the calls through
        // ossl have a function behind them.
        if (m_ssl) ossl.SSL_free(m_ssl);  // frees both memory buffers too
        if (m_context) ossl.SSL_CTX_free(m_context);
        Net_Close(m_socket);
    }
    // The destructor releases raw handles, so a copy would release them twice.
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // TCP connect; 0 or the error.
    int Connect(const SWebSocketUrl& url, Clock::time_point deadline) {
        std::uint32_t address = 0;
        if (!Net_ResolveIPv4(url.host.c_str(), &address)) return kNetErrorResolve;
        m_socket = Net_CreateStream();
        if (m_socket == kNetInvalidSocket) return Net_LastError();
        Net_SetNoDelay(m_socket);
        // Must come before the connect, which would otherwise block and leave the loop below no
        // chance to notice a stop request or the deadline.
        Net_SetNonBlocking(m_socket);
        if (Net_Connect(m_socket, address, url.port) == kNetConnectFailed) return Net_LastError();
        for (;;) {
            if (m_stop || Clock::now() >= deadline) return ETIMEDOUT;
            const int ready = Net_WaitReadyForConnect(m_socket, kWorkerTickMs);
            if (ready < 0) return Net_LastError();
            if (ready == 0) continue;
            // Ready does not mean connected: a refused connection becomes ready too, and only the
            // socket's pending error tells them apart.
            return Net_PendingError(m_socket);
        }
    }

    // The TLS handshake with the peer verified against the trust store (SSL_CERT_FILE and
    // SSL_CERT_DIR honoured) and its certificate matched to the host; 0 or the verify result
    // (-1 when the failure had none).
    long StartTls(const std::string& host, Clock::time_point deadline) {
        if (!BindOpenSsl()) return -1;
        m_context = ossl.SSL_CTX_new(ossl.TLS_client_method());
        if (!m_context) return -1;
        ossl.SSL_CTX_ctrl(m_context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
        ossl.SSL_CTX_set_default_verify_paths(m_context);
        // Without this a client handshake completes even when the certificate does not verify.
        ossl.SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        m_ssl = ossl.SSL_new(m_context);
        if (!m_ssl) return -1;
        BIO* in = ossl.BIO_new(ossl.BIO_s_mem());
        BIO* out = ossl.BIO_new(ossl.BIO_s_mem());
        // Until SSL_set_bio takes them over, the buffers belong to this method. BIO_free accepts
        // null, so both can be passed whichever one failed.
        if (!in || !out) {
            ossl.BIO_free(in);
            ossl.BIO_free(out);
            return -1;
        }
        ossl.SSL_set_bio(m_ssl, in, out);
        m_in = in;
        m_out = out;
        // A certificate is matched to an address through its IP entries, and the server name
        // extension does not allow literal addresses. For a name both calls are needed: SSL_ctrl
        // tells the server which certificate is wanted, and SSL_set1_host makes verification check
        // that the certificate names this host.
        if (IsDottedAddress(host)) {
            ossl.X509_VERIFY_PARAM_set1_ip_asc(ossl.SSL_get0_param(m_ssl), host.c_str());
        } else {
            ossl.SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                          const_cast<char*>(host.c_str()));
            ossl.SSL_set1_host(m_ssl, host.c_str());
        }
        ossl.SSL_set_connect_state(m_ssl);
        for (;;) {
            const int rc = ossl.SSL_do_handshake(m_ssl);
            // TLS only writes into the memory buffer, so its output must be sent before waiting:
            // the server answers nothing until the first message reaches it. Flushing before the
            // result is examined also lets an alert about a failed handshake go out.
            if (!Flush()) return -1;
            if (rc == 1) return 0;
            if (ossl.SSL_get_error(m_ssl, rc) != SSL_ERROR_WANT_READ) {
                const long verify = ossl.SSL_get_verify_result(m_ssl);
                // The error queue belongs to the thread and SSL_get_error consults it, so an entry
                // left behind could spoil the verdict on a later call.
                ossl.ERR_clear_error();
                return verify != X509_V_OK ? verify : -1;
            }
            if (!FillFromSocket(deadline)) return -1;
        }
    }

    // Sends every byte; false when the connection failed or the worker must stop.
    bool Write(const std::uint8_t* data, std::size_t length) {
        if (!m_ssl) return SendRaw(data, length);
        // SSL_write can return 0 for an empty write, which the test below would take for a
        // failure.
        if (length == 0) return true;
        if (ossl.SSL_write(m_ssl, data, static_cast<int>(length)) <= 0) {
            ossl.ERR_clear_error();
            return false;
        }
        return Flush();
    }

    // What can be read without waiting: a count, 0 for nothing yet, -1 when the peer has gone.
    long Read(std::uint8_t* data, std::size_t size) {
        if (!m_ssl) {
            const long n = Net_ReceiveNow(m_socket, data, static_cast<long>(size));
            if (n > 0) return n;
            // The socket's results are turned round for the callers: a receive of 0 means the peer
            // closed and becomes -1, while "would block" becomes 0.
            if (n < 0 && Net_WouldBlock(Net_LastError())) return 0;
            return -1;
        }
        // Feeds TLS until it yields data or the socket runs dry. One receive may bring only part
        // of a TLS record, so SSL_read is tried again after each chunk, and 0 is returned only
        // when the socket has nothing more for now.
        for (;;) {
            const int n = ossl.SSL_read(m_ssl, data, static_cast<int>(size));
            if (n > 0) return n;
            const int error = ossl.SSL_get_error(m_ssl, n);
            // Reading can make TLS produce output of its own, such as an alert or a key update,
            // which has to be sent from here.
            if (!Flush()) return -1;
            if (error != SSL_ERROR_WANT_READ) {
                ossl.ERR_clear_error();
                return -1;
            }
            std::uint8_t raw[kReadChunk];
            const long got = Net_ReceiveNow(m_socket, raw, sizeof raw);
            if (got == 0 || (got < 0 && !Net_WouldBlock(Net_LastError()))) return -1;
            if (got < 0) return 0;
            ossl.BIO_write(m_in, raw, static_cast<int>(got));
        }
    }

    // Waits up to the time for something to read: true when there may be.
    bool Wait(int milliseconds) {
        // Bytes TLS has already decrypted no longer show on the socket, so waiting there would
        // delay data that is ready now.
        if (m_ssl && ossl.SSL_pending(m_ssl) > 0) return true;
        return Net_WaitReadable(m_socket, milliseconds) != 0;
    }

private:
    bool SendRaw(const std::uint8_t* data, std::size_t length) {
        std::size_t sent = 0;
        // A send may take only part of the data, so the loop advances by what was accepted and
        // waits in short ticks when the socket is full.
        while (sent < length) {
            const long n = Net_Send(m_socket, data + sent, static_cast<long>(length - sent));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && !Net_WouldBlock(Net_LastError())) return false;
            // The stop request is looked at only when the socket accepts nothing. That lets the
            // closing frame Pump sends after a stop still go out when there is room for it.
            if (m_stop) return false;
            if (Net_WaitWritable(m_socket, kWorkerTickMs) < 0) return false;
        }
        return true;
    }

    // Moves what TLS wrote to the socket.
    bool Flush() {
        // Empties the buffer a chunk at a time: 40000 bytes go out as 16384, 16384 and 7232. A
        // chunk that fails to send has already left the buffer, so the TLS stream cannot go on,
        // and the callers treat false as the end of the connection.
        std::uint8_t chunk[kReadChunk];
        for (;;) {
            const int n = ossl.BIO_read(m_out, chunk, sizeof chunk);
            if (n <= 0) return true;
            if (!SendRaw(chunk, static_cast<std::size_t>(n))) return false;
        }
    }

    // Waits for bytes of the TLS handshake and hands them to TLS.
    bool FillFromSocket(Clock::time_point deadline) {
        for (;;) {
            if (m_stop || Clock::now() >= deadline) return false;
            // Any result but 0 goes on to the receive, which then reports what happened, an error
            // included.
            if (Net_WaitReadable(m_socket, kWorkerTickMs) == 0) continue;
            std::uint8_t raw[kReadChunk];
            const long got = Net_ReceiveNow(m_socket, raw, sizeof raw);
            if (got > 0) {
                ossl.BIO_write(m_in, raw, static_cast<int>(got));
                return true;
            }
            // A socket reported ready may still have nothing to give; that case waits again, while
            // a close or a real error ends the handshake.
            if (got == 0 || !Net_WouldBlock(Net_LastError())) return false;
        }
    }

    // A reference is enough because the transport is a local of Run, and the client's destructor
    // joins that thread before its members go away.
    const std::atomic<bool>& m_stop;  // the client's stop request
    TNetSocket m_socket = kNetInvalidSocket;
    SSL_CTX* m_context = nullptr;  // wss only
    SSL* m_ssl = nullptr;          // wss only
    BIO* m_in = nullptr;           // bytes from the socket for TLS (owned by m_ssl)
    BIO* m_out = nullptr;          // bytes from TLS for the socket (owned by m_ssl)
};

WebSocketClient::WebSocketClient(int socketIndex, const SWebSocketUrl& url, const std::string& protocol,
                                 int timeoutMs)
    : m_index(socketIndex), m_url(url), m_protocol(protocol), m_timeoutMs(timeoutMs < 0 ? 0 : timeoutMs) {
    // The thread starts in the body, when every member Run uses has been constructed. A timeout of
    // zero or less puts the deadline at the start, so the connect wait gives up at once with
    // ETIMEDOUT.
    try {
        m_worker = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        MAIN_CONSOLE("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_index,
                     static_cast<unsigned>(e.code().value()));
        // No worker will ever report a result, so the failure is recorded here; otherwise
        // WaitForConnection with a negative time would never return.
        SetOutcome(false);
    }
}

WebSocketClient::~WebSocketClient() {
    // The flag must be set before the join, since the worker's wait loops end by seeing it.
    // Messages still waiting in the send queue then are dropped.
    m_stop = true;
    if (m_worker.joinable()) m_worker.join();
}

// Gives 0 while connecting, 1 once connected and 2 when that failed. It stays 1 after an
// established connection is lost; IsClosed tells that.
int WebSocketClient::GetState() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_connected ? 1 : m_failed ? 2 : 0;
}

// A negative time waits without limit; otherwise 0 comes back if the outcome is still open when
// the time is up. The predicate covers both spurious wakeups and an outcome set before the wait
// began.
int WebSocketClient::WaitForConnection(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_stateLock);
    const auto done = [this] { return m_connected || m_failed; };
    if (milliseconds < 0) m_stateChanged.wait(lock, done);
    else m_stateChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), done);
    return m_connected ? 1 : m_failed ? 2 : 0;
}

// True means queued, not sent: the worker picks the message up on a later pass of its loop. The
// bytes are copied, so the caller may reuse its buffer at once.
bool WebSocketClient::Send(const void* data, std::size_t length, bool text) {
    if (GetState() != 1) return false;
    if (IsClosed()) {
        MAIN_CONSOLE("Attempted to send packet on closed WebSocket\n");
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_sendQueue.push_back(SSendEntry{std::vector<std::uint8_t>(bytes, bytes + length), text});
    return true;
}

// The pointer handed out refers to m_current and holds until the next successful Receive or the
// client's end. Messages queued before the connection closed can still be fetched afterwards,
// since m_closed is not consulted.
bool WebSocketClient::Receive(const std::uint8_t** data, std::size_t* length, bool* text) {
    if (GetState() != 1) return false;
    std::lock_guard<std::mutex> lock(m_receiveLock);
    if (m_messages.empty()) return false;
    m_current = std::move(m_messages.front());
    m_messages.pop_front();
    // Keeps the count in step with the queue; once it falls below the cap, the worker reads from
    // the socket again.
    m_queuedBytes -= m_current.data.size();
    *data = m_current.data.data();
    *length = m_current.data.size();
    *text = m_current.text;
    return true;
}

bool WebSocketClient::IsClosed() {
    std::lock_guard<std::mutex> lock(m_receiveLock);
    return m_closed;
}

void WebSocketClient::SetOutcome(bool connected) {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_connecting = false;
        (connected ? m_connected : m_failed) = true;
    }
    // Notifying after the lock is released lets a woken thread take the mutex without waiting for
    // this one.
    m_stateChanged.notify_all();
}

void WebSocketClient::MarkClosed() {
    std::lock_guard<std::mutex> lock(m_receiveLock);
    if (!m_closed) MAIN_CONSOLE("Socket(%d) - Lost connection to %s\n", m_index, m_url.host.c_str());
    m_closed = true;
}

void WebSocketClient::Run() {
    // As a local, the transport closes the socket and frees TLS on the worker when the connection
    // is over, whatever ended it.
    Transport transport(m_stop);
    if (!Open(transport)) {
        if (!m_stop) MAIN_CONSOLE("Socket(%d): WebSocket connection failed\n", m_index);
        SetOutcome(false);
    }
}

// One deadline covers the TCP connect, the TLS handshake and the wait for the reply. On success
// this returns only after Pump has finished, so true means the connection was once established,
// not that it still is.
bool WebSocketClient::Open(Transport& transport) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    const int error = transport.Connect(m_url, deadline);
    if (error != 0) {
        if (const char* text = error == kNetErrorResolve ? Net_ErrorText(error) : nullptr) MAIN_CONSOLE("%s", text);
        MAIN_CONSOLE("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_index,
                     static_cast<unsigned>(error));
        return false;
    }
    if (m_url.secure) {
        const long verify = transport.StartTls(m_url.host, deadline);
        if (verify != 0) {
            // Only a positive result is a certificate verdict with a text of its own; -1 stands
            // for other failures.
            if (verify > 0)
                MAIN_CONSOLE("Socket(%d): Certificate of %s refused: %s\n", m_index, m_url.host.c_str(),
                             ossl.X509_verify_cert_error_string(verify));
            MAIN_CONSOLE("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_index,
                         static_cast<unsigned>(verify));
            return false;
        }
    }
    // 16 bytes become 24 Base64 characters, which fit the key buffer with room for the terminator.
    std::uint8_t nonce[16];
    RandomBytes(nonce, sizeof nonce);
    char key[32];
    Base64_Encode(nonce, sizeof nonce, key, sizeof key);
    const std::string request = WebSocket_UpgradeRequest(m_url, key, m_protocol);
    if (!transport.Write(reinterpret_cast<const std::uint8_t*>(request.data()), request.size())) {
        MAIN_CONSOLE("Socket(%d): Error opening WebSocket connection (error code %u)\n", m_index,
                     static_cast<unsigned>(Net_LastError()));
        return false;
    }
    // The reply may arrive in pieces, so they are gathered here and the whole is checked again
    // after each one.
    std::vector<std::uint8_t> reply;
    for (;;) {
        if (m_stop || Clock::now() >= deadline) {
            if (!m_stop) MAIN_CONSOLE("Socket(%d): Bad response (error code %u)\n", m_index, static_cast<unsigned>(ETIMEDOUT));
            return false;
        }
        std::uint8_t chunk[kReadChunk];
        const long n = transport.Read(chunk, sizeof chunk);
        if (n < 0) {
            MAIN_CONSOLE("Socket(%d): Bad response (error code %u)\n", m_index, static_cast<unsigned>(ECONNRESET));
            return false;
        }
        if (n == 0) {
            transport.Wait(kWorkerTickMs);
            continue;
        }
        reply.insert(reply.end(), chunk, chunk + n);
        std::size_t used = 0;
        int status = 0;
        const eUpgradeReply r = WebSocket_CheckUpgradeReply(reply.data(), reply.size(), key, &used, &status);
        if (r == eUpgradeReply_NeedMore) continue;
        if (r == eUpgradeReply_BadStatus) {
            MAIN_CONSOLE("Socket(%d): Bad response (error code %u)\n", m_index, static_cast<unsigned>(status));
            return false;
        }
        if (r == eUpgradeReply_BadAccept) {
            MAIN_CONSOLE("Socket(%d): WebSocket upgrade failed (error code %u)\n", m_index, static_cast<unsigned>(status));
            return false;
        }
        MAIN_CONSOLE("Socket(%d): WebSocket connection established\n", m_index);
        // Must come before Pump, which runs as long as the connection does and would keep waiting
        // callers from learning of the success.
        SetOutcome(true);
        // Bytes after the head are the server's first frames and would be lost if dropped here:
        // with 150 bytes received and a head of 129, the last 21 go to Pump.
        Pump(transport, std::vector<std::uint8_t>(reply.begin() + static_cast<std::ptrdiff_t>(used), reply.end()));
        return true;
    }
}

// Each pass sends what is queued, stops short if too much is undelivered, reads what is there and
// parses it. It ends by a return when the connection is over, or by m_stop, which leads to the
// goodbye at the bottom.
void WebSocketClient::Pump(Transport& transport, std::vector<std::uint8_t> early) {
    CWebSocketReader reader(kMaxPacketSize);
    reader.Add(early.data(), early.size());
    std::vector<std::uint8_t> frame;
    std::uint8_t mask[4];
    // The protocol wants every client frame masked with a fresh key, so one is drawn per frame.
    const auto sendFrame = [&](std::uint8_t opcode, const std::uint8_t* data, std::size_t length) {
        frame.clear();
        RandomBytes(mask, 4);
        WebSocket_WriteFrame(&frame, opcode, data, length, mask);
        return transport.Write(frame.data(), frame.size());
    };
    std::vector<std::uint8_t> chunk(kReadChunk);
    // True while the reader may hold bytes not yet parsed. Early bytes count, or a message that
    // came with the upgrade reply would sit there until the server sent more.
    bool fresh = !early.empty();
    while (!m_stop) {
        std::deque<SSendEntry> out;
        {
            std::lock_guard<std::mutex> lock(m_sendLock);
            // Swapping holds the lock only briefly, so a thread calling Send does not wait for
            // network writes.
            out.swap(m_sendQueue);
        }
        for (const SSendEntry& entry : out) {
            if (!sendFrame(entry.text ? eWSOp_Text : eWSOp_Binary, entry.bytes.data(), entry.bytes.size())) {
                MAIN_CONSOLE("WinHttpWebSocketSend: %u\n", static_cast<unsigned>(Net_LastError()));
                MarkClosed();
                return;
            }
        }
        bool full;
        {
            std::lock_guard<std::mutex> lock(m_receiveLock);
            // While the application is this far behind, nothing is read and TCP itself slows the
            // server down; sending goes on. The check comes before the read, so the queue can pass
            // the cap by what one read completes.
            full = m_queuedBytes >= kWebSocketQueuedCap;
        }
        if (full) {
            // A plain sleep, because Wait would return at once with unread data on the socket and
            // the loop would spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(kWorkerTickMs));
            continue;
        }
        const long n = transport.Read(chunk.data(), chunk.size());
        if (n < 0) {
            MarkClosed();
            return;
        }
        if (n > 0) {
            reader.Add(chunk.data(), static_cast<std::size_t>(n));
            fresh = true;
        }
        if (!fresh) {
            transport.Wait(kWorkerTickMs);
            continue;
        }
        fresh = false;
        // One read can complete several messages, so parsing goes on until the reader asks for
        // more bytes.
        for (;;) {
            SWebSocketMessage message;
            std::vector<std::uint8_t> pongs;
            std::uint8_t pongMask[4];
            RandomBytes(pongMask, 4);
            const eWebSocketRead r = reader.Next(&message, &pongs, pongMask);
            // Replies to pings are sent whatever the result was, before the branches below can
            // leave the loop.
            if (!pongs.empty() && !transport.Write(pongs.data(), pongs.size())) {
                MarkClosed();
                return;
            }
            if (r == eWSRead_NeedMore) break;
            if (r == eWSRead_Message) {
                std::lock_guard<std::mutex> lock(m_receiveLock);
                m_queuedBytes += message.data.size();
                m_messages.push_back(std::move(message));
                continue;
            }
            if (r == eWSRead_Closed) {
                // Answer the close with the same status, as the protocol asks, then end.
                std::uint8_t code[2] = {static_cast<std::uint8_t>(reader.closeCode >> 8),
                                        static_cast<std::uint8_t>(reader.closeCode)};
                // The status goes high byte first: 1000 is 0x03E8, sent as 0x03, 0xE8. A negative
                // closeCode gives a close frame with no status.
                sendFrame(eWSOp_Close, code, reader.closeCode >= 0 ? 2 : 0);
            } else if (r == eWSRead_Unknown) {
                // An unknown opcode is only reported; parsing goes on with what follows.
                MAIN_CONSOLE("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_index,
                             reader.unknownHeader & 0x0F, reader.unknownHeader,
                             static_cast<int>(reader.unknownRemaining));
                continue;
            } else {
                MAIN_CONSOLE("Socket(%d): WebSocket message larger than %u bytes, closing the connection\n", m_index,
                             static_cast<unsigned>(kMaxPacketSize));
            }
            MarkClosed();
            return;
        }
    }
    // Stopped by the socket's end: say goodbye (1000, normal closure) unless the server left.
    if (!IsClosed()) {
        // Only a stop request leads here, as the other exits return, so MarkClosed is not called
        // and no lost connection is reported.
        const std::uint8_t normal[2] = {0x03, 0xE8};
        sendFrame(eWSOp_Close, normal, 2);
    }
}
