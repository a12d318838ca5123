// Inside of the device: the GL objects behind each public object, the context's bindings and
// the caches (framebuffers per target set, programs per shader pair).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gl_api.h"
#include "gl_host.h"
#include "zarnith/platform/gpu/gpu_device.h"

namespace platform::gpu {

struct SFormatInfo {
    std::uint32_t format;
    GLenum internalFormat;
    GLenum pixelFormat;
    GLenum pixelType;
    std::uint32_t bytes;  // per pixel, or per 4x4 block when compressed
    bool compressed;
    bool depth;
    bool renderable;
};

const SFormatInfo* FindTextureFormat(std::uint32_t format);

struct STextureImpl;
struct SShaderInfo;

constexpr std::uint32_t kMaxShaderResources = 16;
constexpr std::uint32_t kMaxConstantBuffers = 14;
constexpr GLuint kPixelBlockBase = kMaxConstantBuffers;  // pixel-stage blocks bind after the vertex ones
constexpr std::uint32_t kMaxVertexInputs = 16;

struct SFramebufferKey {
    STextureImpl* color[kMaxRenderTargets] = {};
    std::uint32_t colorLevel[kMaxRenderTargets] = {};
    STextureImpl* depth = nullptr;
    std::uint32_t depthLevel = 0;
    bool operator==(const SFramebufferKey&) const = default;
};

struct SFramebufferEntry {
    SFramebufferKey key;
    GLuint name;
};

struct SProgramEntry {
    const void* vs;
    const void* ps;
    GLuint program;  // 0 when the pair did not link
};

enum eDirtyBit : std::uint32_t {
    kDirtyTargets = 1u << 0,
    kDirtyBlend = 1u << 1,
    kDirtyDepthStencil = 1u << 2,
    kDirtyRasterizer = 1u << 3,
    kDirtyViewport = 1u << 4,
    kDirtyScissor = 1u << 5,
    kDirtyProgram = 1u << 6,
    kDirtyVertices = 1u << 7,
    kDirtyTextures = 1u << 8,
    kDirtySamplers = 1u << 9,
    kDirtyConstants = 1u << 10,
    kDirtyAll = 0x7FF,
};

struct SBufferImpl;
struct SSrvImpl;
struct SRtvImpl;
struct SDsvImpl;
struct SBlendImpl;
struct SDepthStencilImpl;
struct SRasterizerImpl;
struct SSamplerImpl;
struct SVertexShaderImpl;
struct SPixelShaderImpl;
struct SLayoutImpl;

struct SBindings {
    SBufferImpl* vertexBuffer = nullptr;
    std::uint32_t stride = 0;
    std::uint32_t offset = 0;
    std::uint32_t topology = kTopologyUndefined;
    bool quadsAwayFromTexelEdges = false;  // SetQuadsAwayFromTexelEdges: the draws may be shaded as rectangles
    SLayoutImpl* layout = nullptr;
    SVertexShaderImpl* vs = nullptr;
    SPixelShaderImpl* ps = nullptr;
    SBufferImpl* vsConstants[kMaxConstantBuffers] = {};
    SBufferImpl* psConstants[kMaxConstantBuffers] = {};
    SSrvImpl* views[kMaxShaderResources] = {};
    SSamplerImpl* samplers[kMaxShaderResources] = {};
    SBlendImpl* blend = nullptr;
    float blendFactor[4] = {1, 1, 1, 1};
    std::uint32_t sampleMask = 0xFFFFFFFFu;
    SDepthStencilImpl* depthStencil = nullptr;
    std::uint32_t stencilRef = 0;
    SRasterizerImpl* rasterizer = nullptr;
    Viewport viewport = {0, 0, 0, 0, 0, 1};
    Rect scissor = {0, 0, 0, 0};
    SRtvImpl* targets[kMaxRenderTargets] = {};
    SDsvImpl* depthTarget = nullptr;
};

// The window's own back buffer standing in for a colour texture and its depth-stencil partner
// (window_target.cpp). A frame that begins with a clear of the whole colour texture is drawn
// straight into the window, and presenting the texture is then a swap with no copy; anything
// that reads the pair's storage gets it read back from the window first.
struct SWindowStandIn {
    STextureImpl* colour = nullptr;  // null: the window stands in for nothing
    STextureImpl* depth = nullptr;   // the colour texture's depth partner, kept in its own storage; null: none
    bool inWindow = false;          // the window holds the pair's pixels; their storage may be older
    bool storageCurrent = false;    // while inWindow: the storage was read back since the last change
    bool changed = false;           // drawn into, cleared or written since the last present
    bool clearedFirst = false;      // that first change was a clear of the whole colour texture
    bool keptOut = false;           // a draw or write the window cannot take happened: frames stay in the storage
};

struct SDeviceCore {
    std::uint32_t refs = 1;  // the device itself plus every live child
    Device* device = nullptr;
    CDeviceContext context;
    std::unique_ptr<CGlHost> host;
    eFeatureLevel level = kFeatureLevel11_0;
    bool software = false;
    std::string renderer;
    Result removedReason = kOk;

    GLint maxTextureSize = 0;
    bool s3tc = false;
    float maxAnisotropy = 0;  // 0 without anisotropic filtering

    GLuint vao = 0;
    GLuint readFbo = 0;
    GLuint drawFbo = 0;
    GLuint defaultSampler = 0;
    std::vector<SFramebufferEntry> framebuffers;
    std::vector<SProgramEntry> programs;
    std::uint32_t enabledAttributes = 0;

    SBindings bound;
    std::uint32_t dirty = kDirtyAll;
    SWindowStandIn window;
    bool clipLowerLeft = false;  // clip control counts rows bottom-up, as the window's buffer does

    void AttachDevice(Device* owner) {
        device = owner;
        context.m_device = owner;
        context.m_core = this;
    }
    void AddRef() { ++refs; }
    void Release();
    void Use();  // makes the context current on this thread when another one is
    bool Removed() const { return removedReason != kOk; }

    GLuint Framebuffer(const SFramebufferKey& key);
    void ForgetTexture(STextureImpl* texture);
    void ForgetShader(const void* shader);
    void UnbindAll();
    void ApplyForDraw();
    // Binds a lone colour (or depth) target on the scratch framebuffer for clears and copies.
    void BindScratchDraw(STextureImpl* texture, std::uint32_t level);
    void BindScratchRead(STextureImpl* texture, std::uint32_t level);
    void ResetWriteState();  // colour and depth/stencil writes on, scissor off
    GLuint Program(SVertexShaderImpl* vs, SPixelShaderImpl* ps);  // linked once per pair; 0 when it does not link

    // The window standing in for a texture pair (window_target.cpp).
    Result StandIn(STextureImpl* colour, STextureImpl* depth);  // null colour: for nothing
    bool IsStandIn(const STextureImpl* t) const { return t && t == window.colour; }
    void BeforeDraw();                                   // the bound targets and views are about to be used
    void BeforeChange(STextureImpl* t, bool wholeClear);  // t is about to be cleared or written
    void BeforeCopyInto(STextureImpl* t);                 // t is about to be written other than by a draw or clear
    void BeforeRead(STextureImpl* t) {
        if (window.inWindow && !window.storageCurrent && IsStandIn(t)) ReadBackWindow();
    }
    void LeaveWindow();  // back to drawing into the pair's storage, brought up to date first
    void ReadBackWindow();

private:
    void EnterWindow();
    bool DrawsIntoWindow(const SFramebufferKey& key) const;
    void ApplyTargets();
    void ApplyBlend();
    void ApplyDepthStencil();
    void ApplyRasterizer();
    void ApplyVertices();
};

struct STextureImpl final : CTexture2D {
    STextureImpl(Device* device, const STexture2DDesc& desc, const SFormatInfo* info)
        : CTexture2D(device, desc), info(info) {}
    ~STextureImpl() override;
    const SFormatInfo* info;
    GLuint name = 0;
    GLenum target = GL_TEXTURE_2D;
    std::uint32_t levels = 1;
    std::vector<std::vector<std::uint8_t>> staging;  // staging textures: one block of bytes per level
    std::uint32_t LevelWidth(std::uint32_t level) const { return std::max(1u, m_desc.width >> level); }
    std::uint32_t LevelHeight(std::uint32_t level) const { return std::max(1u, m_desc.height >> level); }
    std::uint32_t RowPitch(std::uint32_t level) const;
    std::uint32_t Rows(std::uint32_t level) const;  // rows of pixels, or of blocks
    const STexture2DDesc& Desc() const { return m_desc; }
};

struct SBufferImpl final : Buffer {
    SBufferImpl(Device* device, const SBufferDesc& desc) : Buffer(device, desc) {}
    ~SBufferImpl() override;
    GLuint name = 0;
    bool mapped = false;
    const SBufferDesc& Desc() const { return m_desc; }
};

struct SSrvImpl final : CShaderResourceView {
    SSrvImpl(Device* device, STextureImpl* texture) : CShaderResourceView(device), texture(texture) { texture->AddRef(); }
    ~SSrvImpl() override { texture->Release(); }
    STextureImpl* texture;
};

struct SRtvImpl final : CRenderTargetView {
    SRtvImpl(Device* device, STextureImpl* texture, std::uint32_t level)
        : CRenderTargetView(device), texture(texture), level(level) {
        texture->AddRef();
    }
    ~SRtvImpl() override { texture->Release(); }
    STextureImpl* texture;
    std::uint32_t level;
};

struct SDsvImpl final : CDepthStencilView {
    SDsvImpl(Device* device, STextureImpl* texture, std::uint32_t level)
        : CDepthStencilView(device), texture(texture), level(level) {
        texture->AddRef();
    }
    ~SDsvImpl() override { texture->Release(); }
    STextureImpl* texture;
    std::uint32_t level;
};

struct SBlendImpl final : CBlendState {
    SBlendImpl(Device* device, const SBlendDesc& desc) : CBlendState(device, desc) {}
    const SBlendDesc& Desc() const { return m_desc; }
};

struct SDepthStencilImpl final : CDepthStencilState {
    SDepthStencilImpl(Device* device, const SDepthStencilDesc& desc) : CDepthStencilState(device, desc) {}
    const SDepthStencilDesc& Desc() const { return m_desc; }
};

struct SRasterizerImpl final : CRasterizerState {
    SRasterizerImpl(Device* device, const SRasterizerDesc& desc) : CRasterizerState(device, desc) {}
    const SRasterizerDesc& Desc() const { return m_desc; }
};

struct SSamplerImpl final : CSamplerState {
    SSamplerImpl(Device* device, const SSamplerDesc& desc) : CSamplerState(device, desc) {}
    ~SSamplerImpl() override;
    GLuint name = 0;
};

// Owned copy of a shader's description tables.
struct SShaderInfo {
    bool readsPixelPosition = false;  // a pixel shader that reads its row (or a slope along rows)
    struct Input {
        std::string semantic;
        std::uint32_t index;
        std::string variable;
    };
    struct SBinding {
        std::string name;
        std::uint32_t slot;
    };
    std::vector<Input> inputs;
    std::vector<SBinding> blocks;
    std::vector<SBinding> samplers;
    static SShaderInfo From(const SShaderCode& code);
};

struct SVertexShaderImpl final : CVertexShader {
    explicit SVertexShaderImpl(Device* device) : CVertexShader(device) {}
    ~SVertexShaderImpl() override;
    GLuint shader = 0;
    SShaderInfo info;
};

struct SPixelShaderImpl final : CPixelShader {
    explicit SPixelShaderImpl(Device* device) : CPixelShader(device) {}
    ~SPixelShaderImpl() override;
    GLuint shader = 0;
    SShaderInfo info;
};

struct SLayoutImpl final : CInputLayout {
    explicit SLayoutImpl(Device* device) : CInputLayout(device) {}
    struct Element {
        std::string semantic;
        std::uint32_t index;
        std::uint32_t format;
        std::uint32_t offset;
    };
    std::vector<Element> elements;
};

bool SemanticEquals(const std::string& a, const std::string& b);

// Direct3D byte code (shader_translation.cpp).
struct SSignatureInput {
    std::string semantic;
    std::uint32_t index;
    std::uint32_t reg;
    bool systemValue;  // SV_ inputs are made by the pipeline, not read from vertices
};
// Loads the translating libraries on the first call; false when one is missing, the first time
// with one line on stderr naming it (and the reason in `error` when given).
bool D3dTranslatorsBound(std::string* error);
bool IsD3dContainer(const SShaderCode& code);
bool ReadInputSignature(const SShaderCode& code, std::vector<SSignatureInput>* out, std::string* error);
// GLSL and the tables the layer binds it by; false with a reason when the code is refused.
bool TranslateD3dShader(const SShaderCode& code, bool pixel, std::string* glsl, SShaderInfo* info, std::string* error);

// Pending injected removal, consumed by the next present or device creation.
Result TakeInjectedRemoval();

template <typename T>
void Assign(T*& slot, T* value) {
    if (slot == value) return;
    if (value) value->AddRef();
    if (slot) slot->Release();
    slot = value;
}

}  // namespace platform::gpu
