// Sequence elements drawn headless by the real back end through the layer walk and compared with
// stored images (tolerance 2): an element's transform, a graphic track's frames, clip masks
// alone and nested, and a wrapped text key clipped to its frame.
#include <cmath>
#include <memory>
#include <vector>

#include "../render_backend/backend_test_util.h"
#include "imagefix/qoif_writer.h"
#include "sequence_room_test.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/fonts/text.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms_draw/room_draw.h"
#include "zarnith/sequences/sequence_playback.h"
#include "zarnith/sprites/sprite.h"

namespace {

using namespace gputest;

constexpr int kSize = 64;

// Frames 0-3 (top row): red, green, blue and yellow squares with a white 4 x 4 top-left corner;
// below them a white disc (transparent outside) and a green and white checker of 4-pixel cells.
std::vector<std::uint8_t> SheetPixels() {
    Image sheet{64, 32, std::vector<std::uint8_t>(64 * 32 * 4, 0)};
    const std::uint32_t colours[4] = {Rgba(220, 30, 30), Rgba(30, 180, 60), Rgba(40, 80, 255), Rgba(255, 220, 0)};
    for (int k = 0; k < 4; ++k)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) sheet.Set(16 * k + x, y, x < 4 && y < 4 ? Rgba(255, 255, 255) : colours[k]);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const float dx = float(x) + 0.5f - 8, dy = float(y) + 0.5f - 8;
            if (dx * dx + dy * dy <= 56) sheet.Set(x, 16 + y, Rgba(255, 255, 255));
            sheet.Set(16 + x, 16 + y, ((x / 4 + y / 4) % 2) ? Rgba(30, 160, 60) : Rgba(240, 240, 240));
        }
    return sheet.rgba;
}

class SequencePixels : public SequenceRoomTest {
protected:
    std::vector<std::uint8_t> blob;
    STexturePageEntry entries[6]{};
    int square = -1, frames = -1, disc = -1, checker = -1;  // sprites

    void SetUp() override {
        SequenceRoomTest::SetUp();
        ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(40, 40, 40)));
        GR_SetViewBounds(0, 0, kSize, kSize, 0);
        g_MatricesDirty = true;
        // Text uses the built-in default font of a game with cameras.
        BuiltinImage_SetTable(BuiltinImage_GetProgramTable());
        Font_Init();
        g_CameraHooks.useCameras = [] { return true; };
        const std::vector<std::uint8_t> sheet = SheetPixels();
        blob = imagefix::EncodeQOIF(sheet.data(), 64, 32);
        const int page = Texture_CreateFromImageBlob(blob.data(), int(blob.size()));
        ASSERT_GE(page, 0);
        for (int k = 0; k < 6; ++k)
            entries[k] = STexturePageEntry{std::int16_t(k < 4 ? 16 * k : 16 * (k - 4)), std::int16_t(k < 4 ? 0 : 16),
                                           16, 16, 0, 0, 16, 16, 16, 16, std::int16_t(page)};
        square = AddSprite({0});
        frames = AddSprite({0, 1, 2, 3});
        disc = AddSprite({4});
        checker = AddSprite({5});
    }
    void AfterRoom() override {
        Sprite_ClearAll();
        Texture_FreeAll();
        GR_FreeTextState();
        Font_Shutdown();
        g_CameraHooks.useCameras = nullptr;
        GR_Shutdown();
        backendtest::ResetBackEnd();
        g_DrawState = SDrawState();
    }

    int AddSprite(std::initializer_list<int> pageEntries) {
        const int index = Sprite_AddEmpty();
        CSprite* s = Sprite_Data(index);
        s->m_width = s->m_height = 16;
        s->m_numFrames = int(pageEntries.size());
        s->m_tpe = new STexturePageEntry*[pageEntries.size()];
        int k = 0;
        for (int e : pageEntries) s->m_tpe[k++] = &entries[e];
        s->ComputeBoundingRadius();
        return index;
    }
    // A graphic track of `sprite` at (x, y) scaled by `scale`.
    static CSequenceBaseTrack* Graphic(CSequenceBaseTrack* t, int sprite, float x, float y, float scale = 1) {
        GraphicKey(t, sprite);
        if (scale != 1) Parameter(t, "scale", scale, scale);
        Parameter(t, "position", x, y);
        return t;
    }
    ::testing::AssertionResult Frame(const char* name) {
        SequenceManager_UpdateRoomInstances(room.get(), 60);
        Room_DrawLayers(SDrawRect{0, 0, float(kSize), float(kSize)});
        return MatchesExpected(backendtest::GrabFrame(kSize, kSize), name, ZARNITH_ROOMS_EXPECTED_DIR);
    }
};

TEST_F(SequencePixels, ElementScaledTurnedAndMoved) {
    // xscale 2, angle 90, at (24, 56): the square's top edge (its white corner at the left)
    // becomes a left edge running up, twice as long.
    CSequence* s = Sequence();
    Graphic(TopTrack(s, eTrack_Graphic), square, 0, 0);
    CLayerSequenceElement* e = Element(s);
    e->m_x = 24, e->m_y = 56, e->m_xscale = 2, e->m_angle = 90;
    EXPECT_TRUE(Frame("sequence_transform"));
}

TEST_F(SequencePixels, GraphicTrackFrameTable) {
    // One frame back per sequence frame (speed -1 per frame): heads 0-3 show frames 0, 3, 2, 1
    // along the top; in a 30-frame-per-second sequence at 1 frame per second, heads 29 and 30
    // show frames 0 and 1 below.
    Sprite_Data(frames)->m_playbackSpeed = -1;
    Sprite_Data(frames)->m_playbackSpeedType = 1;
    CSequence* back = Sequence();
    Graphic(TopTrack(back, eTrack_Graphic), frames, 0, 0);
    for (int head = 0; head < 4; ++head) Element(back, float(head))->m_x = 16.0f * float(head);
    const int slow = AddSprite({0, 1, 2, 3});
    Sprite_Data(slow)->m_playbackSpeed = 1;
    CSequence* forward = Sequence(60, 30);
    Graphic(TopTrack(forward, eTrack_Graphic), slow, 0, 24);
    for (int k = 0; k < 2; ++k) Element(forward, 29.0f + float(k))->m_x = 16.0f * float(k);
    EXPECT_TRUE(Frame("sequence_frames"));
}

TEST_F(SequencePixels, ClipMaskShowsItsSubjectOnlyInsideTheMask) {
    // A checker 64 pixels wide seen through a disc 48 pixels wide at (8, 8).
    CSequence* s = Sequence();
    CSequenceBaseTrack* clip = TopTrack(s, eTrack_ClipMask);
    CSequenceBaseTrack* subject = SubTrack(clip, eTrack_ClipMaskSubject);
    CSequenceBaseTrack* mask = SubTrack(clip, eTrack_ClipMaskMask);
    Graphic(SubTrack(subject, eTrack_Graphic), checker, 0, 0, 4);
    Graphic(SubTrack(mask, eTrack_Graphic), disc, 8, 8, 3);
    Element(s);
    EXPECT_TRUE(Frame("sequence_clip_mask"));
}

TEST_F(SequencePixels, NestedClipMasks) {
    // Outer disc at (0, 0); in its subject an inner clip (a disc at (24, 16) over a red square
    // 64 wide): red only where both discs are. A blue square drawn after the inner clip, at
    // (4, 20), shows inside the outer disc.
    CSequence* s = Sequence();
    CSequenceBaseTrack* clip = TopTrack(s, eTrack_ClipMask);
    CSequenceBaseTrack* subject = SubTrack(clip, eTrack_ClipMaskSubject);
    CSequenceBaseTrack* mask = SubTrack(clip, eTrack_ClipMaskMask);
    Graphic(SubTrack(mask, eTrack_Graphic), disc, 0, 0, 3);
    Graphic(SubTrack(subject, eTrack_Graphic), frames, 4, 20);
    CSequenceBaseTrack* inner = SubTrack(subject, eTrack_ClipMask);
    CSequenceBaseTrack* innerSubject = SubTrack(inner, eTrack_ClipMaskSubject);
    CSequenceBaseTrack* innerMask = SubTrack(inner, eTrack_ClipMaskMask);
    Graphic(SubTrack(innerMask, eTrack_Graphic), disc, 24, 16, 3);
    Graphic(SubTrack(innerSubject, eTrack_Graphic), square, 0, 0, 4);
    // The blue square: frame 2 of the four at head 2.
    Sprite_Data(frames)->m_playbackSpeed = 1;
    Sprite_Data(frames)->m_playbackSpeedType = 1;
    Element(s, 2);
    EXPECT_TRUE(Frame("sequence_nested_clip_masks"));
}

TEST_F(SequencePixels, WrappedTextClippedToItsFrame) {
    // Text in a 44 x 30 frame at (4, 4), wrapped into more lines than fit: the first word is
    // wider than the frame and the second line's glyphs reach below it; both are cut there.
    CSequence* s = Sequence();
    CSequenceBaseTrack* text = TopTrack(s, eTrack_Text);
    CTrackKeyBase* key = Key(text);
    CTrackKeyBase::SetText(key->m_text, "Wrapped text in a small frame");
    key->m_wrap = true;
    Parameter(text, "frameSize", 44, 30);
    Parameter(text, "position", 4, 4);
    Element(s);
    EXPECT_TRUE(Frame("sequence_text_clip"));
}

}  // namespace
