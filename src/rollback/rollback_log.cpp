#include "zarnith/rollback/rollback_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "zarnith/platform/file_system.h"
#include "zarnith/platform/os.h"
#include "zarnith/platform/process.h"

namespace rollback {

namespace {

// The log's one-time reads and its file; they live for the whole process.
struct SLogState {
    std::once_flag once;            // guards the one-time reads below
    bool enabled = false;           // "ggpo_log" was set
    bool toFile = false;            // "ggpo_log_file" was set
    std::uint32_t startMs = 0;      // the millisecond clock at the first message
    std::FILE* file = nullptr;      // "log-<pid>.log", once opened; never closed
};

std::unique_ptr<SLogState> g_log = std::make_unique<SLogState>();

bool ReadEnv(const char* name, char* buffer, std::size_t size) {
    const char* value = platform::Env_Get(name);
    if (!value) return false;
    std::snprintf(buffer, size, "%s", value);
    return true;
}

void ReadSwitches() {
    g_log->enabled = Env_GetFlag("ggpo_log");
    g_log->toFile = Env_GetFlag("ggpo_log_file");
    g_log->startMs = platform::Clock_Milliseconds();
}

}  // namespace

std::int32_t Env_GetInt(const char* name) {
    char buffer[1024];
    if (!ReadEnv(name, buffer, sizeof buffer)) return 0;
    return std::atoi(buffer);
}

bool Env_GetFlag(const char* name) {
    char buffer[1024];
    if (!ReadEnv(name, buffer, sizeof buffer)) return false;
    return std::atoi(buffer) != 0 || strcasecmp(buffer, "true") == 0;
}

void RollbackLog_Reset() {
    // A once_flag cannot rearm: the record is replaced.
    if (g_log->file) std::fclose(g_log->file);
    g_log = std::make_unique<SLogState>();
}

void RollbackLog(const char* format, ...) {
    SLogState& log = *g_log;
    std::call_once(log.once, ReadSwitches);
    if (!log.enabled) return;
    if (log.toFile && !log.file) {
        char name[64];
        std::snprintf(name, sizeof name, "log-%d.log", platform::Process_GetId());
        log.file = std::fopen(name, "w");
    }
    std::FILE* out = log.file ? log.file : stdout;
    const std::uint32_t elapsed = platform::Clock_Milliseconds() - log.startMs;
    std::fprintf(out, "%u.%03u : ", elapsed / 1000, elapsed % 1000);
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    if (log.file) std::fflush(log.file);
}

void RollbackAssert(const char* condition, const char* file, int line) {
    char text[1024];
    std::snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", condition, file, line,
                  platform::Process_GetId());
    RollbackLog("%s\n\n\n\n", text);
    // The process ends here, so the report goes to standard error rather than to a dialog.
    std::fprintf(stderr, "GGPO Assertion Failed: %s\n", text);
    std::fflush(nullptr);
    std::quick_exit(1);
}

SUserToken ParseUserToken(const char* text) {
    SUserToken token;
    const std::size_t length = std::strlen(text);
    bool shapeOk = length == 36;
    for (std::size_t i = 0; shapeOk && i < length; ++i) {
        const char c = text[i];
        shapeOk = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    if (!shapeOk) {
        std::printf("User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: %s\n", text);
        return token;
    }
    int count = 0;   // complete bytes read
    int high = -1;   // the first digit of a pair, while waiting for the second
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '-') continue;
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = digit;
            continue;
        }
        if (count < 16) token.bytes[count] = static_cast<std::uint8_t>(high << 4 | digit);
        ++count;
        high = -1;
    }
    if (count != 16) {
        std::printf("User token should be a valid UUID string. Wrong format: %s\n", text);
        token.bytes.fill(0);
        return token;
    }
    token.valid = true;
    return token;
}

}  // namespace rollback
