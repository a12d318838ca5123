// Bounded reads of the loaded game-data file. The file is outside input: every offset, count
// and size taken from it goes through these before anything is read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct WadView {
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
struct WadRange {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool Contains(std::uint64_t at, std::uint64_t length) const {
        return at >= offset && length <= size && at - offset <= size - length;
    }
};
