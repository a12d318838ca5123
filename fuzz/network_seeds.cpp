// Writes the seeds of the HTTP and WebSocket client fuzz targets: network_seeds HTTP-DIR WS-DIR.
// An HTTP seed is the byte that picks the request followed by a server's whole answer; a
// WebSocket seed is the byte that picks the upgrade reply (even: a right one) followed by the
// server's frames.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds the seeds in memory as byte strings and writes each to its own file, named by its place
// in its list. The HTTP answers are spelled out as literals, while WebSocket streams can be
// nested: Word makes a header field, Packet puts three of them before a payload, and Frame adds
// the wire header. Strings carry their own size throughout, so zero bytes reach the file.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One unmasked frame as a server sends it.
std::string Frame(std::uint8_t first, const std::string& payload) {
    std::string f(1, static_cast<char>(first));
    const std::size_t n = payload.size();
    // The length takes the shortest of three forms, the longer two big-endian after a marker byte:
    // 300 becomes 126, 0x01, 0x2C, and 70000 becomes 127 and eight bytes ending in 01 11 70.
    if (n < 126) {
        f += static_cast<char>(n);
    } else if (n < 65536) {
        f += static_cast<char>(126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    return f + payload;
}

// Least significant byte first, whatever the host's order: 12 becomes 0C 00 00 00.
std::string Word(std::uint32_t v) {
    std::string w(4, '\0');
    for (int i = 0; i < 4; ++i) w[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return w;
}

std::string Packet(const std::string& payload) {
    return Word(0xDEADC0DE) + Word(12) + Word(static_cast<std::uint32_t>(payload.size())) + payload;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: network_seeds HTTP-DIR WS-DIR\n");
        return 2;
    }
    const std::string http = argv[1], ws = argv[2];
    // The selector is a separate string because a literal starting with a zero byte would convert
    // to an empty one. The sixth answer announces 100000 bytes but carries 5.
    const std::vector<std::string> answers = {
        std::string(1, '\0') + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\nX-A: 2\r\n\r\nhello",
        std::string(1, '\1') + "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n",
        std::string(1, '\0') + "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.invalid/next\r\nContent-Length: 0\r\n\r\n",
        std::string(1, '\3') + "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnot",
        std::string(1, '\2') + "HTTP/1.0 200 OK\r\nSet-Cookie: a=b; Path=/\r\n\r\nto the end of the connection",
        std::string(1, '\0') + "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nshort",
        std::string(1, '\0') + "HTTP/1.1 301 Moved\r\nLocation: https://secure.invalid/\r\n\r\n",
    };
    for (std::size_t i = 0; i < answers.size(); ++i) Write(http + "/answer" + std::to_string(i), answers[i]);

    const std::string good(1, '\0');
    // The 300 and 70000 byte payloads reach both extended length forms. The second seed puts a
    // ping between fragments; the fourth announces 1000 payload bytes but brings 8 over two
    // frames; the fifth sends data after a close.
    const std::vector<std::string> frames = {
        good + Frame(0x82, Packet("binary")) + Frame(0x81, Packet("text")),
        good + Frame(0x01, Packet("frag")) + Frame(0x00, "ments") + Frame(0x89, "ping") + Frame(0x80, "!"),
        good + Frame(0x82, Packet(std::string(300, 'x'))) + Frame(0x82, Packet(std::string(70000, 'y'))),
        good + Frame(0x82, Word(0xDEADC0DE) + Word(12) + Word(1000) + "part") + Frame(0x82, "rest"),
        good + Frame(0x8A, "pong") + Frame(0x88, std::string("\x03\xE8", 2)) + Frame(0x82, Packet("after")),
        good + Frame(0x83, "unknown opcode"),
        std::string(1, '\1') + "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n",
    };
    for (std::size_t i = 0; i < frames.size(); ++i) Write(ws + "/frames" + std::to_string(i), frames[i]);
    return 0;
}
