// The audio debug table: one row per mixer source that has played (white playing, yellow paused,
// red stopped) with its buffers, counters, gain, buffer name and play position, and a bar per
// queued buffer with a marker at the play position. It draws through the debug font's functions,
// which the frame-end overlay hands in (colours are 0xAABBGGRR).
#pragma once

#include <cstdint>

struct SAudioDebugDraw {
    void (*printOutlined)(int x, int y, std::uint32_t outline, std::uint32_t colour, const char* text) = nullptr;
    void (*drawRectangle)(int x, int y, int width, int height, std::uint32_t colour) = nullptr;
    int (*textWidth)(const char* text, int maximumWidth) = nullptr;
    int lineHeight = 15;  // the debug font's height + 2
};

// Nothing without a current mixer context; holds the context's lock while it reads.
void Audio_DrawDebug(const SAudioDebugDraw& draw);
// The sync group chosen by audio_sync_group_debug: its source's queue with the play position, and
// a line per sound (green while its gain is above 0.01, else red; other colours for a source
// that is not playing). Nothing while none is chosen.
void Audio_DrawSyncGroupDebug(const SAudioDebugDraw& draw);
