// A GPU-layer device handed to the back end, with the back end's records and the render-state
// manager back at their start values and identity matrices.
#pragma once

#include "gpu_test_util.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/render_backend/backend_device.h"
#include "zarnith/render_backend/state_block.h"
#include "zarnith/render_backend/state_objects.h"
#include "zarnith/render_backend/textures.h"
#include "zarnith/render_backend/vertex_batch.h"

namespace backendtest {

inline SMatrix44 Identity() {
    SMatrix44 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// The back end's records and the frame at their start values, for tests that bring the whole
// back end up through the graphics start-up.
inline void ResetBackEnd() {
    GR_D3D_ReleaseStates();
    g_D3DStateObjects = SD3DStateObjects();
    g_D3DState = SD3DBackendState();
    g_D3DDeviceState = SD3DDeviceState();
    g_D3DTextures = SD3DTextures();
    std::uint8_t* staging = g_VertexBatch.staging;
    const std::int32_t capacity = g_VertexBatch.capacityBytes;
    g_VertexBatch = SVertexBatch();
    g_VertexBatch.staging = staging;  // kept: the batch never gives its array back
    g_VertexBatch.capacityBytes = capacity;
    g_D3DPacing = SD3DPacing();
    g_GraphicsFrame = SGraphicsFrame();
    g_RenderStateManager.depth = 0;
    g_RenderStateManager.Reset();
}

class BackendTest : public gputest::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ASSERT_TRUE(device);
        GR_D3D_ReleaseStates();
        g_D3DStateObjects = SD3DStateObjects();
        g_D3DState = SD3DBackendState();
        g_D3DDeviceState = SD3DDeviceState();
        g_D3DTextures = SD3DTextures();
        GR_D3D_Device = device.Get();
        GR_D3D_Context = ctx;
        g_RenderStateManager.depth = 0;
        g_RenderStateManager.Reset();
        g_RenderStateManager.ForceFlush();
        const SMatrix44 identity = Identity();
        GR_D3D_SetMatrices(&identity, &identity, &identity);
    }
    void TearDown() override {
        GR_D3D_ReleaseStates();
        GR_D3D_Device = nullptr;
        GR_D3D_Context = nullptr;
        GpuTest::TearDown();
    }
    // Hands the manager's changes to the back end and rebuilds what they dirtied, as a draw does.
    void Apply(bool builtin = true) {
        g_RenderStateManager.Flush();
        GR_D3D_ApplyStates(builtin);
    }
};

// The drawn frame's top-left w x h pixels after flushing the batch (empty, and a test failure,
// when nothing could be read).
// The whole back end started headless on a size x size frame cleared to one colour, with the
// texture table and drawing state fresh: where the pixel tests begin.
inline bool StartPixelFrame(int size, std::uint32_t clearColour) {
    ResetBackEnd();
    Texture_ResetTable();
    g_DrawState = SDrawState();
    g_ColourQuads = SColourQuadCache();
    if (!GR_D3D_Init(nullptr, size, size, 0) || !GR_BeginFrame()) return false;
    GR_Clear(clearColour);
    return true;
}

// While it lives the stage's binding names a texture (a record of no use otherwise): the stage
// then builds its sampler when a sampler state changes, as a bound stage does.
struct BoundStage {
    explicit BoundStage(int stage) : m_stage(stage) { g_D3DTextures.stages[stage] = &m_texture; }
    ~BoundStage() { g_D3DTextures.stages[m_stage] = nullptr; }
    BoundStage(const BoundStage&) = delete;
    BoundStage& operator=(const BoundStage&) = delete;

private:
    int m_stage;
    STexture m_texture;
};

using gputest::Rgba;

struct V24 {
    float u, v;
    std::uint32_t colour;
    float x, y, z;
};
struct V16 {
    float x, y, z;
    std::uint32_t colour;
};

// A sprite: two triangles of the 24-byte kind with the texture (the white one when none is named),
// sampling it whole.
inline void Sprite(float x0, float y0, float x1, float y1, std::uint32_t colour, STexture* texture = nullptr) {
    if (!texture) texture = g_GraphicsFrame.whiteTexture;
    auto* v = static_cast<V24*>(GR_D3D_AllocVerts(kPrimTriangleList, texture, 24, 6));
    ASSERT_NE(v, nullptr);
    v[0] = {0, 0, colour, x0, y0, 0};
    v[1] = {1, 0, colour, x1, y0, 0};
    v[2] = {0, 1, colour, x0, y1, 0};
    v[3] = {1, 0, colour, x1, y0, 0};
    v[4] = {1, 1, colour, x1, y1, 0};
    v[5] = {0, 1, colour, x0, y1, 0};
}

// One presented 64 x 64 frame ("frame_shapes"): background, two sprites in one draw, a fan and a
// half-transparent quad over a sprite. Returns the draws the two sprites took.
inline int DrawShapesScene() {
    EXPECT_TRUE(GR_BeginFrame());
    GR_D3D_Clear(1, Rgba(30, 30, 60), 1.0f, 0);
    const int before = g_D3DFrameStats.drawCalls;
    Sprite(4, 4, 28, 28, Rgba(220, 40, 40));
    Sprite(36, 4, 60, 28, Rgba(40, 200, 40));
    GR_D3D_FlushVerts();
    const int spriteDraws = g_D3DFrameStats.drawCalls - before;
    auto* fan = static_cast<V16*>(GR_D3D_AllocVerts(kPrimTriangleFan, nullptr, 16, 5));
    EXPECT_NE(fan, nullptr);
    if (fan) {
        const std::uint32_t blue = Rgba(40, 80, 230);
        fan[0] = {32, 46, 0, blue};
        fan[1] = {20, 36, 0, blue};
        fan[2] = {44, 36, 0, blue};
        fan[3] = {52, 56, 0, blue};
        fan[4] = {12, 56, 0, blue};
    }
    Sprite(16, 16, 44, 40, Rgba(255, 255, 255, 128));
    EXPECT_TRUE(GR_EndFrame(true));
    return spriteDraws;
}

// One presented 64 x 64 frame ("frame_states") through the states whose rows run the other way
// in a window's buffer: colour and depth cleared together, a depth test, a culled triangle beside
// a drawn one, and a quad through a viewport over the lower right quarter.
inline void DrawStatesScene() {
    auto setState = [](int id, std::uint32_t value) { g_RenderStateManager.SetRenderState(id, value); };
    EXPECT_TRUE(GR_BeginFrame());
    GR_D3D_Clear(3, Rgba(30, 30, 60), 1.0f, 0);
    setState(kRS_ZEnable, 1);
    setState(kRS_ZWriteEnable, 1);
    setState(kRS_ZFunc, 2);  // less: the second quad loses where it meets the first at the same depth
    Sprite(4, 4, 28, 28, Rgba(220, 40, 40));
    Sprite(16, 16, 40, 40, Rgba(40, 200, 40));
    setState(kRS_ZEnable, 0);
    setState(kRS_ZWriteEnable, 0);
    setState(kRS_CullMode, 2);
    auto* v = static_cast<V16*>(GR_D3D_AllocVerts(kPrimTriangleList, nullptr, 16, 6));
    EXPECT_NE(v, nullptr);
    if (v) {
        const std::uint32_t drawn = Rgba(255, 220, 0), culled = Rgba(255, 0, 255);
        v[0] = {44, 4, 0, drawn}, v[1] = {60, 4, 0, drawn}, v[2] = {44, 20, 0, drawn};  // clockwise on screen
        v[3] = {44, 24, 0, culled}, v[4] = {44, 40, 0, culled}, v[5] = {60, 24, 0, culled};
    }
    GR_D3D_FlushVerts();
    setState(kRS_CullMode, 0);
    GR_D3D_SetViewport(32, 44, 32, 20);
    Sprite(0, 0, 32, 64, Rgba(40, 80, 230));  // the left half of the frame, squeezed into the viewport
    GR_D3D_FlushVerts();
    GR_D3D_SetViewport(0, 0, 64, 64);
    EXPECT_TRUE(GR_EndFrame(true));
}

inline gputest::Image GrabFrame(int w, int h) {
    GR_D3D_FlushVerts();
    gputest::Image image;
    std::uint8_t* pixels = GR_D3D_GrabScreen(0, 0, &w, &h);
    EXPECT_NE(pixels, nullptr);
    if (!pixels) return image;
    image.width = std::uint32_t(w), image.height = std::uint32_t(h);
    image.rgba.assign(pixels, pixels + std::size_t(w) * h * 4);
    delete[] pixels;
    return image;
}

}  // namespace backendtest
