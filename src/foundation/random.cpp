/*
 * Keeps one global WELL512 random generator and draws integers and reals from it. Every draw
 * advances the shared state without a lock, so the order of calls decides the results, and a seed
 * or saved state repeats them. A separate helper narrows UTF-16 text.
 */
#include "zarnith/foundation/random.h"

#include <cstring>

#include "zarnith/foundation/memory_manager.h"

namespace {

constexpr std::uint32_t kTemperMask = 0xDA442D24u;

constexpr SRandomState Seeded(std::uint32_t seed) {
    SRandomState s{};
    std::uint32_t x = seed;
    for (std::uint32_t& word : s.state) {
        // Only the shifted value is carried on, so each word is below 65536. Seed 0 gives 38, then
        // 162.
        x = (x * 214013u + 2531011u) >> 16;
        word = x;
    }
    s.index = 0;
    s.seed = seed;
    return s;
}

// Constant-initialised, so it is valid before any dynamic initialiser runs.
constinit SRandomState g_random = Seeded(0);

}  // namespace

std::uint32_t Random_SetSeed(std::uint32_t seed) {
    g_random = Seeded(seed);
    return seed;
}

std::uint32_t Random_Next() {
    std::uint32_t* s = g_random.state;
    std::uint32_t i = g_random.index & 15u;  // a bad restored snapshot still stays in the table
    std::uint32_t a = s[i];
    std::uint32_t c = s[(i + 13) & 15u];
    std::uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = s[(i + 9) & 15u];
    c ^= c >> 11;
    a = s[i] = b ^ c;
    std::uint32_t d = a ^ ((a << 5) & kTemperMask);
    // Steps back one place, from 0 round to 15.
    i = (i + 15) & 15u;
    g_random.index = i;
    a = s[i];
    s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    return s[i];
}

std::uint32_t Random_Int(std::int32_t n) {
    // Returns without drawing, so the sequence does not advance.
    if (n == 0) return 0;
    // Negated in unsigned arithmetic so that INT32_MIN gives 2^31 instead of overflowing.
    std::uint32_t limit = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
    return Random_Next() % limit;
}

double Random_Real(double limit) {
    // For a positive limit the result lies from 0 up to but not including limit.
    return static_cast<double>(Random_Next()) * (1.0 / 4294967296.0) * limit;
}

void Random_GetState(SRandomState* out) {
    if (out) *out = g_random;
}

void Random_SetState(const SRandomState* in) {
    if (!in) return;
    g_random = *in;
}

// Keeps only the low byte of each unit, so U+0141 becomes 'A'. The caller owns the returned block.
char* Common_WideToNarrow(const char16_t* text) {
    if (!text) return nullptr;
    std::size_t n = 0;
    while (text[n]) ++n;
    char* out = static_cast<char*>(MEM_ALLOC(n + 1));
    if (!out) return nullptr;
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
    out[n] = '\0';
    return out;
}
