// Sequence elements drawn by the layer walk over the recording back end: where the tracks land,
// the frames graphic tracks choose, which tracks take which evaluation node, the states a clip
// mask sets and gives back, and the instances instance tracks draw.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "draw_test_assets.h"
#include "sequence_room_test.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/rooms_draw/layer_draw.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sequences/sequence_playback.h"

namespace {

std::vector<SVertex24> Vertices24() {
    std::vector<SVertex24> out;
    for (const SRecordedDraw& d : g_Recording.draws) {
        if (d.kind != 24) continue;
        const std::size_t n = d.bytes.size() / sizeof(SVertex24), at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, d.bytes.data(), n * sizeof(SVertex24));
    }
    return out;
}

class SequenceDrawTest : public SequenceRoomTest {
protected:
    std::vector<CInstance*> made;  // deleted after the room
    CObject object{0};             // the placed instances' object
    STexturePageEntry whiteEntry{};
    STexturePageEntry frames[4]{};
    int page = -1;
    const SDrawRect everything{0, 0, 640, 480};

    void SetUp() override {
        SequenceRoomTest::SetUp();
        g_Recording.Clear();
        g_DrawState = SDrawState();
        g_RenderStateManager.Reset();
        page = drawassets::WhitePageAndSprite(whiteEntry);  // sprite 0
        drawassets::IdentityWorldAndView();
    }
    void AfterRoom() override {
        for (CInstance* i : made) delete i;
        Sprite_ClearAll();
        Texture_FreeAll();
        g_DrawState = SDrawState();
        g_Recording.Clear();
    }

    // A 4-frame 8 x 8 sprite whose frame k lies at x = 8k of the page.
    int FourFrameSprite(float speed, std::int32_t speedType) {
        const int index = Sprite_AddEmpty();
        CSprite* s = Sprite_Data(index);
        s->m_width = s->m_height = 8;
        s->m_numFrames = 4;
        s->m_tpe = new STexturePageEntry*[4];
        for (int k = 0; k < 4; ++k) {
            frames[k] = STexturePageEntry{std::int16_t(8 * k), 0, 8, 8, 0, 0, 8, 8, 8, 8, std::int16_t(page)};
            s->m_tpe[k] = &frames[k];
        }
        s->m_playbackSpeed = speed;
        s->m_playbackSpeedType = speedType;
        s->ComputeBoundingRadius();
        return index;
    }
    // Evaluates the element's instance at `head` (as the step would) and draws the layers.
    void DrawAt(CLayerSequenceElement* e, float head, float previous = -1) {
        CSequenceInstance* instance = SequenceManager_GetInstance(e->m_instanceIndex);
        instance->m_headPosition = head;
        e->m_changedFlags |= 1;
        SequenceManager_UpdateRoomInstances(room.get(), 60);
        if (previous >= 0) instance->m_lastHeadPosition = previous;
        g_Recording.draws.clear();
        g_Recording.calls.clear();
        Room_DrawLayers(everything);
        EXPECT_EQ(g_TrackStack.count, 0);
    }
};

TEST_F(SequenceDrawTest, ElementScaledTurnedAndMovedOverNestedTracks) {
    // A group moved by (10, 0) holding a page-entry sprite (corners placed here) and a texture
    // sprite (drawn through the world matrix); the element has xscale 2, angle 90, at (100, 50).
    const int texture = Texture_CreateFromImageData(8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 255).data(), 256);
    const int byTexture = Sprite_AddEmpty();
    CSprite* ts = Sprite_Data(byTexture);
    ts->m_width = ts->m_height = 8;
    ts->m_numFrames = 1;
    ts->m_numTextures = 1;
    ts->m_textures = new std::int32_t[1]{texture};
    ts->ComputeBoundingRadius();

    CSequence* s = Sequence();
    CSequenceBaseTrack* group = TopTrack(s, eTrack_Group);
    GraphicKey(SubTrack(group, eTrack_Graphic), byTexture);
    GraphicKey(SubTrack(group, eTrack_Graphic), 0);
    Parameter(group, "position", 10, 0);
    CLayerSequenceElement* e = Element(s);
    e->m_x = 100, e->m_y = 50, e->m_xscale = 2, e->m_angle = 90;

    std::vector<SMatrix44> worlds;
    g_Recording.listener = [&](const std::string& line) {
        if (line.rfind("AllocVerts", 0) == 0) worlds.push_back(g_Recording.matrices[kMatrixWorld]);
    };
    DrawAt(e, 0);
    g_Recording.listener = nullptr;

    // Track point (x, y) lands at (100 + y, 50 - 2 (x + 10)).
    const std::vector<SVertex24> v = Vertices24();
    ASSERT_EQ(v.size(), 12u);
    const float expected[4][2] = {{100, 30}, {100, 14}, {108, 14}, {108, 30}};  // tl, tr, br, bl
    const int corner[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(v[i].x, expected[corner[i]][0], 1e-3) << i;
        EXPECT_NEAR(v[i].y, expected[corner[i]][1], 1e-3) << i;
    }
    // The texture sprite's quad stays in track space; the world matrix carries it.
    EXPECT_NEAR(v[6].x, 0, 1e-6);
    EXPECT_NEAR(v[6].y, 0, 1e-6);
    ASSERT_EQ(worlds.size(), 2u);
    EXPECT_EQ(worlds[0].m[12], 0);  // the corners were placed on the CPU
    const float world[6] = {0, -2, 1, 0, 100, 30};  // m0 m1 m4 m5 m12 m13
    const int at[6] = {0, 1, 4, 5, 12, 13};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(worlds[1].m[at[i]], world[i], 1e-4) << at[i];
    // The world matrix is the element's no longer.
    EXPECT_EQ(g_Recording.matrices[kMatrixWorld].m[12], 0);
    EXPECT_EQ(g_Recording.matrices[kMatrixWorld].m[0], 1);
}

TEST_F(SequenceDrawTest, GraphicTrackFrames) {
    // The frame drawn is the u of the quad's first corner over 1/8.
    const struct {
        float speed;
        std::int32_t speedType;  // 0 frames per second, 1 per sequence frame
        float head;
        int frame;
    } cases[] = {
        {1, 0, 29, 0},  // 1 frame per second in a 30-frame-per-second sequence
        {1, 0, 30, 1},  {-1, 1, 1, 3}, {-1, 1, 4, 0}, {1, 1, 5, 1}, {1, 1, 9, 1},
    };
    for (const auto& c : cases) {
        const int sprite = FourFrameSprite(c.speed, c.speedType);
        CSequence* s = Sequence(60, 30);
        GraphicKey(TopTrack(s, eTrack_Graphic), sprite);
        CLayerSequenceElement* e = Element(s);
        DrawAt(e, c.head);
        const std::vector<SVertex24> v = Vertices24();
        ASSERT_EQ(v.size(), 6u);
        EXPECT_FLOAT_EQ(v[0].u * 8, float(c.frame)) << "speed " << c.speed << " head " << c.head;
        CLayerManager::RemoveElement(room.get(), e->m_id, false, false);
    }
}

TEST_F(SequenceDrawTest, InvisibleTracksKeepTheirNodesAndParametersTakeNone) {
    // In list order: a real track, an invisible graphic track at (30, 0) with a visible graphic
    // sub-track, and a visible graphic track at (60, 0). Only the last draws, at its own place.
    CSequence* s = Sequence();
    CSequenceBaseTrack* shown = TopTrack(s, eTrack_Graphic);
    GraphicKey(shown, 0);
    Parameter(shown, "position", 60, 0);
    CSequenceBaseTrack* hidden = TopTrack(s, eTrack_Graphic);
    GraphicKey(hidden, 0);
    GraphicKey(SubTrack(hidden, eTrack_Graphic), 0);
    Parameter(hidden, "position", 30, 0);
    Track_SetVisible(hidden, false);
    Key(TopTrack(s, eTrack_Real), 0, 60)->m_value = 1;
    CLayerSequenceElement* e = Element(s);
    DrawAt(e, 0);
    const std::vector<SVertex24> v = Vertices24();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 60);
}

TEST_F(SequenceDrawTest, NestedSequenceAtItsLocalHeadAndASelfNestedOneSkipped) {
    // The outer sequence holds the inner one from frame 10; the inner shows a graphic track only
    // from its own frame 5, and holds the outer again (skipped).
    CSequence* outer = Sequence();
    CSequence* inner = Sequence(30);
    CSequenceBaseTrack* again = TopTrack(inner, eTrack_Sequence);
    Key(again, 0, 30)->m_sequenceIndex = outer->m_index;
    GraphicKey(TopTrack(inner, eTrack_Graphic), 0, 5, 20);
    CSequenceBaseTrack* nest = TopTrack(outer, eTrack_Sequence);
    Key(nest, 10, 30)->m_sequenceIndex = inner->m_index;
    Parameter(nest, "position", 20, 40);
    CLayerSequenceElement* e = Element(outer);
    for (const auto& [head, quads] : {std::pair{12.0f, 0u}, std::pair{15.0f, 1u}, std::pair{41.0f, 0u}}) {
        DrawAt(e, head);
        const std::vector<SVertex24> v = Vertices24();
        ASSERT_EQ(v.size(), quads * 6) << "head " << head;
        if (!quads) continue;
        EXPECT_FLOAT_EQ(v[0].x, 20);
        EXPECT_FLOAT_EQ(v[0].y, 40);
    }
}

TEST_F(SequenceDrawTest, ClipMaskStatesAndBackToThePushedSet) {
    CSequence* s = Sequence();
    CSequenceBaseTrack* clip = TopTrack(s, eTrack_ClipMask);
    CSequenceBaseTrack* subject = SubTrack(clip, eTrack_ClipMaskSubject);
    CSequenceBaseTrack* mask = SubTrack(clip, eTrack_ClipMaskMask);
    GraphicKey(SubTrack(subject, eTrack_Graphic), 0);
    GraphicKey(SubTrack(mask, eTrack_Graphic), 0);
    CLayerSequenceElement* e = Element(s);
    g_RenderStateManager.SetRenderState(kRS_ColorWriteEnable, 15);
    g_RenderStateManager.SetRenderState(kRS_ZWriteEnable, 1);
    std::uint32_t before[kRenderStateCount];
    std::memcpy(before, g_RenderStateManager.currentRender, sizeof before);
    const int depth = g_RenderStateManager.depth;

    struct SStates {
        std::uint32_t ref, enable, func, pass, colour, zwrite, alphaTest;
    };
    std::vector<SStates> seen;
    g_Recording.listener = [&](const std::string& line) {
        if (line.rfind("AllocVerts", 0) != 0) return;
        const std::uint32_t* r = g_RenderStateManager.currentRender;
        seen.push_back({r[kRS_StencilRef], r[kRS_StencilEnable], r[kRS_StencilFunc], r[kRS_StencilPass],
                        r[kRS_ColorWriteEnable], r[kRS_ZWriteEnable], r[kRS_AlphaTestEnable]});
    };
    DrawAt(e, 0);
    g_Recording.listener = nullptr;
    // Mask up (increment, no colour), subject where it is (keep, colour back), mask down.
    ASSERT_EQ(seen.size(), 3u);
    const SStates expected[3] = {{0, 1, 3, 7, 0, 0, 1}, {1, 1, 3, 1, 15, 1, 0}, {1, 1, 3, 8, 0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].ref, expected[i].ref) << i;
        EXPECT_EQ(seen[i].enable, expected[i].enable) << i;
        EXPECT_EQ(seen[i].func, expected[i].func) << i;
        EXPECT_EQ(seen[i].pass, expected[i].pass) << i;
        EXPECT_EQ(seen[i].colour, expected[i].colour) << i;
        EXPECT_EQ(seen[i].zwrite, expected[i].zwrite) << i;
        EXPECT_EQ(seen[i].alphaTest, expected[i].alphaTest) << i;
    }
    EXPECT_EQ(g_Recording.draws.size(), 3u);
    EXPECT_EQ(g_RenderStateManager.depth, depth);
    EXPECT_EQ(std::memcmp(before, g_RenderStateManager.currentRender, sizeof before), 0);
}

TEST_F(SequenceDrawTest, NestedClipMaskCountsItsLevelAndGivesItsStatesBack) {
    // Outer subject: an inner clip mask, then a graphic track drawn after it.
    CSequence* s = Sequence();
    CSequenceBaseTrack* clip = TopTrack(s, eTrack_ClipMask);
    CSequenceBaseTrack* subject = SubTrack(clip, eTrack_ClipMaskSubject);
    CSequenceBaseTrack* mask = SubTrack(clip, eTrack_ClipMaskMask);
    GraphicKey(SubTrack(mask, eTrack_Graphic), 0);
    GraphicKey(SubTrack(subject, eTrack_Graphic), 0);
    CSequenceBaseTrack* inner = SubTrack(subject, eTrack_ClipMask);
    CSequenceBaseTrack* innerSubject = SubTrack(inner, eTrack_ClipMaskSubject);
    CSequenceBaseTrack* innerMask = SubTrack(inner, eTrack_ClipMaskMask);
    GraphicKey(SubTrack(innerMask, eTrack_Graphic), 0);
    GraphicKey(SubTrack(innerSubject, eTrack_Graphic), 0);
    CLayerSequenceElement* e = Element(s);
    g_RenderStateManager.SetRenderState(kRS_ColorWriteEnable, 15);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // stencil ref, colour writes
    g_Recording.listener = [&](const std::string& line) {
        if (line.rfind("AllocVerts", 0) != 0) return;
        const std::uint32_t* r = g_RenderStateManager.currentRender;
        seen.emplace_back(r[kRS_StencilRef], r[kRS_ColorWriteEnable]);
    };
    const int depth = g_RenderStateManager.depth;
    DrawAt(e, 0);
    g_Recording.listener = nullptr;
    // outer mask up, inner mask up, inner subject, inner mask down, the rest of the outer
    // subject (colour back on), outer mask down.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0, 0}, {1, 0}, {2, 15},
                                                                           {2, 0}, {1, 15}, {1, 0}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(g_RenderStateManager.depth, depth);
    EXPECT_EQ(g_RenderStateManager.currentRender[kRS_ColorWriteEnable], 15u);
}

TEST_F(SequenceDrawTest, PlacedInstanceDrawnByItsTrackOrByItsLayer) {
    // An instance placed by an instance track: drawn by the track in room coordinates while
    // "drawn_by_sequence" is set, else by its layer; never twice.
    CSequence* s = Sequence();
    CSequenceBaseTrack* track = TopTrack(s, eTrack_Instance);
    Key(track, 0, 60)->m_objectIndex = 0;
    Parameter(track, "position", 200, 100);
    CLayerSequenceElement* e = Element(s);
    e->m_x = 100;  // the track's draw ignores the element's transform

    Run_Room = nullptr;  // made outside the room: it goes on the layer below only
    auto* x = new CInstance(0, 0, 100001, -1, false);
    Run_Room = room.get();
    made.push_back(x);
    x->m_pObject = &object;
    x->i_spriteindex = 0;
    x->m_Instflags |= eInstanceFlag_Visible;
    g_InstanceIdMap.Insert(x->i_id, x);
    auto* element = CLayerManager::GetNewInstanceElement();
    element->m_id = g_LayerManager.elementIdCounter++;
    element->m_instanceID = x->i_id;
    element->m_pInstance = x;
    CLayerManager::InsertElement(room.get(), layer, element, true);
    // The track's key state names the instance, as the first update's placement would.
    CSequenceInstance* instance = SequenceManager_GetInstance(e->m_instanceIndex);
    Keyframe* keyframe = track->GetKeyframeStore()->m_keyframes[0];
    TrackStack_Push(s);
    TrackStack_Push(track);
    TrackStack_Push(keyframe);
    TrackStack_Push(Keyframe_FirstKey(keyframe));
    SSequenceTrackInstance placed;
    placed.instanceId = x->i_id;
    instance->m_play->trackInstances.InsertCurrent(placed);
    for (int i = 0; i < 4; ++i) TrackStack_Pop();

    for (bool bySequence : {true, false}) {
        DrawAt(e, 0);
        if (bySequence) x->m_Instflags |= eInstanceFlag_DrawnBySequence;
        else x->m_Instflags &= ~eInstanceFlag_DrawnBySequence;
        g_Recording.draws.clear();
        g_Recording.calls.clear();
        std::vector<float> worldX;  // the world matrix's x move at each draw
        g_Recording.listener = [&](const std::string& line) {
            if (line.rfind("AllocVerts", 0) == 0) worldX.push_back(g_Recording.matrices[kMatrixWorld].m[12]);
        };
        Room_DrawLayers(everything);
        g_Recording.listener = nullptr;
        EXPECT_EQ(worldX, std::vector<float>{0}) << bySequence;
        const std::vector<SVertex24> v = Vertices24();
        ASSERT_EQ(v.size(), 6u) << bySequence;
        EXPECT_FLOAT_EQ(v[0].x, x->i_x) << bySequence;
        EXPECT_FLOAT_EQ(v[0].y, x->i_y) << bySequence;
    }
    EXPECT_EQ(x->i_x, 300);  // placed in the room by the update through the element
}

}  // namespace
