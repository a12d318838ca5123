// Bounded reads of the loaded game-data file. The file is outside input: every offset, count
// and size taken from it goes through these before anything is read or written. The loader and
// every chunk reader of the other subsystems share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct SWadView {
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;  // bytes of the file; one zero byte always follows them

    bool Has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size && length <= size - offset;
    }
    std::uint32_t U32(std::uint32_t offset) const {  // caller has checked Has(offset, 4)
        std::uint32_t v;
        std::memcpy(&v, data + offset, 4);
        return v;
    }
    std::int32_t I32(std::uint32_t offset) const { return static_cast<std::int32_t>(U32(offset)); }
    void PutU32(std::uint32_t offset, std::uint32_t v) const { std::memcpy(data + offset, &v, 4); }
    std::int16_t I16(std::uint32_t offset) const {
        std::int16_t v;
        std::memcpy(&v, data + offset, 2);
        return v;
    }
    // A text by file offset: null for offset 0 or an offset outside the file. Every text ends
    // inside the file or at the zero byte kept after it.
    const char* Text(std::uint32_t offset) const {
        if (offset == 0 || offset >= size) return nullptr;
        return reinterpret_cast<const char*>(data + offset);
    }
};

// A part of the file: a chunk body, a table.
struct SWadRange {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool Contains(std::uint64_t at, std::uint64_t length) const {
        return at >= offset && length <= size && at - offset <= size - length;
    }
    std::uint64_t End() const { return std::uint64_t{offset} + size; }
};

// A cursor over one range of the file (a chunk body or an entry inside it). A read that would
// leave the range fails the reader: it returns zero from then on and keeps the first failure's
// text, so a chunk reader can read a whole record and check once. Positions are file offsets,
// as the chunk tables store them.
class CWadReader {
public:
    CWadReader(const SWadView& file, SWadRange range) : m_file(file), m_range(range), m_pos(range.offset) {
        if (!file.Has(range.offset, range.size)) Fail("range lies outside the file");
    }

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // Keeps the first failure only.
    void Fail(const std::string& text) {
        if (m_error.empty()) m_error = text.empty() ? "bad data" : text;
    }

    const SWadView& File() const { return m_file; }
    SWadRange Range() const { return m_range; }
    std::uint32_t Position() const { return m_pos; }
    std::uint64_t Left() const { return m_range.End() - m_pos; }
    // Moves to a file offset inside the range (the range's end included).
    bool Seek(std::uint64_t offset) {
        if (!Ok()) return false;
        if (offset < m_range.offset || offset > m_range.End()) {
            Fail("offset " + std::to_string(offset) + " lies outside its chunk");
            return false;
        }
        m_pos = static_cast<std::uint32_t>(offset);
        return true;
    }
    bool Skip(std::uint64_t bytes) { return Seek(std::uint64_t{m_pos} + bytes); }
    // Whether the next `bytes` bytes lie inside the range (fails the reader when they do not).
    bool Need(std::uint64_t bytes) {
        if (!Ok()) return false;
        if (bytes > Left()) {
            Fail("a record at " + std::to_string(m_pos) + " runs past the end of its chunk");
            return false;
        }
        return true;
    }

    std::uint32_t U32() { return Need(4) ? Take<std::uint32_t>() : 0; }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::uint16_t U16() { return Need(2) ? Take<std::uint16_t>() : 0; }
    std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
    std::uint8_t U8() { return Need(1) ? Take<std::uint8_t>() : 0; }
    float F32() { return Need(4) ? Take<float>() : 0.0f; }
    double F64() { return Need(8) ? Take<double>() : 0.0; }
    std::uint64_t U64() { return Need(8) ? Take<std::uint64_t>() : 0; }
    // The bytes at the position (null when they do not fit), then steps over them.
    const std::uint8_t* Bytes(std::uint64_t length) {
        if (!Need(length)) return nullptr;
        const std::uint8_t* p = m_file.data + m_pos;
        m_pos += static_cast<std::uint32_t>(length);
        return p;
    }

    // A text named by a file offset read at the position. Offset 0 gives "" when `allowNull`,
    // else fails; a text must lie in the file and end at a zero byte inside it.
    const char* Text(bool allowNull = false) { return TextAt(U32(), allowNull); }
    const char* TextAt(std::uint32_t offset, bool allowNull = false) {
        if (!Ok()) return "";
        if (offset == 0) {
            if (!allowNull) Fail("a name is missing");
            return "";
        }
        if (offset >= m_file.size || !std::memchr(m_file.data + offset, 0, m_file.size - offset)) {
            Fail("a text at " + std::to_string(offset) + " lies outside the file");
            return "";
        }
        return reinterpret_cast<const char*>(m_file.data + offset);
    }

    // A count followed by that many 32-bit file offsets ("pointer list"), each of which must
    // lie inside the range with at least `minEntry` bytes there. Offset 0 is kept when
    // `allowZero` (an absent entry). The count is checked against the bytes left first, so a
    // forged count never sizes an allocation.
    bool PointerList(std::vector<std::uint32_t>& out, std::uint32_t minEntry = 0, bool allowZero = false) {
        out.clear();
        const std::uint32_t count = U32();
        if (!Ok()) return false;
        if (std::uint64_t{count} * 4 > Left()) {
            Fail("a count of " + std::to_string(count) + " does not fit its chunk");
            return false;
        }
        out.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t at = Take<std::uint32_t>();
            if (at == 0 && allowZero) {
                out.push_back(0);
                continue;
            }
            if (!m_range.Contains(at, minEntry)) {
                Fail("entry " + std::to_string(i) + " at " + std::to_string(at) + " lies outside its chunk");
                out.clear();
                return false;
            }
            out.push_back(at);
        }
        return true;
    }

    // A chunk's entry table: a pointer list whose absent entries are 0; a refusal is copied
    // into `error`.
    bool EntryList(std::vector<std::uint32_t>& out, std::uint32_t minEntry, std::string& error) {
        if (PointerList(out, minEntry, true)) return true;
        error = Error();
        return false;
    }

    // Calls load(index, offset, why) for every present (non-zero) entry of a pointer list, in
    // order. The first entry refused (load returns false, or a read of it failed this reader)
    // ends the walk with `error` set to "<what> <index>: <why>".
    template <typename Load>
    bool EachEntry(const std::vector<std::uint32_t>& entries, const char* what, std::string& error, Load&& load) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] == 0) continue;
            std::string why;
            if (!load(static_cast<std::uint32_t>(i), entries[i], why) || !Ok()) {
                error = std::string(what) + " " + std::to_string(i) + ": " + (why.empty() ? Error() : why);
                return false;
            }
        }
        return true;
    }

    // A reader over [offset, offset + size) inside this one (fails both when it does not fit).
    CWadReader Sub(std::uint64_t offset, std::uint64_t size) {
        if (!m_range.Contains(offset, size)) {
            Fail("a record at " + std::to_string(offset) + " of " + std::to_string(size) +
                 " bytes lies outside its chunk");
            CWadReader bad(m_file, SWadRange{m_range.offset, 0});
            bad.Fail(m_error);
            return bad;
        }
        return CWadReader(m_file, SWadRange{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)});
    }
    // A reader from a file offset to the end of this range.
    CWadReader From(std::uint64_t offset) {
        return Sub(offset, offset <= m_range.End() ? m_range.End() - offset : 0);
    }

private:
    template <typename T>
    T Take() {
        T v;
        std::memcpy(&v, m_file.data + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return v;
    }

    SWadView m_file;       // the whole loaded file
    SWadRange m_range;     // the bytes this reader may read
    std::uint32_t m_pos;  // file offset of the next read
    std::string m_error;  // first failure, empty while all reads fitted
};
