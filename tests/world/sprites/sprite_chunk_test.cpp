// Sprites and backgrounds written by our builder and read back by the chunk readers, in every
// entry layout, and damaged entries refused with a reason.
#include <gtest/gtest.h>

#include <cstring>

#include "zarnith/databuild/databuild.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/sprite.h"

namespace {

// Keeps a built file and the offsets the tests need to find its chunks and patch its entries.
// Loaded frames point into bytes, so look entries up only while the Built is alive, and patch
// words in place: growing the vector could move the data from under a view already taken.
struct Built {
    std::vector<std::uint8_t> bytes;
    databuild::Layout layout;
    // Take the view after the last change to the vector's length. The size passed on counts the
    // extra zero byte that Build appends.
    SWadView View() { return SWadView{bytes.data(), static_cast<std::uint32_t>(bytes.size())}; }
};

// A failed build is reported with EXPECT_TRUE, since the ASSERT macros can't be used in a function
// that returns a value. The test then carries on with whatever was written.
Built Build(const databuild::Project& p) {
    Built b;
    std::string error;
    EXPECT_TRUE(databuild::Build(p, &b.bytes, &error, &b.layout)) << error;
    b.bytes.push_back(0);  // the loader keeps a zero byte after the file
    return b;
}

// Makes an entry that holds an index but no asset: lookups by that index give null, its name reads
// as "<undefined>", and the entries after it keep their own indices.
template <typename T>
T Empty() {
    T t;
    t.empty = true;
    return t;
}

// Each page entry's x equals its index (0, 1, 2), so a test can tell from x alone which entry a
// frame resolved to.
databuild::Project WithPages(std::uint32_t major) {
    databuild::Project p;
    p.header.majorVersion = major;
    for (std::int16_t i = 0; i < 3; ++i) p.tpag.push_back(databuild::TexturePageEntry{i, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0});
    return p;
}

// A version of -1 gives the unversioned layout. Frames cycle through the three page entries, so
// frames = 3 gives 0, 1, 2. The box and origin values differ enough to expose fields read in the
// wrong order.
databuild::Sprite Sprite(const char* name, int version, int frames) {
    databuild::Sprite s;
    s.name = name;
    s.width = 9;
    s.height = 2;
    s.bboxLeft = 1, s.bboxRight = 7, s.bboxBottom = 1, s.bboxTop = 0;
    s.xOrigin = 4, s.yOrigin = 1;
    s.entryVersion = version;
    for (int f = 0; f < frames; ++f) s.frames.push_back(f % 3);
    return s;
}

class SpriteChunk : public ::testing::Test {
protected:
    // The sprite and background tables are global, so both are emptied here to keep one test's
    // assets out of the next.
    void TearDown() override {
        Sprite_ClearAll();
        Background_FreeAll();
    }
    // major is passed separately from the file and must match the version it was built with,
    // because it decides which fields the reader expects.
    bool LoadSprites(Built& b, int major, std::string* error) {
        return SPRT_Load(b.View(), b.layout.chunkBody["SPRT"], b.layout.chunkSize["SPRT"], major, *error);
    }
    bool LoadBackgrounds(Built& b, int major, std::string* error) {
        return BGND_Load(b.View(), b.layout.chunkBody["BGND"], b.layout.chunkSize["BGND"], major, *error);
    }
};

// The rounds don't clear the table between loads, so finding exactly three sprites each time also
// shows that a load replaces the earlier ones.
TEST_F(SpriteChunk, EveryEntryLayoutReadsBack) {
    struct Case {
        std::uint32_t major;
        int version;  // -1 unversioned
        // 30 is what a sprite gets when its layout has no playback fields, even though every round
        // gives the builder 15.
        float speed;  // expected playback speed
        bool nineSlice;
    } cases[] = {
        {1, -1, 30, false}, {2, -1, 30, false}, {1, 1, 30, false},  // major 1: no playback fields
        {2, 1, 15, false},  {2, 2, 15, false},  {2, 3, 15, true},
    };
    for (const Case& c : cases) {
        databuild::Project p = WithPages(c.major);
        databuild::Sprite s = Sprite("spr_a", c.version, 3);
        s.playbackSpeed = 15;
        s.playbackSpeedType = 1;
        s.collisionKind = 2;
        // A row of 9 pixels takes two bytes, so two rows make 4 bytes per mask. The first bytes
        // differ (0x80 and 0xFF) to show which mask a frame gets.
        s.masks = {{0x80, 0x00, 0x00, 0x80}, {0xFF, 0x80, 0xFF, 0x80}};  // two masks for three frames
        if (c.nineSlice) {
            s.hasNineSlice = true;
            // The values differ so that a swapped edge or tile mode would show in the checks
            // below.
            s.nineSlice = {1, 2, 3, 4, true, {0, 1, 2, 3, 4}};
        }
        p.sprites = {s, Empty<databuild::Sprite>(), Sprite("spr_b", c.version, 1)};
        p.sprites[2].frames = {-1};
        Built b = Build(p);
        std::string error;
        ASSERT_TRUE(LoadSprites(b, int(c.major), &error)) << error;
        SCOPED_TRACE(testing::Message() << "major " << c.major << " version " << c.version);
        ASSERT_EQ(g_SpriteTable.sprites.size(), 3u);
        EXPECT_EQ(Sprite_Data(1), nullptr);
        const CSprite* a = Sprite_Data(0);
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->m_name, "spr_a");
        EXPECT_EQ(a->m_index, 0);
        EXPECT_EQ(a->m_numFrames, 3);
        EXPECT_EQ(a->m_width, 9);
        EXPECT_EQ(a->m_xOrigin, 4);
        // Stored as left, right, bottom, top.
        EXPECT_EQ(a->m_bbox.left, 1);
        EXPECT_EQ(a->m_bbox.top, 0);
        EXPECT_EQ(a->m_bbox.right, 7);
        EXPECT_EQ(a->m_bbox.bottom, 1);
        EXPECT_TRUE(a->m_rotatedRect);
        EXPECT_FALSE(a->m_precise);
        EXPECT_EQ(a->m_playbackSpeed, c.speed);
        EXPECT_EQ(a->m_playbackSpeedType, c.speed == 15 ? 1 : 0);
        EXPECT_EQ(a->m_boundingRadius, 6);  // from (4, 1) to (9, 0): sqrt(26) rounded up
        // Frames point at the entries in the file.
        const auto* e2 = reinterpret_cast<const STexturePageEntry*>(a->GetTexture(2));
        ASSERT_NE(e2, nullptr);
        EXPECT_EQ(e2->x, 2);
        // Frame numbers wrap around the count in both directions: with three frames, -1 becomes 2
        // and 4 becomes 1.
        EXPECT_EQ(a->GetTexture(-1), a->GetTexture(2));
        EXPECT_EQ(a->GetTexture(4), a->GetTexture(1));
        // Two masks for three frames: the first serves every frame.
        EXPECT_EQ(a->m_numStoredMasks, 2);
        EXPECT_FALSE(a->m_maskPerFrame);
        EXPECT_EQ(a->GetMaskForFrame(1)[0], 0x80);
        EXPECT_EQ(a->NineSliceOn(), c.nineSlice);
        if (c.nineSlice) {
            EXPECT_EQ(a->m_nineSlice->m_right, 3);
            EXPECT_EQ(a->m_nineSlice->m_tileModes[4], 4);
        }
        EXPECT_EQ(Sprite_Data(2)->GetTexture(0), 0);  // entry offset 0: no entry
        EXPECT_EQ(Sprite_Find("spr_b"), 2);
        EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
    }
}

// A frame far wider than 46,340 pixels (whose square passes 32 bits) still gets its own radius.
TEST_F(SpriteChunk, WideFramesKeepTheirRadius) {
    databuild::Project p = WithPages(2);
    databuild::Sprite s = Sprite("spr_wide", 1, 1);
    // 70000 squared is 4,900,000,000, too large even for an unsigned 32-bit integer. The height of
    // 1 adds only about 0.000007 to the distance, so the expected radius stays 70000.
    s.width = 70000;
    s.height = 1;
    s.xOrigin = s.yOrigin = 0;
    p.sprites = {s};
    Built b = Build(p);
    std::string error;
    ASSERT_TRUE(LoadSprites(b, 2, &error)) << error;
    EXPECT_EQ(Sprite_Data(0)->m_boundingRadius, 70000);
}

TEST_F(SpriteChunk, LayerGamesTakeTheCountAfterAZeroHeadCount) {
    databuild::Project p = WithPages(2);
    databuild::Sprite s = Sprite("spr", -1, 0);
    s.frames = {0, -1, 1};  // offsets at 60, 64, 68; the mask count at 72
    p.sprites = {s};
    Built b = Build(p);
    // Head count 0: the count is the word at 60 and the list follows it.
    const std::uint32_t entry = b.layout.spriteEntry[0];
    // The patched list starts at 64, so the old second and third offsets become frames 0 (no
    // entry) and 1 (page entry 1). Two offsets end at 72, where the mask count already lies, so
    // nothing else has to move.
    const std::uint32_t zero = 0, two = 2;
    std::memcpy(b.bytes.data() + entry + 56, &zero, 4);
    std::memcpy(b.bytes.data() + entry + 60, &two, 4);
    std::string error;
    ASSERT_TRUE(LoadSprites(b, 2, &error)) << error;
    const CSprite* sprite = Sprite_Data(0);
    EXPECT_EQ(sprite->m_numFrames, 2);
    EXPECT_EQ(sprite->GetTexture(0), 0);
    ASSERT_NE(sprite->GetEntry(1), nullptr);
    EXPECT_EQ(sprite->GetEntry(1)->x, 1);
    EXPECT_EQ(sprite->m_numStoredMasks, 0);
}

TEST_F(SpriteChunk, DamagedEntriesAreRefused) {
    struct Case {
        const char* what;
        std::uint32_t at;     // offset inside the first entry
        // Only this word is changed in an otherwise valid entry, so the refusal must come from it.
        // The page offset 0xFFFFFFF0 is close enough to the 32-bit limit that adding 16 wraps to
        // 0.
        std::uint32_t value;  // written there
    } cases[] = {
        // Entry version 1 in a layer game: the frame count at 76, one entry offset, the mask count.
        {"frame count past the chunk", 76, 0x10000000u},
        {"page entry outside the file", 80, 0xFFFFFFF0u},
        {"masks past the chunk", 84, 1000},
        {"unknown kind", 64, 7},
    };
    for (const Case& c : cases) {
        databuild::Project p = WithPages(2);
        databuild::Sprite s = Sprite("spr", 1, 1);
        s.masks = {{0, 0, 0, 0}};
        p.sprites = {s};
        Built b = Build(p);
        const std::uint32_t at = b.layout.spriteEntry[0] + c.at;
        std::memcpy(b.bytes.data() + at, &c.value, 4);
        std::string error;
        EXPECT_FALSE(LoadSprites(b, 2, &error)) << c.what;
        EXPECT_NE(error.find("sprite 0"), std::string::npos) << c.what << ": " << error;
        // A refused entry must leave no partly loaded sprite in the table.
        EXPECT_TRUE(g_SpriteTable.sprites.empty()) << c.what;
    }
}

TEST_F(SpriteChunk, BackgroundsAndTilesets) {
    for (std::uint32_t major : {1u, 2u}) {
        databuild::Project p = WithPages(major);
        // The frame size differs from the 8 x 8 given to the other entries, which shows that a
        // background's width and height come from its page entry.
        p.tpag[1].frameWidth = 64;
        p.tpag[1].frameHeight = 32;
        databuild::Background tiles;
        tiles.name = "tiles";
        tiles.tpag = 1;
        tiles.preload = true;
        tiles.tileWidth = 16, tiles.tileHeight = 8, tiles.tileBorderX = 2, tiles.tileBorderY = 1;
        tiles.tileColumns = 3, tiles.framesPerTile = 2, tiles.tileCount = 2, tiles.frameTime = 250000;
        // Two tiles of two frames need four ids, stored tile by tile: tile 1, frame 1 is at 1 * 2
        // + 1 = 3, and holds 3.
        tiles.tileIds = {0, 1, 2, 3};
        databuild::Background plain;
        plain.name = "plain";
        plain.tilesetVersion = 1;
        // Set so that the zero expected later proves the field was skipped for this tileset
        // version, not merely left at zero by the builder.
        plain.tileWidth = 16;
        p.backgrounds = {tiles, Empty<databuild::Background>(), plain, tiles};
        p.backgrounds[3].name = "tiles";  // the lowest index of equal names is found
        Built b = Build(p);
        std::string error;
        ASSERT_TRUE(LoadBackgrounds(b, int(major), &error)) << error;
        const CBackground* t = Background_Data(0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetWidth(), 64);
        EXPECT_EQ(t->GetHeight(), 32);
        EXPECT_TRUE(t->m_preload);
        EXPECT_EQ(t->m_tileWidth, major >= 2 ? 16 : 0);
        EXPECT_EQ(t->m_frameTime, major >= 2 ? 250000 : 0);
        EXPECT_EQ(t->TileId(1, 1), major >= 2 ? 3u : 0u);
        EXPECT_EQ(Background_Data(2)->m_tileWidth, 0);        // tileset version 1
        EXPECT_EQ(Background_Data(2)->GetTexture(), -1);      // no entry: texture id -1
        EXPECT_EQ(Background_Data(2)->GetWidth(), 0);
        EXPECT_EQ(Background_Find("tiles"), 0);
        // Name lookup is case-sensitive, and a miss gives -1.
        EXPECT_EQ(Background_Find("Tiles"), -1);
        EXPECT_STREQ(Background_GetName(1), "<undefined>");
    }
    // A tile table running past the chunk.
    databuild::Project p = WithPages(2);
    databuild::Background tiles;
    tiles.name = "t";
    // One tile with one frame and one id is a consistent table, so the count written over it below
    // is the only cause of the failure.
    tiles.framesPerTile = 1, tiles.tileCount = 1, tiles.tileIds = {0};
    p.backgrounds = {tiles};
    Built b = Build(p);
    const std::uint32_t count = 0x100000;
    std::memcpy(b.bytes.data() + b.layout.backgroundEntry[0] + 48, &count, 4);
    std::string error;
    EXPECT_FALSE(LoadBackgrounds(b, 2, &error));
    EXPECT_NE(error.find("background 0"), std::string::npos) << error;
}

}  // namespace
