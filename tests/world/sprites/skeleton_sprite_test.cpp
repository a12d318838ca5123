// Skeleton sprites written by our builder (payload versions 0 to 3) and read back by the SPRT
// reader over the recording back end, and damaged payloads refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "../../graphics/draw_test_util.h"
#include "../../skeleton/rig_fixture.h"
#include "skeleton_sprite_fixture.h"
#include "imagefix/codec_writers.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/render_backend/recording/recording.h"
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

databuild::SSkeletonPage Page(int width, int height) {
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
        m_bytes.clear();
        m_layout = databuild::Layout{};
        return skeltest::LoadSkeletonSprite(payload, m_bytes, m_layout, error);
    }
    // The rig as sprite 0, and self, an instance of it, posed once at its place: the box of the
    // rig's polygons. Before that first pose the skeleton gives no box.
    SInstanceBBox PosedRig(CInstance& self) {
        std::string error;
        EXPECT_TRUE(Load(databuild::SkeletonPayload(3, skeltest::kRigJson, skeltest::kRigAtlas, {Page(64, 32)}),
                         &error))
            << error;
        self.i_spriteindex = 0;
        SInstanceBBox box, polygons;
        CSkeletonInstance* s = self.GetSkeletonInstance();
        EXPECT_FALSE(s && Skeleton_Box(s, &self, &box));
        const float point[2] = {0, 0};
        Skeleton_Collide(&self, eSkeletonTest_Point, point, nullptr);
        EXPECT_TRUE(s && Skeleton_Box(s, &self, &box) &&
                    s->GetBoundingBox(&polygons.left, &polygons.top, &polygons.right, &polygons.bottom));
        return polygons;
    }
    std::vector<std::uint8_t> m_bytes;
    databuild::Layout m_layout;
};

// The collision box of a posed skeleton: each bound plus a half, truncated (so -10.7 gives -10);
// a rectangle hits a polygon its diagonal crosses even when no edge of it does.
TEST_F(SkeletonSprite, CollisionBoxAndRectangleOfAPosedSkeleton) {
    CInstance self(0, 0, 100001, -1, false);
    const SInstanceBBox atZero = PosedRig(self);
    CSkeletonInstance* s = self.GetSkeletonInstance();
    ASSERT_NE(s, nullptr);
    self.i_x = -10.7f - atZero.left;
    self.i_y = -20.7f - atZero.top;
    SInstanceBBox box;
    ASSERT_TRUE(Skeleton_Box(s, &self, &box));
    float l = 0, t = 0, r = 0, b = 0;
    ASSERT_TRUE(s->GetBoundingBox(&l, &t, &r, &b));
    EXPECT_EQ(box.left, -10);
    EXPECT_EQ(box.top, -20);
    EXPECT_EQ(box.right, std::trunc(r + 0.5f));
    const float around[4] = {l - 5, t - 5, r + 5, b + 5};
    EXPECT_TRUE(Skeleton_Collide(&self, eSkeletonTest_Rectangle, around, nullptr));
    const float aside[4] = {r + 5, t, r + 9, b};
    EXPECT_FALSE(Skeleton_Collide(&self, eSkeletonTest_Rectangle, aside, nullptr));
}

// A skeleton against an instance of a precise sprite, and against an ellipse: whole pixels inside
// a bounding polygon, of the sprite's mask or of the ellipse, not the sprite's box or the exact
// ellipse.
TEST_F(SkeletonSprite, SpriteInstancesMeetThePolygonsThroughTheirMasks) {
    CInstance self(0, 0, 100001, -1, false);
    const SInstanceBBox polygons = PosedRig(self);
    ASSERT_NE(self.GetSkeletonInstance(), nullptr);
    CSprite* dot = Sprite_Data(Sprite_AddEmpty());
    dot->m_width = dot->m_height = 2;
    dot->m_numFrames = 1;
    dot->m_masks = new SSpriteMask[1];
    dot->m_numMasks = 1;
    dot->m_ownsMasks = true;
    dot->m_masks[0].m_size = 2;
    dot->m_masks[0].m_bits = new std::uint8_t[2]();
    CInstance other(1, 1, 100002, -1, false);
    other.i_spriteindex = dot->m_index;
    other.i_maskindex = -1;
    other.i_x = std::round((polygons.left + polygons.right) / 2) - 1;  // a 2 x 2 box in the middle
    other.i_y = std::round((polygons.top + polygons.bottom) / 2) - 1;
    other.i_bbox = {other.i_x, other.i_y, other.i_x + 2, other.i_y + 2};
    EXPECT_FALSE(Skeleton_Collide(&self, eSkeletonTest_Instance, nullptr, &other)) << "no pixel set";
    dot->m_masks[0].m_bits[0] = 0x80;  // pixel (0, 0)
    EXPECT_TRUE(Skeleton_Collide(&self, eSkeletonTest_Instance, nullptr, &other));
    // Ellipses are sampled at whole pixels too: one inside the polygon that holds none misses.
    const float px = other.i_x + 1, py = other.i_y + 1;
    const float between[4] = {px + 0.2f, py + 0.2f, px + 0.8f, py + 0.8f};
    EXPECT_FALSE(Skeleton_Collide(&self, eSkeletonTest_Ellipse, between, nullptr));
    const float around[4] = {px - 1, py - 1, px + 1, py + 1};
    EXPECT_TRUE(Skeleton_Collide(&self, eSkeletonTest_Ellipse, around, nullptr));
}

TEST_F(SkeletonSprite, EveryPayloadVersionReadsBack) {
    for (std::uint32_t version = 0; version <= 3; ++version) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        const bool pages = version >= 2;
        std::vector<databuild::SSkeletonPage> images = {Page(2, 2)};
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
        ASSERT_TRUE(SPRT_Load(SWadView{m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size())},
                              m_layout.chunkBody["SPRT"], m_layout.chunkSize["SPRT"], 2, error));
        EXPECT_TRUE(Sprite_Data(0)->m_skeleton->IsValid());
        Sprite_ClearAll();
    }
}

TEST_F(SkeletonSprite, IncompleteSkeletonsLoadWithoutData) {
    const std::vector<databuild::SSkeletonPage> images = {Page(2, 2)};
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
    const std::vector<databuild::SSkeletonPage> images = {Page(2, 2)};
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
    // Another track with no mix is emptied first, and the change shows without playing for an
    // instance that does not animate: the state moves on by a thousandth of a second.
    CSkeletonInstance e(m_data);
    CInstance still(0, 0, 100001, -1, false);
    still.i_imagespeed = 0;
    EXPECT_FALSE(e.SetAnimationExt("walk", 1, true, &still));
    EXPECT_NEAR(TrackTime(e), 0, 1e-6) << "an empty track has nothing to empty";
    EXPECT_FALSE(e.SetAnimationExt("run", 1, true, &still));
    EXPECT_NEAR(TrackTime(e), 0.001f, 1e-6);
    EXPECT_STREQ(e.GetAnimationName(1), "run");
    EXPECT_STREQ(e.GetAnimationName(0), "walk");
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

// A copy sets by name only the slots that show something, and is first posed at the other's
// root bone scale.
TEST_F(SkeletonInstance, CopySetsShownSlotsAndPosesAtTheRootScale) {
    CSkeletonInstance s(m_data);
    s.SetSkin("alt");
    s.SetAttachment("body", nullptr);
    s.Update(0, 5, 6, -2, 1, 0, nullptr, nullptr);
    std::unique_ptr<CSkeletonInstance> copy(Skeleton_Copy(&s));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetSkinName(), "alt");
    EXPECT_EQ(copy->GetAttachment("body"), "body") << "a cleared slot takes the skin's setup attachment";
    EXPECT_EQ(copy->GetAttachment("hit"), "hitbox");
    const zskel::SBone& root = copy->m_skeleton.Bones()[0];
    EXPECT_FLOAT_EQ(root.scaleX, 2);
    EXPECT_FLOAT_EQ(copy->m_skeleton.scaleX, 1) << "the root bone's scale carries no sign";
    EXPECT_FLOAT_EQ(copy->m_skeleton.x, 5);
    EXPECT_FALSE(copy->m_dirty);
}

// Attachments made from sprite frames belong to the record that made them: a copy makes its own
// of each, and its slots show those.
TEST_F(SkeletonInstance, CopyMakesItsOwnCreatedAttachments) {
    auto s = std::make_unique<CSkeletonInstance>(m_data);
    auto made = std::make_shared<zskel::SAttachment>();
    made->type = zskel::eAttachmentType::Region;
    made->name = made->path = "patch";
    made->width = 8;
    s->m_created.push_back(made);
    s->SetAttachment("body", "patch");
    ASSERT_EQ(s->GetAttachment("body"), "patch");
    std::unique_ptr<CSkeletonInstance> copy(Skeleton_Copy(s.get()));
    const zskel::SAttachment* own = copy->FindCreated("patch");
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, made.get());
    EXPECT_EQ(own->width, 8);
    EXPECT_EQ(copy->m_skeleton.Slots()[static_cast<std::size_t>(m_data.FindSlot("body"))].attachment, own);
}

}  // namespace

namespace {

using drawtest::TakeDraws;
using drawtest::Vertices;

// One bone; a clipping polygon over slot "a" (additive) only, then slot "b", both showing the
// 16 x 32 region centred on the bone.
const char* kDrawJson = R"({
"bones": [{"name": "root"}],
"slots": [
  {"name": "clip", "bone": "root", "attachment": "clip"},
  {"name": "a", "bone": "root", "attachment": "body", "blend": "additive"},
  {"name": "b", "bone": "root", "attachment": "body"}
],
"skins": [{"name": "default", "attachments": {
  "clip": {"clip": {"type": "clipping", "end": "a", "vertexCount": 4, "vertices": [-4, -4, 4, -4, 4, 4, -4, 4]}},
  "a": {"body": {"width": 16, "height": 32}},
  "b": {"body": {"width": 16, "height": 32}}
}}],
"animations": {"idle": {}}
})";

class SkeletonDrawing : public SkeletonSprite {
protected:
    CSkeletonSprite& Loaded(const char* json) {
        std::string error;
        EXPECT_TRUE(Load(databuild::SkeletonPayload(3, json, skeltest::kRigAtlas, {Page(64, 32)}), &error)) << error;
        TakeDraws();
        g_Recording.calls.clear();
        return *Sprite_Data(0)->m_skeleton;
    }
    void TearDown() override {
        g_SkeletonDrawSettings = SSkeletonDrawSettings{};
        g_RenderStateManager.Reset();
        SkeletonSprite::TearDown();
    }
};

TEST_F(SkeletonDrawing, SlotColourTimesTheDrawColourAndAlpha) {
    CSkeletonSprite& rig = Loaded(skeltest::kRigJson);
    ASSERT_TRUE(rig.IsValid()) << rig.LastError();
    rig.Draw(nullptr, nullptr, 0, 100, 50, 1, 1, 0, 0x0000FF, 0.5f, nullptr);
    const std::vector<SRecordedDraw> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u) << "the body region; the box draws nothing";
    EXPECT_EQ(draws[0].type, kPrimTriangleList);
    EXPECT_NE(draws[0].texture, nullptr);
    const std::vector<SVertex24> v = Vertices<SVertex24>(draws[0]);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0x7F0000FFu) << "white opaque slot, colour 0x0000FF, alpha 0.5";
    // The quad shares corners 0 and 2 between its triangles.
    EXPECT_EQ(v[0].x, v[5].x);
    EXPECT_EQ(v[2].y, v[3].y);
}

TEST_F(SkeletonDrawing, SlotBlendModesAndClipping) {
    CSkeletonSprite& rig = Loaded(kDrawJson);
    ASSERT_TRUE(rig.IsValid()) << rig.LastError();
    for (bool blendModes : {false, true}) {
        SCOPED_TRACE(blendModes ? "blend modes on" : "blend modes off");
        g_SkeletonDrawSettings.slotBlendModes = blendModes;
        g_Recording.calls.clear();
        rig.Draw(nullptr, nullptr, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1, nullptr);
        const std::vector<SRecordedDraw> draws = TakeDraws();
        std::vector<SVertex24> v;
        for (const SRecordedDraw& d : draws) {
            const std::vector<SVertex24> part = Vertices<SVertex24>(d);
            v.insert(v.end(), part.begin(), part.end());
        }
        ASSERT_GT(v.size(), 6u);
        // Slot "a" lies within the clip square; slot "b" is whole.
        for (std::size_t i = 0; i + 6 < v.size(); ++i) {
            EXPECT_LE(std::fabs(v[i].x), 4.001f) << i;
            EXPECT_LE(std::fabs(v[i].y), 4.001f) << i;
        }
        float reach = 0;
        for (std::size_t i = v.size() - 6; i < v.size(); ++i) reach = std::max(reach, std::fabs(v[i].y));
        EXPECT_FLOAT_EQ(reach, 16);
        // Additive: source alpha and one, only with blend modes on; the states come back.
        const bool additiveSent =
            std::find(g_Recording.calls.begin(), g_Recording.calls.end(), "SetRenderState 7 2") != g_Recording.calls.end();
        EXPECT_EQ(additiveSent, blendModes);
        EXPECT_EQ(draws.size(), blendModes ? 2u : 1u);
        EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_DestBlend), 6u);
        EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_DestBlendAlpha), 6u);
    }
}

TEST_F(SkeletonDrawing, TintBlackReachesAUserShaderOnlyWhenItChanges) {
    // A game shader declaring the tint-black uniform in its pixel stage.
    databuild::Project project;
    databuild::Shader shader;
    shader.name = "sh_tint";
    shader.type = 2;
    shader.vertex.assembly = "vs_4_0\n.output SV_Position0 o0.xyzw\ndcl_output_siv o0.xyzw, position\n"
                             "mov o0.xyzw, l(0, 0, 0, 1.0)\nret\n";
    shader.pixel.assembly =
        "ps_4_0\n.output SV_Target0 o0.xyzw\ndcl_output o0.xyzw\nmov o0.xyzw, l(1.0, 1.0, 1.0, 1.0)\nret\n";
    shader.pixel.buffers = {{"Pixel", 0, 16}};
    shader.pixel.variables = {{"zn_SpineTintBlackColour", 0, 0, 16, 3, 4, 1, 0}};
    project.shaders = {shader};
    std::vector<std::uint8_t> file;
    std::string error;
    databuild::Layout layout;
    ASSERT_TRUE(databuild::Build(project, &file, &error, &layout)) << error;
    const auto size = static_cast<std::uint32_t>(file.size());
    file.push_back(0);
    ASSERT_TRUE(SHDR_Load(SWadView{file.data(), size}, layout.chunkBody["SHDR"], layout.chunkSize["SHDR"], error))
        << error;
    CSkeletonSprite& rig = Loaded(R"({"bones": [{"name": "root"}],
      "slots": [{"name": "body", "bone": "root", "attachment": "body", "dark": "804020"}],
      "skins": [{"name": "default", "attachments": {"body": {"body": {"width": 16, "height": 32}}}}],
      "animations": {"idle": {}}})");
    ASSERT_TRUE(rig.IsValid()) << rig.LastError();
    const int handle = GR_D3D_GetShaderUniform(g_Shaders[0].get(), "zn_SpineTintBlackColour");
    ASSERT_GE(handle, 0);
    g_CurrentShader = g_Shaders[0].get();
    auto sends = [] {
        return std::count_if(g_Recording.calls.begin(), g_Recording.calls.end(),
                             [](const std::string& c) { return c.rfind("SetShaderConstants", 0) == 0; });
    };
    // The draw colour's channels times the slot's dark colour, and the alpha.
    rig.Draw(nullptr, nullptr, 0, 0, 0, 1, 1, 0, 0xFF00FF, 0.5f, nullptr);
    std::vector<float> value(4);
    ASSERT_EQ(g_Recording.constants[handle].size(), 16u);
    std::memcpy(value.data(), g_Recording.constants[handle].data(), 16);
    EXPECT_NEAR(value[0], 128 / 255.0f, 1e-5);
    EXPECT_FLOAT_EQ(value[1], 0);
    EXPECT_NEAR(value[2], 32 / 255.0f, 1e-5);
    EXPECT_FLOAT_EQ(value[3], 0.5f);
    EXPECT_EQ(sends(), 1);
    const auto at = std::find(g_Recording.calls.begin(), g_Recording.calls.end(), "SetShaderConstants " + std::to_string(handle) + " 16");
    ASSERT_NE(at, g_Recording.calls.begin());
    EXPECT_EQ(*(at - 1), "FlushVerts") << "the batch drawn so far keeps the old value";
    // The same value is not sent again; another alpha is.
    rig.Draw(nullptr, nullptr, 0, 0, 0, 1, 1, 0, 0xFF00FF, 0.5f, nullptr);
    EXPECT_EQ(sends(), 1);
    rig.Draw(nullptr, nullptr, 0, 0, 0, 1, 1, 0, 0xFF00FF, 1, nullptr);
    EXPECT_EQ(sends(), 2);
    g_CurrentShader = nullptr;
    Shader_FreeAll();
}

// A drawn copy drops the source's script skin; with no skin named and no default skin to take,
// the copy has none, and its slot copy says so for every slot.
TEST_F(SkeletonDrawing, InstanceCopyDropsTheScriptSkin) {
    CSkeletonSprite& rig = Loaded(R"({"bones": [{"name": "root"}],
      "slots": [{"name": "body", "bone": "root", "attachment": "body"}, {"name": "arm", "bone": "root"}],
      "skins": [{"name": "alt", "attachments": {"body": {"body": {"width": 16, "height": 32}}}}],
      "animations": {"idle": {}}})");
    ASSERT_TRUE(rig.IsValid()) << rig.LastError();
    CSkeletonSkin* skin = nullptr;
    {
        CSkeletonInstance source(rig.m_data);
        skin = source.CreateSkin("mix", {"alt"});
        source.SetSkinObject(skin);
        ASSERT_EQ(source.GetAttachment("body"), "body");
        ::testing::internal::CaptureStdout();
        rig.DrawInstanceCopy(source, nullptr, nullptr, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Skeleton instance has no skin set so cannot set attachment \"body\" on slot \"body\"\n"
                  "Skeleton instance has no skin set so cannot set attachment \"\" on slot \"arm\"\n");
        EXPECT_EQ(skin->m_useCount, 1) << "the copy gave its use back";
        // A named skin replaces the script skin quietly.
        TakeDraws();
        ::testing::internal::CaptureStdout();
        rig.DrawInstanceCopy(source, nullptr, "alt", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(TakeDraws().size(), 1u);
    }
    EXPECT_EQ(skin->m_useCount, 0);
    skin->FreeImmediate(true);
}

// While an instance draws, only its own sprite takes its skeleton: another skeleton sprite drawn
// from its code shows that sprite's own skeleton.
TEST_F(SkeletonDrawing, OnlyTheInstancesOwnSpriteUsesItsSkeleton) {
    const std::vector<std::uint8_t> rig =
        databuild::SkeletonPayload(3, skeltest::kRigJson, skeltest::kRigAtlas, {Page(64, 32)});
    const std::vector<std::uint8_t> small = databuild::SkeletonPayload(3, R"({"bones": [{"name": "root"}],
      "slots": [{"name": "body", "bone": "root", "attachment": "body"}],
      "skins": [{"name": "default", "attachments": {"body": {"body": {"width": 4, "height": 4}}}}],
      "animations": {"idle": {}}})", skeltest::kRigAtlas, {Page(64, 32)});
    std::string error;
    ASSERT_TRUE(skeltest::LoadSkeletonSprites({rig, small}, m_bytes, m_layout, &error)) << error;
    TakeDraws();
    auto width = [] {
        float lo = 1e9f, hi = -1e9f;
        for (const SRecordedDraw& d : TakeDraws())
            for (const SVertex24& v : Vertices<SVertex24>(d)) lo = std::min(lo, v.x), hi = std::max(hi, v.x);
        return hi - lo;
    };
    {
        CInstance self(0, 0, 100001, -1, false);
        self.i_spriteindex = 0;
        ASSERT_NE(self.GetSkeletonInstance(), nullptr);
        g_CurrentInstance = &self;
        Sprite_Data(1)->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_FLOAT_EQ(width(), 4) << "the second sprite's own 4 x 4 region";
        Sprite_Data(0)->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_GT(width(), 4) << "the instance's own rig";
        g_CurrentInstance = nullptr;
    }
}

TEST_F(SkeletonDrawing, CollisionLinesTakeTheDrawColour) {
    CSkeletonSprite& rig = Loaded(skeltest::kRigJson);
    GR_SetColour(0x00FF00);
    rig.DrawCollision(nullptr, 0, 0, 0, 1, 1, 0, Sprite_Data(0));
    const std::vector<SRecordedDraw> draws = TakeDraws();
    std::size_t vertices = 0;
    for (const SRecordedDraw& d : draws) {
        ASSERT_EQ(d.kind, 16u);
        for (const SVertex16& v : Vertices<SVertex16>(d)) EXPECT_EQ(v.colour & 0xFFFFFFu, 0x00FF00u);
        vertices += Vertices<SVertex16>(d).size();
    }
    // The enclosing box and the four edges of the one box polygon, a line each.
    EXPECT_EQ(vertices, 16u);
    GR_SetColour(0);
}

}  // namespace

namespace {

TEST_F(SkeletonDrawing, TimeConvertsAtTheGameSpeedInLayerGames) {
    CSkeletonSprite& rig = Loaded(skeltest::kRigJson);
    g_InstanceSettings.layerMode = true;
    g_SkeletonTiming.gameSpeed = 60;
    auto positions = [](const std::vector<SRecordedDraw>& draws) {
        std::vector<float> out;
        for (const SRecordedDraw& d : draws)
            for (const SVertex24& v : Vertices<SVertex24>(d)) out.insert(out.end(), {v.x, v.y});
        return out;
    };
    rig.DrawTime("walk", nullptr, 1.5f, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<float> timed = positions(TakeDraws());
    rig.Draw("walk", nullptr, 90, 0, 0, 1, 1, 0, 0xFFFFFF, 1, nullptr);
    const std::vector<float> framed = positions(TakeDraws());
    rig.Draw("walk", nullptr, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1, nullptr);
    const std::vector<float> start = positions(TakeDraws());
    ASSERT_EQ(timed.size(), 12u);
    for (std::size_t i = 0; i < timed.size(); ++i) EXPECT_NEAR(timed[i], framed[i], 1e-3) << i;
    EXPECT_GT(std::fabs(timed[0] - start[0]) + std::fabs(timed[1] - start[1]), 1) << "frame 90 is not frame 0";
    g_InstanceSettings.layerMode = false;
    g_SkeletonTiming = SSkeletonTiming{};
}

}  // namespace
