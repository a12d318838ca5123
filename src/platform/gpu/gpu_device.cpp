// Device creation and everything a device makes.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core.h"
#include "zarnith/platform/display.h"

namespace platform::gpu {
namespace {

// Holds one pending simulated removal, with kOk standing for none. InjectDeviceRemoved fills it
// and TakeInjectedRemoval empties it; being atomic, it can be set from one thread and taken on
// another.
std::atomic<Result> g_injectedRemoval{kOk};
// SDeviceCore::Use compares against this to skip needless context switches. It must be cleared or
// replaced whenever another context becomes current or the core it points at dies, or GL calls
// would land in the wrong context.
SDeviceCore* g_currentCore = nullptr;  // whose context is current on the device thread

// After the format come the GL internal format, the transfer format and type, the byte count, and
// the flags compressed, depth and renderable. The byte count is per pixel, but per 4x4 block for
// the BC formats, whose transfer fields stay 0 because compressed uploads take neither. BGRA is
// stored as RGBA8 and differs only in transfer order.
const SFormatInfo kTextureFormats[] = {
    {kFormatR8G8B8A8Unorm, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false, true},
    {kFormatB8G8R8A8Unorm, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, false, true},
    {kFormatB5G6R5Unorm, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, false, false, true},
    {kFormatR16Float, GL_R16F, GL_RED, GL_HALF_FLOAT, 2, false, false, true},
    {kFormatR32Float, GL_R32F, GL_RED, GL_FLOAT, 4, false, false, true},
    {kFormatBC1Unorm, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, true, false, false},
    {kFormatBC2Unorm, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, true, false, false},
    {kFormatBC3Unorm, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, true, false, false},
    {kFormatD24UnormS8Uint, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, true, true},
};

// Matches case-sensitive substrings, since drivers add version details around these names. The
// answer decides whether kDriverHardware is refused and whether CreateTexture2D picks BGRA
// storage.
bool IsSoftwareRenderer(const std::string& renderer) {
    for (const char* word : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SWR"}) {
        if (renderer.find(word) != std::string::npos) return true;
    }
    return false;
}

// The highest level this GL can stand in for, by version and largest texture.
eFeatureLevel HighestLevel(int major, int minor, GLint maxTexture) {
    // Packs the version into one comparable number: GL 4.3 becomes 43.
    const int version = major * 10 + minor;
    // Both limits must hold, so the tests run from strictest to loosest. GL 4.6 with a largest
    // texture of 8192 fails the first two and gives 10_1; GL 3.2 with 16384 falls through to 9_3,
    // where only the size counts.
    if (maxTexture >= 16384 && version >= 43) return kFeatureLevel11_1;
    if (maxTexture >= 16384 && version >= 40) return kFeatureLevel11_0;
    if (maxTexture >= 8192 && version >= 33) return kFeatureLevel10_1;
    if (maxTexture >= 4096) return kFeatureLevel9_3;
    return kFeatureLevel9_1;
}

// Counts the halvings of the longer side down to 1, plus the top level. For 300x200 the sizes are
// 300, 150, 75, 37, 18, 9, 4, 2, 1, which makes 9 levels.
std::uint32_t FullChain(std::uint32_t width, std::uint32_t height) {
    std::uint32_t levels = 1;
    for (std::uint32_t size = std::max(width, height); size > 1; size >>= 1) ++levels;
    return levels;
}

// The element formats CreateInputLayout accepts. This list is separate from kTextureFormats, so a
// format can be valid for vertices and not for textures.
bool IsVertexFormat(std::uint32_t format) {
    switch (format) {
        case kFormatR32Float:
        case kFormatR32G32Float:
        case kFormatR32G32B32Float:
        case kFormatR32G32B32A32Float:
        case kFormatR8G8B8A8Unorm:
        case kFormatR8G8B8A8Uint:
            return true;
        default:
            return false;
    }
}

// Factors that read a colour's RGB. CreateBlendState refuses them in the alpha slots, where a
// single alpha value is blended.
bool IsColourBlend(std::uint32_t factor) {
    return factor == kBlendSrcColor || factor == kBlendInvSrcColor || factor == kBlendDestColor ||
           factor == kBlendInvDestColor;
}

// The range test relies on the factors from kBlendZero to kBlendSrcAlphaSat being numbered
// consecutively; the two constant-factor values are tested on their own.
bool IsBlendFactor(std::uint32_t factor) {
    return (factor >= kBlendZero && factor <= kBlendSrcAlphaSat) || factor == kBlendBlendFactor ||
           factor == kBlendInvBlendFactor;
}

// Here and in IsStencilOp, one range check covers the whole enumeration, so its values must stay
// consecutive and in order.
bool IsCompare(std::uint32_t f) { return f >= kCompareNever && f <= kCompareAlways; }
bool IsStencilOp(std::uint32_t op) { return op >= kStencilKeep && op <= kStencilDecr; }
bool IsStencilFace(const SDepthStencilOpDesc& f) {
    return IsStencilOp(f.stencilFailOp) && IsStencilOp(f.stencilDepthFailOp) && IsStencilOp(f.stencilPassOp) &&
           IsCompare(f.stencilFunc);
}

GLuint CompileGlsl(GLenum stage, const char* text, std::size_t size) {
    GLuint shader = gl.CreateShader(stage);
    // Passing the length explicitly means the text needs no terminating zero, which matters
    // because callers hand over a pointer and a size.
    const GLint length = static_cast<GLint>(size);
    gl.ShaderSource(shader, 1, &text, &length);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // A failed compile leaves a shader object behind, so it is deleted once its log has been
    // printed. The 0 returned is never a valid shader name, and callers use it as the failure
    // mark.
    if (!ok) {
        char log[2048] = {};
        gl.GetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        std::fprintf(stderr, "gpu: shader does not compile:\n%s\n", log);
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

// Byte code is only checked for its container here; its contents are judged later by the
// translator or the signature reader. For GLSL, each nonzero table count must come with a table,
// which lets SShaderInfo::From and CreateInputLayout index the tables without further checks.
Result CheckShaderCode(const SShaderCode& code) {
    if (code.language == eShaderLanguage::kD3dBytecode) return IsD3dContainer(code) ? kOk : kInvalidArg;
    if (code.language != eShaderLanguage::kGlsl || !code.code || code.size == 0) return kInvalidArg;
    if ((code.inputCount && !code.inputs) || (code.blockCount && !code.blocks) ||
        (code.samplerCount && !code.samplers) || code.inputCount > kMaxVertexInputs)
        return kInvalidArg;
    return kOk;
}

// Render-target and depth-stencil views take the same checks: the texture was made for the
// binding, and a description names the texture's own format and (multisampled or not) dimension.
template <typename Impl, typename View, typename Desc>
Result CreateTargetView(Device* device, Resource* resource, const Desc* desc, View** out, std::uint32_t bindFlag,
                        std::uint32_t dimension, std::uint32_t dimensionMS) {
    // The kind check has to come before the cast to STextureImpl below, which does no checking of
    // its own.
    if (!resource || !out || resource->GetKind() != Resource::Kind::kTexture2D) return kInvalidArg;
    *out = nullptr;
    if (device->Core()->Removed()) return kErrorDeviceRemoved;
    auto* texture = static_cast<STextureImpl*>(resource);
    const STexture2DDesc& td = texture->Desc();
    if (!(td.bindFlags & bindFlag)) return kInvalidArg;
    // With no description the view shows level 0.
    std::uint32_t level = 0;
    if (desc) {
        // The sample count of the texture decides which dimension the description must name; a
        // multisampled texture described as a plain 2D one is refused, and the reverse too.
        const std::uint32_t wanted = td.sampleDesc.count > 1 ? dimensionMS : dimension;
        if (desc->viewDimension != wanted || (desc->format != kFormatUnknown && desc->format != td.format))
            return kInvalidArg;
        // A multisampled description carries no mip slice to read, and CreateTexture2D gives such
        // textures a single level, so 0 is the only choice.
        level = wanted == dimension ? desc->mipSlice : 0;
        if (level >= texture->levels) return kInvalidArg;
    }
    *out = new Impl(device, texture, level);
    return kOk;
}

// A pixel shader that reads its position or a slope along rows would see them run the other way
// in the window's buffer, whose rows count bottom-up.
bool ReadsPixelPosition(std::string_view glsl) {
    return glsl.find("gl_FragCoord") != std::string_view::npos || glsl.find("dFdy") != std::string_view::npos;
}

// The GL shader object and its tables, from GLSL as given or from translated byte code.
GLuint CompileShader(GLenum stage, const SShaderCode& code, SShaderInfo* info) {
    // GLSL brings its own input, block and sampler tables. From replaces the whole info, so the
    // pixel-position flag has to be set after it.
    if (code.language == eShaderLanguage::kGlsl) {
        *info = SShaderInfo::From(code);
        info->readsPixelPosition = ReadsPixelPosition({static_cast<const char*>(code.code), code.size});
        return CompileGlsl(stage, static_cast<const char*>(code.code), code.size);
    }
    std::string glsl, error;
    if (!D3dTranslatorsBound(nullptr)) return 0;  // the missing library was named once
    // The translator supplies both the GLSL text and the tables. The pixel-position flag is worked
    // out afterwards from the translated text, since the byte code itself cannot be searched this
    // way.
    if (!TranslateD3dShader(code, stage == GL_FRAGMENT_SHADER, &glsl, info, &error)) {
        std::fprintf(stderr, "gpu: shader byte code refused: %s\n", error.c_str());
        return 0;
    }
    info->readsPixelPosition = ReadsPixelPosition(glsl);
    return CompileGlsl(stage, glsl.data(), glsl.size());
}

}  // namespace

// Null means the format cannot be used for textures. The pointer leads into a static table, so it
// can be kept for as long as the program runs.
const SFormatInfo* FindTextureFormat(std::uint32_t format) {
    for (const SFormatInfo& info : kTextureFormats) {
        if (info.format == format) return &info;
    }
    return nullptr;
}

// Compares semantics without regard to ASCII case and independently of the locale: 'p' (112) minus
// 32 is 'P' (80), so "Position" equals "POSITION". Other bytes must match exactly.
bool SemanticEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Reads and clears in one atomic step, so an injected removal is delivered to one caller only.
Result TakeInjectedRemoval() { return g_injectedRemoval.exchange(kOk); }

// kOk would read as nothing pending, so a request with that reason is stored as
// kErrorDeviceRemoved.
void InjectDeviceRemoved(Result reason) { g_injectedRemoval.store(reason == kOk ? kErrorDeviceRemoved : reason); }

Backend SelectBackend() { return platform::DisplayWanted() ? Backend::kWindow : Backend::kHeadless; }

// ---- objects ----

std::uint32_t Object::AddRef() { return ++m_refs; }

std::uint32_t Object::Release() {
    // The count is copied first because the object, m_refs included, is gone after the delete.
    const std::uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
}

Object::~Object() = default;

// A child holds the core rather than the Device. The GL context therefore outlives the Device for
// as long as a child still needs it to delete its GL objects.
CDeviceChild::CDeviceChild(Device* device) : m_core(device->Core()) { m_core->AddRef(); }

CDeviceChild::~CDeviceChild() { m_core->Release(); }

// Runs its body only for the last reference, which may come from the Device or from a child
// released later. The context must be current before the names are deleted, because GL names mean
// something only within their own context.
void SDeviceCore::Release() {
    if (--refs != 0) return;
    Use();
    for (const SFramebufferEntry& entry : framebuffers) gl.DeleteFramebuffers(1, &entry.name);
    // A cached entry may hold no program, so 0 is skipped.
    for (const SProgramEntry& entry : programs) {
        if (entry.program) gl.DeleteProgram(entry.program);
    }
    gl.DeleteFramebuffers(1, &readFbo);
    gl.DeleteFramebuffers(1, &drawFbo);
    gl.DeleteVertexArrays(1, &vao);
    gl.DeleteSamplers(1, &defaultSampler);
    // A stale pointer here could equal the address of a core allocated later, and Use would then
    // skip making that core's context current.
    g_currentCore = nullptr;
    delete this;
}

// Has to run before GL calls made on behalf of this core, as several devices may exist, each with
// its own context. It costs one comparison when the context is already current.
void SDeviceCore::Use() {
    if (g_currentCore == this) return;
    host->MakeCurrent();
    g_currentCore = this;
}

STextureImpl::~STextureImpl() {
    if (!name) return;  // staging textures live in memory only
    m_core->Use();
    // The core is told before the name is deleted, because GL may give the same number to a later
    // texture.
    m_core->ForgetTexture(this);
    gl.DeleteTextures(1, &name);
}

// Bytes in one tightly packed row, where a row of a compressed texture is a row of 4x4 blocks,
// rounded up. At width 10, BC1 gives (10 + 3) / 4 = 3 blocks of 8 bytes, or 24; RGBA8 gives 10 * 4
// = 40.
std::uint32_t STextureImpl::RowPitch(std::uint32_t level) const {
    if (info->compressed) return ((LevelWidth(level) + 3) / 4) * info->bytes;
    return LevelWidth(level) * info->bytes;
}

// Counts rows in the same unit as RowPitch, so their product is the size of a level: a height of
// 10 is 3 block rows when compressed and 10 pixel rows otherwise.
std::uint32_t STextureImpl::Rows(std::uint32_t level) const {
    return info->compressed ? (LevelHeight(level) + 3) / 4 : LevelHeight(level);
}

// The base destructor drops the core reference only after this body has run, so the context still
// exists for the delete. The same order protects the sampler and shader destructors below.
SBufferImpl::~SBufferImpl() {
    m_core->Use();
    if (name) gl.DeleteBuffers(1, &name);
}

SSamplerImpl::~SSamplerImpl() {
    m_core->Use();
    if (name) gl.DeleteSamplers(1, &name);
}

SVertexShaderImpl::~SVertexShaderImpl() {
    m_core->Use();
    // The core is told while the shader is still whole, since its program cache may concern this
    // shader.
    m_core->ForgetShader(this);
    if (shader) gl.DeleteShader(shader);
}

SPixelShaderImpl::~SPixelShaderImpl() {
    m_core->Use();
    m_core->ForgetShader(this);
    if (shader) gl.DeleteShader(shader);
}

// Turns the caller's tables into an SShaderInfo, keeping their order and replacing null names with
// empty ones. CheckShaderCode must have passed first, as the counts are trusted to match the
// tables.
SShaderInfo SShaderInfo::From(const SShaderCode& code) {
    SShaderInfo info;
    for (std::uint32_t i = 0; i < code.inputCount; ++i) {
        const ShaderInput& in = code.inputs[i];
        info.inputs.push_back({in.semanticName ? in.semanticName : "", in.semanticIndex, in.variable ? in.variable : ""});
    }
    for (std::uint32_t i = 0; i < code.blockCount; ++i)
        info.blocks.push_back({code.blocks[i].blockName ? code.blocks[i].blockName : "", code.blocks[i].slot});
    for (std::uint32_t i = 0; i < code.samplerCount; ++i)
        info.samplers.push_back({code.samplers[i].uniformName ? code.samplers[i].uniformName : "", code.samplers[i].slot});
    return info;
}

// ---- device creation ----

Result CreateDevice(std::uint32_t driverType, std::uint32_t flags, const eFeatureLevel* levels,
                    std::uint32_t levelCount, Device** device, eFeatureLevel* chosenLevel, CDeviceContext** context) {
    // The outputs are cleared before the first check, so a failed call leaves null in them.
    if (device) *device = nullptr;
    if (context) *context = nullptr;
    if (driverType != kDriverHardware && driverType != kDriverWarp) return kInvalidArg;
    if (levelCount && !levels) return kInvalidArg;
    // An injected removal also makes creation fail, whatever reason was stored. Taking it clears
    // it, so the next attempt goes ahead.
    if (Result injected = TakeInjectedRemoval(); injected != kOk) return kErrorDeviceRemoved;

    std::string error;
    std::unique_ptr<CGlHost> host;
    const char* forced = std::getenv("ZARNITH_GPU");
    if (SelectBackend() == Backend::kWindow) host = CreateSdlHost(&error);
    // A display that was only guessed at may still refuse; one that was asked for must not.
    if (!host && !(forced && std::strcmp(forced, "window") == 0)) host = CreateEglHost(&error);
    if (!host) {
        std::fprintf(stderr, "gpu: %s\n", error.c_str());
        return kFail;
    }
    g_currentCore = nullptr;  // the new context is current now

    // The renderer name is available only now that a host has made its context current.
    const std::string renderer = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
    const bool software = IsSoftwareRenderer(renderer);
    // kDriverWarp accepts a software or a hardware renderer, while kDriverHardware insists on a
    // real one. On this and the later early returns the host is destroyed with its unique_ptr, and
    // g_currentCore stays null, so an existing core makes its own context current again at its
    // next Use.
    if (driverType == kDriverHardware && software) return kErrorUnsupported;

    GLint major = 0, minor = 0, maxTexture = 0;
    gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    // Without clip control the upper-left origin and the 0 to 1 depth range set further down
    // cannot be had, so no device is made.
    if (!gl.ClipControl) {
        std::fprintf(stderr, "gpu: the GL context has no clip control (GL 4.5 or ARB_clip_control)\n");
        return kErrorUnsupported;
    }

    static const eFeatureLevel kAllLevels[] = {kFeatureLevel11_1, kFeatureLevel11_0, kFeatureLevel10_1,
                                              kFeatureLevel10_0, kFeatureLevel9_3,  kFeatureLevel9_2,
                                              kFeatureLevel9_1};
    // No list means every level is acceptable, highest first. The 7 must match the length of
    // kAllLevels.
    if (!levels) {
        levels = kAllLevels;
        levelCount = 7;
    }
    const eFeatureLevel highest = HighestLevel(major, minor, maxTexture);
    // 0 marks that no level fits. An empty but non-null list ends up there too and is reported as
    // unsupported.
    eFeatureLevel level = eFeatureLevel(0);
    // The caller's order is its order of preference: the first entry not above the highest level
    // wins, even if a later one is higher. With 11_0 as the highest, the list 11_1, 10_1, 11_0
    // gives 10_1.
    for (std::uint32_t i = 0; i < levelCount; ++i) {
        if (levels[i] <= highest) {
            level = levels[i];
            break;
        }
    }
    if (level == 0) return kErrorUnsupported;
    if (!device) return kOk;  // asked only whether it can be made

    auto* core = new SDeviceCore;
    core->host = std::move(host);
    core->level = level;
    core->software = software;
    core->renderer = renderer;
    core->maxTextureSize = maxTexture;
    core->s3tc = GlHasExtension("GL_EXT_texture_compression_s3tc");
    // maxTexture serves as scratch space for the anisotropy limit here, which is fine only because
    // the texture size has already been stored in the core.
    if (GlHasExtension("GL_EXT_texture_filter_anisotropic") || GlHasExtension("GL_ARB_texture_filter_anisotropic"))
        gl.GetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &maxTexture), core->maxAnisotropy = float(maxTexture);
    // The new context is already current, so recording it saves the next Use a switch.
    g_currentCore = core;

    // Gives GL the Direct3D conventions of an upper-left origin and clip depth from 0 to 1. This
    // is also why the rows of a window buffer run against what gl_FragCoord and dFdy expect.
    gl.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    gl.GenVertexArrays(1, &core->vao);
    // A core-profile context draws nothing without a bound vertex array object, so one is bound
    // for the life of the device.
    gl.BindVertexArray(core->vao);
    gl.GenFramebuffers(1, &core->readFbo);
    gl.GenFramebuffers(1, &core->drawFbo);
    gl.GenSamplers(1, &core->defaultSampler);
    gl.SamplerParameteri(core->defaultSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.SamplerParameteri(core->defaultSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.SamplerParameteri(core->defaultSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.SamplerParameteri(core->defaultSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are tightly packed, as RowPitch assumes. With GL's default alignment of 4, a row of 3
    // pixels at 2 bytes each would be taken as 8 bytes instead of 6, and each following row would
    // be shifted.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Lets the vertex shader set the point size through gl_PointSize.
    gl.Enable(GL_PROGRAM_POINT_SIZE);

    auto* dev = new Device;
    // The device takes over the core's creation reference and gives it back in its destructor.
    dev->m_core = core;
    core->AttachDevice(dev);
    *device = dev;
    if (chosenLevel) *chosenLevel = level;
    if (context) {
        // The context is counted through its device, so handing it out costs one device reference.
        dev->AddRef();
        *context = &core->context;
    }
    (void)flags;  // BGRA textures are always available here
    return kOk;
}

// Bindings are undone while the context is current and the core still exists. The device pointer
// is cleared because children can keep the core alive after the Device is gone; the last of them
// then frees it.
Device::~Device() {
    m_core->Use();
    m_core->UnbindAll();
    m_core->device = nullptr;
    m_core->Release();
}

eFeatureLevel Device::GetFeatureLevel() const { return m_core->level; }

Result Device::GetDeviceRemovedReason() const { return m_core->removedReason; }

void Device::GetImmediateContext(CDeviceContext** out) {
    // The caller must release the context it receives, which gives back this device reference.
    AddRef();
    *out = &m_core->context;
}

// The context is a member of the core and has no lifetime of its own, so both calls work on the
// device's count. Holding only the context therefore keeps the device alive.
std::uint32_t CDeviceContext::AddRef() { return m_device->AddRef(); }
std::uint32_t CDeviceContext::Release() { return m_device->Release(); }

Result Device::CheckMultisampleQualityLevels(std::uint32_t format, std::uint32_t sampleCount, std::uint32_t* levels) {
    if (!levels) return kInvalidArg;
    *levels = 0;
    if (m_core->Removed()) return kErrorDeviceRemoved;
    const SFormatInfo* info = FindTextureFormat(format);
    if (!info) return kInvalidArg;
    // A single sample is supported for each known format, the compressed ones included.
    if (sampleCount == 1) {
        *levels = 1;
        return kOk;
    }
    // An impossible count is not an error: the call succeeds and reports 0 levels.
    if (!info->renderable || sampleCount == 0 || sampleCount > 32) return kOk;
    m_core->Use();
    // The entry point may be absent from the context, hence the null test and the rougher estimate
    // below.
    if (gl.GetInternalformativ) {
        GLint n = 0;
        // Asks for the number of supported sample counts first, then for the list itself. If the
        // list is 8, 4, 2, a request for 4 reports 1 level and a request for 6 reports 0.
        gl.GetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, info->internalFormat, GL_NUM_SAMPLE_COUNTS, 1, &n);
        std::vector<GLint> counts(static_cast<std::size_t>(std::max(n, 0)));
        if (n > 0) gl.GetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, info->internalFormat, GL_SAMPLES, n, counts.data());
        for (GLint c : counts) {
            if (c == static_cast<GLint>(sampleCount)) *levels = 1;
        }
    } else {
        GLint most = 0;
        gl.GetIntegerv(info->depth ? GL_MAX_DEPTH_TEXTURE_SAMPLES : GL_MAX_COLOR_TEXTURE_SAMPLES, &most);
        // Only a maximum is known here, so powers of two up to it are accepted: 4 & 3 is 0 and
        // passes, while 6 & 5 is 4 and fails.
        if ((sampleCount & (sampleCount - 1)) == 0 && static_cast<GLint>(sampleCount) <= most) *levels = 1;
    }
    return kOk;
}

Result Device::CreateBuffer(const SBufferDesc* desc, const SSubresourceData* initial, Buffer** out) {
    if (!desc || !out) return kInvalidArg;
    *out = nullptr;
    if (m_core->Removed()) return kErrorDeviceRemoved;
    // Tested for equality, not as bits, so a buffer has exactly one role and a combination of both
    // is refused.
    const bool vertex = desc->bindFlags == kBindVertexBuffer;
    const bool constant = desc->bindFlags == kBindConstantBuffer;
    if (desc->byteWidth == 0 || (!vertex && !constant)) return kInvalidArg;
    // Constant buffers are made of 16-byte registers: 65536 bytes is the largest accepted size,
    // and 100 is refused because it leaves a remainder of 4.
    if (constant && (desc->byteWidth % 16 != 0 || desc->byteWidth > 65536)) return kInvalidArg;
    // Dynamic buffers must be writable by the CPU and nothing more, default ones must not be
    // accessible to it, and other usages are refused.
    if (desc->usage == kUsageDynamic && desc->cpuAccessFlags != kCpuAccessWrite) return kInvalidArg;
    if (desc->usage == kUsageDefault && desc->cpuAccessFlags != 0) return kInvalidArg;
    if (desc->usage != kUsageDynamic && desc->usage != kUsageDefault) return kInvalidArg;
    m_core->Use();
    auto* buffer = new SBufferImpl(this, *desc);
    gl.GenBuffers(1, &buffer->name);
    // The copy target is used so that creating a buffer does not disturb the bindings used for
    // drawing.
    gl.BindBuffer(GL_COPY_WRITE_BUFFER, buffer->name);
    gl.BufferData(GL_COPY_WRITE_BUFFER, desc->byteWidth, initial ? initial->sysMem : nullptr,
                  desc->usage == kUsageDynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    gl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
    if (gl.GetError() == GL_OUT_OF_MEMORY) {
        // Releasing the object also deletes its GL name, through the destructor.
        buffer->Release();
        return kOutOfMemory;
    }
    *out = buffer;
    return kOk;
}

Result Device::CreateTexture2D(const STexture2DDesc* desc, const SSubresourceData* initial, CTexture2D** out) {
    if (!desc || !out) return kInvalidArg;
    *out = nullptr;
    if (m_core->Removed()) return kErrorDeviceRemoved;
    const SFormatInfo* info = FindTextureFormat(desc->format);
    if (!info || desc->width == 0 || desc->height == 0 || desc->arraySize != 1) return kInvalidArg;
    if (desc->width > std::uint32_t(m_core->maxTextureSize) || desc->height > std::uint32_t(m_core->maxTextureSize))
        return kInvalidArg;
    if (info->compressed && !m_core->s3tc) return kErrorUnsupported;
    // 0 mip levels asks for the full chain. More levels than the size allows is an error: a 4x4
    // texture has at most 3.
    const std::uint32_t fullChain = FullChain(desc->width, desc->height);
    const std::uint32_t levels = desc->mipLevels == 0 ? fullChain : desc->mipLevels;
    if (levels > fullChain) return kInvalidArg;
    const std::uint32_t samples = desc->sampleDesc.count;
    if (samples == 0 || desc->sampleDesc.quality != 0) return kInvalidArg;
    // Colour targets need a renderable format that is not a depth format, and depth targets need a
    // depth format, so no texture can be both.
    if ((desc->bindFlags & kBindRenderTarget) && (!info->renderable || info->depth)) return kInvalidArg;
    if ((desc->bindFlags & kBindDepthStencil) && !info->depth) return kInvalidArg;
    if (samples > 1) {
        std::uint32_t quality = 0;
        // Uses the same answer the caller can query, so a count reported as unsupported there is
        // refused here. Multisampled textures also need a single level and must be bindable as a
        // target.
        CheckMultisampleQualityLevels(desc->format, samples, &quality);
        if (quality == 0 || levels != 1 || !(desc->bindFlags & (kBindRenderTarget | kBindDepthStencil)))
            return kInvalidArg;
    }
    // Staging textures exist for the CPU: no bindings, some CPU access and one sample. Others must
    // have default usage without CPU access.
    if (desc->usage == kUsageStaging) {
        if (desc->bindFlags != 0 || desc->cpuAccessFlags == 0 || samples != 1) return kInvalidArg;
    } else if (desc->usage != kUsageDefault || desc->cpuAccessFlags != 0) {
        return kInvalidArg;
    }

    m_core->Use();
    auto* texture = new STextureImpl(this, *desc, info);
    texture->levels = levels;
    // A staging texture gets no GL name, and its destructor relies on that to skip all GL work.
    if (desc->usage == kUsageStaging) {
        texture->staging.resize(levels);
        for (std::uint32_t l = 0; l < levels; ++l) {
            auto& bytes = texture->staging[l];
            // Levels start out zeroed. The size is computed in size_t so that a large level does
            // not overflow 32 bits.
            bytes.assign(std::size_t(texture->RowPitch(l)) * texture->Rows(l), 0);
            if (initial && initial[l].sysMem) {
                // Copies row by row because the caller's pitch may be wider than the tight pitch
                // of the staging memory. The initial array must have an entry for each level,
                // though an entry's pointer may be null.
                for (std::uint32_t r = 0; r < texture->Rows(l); ++r)
                    std::memcpy(bytes.data() + std::size_t(r) * texture->RowPitch(l),
                                static_cast<const std::uint8_t*>(initial[l].sysMem) + std::size_t(r) * initial[l].sysMemPitch,
                                texture->RowPitch(l));
            }
        }
        *out = texture;
        return kOk;
    }

    gl.GenTextures(1, &texture->name);
    if (samples > 1) {
        texture->target = GL_TEXTURE_2D_MULTISAMPLE;
        gl.BindTexture(GL_TEXTURE_2D_MULTISAMPLE, texture->name);
        // GL_TRUE asks for fixed sample locations, which must agree among the multisampled
        // textures attached to one framebuffer.
        gl.TexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, GLsizei(samples), info->internalFormat,
                                 GLsizei(desc->width), GLsizei(desc->height), GL_TRUE);
        gl.BindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    } else {
        // Mesa's software rasteriser samples on its fast 2D path only from BGRA storage, and picks
        // BGRA for an unsized RGBA texture first given BGRA pixels. Uploads and reads still speak
        // RGBA (GL converts), so what is sampled is the same. Targets keep their RGBA storage.
        const bool bgraStorage =
            m_core->software && info->format == kFormatR8G8B8A8Unorm && !(desc->bindFlags & kBindRenderTarget);
        const GLint internalFormat = bgraStorage ? GL_RGBA : GLint(info->internalFormat);
        const GLenum allocationFormat = bgraStorage ? GL_BGRA : info->pixelFormat;
        gl.BindTexture(GL_TEXTURE_2D, texture->name);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        // GL expects a full mip chain unless told where it ends; without this a texture with fewer
        // levels would be incomplete and would not sample properly. A single level gives 0.
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
        for (std::uint32_t l = 0; l < levels; ++l) {
            const GLsizei w = GLsizei(texture->LevelWidth(l)), h = GLsizei(texture->LevelHeight(l));
            if (info->compressed) {
                // Size in whole blocks: a 10x10 BC1 level is 24 bytes times 3 rows, or 72.
                const GLsizei size = GLsizei(texture->RowPitch(l) * texture->Rows(l));
                gl.CompressedTexImage2D(GL_TEXTURE_2D, GLint(l), info->internalFormat, w, h, 0, size, nullptr);
            } else {
                gl.TexImage2D(GL_TEXTURE_2D, GLint(l), internalFormat, w, h, 0, allocationFormat, info->pixelType,
                              nullptr);
            }
        }
        gl.BindTexture(GL_TEXTURE_2D, 0);
        // Storage for all levels exists by now, so the data can go through the same upload path as
        // later updates.
        for (std::uint32_t l = 0; initial && l < levels; ++l) {
            if (initial[l].sysMem)
                m_core->context.UpdateSubresource(texture, l, nullptr, initial[l].sysMem, initial[l].sysMemPitch, 0);
        }
    }
    // The binds above replaced whatever texture the active unit held, so the texture bindings must
    // be applied again before the next draw.
    m_core->dirty |= kDirtyTextures;
    if (gl.GetError() == GL_OUT_OF_MEMORY) {
        texture->Release();
        return kOutOfMemory;
    }
    *out = texture;
    return kOk;
}

Result Device::CreateShaderResourceView(Resource* resource, const SShaderResourceViewDesc* desc,
                                        CShaderResourceView** out) {
    if (!resource || !out || resource->GetKind() != Resource::Kind::kTexture2D) return kInvalidArg;
    *out = nullptr;
    if (m_core->Removed()) return kErrorDeviceRemoved;
    auto* texture = static_cast<STextureImpl*>(resource);
    const STexture2DDesc& td = texture->Desc();
    if (!(td.bindFlags & kBindShaderResource) || td.sampleDesc.count != 1) return kInvalidArg;
    if (desc) {
        // kFormatUnknown means the texture's own format; a different one is refused, as views do
        // not reinterpret data.
        if (desc->viewDimension != kSrvDimensionTexture2D || (desc->format != kFormatUnknown && desc->format != td.format))
            return kInvalidArg;
        // Views show every level of the texture: the back end never narrows them.
        if (desc->mostDetailedMip != 0 || (desc->mipLevels != ~0u && desc->mipLevels != texture->levels))
            return kInvalidArg;
    }
    *out = new SSrvImpl(this, texture);
    return kOk;
}

Result Device::CreateRenderTargetView(Resource* resource, const SRenderTargetViewDesc* desc, CRenderTargetView** out) {
    return CreateTargetView<SRtvImpl>(this, resource, desc, out, kBindRenderTarget, kRtvDimensionTexture2D,
                                     kRtvDimensionTexture2DMS);
}

Result Device::CreateDepthStencilView(Resource* resource, const SDepthStencilViewDesc* desc, CDepthStencilView** out) {
    return CreateTargetView<SDsvImpl>(this, resource, desc, out, kBindDepthStencil, kDsvDimensionTexture2D,
                                     kDsvDimensionTexture2DMS);
}

Result Device::CreateBlendState(const SBlendDesc* desc, CBlendState** out) {
    if (!desc || !out) return kInvalidArg;
    *out = nullptr;
    if (m_core->Removed()) return kErrorDeviceRemoved;
    // Every target blends alike here; the back end never asks otherwise.
    if (desc->independentBlendEnable) return kInvalidArg;
    const SRenderTargetBlendDesc& rt = desc->renderTarget[0];
    // Alpha slots refuse colour factors, and addition is the only operation accepted. Target 0 is
    // checked whether or not its blending is switched on, so a description must hold valid values
    // even when unused.
    if (!IsBlendFactor(rt.srcBlend) || !IsBlendFactor(rt.destBlend) || !IsBlendFactor(rt.srcBlendAlpha) ||
        !IsBlendFactor(rt.destBlendAlpha) || IsColourBlend(rt.srcBlendAlpha) || IsColourBlend(rt.destBlendAlpha) ||
        rt.blendOp != kBlendOpAdd || rt.blendOpAlpha != kBlendOpAdd)
        return kInvalidArg;
    *out = new SBlendImpl(this, *desc);
    return kOk;
}

Result Device::CreateDepthStencilState(const SDepthStencilDesc* desc, CDepthStencilState** out) {
    if (!desc || !out) return kInvalidArg;
    *out = nullptr;
    if (m_core->Removed()) return kErrorDeviceRemoved;
    // Both stencil faces must hold valid values even for a state that does not use stencil, so a
    // zero-filled description does not pass.
    if (!IsCompare(desc->depthFunc) || desc->depthWriteMask > kDepthWriteAll || !IsStencilFace(desc->frontFace) ||
        !IsStencilFace(desc->backFace))
        return kInvalidArg;
    *out = new SDepthStencilImpl(this, *desc);
    return kOk;
}

Result Device::CreateRasterizerState(const SRasterizerDesc* desc, CRasterizerState** out) {
    if (!desc || !out) return kInvalidArg;
    *out = nullptr;
    if (m_core->Removed()) return kErrorDeviceRemoved;
    if ((desc->fillMode != kFillSolid && desc->fillMode != kFillWireframe) || desc->cullMode < kCullNone ||
        desc->cullMode > kCullBack)
        return kInvalidArg;
    *out = new SRasterizerImpl(this, *desc);
    return kOk;
}

Result Device::CreateSamplerState(const SSamplerDesc* desc, CSamplerState** out) {
    if (!desc || !out) return kInvalidArg;
    *out = nullptr;
    if (m_core->Removed()) return kErrorDeviceRemoved;
    // Returns 0 for modes other than wrap and clamp; neither GL constant is 0, so it doubles as
    // the test for an unsupported mode.
    auto address = [](std::uint32_t mode) -> GLint {
        return mode == kAddressWrap ? GL_REPEAT : mode == kAddressClamp ? GL_CLAMP_TO_EDGE : 0;
    };
    const bool anisotropic = desc->filter == kFilterAnisotropic;
    // Three bits make up a plain filter: 0x10 for linear minification, 0x4 for linear
    // magnification and 0x1 for linear mip blending. Bits outside 0x15 are refused unless the
    // whole value is the anisotropic filter.
    if ((desc->filter & ~0x15u) != 0 && !anisotropic) return kInvalidArg;
    if (!address(desc->addressU) || !address(desc->addressV) || !address(desc->addressW)) return kInvalidArg;
    if (anisotropic && (desc->maxAnisotropy < 1 || desc->maxAnisotropy > 16)) return kInvalidArg;
    if (desc->minLod > desc->maxLod) return kInvalidArg;
    m_core->Use();
    auto* sampler = new SSamplerImpl(this, *desc);
    gl.GenSamplers(1, &sampler->name);
    const GLuint s = sampler->name;
    const bool minLinear = anisotropic || (desc->filter & 0x10);
    const bool magLinear = anisotropic || (desc->filter & 0x4);
    const bool mipLinear = anisotropic || (desc->filter & 0x1);
    // GL folds minification and mip blending into one setting. A filter of 0x14 is linear within a
    // level and picks the nearest level, giving GL_LINEAR_MIPMAP_NEAREST with GL_LINEAR for
    // magnification.
    const GLint minFilter = minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                      : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    gl.SamplerParameteri(s, GL_TEXTURE_MIN_FILTER, minFilter);
    gl.SamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    gl.SamplerParameteri(s, GL_TEXTURE_WRAP_S, address(desc->addressU));
    gl.SamplerParameteri(s, GL_TEXTURE_WRAP_T, address(desc->addressV));
    gl.SamplerParameteri(s, GL_TEXTURE_WRAP_R, address(desc->addressW));
    gl.SamplerParameterf(s, GL_TEXTURE_LOD_BIAS, desc->mipLodBias);
    gl.SamplerParameterf(s, GL_TEXTURE_MIN_LOD, desc->minLod);
    gl.SamplerParameterf(s, GL_TEXTURE_MAX_LOD, desc->maxLod);
    gl.SamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, desc->borderColor);
    // Asking for more than the driver offers is lowered, not refused: 16 on a limit of 8 gives 8.
    // Without driver support the sampler stays plain trilinear.
    if (anisotropic && m_core->maxAnisotropy > 0)
        gl.SamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY, std::min(float(desc->maxAnisotropy), m_core->maxAnisotropy));
    *out = sampler;
    return kOk;
}

Result Device::CreateVertexShader(const SShaderCode& code, CVertexShader** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    if (Result r = CheckShaderCode(code); Failed(r)) return r;
    if (m_core->Removed()) return kErrorDeviceRemoved;
    m_core->Use();
    SShaderInfo info;
    // Compiled before the object is allocated, so a failure leaves nothing to release. Refused
    // shaders are reported as an invalid argument after their log has been printed.
    const GLuint shader = CompileShader(GL_VERTEX_SHADER, code, &info);
    if (!shader) return kInvalidArg;
    auto* vs = new SVertexShaderImpl(this);
    vs->shader = shader;
    vs->info = std::move(info);
    *out = vs;
    return kOk;
}

Result Device::CreatePixelShader(const SShaderCode& code, CPixelShader** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    if (Result r = CheckShaderCode(code); Failed(r)) return r;
    if (m_core->Removed()) return kErrorDeviceRemoved;
    m_core->Use();
    SShaderInfo info;
    // Follows the vertex shader path; the stage passed here also tells the translator which kind
    // of byte code to expect.
    const GLuint shader = CompileShader(GL_FRAGMENT_SHADER, code, &info);
    if (!shader) return kInvalidArg;
    auto* ps = new SPixelShaderImpl(this);
    ps->shader = shader;
    ps->info = std::move(info);
    *out = ps;
    return kOk;
}

Result Device::CreateInputLayout(const SInputElementDesc* elements, std::uint32_t count, const SShaderCode& vertexShader,
                                 CInputLayout** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    if ((count && !elements) || count > 32) return kInvalidArg;
    if (Result r = CheckShaderCode(vertexShader); Failed(r)) return r;
    if (m_core->Removed()) return kErrorDeviceRemoved;
    // Made before the elements are checked so they can be collected in it; each refusal below must
    // therefore release it.
    auto* layout = new SLayoutImpl(this);
    for (std::uint32_t i = 0; i < count; ++i) {
        const SInputElementDesc& e = elements[i];
        // Vertex data comes from slot 0 only and advances per vertex; other slots and per-instance
        // data are refused.
        if (!e.semanticName || !IsVertexFormat(e.format) || e.inputSlot != 0 || e.inputSlotClass != kInputPerVertexData) {
            layout->Release();
            return kInvalidArg;
        }
        layout->elements.push_back({e.semanticName, e.semanticIndex, e.format, e.alignedByteOffset});
    }
    // Every input the shader reads from vertices needs an element of the same semantic.
    std::vector<SSignatureInput> wanted;
    if (vertexShader.language == eShaderLanguage::kD3dBytecode) {
        std::string error;
        if (!D3dTranslatorsBound(nullptr)) {  // the missing library was named once
            layout->Release();
            return kInvalidArg;
        }
        // Only the input signature is read from byte code here; the shader is not translated or
        // compiled.
        if (!ReadInputSignature(vertexShader, &wanted, &error)) {
            std::fprintf(stderr, "gpu: shader byte code refused: %s\n", error.c_str());
            layout->Release();
            return kInvalidArg;
        }
    } else {
        for (std::uint32_t i = 0; i < vertexShader.inputCount; ++i) {
            const ShaderInput& in = vertexShader.inputs[i];
            // Inputs declared with GLSL are never system values, so each of them needs a matching
            // element.
            wanted.push_back({in.semanticName ? in.semanticName : "", in.semanticIndex, i, false});
        }
    }
    for (const SSignatureInput& in : wanted) {
        // System values are produced by the pipeline and not read from a vertex buffer, so they
        // count as found from the start.
        bool found = in.systemValue;
        // Name and index must both match: a shader that reads TEXCOORD 1 is refused if the layout
        // offers only TEXCOORD 0. Elements the shader does not read are allowed.
        for (const SLayoutImpl::Element& e : layout->elements) {
            if (SemanticEquals(e.semantic, in.semantic) && e.index == in.index) found = true;
        }
        if (!found) {
            layout->Release();
            return kInvalidArg;
        }
    }
    *out = layout;
    return kOk;
}

}  // namespace platform::gpu
