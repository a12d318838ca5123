// The graphics frame on the recording back end: what start-up, the frame calls, window changes,
// sizes, views and culling hand to the back end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/render_backend/recording/recording.h"

namespace {

// A recorder stands in for the device: each test drives the frame functions and then reads the
// text lines in g_Recording.calls or the global state. SetUp does not reset everything the tests
// touch: the texture table, the surfaces and g_BaseTextureStage carry over, so a test that changes
// those puts them right itself. Tests that compare the whole log clear the calls first.
class GraphicsFrame : public ::testing::Test {
protected:
    void SetUp() override {
        g_Recording.Clear();
        g_GraphicsFrame = SGraphicsFrame();
        g_RenderStateManager.depth = 0;
        g_RenderStateManager.Reset();
    }
    void TearDown() override {
        g_Recording.Clear();
        g_GraphicsFrame = SGraphicsFrame();
    }
    // Matches one whole recorded line, arguments included, and says nothing about order or how
    // often it occurred. Tests that depend on order search g_Recording.Text() instead.
    static bool Has(const std::string& call) {
        for (const std::string& c : g_Recording.calls)
            if (c == call) return true;
        return false;
    }
};

TEST_F(GraphicsFrame, StartUpReportsTheDisplayResult) {
    // Set before start-up, because start-up is what passes the flag on to the back end.
    g_GraphicsFrame.layerModel = true;
    EXPECT_TRUE(GR_D3D_Init(nullptr, 320, 200, 8));
    EXPECT_TRUE(Has("SetLayerModel 1")) << g_Recording.Text();
    EXPECT_TRUE(Has("InitDisplay 320 200 8"));
    EXPECT_TRUE(Has("SetViewport 0 0 320 200"));
    EXPECT_TRUE(Has("CreateTextureFromPixels 1 1")) << "the white texture";
    EXPECT_TRUE(g_GraphicsFrame.texInterpolate);
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(3, kSS_MagFilter), 1u);
    EXPECT_NE(g_GraphicsFrame.whiteTexture, nullptr);
    GR_Shutdown();
    EXPECT_EQ(g_GraphicsFrame.whiteTexture, nullptr);
    EXPECT_EQ(g_Recording.textures, 0);

    // No device: start-up says so, so the game does not start without anything to draw with.
    SetUp();
    // Without a device, even EndFrame(true), which asks for a present, must return false and
    // record no Present. GR_Shutdown still runs afterwards, so it has to cope with a start that
    // failed.
    g_Recording.hasDevice = false;
    EXPECT_FALSE(GR_D3D_Init(nullptr, 320, 200, 0));
    EXPECT_FALSE(GR_BeginFrame());
    EXPECT_FALSE(GR_EndFrame(true));
    EXPECT_FALSE(Has("Present"));
    GR_Shutdown();
}

// Start-up empties the texture table (pages of an earlier run are forgotten, not freed) and makes
// the white texture as a page of it; shutdown gives that page back.
TEST_F(GraphicsFrame, StartUpEmptiesTheTableAndMakesTheWhitePageInIt) {
    Texture_ResetTable();
    // The stale page holds a null texture, so forgetting it leaks nothing. It takes slot 0; were
    // it kept, the table would hold two pages after start-up and the white page could not get id
    // 0.
    const int stale = Texture_AddBackendTexture(nullptr, 8, 8);
    ASSERT_EQ(stale, 0);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 320, 200, 0));
    ASSERT_EQ(g_TextureTable.pages.size(), 1u) << "only the white page";
    const int white = g_GraphicsFrame.whiteTextureId;
    ASSERT_EQ(white, 0);
    const STexturePage* page = Texture_Find(white);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width, 1);
    EXPECT_EQ(page->height, 1);
    EXPECT_EQ(page->txtrIndex, -1);
    // The frame and the page hold the same texture pointer, so shutdown must release it once, not
    // once per holder.
    EXPECT_EQ(page->texture, g_GraphicsFrame.whiteTexture);
    EXPECT_EQ(Texture_GetBackend(white), g_GraphicsFrame.whiteTexture);
    EXPECT_TRUE(Has("CreateTextureFromPixels 1 1"));

    // A second start-up keeps the white texture it has and its page.
    g_Recording.calls.clear();
    ASSERT_TRUE(GR_D3D_Init(nullptr, 320, 200, 0));
    EXPECT_FALSE(Has("CreateTextureFromPixels 1 1"));
    EXPECT_EQ(Texture_GetBackend(g_GraphicsFrame.whiteTextureId), g_GraphicsFrame.whiteTexture);

    GR_Shutdown();
    EXPECT_EQ(g_GraphicsFrame.whiteTextureId, -1);
    EXPECT_EQ(Texture_Find(white), nullptr) << "the slot is free again";
    EXPECT_EQ(g_Recording.textures, 0);

    // The table freed first: the white page goes with it, once, even when its slot is reused.
    ASSERT_TRUE(GR_D3D_Init(nullptr, 320, 200, 0));
    // After this the id remembered from start-up can name the unrelated null page added next. The
    // final count of 0 shows that the white texture was neither leaked nor released twice.
    Texture_FreeAll();
    Texture_AddBackendTexture(nullptr, 2, 2);
    GR_Shutdown();
    EXPECT_EQ(g_Recording.textures, 0);
}

TEST_F(GraphicsFrame, EndFramePresentsOrOnlyPaces) {
    g_Recording.vsyncWait = 0;
    EXPECT_TRUE(GR_BeginFrame());
    EXPECT_TRUE(GR_EndFrame(true));
    EXPECT_TRUE(Has("Present"));
    // Any non-zero value would do; it makes the reset to 0 by the unpresented frame visible.
    g_GraphicsFrame.presentTime = 1234;
    g_Recording.calls.clear();
    EXPECT_TRUE(GR_BeginFrame());
    EXPECT_TRUE(GR_EndFrame(false));
    // Comparing the entire log fixes the order as well: the batch is flushed after the back end's
    // EndFrame, and the wait takes the place of Present.
    EXPECT_EQ(g_Recording.Text(), "BeginFrame\nEndFrame\nFlushVerts\nWaitForVSync\n");
    EXPECT_EQ(g_GraphicsFrame.presentTime, 0);
}

TEST_F(GraphicsFrame, WindowChangeAppliesNineFramesAndFinishesOnTheTenth) {
    g_GraphicsFrame.windowChangeCountdown = 10;
    // Two steps more than the countdown needs, to show that a finished change stays finished:
    // nothing further is applied and the countdown does not go below 0.
    for (int frame = 0; frame < 12; ++frame) GR_WindowChangeStep();
    int applies = 0, finishes = 0;
    for (const std::string& c : g_Recording.calls) {
        applies += c == "ApplyWindowRect";
        finishes += c == "ResizeWindow";
    }
    EXPECT_EQ(applies, 9);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(g_GraphicsFrame.windowChangeCountdown, 0);
}

// The last frame of a change frees every surface before the swap chain changes; outside layer
// mode the device states go back to their start, the batch texture's stage with them.
TEST_F(GraphicsFrame, FinishingAWindowChangeFreesTheSurfacesAndResetsTheBaseStage) {
    for (const bool layerModel : {false, true}) {
        // The framework calls SetUp once per test, so the second pass calls it again to start with
        // an empty log and a default frame.
        SetUp();
        g_GraphicsFrame.layerModel = layerModel;
        const int id = Surface_Create(32, 32);
        ASSERT_TRUE(Surface_Exists(id));
        // A non-zero stage, so that a reset to 0 can be told from a stage left alone.
        g_BaseTextureStage = 3;
        g_Recording.calls.clear();
        g_GraphicsFrame.windowChangeCountdown = 1;
        GR_WindowChangeStep();
        EXPECT_FALSE(Surface_Exists(id)) << layerModel;
        EXPECT_EQ(g_Surfaces.count, 0) << layerModel;
        const std::string log = g_Recording.Text();
        ASSERT_NE(log.find("FreeSurface\n"), std::string::npos) << log;
        EXPECT_LT(log.find("FreeSurface\n"), log.find("ResizeWindow\n")) << log;
        EXPECT_EQ(g_BaseTextureStage, layerModel ? 3 : 0);
        const std::size_t reset = log.find("ResetRenderStates\n");
        // Both sides are booleans: the reset must be missing exactly when layerModel is true.
        EXPECT_EQ(reset == std::string::npos, layerModel) << log;
        if (!layerModel) {
            // The search starts at the reset, so an unbinding recorded earlier does not count.
            EXPECT_NE(log.find("SetTexture 0\n", reset), std::string::npos) << log;
        }
    }
    // The layer mode pass leaves the stage at 3, and SetUp would not restore it for later tests.
    g_BaseTextureStage = 0;
}

TEST_F(GraphicsFrame, ViewBounds) {
    // Unrotated, each side moves out by 0.999: left is 10 - 0.999 = 9.001 and right is 10 + 100 +
    // 0.999 = 110.999.
    GR_SetViewBounds(10, 20, 100, 50, 0);
    const float* b = g_GraphicsFrame.viewBounds;
    EXPECT_FLOAT_EQ(b[0], 9.001f);
    EXPECT_FLOAT_EQ(b[1], 19.001f);
    EXPECT_FLOAT_EQ(b[2], 110.999f);
    EXPECT_FLOAT_EQ(b[3], 70.999f);
    // A quarter turn about the centre (60, 45) swaps the half extents to 25 and 50, giving x from
    // 35 to 85 and y from -5 to 95, here without the 0.999 margin.
    GR_SetViewBounds(10, 20, 100, 50, 90);
    EXPECT_NEAR(b[0], 35, 1e-3);
    EXPECT_NEAR(b[1], -5, 1e-3);
    EXPECT_NEAR(b[2], 85, 1e-3);
    EXPECT_NEAR(b[3], 95, 1e-3);
}

TEST_F(GraphicsFrame, BackbufferSizeIsClampedAndARepeatChangesNothing) {
    g_Recording.backBufferW = 800;
    g_Recording.backBufferH = 600;
    // Each axis is clamped on its own: 1000 drops to 800, while 500 fits within 600 and stays.
    GR_SetBackbufferSize(1000, 500);
    int w = 0, h = 0;
    GR_GetBackbufferSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 500);
    EXPECT_TRUE(Has("SetViewport 0 0 800 500"));
    g_Recording.calls.clear();
    GR_SetBackbufferSize(800, 500);
    EXPECT_TRUE(g_Recording.calls.empty()) << g_Recording.Text();
}

TEST_F(GraphicsFrame, CullBoundsFollowTheInverseWorldMatrix) {
    GR_SetOrthoView(0, 0, 100, 100, 0);
    struct Case {
        float scale;
        float expected[4];
    } cases[] = {
        {1.0f, {0, 0, 100, 100}},   // -0.999 and 100.999 truncate toward zero
        {2.0f, {0, 0, 50, 50}},     // a world that doubles halves the area to draw
        {0.0f, {0, 0, 0, 0}},       // singular: the zero matrix itself
    };
    // At scale 2 the inverse halves the view bounds: -0.4995 and 50.4995 truncate to 0 and 50. At
    // scale 0 m[15] is zeroed too, so inversion fails and leaves the zero matrix, which sends
    // every corner to 0.
    for (const Case& c : cases) {
        SMatrix44 world{};
        world.m[0] = world.m[5] = world.m[10] = c.scale;
        world.m[15] = c.scale == 0.0f ? 0.0f : 1.0f;
        GR_D3D_SetMatrix(kMatrixWorld, world);
        GR_MarkMatricesDirty();
        GR_UpdateCullBounds();
        EXPECT_FALSE(g_MatricesDirty);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(g_GraphicsFrame.cullBounds[i], c.expected[i]) << c.scale << " " << i;
    }
}

TEST_F(GraphicsFrame, MatrixInvert) {
    SMatrix44 m{};
    // The inverse undoes the translation after scaling: -6 / 2 = -3 and 8 / 4 = 2.
    m.m[0] = 2, m.m[5] = 4, m.m[10] = 1, m.m[15] = 1, m.m[12] = 6, m.m[13] = -8;
    ASSERT_TRUE(Matrix_Invert(&m));
    EXPECT_FLOAT_EQ(m.m[0], 0.5f);
    EXPECT_FLOAT_EQ(m.m[5], 0.25f);
    EXPECT_FLOAT_EQ(m.m[12], -3.0f);
    EXPECT_FLOAT_EQ(m.m[13], 2.0f);
    SMatrix44 singular{};
    singular.m[0] = 1;
    // A failed inversion must leave its input untouched, byte for byte; the singular case of the
    // cull bounds depends on that.
    SMatrix44 copy = singular;
    EXPECT_FALSE(Matrix_Invert(&singular));
    EXPECT_EQ(std::memcmp(&copy, &singular, sizeof copy), 0);
}

TEST_F(GraphicsFrame, BlendModesAndStateShortcuts) {
    struct Case {
        int mode;
        std::uint32_t src, dest;
    } cases[] = {{1, 5, 2}, {2, 5, 4}, {3, 1, 4}, {0, 5, 6}, {7, 5, 6}};
    for (const Case& c : cases) {
        GR_SetBlendMode(c.mode);
        EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_SrcBlend), c.src) << c.mode;
        EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_SrcBlendAlpha), c.src) << c.mode;
        EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_DestBlend), c.dest) << c.mode;
        EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_DestBlendAlpha), c.dest) << c.mode;
    }
    GR_SetTexRepeatAll(true);
    EXPECT_TRUE(GR_GetTexRepeat());
    // Reading stage 7 shows that the call reaches beyond the first stage. Repeat is address value
    // 0, and below, filtering off is filter value 0.
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(7, kSS_AddressV), 0u);
    GR_SetTexFilterAll(false);
    EXPECT_FALSE(GR_GetTexFilter());
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(7, kSS_MinFilter), 0u);
    GR_SetLightingEnable(true);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_Lighting), 1u);
}

}  // namespace
