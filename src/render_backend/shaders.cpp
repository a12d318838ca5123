// Game shaders on the device: byte code handed to the GPU layer (which translates it), one
// device buffer per reflected constant buffer, input layouts per vertex kind.
#include "zarnith/render_backend/shaders.h"

#include "zarnith/foundation/console.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/render_backend/backend_device.h"

using namespace platform::gpu;

// A shader's index here is the handle that GR_D3D_CompileShader returns, so entries must keep
// their places. Holding them by unique_ptr keeps pointers to a shader or its program valid when
// the vector grows.
std::vector<std::unique_ptr<SD3DShader>> g_D3DShaders;

namespace {

template <typename T>
void ReleaseRef(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Points into the reflection's own bytes without copying them, so the result must not outlive the
// stage or a change to its byteCode.
SShaderCode ByteCode(const SShaderReflection& stage) {
    SShaderCode code;
    code.language = eShaderLanguage::kD3dBytecode;
    code.code = stage.byteCode.data();
    code.size = stage.byteCode.size();
    return code;
}

// Leaves the program and its byte code in place, which is what GR_D3D_RecreateShaders builds from.
void ReleaseDeviceObjects(SD3DShader& s) {
    ReleaseRef(s.vertexShader);
    ReleaseRef(s.pixelShader);
    for (Buffer*& b : s.buffers) ReleaseRef(b);
    GR_D3D_ReleaseLayoutCache(s.layouts);
}

// 0, or -1 / -2 for the stage the device refuses.
int CreateDeviceObjects(SD3DShader& s) {
    // Overwrites the pointers without releasing them, so old objects must be released before the
    // call.
    if (Failed(GR_D3D_Device->CreateVertexShader(ByteCode(s.program.vertex), &s.vertexShader))) return -1;
    if (Failed(GR_D3D_Device->CreatePixelShader(ByteCode(s.program.pixel), &s.pixelShader))) {
        // Drops the vertex shader as well, so that a refused shader is left with no half of a
        // pair.
        ReleaseRef(s.vertexShader);
        return -2;
    }
    // buffers[i] belongs to constantBuffers[i]; binding relies on the two lists having the same
    // order and length.
    s.buffers.assign(s.program.constantBuffers.size(), nullptr);
    for (std::size_t i = 0; i < s.buffers.size(); ++i) {
        SShaderConstantBuffer& cb = s.program.constantBuffers[i];
        SBufferDesc desc;
        desc.byteWidth = std::uint32_t(cb.size);
        desc.usage = kUsageDefault;
        desc.bindFlags = kBindConstantBuffer;
        if (cb.size > 0)
            GR_D3D_CheckResult(GR_D3D_Device->CreateBuffer(&desc, nullptr, &s.buffers[i]), "GR_D3D_Device->CreateBuffer",
                               __FILE__, __LINE__);
        // A new buffer holds none of the shadow values yet, so it is marked for upload at the next
        // bind, even if the values were sent to an earlier buffer.
        cb.dirty = true;
    }
    return 0;
}

}  // namespace

// Returns the new index, or -1 for a vertex and -2 for a pixel stage that cannot be read or is
// refused. The shader joins the list only at the end, so a failure uses up no index.
int GR_D3D_CompileShader(const char* name, const std::uint8_t* vertexBlob, std::uint32_t vertexRoom,
                         const std::uint8_t* pixelBlob, std::uint32_t pixelRoom) {
    auto s = std::make_unique<SD3DShader>();
    s->name = name ? name : "";
    std::string fault;
    if (!ShaderReflection_Read(vertexBlob, vertexRoom, &s->program.vertex, &fault)) {
        MAIN_CONSOLE("Shader \"%s\": vertex stage: %s\n", s->name.c_str(), fault.c_str());
        return -1;
    }
    if (!ShaderReflection_Read(pixelBlob, pixelRoom, &s->program.pixel, &fault)) {
        MAIN_CONSOLE("Shader \"%s\": pixel stage: %s\n", s->name.c_str(), fault.c_str());
        return -2;
    }
    ShaderProgram_Build(s->program);
    // Without a device yet, the device objects are made with the device's other objects.
    if (GR_D3D_Device) {
        if (const int refused = CreateDeviceObjects(*s); refused < 0) {
            MAIN_CONSOLE("Shader \"%s\": the %s stage's byte code is refused by the device\n", s->name.c_str(),
                         refused == -1 ? "vertex" : "pixel");
            return refused;
        }
    }
    g_D3DShaders.push_back(std::move(s));
    return int(g_D3DShaders.size()) - 1;
}

SShaderProgram* GR_D3D_GetShaderProgram(int index) {
    if (index < 0 || std::size_t(index) >= g_D3DShaders.size()) return nullptr;
    return &g_D3DShaders[std::size_t(index)]->program;
}

// The shader's type is read only once a program has been found. No device call is made here;
// GR_D3D_BindConstantBuffers uploads what is marked dirty before a draw.
bool GR_D3D_SetShaderConstants(int handle, const void* data, int bytes) {
    SShaderProgram* program = Shader_Program(g_CurrentShader);
    return program && ShaderProgram_WriteConstants(*program, g_CurrentShader->type, handle, data, bytes);
}

// The entries themselves stay, so handles given out earlier remain good for
// GR_D3D_RecreateShaders.
void GR_D3D_ReleaseShaders() {
    for (auto& s : g_D3DShaders) ReleaseDeviceObjects(*s);
}

void GR_D3D_RecreateShaders() {
    if (!GR_D3D_Device) return;
    for (auto& s : g_D3DShaders) {
        ReleaseDeviceObjects(*s);
        // A refusal is not reported here; the shader stays without its pair and
        // GR_D3D_CurrentDrawShader returns null for it.
        CreateDeviceObjects(*s);
    }
}

// Null means there is nothing to draw with: no current shader, an index out of range, or a stage
// missing on the device.
SD3DShader* GR_D3D_CurrentDrawShader() {
    const SShader* current = g_CurrentShader;
    if (!current || current->backendShader < 0 || std::size_t(current->backendShader) >= g_D3DShaders.size())
        return nullptr;
    SD3DShader* s = g_D3DShaders[std::size_t(current->backendShader)].get();
    return s->vertexShader && s->pixelShader ? s : nullptr;
}

void GR_D3D_BindConstantBuffers(SD3DShader& s) {
    for (std::size_t i = 0; i < s.buffers.size(); ++i) {
        SShaderConstantBuffer& cb = s.program.constantBuffers[i];
        Buffer* buffer = s.buffers[i];
        // The mark is cleared only after an upload. Without a buffer the values stay dirty and a
        // null buffer is bound to the slot.
        if (cb.dirty && buffer) {
            GR_D3D_Context->UpdateSubresource(buffer, 0, nullptr, cb.shadow.data(), 0, 0);
            cb.dirty = false;
        }
        // Bound on every call, clean or not, because another shader may have used the same slot
        // since. Stage 0 is the vertex stage, anything else the pixel stage.
        if (cb.stage == 0)
            GR_D3D_Context->VSSetConstantBuffers(std::uint32_t(cb.slot), 1, &buffer);
        else
            GR_D3D_Context->PSSetConstantBuffers(std::uint32_t(cb.slot), 1, &buffer);
    }
}

// Direct3D checks an input layout against the vertex shader's input signature, hence the byte
// code, and a cache for each shader.
CInputLayout* GR_D3D_GetShaderInputLayout(SD3DShader& s, std::int32_t kind) {
    return GR_D3D_GetInputLayout(kind, s.layouts, &s.program.inputs, ByteCode(s.program.vertex));
}
