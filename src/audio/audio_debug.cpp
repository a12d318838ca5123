#include "zarnith/audio/audio_debug.h"

#include <cstdio>

#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/mixer/mixer_objects.h"

namespace {

constexpr std::uint32_t kOutline = 0x0FF00000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kYellow = 0xFF00FFFF;
constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kBlue = 0xFFFF0000;

// A source is in use when the voice of the same pool place is active.
bool InUse(const MixSource* s) {
    const std::size_t place = static_cast<std::size_t>(s->id) - 1;
    return s->id > 0 && place < g_Audio.voices.size() && g_Audio.voices[place]->active;
}

}  // namespace

void Audio_DrawDebug(const SAudioDebugDraw& draw) {
    const int w3 = draw.textWidth("MMM", 0x7FFFFFFF);
    const int w5 = draw.textWidth("MMMMM", 0x7FFFFFFF);
    const int w8 = draw.textWidth("MMMMMMMM", 0x7FFFFFFF);
    ALCcontext* context = alcGetCurrentContext();
    if (!context) return;
    MutexGuard hold(context->lock);
    const int h = draw.lineHeight;
    draw.printOutlined(10, 100, kOutline, kWhite, "Audio Debug!");
    draw.printOutlined(10, 100 + h, kOutline, kWhite, "Active Sources");
    int y = 100 + 2 * h;
    char text[64];
    for (const MixSource* s = context->sources; s; s = s->next) {
        std::uint32_t colour = 0;
        if (s->state == AL_PLAYING) colour = kWhite;
        else if (s->state == AL_PAUSED) colour = kYellow;
        else if (s->state == AL_STOPPED) colour = kRed;
        else continue;
        const MixBuffer* current = InUse(s) ? s->currentBuffer : nullptr;
        auto print = [&](int x, const char* format, auto value) {
            std::snprintf(text, sizeof text, format, value);
            draw.printOutlined(x, y, kOutline, colour, text);
        };
        print(10, "%d", static_cast<int>(s->id));
        print(10 + w3, "%d", current ? static_cast<int>(current->id) : -1);
        print(10 + 2 * w3, "%d", s->buffersProcessed);
        print(10 + 3 * w3, "%d", s->buffersQueued);
        print(10 + 4 * w3, "%d", static_cast<int>(s->mixedGain * 65536.0f));
        print(10 + 4 * w3 + w5, "%-10s", current && current->name ? current->name : "none");
        print(10 + 4 * w3 + w5 + 2 * w8, "%08x", s->playPosition);
        int x = 10 + 4 * w3 + w5 + 3 * w8;
        for (const MixBuffer* b = s->queueHead; b; b = b->queueNext) {
            draw.drawRectangle(x, y, 100, h, colour);
            std::snprintf(text, sizeof text, "%d", static_cast<int>(b->id));
            draw.printOutlined(x + 40, y, 0, kBlue, text);
            if (b == s->currentBuffer && b->frames > 0)
                draw.drawRectangle(x + static_cast<int>(std::uint64_t{s->playPosition} * 100 / b->frames), y, 1, h,
                                   kBlue);
            x += 105;
        }
        y += h;
    }
}
