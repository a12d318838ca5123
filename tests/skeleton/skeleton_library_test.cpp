#include <cmath>

#include "rig_fixture.h"
#include "zarnith/skeleton/skeleton.h"

using namespace zskel;

namespace {

struct Rig {
    SAtlas atlas;
    SSkeletonData data;
    Rig() {
        std::string error;
        int textures = 0;
        EXPECT_TRUE(Atlas_Read(skeltest::kRigAtlas, "", [&](SAtlasPage& p, const std::string&) { p.texture = ++textures; },
                               atlas, error))
            << error;
        EXPECT_TRUE(SkeletonData_ReadJson(skeltest::kRigJson, atlas, data, error)) << error;
    }
};

}  // namespace

TEST(SkeletonText, ScrambleRoundTripsAndChangesEveryText) {
    std::string text = "{\"bones\":[]}";
    std::string copy = text;
    Text_Scramble(reinterpret_cast<std::uint8_t*>(copy.data()), copy.size());
    EXPECT_NE(copy, text);
    Text_Unscramble(reinterpret_cast<std::uint8_t*>(copy.data()), copy.size());
    EXPECT_EQ(copy, text);
}

TEST(SkeletonAtlas, ReadsPagesAndRegions) {
    Rig rig;
    ASSERT_EQ(rig.atlas.pages.size(), 1u);
    EXPECT_EQ(rig.atlas.pages[0].name, "rig.png");
    EXPECT_EQ(rig.atlas.pages[0].texture, 1);
    const SAtlasRegion* arm = rig.atlas.Find("arm");
    ASSERT_NE(arm, nullptr);
    EXPECT_FLOAT_EQ(arm->u, 0.25f);
    EXPECT_FLOAT_EQ(arm->u2, 0.75f);
    EXPECT_FLOAT_EQ(arm->v2, 0.25f);
}

TEST(SkeletonData, RefusesWhatItCannotRead) {
    SAtlas atlas;
    SSkeletonData data;
    std::string error;
    for (const char* bad : {"not json", "{}", R"({"bones":[{"name":"a","parent":"missing"}]})",
                            R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
                               "skins":[{"name":"default","attachments":{"s":{"r":{}}}}]})"}) {
        error.clear();
        EXPECT_FALSE(SkeletonData_ReadJson(bad, atlas, data, error)) << bad;
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(data.bones.empty());
    }
}

TEST(SkeletonPose, ThreeBoneWorldTransformsAreYDown) {
    Rig rig;
    CSkeleton skeleton(rig.data);
    skeleton.x = 100;
    skeleton.y = 50;
    skeleton.UpdateWorldTransform();
    const auto& b = skeleton.Bones();
    // root at (100, 50); body 10 to the right, pointing 90 degrees: straight up on screen, as
    // the rig looks in the tool.
    EXPECT_NEAR(b[1].worldX, 110, 1e-4);
    EXPECT_NEAR(b[1].worldY, 50, 1e-4);
    // arm 20 along body (up), turned back to the right, stretched by 2 along its x.
    EXPECT_NEAR(b[2].worldX, 110, 1e-4);
    EXPECT_NEAR(b[2].worldY, 30, 1e-4);
    EXPECT_NEAR(b[2].a, 2, 1e-4);
    EXPECT_NEAR(b[2].c, 0, 1e-4);
    float lx = 0, ly = 0;
    b[2].WorldToLocal(120, 30, lx, ly);
    EXPECT_NEAR(lx, 5, 1e-4);
    EXPECT_NEAR(ly, 0, 1e-4);
}

TEST(SkeletonPose, SkinsAndSetupSlots) {
    Rig rig;
    CSkeleton skeleton(rig.data);
    ASSERT_NE(skeleton.Slots()[0].attachment, nullptr);
    EXPECT_FLOAT_EQ(skeleton.Slots()[0].attachment->width, 16);
    EXPECT_EQ(rig.data.slots[1].blend, EBlendMode::Additive);
    EXPECT_NEAR(skeleton.Slots()[1].colour.a, 128 / 255.0f, 1e-5);
    skeleton.SetSkin(rig.data.FindSkin("alt"));
    skeleton.SetSlotsToSetupPose();
    EXPECT_FLOAT_EQ(skeleton.Slots()[0].attachment->width, 8);
}

TEST(SkeletonBounds, PolygonsBoxAndPointSigns) {
    Rig rig;
    CSkeleton skeleton(rig.data);
    skeleton.UpdateWorldTransform();
    SBounds bounds;
    bounds.Update(skeleton);
    ASSERT_EQ(bounds.polygons.size(), 1u);
    // The arm's box spans x 0..10 (scaled by 2) and y -2..2 around the arm at (10, -20).
    EXPECT_NEAR(bounds.minX, 10, 1e-4);
    EXPECT_NEAR(bounds.maxX, 20, 1e-4);
    EXPECT_NEAR(bounds.minY, -22, 1e-4);
    EXPECT_NEAR(bounds.maxY, -18, 1e-4);
    EXPECT_EQ(bounds.ContainsPoint(15, -19), 0);
    EXPECT_EQ(bounds.ContainsPoint(15, -23), -1);
    EXPECT_EQ(bounds.IntersectsSegment(15, -40, 15, 0), 0);
    EXPECT_EQ(bounds.IntersectsSegment(30, -40, 30, 0), -1);
    // Flipping the skeleton mirrors the box.
    skeleton.scaleX = -1;
    skeleton.UpdateWorldTransform();
    bounds.Update(skeleton);
    EXPECT_NEAR(bounds.minX, -20, 1e-4);
    EXPECT_NEAR(bounds.maxX, -10, 1e-4);
}

TEST(SkeletonAnimation, ApplyMixBackwardStepAndEvents) {
    Rig rig;
    CSkeleton skeleton(rig.data);
    CAnimationStateData mixes;
    const SAnimation* walk = rig.data.FindAnimation("walk");
    const SAnimation* run = rig.data.FindAnimation("run");
    ASSERT_TRUE(walk && run);
    EXPECT_FLOAT_EQ(walk->duration, 1);
    mixes.SetMix(walk, run, 0.2f);
    CAnimationState state(mixes);
    std::vector<std::pair<EStateEvent, std::string>> seen;
    state.listener = [&](EStateEvent type, const STrackEntry&, const SEvent* e) {
        seen.push_back({type, e ? e->data->name : ""});
    };
    state.SetAnimation(0, walk, true);
    state.Update(0.5f);
    skeleton.SetBonesToSetupPose();
    state.Apply(skeleton);
    EXPECT_NEAR(skeleton.Bones()[1].rotation, 90 + 45, 1e-3);
    const auto events = std::count(seen.begin(), seen.end(), std::make_pair(EStateEvent::Event, std::string("step")));
    EXPECT_EQ(events, 1);
    // A backward step moves the pose back and fires nothing.
    seen.clear();
    state.Update(-0.25f);
    skeleton.SetBonesToSetupPose();
    state.Apply(skeleton);
    EXPECT_NEAR(skeleton.Bones()[1].rotation, 90 + 22.5, 1e-3);
    EXPECT_TRUE(seen.empty());
    // Half way through a 0.2 s mix to run: walk's rotation is kept, run's translation is half in.
    STrackEntry* entry = state.SetAnimation(0, run, true);
    EXPECT_FLOAT_EQ(entry->mixDuration, 0.2f);
    state.Update(0.1f);
    skeleton.SetBonesToSetupPose();
    state.Apply(skeleton);
    EXPECT_NEAR(skeleton.Bones()[1].x, 10 + 0.5f * 2, 1e-3);  // run at 0.1 s is x + 2, half mixed
    state.Update(0.2f);
    EXPECT_EQ(state.Track(0)->mixingFrom, nullptr);
    // Looping wraps and completes.
    seen.clear();
    state.Update(0.3f);
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(EStateEvent::Complete, std::string())), seen.end());
}
