// The device, its immediate context and the objects made on it: a small Direct3D-11-shaped
// layer drawn with OpenGL 3.3+ core. Objects are reference counted: every creation hands out
// one reference, Release drops one, and children keep their device alive.
//
// The device runs headless (EGL on Mesa's surfaceless platform, drawing only into off-screen
// targets) or on a display (an SDL2 window with a GL context). SelectBackend tells which one
// device creation will use: the environment variable ZARNITH_GPU ("headless", "window" or
// "auto") decides, and "auto" uses the display when one is there.
//
// Orientation is the back end's: row 0 of every texture and target is the top row, clip-space
// y points up, depth runs 0..1 and front faces are clockwise unless a rasterizer state says
// otherwise. Call everything from the thread that created the device.
#pragma once

#include <cstdint>

#include "zarnith/platform/gpu/result.h"
#include "zarnith/platform/gpu/shader_code.h"
#include "zarnith/platform/gpu/types.h"

namespace platform::gpu {

class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    std::uint32_t AddRef();
    std::uint32_t Release();  // returns the references left; 0 destroys the object

protected:
    Object() = default;
    virtual ~Object();

private:
    std::uint32_t m_refs = 1;
};

class Device;
class CDeviceContext;
class Adapter;
struct SDeviceCore;

// Children keep their device's inner state (and with it the GL context) alive, not the device:
// releasing the last outside reference to the device unbinds everything from its context.
class CDeviceChild : public Object {
protected:
    explicit CDeviceChild(Device* device);
    ~CDeviceChild() override;
    SDeviceCore* m_core;
};

class Resource : public CDeviceChild {
public:
    enum class Kind { kBuffer, kTexture2D };
    Kind GetKind() const { return m_kind; }

protected:
    Resource(Device* device, Kind kind) : CDeviceChild(device), m_kind(kind) {}
    Kind m_kind;
};

class Buffer : public Resource {
public:
    void GetDesc(SBufferDesc* desc) const { *desc = m_desc; }

protected:
    Buffer(Device* device, const SBufferDesc& desc) : Resource(device, Kind::kBuffer), m_desc(desc) {}
    SBufferDesc m_desc;
};

class CTexture2D : public Resource {
public:
    void GetDesc(STexture2DDesc* desc) const { *desc = m_desc; }

protected:
    CTexture2D(Device* device, const STexture2DDesc& desc) : Resource(device, Kind::kTexture2D), m_desc(desc) {}
    STexture2DDesc m_desc;
};

class CShaderResourceView : public CDeviceChild {
protected:
    using CDeviceChild::CDeviceChild;
};

class CRenderTargetView : public CDeviceChild {
protected:
    using CDeviceChild::CDeviceChild;
};

class CDepthStencilView : public CDeviceChild {
protected:
    using CDeviceChild::CDeviceChild;
};

class CBlendState : public CDeviceChild {
public:
    void GetDesc(SBlendDesc* desc) const { *desc = m_desc; }

protected:
    CBlendState(Device* device, const SBlendDesc& desc) : CDeviceChild(device), m_desc(desc) {}
    SBlendDesc m_desc;
};

class CDepthStencilState : public CDeviceChild {
public:
    void GetDesc(SDepthStencilDesc* desc) const { *desc = m_desc; }

protected:
    CDepthStencilState(Device* device, const SDepthStencilDesc& desc) : CDeviceChild(device), m_desc(desc) {}
    SDepthStencilDesc m_desc;
};

class CRasterizerState : public CDeviceChild {
public:
    void GetDesc(SRasterizerDesc* desc) const { *desc = m_desc; }

protected:
    CRasterizerState(Device* device, const SRasterizerDesc& desc) : CDeviceChild(device), m_desc(desc) {}
    SRasterizerDesc m_desc;
};

class CSamplerState : public CDeviceChild {
public:
    void GetDesc(SSamplerDesc* desc) const { *desc = m_desc; }

protected:
    CSamplerState(Device* device, const SSamplerDesc& desc) : CDeviceChild(device), m_desc(desc) {}
    SSamplerDesc m_desc;
};

class CVertexShader : public CDeviceChild {
protected:
    using CDeviceChild::CDeviceChild;
};

class CPixelShader : public CDeviceChild {
protected:
    using CDeviceChild::CDeviceChild;
};

class CInputLayout : public CDeviceChild {
protected:
    using CDeviceChild::CDeviceChild;
};

class Device : public Object {
public:
    Result CreateBuffer(const SBufferDesc* desc, const SSubresourceData* initial, Buffer** out);
    Result CreateTexture2D(const STexture2DDesc* desc, const SSubresourceData* initial, CTexture2D** out);
    Result CreateShaderResourceView(Resource* resource, const SShaderResourceViewDesc* desc, CShaderResourceView** out);
    Result CreateRenderTargetView(Resource* resource, const SRenderTargetViewDesc* desc, CRenderTargetView** out);
    Result CreateDepthStencilView(Resource* resource, const SDepthStencilViewDesc* desc, CDepthStencilView** out);
    Result CreateBlendState(const SBlendDesc* desc, CBlendState** out);
    Result CreateDepthStencilState(const SDepthStencilDesc* desc, CDepthStencilState** out);
    Result CreateRasterizerState(const SRasterizerDesc* desc, CRasterizerState** out);
    Result CreateSamplerState(const SSamplerDesc* desc, CSamplerState** out);
    Result CreateVertexShader(const SShaderCode& code, CVertexShader** out);
    Result CreatePixelShader(const SShaderCode& code, CPixelShader** out);
    // Fails with kInvalidArg when an input of the vertex shader has no element of the same
    // semantic and index, or an element's format cannot feed a vertex input.
    Result CreateInputLayout(const SInputElementDesc* elements, std::uint32_t count, const SShaderCode& vertexShader,
                             CInputLayout** out);
    // Quality levels for a sample count: 1 when the format can be drawn into with that many
    // samples, 0 when not.
    Result CheckMultisampleQualityLevels(std::uint32_t format, std::uint32_t sampleCount, std::uint32_t* levels);
    eFeatureLevel GetFeatureLevel() const;
    // kOk while the device works; the removal reason once it has been removed.
    Result GetDeviceRemovedReason() const;
    void GetImmediateContext(CDeviceContext** out);
    // The adapter the device runs on (with its outputs and the factory that makes swap chains).
    Result GetAdapter(Adapter** out);

    SDeviceCore* Core() const { return m_core; }

private:
    friend Result CreateDevice(std::uint32_t, std::uint32_t, const eFeatureLevel*, std::uint32_t, Device**,
                               eFeatureLevel*, CDeviceContext**);
    friend struct SDeviceCore;
    Device() = default;
    ~Device() override;
    SDeviceCore* m_core = nullptr;
};

// The immediate context. It shares its device's reference count.
class CDeviceContext {
public:
    std::uint32_t AddRef();
    std::uint32_t Release();

    void IASetVertexBuffers(std::uint32_t startSlot, std::uint32_t count, Buffer* const* buffers,
                            const std::uint32_t* strides, const std::uint32_t* offsets);
    void IASetPrimitiveTopology(std::uint32_t topology);
    void IASetInputLayout(CInputLayout* layout);
    void VSSetShader(CVertexShader* shader);
    void PSSetShader(CPixelShader* shader);
    void VSSetConstantBuffers(std::uint32_t startSlot, std::uint32_t count, Buffer* const* buffers);
    void PSSetConstantBuffers(std::uint32_t startSlot, std::uint32_t count, Buffer* const* buffers);
    void PSSetShaderResources(std::uint32_t startSlot, std::uint32_t count, CShaderResourceView* const* views);
    void PSSetSamplers(std::uint32_t startSlot, std::uint32_t count, CSamplerState* const* samplers);
    void OMSetBlendState(CBlendState* state, const float blendFactor[4], std::uint32_t sampleMask);
    void OMSetDepthStencilState(CDepthStencilState* state, std::uint32_t stencilRef);
    void OMSetRenderTargets(std::uint32_t count, CRenderTargetView* const* views, CDepthStencilView* depth);
    void RSSetState(CRasterizerState* state);
    void RSSetViewports(std::uint32_t count, const Viewport* viewports);
    void RSSetScissorRects(std::uint32_t count, const Rect* rects);
    void Draw(std::uint32_t vertexCount, std::uint32_t startVertex);
    // The caller vouches for the next draws' triangle lists: every six vertices from the first are
    // two triangles of one quad, and no pixel centre falls on a texel edge of what they sample. A
    // software rasteriser may then shade upright quads as rectangles on its 2D path, whose rounding
    // differs from its general path's only at such edges. Off (the default), every draw takes the
    // general path.
    void SetQuadsAwayFromTexelEdges(bool vouched);
    // Whether the renderer is a software one: only then do the scans that earn the 2D path and
    // the untinted shader pay for themselves.
    bool RendersInSoftware() const;

    Result Map(Resource* resource, std::uint32_t subresource, std::uint32_t mapType, std::uint32_t flags,
               SMappedSubresource* mapped);
    void Unmap(Resource* resource, std::uint32_t subresource);
    void UpdateSubresource(Resource* resource, std::uint32_t subresource, const Box* box, const void* data,
                           std::uint32_t rowPitch, std::uint32_t depthPitch);
    void CopySubresourceRegion(Resource* dst, std::uint32_t dstSubresource, std::uint32_t dstX, std::uint32_t dstY,
                               std::uint32_t dstZ, Resource* src, std::uint32_t srcSubresource, const Box* srcBox);
    void ResolveSubresource(Resource* dst, std::uint32_t dstSubresource, Resource* src, std::uint32_t srcSubresource,
                            std::uint32_t format);
    // Clears ignore viewport, scissor and write masks, as the back end expects.
    void ClearRenderTargetView(CRenderTargetView* view, const float rgba[4]);
    void ClearDepthStencilView(CDepthStencilView* view, std::uint32_t clearFlags, float depth, std::uint8_t stencil);
    void Flush();

private:
    friend class Device;
    friend struct SDeviceCore;
    CDeviceContext() = default;
    CDeviceContext(const CDeviceContext&) = delete;
    CDeviceContext& operator=(const CDeviceContext&) = delete;
    Device* m_device = nullptr;
    SDeviceCore* m_core = nullptr;
};

// Creates a device for the first feature level of the list it can give (the whole list from
// 11_1 down when levels is null). kDriverHardware fails with kErrorUnsupported when the only
// renderer is a software one; kDriverWarp takes whatever renderer there is.
Result CreateDevice(std::uint32_t driverType, std::uint32_t flags, const eFeatureLevel* levels, std::uint32_t levelCount,
                    Device** device, eFeatureLevel* chosenLevel, CDeviceContext** context);

enum class Backend { kHeadless, kWindow };
Backend SelectBackend();

// Fault injection for tests of the back end's recovery paths: the next Present or the next
// CreateDevice, whichever comes first, reports kErrorDeviceRemoved; a device that hit it stays
// removed (its creations and maps fail and GetDeviceRemovedReason answers `reason`).
void InjectDeviceRemoved(Result reason = kErrorDeviceRemoved);

}  // namespace platform::gpu
