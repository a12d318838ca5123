/*
 * Process-wide helpers: a message box that also writes to stderr, directory extraction, number
 * conversion and thin forwards to the platform. Common_SetCaptionSource has to run on the window's
 * thread before a box can open, because it records both the caption callback and the thread that
 * may show boxes.
 */
#include "zarnith/foundation/support_utils.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/platform/dialogs/desktop_dialogs.h"
#include "zarnith/platform/os.h"

namespace {
std::atomic<TCaptionSource> g_captionSource{nullptr};
// Boxes show only on the thread that owns the window: the one that set the caption source.
std::atomic<std::thread::id> g_boxThread{};
constexpr int kMessageBoxOk = 1;
}  // namespace

void Common_SetCaptionSource(TCaptionSource source) {
    g_captionSource = source;
    g_boxThread = source ? std::this_thread::get_id() : std::thread::id{};
}

int Common_ShowMessageBox(const char* text) {
    if (!text) text = "";
    const char* caption = nullptr;
    // Loading the pointer once makes the test and the call use the same value even if another
    // thread replaces the source in between.
    if (TCaptionSource source = g_captionSource.load()) caption = source();
    std::size_t len = std::strlen(text);
    const char* newline = (len && text[len - 1] == '\n') ? "" : "\n";
    if (caption && *caption)
        std::fprintf(stderr, "%s: %s%s", caption, text, newline);
    else
        std::fprintf(stderr, "%s%s", text, newline);
    std::fflush(stderr);
    // Only over the game's window: a run without one (tests, tools) never blocks on a box.
    if (g_boxThread.load() != std::this_thread::get_id() || !platform::dialogs::ParentWindowOpen()) return kMessageBoxOk;
    platform::dialogs::SDialogRequest box;
    box.kind = platform::dialogs::eDialogKind::Message;
    box.caption = caption ? caption : "";
    box.prompt = text;
    const int handle = platform::dialogs::Dialogs().Open(box, true);
    platform::dialogs::SDialogAnswer answer;
    if (handle >= 0) platform::dialogs::Dialogs().Poll(handle, &answer);
    return kMessageBoxOk;
}

// Returns a new MEM_ALLOC block. For "a/b.txt" the last separator is at index 1, so keep is 1
// ("a"), or 2 ("a/") with keepSeparator; a null path or one without a separator gives an empty
// string.
char* Support_GetDirectory(const char* path, bool keepSeparator) {
    std::size_t keep = 0;
    if (path) {
        const char* last = nullptr;
        for (const char* p = path; *p; ++p)
            if (*p == '/' || *p == '\\') last = p;
        if (last) keep = static_cast<std::size_t>(last - path) + (keepSeparator ? 1 : 0);
    }
    auto* out = static_cast<char*>(MEM_ALLOC(keep + 1));
    if (!out) return nullptr;
    if (keep) std::memcpy(out, path, keep);
    out[keep] = '\0';
    return out;
}

std::int32_t Support_SaturatedInt32(double value) {
    // NaN is the value that differs from itself. It and the out-of-range values must be handled
    // before the cast, which is undefined for them.
    if (value != value) return 0;
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::uint32_t Support_NextPowerOfTwo(std::uint32_t n) {
    // Subtracting first keeps exact powers: 8 becomes 7 and returns 8, while 5 becomes 4, fills to
    // 7 and returns 8. Zero wraps round and returns 0.
    n -= 1;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

bool Platform_NeedsVertexConversion() { return false; }

void Platform_Sleep(std::int64_t microseconds, bool /*precise*/) {
    platform::Sleep_Microseconds(microseconds);
}
