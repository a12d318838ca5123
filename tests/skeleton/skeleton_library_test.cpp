/*
 * Checks a skeletal animation runtime from text to final pose, largely against numbers that can be
 * worked out by hand. Text is read into an atlas and skeleton data, a CSkeleton is built over the
 * data, and setup poses or animations set its local values. UpdateWorldTransform then applies the
 * constraints and produces the world values that bounds, clipping and vertices rest on, so it has
 * to run after a change and before world values are read. Texts have y up and the world has y
 * down, so expected heights and angles change sign.
 */
#include <cmath>
#include <cstdio>

#include "rig_fixture.h"
#include "zarnith/skeleton/skeleton.h"

using namespace zskel;

namespace {

// The atlas is read first because the skeleton reader takes it to resolve the region named body.
// Both stay members and live as long as the test.
struct Rig {
    SAtlas atlas;
    SSkeletonData data;
    // A constructor cannot use googletest's ASSERT macros, which return from the function they
    // stand in. A failed read is therefore recorded with its message and the test carries on.
    Rig() {
        std::string error;
        int textures = 0;
        // No image is loaded: the callback numbers pages from 1, which gives the atlas test a
        // known texture value to compare.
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
    // Works in place on the bytes, hence the copy. The first check catches a scramble that does
    // nothing, which a round trip alone would let through.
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
    // Coordinates are pixels over the page size: 16 / 64 = 0.25, (16 + 32) / 64 = 0.75 and, for
    // the height, 8 / 32 = 0.25.
    EXPECT_FLOAT_EQ(arm->u, 0.25f);
    EXPECT_FLOAT_EQ(arm->u2, 0.75f);
    EXPECT_FLOAT_EQ(arm->v2, 0.25f);
}

TEST(SkeletonAtlas, RefusesMalformedLines) {
    // The texts break in different places: a position with one number instead of two, a width of
    // 2147483647 on a page 64 wide, and an offset beyond a 32-bit integer. They must be refused,
    // not turned into a region.
    for (const char* bad : {"\nrig.png\nsize: 64,32\nbody\n  xy: 0\n",
                            "\nrig.png\nsize: 64,32\nbody\n  xy: 0, 0\n  size: 2147483647, 8\n",
                            "\nrig.png\nsize: 64,32\nbody\n  offset: -99999999999, 0\n"}) {
        SAtlas atlas;
        std::string error;
        EXPECT_FALSE(Atlas_Read(bad, "", nullptr, atlas, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(SkeletonData, RefusesWhatItCannotRead) {
    SAtlas atlas;
    SSkeletonData data;
    std::string error;
    // In numbers: the weight entry 1, 3, 0, 0, 1 means one weight on bone 3, while the rig has
    // bone 0 alone. Moving the sole slot by 1 would put it at index 1 of a list of one. The deform
    // key starts at 1 and brings two numbers, so it ends at 3, though the box holds two.
    for (const char* bad : {"not json", "{}", R"({"bones":[{"name":"a","parent":"missing"}]})",
                            // a weight's bone past the bones, a draw order past the slots, a
                            // deform key longer than the box, IK bones that are not a chain
                            R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
                               "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox",
                               "vertexCount":1,"vertices":[1, 3, 0, 0, 1]}}}}]})",
                            R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
                               "animations":{"x":{"drawOrder":[{"offsets":[{"slot":"s","offset":1}]}]}}})",
                            R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
                               "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox",
                               "vertexCount":1,"vertices":[0, 0]}}}}],
                               "animations":{"x":{"deform":{"default":{"s":{"b":[{"offset":1,"vertices":[1, 2]}]}}}}}})",
                            R"({"bones":[{"name":"a"},{"name":"b"},{"name":"c","parent":"a"}],
                               "ik":[{"bones":["b","c"],"target":"a"}]})",
                            R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
                               "skins":[{"name":"default","attachments":{"s":{"r":{}}}}]})",
                            // mesh triangles before the first vertex or not in threes
                            R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
                               "skins":[{"name":"default","attachments":{"s":{"m":{"type":"mesh",
                               "uvs":[0,0,1,0,1,1],"vertices":[0,0,1,0,1,1],"triangles":[0,1,-1]}}}}]})",
                            R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
                               "skins":[{"name":"default","attachments":{"s":{"m":{"type":"mesh",
                               "uvs":[0,0,1,0,1,1],"vertices":[0,0,1,0,1,1],"triangles":[0,1]}}}}]})",
                            // paths: points without both handles, a weight past the bones, too few
                            // lengths for a path whose speed follows its curves, a missing slot
                            R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
                               "skins":[{"name":"default","attachments":{"s":{"p":{"type":"path",
                               "vertexCount":4,"vertices":[0,0,1,0,2,0,3,0]}}}}]})",
                            R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
                               "skins":[{"name":"default","attachments":{"s":{"p":{"type":"path",
                               "vertexCount":3,"vertices":[1,4,0,0,1, 1,0,0,0,1, 1,0,0,0,1]}}}}]})",
                            R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
                               "skins":[{"name":"default","attachments":{"s":{"p":{"type":"path","constantSpeed":false,
                               "vertexCount":6,"lengths":[],"vertices":[0,0,0,0,1,0,2,0,3,0,4,0]}}}}]})",
                            R"({"bones":[{"name":"a"}],"path":[{"name":"p","bones":["a"],"target":"nowhere"}]})",
                            // constraints named by a skin or a timeline that do not exist
                            R"({"bones":[{"name":"a"}],"skins":[{"name":"x","ik":["none"]}]})",
                            R"({"bones":[{"name":"a"}],"animations":{"x":{"ik":{"none":[{"mix":0}]}}}})",
                            R"({"bones":[{"name":"a"}],"animations":{"x":{"transform":{"none":[{}]}}}})",
                            R"({"bones":[{"name":"a"}],"animations":{"x":{"path":{"none":{"mix":[{}]}}}}})"}) {
        error.clear();
        EXPECT_FALSE(SkeletonData_ReadJson(bad, atlas, data, error)) << bad;
        EXPECT_FALSE(error.empty());
        // A refused read must leave no bones behind, even when the bones were valid and the bad
        // part came later, in a skin or an animation.
        EXPECT_TRUE(data.bones.empty());
    }
}

// Hand-edited text (comments, trailing commas, single quotes, a name given twice: the later
// value) reads; a timeline map of the wrong kind is left out rather than walked.
TEST(SkeletonData, ReadsLenientTextAndLeavesOutTimelinesOfTheWrongKind) {
    const SAtlas atlas;
    struct Case {
        const char* json;
        float x;              // bone a's x
        std::size_t timelines;  // of animation "t"
    } cases[] = {
        {R"({"bones":[{'name':"a", /* moved */ "x":1, "x":2.5,},], // end
            "animations":{"t":{"bones":{"a":{"translate":[{"time":1,"x":3}]}}}}})", 2.5f, 1},
        {R"({"bones":[{"name":"a"}],"animations":{"t":{"bones":{"a":5}}}})", 0, 0},
        {R"({"bones":[{"name":"a"}],"animations":{"t":{"bones":{"a":[{"time":1}]}}}})", 0, 0},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],"animations":{"t":{"slots":{"s":[1]}}}})", 0, 0},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],"animations":{"t":{"slots":{"s":null}}}})", 0, 0},
    };
    for (const Case& c : cases) {
        SSkeletonData data;
        std::string error;
        ASSERT_TRUE(SkeletonData_ReadJson(c.json, atlas, data, error)) << c.json << ": " << error;
        ASSERT_EQ(data.bones.size(), 1u) << c.json;
        EXPECT_EQ(data.bones[0].x, c.x) << c.json;
        const SAnimation* t = data.FindAnimation("t");
        ASSERT_NE(t, nullptr) << c.json;
        // The sum is 1 for the valid translate and 0 where a number, an array or null stands in
        // place of the map; the animation itself still exists.
        EXPECT_EQ(t->bones.size() + t->colours.size() + t->attachments.size(), c.timelines) << c.json;
    }
    // Nesting deeper than 32 levels is refused.
    SSkeletonData data;
    std::string error;
    // The enclosing object is the first level, so the 32 arrays reach level 33, one past the
    // limit. The bone is valid, which leaves depth as the reason to refuse.
    const std::string deep = R"({"bones":[{"name":"a"}],"x":)" + std::string(32, '[') + std::string(32, ']') + "}";
    EXPECT_FALSE(SkeletonData_ReadJson(deep, atlas, data, error));
    EXPECT_EQ(error, "Invalid JSON");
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
    // The point lies 10 to the right of the arm, and undoing the arm's stretch of 2 makes that 5.
    b[2].WorldToLocal(120, 30, lx, ly);
    EXPECT_NEAR(lx, 5, 1e-4);
    EXPECT_NEAR(ly, 0, 1e-4);
}

TEST(SkeletonPose, SkinsAndSetupSlots) {
    Rig rig;
    CSkeleton skeleton(rig.data);
    // Nothing but the constructor has run, so building a skeleton already fills its slots from the
    // default skin.
    ASSERT_NE(skeleton.Slots()[0].attachment, nullptr);
    EXPECT_FLOAT_EQ(skeleton.Slots()[0].attachment->width, 16);
    EXPECT_EQ(rig.data.slots[1].blend, eBlendMode::Additive);
    EXPECT_NEAR(skeleton.Slots()[1].colour.a, 128 / 255.0f, 1e-5);
    // Both skins have an attachment named body for this slot. The setup pose looks the name up in
    // the current skin, so the skin is set first; the width then changes from 16 to 8.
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
    // The result is 0 when the sole polygon is hit and -1 for a miss, so it cannot be used as a
    // truth value. y -23 is just outside the edge at -22. The first segment has both ends outside
    // and still crosses the box; the second passes beyond its edge at 20.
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
    std::vector<std::pair<eStateEvent, std::string>> seen;
    state.listener = [&](eStateEvent type, const STrackEntry&, const SEvent* e) {
        seen.push_back({type, e ? e->data->name : ""});
    };
    state.SetAnimation(0, walk, true);
    state.Update(0.5f);
    // A step is three calls: Update moves the track's time, the bones go back to setup, and Apply
    // writes the pose for that time. Without the reset, a value this animation does not key would
    // stay as an earlier Apply left it.
    skeleton.SetBonesToSetupPose();
    state.Apply(skeleton);
    EXPECT_NEAR(skeleton.Bones()[1].rotation, 90 + 45, 1e-3);
    // Counted rather than searched for: the track stops exactly on the event's key at 0.5 s, and
    // the event must fire there once, not twice.
    const auto events = std::count(seen.begin(), seen.end(), std::make_pair(eStateEvent::Event, std::string("step")));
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
    // The mix has now run 0.1 + 0.2 = 0.3 s, past its 0.2 s, so Update itself lets go of walk
    // without waiting for an Apply.
    state.Update(0.2f);
    EXPECT_EQ(state.Track(0)->mixingFrom, nullptr);
    // Looping wraps and completes.
    seen.clear();
    // run goes from 0.3 s to 0.6 s, past its length of 0.5 s. The completion is reported by
    // Update, with no Apply in between.
    state.Update(0.3f);
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(eStateEvent::Complete, std::string())), seen.end());
}

namespace {

// The area of triangles (x, y pairs indexed three at a time).
float Area(const std::vector<float>& p, const std::vector<std::uint16_t>& t) {
    float sum = 0;
    // Adding 2 to i, rather than taking 2 from the size, keeps an empty list from wrapping the
    // unsigned value.
    for (std::size_t i = 0; i + 2 < t.size(); i += 3) {
        const float* a = &p[t[i] * 2u];
        const float* b = &p[t[i + 1] * 2u];
        const float* c = &p[t[i + 2] * 2u];
        // Half the cross product of two edges: (0, 0), (20, 0), (20, 20) gives 400 / 2 = 200.
        // Taking the absolute value per triangle keeps opposite windings from cancelling, and
        // overlapping pieces would make the sum too large.
        sum += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
    }
    return sum;
}

}  // namespace

TEST(SkeletonClipping, TrianglesKeepWhatLiesInsideTheOutline) {
    const char* json = R"({"bones": [{"name": "root"}],
      "slots": [{"name": "clip", "bone": "root", "attachment": "clip"}, {"name": "a", "bone": "root"}],
      "skins": [{"name": "default", "attachments": {"clip": {"clip": {"type": "clipping", "end": "a",
        "vertices": %s}}}}]})";
    // A 20 x 20 quad at the origin (two triangles), uvs equal to positions / 20.
    const float quad[8] = {0, 0, 20, 0, 20, 20, 0, 20};
    const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const std::uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
    // The notch is the triangle (20, 20), (10, 5), (0, 20) with base 20 and height 15, so 150 of
    // the quad's 400 is lost. The corner outline shares the square from 0 to 10 with the quad,
    // hence 100.
    struct Case {
        const char* outline;
        float area;
    } const cases[] = {
        {"[5, 5, 15, 5, 15, 15, 5, 15]", 100},                  // inside the quad
        {"[5, 15, 15, 15, 15, 5, 5, 5]", 100},                  // the other winding
        {"[-10, -10, 10, -10, 10, 10, -10, 10]", 100},          // overlapping a corner
        {"[0, 0, 20, 0, 20, 20, 10, 5, 0, 20]", 400 - 150},     // concave: a notch cut from the top
        {"[30, 30, 40, 30, 40, 40]", 0},                        // outside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outline);
        char text[1024];
        std::snprintf(text, sizeof text, json, c.outline);
        zskel::SAtlas atlas;
        zskel::SSkeletonData data;
        std::string error;
        ASSERT_TRUE(zskel::SkeletonData_ReadJson(text, atlas, data, error)) << error;
        zskel::CSkeleton pose(data);
        // The order matters: the slot gets its attachment from the skin, and the outline has to be
        // placed by its bone before the clipper starts.
        pose.SetSkin(data.defaultSkin);
        pose.SetSlotsToSetupPose();
        pose.scaleY = -1;  // undoes the y-down flip: the outline in the quad's own axes
        pose.UpdateWorldTransform();
        zskel::CClipper clipper;
        clipper.Start(pose, pose.Slots()[0]);
        ASSERT_TRUE(clipper.Active());
        clipper.Clip(quad, uvs, indices, 6);
        EXPECT_NEAR(Area(clipper.positions, clipper.triangles), c.area, 0.01f);
        for (std::size_t i = 0; i + 1 < clipper.positions.size(); i += 2) {
            // The quad's uvs are its positions / 20, so a vertex made by a cut has to keep that
            // relation: one at (5, 15) needs (0.25, 0.75), interpolated along the edge rather than
            // copied from a corner.
            EXPECT_NEAR(clipper.uvs[i], clipper.positions[i] / 20, 1e-5);
            EXPECT_NEAR(clipper.uvs[i + 1], clipper.positions[i + 1] / 20, 1e-5);
        }
        clipper.EndSlot(pose.Slots()[1]);
        EXPECT_FALSE(clipper.Active()) << "the end slot ends the clip";
    }
}

TEST(SkeletonAnimation, CurvesBetweenKeys) {
    // One rotate timeline from 0 to 100 degrees over 1 s, with the curve of its first key.
    // Older exports give the curve in the key's unit square, newer ones (major version 4) in
    // seconds and degrees.
    const char* json = R"({"skeleton": {"spine": "%s"}, "bones": [{"name": "root"}, {"name": "b", "parent": "root"}],
      "animations": {"a": {"bones": {"b": {"rotate": [{"time": 0, "angle": 0, "curve": %s},
                                                      {"time": 1, "angle": 100}]}}}}})";
    // The slow start in numbers: with handles (0.5, 0) and (1, 0.5) the curve's time is 1.5t -
    // 0.5t^3, which is 0.25 at t of about 0.168. Its value there, 1.5t^2 - 0.5t^3, is about
    // 0.0401, or 4.008 of 100 degrees. Read by the other version's rule, either text would give
    // another angle.
    struct Case {
        const char* version;
        const char* curve;
        float atQuarter;  // angle at 0.25 s
    } const cases[] = {
        {"3.8.99", "\"linear\"", 25},
        {"3.8.99", "\"stepped\"", 0},
        {"3.8.99", "[0, 0, 1, 1]", 25},                  // a bezier along the diagonal is linear
        {"3.8.99", "[0.5, 0, 1, 0.5]", 4.008f},          // a slow start
        {"4.0.64", "[0.5, 0, 1, 50]", 4.008f},           // the same, in seconds and degrees
        {"4.1.20", "\"stepped\"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curve);
        char text[1024];
        std::snprintf(text, sizeof text, json, c.version, c.curve);
        zskel::SAtlas atlas;
        zskel::SSkeletonData data;
        std::string error;
        ASSERT_TRUE(zskel::SkeletonData_ReadJson(text, atlas, data, error)) << error;
        zskel::CSkeleton pose(data);
        data.animations[0]->Apply(pose, 0.25f, false, 1);
        // This is the local angle, which keeps the text's sign, so no world update is needed and
        // nothing is negated.
        EXPECT_NEAR(pose.Bones()[1].rotation, c.atQuarter, 0.05f);
    }
}

namespace {

// Reads a skeleton with no atlas (no region or mesh attachments in it).
struct Loaded {
    zskel::SAtlas atlas;
    zskel::SSkeletonData data;
    explicit Loaded(const char* json) {
        std::string error;
        EXPECT_TRUE(zskel::SkeletonData_ReadJson(json, atlas, data, error)) << error;
    }
};

// A skeleton read from a text made of format and args, posed once.
struct Posed {
    // Must stay ahead of pose: members are initialised in the order they are declared, and pose is
    // built from rig.data. Destruction runs in reverse.
    Loaded rig;
    zskel::CSkeleton pose;
    // The temporary string from Format lasts until Loaded's constructor has returned, and the text
    // is parsed there. The update then lets tests read world values right away.
    template <typename... Args>
    explicit Posed(const char* format, Args... args) : rig(Format(format, args...).c_str()), pose(rig.data) {
        pose.UpdateWorldTransform();
    }
    // The arguments go to snprintf's variable list, so their types have to match the format by
    // hand: const char* for %s, int for %d, double for %g. A text that does not fit the buffer is
    // cut short.
    template <typename... Args>
    static std::string Format(const char* format, Args... args) {
        char text[2048];
        std::snprintf(text, sizeof text, format, args...);
        return text;
    }
};

// World position of a point given in the bone's own space.
std::pair<float, float> At(const zskel::CSkeleton& pose, int bone, float lx, float ly) {
    // Uses the bone's current world transform, so the pose has to be updated first. The result has
    // y down.
    float wx = 0, wy = 0;
    pose.Bones()[static_cast<std::size_t>(bone)].LocalToWorld(lx, ly, wx, wy);
    return {wx, wy};
}

}  // namespace

TEST(SkeletonConstraints, IkReachesTheTargetBendingEitherWay) {
    // Two 10-long bones along x reaching for (10, 10) in the tool (y up): the joint lands at
    // (10, 0) bending counter-clockwise, at (0, 10) the other way; y-down on screen.
    const char* json = R"({"bones": [{"name": "root"}, {"name": "upper", "parent": "root", "length": 10},
        {"name": "lower", "parent": "upper", "length": 10, "x": 10},
        {"name": "target", "parent": "root", "x": 10, "y": 10}, {"name": "single", "parent": "root", "length": 5}],
      "ik": [{"name": "arm", "bones": ["upper", "lower"], "target": "target", "bendPositive": %s},
             {"name": "look", "bones": ["single"], "target": "target", "mix": 0.5}]})";
    // The target is 14.14 away and the bones reach 20, so the chain must bend, and two mirrored
    // joints fit: both (10, 0) and (0, 10) are 10 from the root and 10 from the target.
    struct Case {
        const char* bendPositive;
        float jointX, jointY;
    } const cases[] = {{"true", 10, 0}, {"false", 0, -10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bendPositive);
        Posed posed(json, c.bendPositive);
        const auto& [rig, pose] = posed;
        EXPECT_NEAR(pose.Bones()[2].worldX, c.jointX, 1e-3);
        EXPECT_NEAR(pose.Bones()[2].worldY, c.jointY, 1e-3);
        const auto [tipX, tipY] = At(pose, 2, 10, 0);
        EXPECT_NEAR(tipX, 10, 1e-3);
        EXPECT_NEAR(tipY, -10, 1e-3);
        // Half the way toward 45 degrees; the setup values stay.
        EXPECT_NEAR(pose.Bones()[4].WorldRotationX(), -22.5f, 1e-3);
        EXPECT_FLOAT_EQ(rig.data.bones[4].rotation, 0);
    }
}

TEST(SkeletonConstraints, TransformMovesTheBoneAndItsChildren) {
    Loaded rig(R"({"bones": [{"name": "root"}, {"name": "leader", "parent": "root", "x": 20, "y": 5, "rotation": 30},
        {"name": "follower", "parent": "root"}, {"name": "hand", "parent": "follower", "x": 4}],
      "transform": [{"name": "t", "bones": ["follower"], "target": "leader", "x": 2, "scaleMix": 0, "shearMix": 0}]})");
    zskel::CSkeleton pose(rig.data);
    pose.UpdateWorldTransform();
    const auto& b = pose.Bones();
    // The constraint's x of 2 is measured in the leader's own space, so it is turned by the
    // leader's 30 degrees instead of being added along the screen.
    const auto [ox, oy] = At(pose, 1, 2, 0);
    EXPECT_NEAR(b[2].worldX, ox, 1e-4);
    EXPECT_NEAR(b[2].worldY, oy, 1e-4);
    EXPECT_NEAR(b[2].WorldRotationX(), b[1].WorldRotationX(), 1e-3);
    // The hand is 4 along the follower, which now shares the leader's place and turn, so it lies
    // at 2 + 4 = 6 in the leader's space.
    const auto [hx, hy] = At(pose, 1, 6, 0);
    EXPECT_NEAR(b[3].worldX, hx, 1e-4) << "the child follows";
    EXPECT_NEAR(b[3].worldY, hy, 1e-4);
}

TEST(SkeletonMeshes, WeightedVerticesAndDeformKeys) {
    // One vertex shared half and half by two bones 10 apart, two on one bone; a deform moves
    // the shared vertex's first weight by 4 in x by the end of the animation.
    Loaded rig(R"({"bones": [{"name": "root"}, {"name": "a", "parent": "root"}, {"name": "b", "parent": "root", "x": 10}],
      "slots": [{"name": "s", "bone": "root", "attachment": "box"}],
      "skins": [{"name": "default", "attachments": {"s": {"box": {"type": "boundingbox", "vertexCount": 3,
        "vertices": [2, 1, 0, 2, 0.5, 2, 0, 2, 0.5,  1, 1, 0, 0, 1,  1, 2, 0, 0, 1]}}}}],
      "animations": {"bend": {"deform": {"default": {"s": {"box": [{"time": 0}, {"time": 1, "vertices": [4]}]}}}}}})");
    zskel::CSkeleton pose(rig.data);
    pose.UpdateWorldTransform();
    std::vector<float> world;
    pose.WorldVertices(pose.Slots()[0], world);
    // A weighted vertex is a count followed by bone, x, y and weight for that many bones. The
    // first one is 0.5 * (0, 2) from a plus 0.5 * (10, 2) from b, so (5, 2), or (5, -2) with y
    // down. The others rest wholly on a or b.
    const std::vector<float> setup = {5, -2, 0, 0, 10, 0};
    ASSERT_EQ(world.size(), setup.size());
    for (std::size_t i = 0; i < setup.size(); ++i) EXPECT_NEAR(world[i], setup[i], 1e-4) << i;
    // Deform keys offset the numbers per weight, not per vertex. Half way, the first weight's x
    // has moved by 2, and its share of 0.5 makes that 1, so 5 becomes 6.
    rig.data.animations[0]->Apply(pose, 0.5f, false, 1);
    pose.WorldVertices(pose.Slots()[0], world);
    EXPECT_NEAR(world[0], 6, 1e-4) << "half of 4, half weighted";
    EXPECT_NEAR(world[4], 10, 1e-4);
    // The deform belongs to the slot's pose, so resetting the slots is what removes it.
    pose.SetSlotsToSetupPose();
    pose.WorldVertices(pose.Slots()[0], world);
    EXPECT_NEAR(world[0], 5, 1e-4);
}

TEST(SkeletonAnimation, DrawOrderKeys) {
    Loaded rig(R"({"bones": [{"name": "root"}],
      "slots": [{"name": "a", "bone": "root"}, {"name": "b", "bone": "root"}, {"name": "c", "bone": "root"}],
      "animations": {"swap": {"drawOrder": [{"time": 0, "offsets": [{"slot": "c", "offset": -2}]},
                                            {"time": 1, "offsets": [{"slot": "a", "offset": 1}]}, {"time": 2}]}}})");
    zskel::CSkeleton pose(rig.data);
    const zskel::SAnimation& swap = *rig.data.animations[0];
    // Offsets count from the setup order, not from the previous key. c at 2 with -2 goes to place
    // 0 and the rest close up: 2, 0, 1. In the next key a moves to place 1, and c is back at the
    // end.
    swap.Apply(pose, 0.5f, false, 1);
    EXPECT_EQ(pose.DrawOrder(), (std::vector<int>{2, 0, 1}));
    swap.Apply(pose, 1.5f, false, 1);
    EXPECT_EQ(pose.DrawOrder(), (std::vector<int>{1, 0, 2}));
    swap.Apply(pose, 2, false, 1);
    EXPECT_EQ(pose.DrawOrder(), (std::vector<int>{0, 1, 2}));
}

TEST(SkeletonAnimation, SplitTimelinesOfNewerExports) {
    // x eases in over 2 s (the curve in seconds and pixels), y is linear; alpha and the dark
    // colour have timelines of their own.
    Loaded rig(R"({"skeleton": {"spine": "4.1.23"}, "bones": [{"name": "root"}, {"name": "b", "parent": "root"}],
      "slots": [{"name": "s", "bone": "b", "color": "336699ff"}],
      "animations": {"a": {
        "bones": {"b": {"translate": [{"x": 0, "y": 0, "curve": [0, 0, 2, 0, 0.5, 0, 1.5, 10]}, {"time": 2, "x": 10, "y": 10}],
                        "scalex": [{"value": 2}], "sheary": [{"value": 30}]}},
        "slots": {"s": {"alpha": [{"value": 0}, {"time": 2, "value": 1}], "rgb2": [{"light": "ffffff", "dark": "804020"}]}}}}})");
    zskel::CSkeleton pose(rig.data);
    // A translate curve has four numbers for x, then four for y. At 1 s both are at t = 0.5, where
    // the four values weigh 1, 3, 3 and 1 eighths: 0, 0, 0, 10 gives 1.25 for x, and 0, 0, 10, 10
    // gives 5 for y.
    rig.data.animations[0]->Apply(pose, 1, false, 1);
    const zskel::SBone& b = pose.Bones()[1];
    EXPECT_NEAR(b.x, 1.25f, 1e-3);
    EXPECT_NEAR(b.y, 5, 1e-3);
    EXPECT_FLOAT_EQ(b.scaleX, 2);
    EXPECT_FLOAT_EQ(b.scaleY, 1);
    EXPECT_FLOAT_EQ(b.shearX, 0);
    EXPECT_FLOAT_EQ(b.shearY, 30);
    const zskel::SSlot& s = pose.Slots()[0];
    // Alpha is half way from 0 to 1, and the rgb2 key must not overwrite it. The dark colour
    // 804020 gives 128 for red and 32 for blue.
    EXPECT_NEAR(s.colour.a, 0.5f, 1e-4);
    EXPECT_FLOAT_EQ(s.colour.r, 1);
    EXPECT_NEAR(s.dark.r, 128 / 255.0f, 1e-4);
    EXPECT_NEAR(s.dark.b, 32 / 255.0f, 1e-4);
}

TEST(SkeletonConstraints, IkCompressStretchAndSoftness) {
    // Bones 10 long along x; the target sits at x on the x axis.
    const char* json = R"({"bones": [{"name": "root"}, {"name": "upper", "parent": "root", "length": 10},
        {"name": "lower", "parent": "upper", "length": 10, "x": 10},
        {"name": "target", "parent": "root", "x": %g}, {"name": "single", "parent": "root", "length": 10}],
      "ik": [{"name": "c", "bones": [%s], "target": "target", %s}]})";
    // The scale is distance over length: 5 / 10 = 0.5 for compress, 20 / 10 = 2 for stretch, and
    // half a mix goes from 1 to 1.5. The chain is 20 long, so a target at 30 is met with stretch
    // and missed by 10 without. A tipX of 0 means that the tip is not checked.
    struct Case {
        const char* what;
        float targetX;
        const char* bones;
        const char* options;
        float scaleX, scaleY;  // of the single bone
        float tipX;            // of the chain (two bones)
    } const cases[] = {
        {"compress", 5, "\"single\"", "\"compress\": true", 0.5f, 1, 0},
        {"stretch leaves a near target", 5, "\"single\"", "\"stretch\": true", 1, 1, 0},
        {"stretch", 20, "\"single\"", "\"stretch\": true", 2, 1, 0},
        {"uniform", 20, "\"single\"", "\"stretch\": true, \"uniform\": true", 2, 2, 0},
        {"half a stretch", 20, "\"single\"", "\"stretch\": true, \"mix\": 0.5", 1.5f, 1, 0},
        {"chain stretch", 30, "\"upper\", \"lower\"", "\"stretch\": true", 1, 1, 30},
        {"chain out of reach", 30, "\"upper\", \"lower\"", "\"mix\": 1", 1, 1, 20},
        // Past 15 the reach eases toward 20: 15 + 5 * (1 - e^-1).
        {"softness", 20, "\"upper\", \"lower\"", "\"softness\": 5", 1, 1, 18.1606f},
        {"softness within reach", 12, "\"upper\", \"lower\"", "\"softness\": 5", 1, 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Posed posed(json, static_cast<double>(c.targetX), c.bones, c.options);
        zskel::CSkeleton& pose = posed.pose;
        // Again: a constraint's mix must not build up in the posed values.
        pose.UpdateWorldTransform();
        const auto& single = pose.Bones()[4];
        EXPECT_NEAR(single.WorldScaleX(), c.scaleX, 1e-3);
        EXPECT_NEAR(single.WorldScaleY(), c.scaleY, 1e-3);
        EXPECT_FLOAT_EQ(single.scaleX, 1) << "the local values stay as posed";
        if (c.tipX != 0) {
            const auto [tipX, tipY] = At(pose, 2, 10, 0);
            EXPECT_NEAR(tipX, c.tipX, 1e-2);
            EXPECT_NEAR(tipY, 0, 1e-2);
        }
    }
}

TEST(SkeletonConstraints, TransformLocalAndRelativeModes) {
    const char* json = R"({"bones": [{"name": "root"},
        {"name": "leader", "parent": "root", "x": 20, "y": 5, "rotation": 30, "scaleX": 2},
        {"name": "follower", "parent": "root", "x": 1, "y": 2, "rotation": 10}],
      "transform": [{"name": "t", "bones": ["follower"], "target": "leader", "x": 2, "shearMix": 0, %s}]})";
    // By local values the follower takes 20 + 2 and 5 from the leader, and relative adds these to
    // its own 1 and 2. In world space the offset goes through the leader's turn and stretch: 2 * 2
    // at 30 degrees is (3.464, -2), which from (20, -5) leads to (23.464, -7). Where a translate
    // mix is 0, the follower's own value stays.
    struct Case {
        const char* options;
        float x, y, rotation, scaleX;  // the follower's world values (y-down)
    } const cases[] = {
        {"\"local\": true", 22, -5, -30, 2},
        {"\"local\": true, \"relative\": true", 23, -7, -40, 2},
        // The target's offset point (23.464, -7) from the origin is added to (1, -2).
        {"\"relative\": true", 24.4641f, -9, -40, 2},
        {"\"local\": true, \"rotateMix\": 0.5, \"translateMix\": 0, \"scaleMix\": 0", 1, -2, -20, 1},
        // Newer exports mix x and y apart.
        {"\"mixY\": 0", 23.4641f, -2, -30, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Posed posed(json, c.options);
        const auto& b = posed.pose.Bones()[2];
        EXPECT_NEAR(b.worldX, c.x, 1e-3);
        EXPECT_NEAR(b.worldY, c.y, 1e-3);
        EXPECT_NEAR(b.WorldRotationX(), c.rotation, 1e-3);
        EXPECT_NEAR(b.WorldScaleX(), c.scaleX, 1e-3);
        EXPECT_FLOAT_EQ(b.rotation, 10);
    }
}

namespace {
// Straight pieces for a path: point (x, y) with its handles a third of the way to the
// neighbouring points, so each curve moves at an even speed.
const char* kStraightPath = "-10,0, 0,0, 10,0, 20,0, 30,0, 40,0";                  // (0,0) to (30,0)
// A path point takes three pairs: the handle before it, the point itself and the handle after it.
// Six pairs thus make one curve between two points.
const char* kUpPath = "0,-10, 0,0, 0,10, 0,20, 0,30, 0,40";                        // (0,0) to (0,30)
const char* kCornerPath = "-3.3333,0, 0,0, 3.3333,0, 6.6667,0, 10,0, 10,3.3333, 10,6.6667, 10,10, 10,13.333";
// The corner closed by the diagonal back to (0, 0).
const char* kTrianglePath = "3.3333,3.3333, 0,0, 3.3333,0, 6.6667,0, 10,0, 10,3.3333, 10,6.6667, 10,10, 6.6667,6.6667";
}  // namespace

TEST(SkeletonConstraints, PathPlacesBonesAlongThePath) {
    const char* json = R"({"bones": [{"name": "root"}, {"name": "b1", "parent": "root", "length": 10},
        {"name": "b2", "parent": "b1", "x": 10, "length": 10}, {"name": "b3", "parent": "b2", "x": 10, "length": 10}],
      "slots": [{"name": "path", "bone": "root", "attachment": "p"}],
      "skins": [{"name": "default", "attachments": {"path": {"p": {"type": "path", "vertexCount": %d,
        "lengths": [10, 20, 30], %s "vertices": [%s]}}}}],
      "path": [{"name": "c", "bones": ["b1", "b2", "b3"], "target": "path", %s}]})";
    // Half of 30 is 15, and bone lengths of 10 put the next bones at 25 and at 35, straight on
    // past the end. On the corner, distances 5, 12 and 19 are (5, 0), (10, 2) and (10, 9) in the
    // text's axes. Chain scale stretches a bone of 10 to the next place 15 away.
    struct Case {
        const char* what;
        const char* vertices;
        const char* attachment;
        const char* options;
        float x[3], y[3];  // the bones' world positions
        float rotation;    // b1's world rotation
        float scale;       // b1's world x scale
    } const cases[] = {
        {"start", kStraightPath, "", "\"position\": 0", {0, 10, 20}, {0, 0, 0}, 0, 1},
        {"half way, past the end", kStraightPath, "", "\"position\": 0.5", {15, 25, 35}, {0, 0, 0}, 0, 1},
        {"fixed", kStraightPath, "", "\"positionMode\": \"fixed\", \"position\": 5, \"spacingMode\": \"fixed\", \"spacing\": 8",
         {5, 13, 21}, {0, 0, 0}, 0, 1},
        {"percent spacing", kStraightPath, "", "\"spacingMode\": \"percent\", \"spacing\": 0.2", {0, 6, 12}, {0, 0, 0}, 0, 1},
        {"proportional", kStraightPath, "", "\"spacingMode\": \"proportional\"", {0, 10, 20}, {0, 0, 0}, 0, 1},
        {"before the start", kStraightPath, "", "\"positionMode\": \"fixed\", \"position\": -5", {-5, 5, 15}, {0, 0, 0}, 0, 1},
        {"up, y-down", kUpPath, "", "\"position\": 0", {0, 0, 0}, {0, -10, -20}, -90, 1},
        {"offset turn", kStraightPath, "", "\"rotation\": 90", {0, 10, 20}, {0, 0, 0}, -90, 1},
        {"chain scale", kStraightPath, "", "\"spacingMode\": \"fixed\", \"spacing\": 15, \"rotateMode\": \"chainScale\"",
         {0, 15, 30}, {0, 0, 0}, 0, 1.5f},
        {"corner", kCornerPath, "", "\"positionMode\": \"fixed\", \"position\": 5, \"spacingMode\": \"fixed\", \"spacing\": 7",
         {5, 10, 10}, {0, -2, -9}, 0, 1},
        {"corner by curves", kCornerPath, "\"constantSpeed\": false,",
         "\"positionMode\": \"fixed\", \"position\": 5, \"spacingMode\": \"fixed\", \"spacing\": 7", {5, 10, 10}, {0, -2, -9}, 0, 1},
        // 5 before the end of the diagonal, heading for (0, 0); then round to the start.
        {"closed, wrapping", kTrianglePath, "\"closed\": true,",
         "\"positionMode\": \"fixed\", \"position\": -5, \"spacingMode\": \"fixed\", \"spacing\": 10",
         {3.5355f, 5, 10}, {-3.5355f, 0, -5}, 135, 1},
        {"no mix", kStraightPath, "", "\"position\": 0.5, \"rotateMix\": 0, \"translateMix\": 0", {0, 10, 20}, {0, 0, 0}, 0, 1},
    };
    // The closed path is 10 + 10 + 14.142 long, so position -5 wraps to 5 short of (0, 0) on the
    // diagonal, where both coordinates measure 5 / 1.4142 = 3.5355. The next distances are 5 and
    // 15.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares addresses, which works because the cases hold the constants' own pointers; a
        // copy of the text might not match. Three points need 9 vertices, two need 6.
        const int count = c.vertices == kCornerPath || c.vertices == kTrianglePath ? 9 : 6;
        const Posed posed(json, count, c.attachment, c.vertices, c.options);
        const zskel::CSkeleton& pose = posed.pose;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(pose.Bones()[static_cast<std::size_t>(i + 1)].worldX, c.x[i], 2e-2);
            EXPECT_NEAR(pose.Bones()[static_cast<std::size_t>(i + 1)].worldY, c.y[i], 2e-2);
        }
        EXPECT_NEAR(pose.Bones()[1].WorldRotationX(), c.rotation, 0.1);
        EXPECT_NEAR(pose.Bones()[1].WorldScaleX(), c.scale, 1e-3);
    }
}

TEST(SkeletonConstraints, TimelinesAndSkinConstraints) {
    // "look" turns the bone toward a target straight up, only while the "armed" skin shows.
    Loaded rig(R"({"skeleton": {"spine": "3.8.99"}, "bones": [{"name": "root"}, {"name": "b", "parent": "root", "length": 10},
        {"name": "target", "parent": "root", "y": 10}],
      "slots": [{"name": "path", "bone": "root"}],
      "ik": [{"name": "look", "bones": ["b"], "target": "target", "skin": true}],
      "transform": [{"name": "t", "order": -1, "bones": ["b"], "target": "target", "rotateMix": 0, "translateMix": 0,
                     "scaleMix": 0, "shearMix": 0}],
      "path": [{"name": "p", "bones": ["b"], "target": "path", "position": 0.25}],
      "skins": [{"name": "default"}, {"name": "armed", "ik": ["look"]}],
      "animations": {"a": {
        "ik": {"look": [{"mix": 0, "bendPositive": false}, {"time": 1, "mix": 1, "softness": 4, "stretch": true}]},
        "transform": {"t": [{"translateMix": 1}, {"time": 1, "translateMix": 0, "scaleMix": 0.5}]},
        "paths": {"p": {"position": [{"position": 0}, {"time": 1, "position": 1}],
                        "mix": [{"rotateMix": 0.5, "curve": "stepped"}, {"time": 1, "rotateMix": 1}]}}}}})");
    zskel::CSkeleton pose(rig.data);
    // The path slot has no attachment to follow and the transform's setup mixes are 0, so look is
    // the one constraint here that can turn the bone.
    pose.UpdateWorldTransform();
    EXPECT_NEAR(pose.Bones()[1].WorldRotationX(), 0, 1e-3) << "no skin: the skin's constraint rests";
    const zskel::SSkin* armed = rig.data.FindSkin("armed");
    ASSERT_NE(armed, nullptr);
    pose.SetSkin(armed);
    pose.UpdateWorldTransform();
    EXPECT_NEAR(pose.Bones()[1].WorldRotationX(), -90, 1e-3);

    const zskel::SAnimation& a = *rig.data.animations[0];
    EXPECT_FLOAT_EQ(a.duration, 1);
    // Half way between keys, numbers blend: softness from 0 to 4 is 2, and scaleMix from an
    // omitted 1 to 0.5 is 0.75. Bend direction and stretch cannot blend, so the earlier key's
    // values hold.
    a.Apply(pose, 0.5f, false, 1);
    const zskel::SIkState& ik = pose.IkStates()[0];
    EXPECT_NEAR(ik.mix, 0.5f, 1e-4);
    EXPECT_NEAR(ik.softness, 2, 1e-4);
    EXPECT_EQ(ik.bendDirection, -1);
    EXPECT_FALSE(ik.stretch);
    EXPECT_NEAR(pose.TransformStates()[0].translateMix, 0.5f, 1e-4);
    EXPECT_NEAR(pose.TransformStates()[0].translateMixY, 0.5f, 1e-4) << "older exports: y mixes as x";
    EXPECT_NEAR(pose.TransformStates()[0].scaleMix, 0.75f, 1e-4);
    EXPECT_NEAR(pose.TransformStates()[0].rotateMix, 1, 1e-4) << "values a key leaves out are 1";
    EXPECT_NEAR(pose.PathStates()[0].position, 0.5f, 1e-4);
    EXPECT_NEAR(pose.PathStates()[0].rotateMix, 0.5f, 1e-4) << "stepped";
    // The transform runs first, by its order of -1, and moves the bone half way to the target. The
    // target is still straight above, so half of look's 90 degrees is 45.
    pose.UpdateWorldTransform();
    EXPECT_NEAR(pose.Bones()[1].WorldRotationX(), -45, 1e-3);
    // Half mixed in from the setup values.
    pose.SetBonesToSetupPose();
    // The position starts from the setup's 0.25: 0.25 + (1 - 0.25) * 0.5 = 0.625. Starting from
    // the 0.5 left by the last Apply would give 0.75.
    a.Apply(pose, 1, false, 0.5f);
    EXPECT_NEAR(pose.IkStates()[0].mix, 1, 1e-4);
    EXPECT_TRUE(pose.IkStates()[0].stretch);
    EXPECT_NEAR(pose.PathStates()[0].position, 0.625f, 1e-4);

    // A skin made of others brings their constraints.
    zskel::SSkin made;
    made.Merge(*rig.data.FindSkin("default"));
    made.Merge(*armed);
    // The repeated merge must add nothing: a constraint already in the list is not listed again.
    made.Merge(*armed);
    EXPECT_EQ(made.ikConstraints, (std::vector<int>{0}));
    pose.SetSkin(rig.data.defaultSkin);
    pose.SetBonesToSetupPose();
    pose.UpdateWorldTransform();
    EXPECT_NEAR(pose.Bones()[1].WorldRotationX(), 0, 1e-3);
}

// Poses where order decides the result: a name given to two bones (and two constraints) means
// the first; constraints run in their order, a transform constraint lists a bone's child before
// the bone itself, and an IK constraint moves a bone whose descendants another constraint has
// moved already. Each case's world positions and rotations are those these rigs have always had.
TEST(SkeletonConstraints, OrderOfNamesAndConstraintsDecidesThePose) {
    // The two bones named dup stand far apart, at (-4, 2) and (9, -9), so picking the wrong one
    // shows clearly in the numbers.
    const char* bones = R"("bones": [{"name": "root"}, {"name": "a", "parent": "root", "length": 8, "x": 5, "rotation": 20},
        {"name": "b", "parent": "a", "length": 6, "x": 8, "rotation": 30}, {"name": "c", "parent": "b", "length": 4, "x": 6},
        {"name": "t", "parent": "root", "x": 3, "y": 12, "rotation": 70, "scaleX": 1.5},
        {"name": "dup", "parent": "root", "x": -4, "y": 2}, {"name": "dup", "parent": "root", "x": 9, "y": -9},
        {"name": "e", "parent": "dup", "x": 2, "rotation": -15}, {"name": "f", "parent": "a", "x": 1, "y": 3}])";
    // By hand: a quarter of the way from a at (5, 0) to t at (3, -12) is (4.5, -3). Half way to
    // the first dup is (0.5, -1), while the second would give (7, 4.5). With IK first, b and c are
    // aimed before a moves, hence -115.774 instead of -116.565 degrees.
    struct Case {
        const char* name;
        const char* constraints;
        std::vector<float> expected;  // worldX, worldY and world rotation of bones 1 to 8
    } const cases[] = {
        {"child listed first", R"("transform": [{"name": "m", "bones": ["c", "b", "a"], "target": "t", "rotateMix": 0.5,
            "translateMix": 0.25, "scaleMix": 0.5}])",
         {4.5f, -3.0f, -45.0f, 11.5711f, -10.0711f, -69.7913f, 14.0425f, -16.7852f, -69.7913f, 3.0f, -12.0f, -70.0f, -4.0f, -2.0f, 0.0f, 9.0f, 9.0f, 0.0f, -2.0f, -2.0f, 15.0f, 3.26256f, -6.0052f, -45.0f}},
        {"transform then IK", R"("transform": [{"name": "m", "order": 0, "bones": ["a"], "target": "dup", "rotateMix": 1,
            "translateMix": 0.5}], "ik": [{"name": "k", "order": 1, "bones": ["b", "c"], "target": "t"}])",
         {0.5f, -1.0f, -1.70755e-06f, 8.5f, -1.0f, -116.565f, 5.81672f, -6.36656f, -116.565f, 3.0f, -12.0f, -70.0f, -4.0f, -2.0f, 0.0f, 9.0f, 9.0f, 0.0f, -2.0f, -2.0f, 15.0f, 1.5f, -4.0f, -1.70755e-06f}},
        {"IK then transform", R"("transform": [{"name": "m", "order": 1, "bones": ["a"], "target": "dup", "rotateMix": 1,
            "translateMix": 0.5}], "ik": [{"name": "k", "order": 0, "bones": ["b", "c"], "target": "t"}])",
         {0.5f, -1.0f, -1.70755e-06f, 8.5f, -1.0f, -115.774f, 5.89107f, -6.4031f, -115.774f, 3.0f, -12.0f, -70.0f, -4.0f, -2.0f, 0.0f, 9.0f, 9.0f, 0.0f, -2.0f, -2.0f, 15.0f, 1.5f, -4.0f, -1.70755e-06f}},
        {"two of one name", R"("ik": [{"name": "k", "bones": ["e"], "target": "t", "mix": 0.5},
            {"name": "k", "bones": ["f"], "target": "e"}])",
         {5.0f, 0.0f, -20.0f, 12.5175f, -2.73616f, -50.0f, 16.3743f, -7.33243f, -50.0f, 3.0f, -12.0f, -70.0f, -4.0f, -2.0f, 0.0f, 9.0f, 9.0f, 0.0f, -2.0f, -2.0f, -24.2175f, 4.91363f, -3.1611f, 170.467f}},
    };
    // In the last case both constraints named k run. e turns half way from 15 to -63.435 degrees,
    // which is -24.2175, and f aims at e's origin.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = std::string("{") + bones + ", " + c.constraints + "}";
        Loaded rig(json.c_str());
        ASSERT_EQ(rig.data.bones.size(), 9u);
        EXPECT_EQ(rig.data.bones[7].parent, 5) << "the first bone of the name";
        CSkeleton pose(rig.data);
        pose.UpdateWorldTransform();
        std::vector<float> got;
        for (std::size_t i = 1; i < 9; ++i) {
            const SBone& b = pose.Bones()[i];
            got.insert(got.end(), {b.worldX, b.worldY, b.WorldRotationX()});
        }
        EXPECT_EQ(got.size(), c.expected.size());
        // The loop is bounded by both lists, so a wrong count cannot read past either. Angles are
        // compared as plain numbers, so a full turn more counts as a difference.
        for (std::size_t i = 0; i < got.size() && i < c.expected.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-3f) << i;
    }
}
