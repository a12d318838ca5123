/*
 * Gathers typed messages and captured output text from any thread until a caller takes them. Both
 * live in one state under one lock, and taking either empties it. Messages are queued only while
 * enabled; output is captured regardless of that switch.
 */
#include "zarnith/foundation/debug_messages.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace {

struct SDebugMessageState {
    std::mutex lock;                     // messages and output come from any thread
    bool enabled = false;                // a debugger can ask for them
    std::vector<SDebugMessage> messages; // in the order queued
    bool overflowed = false;             // a message was dropped since the last poll
    std::string output;                  // captured lines one after the other; reserved on first use
    bool outputMade = false;             // the capture buffer exists
};

SDebugMessageState& State() {
    static SDebugMessageState state;
    return state;
}

}  // namespace

void Debug_SetMessagesEnabled(bool on) {
    SDebugMessageState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.enabled = on;
    // Switching off discards whatever was queued, so re-enabling starts with an empty queue.
    if (!on) {
        s.messages.clear();
        s.overflowed = false;
    }
}

void Debug_AddMessage(std::uint16_t type, const char* format, ...) {
    SDebugMessageState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.enabled) return;
    // A full queue keeps its older messages and drops the new one, leaving only the mark for the
    // next poll.
    if (s.messages.size() >= kDebugMessageLimit) {
        s.overflowed = true;
        return;
    }
    char text[kDebugMessageChars + 2];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0) text[0] = '\0';
    // The buffer has room for one character more than the limit, so the text is cut here to at
    // most kDebugMessageChars.
    text[kDebugMessageChars] = '\0';
    s.messages.push_back(SDebugMessage{type, text});
}

std::vector<SDebugMessage> Debug_TakeMessages(bool* overflowed) {
    SDebugMessageState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (overflowed) *overflowed = s.overflowed;
    // Cleared even when the caller passed null and so never saw it.
    s.overflowed = false;
    std::vector<SDebugMessage> taken;
    taken.swap(s.messages);
    return taken;
}

void Debug_AppendOutput(const char* line) {
    if (!line) return;
    SDebugMessageState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.outputMade) {
        s.output.reserve(kDebugOutputBytes);
        s.outputMade = true;
    }
    const std::string_view text(line);
    // A line that doesn't fit is dropped whole, though a shorter one may still fit later.
    if (s.output.size() + text.size() > kDebugOutputLimit) return;
    s.output.append(text);
}

std::string Debug_TakeOutput() {
    SDebugMessageState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    std::string text;
    text.swap(s.output);
    // The swap gave the reserved buffer to the caller, so a new one is reserved for the next
    // lines.
    s.output.reserve(s.outputMade ? kDebugOutputBytes : 0);
    return text;
}

std::size_t Debug_OutputCapacity() {
    SDebugMessageState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.outputMade ? kDebugOutputBytes : 0;
}
