#include "ds_test_support.h"

#include <algorithm>

#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/crc32.h"

namespace {

using Map = DsTest;

std::vector<std::string> KeyTexts(const CDS_Map& map) {
    std::vector<std::string> out;
    map.ForEach([&](SDSMapEntry* e) { out.push_back(TextOf(&e->m_key)); });
    return out;
}

TEST_F(Map, KeysByKind) {
    Values keep;
    CDS_Map map;
    EXPECT_TRUE(map.Add(keep(Str("a")), keep(Num(1))));
    EXPECT_FALSE(map.Add(keep(Str("a")), keep(Num(2))));
    EXPECT_EQ(map.Find(keep(Str("a")))->m_value.val, 1);

    // 1, int32 1, int64 1 and true are one key; 0 and -0, and 1 and "1", are two.
    EXPECT_TRUE(map.Add(keep(Num(1)), keep(Str("one"))));
    for (const RValue* same : {keep(I32(1)), keep(I64(1)), keep(Bool(true))})
        EXPECT_EQ(TextOf(&map.Find(same)->m_value), "one");
    EXPECT_TRUE(map.Add(keep(Num(0)), keep(Num(0))));
    EXPECT_TRUE(map.Add(keep(Num(-0.0)), keep(Num(0))));
    EXPECT_TRUE(map.Add(keep(Str("1")), keep(Num(0))));
    EXPECT_EQ(map.Size(), 5);
    // A number within the precision but with other bits is another key.
    EXPECT_EQ(map.Find(keep(Num(1.000000001))), nullptr);
    // A string without text is the empty string.
    EXPECT_TRUE(map.Add(keep(Str("")), keep(Num(7))));
    EXPECT_EQ(map.Find(keep(Str(nullptr)))->m_value.val, 7);

    const double one = 1;
    EXPECT_EQ(DS_HashValue(keep(Num(1))), CRC32_Block(&one, 8));
    EXPECT_EQ(DS_HashValue(keep(I32(1))), CRC32_Block(&one, 8));
    EXPECT_EQ(DS_HashValue(keep(Undef())), 0u);
    EXPECT_EQ(DS_HashValue(keep(Str("abc"))), 0xCADBBE3Du);
}

TEST_F(Map, SetReplaceAndDelete) {
    Values keep;
    CDS_Map map;
    map.Set(keep(Num(1)), keep(Str("x")));
    RValue previous = Undef();
    map.Set(keep(Bool(true)), keep(Str("y")), &previous);
    EXPECT_EQ(TextOf(&previous), "x");
    EXPECT_EQ(map.Size(), 1);
    EXPECT_EQ(RValue_Kind(map.FindFirst()->m_key), eRValueKind_bool);  // the key was replaced
    map.Set(keep(Str("new")), keep(Num(3)), &previous);
    EXPECT_EQ(previous.val, 3);  // a new key gives the new value
    map.Set(keep(Undef()), keep(Num(4)));
    EXPECT_EQ(map.Find(keep(Undef()))->m_value.val, 4);
    EXPECT_EQ(RaisedBy([&] { map.Set(keep(Null()), keep(Num(1))); }), "Illegal key type for ds_map");
    EXPECT_EQ(RaisedBy([&] { map.Set(keep(Unset()), keep(Num(1))); }), "Illegal key type for ds_map");
    EXPECT_EQ(map.Size(), 3);
    // Muted, the pair is stored all the same.
    Error_SetRaiseHandler([](const char*) {});
    map.Set(keep(Null()), keep(Num(5)));
    EXPECT_EQ(map.Size(), 4);
    Error_SetRaiseHandler(nullptr);

    EXPECT_TRUE(map.Replace(keep(Str("new")), keep(Num(8))));
    EXPECT_EQ(map.Find(keep(Str("new")))->m_value.val, 8);
    EXPECT_FALSE(map.Replace(keep(Str("added")), keep(Num(9))));
    EXPECT_TRUE(map.Exists(keep(Str("added"))));
    map.Delete(keep(Str("added")));
    map.Delete(keep(Str("missing")));
    EXPECT_FALSE(map.Exists(keep(Str("added"))));
    EXPECT_EQ(map.Size(), 4);
    RValue_MakeUndefined(&previous);
}

// Keys chosen by their CRC-32: two in one bucket and one in a lower bucket.
TEST_F(Map, IterationOrderFollowsBuckets) {
    Values keep;
    std::vector<std::string> inBucket7, inBucket3;
    for (int i = 0; inBucket7.size() < 2 || inBucket3.empty(); ++i) {
        const std::string key = "k" + std::to_string(i);
        const std::uint32_t bucket = CRC32_String(key.c_str()) & 255;
        if (bucket == 7 && inBucket7.size() < 2) inBucket7.push_back(key);
        if (bucket == 3 && inBucket3.empty()) inBucket3.push_back(key);
    }
    CDS_Map map;
    map.Add(keep(Str(inBucket7[0].c_str())), keep(Num(1)));
    map.Add(keep(Str(inBucket3[0].c_str())), keep(Num(2)));
    map.Add(keep(Str(inBucket7[1].c_str())), keep(Num(3)));
    const std::vector<std::string> order = {inBucket3[0], inBucket7[0], inBucket7[1]};
    EXPECT_EQ(KeyTexts(map), order);
    EXPECT_EQ(TextOf(&map.FindFirst()->m_key), order[0]);
    EXPECT_EQ(TextOf(&map.FindLast()->m_key), order[2]);
    EXPECT_EQ(TextOf(&map.FindNext(keep(Str(order[0].c_str())))->m_key), order[1]);
    EXPECT_EQ(TextOf(&map.FindPrevious(keep(Str(order[2].c_str())))->m_key), order[1]);
    EXPECT_EQ(map.FindNext(keep(Str(order[2].c_str()))), nullptr);
    EXPECT_EQ(map.FindPrevious(keep(Str(order[0].c_str()))), nullptr);
    EXPECT_EQ(map.FindNext(keep(Str("missing"))), nullptr);

    // FindNext locates its key by comparison alone: the text "1" serves for the number 1.
    CDS_Map numbers;
    numbers.Add(keep(Num(1)), keep(Num(0)));
    numbers.Add(keep(Num(2)), keep(Num(0)));
    const bool oneFirst = numbers.FindFirst()->m_key.val == 1;
    EXPECT_EQ(numbers.FindNext(keep(Str(oneFirst ? "1" : "2")))->m_key.val, oneFirst ? 2 : 1);

    // A 16-bucket map copied into a default map spreads over 256 buckets.
    CDS_Map small(16);
    for (const std::string& k : {inBucket7[0], inBucket3[0], inBucket7[1], std::string("zz"), std::string("q")})
        small.Add(keep(Str(k.c_str())), keep(Num(0)));
    CDS_Map wide;
    wide.Copy(&small);
    EXPECT_EQ(wide.Size(), 5);
    EXPECT_EQ(wide.BucketCount(), 256);
    std::vector<std::string> expected;
    for (int b = 0; b < 256; ++b)
        for (const std::string& k : KeyTexts(small))
            if ((CRC32_String(k.c_str()) & 255) == static_cast<std::uint32_t>(b)) expected.push_back(k);
    EXPECT_EQ(KeyTexts(wide), expected);
}

// Walks stop once every counted entry was seen: after deletes the count must still match the
// chains, or a clear would leave nodes (and their strings) behind in later buckets.
TEST_F(Map, WalksAfterDeletesReachEveryEntry) {
    Values keep;
    CDS_Map map(8);
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i) keys.push_back("key" + std::to_string(i));
    for (const std::string& k : keys) map.Add(keep(Str(k.c_str())), keep(Str(("v" + k).c_str())));
    // Deleting the entries of the first buckets leaves the rest in the last ones.
    std::vector<std::string> kept;
    for (const std::string& k : keys) {
        if ((CRC32_String(k.c_str()) & 7) < 6)
            map.Delete(keep(Str(k.c_str())));
        else
            kept.push_back(k);
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(map.Size(), static_cast<std::int32_t>(kept.size()));
    std::vector<std::string> walked = KeyTexts(map);
    std::sort(walked.begin(), walked.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(walked, kept);

    CDS_Map copy(8);
    copy.Copy(&map);
    EXPECT_EQ(KeyTexts(copy), KeyTexts(map));

    map.Clear();
    EXPECT_EQ(map.Size(), 0);
    for (std::int32_t b = 0; b < map.BucketCount(); ++b) EXPECT_EQ(map.m_buckets[b].m_first, nullptr);
    EXPECT_EQ(map.FindLast(), nullptr);
    map.Add(keep(Str("again")), keep(Num(1)));
    EXPECT_EQ(KeyTexts(map), std::vector<std::string>{"again"});
    // An emptied map clears and copies as empty.
    map.Delete(keep(Str("again")));
    map.Clear();
    copy.Copy(&map);
    EXPECT_EQ(copy.Size(), 0);
    EXPECT_EQ(copy.FindFirst(), nullptr);
}

TEST_F(Map, BucketCountsAndCreateFromValues) {
    Values keep;
    for (std::int32_t buckets : {0, -5}) {
        CDS_Map map(buckets);
        EXPECT_EQ(map.BucketCount(), 256) << buckets;
        map.Add(keep(Str("a")), keep(Num(1)));
        EXPECT_TRUE(map.Exists(keep(Str("a"))));
    }
    CDS_Map three(3);
    for (int i = 0; i < 10; ++i) three.Add(keep(Num(i)), keep(Num(i)));
    EXPECT_EQ(three.Size(), 10);

    const std::int32_t handle = DS_CreateMapFromValues(3, "id", 4.0, nullptr, "status", 0.0, "done", "id", 9.0, nullptr);
    CDS_Map* made = DS_GetMap(handle);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Size(), 2);
    EXPECT_EQ(made->Find(keep(Str("id")))->m_value.val, 4);
    EXPECT_EQ(TextOf(&made->Find(keep(Str("status")))->m_value), "done");
    EXPECT_EQ(made->m_proxy, nullptr);

    EXPECT_TRUE(DS_MapAddBool(handle, "flag", true));
    EXPECT_TRUE(DS_MapAddReal(handle, "id", 5));  // refused by Add, still true
    EXPECT_EQ(made->Find(keep(Str("id")))->m_value.val, 4);
    EXPECT_EQ(RValue_Kind(made->Find(keep(Str("flag")))->m_value), eRValueKind_bool);
    EXPECT_FALSE(DS_MapAddReal(handle, nullptr, 1));
    EXPECT_FALSE(DS_MapAddReal(-1, "x", 1));
    EXPECT_FALSE(DS_MapAddBool(handle + 1000, "x", true));
    DS_DestroyMap(handle);
    EXPECT_FALSE(DS_MapAddReal(handle, "x", 1));
}

}  // namespace

namespace {

// Texts with one and the same CRC-32, as anyone can make them: any prefix, then four bytes
// that steer the register to the target (the register update over four bytes is linear and
// can be run backwards). Prefixes whose four bytes would hold a NUL are passed over.
std::vector<std::string> TextsWithCrc(std::uint32_t target, std::size_t count) {
    std::uint32_t table[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    // The register that four zero bytes turn into the target.
    std::uint32_t back = target;
    for (int step = 0; step < 4; ++step) {
        std::uint32_t index = 0;
        while ((table[index] >> 24) != (back >> 24)) ++index;
        back = ((back ^ table[index]) << 8) | index;
    }
    std::vector<std::string> out;
    for (std::uint32_t n = 0; out.size() < count; ++n) {
        const std::string prefix = "key" + std::to_string(n) + "_";
        const std::uint32_t steer = CRC32_String(prefix.c_str()) ^ back;
        std::string text = prefix;
        for (int b = 0; b < 4; ++b) text += static_cast<char>((steer >> (8 * b)) & 0xFF);
        if (text.find('\0') != std::string::npos) continue;
        out.push_back(text);
    }
    return out;
}

}  // namespace

// Keys chosen to share one CRC-32 all land in one bucket, in insertion order, as the walk
// order requires; the index still finds each without comparing it against the others.
TEST_F(Map, KeysSharingOneCrcAreFoundWithoutWalkingTheirBucket) {
    constexpr std::size_t kKeys = 3000;
    const std::vector<std::string> texts = TextsWithCrc(0x12345678u, kKeys);
    for (const std::string& t : texts) ASSERT_EQ(CRC32_String(t.c_str()), 0x12345678u);
    Values keep;
    CDS_Map map;
    // Each call makes its own key and lets it go, as the builtins do.
    auto withKey = [](const std::string& text, auto f) {
        RValue k = Str(text.c_str());
        auto result = f(&k);
        RValue_MakeUndefined(&k);
        return result;
    };
    auto add = [&](const std::string& t, double v) { return withKey(t, [&](RValue* k) { return map.Add(k, keep(Num(v))); }); };
    auto find = [&](const std::string& t) { return withKey(t, [&](RValue* k) { return map.Find(k); }); };
    auto next = [&](const std::string& t) { return TextOf(&withKey(t, [&](RValue* k) { return map.FindNext(k); })->m_key); };
    const std::uint64_t start = g_DSMapCounters.keyCompares.load();
    for (std::size_t i = 0; i < kKeys; ++i)
        ASSERT_TRUE(withKey(texts[i], [&](RValue* k) { RValue n = Num(static_cast<double>(i)); return map.Add(k, &n); }));
    EXPECT_FALSE(add(texts[7], -1));
    for (std::size_t i = 0; i < kKeys; i += 97) EXPECT_EQ(find(texts[i])->m_value.val, static_cast<double>(i));
    EXPECT_EQ(find("absent"), nullptr);
    EXPECT_EQ(next(texts[kKeys - 2]), texts[kKeys - 1]);
    EXPECT_LE(g_DSMapCounters.keyCompares.load() - start, 16u);
    EXPECT_EQ(KeyTexts(map), texts);

    // Deleting from the middle keeps the rest in order and findable; a number key in the map
    // makes string lookups weigh it too.
    withKey(texts[1], [&](RValue* k) { map.Delete(k); return 0; });
    EXPECT_EQ(find(texts[1]), nullptr);
    EXPECT_EQ(next(texts[0]), texts[2]);
    EXPECT_EQ(TextOf(&withKey(texts[2], [&](RValue* k) { return map.FindPrevious(k); })->m_key), texts[0]);
    EXPECT_TRUE(map.Add(keep(Num(5)), keep(Str("five"))));
    EXPECT_EQ(TextOf(&map.Find(keep(I32(5)))->m_value), "five");
    EXPECT_EQ(find(texts[9])->m_value.val, 9);
    EXPECT_EQ(map.Size(), static_cast<std::int32_t>(kKeys));
}
