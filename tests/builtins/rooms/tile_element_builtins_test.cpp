// The single-tile element builtins through assembled programs, as one table: the two forms of
// "exists", the flag and colour conversions, the region round trip, the miss answers and the
// quoted count messages.
#include "layer_builtins_fixture.h"
#include "zarnith/value/array.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// Adds one layer to the base fixture. It is created as "Tiles" while the programs say "tiles", so
// every lookup by name here also relies on names matching without regard to case.
class TileElementBuiltins : public LayerBuiltinsTest {
protected:
    void SetUp() override {
        LayerBuiltinsTest::SetUp();
        layer = Layer(0, "Tiles");
    }
    CLayer* layer = nullptr;
};

// Call() only builds program text, so filling a table of these runs nothing; a row takes effect
// when the loop evaluates it.
struct Case {
    std::string program;
    std::string answer;  // Answer() of the result, or the error raised
};

// One tile is carried through the whole table. Setter rows change it and the getter rows after
// them read the change, so the rows cannot be reordered or run singly.
TEST_F(TileElementBuiltins, TheFamilyAsOneTable) {
    // The fractional x and the negative y check that the position is kept as a real number. The
    // region starts as 16, 32, 8, 4 and is replaced by a later row.
    const double tile = NumberOf(
        Call("layer_tile_create", {Str("tiles"), Num(10.5), Num(-4), Num(3), Num(16), Num(32), Num(8), Num(4)}));
    // The element of another kind, on the same layer as the tile: the one-argument "exists"
    // accepts it, the two-argument form does not, and the tile getters answer it as they answer an
    // unknown id.
    const double sprite = NumberOf(Call("layer_sprite_create", {Str("tiles"), Num(0), Num(0), Num(0)}));
    const std::string t = Num(tile), s = Num(sprite), lid = Num(layer->m_id);
    // Conversions worth knowing: visible 0.5 reads back as 1, and blend 255.9 loses its fraction
    // and becomes 255. Blend 16777217 comes back as 16777216, which is what rounding to a float
    // gives, since 2^24 + 1 needs one bit more than a float's 24.
    const Case cases[] = {
        {Call("layer_tile_get_x", {t}), "number 10.5"},
        {Call("layer_tile_get_y", {t}), "number -4"},
        {Call("layer_tile_get_sprite", {t}), "number 3"},
        {Call("layer_tile_get_visible", {t}), "number 1"},
        {Call("layer_tile_get_xscale", {t}), "number 1"},
        {Call("layer_tile_get_blend", {t}), "number 4294967295"},
        {Call("layer_tile_get_alpha", {t}), "number 1"},
        {Call("layer_tile_get_region", {t}), "array 4"},
        // One argument: an element of any kind; two: the first with that id on the layer is a tile.
        {Call("layer_tile_exists", {t}), "number 1"},
        {Call("layer_tile_exists", {s}), "number 1"},
        {Call("layer_tile_exists", {Num(999)}), "number 0"},
        {Call("layer_tile_exists", {Str("tiles"), t}), "number 1"},
        {Call("layer_tile_exists", {lid, t}), "number 1"},
        {Call("layer_tile_exists", {Str("tiles"), s}), "number 0"},
        {Call("layer_tile_exists", {Str("none"), t}), "number 0"},
        {Call("layer_tile_visible", {t, Num(0)}), "number -1"},
        {Call("layer_tile_get_visible", {t}), "number 0"},
        {Call("layer_tile_visible", {t, Num(0.5)}), "number -1"},
        {Call("layer_tile_get_visible", {t}), "number 1"},
        {Call("layer_tile_blend", {t, Num(255.9)}), "number -1"},
        {Call("layer_tile_get_blend", {t}), "number 255"},
        {Call("layer_tile_blend", {t, Num(16777217)}), "number -1"},
        {Call("layer_tile_get_blend", {t}), "number 16777216"},
        {Call("layer_tile_alpha", {t, Num(1.5)}), "number -1"},
        {Call("layer_tile_get_alpha", {t}), "number 1.5"},
        {Call("layer_tile_xscale", {t, Num(-2)}), "number -1"},
        {Call("layer_tile_get_xscale", {t}), "number -2"},
        {Call("layer_tile_yscale", {t, Num(0.25)}), "number -1"},
        {Call("layer_tile_get_yscale", {t}), "number 0.25"},
        {Call("layer_tile_x", {t, Num(7)}), "number -1"},
        {Call("layer_tile_get_x", {t}), "number 7"},
        {Call("layer_tile_y", {t, Num(9)}), "number -1"},
        {Call("layer_tile_get_y", {t}), "number 9"},
        {Call("layer_tile_change", {t, Num(12)}), "number -1"},
        {Call("layer_tile_get_sprite", {t}), "number 12"},
        {Call("layer_tile_region", {t, Num(3), Num(4), Num(16), Num(8)}), "number -1"},
        // Misses, and elements of another kind.
        {Call("layer_tile_get_region", {Num(999)}), "number -1"},
        {Call("layer_tile_get_xscale", {Num(999)}), "number 1"},
        {Call("layer_tile_get_yscale", {s}), "number 1"},
        {Call("layer_tile_get_visible", {Num(999)}), "number 0"},
        {Call("layer_tile_get_sprite", {Num(999)}), "number -1"},
        {Call("layer_tile_get_x", {Num(999)}), "number 0"},
        {Call("layer_tile_get_blend", {Num(999)}), "number 0"},
        {Call("layer_tile_get_alpha", {s}), "number 0"},
        {Call("layer_tile_x", {Num(999), Num(1)}), "number -1"},
        {Call("layer_tile_create", {Str("none"), Num(0), Num(0), Num(0), Num(0), Num(0), Num(1), Num(1)}), "number -1"},
    };
    // A setter answers -1 whether it found the tile or not, so its own row proves little; the
    // getter row that follows shows that the value arrived.
    for (const Case& c : cases) EXPECT_EQ(Answer(c.program), c.answer) << c.program;
    // Read once after all rows, so it also proves that the other misses, an unknown id or the
    // unknown layer given to "exists", print nothing.
    EXPECT_EQ(Console(), "layer_tile_create() - could not find specified layer in current room\n");

    // The table could only show "array 4"; the elements are checked here and must be those of the
    // layer_tile_region row, not those given at creation.
    const RValue& region = Eval(Call("layer_tile_get_region", {t}));
    // Kind and length are asserted, not just expected, because the lines below go through pArray
    // and index four elements.
    ASSERT_EQ(RValue_Kind(region), eRValueKind_array);
    ASSERT_EQ(region.pArray->m_length, 4);
    const double expected[4] = {3, 4, 16, 8};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(region.pArray->m_elements[i].val, expected[i]) << i;

    // A wrong argument count raises an error instead of giving an answer. The single-property
    // getters and setters put their name in quotes, while region, create, destroy and exists do
    // not.
    const Case errors[] = {
        {Call("layer_tile_get_alpha", {t, Num(1)}), "\"layer_tile_get_alpha\"() - wrong number of arguments"},
        {Call("layer_tile_x", {t}), "\"layer_tile_x\"() - wrong number of arguments"},
        {Call("layer_tile_visible", {t}), "\"layer_tile_visible\"() - wrong number of arguments"},
        {Call("layer_tile_region", {t}), "layer_tile_region() - wrong number of arguments"},
        {Call("layer_tile_get_region", {}), "layer_tile_get_region() - wrong number of arguments"},
        {Call("layer_tile_create", {Str("tiles")}), "layer_tile_create() - wrong number of arguments"},
        {Call("layer_tile_destroy", {}), "layer_tile_destroy() - wrong number of arguments"},
        {Call("layer_tile_exists", {}), "layer_tile_exists() - takes one or two parameters"},
        {Call("layer_tile_exists", {t, t, t}), "layer_tile_exists() - takes one or two parameters"},
    };
    for (const Case& c : errors) EXPECT_EQ(ErrorOf(c.program), c.answer) << c.program;

    // Comes last because everything above needs the tile.
    Eval(Call("layer_tile_destroy", {t}));
    EXPECT_EQ(NumberOf(Call("layer_tile_exists", {t})), 0);
}

}  // namespace
