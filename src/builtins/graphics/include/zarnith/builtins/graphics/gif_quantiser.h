// The colour reduction of recorded GIF frames: a NeuQuant network (floating-point form, three
// reserved neurons: black, white and the frame's first sample) learns 256 colours from a sample
// of the frame's pixels, then every pixel takes the nearest of them.
#pragma once

#include <cstdint>
#include <vector>

// Which vector instructions the hot loops may use: the widest the processor has, or the x86-64
// baseline (so that tests can hold both to the same answers).
enum class eGifVectors { best, baseline };

class CGifNeuralQuantiser {
public:
    explicit CGifNeuralQuantiser(eGifVectors vectors = eGifVectors::best);

    // Learns from the pixels (red in bits 0-7, green 8-15, blue 16-23); count is at least 1.
    void Learn(const std::uint32_t* pixels, std::int64_t count);
    // The learnt colours as 256 red, green, blue triples, in the order the indices refer to.
    void Palette(std::uint8_t palette[768]) const;
    // One pixel's colour by the walk outwards from its green through the green-sorted colours:
    // the answer Map gives for every pixel, ties included.
    int Walk(std::uint32_t pixel) const;
    // Every pixel's colour: searched only among the colours that can be nearest somewhere in the
    // pixel's cell of colour space, listed the first time a pixel falls in the cell.
    void Map(const std::uint32_t* pixels, std::int64_t count, std::uint8_t* indices);

    static constexpr int kCellShift = 3;  // cells of 8 x 8 x 8 colours
    static constexpr int kCellsPerSide = 256 >> kCellShift;

private:
    static constexpr int kCoarseShift = 5;  // coarse cells of 32 x 32 x 32
    static constexpr int kCoarsePerSide = 256 >> kCoarseShift;

    int BuildCell(int cell);
    std::int32_t ListCandidates(std::int32_t source, const int lo[3], int side);

    bool m_wide;  // AVX2 is used
    // The network while learning, one array per channel (blue, green, red) so that a contest
    // compares several neurons at once; freq and bias steer the contest towards unused neurons.
    alignas(32) double m_blue[256], m_green[256], m_red[256], m_freq[256], m_bias[256];
    // After learning: blue, green, red and neuron number of each colour, sorted by green.
    int m_map[256][4];
    // Where the search for each green starts in the sorted colours.
    int m_index[256] = {};
    // Candidate lists: a count of blocks (padded to 8 lanes), then per block of 8 candidates their
    // blue, green, red and sorted position (8 lanes each); unused lanes are far outside colour
    // space. The list at 0 holds every colour.
    std::vector<std::int32_t> m_candidates;
    // Per coarse cell and per cell (blue, green, red order of the coordinates): where its list
    // starts in m_candidates, -1 while not listed yet.
    std::vector<std::int32_t> m_coarseStart, m_cellStart;
};
