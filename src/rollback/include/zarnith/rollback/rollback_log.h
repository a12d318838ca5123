// The rollback core's small services: environment switches, the trace log (silent unless
// "ggpo_log" is set), the consistency check that ends the process, and the relay user token.
#pragma once

#include <array>
#include <cstdint>

namespace rollback {

// An environment variable read into a 1024-byte buffer as a decimal number (atoi rules); 0 when
// the variable is not set.
std::int32_t Env_GetInt(const char* name);
// True when the variable is set and reads as a non-zero number or as "true" in any letter case.
bool Env_GetFlag(const char* name);

// printf-style trace. The first call reads "ggpo_log" and "ggpo_log_file" and takes the start
// time; each line starts with the seconds since then. Messages carry their own line ends.
void RollbackLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Tests: forgets the one-time reads so that the next message reads the environment again.
void RollbackLog_Reset();

// A broken internal invariant: logs and prints "Assertion: <text> @ <file>:<line> (pid:<pid>)"
// and ends the process with a non-zero status.
[[noreturn]] void RollbackAssert(const char* condition, const char* file, int line);

#define ROLLBACK_ASSERT(cond, text)                                \
    do {                                                           \
        if (!(cond)) ::rollback::RollbackAssert(text, __FILE__, __LINE__); \
    } while (0)

struct SUserToken {
    std::array<std::uint8_t, 16> bytes{};  // the 16 bytes in text order
    bool valid = false;                    // false when the text was refused
};

// A UUID-shaped text (36 hex digits or hyphens) as 16 bytes; refusals are printed on standard
// output.
SUserToken ParseUserToken(const char* text);

}  // namespace rollback
