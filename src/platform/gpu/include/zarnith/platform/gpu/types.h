// Plain descriptions and numbers of the GPU layer. The numbering follows the one the graphics
// back end was written against, so its tables of formats, factors and functions pass straight
// through.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::gpu {

// Describes in plain structs and 32-bit constants what a caller asks of the GPU layer: buffers,
// textures, views, blend, depth, raster and sampler states, and vertex layouts. The structs keep
// enum choices as std::uint32_t, so the compiler does not notice a value from the wrong list. Box,
// Viewport, Rect and SInputElementDesc have no default values and must be filled whole; the other
// structs start from neutral settings. Nothing here owns memory: the pointers refer to storage
// held elsewhere.
enum eFeatureLevel : std::uint32_t {
    kFeatureLevel9_1 = 0x9100,
    kFeatureLevel9_2 = 0x9200,
    kFeatureLevel9_3 = 0x9300,
    kFeatureLevel10_0 = 0xA000,
    kFeatureLevel10_1 = 0xA100,
    kFeatureLevel11_0 = 0xB000,
    kFeatureLevel11_1 = 0xB100,
};

enum eDriverType : std::uint32_t {
    kDriverHardware = 1,
    kDriverWarp = 5,  // the software renderer
};

constexpr std::uint32_t kCreateDeviceBgraSupport = 0x20;

enum Format : std::uint32_t {
    kFormatUnknown = 0,
    kFormatR32G32B32A32Float = 2,
    kFormatR32G32B32Float = 6,
    kFormatR32G32Float = 16,
    kFormatR8G8B8A8Unorm = 28,
    kFormatR8G8B8A8Uint = 30,
    kFormatR32Float = 41,
    kFormatD24UnormS8Uint = 45,
    kFormatR16Float = 54,
    kFormatBC1Unorm = 71,
    kFormatBC2Unorm = 74,
    kFormatBC3Unorm = 77,
    kFormatB5G6R5Unorm = 85,
    kFormatB8G8R8A8Unorm = 87,
};

enum Usage : std::uint32_t {
    kUsageDefault = 0,
    kUsageDynamic = 2,
    kUsageStaging = 3,
};

// Single bits, joined with | when a resource has several uses: a render target that shaders also
// read is 0x20 | 0x8 = 0x28.
enum eBindFlag : std::uint32_t {
    kBindVertexBuffer = 0x1,
    kBindConstantBuffer = 0x4,
    kBindShaderResource = 0x8,
    kBindRenderTarget = 0x20,
    kBindDepthStencil = 0x40,
};

enum eCpuAccessFlag : std::uint32_t {
    kCpuAccessWrite = 0x10000,
    kCpuAccessRead = 0x20000,
};

// Discard gives up the old contents of the whole resource; no-overwrite keeps them, and the caller
// promises not to touch parts that the GPU may still be reading.
enum eMapType : std::uint32_t {
    kMapRead = 1,
    kMapWriteDiscard = 4,
    kMapWriteNoOverwrite = 5,
};

enum ePrimitiveTopology : std::uint32_t {
    kTopologyUndefined = 0,
    kTopologyPointList = 1,
    kTopologyLineList = 2,
    kTopologyLineStrip = 3,
    kTopologyTriangleList = 4,
    kTopologyTriangleStrip = 5,
};

struct SSampleDesc {
    std::uint32_t count = 1;
    std::uint32_t quality = 0;
};

struct SBufferDesc {
    std::uint32_t byteWidth = 0;
    std::uint32_t usage = kUsageDefault;
    std::uint32_t bindFlags = 0;
    std::uint32_t cpuAccessFlags = 0;
    std::uint32_t miscFlags = 0;
    std::uint32_t structureByteStride = 0;
};

struct STexture2DDesc {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // A full chain halves the larger side down to 1: 256 x 64 gives 9 levels, 256 to 1.
    std::uint32_t mipLevels = 1;  // 0: the full chain
    std::uint32_t arraySize = 1;
    std::uint32_t format = kFormatUnknown;
    SSampleDesc sampleDesc;
    std::uint32_t usage = kUsageDefault;
    std::uint32_t bindFlags = 0;
    std::uint32_t cpuAccessFlags = 0;
    std::uint32_t miscFlags = 0;
};

struct SSubresourceData {
    const void* sysMem = nullptr;
    std::uint32_t sysMemPitch = 0;
    std::uint32_t sysMemSlicePitch = 0;
};

struct SMappedSubresource {
    void* data = nullptr;
    // Bytes from one row to the next, which may exceed the width times the texel size: step by
    // this value, not by the packed row size.
    std::uint32_t rowPitch = 0;
    std::uint32_t depthPitch = 0;
};

struct Box {
    std::uint32_t left, top, front, right, bottom, back;
};

struct Viewport {
    float topLeftX, topLeftY, width, height, minDepth, maxDepth;
};

// Right and bottom lie just outside the area, as Output::GetDesc fills them. The members are
// signed because a display may lie left of or above the origin: 1920 x 1080 at x = -1920 gives
// -1920, 0, 0, 1080.
struct Rect {
    std::int32_t left, top, right, bottom;
};

enum eSrvDimension : std::uint32_t { kSrvDimensionTexture2D = 4 };
enum eRtvDimension : std::uint32_t { kRtvDimensionTexture2D = 4, kRtvDimensionTexture2DMS = 6 };
// The numbers differ from the two lists above: 4 is the multisampled texture here but the plain
// one there, so a constant from the wrong list compiles and means something else.
enum eDsvDimension : std::uint32_t { kDsvDimensionTexture2D = 3, kDsvDimensionTexture2DMS = 4 };

struct SShaderResourceViewDesc {
    std::uint32_t format = kFormatUnknown;
    std::uint32_t viewDimension = kSrvDimensionTexture2D;
    std::uint32_t mostDetailedMip = 0;
    // With 5 levels in the texture and mostDetailedMip 2, the view covers levels 2, 3 and 4.
    std::uint32_t mipLevels = ~0u;  // ~0: every level from mostDetailedMip on
};

struct SRenderTargetViewDesc {
    std::uint32_t format = kFormatUnknown;
    std::uint32_t viewDimension = kRtvDimensionTexture2D;
    std::uint32_t mipSlice = 0;
};

struct SDepthStencilViewDesc {
    std::uint32_t format = kFormatUnknown;
    std::uint32_t viewDimension = kDsvDimensionTexture2D;
    std::uint32_t flags = 0;
    std::uint32_t mipSlice = 0;
};

enum Blend : std::uint32_t {
    kBlendZero = 1,
    kBlendOne = 2,
    kBlendSrcColor = 3,
    kBlendInvSrcColor = 4,
    kBlendSrcAlpha = 5,
    kBlendInvSrcAlpha = 6,
    kBlendDestAlpha = 7,
    kBlendInvDestAlpha = 8,
    kBlendDestColor = 9,
    kBlendInvDestColor = 10,
    kBlendSrcAlphaSat = 11,
    kBlendBlendFactor = 14,
    kBlendInvBlendFactor = 15,
};

enum eBlendOp : std::uint32_t { kBlendOpAdd = 1 };

constexpr std::uint8_t kColorWriteAll = 0xF;  // red 1, green 2, blue 4, alpha 8

// The result is source * srcBlend + destination * destBlend, with alpha worked out by its own
// pair. The defaults give source * 1 + destination * 0, a plain overwrite. With kBlendSrcAlpha and
// kBlendInvSrcAlpha, a source of 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5.
struct SRenderTargetBlendDesc {
    bool blendEnable = false;
    std::uint32_t srcBlend = kBlendOne;
    std::uint32_t destBlend = kBlendZero;
    std::uint32_t blendOp = kBlendOpAdd;
    std::uint32_t srcBlendAlpha = kBlendOne;
    std::uint32_t destBlendAlpha = kBlendZero;
    std::uint32_t blendOpAlpha = kBlendOpAdd;
    std::uint8_t renderTargetWriteMask = kColorWriteAll;
};

constexpr std::uint32_t kMaxRenderTargets = 4;

struct SBlendDesc {
    bool alphaToCoverageEnable = false;
    bool independentBlendEnable = false;
    SRenderTargetBlendDesc renderTarget[kMaxRenderTargets];
};

// The new value stands on the left: kCompareLess passes when new < stored. Less one, the numbers
// are bits for less (1), equal (2) and greater (4): kCompareLessEqual is 4, and 3 = 1 + 2.
enum eComparisonFunc : std::uint32_t {
    kCompareNever = 1,
    kCompareLess = 2,
    kCompareEqual = 3,
    kCompareLessEqual = 4,
    kCompareGreater = 5,
    kCompareNotEqual = 6,
    kCompareGreaterEqual = 7,
    kCompareAlways = 8,
};

enum eStencilOp : std::uint32_t {
    kStencilKeep = 1,
    kStencilZero = 2,
    kStencilReplace = 3,
    // The two Sat operations stop at 255 and 0; kStencilIncr and kStencilDecr wrap round instead.
    kStencilIncrSat = 4,
    kStencilDecrSat = 5,
    kStencilInvert = 6,
    kStencilIncr = 7,
    kStencilDecr = 8,
};

struct SDepthStencilOpDesc {
    std::uint32_t stencilFailOp = kStencilKeep;
    std::uint32_t stencilDepthFailOp = kStencilKeep;
    std::uint32_t stencilPassOp = kStencilKeep;
    std::uint32_t stencilFunc = kCompareAlways;
};

enum eDepthWriteMask : std::uint32_t { kDepthWriteZero = 0, kDepthWriteAll = 1 };

struct SDepthStencilDesc {
    bool depthEnable = true;
    std::uint32_t depthWriteMask = kDepthWriteAll;
    // A strict test: a second surface drawn at exactly the stored depth is rejected, so passes
    // that redraw the same geometry need kCompareLessEqual or kCompareEqual.
    std::uint32_t depthFunc = kCompareLess;
    bool stencilEnable = false;
    std::uint8_t stencilReadMask = 0xFF;
    std::uint8_t stencilWriteMask = 0xFF;
    SDepthStencilOpDesc frontFace;
    SDepthStencilOpDesc backFace;
};

enum eFillMode : std::uint32_t { kFillWireframe = 2, kFillSolid = 3 };
enum eCullMode : std::uint32_t { kCullNone = 1, kCullFront = 2, kCullBack = 3 };

struct SRasterizerDesc {
    std::uint32_t fillMode = kFillSolid;
    std::uint32_t cullMode = kCullBack;
    // False makes clockwise triangles the front faces, so with kCullBack the counter-clockwise
    // ones are dropped.
    bool frontCounterClockwise = false;
    std::int32_t depthBias = 0;
    bool depthClipEnable = true;
    bool scissorEnable = false;
    bool multisampleEnable = false;
    bool antialiasedLineEnable = false;
};

// Filter bits: 0x1 linear between mip levels, 0x4 linear magnification, 0x10 linear minification.
enum Filter : std::uint32_t {
    kFilterMinMagMipPoint = 0x0,
    // 0x10 + 0x4 + 0x1, linear in all three places; kFilterAnisotropic is the same with 0x40
    // added.
    kFilterMinMagMipLinear = 0x15,
    kFilterAnisotropic = 0x55,
};

enum eTextureAddressMode : std::uint32_t { kAddressWrap = 1, kAddressClamp = 3 };

constexpr float kFloatMax = 3.402823466e+38f;

struct SSamplerDesc {
    std::uint32_t filter = kFilterMinMagMipLinear;
    std::uint32_t addressU = kAddressClamp;
    std::uint32_t addressV = kAddressClamp;
    std::uint32_t addressW = kAddressClamp;
    float mipLodBias = 0.0f;
    std::uint32_t maxAnisotropy = 1;
    std::uint32_t comparisonFunc = kCompareNever;
    float borderColor[4] = {0, 0, 0, 0};
    float minLod = 0.0f;
    // The largest finite float leaves the smallest mip levels open to sampling, since no real
    // level number reaches it.
    float maxLod = kFloatMax;
};

enum eInputClassification : std::uint32_t { kInputPerVertexData = 0 };

struct SInputElementDesc {
    // Only the pointer is kept here, so the string must live as long as the description is in use;
    // a literal does.
    const char* semanticName;
    std::uint32_t semanticIndex;
    std::uint32_t format;
    std::uint32_t inputSlot;
    std::uint32_t alignedByteOffset;
    std::uint32_t inputSlotClass;
    std::uint32_t instanceDataStepRate;
};

enum eClearFlag : std::uint32_t { kClearDepth = 0x1, kClearStencil = 0x2 };

}  // namespace platform::gpu
