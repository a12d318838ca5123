// The back end's state block, matrices and lights, the mapping onto the GPU layer's objects and
// the built-in constant buffers.
#include <cmath>
#include <cstring>

#include "backend_test_util.h"

namespace backendtest {
namespace {

using namespace platform::gpu;

// Each row feeds one number to all six mapping functions, so its columns are independent of each
// other. The alpha column differs from the colour one where a factor names a colour: 3 gives
// source colour for colour but source alpha for alpha.
TEST(StateMapping, OlderNumberingOntoTheGpuLayer) {
    struct Case {
        std::int32_t in;
        std::uint32_t colour, alpha, compare, stencil, cull, fill;
    };
    // Rows 0 and -1 pin the fallback for numbers without a mapping: blend zero, compare always,
    // stencil keep, no culling, solid fill. Fill modes 1 and 2 both end as wireframe.
    const Case cases[] = {
        // in  colour            alpha               compare         stencil       cull        fill
        {0, kBlendZero, kBlendZero, kCompareAlways, kStencilKeep, kCullNone, kFillSolid},
        {1, kBlendZero, kBlendZero, kCompareNever, kStencilKeep, kCullFront, kFillWireframe},
        {2, kBlendOne, kBlendOne, kCompareLess, kStencilZero, kCullBack, kFillWireframe},
        {3, kBlendSrcColor, kBlendSrcAlpha, kCompareEqual, kStencilReplace, kCullNone, kFillSolid},
        {4, kBlendInvSrcColor, kBlendInvSrcAlpha, kCompareLessEqual, kStencilIncrSat, kCullNone, kFillSolid},
        {5, kBlendSrcAlpha, kBlendSrcAlpha, kCompareGreater, kStencilDecrSat, kCullNone, kFillSolid},
        {7, kBlendDestAlpha, kBlendDestAlpha, kCompareGreaterEqual, kStencilIncr, kCullNone, kFillSolid},
        {8, kBlendInvDestAlpha, kBlendInvDestAlpha, kCompareAlways, kStencilDecr, kCullNone, kFillSolid},
        {9, kBlendDestColor, kBlendDestAlpha, kCompareAlways, kStencilKeep, kCullNone, kFillSolid},
        {10, kBlendInvDestColor, kBlendInvDestAlpha, kCompareAlways, kStencilKeep, kCullNone, kFillSolid},
        {11, kBlendSrcAlphaSat, kBlendSrcAlphaSat, kCompareAlways, kStencilKeep, kCullNone, kFillSolid},
        {12, kBlendZero, kBlendZero, kCompareAlways, kStencilKeep, kCullNone, kFillSolid},  // both-source-alpha
        {14, kBlendBlendFactor, kBlendBlendFactor, kCompareAlways, kStencilKeep, kCullNone, kFillSolid},
        {15, kBlendInvBlendFactor, kBlendInvBlendFactor, kCompareAlways, kStencilKeep, kCullNone, kFillSolid},
        {-1, kBlendZero, kBlendZero, kCompareAlways, kStencilKeep, kCullNone, kFillSolid},
    };
    for (const Case& c : cases) {
        // The input number is streamed into each message, since the line alone would not tell
        // which row failed.
        EXPECT_EQ(D3D_MapColourBlend(c.in), c.colour) << c.in;
        EXPECT_EQ(D3D_MapAlphaBlend(c.in), c.alpha) << c.in;
        EXPECT_EQ(D3D_MapCompare(c.in), c.compare) << c.in;
        EXPECT_EQ(D3D_MapStencilOp(c.in), c.stencil) << c.in;
        EXPECT_EQ(D3D_MapCullMode(c.in), c.cull) << c.in;
        EXPECT_EQ(D3D_MapFillMode(c.in), c.fill) << c.in;
    }
}

TEST(StateMapping, DescriptionsFromTheBlock) {
    SD3DRenderStateBlock b;
    b.srcBlend = 12;
    b.srcBlendAlpha = 3;
    // Only the low four bits count, one for each channel: 0x35 & 0xF = 0x5.
    b.colourWriteMask = 0x35;
    const SBlendDesc blend = D3D_BlendDesc(b);
    EXPECT_EQ(blend.renderTarget[0].srcBlend, std::uint32_t(kBlendZero));
    EXPECT_EQ(blend.renderTarget[0].srcBlendAlpha, std::uint32_t(kBlendSrcAlpha));
    EXPECT_EQ(blend.renderTarget[0].renderTargetWriteMask, 0x5);
    // Nothing above sets this, so a default block has blending on, unlike the block after
    // GR_D3D_ResetRenderStates.
    EXPECT_TRUE(blend.renderTarget[0].blendEnable);
    EXPECT_FALSE(blend.alphaToCoverageEnable);

    // Depth function 0 has no mapping and falls back to "always", checked below.
    b.depthTest = 1, b.depthWrite = 1, b.depthFunc = 0, b.stencilEnable = 1;
    // Masks are cut to eight bits: 0x1F0 becomes 0xF0 and -1 becomes 0xFF. Operation 9 has no
    // mapping and falls back to keep.
    b.stencilReadMask = 0x1F0, b.stencilWriteMask = -1, b.stencilFail = 3, b.stencilDepthFail = 9;
    b.stencilPass = 7, b.stencilFunc = 3;
    const SDepthStencilDesc ds = D3D_DepthStencilDesc(b);
    EXPECT_TRUE(ds.depthEnable);
    EXPECT_EQ(ds.depthWriteMask, std::uint32_t(kDepthWriteAll));
    EXPECT_EQ(ds.depthFunc, std::uint32_t(kCompareAlways));
    EXPECT_EQ(ds.stencilReadMask, 0xF0);
    EXPECT_EQ(ds.stencilWriteMask, 0xFF);
    EXPECT_EQ(ds.frontFace.stencilFailOp, std::uint32_t(kStencilReplace));
    EXPECT_EQ(ds.frontFace.stencilDepthFailOp, std::uint32_t(kStencilKeep));
    // The block holds one set of stencil operations for both faces, so some checks read the front
    // face and others the back.
    EXPECT_EQ(ds.backFace.stencilPassOp, std::uint32_t(kStencilIncr));
    EXPECT_EQ(ds.backFace.stencilFunc, std::uint32_t(kCompareEqual));

    b.fillMode = 2, b.cullMode = 1;
    const SRasterizerDesc rs = D3D_RasterizerDesc(b);
    EXPECT_EQ(rs.fillMode, std::uint32_t(kFillWireframe));
    EXPECT_EQ(rs.cullMode, std::uint32_t(kCullFront));
    // The block is given no value for winding, scissor or depth clip: clockwise is the front, and
    // the other two are on.
    EXPECT_FALSE(rs.frontCounterClockwise);
    EXPECT_TRUE(rs.scissorEnable);
    EXPECT_TRUE(rs.depthClipEnable);
}

TEST(StateMapping, SamplerDescriptions) {
    // Each filter owns one bit of the result: mip 0x1, mag 0x4, min 0x10, so all linear is 0x15.
    // Mip value 2 selects anisotropic filtering even with mag and min at 0, and the value 5 counts
    // as point.
    struct Case {
        std::int32_t mag, min, mip;
        std::uint32_t filter;
    } cases[] = {{0, 0, 0, 0x0}, {1, 1, 1, 0x15}, {1, 0, 0, 0x4}, {0, 1, 0, 0x10}, {0, 0, 1, 0x1},
                 {0, 0, 2, kFilterAnisotropic}, {5, 5, 5, 0x0}};
    SD3DRenderStateBlock b;
    for (const Case& c : cases) {
        // Stage 2 is used throughout, so a description that read another stage's entries would
        // show up.
        b.magFilter[2] = c.mag, b.minFilter[2] = c.min, b.mipFilter[2] = c.mip;
        EXPECT_EQ(D3D_SamplerDesc(b, 2, kFeatureLevel11_0).filter, c.filter) << c.mag << c.min << c.mip;
    }
    // Address mode 7 comes out as clamp. W is not set, so its check below covers the block's
    // default.
    b.addressU[2] = 0, b.addressV[2] = 7, b.minMip[2] = 1, b.maxMip[2] = 4, b.mipBias[2] = -0.5f, b.maxAniso[2] = 8;
    SSamplerDesc s = D3D_SamplerDesc(b, 2, kFeatureLevel11_0);
    EXPECT_EQ(s.addressU, std::uint32_t(kAddressWrap));
    EXPECT_EQ(s.addressV, std::uint32_t(kAddressClamp));
    EXPECT_EQ(s.addressW, std::uint32_t(kAddressClamp));
    EXPECT_EQ(s.minLod, 1.0f);
    EXPECT_EQ(s.maxLod, 4.0f);
    EXPECT_EQ(s.mipLodBias, -0.5f);
    EXPECT_EQ(s.maxAnisotropy, 8u);
    EXPECT_EQ(s.comparisonFunc, std::uint32_t(kCompareNever));
    // Levels 9_3 and 9_1 ignore the block's limit of 4 and get the largest float, which means no
    // upper mip limit.
    EXPECT_EQ(D3D_SamplerDesc(b, 2, kFeatureLevel9_3).maxLod, 3.4028235e38f);
    EXPECT_EQ(D3D_SamplerDesc(b, 2, kFeatureLevel9_1).maxLod, 3.4028235e38f);
}

TEST(ConstantBuffers, MaterialBlocks) {
    SD3DRenderStateBlock b;
    // Start and end are equal, which would make the reciprocal a division by zero.
    b.lighting = 1, b.fogEnable = 1, b.fogStart = 10, b.fogEnd = 10;
    SVertexMaterialConstants v = D3D_VertexMaterialConstants(b);
    EXPECT_EQ(v.lightingenable, 1);
    EXPECT_EQ(v.fogenable, 1);
    EXPECT_EQ(v.fogstart, 10.0f);
    EXPECT_EQ(v.rcpfogrange, 1.0f);  // no range
    b.fogEnd = 14;
    // 1 / (14 - 10) = 0.25.
    EXPECT_EQ(D3D_VertexMaterialConstants(b).rcpfogrange, 0.25f);
    b.fogEnd = 2;
    // An end before the start gives 1 as well, not the reciprocal of -8.
    EXPECT_EQ(D3D_VertexMaterialConstants(b).rcpfogrange, 1.0f);

    // Red sits in the low byte: 0xFF gives 1.0, 0x66 (102) gives 0.4 and 0x33 (51) gives 0.2. The
    // alpha reference is scaled by 255 too, so 51 becomes 0.2.
    b.fogColour = 0xFF3366FF, b.alphaTest = 1, b.alphaRef = 51;
    const SPixelMaterialConstants p = D3D_PixelMaterialConstants(b);
    EXPECT_EQ(p.fogenable, 1);
    EXPECT_FLOAT_EQ(p.fogcol[0], 1.0f);
    EXPECT_FLOAT_EQ(p.fogcol[1], 0.4f);
    EXPECT_FLOAT_EQ(p.fogcol[2], 0.2f);
    EXPECT_EQ(p.alphatestenable, 1);
    EXPECT_FLOAT_EQ(p.alpharef, 0.2f);
}

TEST(ConstantBuffers, LightSlotsFollowKindAndEnable) {
    SD3DBackendState state;
    state.ambient[0] = 0.5f;
    // The initializers run colour, vector, range, kind, enabled. Kind 0 is directional and its
    // vector a direction; kind 1 is a point light and its vector a position.
    state.lights[1] = {{1, 0, 0, 1}, {0, 0, 1}, 3.0f, 0, 1};       // directional, on
    state.lights[2] = {{0, 1, 0, 1}, {4, 5, 6}, 9.0f, 1, 1};       // point, on
    state.lights[3] = {{0, 0, 1, 1}, {7, 8, 9}, 2.0f, 1, 0};       // point, off
    // Light i keeps its index: it fills entry i of the array for its kind, and entry i of the
    // other array gets the unused slot. A disabled light leaves both unused.
    const SLightingConstants c = D3D_LightingConstants(state);
    EXPECT_EQ(c.ambientcol[0], 0.5f);
    // Alpha is 1 although only the red part of the ambient colour was set.
    EXPECT_EQ(c.ambientcol[3], 1.0f);
    // Black, so a shader that adds every slot gains nothing from it.
    const SLightSlot unused = {{0, 1, 0}, 1, {0, 0, 0, 0}};
    // Compares raw bytes, which works as long as SLightSlot has no padding.
    auto same = [](const SLightSlot& a, const SLightSlot& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    EXPECT_TRUE(same(c.m_dirlights[1], {{0, 0, 1}, 3.0f, {1, 0, 0, 1}}));
    EXPECT_TRUE(same(c.m_pointlights[1], unused));
    EXPECT_TRUE(same(c.m_pointlights[2], {{4, 5, 6}, 9.0f, {0, 1, 0, 1}}));
    EXPECT_TRUE(same(c.m_dirlights[2], unused));
    EXPECT_TRUE(same(c.m_pointlights[3], unused));
    // Light 0 was never set, so this also shows that a default light is disabled.
    EXPECT_TRUE(same(c.m_dirlights[0], unused));
}

class BackendSetters : public BackendTest {};

// For each id, checks which dirty groups it marks and whether the block changes. The block is not
// reset between rows, so every listed value must differ from what its field holds at that point,
// or the comparison sees no change.
TEST_F(BackendSetters, RenderStatesLandInTheirFieldsAndGroups) {
    // Ids with 0 groups are ones the back end ignores, including -1 and 36 at the ends. Id 13 is
    // the one row that marks two groups. The values of ids 17 and 18 are the bit patterns of 2.0f
    // and 3.0f.
    struct Case {
        int id;
        std::uint32_t value;
        std::uint32_t groups;
    } cases[] = {
        {1, 1, kD3DDirtyDepthStencil},   {2, 1, kD3DDirtyRasterizer},     {4, 0, kD3DDirtyDepthStencil},
        {5, 1, kD3DDirtyPixelConstants}, {6, 3, kD3DDirtyBlend},          {7, 3, kD3DDirtyBlend},
        {8, 1, kD3DDirtyRasterizer},     {9, 2, kD3DDirtyDepthStencil},   {10, 9, kD3DDirtyPixelConstants},
        {12, 0, kD3DDirtyBlend},         {13, 1, kD3DDirtyPixelConstants | kD3DDirtyVertexConstants},
        {15, 7, kD3DDirtyPixelConstants}, {17, 0x40000000, kD3DDirtyVertexConstants},
        {18, 0x40400000, kD3DDirtyVertexConstants}, {21, 1, kD3DDirtyVertexConstants},
        {24, 3, kD3DDirtyBlend},         {25, 1, kD3DDirtyDepthStencil},  {26, 3, kD3DDirtyDepthStencil},
        {27, 3, kD3DDirtyDepthStencil},  {28, 3, kD3DDirtyDepthStencil},  {29, 3, kD3DDirtyDepthStencil},
        {30, 3, kD3DDirtyDepthStencil},  {31, 3, kD3DDirtyDepthStencil},  {32, 3, kD3DDirtyDepthStencil},
        {34, 3, kD3DDirtyBlend},         {35, 3, kD3DDirtyBlend},
        {0, 1, 0}, {3, 1, 0}, {11, 1, 0}, {14, 1, 0}, {16, 1, 0}, {19, 1, 0}, {20, 1, 0}, {22, 1, 0},
        {23, 1, 0}, {33, 1, 0}, {36, 1, 0}, {-1, 1, 0},
    };
    for (const Case& c : cases) {
        // Dirty bits accumulate, so they are cleared before each row to isolate the id under test.
        g_D3DStateObjects.dirtyGroups = 0;
        const SD3DRenderStateBlock before = g_D3DState.block;
        GR_D3D_SetRenderState(c.id, c.value);
        EXPECT_EQ(g_D3DStateObjects.dirtyGroups, c.groups) << "id " << c.id;
        // Ties the two effects together: the block changes exactly when a group is marked.
        EXPECT_EQ(std::memcmp(&before, &g_D3DState.block, sizeof before) != 0, c.groups != 0) << "id " << c.id;
    }
    // A reference to the live block, so the checks after later setter calls see the new values.
    const SD3DRenderStateBlock& b = g_D3DState.block;
    EXPECT_EQ(b.fogStart, 2.0f);
    EXPECT_EQ(b.fogEnd, 3.0f);
    EXPECT_EQ(b.srcBlendAlpha, 3);
    EXPECT_EQ(b.stencilWriteMask, 3);
    // The mirror is a second copy of the lighting flag outside the block and has to follow it in
    // both directions.
    EXPECT_EQ(g_D3DState.lightingMirror, 1);
    GR_D3D_SetRenderState(kRS_Lighting, 0);
    EXPECT_EQ(g_D3DState.lightingMirror, 0);
    GR_D3D_SetRenderState(kRS_Lighting, 5);
    EXPECT_EQ(b.lighting, 1);  // flags store value != 0
}

TEST_F(BackendSetters, DepthTestCarriesDepthWritesOnlyForOlderGameData) {
    for (bool layerModel : {false, true}) {
        g_D3DState.layerModel = layerModel;
        // Set again on each pass, so that a cleared flag can only come from the setter below.
        g_D3DState.block.depthWrite = 1;
        GR_D3D_SetRenderState(kRS_ZEnable, 0);
        // Without the layer model, switching the depth test off clears depth writes too; with it,
        // the two states are independent.
        EXPECT_EQ(g_D3DState.block.depthWrite, layerModel ? 1 : 0);
        EXPECT_EQ(g_D3DState.block.depthTest, 0);
    }
}

TEST_F(BackendSetters, SamplerStatesMarkOnlyStagesWithATexture) {
    g_D3DStateObjects.dirtyGroups = 0;
    // The value is stored but no group is marked, since an unbound stage needs no new sampler yet.
    GR_D3D_SetSamplerState(3, kSS_MagFilter, 0);
    EXPECT_EQ(g_D3DState.block.magFilter[3], 0);
    EXPECT_EQ(g_D3DStateObjects.dirtyGroups, 0u);
    BoundStage bound(3);
    // The bit pattern of 2.0f; mip limits arrive as raw float bits.
    GR_D3D_SetSamplerState(3, kSS_MaxMip, 0x40000000);
    EXPECT_EQ(g_D3DState.block.maxMip[3], 2.0f);
    // Sampler groups are consecutive bits, so stage n is the first sampler bit shifted left by n.
    EXPECT_EQ(g_D3DStateObjects.dirtyGroups, kD3DDirtySampler0 << 3);

    const SD3DRenderStateBlock before = g_D3DState.block;
    // Stages outside the range and the mip-enable state must leave the block untouched byte for
    // byte.
    GR_D3D_SetSamplerState(8, kSS_MagFilter, 0);
    GR_D3D_SetSamplerState(-1, kSS_MagFilter, 0);
    GR_D3D_SetSamplerState(3, kSS_MipEnable, 0);
    EXPECT_EQ(std::memcmp(&before, &g_D3DState.block, sizeof before), 0);
}

TEST_F(BackendSetters, ResetSaveAndRestore) {
    g_D3DStateObjects.dirtyGroups = 0;
    GR_D3D_ResetRenderStates();
    const SD3DRenderStateBlock& b = g_D3DState.block;
    EXPECT_EQ(g_D3DStateObjects.dirtyGroups, kD3DDirtyAllStates);
    // Factors 2 and 1 map to one and zero, so even with blending enabled the reset state would
    // simply overwrite the target.
    EXPECT_EQ(b.srcBlend, 2);
    EXPECT_EQ(b.destBlend, 1);
    EXPECT_EQ(b.srcBlendAlpha, 2);
    EXPECT_EQ(b.destBlendAlpha, 1);
    EXPECT_EQ(b.blendEnable, 0);
    EXPECT_EQ(b.depthTest, 1);
    EXPECT_EQ(b.lighting, 1);
    EXPECT_EQ(b.cullMode, 0);
    // Mode 3 maps to solid fill.
    EXPECT_EQ(b.fillMode, 3);

    // Lighting differs from its reset value at the time of saving, so the checks below can tell a
    // restore from another reset.
    GR_D3D_SetRenderState(kRS_Lighting, 0);
    GR_D3D_SaveRenderStates();
    GR_D3D_SetRenderState(kRS_Lighting, 1);
    GR_D3D_SetRenderState(kRS_SrcBlend, 9);
    // Cleared after the setters, so the bits checked at the end come from the restore alone.
    g_D3DStateObjects.dirtyGroups = 0;
    GR_D3D_RestoreRenderStates();
    EXPECT_EQ(b.srcBlend, 2);
    EXPECT_EQ(b.lighting, 0);
    // The mirror lies outside the block, so restoring the block alone would leave it at 1.
    EXPECT_EQ(g_D3DState.lightingMirror, 0);
    EXPECT_EQ(g_D3DStateObjects.dirtyGroups, kD3DDirtyAllStates);
}

TEST_F(BackendSetters, LightsKeepTheirRangeAcrossKinds) {
    g_D3DStateObjects.dirtyGroups = 0;
    GR_D3D_SetPointLight(2, 1, 2, 3, 50, 0x0000FF);
    // A directional light has no range argument and leaves the stored 50 in place. Its colour
    // 0xFF8000 reads red 0, green 128, blue 255.
    GR_D3D_SetDirectionalLight(2, 0, 0, 1, 0xFF8000);
    const SD3DLight& light = g_D3DState.lights[2];
    EXPECT_EQ(light.kind, 0);
    EXPECT_EQ(light.range, 50.0f);
    EXPECT_EQ(light.vector[2], 1.0f);
    EXPECT_FLOAT_EQ(light.colour[1], 128.0f / 255.0f);
    EXPECT_EQ(light.colour[2], 1.0f);
    EXPECT_EQ(light.colour[3], 1.0f);
    GR_D3D_SetPointLight(2, 0, 0, 0, 60, 0);
    GR_D3D_SetDirectionalLight(2, 0, 0, 0, 0);
    EXPECT_EQ(light.range, 60.0f);
    // Light setters share a single group, whichever light or kind they change.
    EXPECT_EQ(g_D3DStateObjects.dirtyGroups, kD3DDirtyLights);

    // A copy of the whole state, since a bad index could write past the lights into neighbouring
    // fields.
    const SD3DBackendState before = g_D3DState;
    GR_D3D_SetDirectionalLight(8, 1, 1, 1, 1);
    GR_D3D_SetPointLight(-1, 1, 1, 1, 1, 1);
    GR_D3D_EnableLight(8, 1);
    EXPECT_EQ(std::memcmp(&before, &g_D3DState, sizeof before), 0);
    // 7 is the last valid index; 8 was rejected just above.
    GR_D3D_EnableLight(7, 1);
    EXPECT_EQ(g_D3DState.lights[7].enabled, 1);
    GR_D3D_SetAmbientLight(0x336699);
    // The low byte is red: 0x99 is 153, and 153 / 255 = 0.6.
    EXPECT_FLOAT_EQ(g_D3DState.ambient[0], 0.6f);
    EXPECT_FLOAT_EQ(g_D3DState.ambient[2], 0.2f);
    EXPECT_EQ(g_D3DState.ambient[3], 1.0f);
}

TEST_F(BackendSetters, MatrixProductsFollowEveryChange) {
    SMatrix44 translate = Identity();
    translate.m[12] = 10.0f;
    g_D3DStateObjects.dirtyGroups = 0;
    GR_D3D_SetMatrix(kMatrixWorld, translate);
    SMatrix44 m;
    GR_D3D_GetMatrix(kMatrixWorldViewProjection, &m);
    // View and projection are still identity, so the full product equals the world matrix.
    EXPECT_EQ(std::memcmp(&m, &translate, sizeof m), 0);
    EXPECT_EQ(g_D3DStateObjects.dirtyGroups, kD3DDirtyMatrices);

    SMatrix44 scale = Identity();
    scale.m[0] = 2.0f;
    // A null pointer keeps the matrix already stored, so one matrix can change while the products
    // are still rebuilt from all three.
    GR_D3D_SetMatrices(nullptr, &scale, nullptr);
    GR_D3D_GetMatrix(kMatrixWorld, &m);
    EXPECT_EQ(m.m[12], 10.0f);  // world kept
    GR_D3D_GetMatrix(kMatrixWorldView, &m);
    EXPECT_EQ(m.m[0], 2.0f);
    // World is applied before view: the shift of 10 is then scaled by 2. The opposite order would
    // leave it at 10.
    EXPECT_EQ(m.m[12], 20.0f);
    GR_D3D_SetMatrices(nullptr, nullptr, &scale);
    GR_D3D_GetMatrix(kMatrixWorldViewProjection, &m);
    EXPECT_EQ(m.m[0], 4.0f);
    // View and projection each double x: 10 * 2 * 2 = 40, and the scale is 2 * 2 = 4.
    EXPECT_EQ(m.m[12], 40.0f);

    // Lowered first, so the check shows that the setter itself raises the flag.
    g_MatricesDirty = false;
    GR_D3D_SetMatrixDirty(kMatrixView, Identity());
    EXPECT_TRUE(g_MatricesDirty);

    // Without a device the setters do nothing; the getter still answers.
    GR_D3D_Device = nullptr;
    GR_D3D_SetMatrix(kMatrixWorld, Identity());
    GR_D3D_SetMatrices(&scale, &scale, &scale);
    GR_D3D_GetMatrix(kMatrixWorld, &m);
    // Still the old translation: neither the identity nor the scale was stored while the device
    // was null.
    EXPECT_EQ(m.m[12], 10.0f);
    // Put back before the fixture is torn down.
    GR_D3D_Device = device.Get();
}

// Walks the flush through its cases: the first build, one dirty group, a sampler on an unbound and
// then a bound stage, and a draw with a custom shader.
TEST_F(BackendSetters, StateFlushBuildsObjectsOfDirtyGroupsOnly) {
    Apply();
    EXPECT_EQ(g_D3DStateObjects.dirtyGroups, 0u);
    ASSERT_NE(g_D3DStateObjects.blend, nullptr);
    ASSERT_NE(g_D3DStateObjects.matricesBuffer, nullptr);
    ASSERT_NE(g_D3DStateObjects.lightsBuffer, nullptr);
    // Kept as a bare pointer and only compared later, to show that the object was not replaced.
    CRasterizerState* rasterizer = g_D3DStateObjects.rasterizer;

    g_RenderStateManager.SetRenderState(kRS_SrcBlend, 12);
    Apply();
    ASSERT_NE(g_D3DStateObjects.blend, nullptr);
    SBlendDesc desc;
    g_D3DStateObjects.blend->GetDesc(&desc);
    // Factor 12 has no counterpart in the GPU layer and maps to zero.
    EXPECT_EQ(desc.renderTarget[0].srcBlend, std::uint32_t(kBlendZero));
    EXPECT_EQ(g_D3DStateObjects.rasterizer, rasterizer);  // clean group untouched

    // Stage 3 without a texture: nothing is rebuilt; once textured, its sampler is made anew.
    SSamplerDesc sampler;
    g_RenderStateManager.SetSamplerState(3, kSS_MagFilter, 0);
    Apply();
    ASSERT_NE(g_D3DStateObjects.samplers[3], nullptr);
    g_D3DStateObjects.samplers[3]->GetDesc(&sampler);
    // Still linear for all three filters, although the block already holds point for mag.
    EXPECT_EQ(sampler.filter, 0x15u);
    BoundStage bound(3);
    g_D3DStateObjects.dirtyGroups |= kD3DDirtySampler0 << 3;  // what binding a texture there does
    Apply();
    ASSERT_NE(g_D3DStateObjects.samplers[3], nullptr);
    g_D3DStateObjects.samplers[3]->GetDesc(&sampler);
    // The mag bit 0x4 is gone from 0x15, leaving min 0x10 and mip 0x1. The value stored earlier
    // takes effect now, without being set again.
    EXPECT_EQ(sampler.filter, 0x11u);

    // A custom shader's draw keeps the built-in buffers dirty for the next built-in draw.
    GR_D3D_SetMatrix(kMatrixWorld, Identity());
    g_RenderStateManager.SetRenderState(kRS_FogEnable, 1);
    // Dirties a group that is no constant buffer, so the check below can show that state objects
    // are built even for a custom shader.
    g_RenderStateManager.SetRenderState(kRS_CullMode, 1);
    Apply(false);
    // The rasterizer bit is cleared while the three constant groups stay marked.
    EXPECT_EQ(g_D3DStateObjects.dirtyGroups, kD3DDirtyMatrices | kD3DDirtyPixelConstants | kD3DDirtyVertexConstants);
    Apply(true);
    EXPECT_EQ(g_D3DStateObjects.dirtyGroups, 0u);
}

TEST_F(BackendSetters, RestoreRebuildsEveryStateObject) {
    Apply();
    GR_D3D_SaveRenderStates();
    // No flush follows, so this mode never becomes an object. The check then depends on the
    // restore bringing back the saved cull mode.
    GR_D3D_SetRenderState(kRS_CullMode, 2);
    GR_D3D_RestoreRenderStates();
    Apply();
    SRasterizerDesc rs;
    g_D3DStateObjects.rasterizer->GetDesc(&rs);
    EXPECT_EQ(rs.cullMode, std::uint32_t(kCullNone));
    EXPECT_EQ(g_D3DStateObjects.dirtyGroups, 0u);
}

TEST_F(BackendSetters, OlderFeatureLevelsLiftTheMipLimit) {
    // Must be set before the flush, because the limit is lifted when the sampler description is
    // built.
    g_D3DDeviceState.featureLevel = kFeatureLevel9_3;
    BoundStage bound(0);
    // Asks for a limit of 2.0f, which the description must not carry at this level.
    g_RenderStateManager.SetSamplerState(0, kSS_MaxMip, 0x40000000);
    Apply();
    SSamplerDesc sampler;
    ASSERT_NE(g_D3DStateObjects.samplers[0], nullptr);
    g_D3DStateObjects.samplers[0]->GetDesc(&sampler);
    EXPECT_EQ(sampler.maxLod, 3.4028235e38f);
}

}  // namespace
}  // namespace backendtest

namespace backendtest {
namespace {

// Has no fixture, so it saves, replaces and puts back the global device and device state itself.
// The whole run has a null device, which the reporter must cope with.
TEST(ResultReporter, ReportsFailuresUntilALostDeviceWasReported) {
    g_D3DDeviceState = SD3DDeviceState();
    platform::gpu::Device* saved = GR_D3D_Device;
    GR_D3D_Device = nullptr;

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    GR_D3D_CheckResult(platform::gpu::kOk, "GR_D3D_Device->CreateBuffer", "/src/a.cpp", 3);
    // The success code above prints nothing, so the captured error text holds this call's message
    // alone.
    GR_D3D_CheckResult(platform::gpu::kInvalidArg, "GR_D3D_Device->CreateBlendState", "/src/render/state.cpp", 12);
    const std::string quietOut = ::testing::internal::GetCapturedStdout();
    const std::string box = ::testing::internal::GetCapturedStderr();
    // An ordinary failure goes to standard error only.
    EXPECT_EQ(quietOut, "");
    // The path is cut from its last slash, so "/src/render/state.cpp" becomes "/state.cpp";
    // "x.cpp" below has no slash and is printed whole.
    EXPECT_EQ(box, "Win32 function failed: HRESULT: 0x80070057\n\nCall: GR_D3D_Device->CreateBlendState at line 12 in "
                   "file /state.cpp\n");

    // A removed device whose reason is its removal is printed, not boxed, and silences the rest.
    ::testing::internal::CaptureStdout();
    GR_D3D_CheckResult(platform::gpu::kErrorDeviceRemoved, "GR_D3D_Device->CreateBuffer", "x.cpp", 7);
    GR_D3D_CheckResult(platform::gpu::kInvalidArg, "GR_D3D_Device->CreateBuffer", "x.cpp", 8);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Win32 function failed: HRESULT: 0x887a0005\n\nCall: GR_D3D_Device->CreateBuffer at line 7 in file x.cpp"
              "\nDevice lost - reason: 0x887a0005\n");
    // This flag is what makes the reporter stay silent from here on.
    EXPECT_TRUE(g_D3DDeviceState.deviceLostReported);

    // Resets the reported flag, or failures in tests that run later would go unreported.
    g_D3DDeviceState = SD3DDeviceState();
    GR_D3D_Device = saved;
}

}  // namespace
}  // namespace backendtest
