// A builder-made game with texture pages in the file and in page files, texture groups and
// embedded images: what the table, the groups and the embedded images hold after loading, and
// what damaged TGIN and EMBI chunks give.
#include <cstring>

#include "imagefix/codec_writers.h"
#include "loader_test_support.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/embedded_images.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/sprites/sprite.h"

using namespace loadertest;

namespace {

// Builds a small game in memory, loads it, and compares the loader's global tables with the
// project they came from. Game() gives one description that the tests use as it stands or extend;
// BuildFile turns it into bytes and Load fills g_Wad, the texture table, the groups and the
// embedded images. The checks start from the ids in g_Wad.textureIds, look the pages up by them,
// then follow groups and images back to the same ids. These tables are global, so teardown frees
// the file and the textures before the base fixture finishes.
class TextureChunks : public LoaderTest {
protected:
    void TearDown() override {
        Wad_Free();
        Texture_FreeAll();
        LoaderTest::TearDown();
    }
    // Each byte is 0x20, so the picture is uniform and only its size tells one page from another.
    // The cast comes first so that the whole product is computed as size_t.
    static std::vector<std::uint8_t> Png(int w, int h) {
        std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 0x20);
        return imagefix::EncodePNGRGBA(rgba.data(), w, h);
    }
    // Page 0 in the file, page 1 an external page of the on-demand group "Level2".
    static databuild::Project Game() {
        databuild::Project p;
        databuild::TexturePage inFile;
        inFile.width = 8, inFile.height = 4;
        inFile.mipLevels = 2;
        inFile.image = Png(8, 4);
        databuild::TexturePage external;
        external.width = 32, external.height = 16;
        // The number differs from the page's index, 1, so the expected name "tex/Level2_3.dat"
        // shows that the file number is used: directory, group name, underscore, 3, extension.
        external.fileNumber = 3;
        external.image = Png(32, 16);
        external.external = true;
        p.pages = {inFile, external};
        databuild::TexturePageEntry a, b;
        a.page = 0, a.width = 8, a.height = 4;
        b.page = 1, b.x = 4;
        // The order matters: the numbers in embeddedImages index this list, so 0 means the entry
        // on page 0 and 1 the entry on page 1.
        p.tpag = {a, b};
        databuild::TextureGroup def;
        def.name = "Default";
        def.textures = {0};
        databuild::TextureGroup level;
        level.name = "Level2";
        level.directory = "tex";
        level.extension = ".dat";
        level.loadType = 1;
        level.textures = {1};
        p.textureGroups = {def, level};
        // Two names contain "fallbacktexture", so the choice of the fallback depends on list
        // order. The -1 makes an image without an entry.
        p.embeddedImages = {{"pt_shape_disk", 0}, {"a_fallbacktexture", 1}, {"fallbacktexture_too", 0}, {"none", -1}};
        return p;
    }
};

TEST_F(TextureChunks, ABuiltGameLoadsPagesGroupsAndEmbeddedImages) {
    const databuild::Project project = Game();
    const auto files = databuild::PageFiles(project);
    // Page 0 travels inside the game file, so only the external page yields a file of its own.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first, "tex/Level2_3.dat");
    EXPECT_EQ(files[0].second, project.pages[1].image);

    LoadResult r = Load(BuildFile(project));
    ASSERT_TRUE(r.ok) << r.out;
    ASSERT_EQ(g_Wad.textureIds.size(), 2u);
    const STexturePage* inFile = Texture_Find(g_Wad.textureIds[0]);
    const STexturePage* external = Texture_Find(g_Wad.textureIds[1]);
    ASSERT_TRUE(inFile && external);
    EXPECT_NE(inFile->texture, nullptr);
    EXPECT_EQ(inFile->width, 8);
    EXPECT_EQ(inFile->mipLevels, 2);
    EXPECT_EQ(inFile->texture->mipCount, 2);
    // The external page is known by its size and file number, but has no texture yet because its
    // group is not loaded.
    EXPECT_EQ(external->texture, nullptr);
    EXPECT_EQ(external->width, 32);
    EXPECT_EQ(external->fileNumber, 3);
    // The pages' images stay in the file; a blob of the program's own goes with its texture.
    EXPECT_FALSE(Texture_OwnsImageData(inFile->texture->image));
    // A block from the memory manager counts as owned, unlike a pointer into the loaded file. No
    // texture takes this one, so the test frees it itself.
    void* own = MEM_ALLOC(16);
    EXPECT_TRUE(Texture_OwnsImageData(own));
    MEM_FREE(own);

    ASSERT_EQ(g_TextureGroups.groups.size(), 2u);
    const STextureGroup& level = g_TextureGroups.groups[1];
    EXPECT_STREQ(level.name, "Level2");
    EXPECT_STREQ(level.directory, "tex");
    EXPECT_STREQ(level.extension, ".dat");
    EXPECT_FALSE(level.loaded);
    EXPECT_TRUE(g_TextureGroups.groups[0].loaded) << "pages in the file are loaded with it";
    EXPECT_EQ(g_TextureGroups.groups[0].directory, nullptr);
    EXPECT_EQ(level.textures, (std::vector<std::int32_t>{g_Wad.textureIds[1]}));
    EXPECT_EQ(external->group, 1);
    EXPECT_EQ(inFile->group, 0);
    EXPECT_EQ(TextureGroup_PageFileName(*external), "tex/Level2_3.dat");

    ASSERT_EQ(g_EmbeddedImages.images.size(), 4u);
    const SEmbeddedImage* disk = EMBI_Find("pt_shape_disk", false);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->entry->texture, g_Wad.textureIds[0]) << "entries hold texture ids once TXTR is read";
    // The second argument allows a match on part of a name: "disk" is only the end of
    // "pt_shape_disk", so the exact search fails and the next one succeeds.
    EXPECT_EQ(EMBI_Find("disk", false), nullptr);
    EXPECT_EQ(EMBI_Find("disk", true), disk);
    EXPECT_EQ(EMBI_Find(nullptr, true), nullptr);
    // The image itself is found; only its entry is null, so users of an image must check the entry
    // too.
    EXPECT_EQ(EMBI_Find("none", false)->entry, nullptr);
    ASSERT_NE(g_EmbeddedImages.fallback, nullptr);
    EXPECT_STREQ(g_EmbeddedImages.fallback->name, "a_fallbacktexture") << "the first such name";

    // Script values: texture ids and the file's entries resolve; anything else is refused unread.
    STextureValue v;
    EXPECT_TRUE(Texture_ResolveValue(g_Wad.textureIds[0], &v));
    EXPECT_EQ(v.textureId, g_Wad.textureIds[0]);
    // An entry travels through a script value as its address, held in an integer.
    const auto entry = std::int64_t(reinterpret_cast<std::uintptr_t>(disk->entry));
    EXPECT_TRUE(Texture_ResolveValue(entry, &v));
    EXPECT_EQ(v.entry, disk->entry);
    // The first value points two bytes into a real entry, so being near one is not enough. Since v
    // still holds the last success, the checks below also show that a refusal resets both fields.
    for (std::int64_t forged : {entry + 2, std::int64_t{0x41414141}, std::int64_t{-1}, std::int64_t{99}}) {
        EXPECT_FALSE(Texture_ResolveValue(forged, &v)) << forged;
        EXPECT_EQ(v.entry, nullptr);
        EXPECT_EQ(v.textureId, -1);
    }
}

// A group lists the atlas pages of its skeleton sprites after the pages of the chunk's list, and
// they belong to it as those do.
TEST_F(TextureChunks, GroupsListTheAtlasPagesOfTheirSkeletonSprites) {
    databuild::Project p = Game();
    p.header.majorVersion = 2;
    databuild::Sprite rig;
    rig.name = "spr_rig";
    rig.kind = 2;
    const std::vector<std::uint8_t> png = Png(4, 4);
    rig.payload = databuild::SkeletonPayload(
        3, R"({"bones": [{"name": "root"}], "slots": [], "skins": [], "animations": {}})",
        "\nrig.png\nsize: 4,4\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
        "body\n  xy: 0, 0\n  size: 4, 4\n",
        {{4, 4, png}});
    p.sprites = {rig};
    // The 0 is the sprite's index in p.sprites, not a texture page.
    p.textureGroups[1].skeletons = {0};
    LoadResult r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    // The null tests let a missing sprite or skeleton fail the assertion below instead of crashing
    // the test.
    const CSkeletonSprite* skeleton = Sprite_Data(0) ? Sprite_Data(0)->m_skeleton : nullptr;
    ASSERT_TRUE(skeleton && skeleton->IsValid());
    const int atlas = skeleton->GetAtlasTexture(0);
    ASSERT_GE(atlas, 0);
    EXPECT_EQ(g_TextureGroups.groups[1].textures, (std::vector<std::int32_t>{g_Wad.textureIds[1], atlas}));
    EXPECT_EQ(g_TextureGroups.groups[0].textures, (std::vector<std::int32_t>{g_Wad.textureIds[0]}));
    ASSERT_NE(Texture_Find(atlas), nullptr);
    EXPECT_EQ(Texture_Find(atlas)->group, 1);
    // This fixture's own teardown frees no sprites, so the test clears the one it loaded.
    Sprite_ClearAll();
}

TEST_F(TextureChunks, DamagedGroupAndImageChunksFailTheLoad) {
    // A row gives the chunk, a byte offset in it, the value written there and the message
    // expected. Offset 0 holds the version and 4 the count; 8 leads to group 0 and 12 to the entry
    // of image 0.
    const ChunkDamage cases[] = {
        {"TGIN", 0, 2, "TGIN chunk: version 2"},
        {"TGIN", 4, 0x10000000, "TGIN chunk: count"},
        {"TGIN", 8, 0xFFFFFFF0, "TGIN chunk: texture group 0 lies outside"},
        {"EMBI", 0, 2, "EMBI chunk: version 2"},
        {"EMBI", 4, 0x10000000, "EMBI chunk: count"},
        {"EMBI", 12, 0xFFFFFFF0, "EMBI chunk: image 0 names no texture-page entry"},
    };
    for (const ChunkDamage& c : cases) {
        ExpectDamageRefused(Game(), c);
        // The check binds only the TGIN rows; with a damaged EMBI chunk the groups may already be
        // filled.
        EXPECT_TRUE(g_TextureGroups.groups.empty() || c.chunk[0] == 'E') << "a failed group chunk leaves no groups";
        Wad_Free();
    }
}

}  // namespace
