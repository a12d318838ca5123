/*
 * Copies or joins text into fixed-size buffers, giving the whole text or, when it does not fit,
 * empty text and false.
 */
#include "files_text.h"

#include <cstring>

// Null text counts as empty and succeeds.
bool Files_CopyInto(char* out, std::size_t outSize, const char* text) {
    if (!out || outSize == 0) return false;
    std::size_t n = text ? std::strlen(text) : 0;
    if (n + 1 > outSize) {
        out[0] = '\0';
        return false;
    }
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
    return true;
}

bool Files_JoinInto(char* out, std::size_t outSize, const char* folder, const char* rest) {
    if (!out || outSize == 0) return false;
    std::size_t a = std::strlen(folder);
    std::size_t b = std::strlen(rest);
    if (a + b + 1 > outSize) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, folder, a);
    // The extra byte is rest's terminator.
    std::memcpy(out + a, rest, b + 1);
    return true;
}
