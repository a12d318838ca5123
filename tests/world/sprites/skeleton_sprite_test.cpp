// Skeleton sprites written by our builder (payload versions 0 to 3) and read back by the SPRT
// reader over the recording back end, and damaged payloads refused with a reason.
#include <gtest/gtest.h>

#include "../../skeleton/rig_fixture.h"
#include "imagefix/codec_writers.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/render_backend/recording.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/sprites/sprite.h"

namespace {

// The rig's atlas spread over three pages; the third has no image of its own.
const char* kThreePageAtlas =
    "\nrig.png\nsize: 64,32\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
    "body\n  rotate: false\n  xy: 0, 0\n  size: 16, 32\n  orig: 16, 32\n  offset: 0, 0\n  index: -1\n"
    "\nrig2.png\nsize: 32,8\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
    "arm\n  xy: 0, 0\n  size: 32, 8\n"
    "\nrig3.png\nsize: 32,8\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
    "extra\n  xy: 0, 0\n  size: 4, 4\n";

databuild::SkeletonPage Page(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4), 0xFF);
    return {width, height, imagefix::EncodePNGRGBA(rgba.data(), width, height)};
}

class SkeletonSprite : public ::testing::Test {
protected:
    void TearDown() override {
        Sprite_ClearAll();
        EXPECT_EQ(g_Recording.textures, 0) << "every page texture was freed with its sprite";
        g_Recording.Clear();
    }
    // Builds one kind-2 sprite around payload and loads the SPRT chunk.
    bool Load(const std::vector<std::uint8_t>& payload, std::string* error) {
        databuild::Project p;
        p.header.majorVersion = 2;
        databuild::Sprite s;
        s.name = "spr_rig";
        s.entryVersion = 1;
        s.kind = 2;
        s.payload = payload;
        p.sprites = {s};
        std::string why;
        EXPECT_TRUE(databuild::Build(p, &m_bytes, &why, &m_layout)) << why;
        m_bytes.push_back(0);
        return SPRT_Load(WadView{m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size())},
                         m_layout.chunkBody["SPRT"], m_layout.chunkSize["SPRT"], 2, *error);
    }
    std::vector<std::uint8_t> m_bytes;
    databuild::Layout m_layout;
};

TEST_F(SkeletonSprite, EveryPayloadVersionReadsBack) {
    for (std::uint32_t version = 0; version <= 3; ++version) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        const bool pages = version >= 2;
        std::vector<databuild::SkeletonPage> images = {Page(2, 2)};
        if (pages) images.push_back(Page(4, 2));
        // Versions 0 and 1 take the page size from the header, not from the image.
        if (!pages) images[0].width = 64, images[0].height = 32;
        std::string error;
        ASSERT_TRUE(Load(databuild::SkeletonPayload(version, skeltest::kRigJson,
                                                    pages ? kThreePageAtlas : skeltest::kRigAtlas, images),
                         &error))
            << error;
        const CSprite* s = Sprite_Data(0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->m_kind, eSpriteKind_Skeleton);
        EXPECT_EQ(s->m_numFrames, 2147483647);
        ASSERT_NE(s->m_skeleton, nullptr);
        EXPECT_TRUE(s->m_skeleton->IsValid()) << s->m_skeleton->LastError();
        EXPECT_EQ(s->m_skeleton->m_data.bones.size(), 3u);
        EXPECT_EQ(s->m_skeleton->m_data.animations.size(), 2u);
        const auto& atlasPages = s->m_skeleton->m_atlas.pages;
        if (!pages) {
            ASSERT_EQ(s->m_skeleton->GetAtlasCount(), 1);
            EXPECT_EQ(atlasPages[0].width, 64);
            EXPECT_EQ(atlasPages[0].height, 32);
        } else {
            ASSERT_EQ(s->m_skeleton->GetAtlasCount(), 3);
            EXPECT_EQ(atlasPages[0].width, 2);
            EXPECT_EQ(atlasPages[1].width, 4);
            EXPECT_EQ(atlasPages[2].width, 4) << "a surplus page reuses the last image";
            EXPECT_GE(s->m_skeleton->GetAtlasTexture(2), 0);
            EXPECT_EQ(s->m_skeleton->GetAtlasTexture(5), s->m_skeleton->GetAtlasTexture(0));
        }
        // The game data keeps its texts scrambled: a second read of the same bytes works too.
        ASSERT_TRUE(SPRT_Load(WadView{m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size())},
                              m_layout.chunkBody["SPRT"], m_layout.chunkSize["SPRT"], 2, error));
        EXPECT_TRUE(Sprite_Data(0)->m_skeleton->IsValid());
        Sprite_ClearAll();
    }
}

TEST_F(SkeletonSprite, IncompleteSkeletonsLoadWithoutData) {
    const std::vector<databuild::SkeletonPage> images = {Page(2, 2)};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> payload;
    } cases[] = {
        {"JSON the reader refuses", databuild::SkeletonPayload(3, "{\"bones\": 3}", skeltest::kRigAtlas, images)},
        {"a later version", databuild::SkeletonPayload(4, skeltest::kRigJson, skeltest::kRigAtlas, images)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        ASSERT_TRUE(Load(c.payload, &error)) << error;
        ASSERT_NE(Sprite_Data(0)->m_skeleton, nullptr);
        EXPECT_FALSE(Sprite_Data(0)->m_skeleton->IsValid());
        EXPECT_FALSE(Sprite_Data(0)->m_skeleton->LastError().empty());
        Sprite_ClearAll();
    }
}

TEST_F(SkeletonSprite, DamagedPayloadsFailTheLoad) {
    const std::vector<databuild::SkeletonPage> images = {Page(2, 2)};
    const std::vector<std::uint8_t> good = databuild::SkeletonPayload(3, skeltest::kRigJson, skeltest::kRigAtlas, images);
    const std::vector<std::uint8_t> old = databuild::SkeletonPayload(1, skeltest::kRigJson, skeltest::kRigAtlas, images);
    auto patched = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
        std::memcpy(bytes.data() + at, &value, 4);
        return bytes;
    };
    const std::size_t firstPage = 20 + std::strlen(skeltest::kRigJson) + std::strlen(skeltest::kRigAtlas);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> payload;
    } cases[] = {
        {"JSON length past the chunk", patched(good, 8, 0x7FFFFFF0)},
        {"atlas length past the chunk", patched(good, 12, 0xFFFFFFF0)},
        {"page count past the chunk", patched(good, 16, 0x10000000)},
        {"page image past the chunk", patched(good, firstPage + 8, 0x00FFFFFF)},
        {"single image past the chunk", patched(old, 16, 0x00FFFFFF)},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(Load(c.payload, &error));
        EXPECT_NE(error.find("sprite 0"), std::string::npos) << error;
        EXPECT_EQ(g_SpriteTable.sprites.size(), 0u);
    }
}

}  // namespace

namespace {

// The rig's instance state at 30 frames per second (no room): "walk" lasts 1 s, 30 frames.
class SkeletonInstance : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(zskel::Atlas_Read(skeltest::kRigAtlas, "", nullptr, m_atlas, error)) << error;
        ASSERT_TRUE(zskel::SkeletonData_ReadJson(skeltest::kRigJson, m_atlas, m_data, error)) << error;
    }
    float TrackTime(const CSkeletonInstance& s) { return s.m_state.Track(0)->trackTime; }
    void Step(CSkeletonInstance& s, float frame) { s.Update(frame, 0, 0, 1, 1, 0, nullptr, nullptr); }
    zskel::SAtlas m_atlas;
    zskel::SSkeletonData m_data;
};

TEST_F(SkeletonInstance, FreshInstancePlaysTheFirstAnimationWithTheDefaultSkin) {
    CSkeletonInstance s(m_data);
    EXPECT_STREQ(s.GetAnimationName(0), "walk");
    EXPECT_TRUE(s.m_state.Track(0)->loop);
    EXPECT_STREQ(s.GetSkinName(), "default");
    EXPECT_FLOAT_EQ(s.GetAnimationFrames(nullptr, 0), 30);
    float l, t, r, b;
    EXPECT_FALSE(s.GetBoundingBox(&l, &t, &r, &b)) << "no box before the first pose";
    Step(s, 0);
    EXPECT_TRUE(s.GetBoundingBox(&l, &t, &r, &b));
}

TEST_F(SkeletonInstance, FramesStepByTheStoredDirection) {
    struct Case {
        std::vector<float> frames;  // frames posed in turn, from a fresh state
        float seconds;              // track time after the last
    } const cases[] = {
        {{0, 28, 29, 1}, 31 / 30.0f},  // going forward: 29 -> 1 is two frames on
        {{0, 29, 1}, 1 / 30.0f},       // direction 0 after the long jump: 29 -> 1 goes back 28
        {{0, 29, 0}, 30 / 30.0f},      // 29 -> 0 is one frame on either way
        {{0, 28, 29, 0}, 30 / 30.0f},
    };
    for (const Case& c : cases) {
        CSkeletonInstance s(m_data);
        for (float f : c.frames) Step(s, f);
        EXPECT_NEAR(TrackTime(s), c.seconds, 1e-4) << c.frames.size() << " steps to " << c.frames.back();
    }
}

TEST_F(SkeletonInstance, SettingTrackZeroAndFrames) {
    CSkeletonInstance s(m_data);
    EXPECT_FALSE(s.SetAnimation("walk", true, nullptr)) << "no mix: restarts at frame 0";
    EXPECT_TRUE(s.m_dirty);
    s.m_mixes.SetMix(m_data.FindAnimation("walk"), m_data.FindAnimation("run"), 0.2f);
    EXPECT_TRUE(s.SetAnimation("run", true, nullptr));
    EXPECT_FALSE(s.SetAnimation("missing", true, nullptr));
    EXPECT_STREQ(s.GetAnimationName(0), "run");
    CSkeletonInstance w(m_data);
    w.SetAnimationFrame(0, 45);
    EXPECT_NEAR(TrackTime(w), 0.5f, 1e-5);  // 45 mod 30 frames
    EXPECT_NEAR(w.GetFrame(0), 15, 1e-3);
    // Skins and attachments.
    w.SetSkin("alt");
    EXPECT_STREQ(w.GetSkinName(), "alt");
    w.SetAttachment("body", "nothing-like-it");
    EXPECT_EQ(w.GetAttachment("body"), "body") << "an unknown attachment leaves the slot";
    w.SetAttachment("body", nullptr);
    EXPECT_EQ(w.GetAttachment("body"), "");
}

}  // namespace
