// Asset tags from the TAGS chunk our builder writes, and the operations the tag builtins use.
#include <algorithm>

#include "room_test_support.h"
#include "loader_test_support.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/rooms/tags.h"
#include "zarnith/shell/data_file.h"

namespace {

using namespace loadertest;

// Builds a small data file with a TAGS chunk, runs it through the loader and checks what the tag
// manager then answers. Game describes the project, BuildFile turns it into bytes and Load reads
// them; TagsOf and Ids then turn the manager's lists and arrays into vectors a test can compare.
// The manager's state is global, so the fixture resets it after each test. An asset is keyed by
// its kind in the top byte and its index in the low 24 bits: kind 1, index 3 gives 0x01000003.
std::int32_t Key(std::int32_t kind, std::int32_t index) { return kind << 24 | index; }

class TagsTest : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        // Only sprites 0 to 3 have names here; other kinds get null. Sprite 9 therefore has tags
        // but no name, which the lookup by name depends on.
        TagManager::SetAssetNameSource([](std::int32_t kind, std::int32_t index) -> const char* {
            static const char* sprites[] = {"spr0", "spr1", "spr2", "spr3"};
            return kind == AssetKind_Sprite && index < 4 ? sprites[index] : nullptr;
        });
    }
    void TearDown() override {
        TagManager::SetAssetNameSource(nullptr);
        TagManager::Reset();
        LoaderTest::TearDown();
    }
    // Sprite 3: a, b, c; object 2: b; tileset 5: c; sprite 9 (no such sprite): a.
    static databuild::Project Game(std::uint32_t version = 1) {
        databuild::Project p;
        p.tags.write = true;
        p.tags.version = version;
        p.tags.tags = {"a", "b", "c"};
        p.tags.assets = {{Key(AssetKind_Sprite, 3), {"a", "b", "c"}},
                         {Key(AssetKind_Object, 2), {"b"}},
                         {Key(AssetKind_Tileset, 5), {"c"}},
                         {Key(AssetKind_Sprite, 9), {"a"}}};
        return p;
    }
    // Keeps the list's stored order, which the removal checks rely on. An asset without a list and
    // one with an empty list both give an empty vector, so a test that must tell them apart calls
    // GetTags itself.
    static std::vector<std::string> TagsOf(std::int32_t index, std::int32_t kind) {
        std::vector<std::string> out;
        if (const STagList* l = TagManager::GetTags(index, kind))
            for (std::int32_t i = 0; i < l->count; ++i) out.push_back(l->items[i]);
        return out;
    }
    // A kind of -1 asks for every kind. The array belongs to the caller and goes back through
    // MemoryManager once copied; sorting keeps the tests independent of the order in which assets
    // are found.
    static std::vector<std::int32_t> Ids(std::vector<const char*> tags, std::int32_t kind) {
        std::int32_t n = 0;
        std::int32_t* ids = TagManager::GetAssetIDsForTags(tags.data(), kind, static_cast<std::int32_t>(tags.size()), &n);
        std::vector<std::int32_t> out(ids, ids + n);
        MemoryManager::Free(ids);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(TagsTest, QueriesOfTheLoadedTags) {
    LoadResult r = Load(BuildFile(Game()));
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(TagsOf(3, AssetKind_Sprite), (std::vector<std::string>{"a", "b", "c"}));
    // Tags are the chunk's texts, shared by address between the name table and the lists.
    const char* b = "b";
    // Interning writes the shared address over b, so the next check compares two pointers, not two
    // texts. The literal "b" itself would not pass it.
    ASSERT_EQ(TagManager::InternTags(&b, 1, false), 1);
    EXPECT_EQ(b, TagManager::GetTags(3, AssetKind_Sprite)->items[1]);

    const struct {
        std::int32_t index, kind;
        std::vector<const char*> tags;
        bool all, want;
    } cases[] = {
        {3, AssetKind_Sprite, {}, true, true},           // nothing asked of a tagged asset
        {3, AssetKind_Sprite, {}, false, false},
        {4, AssetKind_Sprite, {}, true, false},          // an asset without a list
        {4, AssetKind_Sprite, {}, false, false},
        {3, AssetKind_Sprite, {"a", "c"}, true, true},
        {3, AssetKind_Sprite, {"a", "zz"}, true, false},  // an unknown tag
        {3, AssetKind_Sprite, {"zz", "c"}, false, true},
        {2, AssetKind_Object, {"a", "c"}, false, false},
        {5, AssetKind_Background, {"c"}, false, false},  // tilesets are their own kind
        {5, AssetKind_Tileset, {"c"}, true, true},
    };
    for (const auto& c : cases) {
        std::vector<const char*> tags = c.tags;
        EXPECT_EQ(TagManager::HasTags(c.index, c.kind, tags.data(), static_cast<std::int32_t>(tags.size()), c.all),
                  c.want)
            << c.index << " " << c.kind << " " << tags.size() << " " << c.all;
    }

    // Sprite 3 carries both tags yet appears once. The results are bare indices without the kind,
    // so object 2 and tileset 5 come back as 2 and 5.
    EXPECT_EQ(Ids({"c", "b"}, -1), (std::vector<std::int32_t>{2, 3, 5}));  // every kind, each once
    // The kind filter drops tileset 5, which also has "c". Sprite 9 is returned although it has no
    // name.
    EXPECT_EQ(Ids({"a", "c"}, AssetKind_Sprite), (std::vector<std::int32_t>{3, 9}));
    EXPECT_EQ(Ids({"zz"}, -1), std::vector<std::int32_t>{});
    std::int32_t n = 0;
    std::vector<const char*> a = {"a"};
    const char** names = TagManager::GetAssetsForTags(a.data(), 1, &n);
    ASSERT_EQ(n, 1);  // sprite 9 names no sprite
    EXPECT_STREQ(names[0], "spr3");
    MemoryManager::Free(names);
}

TEST_F(TagsTest, AddRemoveAndClear) {
    ASSERT_TRUE(Load(BuildFile(Game())).ok);
    std::vector<const char*> tags = {"b"};
    // The result tells whether the list changed, so adding a tag that is already there gives
    // false.
    EXPECT_FALSE(TagManager::AddTags(3, AssetKind_Sprite, tags.data(), 1));  // already there
    tags = {""};
    EXPECT_FALSE(TagManager::AddTags(3, AssetKind_Sprite, tags.data(), 1));  // nothing interned
    EXPECT_EQ(TagsOf(3, AssetKind_Sprite).size(), 3u);
    tags = {"new", "a"};
    // Sound 1 has no list and "new" is not among the chunk's tags: the call makes both, and keeps
    // the order of the arguments.
    EXPECT_TRUE(TagManager::AddTags(1, AssetKind_Sound, tags.data(), 2));
    EXPECT_EQ(TagsOf(1, AssetKind_Sound), (std::vector<std::string>{"new", "a"}));
    EXPECT_EQ(Ids({"new"}, -1), std::vector<std::int32_t>{1});
    EXPECT_FALSE(TagManager::AddTags(-1, AssetKind_Sound, tags.data(), 2));

    tags = {"b"};
    EXPECT_TRUE(TagManager::RemoveTags(3, AssetKind_Sprite, tags.data(), 1));
    EXPECT_EQ(TagsOf(3, AssetKind_Sprite), (std::vector<std::string>{"a", "c"}));
    // "a" is still in the list, so only "b" is appended: a, c becomes a, c, b. Removing "a" next
    // moves the last entry, "b", into slot 0 and gives b, c. The earlier removal of the middle tag
    // would look the same if the entries were shifted down instead.
    tags = {"b", "a"};
    TagManager::AddTags(3, AssetKind_Sprite, tags.data(), 2);
    EXPECT_EQ(TagsOf(3, AssetKind_Sprite), (std::vector<std::string>{"a", "c", "b"}));
    tags = {"a"};
    EXPECT_TRUE(TagManager::RemoveTags(3, AssetKind_Sprite, tags.data(), 1));
    EXPECT_EQ(TagsOf(3, AssetKind_Sprite), (std::vector<std::string>{"b", "c"}));  // the last moved in
    tags = {"zz"};
    EXPECT_FALSE(TagManager::RemoveTags(3, AssetKind_Sprite, tags.data(), 1));
    EXPECT_FALSE(TagManager::RemoveTags(-3, AssetKind_Sprite, tags.data(), 1));

    EXPECT_TRUE(TagManager::ClearTags(3, AssetKind_Sprite));
    EXPECT_EQ(TagsOf(3, AssetKind_Sprite), std::vector<std::string>{});
    ASSERT_NE(TagManager::GetTags(3, AssetKind_Sprite), nullptr);  // an empty list, not none
    EXPECT_EQ(Ids({"b", "c"}, AssetKind_Sprite), std::vector<std::int32_t>{});
    EXPECT_FALSE(TagManager::ClearTags(7, AssetKind_Sprite));
    EXPECT_FALSE(TagManager::ClearTags(-1, AssetKind_Sprite));
}

TEST_F(TagsTest, OtherVersionsLoadNoTags) {
    // A version other than 1 is no load error: the loader reports it, skips the tags and carries
    // on.
    LoadResult r = Load(BuildFile(Game(2)));
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_NE(r.out.find("unknown TAGS_VERSION:2 expected:1\n"), std::string::npos) << r.out;
    EXPECT_EQ(TagManager::GetTags(3, AssetKind_Sprite), nullptr);
    EXPECT_EQ(Ids({"a"}, -1), std::vector<std::int32_t>{});
}

TEST_F(TagsTest, DamagedChunksAreRefused) {
    databuild::Layout layout;
    const std::vector<std::uint8_t> bytes = BuildFile(Game(), &layout);
    const std::uint32_t body = layout.chunkBody["TAGS"];
    // The body starts with the version and the tag count, 8 bytes, then one text offset of 4 bytes
    // for each of Game's three tags, 12 bytes. Changing the number of tags in Game moves the
    // records, and this sum must follow.
    const std::uint32_t records = body + 8 + 12;
    const auto fileSize = static_cast<std::uint32_t>(bytes.size());
    const struct {
        const char* what;
        std::uint32_t at, value;
    } cases[] = {
        {"tag count", body + 4, 0x10000000},
        {"tag text outside the file", body + 8, fileSize + 3},
        {"asset count", records, 0x20000000},
        {"asset record outside the chunk", records + 4, fileSize - 2},
        {"asset tag count", Word(bytes, records + 4) + 4, 0x30000000},
        {"asset tag text outside the file", Word(bytes, records + 4) + 8, 0xFFFFFFF0},
    };
    for (const auto& c : cases) {
        // Each case damages a fresh copy of the good bytes, so the cases don't add up. No list may
        // be left behind by a load that was refused partway.
        ExpectDamagedLoadRefused(bytes, c.at, c.value, "TAGS", c.what);
        EXPECT_EQ(TagManager::GetTags(3, AssetKind_Sprite), nullptr) << c.what;
    }
}

}  // namespace
