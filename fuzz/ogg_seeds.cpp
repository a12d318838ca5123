// Writes the Ogg fuzzer's seed files: streams made by our encoder (mono and stereo, two rates,
// a short phrase).
#include <cstdio>
#include <fstream>
#include <string>

#include "soundfix/ogg_writer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ogg_seeds <folder>\n");
        return 2;
    }
    soundfix::SOggDescription phrase;
    phrase.rate = 22050;
    phrase.samples = soundfix::PhraseSamples(22050);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } seeds[] = {{"mono48k.ogg", soundfix::OggSine(48000, 1, 0.1)},
                 {"stereo22k.ogg", soundfix::OggSine(22050, 2, 0.1)},
                 {"phrase.ogg", soundfix::EncodeOgg(phrase)}};
    for (const auto& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/" + s.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
        if (!out) return 1;
    }
    return 0;
}
