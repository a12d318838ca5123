#pragma once
// Saved game states for rollback: the world a rolled-back frame needs, written into one buffer
// the rollback core keeps between save and load.

#include <cstdint>
#include <vector>

// The bytes of one saved state.
using GameStateBytes = std::vector<std::uint8_t>;
