// The background and sprite element builtins through assembled programs: miss answers, the
// image index wrap, blend colours, removal of any kind and the sequence-timed sprite index.
#include "layer_builtins_fixture.h"
#include "zarnith/sprites/sprite.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// Runs small assembled programs that call the layer element builtins and compares the returned
// numbers, or the error text, with exact expected values. SetUp provides one layer and one sprite;
// the two creation helpers put an element on that layer and return its id for the calls that
// follow. The tables run from top to bottom on the same elements, so a setter row decides what the
// getter rows below it read. The last two tests also inspect the element records directly.
class LayerElementBuiltins : public LayerBuiltinsTest {
protected:
    void SetUp() override {
        LayerBuiltinsTest::SetUp();
        layer = Layer(0, "Back");
        sprite = Sprite_AddEmpty();
        // The background index wraps against this count, so the expected values in the tests
        // depend on it being 4.
        Sprite_Data(sprite)->m_numFrames = 4;
    }
    void TearDown() override {
        // The hooks are global, and one test installs its own; without this reset, sprite indexes
        // in later tests would still be timed by it.
        g_LayerManager.sequences = SLayerSequenceHooks{};
        Sprite_ClearAll();
        LayerBuiltinsTest::TearDown();
    }
    // The layer is named "Back" but asked for as "back" here and "BACK" below, so both helpers
    // also rely on name lookup ignoring case.
    double Background() { return NumberOf(Call("layer_background_create", {Str("back"), Num(sprite)})); }
    double Sprite() { return NumberOf(Call("layer_sprite_create", {Str("BACK"), Num(5), Num(6), Num(sprite)})); }
    CLayer* layer = nullptr;
    int sprite = -1;
};

struct Case {
    std::string program;
    double answer;
};

TEST_F(LayerElementBuiltins, MissesAnswerTheirOwnValues) {
    // No element exists yet, so id 999 matches nothing and "back" is a real layer without
    // elements. The answer depends on the property: scales and visible give 1, sprite and index
    // -1, blend and alpha 0. Setters differ too: layer_sprite_index answers 0 on a miss,
    // layer_sprite_x -1.
    const Case cases[] = {
        {Call("layer_background_get_visible", {Num(999)}), 1}, {Call("layer_background_get_xscale", {Num(999)}), 1},
        {Call("layer_background_get_yscale", {Num(999)}), 1},  {Call("layer_background_get_sprite", {Num(999)}), -1},
        {Call("layer_background_get_blend", {Num(999)}), 0},   {Call("layer_background_get_index", {Num(999)}), -1},
        {Call("layer_background_get_alpha", {Num(999)}), 0},  {Call("layer_background_get_htiled", {Num(999)}), 0},
        {Call("layer_background_exists", {Str("back"), Num(999)}), 0},
        {Call("layer_background_get_id", {Str("back")}), -1},
        {Call("layer_background_visible", {Num(999), Num(1)}), -1},
        {Call("layer_sprite_get_xscale", {Num(999)}), 1}, {Call("layer_sprite_get_x", {Num(999)}), 0},
        {Call("layer_sprite_get_sprite", {Num(999)}), -1}, {Call("layer_sprite_get_index", {Num(999)}), -1},
        {Call("layer_sprite_get_blend", {Num(999)}), 0},   {Call("layer_sprite_exists", {Str("x"), Num(0)}), 0},
        {Call("layer_sprite_get_id", {Str("back"), Str("none")}), -1},
        {Call("layer_sprite_index", {Num(999), Num(2)}), 0}, {Call("layer_sprite_x", {Num(999), Num(2)}), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(NumberOf(c.program), c.answer) << c.program;
}

TEST_F(LayerElementBuiltins, BackgroundPropertiesAndTheIndexWrap) {
    const double bg = Background();
    // Row order matters. With 4 frames, 5.7 is cut to 5 and wraps to 1, while -1.2 is cut to -1
    // and wraps to 3. Blend reads back unsigned, so 0xFF0000FF is 4278190335. The sprite is set to
    // -1 before the last index rows so that nothing wraps them.
    const Case cases[] = {
        {Call("layer_background_get_blend", {Num(bg)}), 4294967295.0},
        {Call("layer_background_get_visible", {Num(bg)}), 1},
        {Call("layer_background_get_speed", {Num(bg)}), 1},
        {Call("layer_background_get_alpha", {Num(bg)}), 1},
        {Call("layer_background_index", {Num(bg), Num(5.7)}), -1},
        {Call("layer_background_get_index", {Num(bg)}), 1},
        {Call("layer_background_index", {Num(bg), Num(-1.2)}), -1},
        {Call("layer_background_get_index", {Num(bg)}), 3},
        {Call("layer_background_blend", {Num(bg), Num(double(0xFF0000FFu))}), -1},
        {Call("layer_background_get_blend", {Num(bg)}), 4278190335.0},
        {Call("layer_background_htiled", {Num(bg), Num(1)}), -1},
        {Call("layer_background_get_htiled", {Num(bg)}), 1},
        {Call("layer_background_xscale", {Num(bg), Num(2.5)}), -1},
        {Call("layer_background_get_xscale", {Num(bg)}), 2.5},
        {Call("layer_background_exists", {Str("back"), Num(bg)}), 1},
        {Call("layer_background_change", {Num(bg), Num(-1)}), -1},
        {Call("layer_background_get_sprite", {Num(bg)}), -1},
        // Without a sprite the truncated index stays.
        {Call("layer_background_index", {Num(bg), Num(5)}), -1},
        {Call("layer_background_get_index", {Num(bg)}), 5},
        // An index beyond 32 bits stays at their end on its own side.
        {Call("layer_background_index", {Num(bg), Num(1e10)}), -1},
        {Call("layer_background_get_index", {Num(bg)}), 2147483648.0},
    };
    for (const Case& c : cases) EXPECT_EQ(NumberOf(c.program), c.answer) << c.program;
    // The whole text is compared, and the name in it is layer_background_sprite(), not the name
    // the program called.
    EXPECT_EQ(ErrorOf(Call("layer_background_change", {Num(bg)})), "layer_background_sprite() - wrong number of arguments");
    // An unknown layer raises an error here, whereas an unknown element id only gives a default
    // answer.
    EXPECT_EQ(ErrorOf(Call("layer_background_create", {Str("none"), Num(0)})),
              "layer_background_create() - could not find specified layer in current room");
    // This message ends in a newline and the background one does not; both are matched exactly.
    EXPECT_EQ(ErrorOf(Call("layer_sprite_create", {Str("none"), Num(0), Num(0), Num(0)})),
              "layer_sprite_create() - could not find specified layer in current room\n");
}

TEST_F(LayerElementBuiltins, SpritePropertiesAndKindChecks) {
    const double s = Sprite();
    const double bg = Background();
    // Without a sequence hook, the sprite index 7.25 is kept whole, neither cut nor wrapped at 4
    // frames. A blend of -1 reads back as 4294967295. The last rows pass an id of the other kind
    // and expect the same answers as for a missing element.
    const Case cases[] = {
        {Call("layer_sprite_get_x", {Num(s)}), 5},
        {Call("layer_sprite_get_y", {Num(s)}), 6},
        {Call("layer_sprite_get_sprite", {Num(s)}), double(sprite)},
        {Call("layer_sprite_blend", {Num(s), Num(double(0xFF0000FFu))}), -1},
        {Call("layer_sprite_get_blend", {Num(s)}), 4278190335.0},
        {Call("layer_sprite_blend", {Num(s), Num(-1)}), -1},
        {Call("layer_sprite_get_blend", {Num(s)}), 4294967295.0},
        {Call("layer_sprite_angle", {Num(s), Num(45)}), -1},
        {Call("layer_sprite_get_angle", {Num(s)}), 45},
        {Call("layer_sprite_index", {Num(s), Num(7.25)}), 0},
        {Call("layer_sprite_get_index", {Num(s)}), 7.25},
        {Call("layer_sprite_exists", {Str("back"), Num(s)}), 1},
        {Call("layer_sprite_exists", {Str("back"), Num(bg)}), 0},
        {Call("layer_sprite_get_xscale", {Num(bg)}), 1},
        {Call("layer_background_get_sprite", {Num(s)}), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(NumberOf(c.program), c.answer) << c.program;
}

TEST_F(LayerElementBuiltins, DestroysRemoveElementsOfAnyKind) {
    const double s = Sprite();
    const double bg = Background();
    // The ids are crossed on purpose: the background call gets the sprite and the sprite call the
    // background.
    Eval(Call("layer_background_destroy", {Num(s)}));
    Eval(Call("layer_sprite_destroy", {Num(bg)}));
    EXPECT_EQ(layer->m_elements.count, 0);
    // Checks the lookup by id as well as the layer's count, since a removed element must not be
    // found either way.
    EXPECT_EQ(CLayerManager::GetElementFromID(Room(), std::int32_t(s)), nullptr);
}

// A sprite whose frames are timed by a sequence: four keyframes of two frames each, from 10.
std::int32_t FourKeys(std::int32_t, std::int32_t key, float* position, float* length) {
    *position = 10 + 2.0f * float(key);
    *length = 2;
    // Equal to the sprite's frame count, so wrapped indexes from 0 up to 4 fall on keys 0 to 3.
    return 4;
}

TEST_F(LayerElementBuiltins, SequenceTimedSpriteIndexMovesTheHead) {
    g_LayerManager.sequences.spriteFrames = FourKeys;
    const double s = Sprite();
    // The cast is unchecked and holds only because the id came from layer_sprite_create.
    auto* e = static_cast<CLayerSpriteElement*>(CLayerManager::GetElementFromID(Room(), std::int32_t(s)));
    Eval(Call("layer_sprite_index", {Num(s), Num(7.25)}));
    EXPECT_FLOAT_EQ(e->m_imageIndex, 3.25f);
    // 7.25 wraps to 3.25, which is key 3 plus a quarter. Key 3 starts at 10 + 2 * 3 = 16 and lasts
    // 2, so the head is at 16 + 0.25 * 2 = 16.5.
    EXPECT_FLOAT_EQ(e->m_sequencePos, 16.5f);
    Eval(Call("layer_sprite_index", {Num(s), Num(-0.5)}));
    // -0.5 + 4 = 3.5: a negative index wraps from the end and keeps its fraction, unlike the
    // background index.
    EXPECT_FLOAT_EQ(e->m_imageIndex, 3.5f);
}

}  // namespace
