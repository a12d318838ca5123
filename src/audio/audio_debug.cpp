/*
 * Draws two text overlays through the callbacks in SAudioDebugDraw: a table of mixer sources with
 * their queued buffers, and a report on one chosen sync group. The first walks the current
 * context's linked source list under the context lock. The second asks the source for its state,
 * copies the group's sound pointers under the group's lock, and draws only after that lock is
 * released. Neither changes playback; they share colours and layout but no state.
 */
#include "zarnith/audio/audio_debug.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/mixer/mixer_objects.h"
#include "zarnith/audio/ogg_audio.h"

namespace {

// Colours hold red in the lowest byte and blue in the third: kRed is 0xFF0000FF and kBlue is
// 0xFFFF0000.
constexpr std::uint32_t kOutline = 0x0FF00000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kYellow = 0xFF00FFFF;
constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kBlue = 0xFFFF0000;

// A source is in use when the voice of the same pool place is active.
bool InUse(const MixSource* s) {
    // Ids start at 1, so id 1 is voices[0]. Id 0 wraps to a huge place, and the id test below
    // rejects it before the table is indexed.
    const std::size_t place = static_cast<std::size_t>(s->id) - 1;
    return s->id > 0 && place < g_Audio.voices.size() && g_Audio.voices[place]->active;
}

}  // namespace

// Draws one row for each source that is playing, paused or stopped. Column positions come from
// measured text widths, so the table follows the font in use.
void Audio_DrawDebug(const SAudioDebugDraw& draw) {
    const int w3 = draw.textWidth("MMM", 0x7FFFFFFF);
    const int w5 = draw.textWidth("MMMMM", 0x7FFFFFFF);
    const int w8 = draw.textWidth("MMMMMMMM", 0x7FFFFFFF);
    ALCcontext* context = alcGetCurrentContext();
    if (!context) return;
    // Held until the function returns, drawing included, because the loops follow raw next and
    // queueNext pointers.
    CMutexGuard hold(context->lock);
    const int h = draw.lineHeight;
    draw.printOutlined(10, 100, kOutline, kWhite, "Audio Debug!");
    draw.printOutlined(10, 100 + h, kOutline, kWhite, "Active Sources");
    int y = 100 + 2 * h;
    char text[64];
    for (const MixSource* s = context->sources; s; s = s->next) {
        std::uint32_t colour = 0;
        // A source in another state, such as AL_INITIAL, gets no row, and y does not move for it.
        if (s->state == AL_PLAYING) colour = kWhite;
        else if (s->state == AL_PAUSED) colour = kYellow;
        else if (s->state == AL_STOPPED) colour = kRed;
        else continue;
        // Without an active voice the current buffer is not looked at, and the row shows -1 and
        // "none".
        const MixBuffer* current = InUse(s) ? s->currentBuffer : nullptr;
        auto print = [&](int x, const char* format, auto value) {
            std::snprintf(text, sizeof text, format, value);
            draw.printOutlined(x, y, kOutline, colour, text);
        };
        print(10, "%d", static_cast<int>(s->id));
        print(10 + w3, "%d", current ? static_cast<int>(current->id) : -1);
        print(10 + 2 * w3, "%d", s->buffersProcessed);
        print(10 + 3 * w3, "%d", s->buffersQueued);
        // Gain is shown as a whole number scaled by 65536, so 0.5 prints as 32768.
        print(10 + 4 * w3, "%d", static_cast<int>(s->mixedGain * 65536.0f));
        print(10 + 4 * w3 + w5, "%-10s", current && current->name ? current->name : "none");
        print(10 + 4 * w3 + w5 + 2 * w8, "%08x", s->playPosition);
        int x = 10 + 4 * w3 + w5 + 3 * w8;
        // Each queued buffer is a box 100 wide, placed 105 after the one before it.
        for (const MixBuffer* b = s->queueHead; b; b = b->queueNext) {
            draw.drawRectangle(x, y, 100, h, colour);
            std::snprintf(text, sizeof text, "%d", static_cast<int>(b->id));
            draw.printOutlined(x + 40, y, 0, kBlue, text);
            // The marker shows how far play has come: frame 11025 of 44100 lands 25 into the box.
            // The product is taken in 64 bits so that long buffers do not wrap, and the frames
            // test avoids a division by zero.
            if (b == s->currentBuffer && b->frames > 0)
                draw.drawRectangle(x + static_cast<int>(std::uint64_t{s->playPosition} * 100 / b->frames), y, 1, h,
                                   kBlue);
            x += 105;
        }
        y += h;
    }
}

// Shows nothing when the chosen group is -1, just the number of groups in use when no group has
// that index, and the full report otherwise.
void Audio_DrawSyncGroupDebug(const SAudioDebugDraw& draw) {
    const std::int32_t chosen = g_OggAudio.debugSyncGroup;
    if (chosen == -1) return;
    const int h = draw.lineHeight;
    constexpr std::uint32_t kBlack = 0xFF000000;
    constexpr std::uint32_t kGreen = 0xFF00FF00;
    char text[256];
    std::int32_t inUse = 0;
    for (std::int32_t i = 0; i < g_OggAudio.SyncGroupSlots(); ++i) inUse += g_OggAudio.FindSyncGroup(i) ? 1 : 0;
    OggSyncThread* g = g_OggAudio.FindSyncGroup(chosen);
    if (!g) {
        std::snprintf(text, sizeof text, "Audio Sync Count %d", inUse);
        draw.printOutlined(10, 100, kBlack, kWhite, text);
        return;
    }
    std::snprintf(text, sizeof text, "Audio Sync Count %d Debug %d, %d channels, %d fails", inUse, chosen, g->count,
                  g->restartCount.load());
    draw.printOutlined(10, 100, kBlack, kWhite, text);

    // The source first (the mixer's lock), then the channels (the group's lock): never both.
    int state = AL_INITIAL, sampleOffset = 0, queued = 0;
    alGetSourcei(g->source, AL_SOURCE_STATE, &state);
    alGetSourcei(g->source, AL_SAMPLE_OFFSET, &sampleOffset);
    alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
    struct SLine {
        std::string name;
        std::int64_t totalFrames;  // the stream's length in frames
        std::int32_t channels, rate;
        bool audible;
    };
    // Only pointers are gathered under the lock; reading sound details and drawing happen after it
    // is released, so the group's thread is not held up by them.
    std::vector<cAudio_Sound*> sounds;
    {
        CMutexGuard hold(g->lock);
        // A sound the group's thread has not taken up yet shows as added.
        for (std::int32_t i = 0; i < g->count && i < g->capacity; ++i) {
            const SOggChannel& c = g->channels[static_cast<std::size_t>(i)];
            sounds.push_back(c.sound ? c.sound : c.pendingSound);
        }
    }
    // The sounds' own records, which only the main thread writes, rather than the group thread's.
    std::vector<SLine> lines;
    for (cAudio_Sound* s : sounds) {
        if (s && s->sampleRate <= 0) Ogg_ReadSoundInfo(s);
        lines.push_back({s ? s->name : "NULL", s ? s->totalFrames : 0, s ? s->channels : 1, s ? s->sampleRate : 44100,
                         s && s->gain > 0.01f});
    }
    int y = 100 + 2 * h;
    const std::int32_t firstChannels = lines.empty() ? 1 : lines[0].channels;
    for (int i = 0; i < queued; ++i) {
        draw.drawRectangle(10 + 105 * i, y, 100, h, kWhite);
        // Only the first box gets a marker. The factor 200 is the box width of 100 times two bytes
        // per sample, so an offset worth half a block lands at 50.
        if (i == 0)
            draw.drawRectangle(10 + static_cast<int>(std::int64_t{sampleOffset} * 200 * firstChannels / kOggBlockBytes), y,
                               1, h, kRed);
    }
    std::snprintf(text, sizeof text, "%d buffers queued", queued);
    draw.printOutlined(10, y, kBlack, kWhite, text);
    y += 2 * h;
    const std::int64_t position = g->positionFrames.load();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const SLine& l = lines[i];
        // Green and red tell audible from silent only while the source plays; the other states
        // override them with their own colour.
        std::uint32_t colour = l.audible ? kGreen : kRed;
        std::int64_t frames = l.totalFrames;
        if (state == AL_INITIAL) colour = kYellow, frames = 0;
        else if (state == AL_PAUSED) colour = kBlue;
        else if (state == AL_STOPPED) colour = 0xFFFF00FF;
        // The position keeps counting over loops, so it is reduced to a place within the sound:
        // 250000 in a sound of 100000 frames gives 50000. A length of 0 skips the division.
        const std::int64_t within = l.totalFrames > 0 ? position % l.totalFrames : position;
        std::snprintf(text, sizeof text,
                      "Channel %d : %s : %" PRId64 " bytes %d channels %d hz synclen %" PRId64 " (%" PRId64 ")",
                      static_cast<int>(i), l.name.c_str(), frames, l.channels, l.rate, l.totalFrames, within);
        draw.printOutlined(10, y, kBlack, colour, text);
        y += h;
    }
}
