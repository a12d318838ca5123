// Input definitions: the bit layout of a block, packing the devices and reading a player's
// inputs back, with "_pressed" and "_released" over two frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../world/vm/vm_test_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/input/input_state.h"
#include "zarnith/rollback_game/input_definitions.h"
#include "zarnith/value/array.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/errors.h"

namespace {

// The definitions, blocks and device state under test are globals, so they are reset both before
// and after each test. The error state is reset too, because the refusal tests raise errors on
// purpose and a leftover one would reach the next test.
struct InputDefinitions : ::testing::Test {
    void SetUp() override {
        StartTestRuntime();
        g_ErrorState = SErrorState{};
        IO_ResetState();
        Input_Clear();
    }
    void TearDown() override {
        Input_Clear();
        IO_ResetState();
        g_ErrorState = SErrorState{};
    }
    static QVObjectBase* Struct(std::initializer_list<std::pair<const char*, double>> members) {
        QVObjectBase* s = RValue_NewStruct();
        for (auto& [name, value] : members) s->AddReal(name, value, 0);
        return s;
    }
    // A missing member reads as -1, which no expectation here uses, so an absent "_pressed" or
    // "_released" cannot pass for a 0.
    static double Member(QVObjectBase* object, const char* name) {
        const RValue* v = object->FindMapSlot(Variable_FindOrAdd(name));
        return v ? RValue_ToReal(v) : -1;
    }
    // One frame of one player: the packed local block becomes the shared current block.
    static void Frame() {
        // Copies one input's worth of bytes to the start of the current block, so with two players
        // nothing is written past the first input.
        const std::vector<std::uint8_t>& local = Input_PackLocal();
        std::memcpy(g_RollbackInputs.current.data(), local.data(), local.size());
        Input_ApplyFrame();
    }
    // Sets only the held state, never keyPressed, so edges read from the blocks must come from
    // comparing two frames. A key stays down until a later call lifts it.
    static void Hold(int key, bool down) { g_IOFrame.keyHeld[key] = down; }
};

TEST_F(InputDefinitions, DefaultsPackTwelveKeysIntoTwoBytes) {
    Input_DefineDefaults();
    EXPECT_EQ(Input_InputSize(), 2);
    Input_SetPlayerCount(1);
    for (int key : {87, 68, 32, 39}) Hold(key, true);  // w, d, space, right
    const std::vector<std::uint8_t>& block = Input_PackLocal();
    ASSERT_EQ(block.size(), 2u);
    // One-bit inputs fill each byte from its lowest bit: the four held keys land at positions 0,
    // 3, 7 and 11. Counted from the high bit, the 0x08 in the second byte would be position 12,
    // beyond the twelve keys.
    EXPECT_EQ(block[0], 0x01 | 0x08 | 0x80);
    EXPECT_EQ(block[1], 0x08);
    // Defaults come only when nothing is defined.
    Input_Clear();
    Input_Define(Struct({{"jump", 32}}));
    Input_DefineDefaults();
    EXPECT_EQ(g_RollbackInputs.definitions.size(), 1u);
}

TEST_F(InputDefinitions, SharedLabelCombinesAndEdgesSpanTwoFrames) {
    QVObjectBase* def = RValue_NewStruct();
    RValue keys = RValue_Undefined();
    RValue_CreateArray(&keys);
    RValue space = RValue_Number(32), z = RValue_Number(90);
    Array_SetElement(&keys, &space, nullptr, 0);
    Array_SetElement(&keys, &z, nullptr, 1);
    def->AddRValue("jump", &keys, 0);
    // The local handle is dropped before the definition is read, so Input_Define has to reach the
    // array through the struct.
    RValue_MakeUndefined(&keys);
    Input_Define(def);
    // The two keys keep a bit each although they share a label; two bits round up to one byte.
    EXPECT_EQ(Input_InputSize(), 1);
    Input_SetPlayerCount(1);

    struct Case {
        const char* what;
        bool space, z;
        double jump, pressed, released;
    };
    const Case cases[] = {
        {"z goes down", false, true, 1, 1, 0},
        // The edges are each key's own: a second key going down or one of two coming up counts.
        {"space joins", true, true, 1, 1, 0},
        {"z let go", true, false, 1, 0, 1},
        {"space still held", true, false, 1, 0, 0},
        {"both up", false, false, 0, 0, 1},
        {"nothing", false, false, 0, 0, 0},
    };
    // The rows are consecutive frames and each is judged against the one before it, so reordering
    // or removing a row changes the expected edges.
    for (const Case& c : cases) {
        Hold(32, c.space);
        Hold(90, c.z);
        Frame();
        QVObjectBase* read = Input_ReadPlayer(0, false);
        // Two held keys still read as 1, not 2. The label's value and its edges are independent:
        // when z is let go, jump stays 1 while jump_released is 1.
        EXPECT_EQ(Member(read, "jump"), c.jump) << c.what;
        EXPECT_EQ(Member(read, "jump_pressed"), c.pressed) << c.what;
        EXPECT_EQ(Member(read, "jump_released"), c.released) << c.what;
    }
}

TEST_F(InputDefinitions, AnaloguesAreQuantisedAndReadBack) {
    Input_Define(Struct({{"axis", 0x8011}, {"trigger", 0x8007}, {"wx", 0xA002}}));
    EXPECT_EQ(Input_BitsFor(0x8011), 9);
    EXPECT_EQ(Input_BitsFor(0x8007), 8);
    EXPECT_EQ(Input_BitsFor(0xA002), 14);
    EXPECT_EQ(Input_BitsFor(0xA000), 32);
    EXPECT_EQ(Input_BitCount(0), 0);
    EXPECT_EQ(Input_BitCount(1), 1);
    // 31 bits round up to 4 bytes.
    EXPECT_EQ(Input_InputSize(), (9 + 8 + 14 + 7) / 8);
    Input_SetPlayerCount(1);
    // An axis at rest packs 250, a half-pressed trigger 125; most significant bit first. The
    // layout follows the struct's member table.
    g_RollbackInputs.local.assign(static_cast<std::size_t>(Input_InputSize()), 0);
    // The definitions may come in a different order from the one written above, so the walk
    // records where the axis and the window position start.
    std::int32_t offset = 0, axisAt = -1, windowAt = -1;
    for (const InputDefinition& d : g_RollbackInputs.definitions) {
        const std::uint32_t value = d.code == 0x8011 ? 250u : d.code == 0x8007 ? 125u : 1234u;
        if (d.code == 0x8011) axisAt = offset;
        if (d.code == 0xA002) windowAt = offset;
        // Writing leaves the offset alone, so the loop advances it by the width; Input_ReadValue
        // moves it through the pointer.
        Input_WriteValue(value, Input_BitsFor(d.code), offset);
        offset += Input_BitsFor(d.code);
    }
    offset = axisAt;
    EXPECT_EQ(Input_ReadValue(g_RollbackInputs.local.data(), 0x8011, &offset), 250u);
    EXPECT_EQ(offset, axisAt + 9);
    // Frame() would pack the devices again and overwrite the hand-written values, so the block is
    // copied directly.
    std::memcpy(g_RollbackInputs.current.data(), g_RollbackInputs.local.data(), g_RollbackInputs.local.size());
    Input_ApplyFrame();
    QVObjectBase* read = Input_ReadPlayer(0, false);
    // The raw 250 reads back as the axis centre and 125 as half a trigger, while the window
    // position comes back unscaled.
    EXPECT_DOUBLE_EQ(Member(read, "axis"), 0.0);
    EXPECT_DOUBLE_EQ(Member(read, "trigger"), 0.5);
    EXPECT_EQ(Member(read, "wx"), 1234);
    // Without a gamepad the pad's bits stay 0; the window position keeps its low 14 bits.
    g_IOFrame.deviceX[0] = 16384 + 77;
    const std::vector<std::uint8_t> packed = Input_PackLocal();
    offset = windowAt;
    // 16384 is 2 to the power 14, so 16461 loses its top bit and leaves 77.
    EXPECT_EQ(Input_ReadValue(packed.data(), 0xA002, &offset), 77u);
    offset = axisAt;
    // This raw 0 is not the rest position, which packs as 250.
    EXPECT_EQ(Input_ReadValue(packed.data(), 0x8011, &offset), 0u);
}

TEST_F(InputDefinitions, SizesAndRefusals) {
    QVObjectBase* twenty = RValue_NewStruct();
    for (int i = 0; i < 20; ++i) twenty->AddReal(("k" + std::to_string(i)).c_str(), 65 + i, 0);
    twenty->AddReal("mx", 0xA000, 0);
    Input_Define(twenty);
    // Twenty one-bit keys and a 32-bit position make 52 bits, which round up to 7 bytes.
    EXPECT_EQ(Input_InputSize(), 7);

    struct Case {
        const char* what;
        QVObjectBase* definition;
        const char* error;
    };
    QVObjectBase* text = RValue_NewStruct();
    text->AddString("name", "w", 0);
    QVObjectBase* big = RValue_NewStruct();
    // 144 bits of positions, axes and triggers and 100 keys: 31 bytes.
    for (double code : {0xA000, 0xA001, 0xA002, 0xA003, 0x8011, 0x8012, 0x8013, 0x8014, 0x8007, 0x8008})
        big->AddReal(("m" + std::to_string(static_cast<int>(code))).c_str(), code, 0);
    // 244 bits need 31 bytes, just over the limit of 240 bits. The count covers this struct alone:
    // with the 52 bits already defined it would be 296 bits, or 37 bytes.
    for (int key = 100; key < 200; ++key) big->AddReal(("k" + std::to_string(key)).c_str(), key, 0);
    const Case cases[] = {
        {"empty", RValue_NewStruct(), "Empty input definition."},
        {"twice", Struct({{"a", 65}, {"b", 65}}), "Input definition contains constant 65 twice which is not allowed."},
        {"not a number", text, "Input definition with label name is not a real value or array of reals."},
        {"more than an input carries", big,
         "Input definition needs 31 bytes per frame, more than the 30 bytes an input carries."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RaisedMessage([&] { Input_Define(c.definition); }), c.error) << c.what;
        // Seven bytes is the size of the twenty-key definition, so a refused definition must not
        // have replaced or cleared it.
        EXPECT_EQ(Input_InputSize(), 7) << c.what << ": the list stays as it was";
    }
    EXPECT_EQ(RaisedMessage([] { Input_DefineMock(1, RValue_NewStruct()); }),
              "Empty mock input definition for player_id 1.");
    // With two players the valid ids are 0 and 1, so 2 is the first one refused.
    Input_SetPlayerCount(2);
    EXPECT_EQ(RaisedMessage([] { Input_ReadPlayer(2, false); }), "Input player_id 2 is out of range.");
}

TEST_F(InputDefinitions, MockPlayerReadsThisMachinesKeysInASyncTest) {
    Input_Define(Struct({{"fire", 70}}));
    Input_DefineMock(1, Struct({{"fire", 70}}));
    Input_SetPlayerCount(2);
    Frame();  // nobody holds anything in the blocks
    // Set after Frame(), so the blocks still hold zeros and only a read that goes straight to the
    // device state can see the key. That read takes its edge from keyPressed, which is why it is
    // set as well.
    g_IOFrame.keyHeld[70] = 1;
    g_IOFrame.keyPressed[70] = 1;
    QVObjectBase* mocked = Input_ReadPlayer(1, true);
    EXPECT_EQ(Member(mocked, "fire"), 1);
    EXPECT_EQ(Member(mocked, "fire_pressed"), 1);
    // The mock needs both the sync-test flag and a definition for that player. Without the flag
    // player 1 reads its empty block, and player 0 has no mock, so it does the same even with the
    // flag.
    EXPECT_EQ(Member(Input_ReadPlayer(1, false), "fire"), 0);
    EXPECT_EQ(Member(Input_ReadPlayer(0, true), "fire"), 0);
}

}  // namespace
