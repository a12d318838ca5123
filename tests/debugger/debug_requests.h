// Debugger requests as the debugger writes them, and a reader of the replies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zarnith/debugger/debug_packet.h"
#include "zarnith/network/packet_framing.h"
#include "../world/vm/vm_test_support.h"

inline std::string Word(std::uint32_t v) {
    std::uint8_t b[4];
    Packet_PutWord(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

inline std::string Word64(std::uint64_t v) {
    return Word(static_cast<std::uint32_t>(v)) + Word(static_cast<std::uint32_t>(v >> 32));
}

// A request: the header with its length, the command, the parameter bytes.
inline std::string Request(std::uint32_t command, const std::string& parameters = "") {
    return Word(kDebugPacketMagic) + Word(kDebugPacketHeaderWord) +
           Word(static_cast<std::uint32_t>(16 + parameters.size())) + Word(command) + parameters;
}

inline std::uint32_t WordAt(const std::string& bytes, size_t at) {
    return at + 4 <= bytes.size() ? Packet_Word(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at) : 0xDEAD;
}

// A string parameter: its byte count with the NUL, the characters, the NUL.
inline std::string Text(const std::string& s) { return Word(static_cast<std::uint32_t>(s.size() + 1)) + s + std::string(1, '\0'); }

// Compiled code as the debugger sends it: the words, then the variable, function, string and
// string-reference tables.
struct Compiled {
    std::vector<std::uint32_t> words;
    std::string variables = Word(0), functions = Word(0), strings = Word(0), stringRefs = Word(0);
    std::string Bytes() const {
        std::string code;
        for (std::uint32_t w : words) code += Word(w);
        return Word(static_cast<std::uint32_t>(code.size())) + code + variables + functions + strings + stringRefs;
    }
};

inline Compiled FromSource(const std::string& source) {
    Compiled c;
    c.words = Assemble(source).words;
    return c;
}

// Reads a reply in order; past its end every word is 0xDEAD.
class ReplyReader {
public:
    explicit ReplyReader(std::string bytes, size_t at = 0) : m_bytes(std::move(bytes)), m_at(at) {}
    std::uint32_t U32() {
        const std::uint32_t v = WordAt(m_bytes, m_at);
        m_at += 4;
        return v;
    }
    std::int32_t S32() { return static_cast<std::int32_t>(U32()); }
    std::uint64_t U64() {
        const std::uint64_t low = U32();
        return low | static_cast<std::uint64_t>(U32()) << 32;
    }
    std::uint16_t U16() {
        const std::uint16_t v = m_at + 2 <= m_bytes.size()
                                    ? static_cast<std::uint16_t>(static_cast<std::uint8_t>(m_bytes[m_at]) |
                                                                 static_cast<std::uint8_t>(m_bytes[m_at + 1]) << 8)
                                    : 0xDEAD;
        m_at += 2;
        return v;
    }
    double F64() {
        const std::uint64_t bits = U64();
        double d = 0;
        std::memcpy(&d, &bits, sizeof(d));
        return d;
    }
    std::string String() {
        const std::uint32_t n = U32();
        if (n == 0 || m_at + n > m_bytes.size()) return "<bad>";
        std::string s = m_bytes.substr(m_at, n - 1);
        m_at += n;
        return s;
    }
    std::string Bytes(size_t n) {
        std::string s = m_bytes.substr(std::min(m_at, m_bytes.size()), n);
        m_at += n;
        return s;
    }
    // A number value: its kind word (0) and the f64.
    double Number() { return U32() == 0 ? F64() : -12345; }
    size_t Left() const { return m_at <= m_bytes.size() ? m_bytes.size() - m_at : 0; }

private:
    std::string m_bytes;
    size_t m_at;
};
