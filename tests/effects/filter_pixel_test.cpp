// Filters drawn headless by the real back end: a tint filter over a whole target and over one
// layer composited with premultiplied alpha, the state left after "layer_end", and the texel size
// a filter shader is given. Compared with stored images (tolerance 2).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../builtins/graphics/gpu_builtins_fixture.h"
#include "../render_backend/backend_test_util.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/dxbcasm/fixture_shaders.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/effects/effects.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/graphics/textured_quad.h"
#include "zarnith/objects/event.h"

namespace {

using namespace gputest;

// Width and height of the frame and of the larger surfaces. The sample points and the stored
// images are made for this size.
constexpr int kSize = 64;

// The surface texel size as red and green.
const char kTexelPs[] = DXBCASM_FIXTURE_PS_INPUTS R"(
dcl_constantbuffer cb0[1], immediateIndexed
dcl_output o0.xyzw
mov o0.xy, cb0[0].xyxx
mov o0.zw, l(0.0, 0.0, 0.0, 1.0)
ret
)";

// Shared by both shaders, which differ only in their pixel stage. The buffer and the one variable
// in it are both given as 320 bytes, so the two have to change together.
databuild::SShaderStage VertexStage() {
    databuild::SShaderStage s;
    s.assembly = dxbcasm::kWorldViewProjectionVs;
    s.buffers = {{"Matrices", 0, 320}};
    s.variables = {{"zn_Matrices", 0, 0, 320, 5, 4, 4, 5}};
    s.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
    return s;
}

// What "layer_end" must leave as it found it.
struct DrawState {
    SShader* shader;
    SMatrix44 matrices[3];
    float depth;
    // Shows a push without its pop, even when the values on top of the stack happen to be equal.
    int stackDepth;
    std::uint32_t blend, srcBlend;
    static DrawState Now() {
        DrawState s{};
        s.shader = g_CurrentShader;
        for (int slot = 0; slot < 3; ++slot) GR_D3D_GetMatrix(slot, &s.matrices[slot]);
        s.depth = g_DrawDepth;
        s.stackDepth = g_RenderStateManager.depth;
        s.blend = g_RenderStateManager.GetRenderState(12);
        s.srcBlend = g_RenderStateManager.GetRenderState(6);
        return s;
    }
    bool operator==(const DrawState& o) const {
        // Depth and matrices are compared exactly, without a tolerance, because they should be put
        // back from saved copies and not computed again. Comparing field by field keeps padding
        // bytes out of the result.
        return shader == o.shader && std::memcmp(matrices, o.matrices, sizeof(matrices)) == 0 && depth == o.depth &&
               stackDepth == o.stackDepth && blend == o.blend && srcBlend == o.srcBlend;
    }
};

// Each test makes a filter host, pushes a surface as the target, draws, calls the host's layer
// methods as a room would, and reads the pixels back. SetUp gets the shaders through the same data
// file path as a game, so building, loading and linking are exercised as well.
class FilterPixels : public gputest_builtins::GpuBuiltinTest {
protected:
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(0, 0, 0)));
        databuild::Project project;
        databuild::Shader tint;
        tint.name = "tint_shader";
        tint.type = 2;
        tint.vertex = VertexStage();
        tint.pixel.assembly = dxbcasm::kTintPs;
        tint.pixel.buffers = {{"Tint", 0, 16}};
        tint.pixel.variables = {{"u_Tint", 0, 0, 16, 3, 4, 1, 0}};
        tint.pixel.samplers = {{"zn_BaseTexture", 0}};
        databuild::Shader texel = tint;
        texel.name = "texel_shader";
        // The copy brought the tint's pixel stage with it. Starting from an empty stage makes sure
        // that none of its buffers, variables or samplers remain.
        texel.pixel = databuild::SShaderStage();
        texel.pixel.assembly = kTexelPs;
        // The variable has two floats, 8 bytes, but the buffer is given as 16, since constant
        // buffers are laid out in registers of 16 bytes.
        texel.pixel.buffers = {{"Surface", 0, 16}};
        texel.pixel.variables = {{"zn_pSurfaceTexelSize", 0, 0, 8, 3, 2, 1, 0}};
        project.shaders = {tint, texel};
        std::string error;
        databuild::Layout layout;
        ASSERT_TRUE(databuild::Build(project, &file, &error, &layout)) << error;
        // The size is taken before the zero byte is added, so that byte lies behind the view and
        // is not part of the file. The push can move the storage, so the view is built only after
        // it.
        const auto size = std::uint32_t(file.size());
        file.push_back(0);
        ASSERT_TRUE(SHDR_Load(SWadView{file.data(), size}, layout.chunkBody["SHDR"], layout.chunkSize["SHDR"], error))
            << error;
        ASSERT_FALSE(g_Shaders[0]->hasError) << g_Shaders[0]->errorText;
        ASSERT_FALSE(g_Shaders[1]->hasError) << g_Shaders[1]->errorText;
        SEffectDefinition definition;
        // Only "tint" is defined here. The "texel" host relies on a definition made up from its
        // name, whose target is "texel_shader".
        ASSERT_TRUE(EffectsManager::ParseDefinition(&definition, R"({"name":"tint","type":"filter","parameters":[
            {"name":"u_Tint","type":"float","elements":4,"defaults":[1,0.5,0.25,1]}]})"));
        EffectsManager::RegisterDefinition("tint", std::move(definition));
        // A 2 x 2 page: white, red / green, blue.
        const std::uint8_t pixels[16] = {255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
        texture = Texture_CreateFromImageData(2, 2, pixels, 16);
        ASSERT_GE(texture, 0);
        g_CurrentEvent.type = 8, g_CurrentEvent.number = 0;
    }
    // What lives on the device (surfaces, shaders and textures) is freed before GR_Shutdown takes
    // the device away, and the effects that use them go before that.
    void TearDown() override {
        g_CurrentEvent = SCurrentEvent{};
        LayerFX_Clear();
        for (RValue& v : kept) RValue_MakeUndefined(&v);
        g_EffectsManager.definitions.clear();
        Surface_FreeAll();
        Shader_FreeAll();
        Texture_FreeAll();
        GR_Shutdown();
        backendtest::ResetBackEnd();
        gputest_builtins::ResetGraphicsState();
        GpuBuiltinTest::TearDown();
    }
    // Returns the wrapped object, which belongs to the effect; the value in kept holds the effect
    // until TearDown. A failure gives null, so callers must check before using the host.
    QVObjectBase* Host(const char* name) {
        EffectInstance* fx = EffectsManager::CreateInstance(name);
        EXPECT_NE(fx, nullptr) << name;
        if (!fx) return nullptr;
        RValue& v = kept.emplace_back(RValue_Undefined());
        v.kind = eRValueKind_object;
        v.pObj = fx;
        ObjectContainer_Add(fx);  // the test holds it as a layer would
        return fx->wrapped;
    }
    // The page is 2 x 2 texels, so scale 12 gives a 24 x 24 square. At (4, 4) the white texel
    // covers 4 to 15 and the red one 16 to 27 in the top row, which is where the sample points
    // come from.
    void Square(float x, float y, float scale, float alpha) {
        STexturePageEntry page{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, std::int16_t(texture)};
        EXPECT_TRUE(TPE_Draw(&page, 0, 0, x, y, scale, scale, 0, 0xFFFFFF, alpha));
    }
    static void Call(QVObjectBase* host, const char* method) {
        RValue layer = RValue_Number(0);
        FX_CallMethod(host, method, 1, &layer);
    }
    static Image Pixels(int surface, int w, int h) {
        // Quads still waiting in the vertex batch would be missing from the pixels without this
        // flush.
        GR_D3D_FlushVerts();
        Image image;
        std::uint8_t* pixels = Surface_ReadPixels(surface, 0, 0, w, h);
        EXPECT_NE(pixels, nullptr);
        if (!pixels) return image;
        image.width = std::uint32_t(w), image.height = std::uint32_t(h);
        image.rgba.assign(pixels, pixels + std::size_t(w) * h * 4);
        // The pixels come in a buffer the caller has to free, which is done once they are copied
        // into the image.
        MEM_FREE(pixels);
        return image;
    }
    ::testing::AssertionResult Matches(const Image& image, const char* name) {
        return MatchesExpected(image, name, ZARNITH_EFFECTS_EXPECTED_DIR);
    }

    std::vector<std::uint8_t> file;
    std::vector<RValue> kept;
    int texture = -1;
};

TEST_F(FilterPixels, WholeTargetTintLeavesTheDrawStateAsItWas) {
    QVObjectBase* host = Host("tint");
    ASSERT_NE(host, nullptr);
    const int app = Surface_Create(kSize, kSize);
    ASSERT_TRUE(Surface_PushTarget(0, app));
    GR_ClearAlpha(0x808080, 1);
    Square(4, 4, 12, 1);
    // A value of the test's own, so that a filter which changes the depth without restoring it is
    // noticed.
    g_DrawDepth = 7;
    const DrawState before = DrawState::Now();
    Call(host, "layer_end");
    EXPECT_TRUE(DrawState::Now() == before);
    EXPECT_EQ(Surface_GetTarget0(), app);
    const Image image = Pixels(app, kSize, kSize);
    // The tint is 1, 0.5, 0.25. White becomes 255, 128, 64, red stays as it is because its factor
    // is 1, and the grey of 128 becomes 128, 64, 32, as the filter covers the background too.
    EXPECT_TRUE(Near(image.At(8, 8), Rgba(255, 128, 64)));
    EXPECT_TRUE(Near(image.At(24, 8), Rgba(255, 0, 0)));
    EXPECT_TRUE(Near(image.At(60, 60), Rgba(128, 64, 32)));
    EXPECT_TRUE(Matches(image, "filter_whole_target"));
    Surface_PopTarget();
    // One temporary surface of the target's size, released.
    ASSERT_EQ(g_EffectsManager.tempSurfaces.size(), 1u);
    EXPECT_FALSE(g_EffectsManager.tempSurfaces[0].inUse);
}

TEST_F(FilterPixels, SingleLayerTintCompositesWithPremultipliedAlpha) {
    QVObjectBase* host = Host("tint");
    ASSERT_NE(host, nullptr);
    const std::uint8_t single = 1;
    // Sets the flag on the instance directly, as one raw byte of type bool.
    static_cast<EffectInstance*>(kept.back().pObj)->SetParameterValue("znAffectsSingleLayerOnly", eEffectParam_Bool, 1, &single);
    const int app = Surface_Create(kSize, kSize);
    ASSERT_TRUE(Surface_PushTarget(0, app));
    GR_ClearAlpha(0x808080, 1);
    const DrawState before = DrawState::Now();
    Call(host, "layer_begin");
    EXPECT_NE(Surface_GetTarget0(), app);  // the layer goes to a surface of its own
    // Alpha adds up in the layer's surface, so that it can be composited premultiplied.
    EXPECT_EQ(g_RenderStateManager.GetRenderState(33), 1u);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(34), 8u);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(35), 2u);
    // At half alpha, white adds half its tinted colour, 128, 64, 32, to half of the grey, 64,
    // which makes 192, 128, 96 at (8, 8).
    Square(4, 4, 12, 0.5f);
    Call(host, "layer_end");
    EXPECT_TRUE(DrawState::Now() == before);
    EXPECT_EQ(Surface_GetTarget0(), app);
    const Image image = Pixels(app, kSize, kSize);
    // Half the white square tinted over half the grey. The back end blends alpha by its own
    // factors (left at source alpha, inverse source alpha): 0.5 x 0.5 + 1 x 0.5.
    EXPECT_TRUE(Near(image.At(8, 8), Rgba(128 + 64, 64 + 64, 32 + 64, 191)));
    // Outside the square the layer's surface is transparent, so the grey stays untinted, unlike
    // the 128, 64, 32 of the whole-target test.
    EXPECT_TRUE(Near(image.At(60, 60), Rgba(128, 128, 128)));
    EXPECT_TRUE(Matches(image, "filter_single_layer"));
    Surface_PopTarget();
}

TEST_F(FilterPixels, OnePixelTargetHasTexelSizeOne) {
    QVObjectBase* host = Host("texel");
    ASSERT_NE(host, nullptr);
    const int one = Surface_Create(1, 1);
    ASSERT_TRUE(Surface_PushTarget(0, one));
    Call(host, "layer_end");
    // The texel size is 1 / 1 on both axes, so red and green are full, while the shader itself
    // writes blue 0 and alpha 1. On a 64 pixel target the same shader would give only about 4.
    EXPECT_TRUE(Near(Pixels(one, 1, 1).At(0, 0), Rgba(255, 255, 0)));
    Surface_PopTarget();
}

TEST_F(FilterPixels, NothingOutsideTheNormalDrawOrWithoutATarget) {
    QVObjectBase* host = Host("tint");
    ASSERT_NE(host, nullptr);
    Call(host, "layer_end");  // no surface target
    const int app = Surface_Create(kSize, kSize);
    ASSERT_TRUE(Surface_PushTarget(0, app));
    // A target is pushed by now, so only the event number can hold the filter back.
    g_CurrentEvent.number = 64;  // the GUI draw
    Call(host, "layer_end");
    // An empty list shows that both calls returned before they asked for a temporary surface.
    EXPECT_TRUE(g_EffectsManager.tempSurfaces.empty());
    Surface_PopTarget();
}

}  // namespace
