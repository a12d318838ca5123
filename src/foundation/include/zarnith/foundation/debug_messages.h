#pragma once
// What the game tells the remote debugger between two status polls: a queue of typed messages
// (room switches, saves, surfaces, the game's own debug messages) and, for games of the older
// format, the console output captured into a 32 KB buffer. Any subsystem may queue; the
// debugger's status poll takes both.

#include <cstdint>
#include <string>
#include <vector>

enum eDebugMessageType : std::uint16_t {
    eDebugMessage_Text = 1,     // the game's debug messages, errors and dialogs shown
    eDebugMessage_Game = 2,     // restarts, room switches, saves and loads
    eDebugMessage_Graphics = 4, // surfaces and textures
};

// Messages queued before a poll at most; later ones are dropped until it.
constexpr std::size_t kDebugMessageLimit = 4096;
// Characters a message keeps.
constexpr std::size_t kDebugMessageChars = 510;
// Bytes of the capture buffer, and the text it may hold (room is kept for the closing NUL).
constexpr std::size_t kDebugOutputBytes = 32768;
constexpr std::size_t kDebugOutputLimit = 32766;

struct SDebugMessage {
    std::uint16_t type;  // eDebugMessageType
    std::string text;
};

// Messages are kept only while a debugger can ask for them (the debug server of a game of the
// current format runs); otherwise Debug_AddMessage does nothing.
void Debug_SetMessagesEnabled(bool on);
// Queues a printf-style message cut to kDebugMessageChars characters.
void Debug_AddMessage(std::uint16_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The queued messages, emptied, and whether some were dropped since the last call.
std::vector<SDebugMessage> Debug_TakeMessages(bool* overflowed = nullptr);

// Console lines while output capture is on (the console's debugger sink): appended whole while
// they fit, else dropped. Any thread may write.
void Debug_AppendOutput(const char* line);
// The captured text, emptied; empty when nothing was captured yet.
std::string Debug_TakeOutput();
// The capture buffer's capacity once it exists (0 before).
std::size_t Debug_OutputCapacity();
