// What the bits of a rollback input block mean. The game defines its inputs as labels with input
// codes (keys, mouse buttons, gamepad buttons and axes, mouse position and wheel); every frame the
// local devices are packed into one block by those definitions, the session hands every player's
// block back, and scripts read a player's inputs as an object with one member per label (buttons
// also get "_pressed" and "_released"). Every peer must define the same inputs in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class QVObjectBase;

struct InputDefinition {
    std::string label;
    std::uint32_t code = 0;
};

// The largest block the session's input record carries.
constexpr std::int32_t kMaxInputBytes = 30;

struct SRollbackInputs {
    std::vector<InputDefinition> definitions;  // in bit-layout order
    // Mock definitions of simulated players in a sync test: they read this machine's devices.
    std::unordered_map<std::int32_t, std::vector<InputDefinition>> mocks;
    std::int32_t inputSize = 0;    // bytes per player: (sum of the widths + 7) / 8
    std::int32_t playerCount = 0;  // 0 until the game starts
    std::vector<std::uint8_t> local;     // packed from the devices every frame
    std::vector<std::uint8_t> current;   // every player's block of the frame simulated
    std::vector<std::uint8_t> previous;  // every player's block of the frame before (saved)
    std::vector<std::vector<std::uint8_t>> playerCurrent, playerPrevious;  // per player
};
extern SRollbackInputs g_RollbackInputs;

// The number of bits needed to write n (0 for 0).
std::int32_t Input_BitCount(std::uint32_t n);
// The width of a code in a block: 1, 8, 9, 14 or 32.
std::int32_t Input_BitsFor(std::uint32_t code);
// Reads the code's width from a block, most significant bit first, and moves the offset on.
std::uint32_t Input_ReadValue(const std::uint8_t* block, std::uint32_t code, std::int32_t* bitOffset);
// Writes value with that width into the local block at the offset.
void Input_WriteValue(std::uint32_t value, std::int32_t width, std::int32_t bitOffset);

// "rollback_define_input": the struct's members (numbers or arrays of numbers) replace the list.
void Input_Define(QVObjectBase* definition);
// "rollback_define_mock_input": the player's mock list.
void Input_DefineMock(std::int32_t player, QVObjectBase* definition);
// The twelve default keys, when nothing is defined.
void Input_DefineDefaults();
std::int32_t Input_InputSize();
// The game starts: sizes the blocks for n players.
void Input_SetPlayerCount(std::int32_t n);
// Samples the devices into the local block.
const std::vector<std::uint8_t>& Input_PackLocal();
// Previous block i and current block i from the shared blocks, then previous = current.
void Input_ApplyFrame();
// "rollback_get_input": an object of the player's inputs; in a sync test a mock list overwrites
// members from this machine's devices.
QVObjectBase* Input_ReadPlayer(std::int32_t player, bool syncTest);
// The reset of the rollback game.
void Input_Clear();
