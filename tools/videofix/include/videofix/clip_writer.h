// Writes short test clips with FFmpeg's encoders: a solid colour for every frame and, when asked,
// a sine tone. MPEG-4 Visual video with AAC sound in MP4, or raw YUYV frames in AVI for sizes the
// MPEG-4 encoder cannot take. Hostile variants for the players' tests: MPEG-1 Layer II sound in
// Matroska that turns from stereo to mono part-way, and sound stored after every frame.
#pragma once

#include <cstdint>
#include <string>

namespace videofix {

struct Clip {
    int width = 64;
    int height = 48;
    int fps = 10;
    int frames = 10;
    std::uint8_t red = 255, green = 0, blue = 0;
    int toneHz = 440;         // 0: no sound stream
    int sampleRate = 44100;
    bool raw = false;         // raw YUYV frames in AVI in place of MPEG-4 in MP4
    int monoAfterMs = -1;     // >= 0: Matroska with Layer II sound, stereo until then, mono after
    bool soundLast = false;   // Matroska with the sound stored after the last frame
};

// False with the reason in error.
bool WriteClip(const std::string& path, const Clip& clip, std::string* error);

}  // namespace videofix
