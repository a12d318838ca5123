// videofix <out.mp4> [width height frames tone-hz]: a red clip at 10 frames a second.
#include <cstdio>
#include <cstdlib>

#include "videofix/clip_writer.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: videofix <out.mp4> [width height frames tone-hz]\n");
        return 2;
    }
    videofix::Clip clip;
    if (argc == 6) {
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
