// videofix <out> [width height frames tone-hz] [--mono-after MS] [--sound-last]: a red clip at 10
// frames a second (Matroska with either switch: sound turning mono, or stored after the frames).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "videofix/clip_writer.h"

int main(int argc, char** argv) {
    videofix::Clip clip;
    int plain = argc;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mono-after") == 0 && i + 1 < argc) {
            clip.monoAfterMs = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--sound-last") == 0) {
            clip.soundLast = true;
        } else {
            continue;
        }
        if (plain == argc) plain = i;
        if (clip.monoAfterMs >= 0 && std::strcmp(argv[i], "--mono-after") == 0) ++i;
    }
    if (plain != 2 && plain != 6) {
        std::fprintf(stderr, "usage: videofix <out> [width height frames tone-hz] [--mono-after MS] [--sound-last]\n");
        return 2;
    }
    if (plain == 6) {
        clip.width = std::atoi(argv[2]);
        clip.height = std::atoi(argv[3]);
        clip.frames = std::atoi(argv[4]);
        clip.toneHz = std::atoi(argv[5]);
    }
    std::string error;
    if (!videofix::WriteClip(argv[1], clip, &error)) {
        std::fprintf(stderr, "videofix: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
