// The game's one pseudo-random generator (WELL512a), behind every random builtin, particles,
// paths and the rollback layer, which saves and restores its state around predicted frames.
// Main thread only; no lock.
//
// Until something seeds it, the generator holds the state that seeding with 0 gives: start-up
// deliberately leaves it alone, so a game that never calls "randomize" or "random_set_seed"
// sees the same sequence on every run.
#pragma once

#include <cstdint>

struct SRandomState {
    std::uint32_t state[16];
    std::uint32_t index;
    std::uint32_t seed;
};
static_assert(sizeof(SRandomState) == 72, "saved with each rollback frame");

// Fills the state from a linear congruential walk (every word below 65,536), restarts at word
// 0 and remembers the seed. Returns the seed.
std::uint32_t Random_SetSeed(std::uint32_t seed);
// One WELL512a step; the newly written word.
std::uint32_t Random_Next();
// Random_Next() modulo |n|, so -7 and 7 both give 0..6. A limit of 0 gives 0 and draws nothing:
// callers such as "move_random" pass widths that can shrink to 0.
std::uint32_t Random_Int(std::int32_t n);
// A value in [0, limit) (or (limit, 0] for a negative limit).
double Random_Real(double limit);
void Random_GetState(SRandomState* out);
void Random_SetState(const SRandomState* in);

// A new text (free with MEM_FREE) holding the low byte of each 16-bit unit up to the
// terminating 0; meant for texts known to be ASCII. Null gives null.
char* Common_WideToNarrow(const char16_t* text);
