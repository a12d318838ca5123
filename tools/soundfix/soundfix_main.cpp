// soundfix <out.wav> [channels] [bits] [frames]: writes a square-tone PCM WAVE file.
#include <cstdio>
#include <cstdlib>

#include "soundfix/wave_writer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: soundfix <out.wav> [channels] [bits] [frames]\n");
        return 2;
    }
    soundfix::WaveDescription wave;
    wave.channels = static_cast<std::uint16_t>(argc > 2 ? std::atoi(argv[2]) : 1);
    wave.bits = static_cast<std::uint16_t>(argc > 3 ? std::atoi(argv[3]) : 16);
    const int frames = argc > 4 ? std::atoi(argv[4]) : 22050;
    wave.samples = soundfix::ToneSamples(frames, wave.channels, wave.bits);
    const std::vector<std::uint8_t> bytes = soundfix::EncodeWave(wave);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "soundfix: cannot write %s\n", argv[1]);
        if (f) std::fclose(f);
        return 1;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
