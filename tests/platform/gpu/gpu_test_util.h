// Shared pieces of the GPU layer tests: a device with a 64x64 colour target and depth buffer,
// the built-in pairs ready to draw, read-back of targets and PNG files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/platform/gpu/builtin_shaders.h"
#include "zarnith/platform/gpu/gpu_device.h"

namespace gputest {

using namespace platform::gpu;

// Owns one reference.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : m_p(p) {}
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }
    T** Put() {
        Reset();
        return &m_p;
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

struct V16 {
    float x, y, z;
    std::uint32_t colour;
};
struct V24 {
    float u, v;
    std::uint32_t colour;
    float x, y, z;
};
struct V36 {
    float x, y, z, nx, ny, nz;
    std::uint32_t colour;
    float u, v;
};

// 0xAABBGGRR, the engine's colour word.
constexpr std::uint32_t Rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    std::uint32_t At(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
        return Rgba(p[0], p[1], p[2], p[3]);
    }
    void Set(std::uint32_t x, std::uint32_t y, std::uint32_t colour) {
        std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
        for (int c = 0; c < 4; ++c) p[c] = std::uint8_t(colour >> (8 * c));
    }
};

::testing::AssertionResult Near(std::uint32_t actual, std::uint32_t expected, int tolerance = 2);

bool ReadPng(const std::string& path, Image* image);
bool WritePng(const std::string& path, const Image& image);
// Compares with a stored image (per-channel tolerance 2); with ZARNITH_GPU_WRITE_EXPECTED set it
// writes the stored image instead.
::testing::AssertionResult MatchesExpected(const Image& image, const std::string& name);
// The same against the stored images of another folder.
::testing::AssertionResult MatchesExpected(const Image& image, const std::string& name, const std::string& folder);

class GpuTest : public ::testing::Test {
public:
    CDeviceContext* ctx_() const { return ctx; }

protected:
    static constexpr std::uint32_t kSize = 64;

    void SetUp() override;
    void TearDown() override;

    Result MakeTarget(std::uint32_t format, std::uint32_t samples, Ref<CTexture2D>* texture,
                      Ref<CRenderTargetView>* view);
    Ref<CTexture2D> MakeTexture(std::uint32_t width, std::uint32_t height, std::uint32_t format, const void* pixels,
                               std::uint32_t pitch, std::uint32_t mips = 1);
    Image Read(CTexture2D* texture, std::uint32_t x = 0, std::uint32_t y = 0, std::uint32_t w = kSize,
               std::uint32_t h = kSize);
    Image ReadTarget() { return Read(target.Get()); }

    void Clear(std::uint32_t colour);
    void UseTargets();  // binds the 64x64 target and depth with a full viewport and scissor
    void UsePair(eBuiltinPair pair);
    // Sends the built-in constants (identity matrices unless given) to their slots.
    void SetConstants();
    void Draw(const void* vertices, std::uint32_t stride, std::uint32_t count,
              std::uint32_t topology = kTopologyTriangleList);
    void BindTexture(CTexture2D* texture, const SSamplerDesc& sampler);

    Ref<Device> device;
    CDeviceContext* ctx = nullptr;
    Ref<CTexture2D> target;
    Ref<CRenderTargetView> rtv;
    Ref<CTexture2D> depth;
    Ref<CDepthStencilView> dsv;

    SMatrixConstants matrices{};
    SVertexMaterialConstants vertexMaterial{};
    SLightingConstants lights{};
    SPixelMaterialConstants pixelMaterial{};

private:
    Ref<Buffer> m_constants[4];
    Ref<Buffer> m_vertices;
    Ref<CVertexShader> m_vs[4];
    Ref<CPixelShader> m_ps[4];
    Ref<CInputLayout> m_layouts[4];
    Ref<CShaderResourceView> m_view;
    Ref<CSamplerState> m_sampler;
    eBuiltinPair m_pair = eBuiltinPair::kColour;
};

}  // namespace gputest
