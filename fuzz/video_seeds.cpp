// Writes the video fuzzer's seed files: small clips from our clip writer in each container it
// makes (MP4 with AAC, AVI with raw frames, Matroska with Layer II sound that turns mono, and
// Matroska with the sound stored after the frames).
#include <cstdio>
#include <string>

#include "videofix/clip_writer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: video_seeds <folder>\n");
        return 2;
    }
    videofix::Clip tone;
    tone.width = 32;
    tone.height = 16;
    tone.frames = 4;
    videofix::Clip raw = tone;
    raw.raw = true;
    raw.toneHz = 0;
    videofix::Clip mono = tone;
    mono.monoAfterMs = 200;
    videofix::Clip late = tone;
    late.soundLast = true;
    const struct {
        const char* name;
        const videofix::Clip& clip;
    } seeds[] = {{"tone.mp4", tone}, {"raw.avi", raw}, {"mono.mkv", mono}, {"late.mkv", late}};
    for (const auto& s : seeds) {
        std::string error;
        if (!videofix::WriteClip(std::string(argv[1]) + "/" + s.name, s.clip, &error)) {
            std::fprintf(stderr, "video_seeds: %s: %s\n", s.name, error.c_str());
            return 1;
        }
    }
    return 0;
}
