// Ogg Vorbis fixtures encoded at test time with libvorbisenc: sines and a short phrase of notes.
#pragma once

#include <cstdint>
#include <vector>

namespace soundfix {

struct SOggDescription {
    int rate = 48000;
    int channels = 1;
    std::vector<float> samples;  // interleaved, -1 to 1
    float quality = 0.4f;        // vorbisenc's variable-bit-rate quality, -0.1 to 1
};

// A whole Ogg Vorbis stream; empty when the encoder refuses the description.
std::vector<std::uint8_t> EncodeOgg(const SOggDescription& ogg);
// `frames` frames of a sine of `hz` at amplitude 0.5 (the right channel a quarter turn later).
std::vector<float> SineSamples(int frames, int channels, int rate, double hz);
// Three seconds of eight notes with short rests between them, mono.
std::vector<float> PhraseSamples(int rate);
// Shorthands for the common fixtures.
std::vector<std::uint8_t> OggSine(int rate, int channels, double seconds, double hz = 440.0);

}  // namespace soundfix
