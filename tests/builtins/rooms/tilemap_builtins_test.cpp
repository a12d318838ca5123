// The tilemap and tile-word builtins through assembled programs: tile words taken apart and
// built, room positions to cells on an offset layer, the writers' index check under the masks,
// resizing, tilemaps without cells, lookups and refused sizes.
#include "layer_builtins_fixture.h"
#include "test_tileset.h"
#include "zarnith/rooms/room_list.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// The console text is compared for every row, so an empty string is itself a check: the call must
// print nothing.
struct Case {
    std::string program;
    std::string answer;   // Answer() of the result
    std::string console;  // lines printed
};

// A layer "Tiles" at x 100 and a tileset of four 16 x 16 tiles (background 0).
class TilemapBuiltins : public LayerBuiltinsTest {
protected:
    void SetUp() override {
        LayerBuiltinsTest::SetUp();
        layer = Layer(0, "Tiles");
        // A nonzero layer offset makes a position lookup that forgets to add it give a different
        // cell.
        layer->m_xoffset = 100;
        // Map() refers to this tileset as 0, so it has to be the first entry of the background
        // table. The entry and frame table may be null because these tests draw nothing.
        AddTileset(nullptr, 64, 16, 16, 4, nullptr, 4);
    }
    // The background table and the global mask outlive a test. A tileset left behind would take
    // index 0 from the next one, and a changed mask would alter which tile indices the writers
    // accept.
    void TearDown() override {
        Background_FreeAll();
        g_LayerManager.globalTileMask = 0x7FFFFFFF;
        LayerBuiltinsTest::TearDown();
    }
    // A tilemap of tileset 0 at (32, 0), width x height cells.
    double Map(int width = 4, int height = 2) {
        return NumberOf(Call("layer_tilemap_create", {Str("tiles"), Num(32), Num(0), Num(0), Num(width), Num(height)}));
    }
    // The cast is unchecked, so pass only the id of a tilemap in the fixture's room; an id of
    // another kind would be read as the wrong type.
    CLayerTilemapElement* Element(double id) {
        return static_cast<CLayerTilemapElement*>(CLayerManager::GetElementFromID(Room(), std::int32_t(id)));
    }
    // Runs the rows in order against the same room, so a row may depend on those before it.
    // Console() is read after each program, which keeps one row's output from counting towards the
    // next. A failed row is reported with its program and the rest still run.
    void Check(const Case* cases, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(Answer(cases[i].program), cases[i].answer) << cases[i].program;
            EXPECT_EQ(Console(), cases[i].console) << cases[i].program;
        }
    }
    CLayer* layer = nullptr;
};

TEST_F(TilemapBuiltins, TileWords) {
    const std::string word = Num(double(kTileMirror | kTileFlip | 5));  // 805306373
    // A flag is set only by a value above 0.5: 0.5 clears it, even when it was on, and 0.51 sets
    // it. Setters answer a signed word, so clearing mirror, bit 28, in -1 gives -268435457.
    // Emptying removes the index and keeps the flags: 805306373 - 5 = 805306368. The index getter
    // keeps the low 19 bits, hence 524287 for a word of all ones.
    const Case cases[] = {
        {Call("tile_set_flip", {Num(0), Num(0.5)}), "number 0", ""},
        {Call("tile_set_flip", {Num(0), Num(0.51)}), "number 536870912", ""},
        {Call("tile_set_flip", {Num(double(kTileFlip)), Num(0.5)}), "number 0", ""},
        {Call("tile_set_rotate", {Num(0), Num(1)}), "number 1073741824", ""},
        {Call("tile_set_mirror", {Num(-1), Num(0)}), "number -268435457", ""},
        {Call("tile_set_empty", {word}), "number 805306368", ""},
        {Call("tile_get_empty", {Call("tile_set_empty", {word})}), "number 1", ""},
        {Call("tile_get_empty", {word}), "number 0", ""},
        {Call("tile_set_index", {word, Num(9)}), "number 805306377", ""},
        // The index is not masked: its high bits reach the word.
        {Call("tile_set_index", {Num(0), Num(double(kTileRotate | 2))}), "number 1073741826", ""},
        {Call("tile_get_index", {word}), "number 5", ""},
        {Call("tile_get_flip", {word}), "number 1", ""},
        {Call("tile_get_mirror", {word}), "number 1", ""},
        {Call("tile_get_rotate", {word}), "number 0", ""},
        // An unsigned word with bit 31 keeps its bits.
        {Call("tile_get_index", {Num(4294967295.0)}), "number 524287", ""},
        {Call("tile_get_rotate", {Num(4294967295.0)}), "number 1", ""},
    };
    Check(cases, std::size(cases));
    // The texts are matched exactly: the two getters report themselves with a "tilemap_" prefix
    // that the called name does not have, the setter without it.
    EXPECT_EQ(ErrorOf(Call("tile_get_index", {})), "tilemap_tile_get_index() - wrong number of arguments");
    EXPECT_EQ(ErrorOf(Call("tile_get_empty", {Num(1), Num(2)})), "tilemap_tile_get_empty() - wrong number of arguments");
    EXPECT_EQ(ErrorOf(Call("tile_set_index", {Num(1)})), "tile_set_index() - wrong number of arguments");
}

TEST_F(TilemapBuiltins, AWordWithTheTopBitReadsBackUnsigned) {
    const double map = Map();
    // The value is -2147483645, whose 32 bits are 0x80000003: the top bit plus index 3, which the
    // four-tile set accepts.
    EXPECT_EQ(Answer(Call("tilemap_set", {Num(map), Num(-2147483647.0 - 1 + 3), Num(1), Num(1)})), "bool 1");
    // The same bits read as unsigned: 2147483648 + 3.
    EXPECT_EQ(NumberOf(Call("tilemap_get", {Num(map), Num(1), Num(1)})), 2147483651.0);
    EXPECT_EQ(NumberOf(Call("tile_get_index", {Call("tilemap_get", {Num(map), Num(1), Num(1)})})), 3);
    // Column 4 is just past the last of four. As cells read back unsigned, -1 cannot be mistaken
    // for a stored word.
    EXPECT_EQ(NumberOf(Call("tilemap_get", {Num(map), Num(4), Num(0)})), -1);
    EXPECT_EQ(Console(), "");
}

TEST_F(TilemapBuiltins, RoomPositionsToCells) {
    // Left edge at 100 + 32 = 132; 4 x 2 cells of 16 pixels.
    const double map = Map();
    const std::string m = Num(map);
    // Puts 2 in column 1, row 0, the cell that pixel (148, 8) falls in: (148 - 132) / 16 = 1.
    Eval(Call("tilemap_set", {m, Num(2), Num(1), Num(0)}));
    // The map covers x from 132 up to but not including 196, and y from 0 up to but not including
    // 32. Both coordinates must be inside even when only one is asked for. At 131.9 the quotient
    // is about -0.006, which plain truncation would turn into column 0, so the answer -1 guards
    // the left edge. The write at (195.5, 16) lands in column 3, row 1, where the next row reads
    // it.
    const Case cases[] = {
        {Call("tilemap_get_cell_x_at_pixel", {m, Num(131.9), Num(8)}), "number -1", ""},
        {Call("tilemap_get_cell_x_at_pixel", {m, Num(132), Num(8)}), "number 0", ""},
        {Call("tilemap_get_cell_x_at_pixel", {m, Num(148), Num(8)}), "number 1", ""},
        {Call("tilemap_get_cell_x_at_pixel", {m, Num(148), Num(-1)}), "number -1", ""},
        {Call("tilemap_get_cell_x_at_pixel", {m, Num(148), Num(32)}), "number -1", ""},
        {Call("tilemap_get_cell_y_at_pixel", {m, Num(150), Num(31.9)}), "number 1", ""},
        {Call("tilemap_get_cell_y_at_pixel", {m, Num(131.9), Num(8)}), "number -1", ""},
        {Call("tilemap_get_cell_y_at_pixel", {m, Num(148), Num(32)}), "number -1", ""},
        {Call("tilemap_get_at_pixel", {m, Num(148), Num(8)}), "number 2", ""},
        {Call("tilemap_get_at_pixel", {m, Num(131.9), Num(8)}), "number -1", ""},
        {Call("tilemap_get_at_pixel", {m, Num(148), Num(32)}), "number -1", ""},
        {Call("tilemap_set_at_pixel", {m, Num(3), Num(131.9), Num(8)}), "bool 0", ""},
        {Call("tilemap_set_at_pixel", {m, Num(3), Num(148), Num(32)}), "bool 0", ""},
        {Call("tilemap_set_at_pixel", {m, Num(3), Num(195.5), Num(16)}), "bool 1", ""},
        {Call("tilemap_get", {m, Num(3), Num(1)}), "number 3", ""},
        {Call("tilemap_get_cell_x_at_pixel", {Num(999), Num(0), Num(0)}), "number -1",
         "tilemap_get_cell_x_at_pixel() - couldn't find specified tilemap\n"},
        {Call("tilemap_get_at_pixel", {Num(999), Num(0), Num(0)}), "number -1",
         "tilemap_get_at_pixel() - couldn't find specified tilemap\n"},
    };
    Check(cases, std::size(cases));
}

TEST_F(TilemapBuiltins, WritersCheckTheMaskedIndex) {
    const double map = Map();
    const std::string m = Num(map);
    // The order matters, since each mask stays in force for the rows after it. The map's mask goes
    // from 0 to all ones before the global mask is tried; otherwise the 0 alone would let every
    // index through. With the global mask at 3, index 4 passes because 4 & 3 is 0, which is below
    // the tile count.
    const Case cases[] = {
        {Call("tilemap_set", {m, Num(4), Num(0), Num(0)}), "bool 0", "tilemap_set() - tile index outside tile set size\n"},
        {Call("tilemap_set_at_pixel", {m, Num(4), Num(132), Num(0)}), "bool 0",
         "tilemap_set_at_pixel() - tile index outside tile set count\n"},
        {Call("tilemap_get", {m, Num(0), Num(0)}), "number 0", ""},
        // Flags are not part of the index.
        {Call("tilemap_set", {m, Num(double(kTileFlip | 3)), Num(0), Num(0)}), "bool 1", ""},
        // With the tilemap's mask at 0 every index passes, and the whole word is kept.
        {Call("tilemap_set_mask", {m, Num(0)}), "number -1", ""},
        {Call("tilemap_get_mask", {m}), "number 0", ""},
        {Call("tilemap_set", {m, Num(double(kTileFlip | 4)), Num(1), Num(0)}), "bool 1", ""},
        {Call("tilemap_get", {m, Num(1), Num(0)}), "number 536870916", ""},
        {Call("tilemap_set_at_pixel", {m, Num(1000), Num(132), Num(16)}), "bool 1", ""},
        {Call("tilemap_get", {m, Num(0), Num(1)}), "number 1000", ""},
        {Call("tilemap_set_mask", {m, Num(-1)}), "number -1", ""},
        {Call("tilemap_get_mask", {m}), "number 4294967295", ""},
        // The global mask counts too, and is read back unsigned.
        {Call("tilemap_set_global_mask", {Num(3)}), "number -1", ""},
        {Call("tilemap_set", {m, Num(4), Num(2), Num(0)}), "bool 1", ""},
        {Call("tilemap_set_global_mask", {Num(-1)}), "number -1", ""},
        {Call("tilemap_get_global_mask", {}), "number 4294967295", ""},
        // Cells outside answer false silently.
        {Call("tilemap_set", {m, Num(1), Num(4), Num(0)}), "bool 0", ""},
        {Call("tilemap_set", {m, Num(1), Num(0), Num(-1)}), "bool 0", ""},
        {Call("tilemap_set", {Num(999), Num(1), Num(0), Num(0)}), "bool 0", "tilemap_set() - couldn't find specified tilemap\n"},
        // Without its tileset "tilemap_set" writes unchecked.
        {Call("tilemap_tileset", {m, Num(7)}), "number -1", ""},
        {Call("tilemap_get_tileset", {m}), "number 7", ""},
        {Call("tilemap_set", {m, Num(99), Num(3), Num(1)}), "bool 1", ""},
        {Call("tilemap_get", {m, Num(3), Num(1)}), "number 99", ""},
    };
    Check(cases, std::size(cases));
    // The map still refers to tileset 7, which was never added. Turning a pixel into a cell needs
    // the tile size, so the pixel forms raise an error where tilemap_set, given a cell, just
    // wrote.
    EXPECT_EQ(ErrorOf(Call("tilemap_set_at_pixel", {m, Num(1), Num(132), Num(0)})),
              "tilemap_set_at_pixel() - could not find tileset for this map\n");
    EXPECT_EQ(ErrorOf(Call("tilemap_get_at_pixel", {m, Num(132), Num(0)})),
              "tilemap_get_at_pixel() - could not find tileset for this map");
    EXPECT_EQ(ErrorOf(Call("tilemap_get_tile_width", {m})), "tilemap_get_tile_width() - could not find tileset for this map");
    // Some of these messages end in a newline and others do not; the comparison is exact, so keep
    // each as it is.
    EXPECT_EQ(ErrorOf(Call("tilemap_set", {m, Num(1), Num(0)})), "tilemap_set() - wrong number of arguments\n");
    EXPECT_EQ(ErrorOf(Call("tilemap_get", {m, Num(1)})), "tilemap_get() - wrong number of arguments");
    // Raised errors are not also printed.
    EXPECT_EQ(Console(), "");
}

TEST_F(TilemapBuiltins, PropertiesAndMisses) {
    const double map = Map();
    const std::string m = Num(map);
    // The x read back is the tilemap's own 2.5, without the layer's 100. Misses come in two kinds,
    // silent ones and ones that print a line, and each row fixes which kind its builtin is.
    // Clearing fills the cells with the whole word, flags included: 268435456 + 2, read from the
    // last cell.
    const Case cases[] = {
        {Call("tilemap_get_tile_width", {m}), "number 16", ""},
        {Call("tilemap_get_tile_height", {m}), "number 16", ""},
        {Call("tilemap_get_width", {m}), "number 4", ""},
        {Call("tilemap_get_height", {m}), "number 2", ""},
        {Call("tilemap_get_frame", {m}), "number 0", ""},
        {Call("tilemap_get_mask", {m}), "number 2147483647", ""},
        {Call("tilemap_x", {m, Num(2.5)}), "number -1", ""},
        {Call("tilemap_y", {m, Num(-3)}), "number -1", ""},
        {Call("tilemap_get_x", {m}), "number 2.5", ""},
        {Call("tilemap_get_y", {m}), "number -3", ""},
        {Call("layer_tilemap_exists", {Str("tiles"), m}), "number 1", ""},
        {Call("layer_tilemap_exists", {Str("tiles"), Num(999)}), "number 0", ""},
        {Call("layer_tilemap_exists", {Str("none"), m}), "number 0", "layer_tilemap_exists() - specified tilemap not found\n"},
        {Call("tilemap_get_width", {Num(999)}), "number -1", ""},
        {Call("tilemap_get_tileset", {Num(999)}), "number -1", ""},
        {Call("tilemap_get_tile_width", {Num(999)}), "number -1", ""},
        {Call("tilemap_clear", {Num(999), Num(1)}), "number -1", ""},
        {Call("tilemap_x", {Num(999), Num(1)}), "number -1", ""},
        {Call("tilemap_get", {Num(999), Num(0), Num(0)}), "number -1", "tilemap_get() - couldn't find specified tilemap\n"},
        {Call("tilemap_get_mask", {Num(999)}), "number -1", "tilemap_get_mask() - couldn't find specified tilemap\n"},
        {Call("tilemap_set_mask", {Num(999), Num(0)}), "number -1", "tilemap_set_mask() - couldn't find specified tilemap\n"},
        {Call("tilemap_get_frame", {Num(999)}), "number -1", "tilemap_get_frame() - couldn't find specified tilemap\n"},
        {Call("tilemap_clear", {m, Num(double(kTileMirror | 2))}), "number -1", ""},
        {Call("tilemap_get", {m, Num(3), Num(1)}), "number 268435458", ""},
    };
    Check(cases, std::size(cases));
    // The frame is written straight into the element; 2.75 is exact in a float, so the equality
    // below holds and shows that the fraction is not dropped.
    Element(map)->m_animationFrame = 2.75f;
    EXPECT_EQ(NumberOf(Call("tilemap_get_frame", {m})), 2.75);
}

TEST_F(TilemapBuiltins, Resizing) {
    const double map = Map(3, 2);
    const std::string m = Num(map);
    // Fills both rows with 1, 2, 3. For c = 4 the column is 1, the row 1 and the value 2. The
    // values stay below the tile count of 4, so the index check lets them in.
    for (int c = 0; c < 6; ++c) Eval(Call("tilemap_set", {m, Num(1 + c % 3), Num(c % 3), Num(c / 3)}));
    // Kept only to compare addresses: setting the same width must not replace the cell array.
    const TileData* cells = Element(map)->m_pTiles;
    // The same width changes nothing; the count check follows the two arguments taken.
    Eval(Call("tilemap_set_width", {m, Num(3)}));
    EXPECT_EQ(Element(map)->m_pTiles, cells);
    EXPECT_EQ(ErrorOf(Call("tilemap_set_width", {m})), "tilemap_set_width() - wrong number of arguments");
    // Growth keeps every cell at its column and row; new cells are empty.
    Eval(Call("tilemap_set_width", {m, Num(5)}));
    Eval(Call("tilemap_set_height", {m, Num(3)}));
    // The zeros in columns 3 and 4 catch a resize that copies the cells as one run: row 1 would
    // then start at column 3 of row 0, giving 1, 2, 3, 1, 2.
    const double expected[3][5] = {{1, 2, 3, 0, 0}, {1, 2, 3, 0, 0}, {0, 0, 0, 0, 0}};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 5; ++col)
            EXPECT_EQ(NumberOf(Call("tilemap_get", {m, Num(col), Num(row)})), expected[row][col]) << col << "," << row;
    // Below 1 is 1.
    Eval(Call("tilemap_set_width", {m, Num(0)}));
    // Both sizes are raised to 1, so a single cell is left, and it must still hold the 1 from the
    // top-left corner.
    Eval(Call("tilemap_set_height", {m, Num(-4)}));
    EXPECT_EQ(NumberOf(Call("tilemap_get_width", {m})), 1);
    EXPECT_EQ(NumberOf(Call("tilemap_get_height", {m})), 1);
    EXPECT_EQ(NumberOf(Call("tilemap_get", {m, Num(0), Num(0)})), 1);
}

TEST_F(TilemapBuiltins, ATilemapWithoutCells) {
    // Zero width, zero height and a negative width each give an element without cells. The element
    // itself is still created and has an id.
    for (const auto& [w, h] : {std::pair{0, 3}, std::pair{2, 0}, std::pair{-5, 2}}) {
        const std::string m = Num(Map(w, h));
        EXPECT_EQ(ErrorOf(Call("tilemap_get", {m, Num(0), Num(0)})), "tilemap_get() - tilemap element corrupted");
        EXPECT_EQ(ErrorOf(Call("tilemap_clear", {m, Num(0)})), "tilemap_clear() - tilemap element corrupted");
        EXPECT_EQ(ErrorOf(Call("tilemap_get_cell_x_at_pixel", {m, Num(0), Num(0)})),
                  "tilemap_get_cell_x_at_pixel() - tilemap element corrupted");
        EXPECT_EQ(ErrorOf(Call("tilemap_set_at_pixel", {m, Num(0), Num(0), Num(0)})),
                  "tilemap_set_at_pixel() - tilemap element corrupted\n");
        // Unlike the calls above, tilemap_set does not raise an error here: it prints a line and
        // answers false. The line says 0 by 0 for all three sizes, 2 by 0 included.
        EXPECT_EQ(Answer(Call("tilemap_set", {m, Num(1), Num(0), Num(0)})), "bool 0");
        EXPECT_EQ(Console(), "tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        // A negative width is stored as 0, while the 2 of the second pair is kept.
        EXPECT_EQ(NumberOf(Call("tilemap_get_width", {m})), std::max(w, 0));
        // A resize gives it cells.
        Eval(Call("tilemap_set_width", {m, Num(1)}));
        // For the 2 by 0 map this also shows that setting the width raises the height to at least
        // 1, as there would be no cell (0, 0) otherwise.
        EXPECT_EQ(NumberOf(Call("tilemap_get", {m, Num(0), Num(0)})), 0);
    }
}

TEST_F(TilemapBuiltins, HugeSizesAreRefused) {
    const std::int32_t elements = layer->m_elements.count;
    // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, and 2147483647 x 2 wraps to -2 when
    // signed. A size check made on a 32-bit product would let both through.
    EXPECT_EQ(ErrorOf(Call("layer_tilemap_create", {Str("tiles"), Num(0), Num(0), Num(0), Num(65536), Num(65536)})),
              "layer_tilemap_create() - tilemap of 65536 by 65536 cells is too large");
    EXPECT_EQ(ErrorOf(Call("layer_tilemap_create", {Str("tiles"), Num(0), Num(0), Num(0), Num(2147483647), Num(2)})),
              "layer_tilemap_create() - tilemap of 2147483647 by 2 cells is too large");
    // A refused creation must leave no element on the layer.
    EXPECT_EQ(layer->m_elements.count, elements);
    const double map = Map(4, 2);
    // 4 x 33554432 is 134217728 cells, which still fits a 32-bit count, so the limit is lower than
    // the point of overflow.
    EXPECT_EQ(ErrorOf(Call("tilemap_set_height", {Num(map), Num(1 << 25)})),
              "tilemap_set_height() - tilemap of 4 by 33554432 cells is too large");
    EXPECT_EQ(ErrorOf(Call("tilemap_set_width", {Num(map), Num(2147483647)})),
              "tilemap_set_width() - tilemap of 2147483647 by 2 cells is too large");
    // A refused resize leaves both sizes as they were.
    EXPECT_EQ(NumberOf(Call("tilemap_get_width", {Num(map)})), 4);
    EXPECT_EQ(NumberOf(Call("tilemap_get_height", {Num(map)})), 2);
}

TEST_F(TilemapBuiltins, LookupsAndRemovalOfAnyKind) {
    // The room data's tilemap bears its layer's name; a created one has none.
    auto* named = static_cast<CLayerTilemapElement*>(CLayerManager::GetNewElement(eLayerElementType_Tilemap));
    named->m_pName = layer->m_pName;
    // An unnamed tilemap on the same layer, which the lookup has to pass over.
    const double created = Map();
    const std::int32_t namedId = CLayerManager::AddNewElement(Room(), layer, named, true);
    EXPECT_EQ(NumberOf(Call("layer_tilemap_get_id", {Str("TILES")})), namedId);
    EXPECT_EQ(NumberOf(Call("layer_tilemap_get_id", {Num(layer->m_id)})), namedId);
    EXPECT_EQ(Console(), "");
    EXPECT_EQ(NumberOf(Call("layer_tilemap_get_id", {Str("none")})), -1);
    EXPECT_EQ(Console(), "layer_tilemap_get_id() - specified tilemap not found\n");
    Eval(Call("layer_tilemap_destroy", {Num(namedId)}));
    // The unnamed tilemap is still on the layer, so -1 shows that it is not accepted in place of
    // the named one.
    EXPECT_EQ(NumberOf(Call("layer_tilemap_get_id", {Str("tiles")})), -1);

    // The destroy builtins remove whatever the id names.
    const double sprite = NumberOf(Call("layer_sprite_create", {Str("tiles"), Num(0), Num(0), Num(0)}));
    const double tile = NumberOf(Call("layer_tile_create", {Str("tiles"), Num(0), Num(0), Num(0), Num(0), Num(0), Num(16), Num(16)}));
    EXPECT_EQ(layer->m_elements.count, 3);
    // The kinds are crossed on purpose: the tilemap call removes the sprite and the tile call
    // removes the tilemap, leaving only the tile.
    Eval(Call("layer_tilemap_destroy", {Num(sprite)}));
    Eval(Call("layer_tile_destroy", {Num(created)}));
    EXPECT_EQ(layer->m_elements.count, 1);
    Eval(Call("layer_tilemap_destroy", {Num(tile)}));
    EXPECT_EQ(layer->m_elements.count, 0);
    // A missing layer raises an error here, whereas layer_tile_create prints a line and answers
    // -1.
    EXPECT_EQ(ErrorOf(Call("layer_tilemap_create", {Str("none"), Num(0), Num(0), Num(0), Num(1), Num(1)})),
              "layer_tilemap_create() - could not find specified layer in current room\n");
}

TEST_F(TilemapBuiltins, MadeInTheTargetRoomAndBuiltOnlyInTheCurrentOne) {
    const std::int32_t index = Room_Add();
    CRoom* other = Room_GetRoom(index);
    CLayer* far = CLayerManager::AddLayer(other, 0, "Far");
    // From here the layer builtins work on the other room. "far" exists only there, so the
    // creations below succeed only if the target is honoured.
    Eval(Call("layer_set_target_room", {Num(index)}));
    const double map = NumberOf(Call("layer_tilemap_create", {Str("far"), Num(0), Num(0), Num(0), Num(2), Num(2)}));
    const double tile = NumberOf(Call("layer_tile_create", {Str("far"), Num(0), Num(0), Num(0), Num(0), Num(0), Num(8), Num(8)}));
    EXPECT_EQ(far->m_elements.count, 2);
    EXPECT_EQ(NumberOf(Call("layer_tilemap_exists", {Str("far"), Num(map)})), 1);
    EXPECT_EQ(NumberOf(Call("layer_tile_exists", {Str("far"), Num(tile)})), 1);
    // Elements made in a room that is not the current one are stored but not built, so their
    // runtime data must still be marked as uninitialised.
    for (const double id : {map, tile})
        EXPECT_FALSE(CLayerManager::GetElementFromID(other, std::int32_t(id))->m_bRuntimeDataInitialised);
    Eval(Call("layer_tilemap_destroy", {Num(map)}));
    EXPECT_EQ(far->m_elements.count, 1);
    Eval(Call("layer_reset_target_room"));
    // The current room's layer received nothing while the target was elsewhere.
    EXPECT_EQ(layer->m_elements.count, 0);
    // With the target reset, the same builtin works in the current room and builds the element at
    // once.
    EXPECT_TRUE(Element(Map())->m_bRuntimeDataInitialised);
    Room_FreeAll();
}

TEST_F(TilemapBuiltins, ATilemapOnNoLayerIsNotFoundByPosition) {
    const double map = Map();
    // The element can still be found by id, but without a layer there is no offset to place it in
    // the room.
    Element(map)->m_layer = nullptr;
    // Pixel (140, 0) is inside column 0 of the map, so the -1 comes from the lost layer and not
    // from a position outside.
    EXPECT_EQ(NumberOf(Call("tilemap_get_at_pixel", {Num(map), Num(140), Num(0)})), -1);
    EXPECT_EQ(Console(), "tilemap_get_at_pixel() - couldn't find specified tilemap\n");
    EXPECT_EQ(NumberOf(Call("tilemap_get_width", {Num(map)})), 4);
    // Puts the link back before tear-down, since the element was never taken off the layer.
    Element(map)->m_layer = layer;
}

}  // namespace
