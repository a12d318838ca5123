// soundfix <out.wav> [channels] [bits] [frames]: writes a square-tone PCM WAVE file.
// soundfix --ogg <out.ogg> [rate] [channels] [seconds] [hz]: writes a sine as Ogg Vorbis.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "soundfix/ogg_writer.h"
#include "soundfix/wave_writer.h"

namespace {

// Empty input counts as a failure, which is how an encoder's refusal, returned as an empty vector,
// becomes exit status 1.
int Write(const char* path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (bytes.empty() || !f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "soundfix: cannot write %s\n", path);
        if (f) std::fclose(f);
        return 1;
    }
    // Buffered bytes may reach the disk only at the close, so its result decides success too.
    return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The optional arguments are positional: giving the frequency means giving rate, channels and
    // seconds before it.
    if (argc >= 3 && std::strcmp(argv[1], "--ogg") == 0) {
        const int rate = argc > 3 ? std::atoi(argv[3]) : 48000;
        const int channels = argc > 4 ? std::atoi(argv[4]) : 1;
        const double seconds = argc > 5 ? std::atof(argv[5]) : 1.0;
        const double hz = argc > 6 ? std::atof(argv[6]) : 440.0;
        return Write(argv[2], soundfix::OggSine(rate, channels, seconds, hz));
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: soundfix <out.wav> [channels] [bits] [frames]\n"
                             "       soundfix --ogg <out.ogg> [rate] [channels] [seconds] [hz]\n");
        return 2;
    }
    // Format tag and rate keep their defaults, integer PCM at 22050 Hz, so the default 22050
    // frames last one second.
    soundfix::SWaveDescription wave;
    wave.channels = static_cast<std::uint16_t>(argc > 2 ? std::atoi(argv[2]) : 1);
    wave.bits = static_cast<std::uint16_t>(argc > 3 ? std::atoi(argv[3]) : 16);
    const int frames = argc > 4 ? std::atoi(argv[4]) : 22050;
    wave.samples = soundfix::ToneSamples(frames, wave.channels, wave.bits);
    return Write(argv[1], soundfix::EncodeWave(wave));
}
