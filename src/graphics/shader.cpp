// The SHDR table, shader selection and the uniform setters.
#include "zarnith/graphics/shader.h"

#include <cmath>
#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/lighting.h"
#include "zarnith/graphics/shader_program.h"

// Owns the shaders, each at the position given by its index. The pending and current pointers
// below only borrow from it.
std::vector<std::unique_ptr<SShader>> g_Shaders;
// The pending shader is the one asked for and the current one is what Shader_Apply last took over;
// g_ShaderDirty says that they differ.
SShader* g_PendingShader = nullptr;
SShader* g_CurrentShader = nullptr;
bool g_ShaderDirty = false;
// Follows the current shader: 0 with no shader, -1 when the shader has no base texture sampler.
int g_BaseTextureStage = 0;
// Names the shader at fault only while GR_D3D_ReportShaderError is raising its error.
SShaderErrorContext g_ShaderErrorContext;

namespace {

constexpr int kVertexSlot = 6, kPixelSlot = 7;  // slots 7 and 8, counted from 0

// A stage slot that holds the build tool's error text instead of a blob.
std::string SlotText(const SShader& s, int slot) {
    const char* text = reinterpret_cast<const char*>(s.blobs[slot]);
    // The file keeps a zero byte after its last byte, so the text ends within the room or there.
    return std::string(text, strnlen(text, s.blobRoom[slot]));
}

// Fills a shader from its table entry. On failure, why is set only for a bad attribute count;
// otherwise it stays empty and the caller takes the text from the reader.
bool ReadEntry(const SWadView& file, CWadReader& entry, SShader& s, std::string& why) {
    s.name = entry.Text();
    const std::uint32_t typeWord = entry.U32();
    // The top bit is not part of the type: it tells that a version number and extra blobs follow
    // the attribute names.
    s.type = std::int32_t(typeWord & 0x7FFFFFFFu);
    for (int i = 0; i < 8; ++i) {
        // Offsets count from the start of the file, and 0 means that the slot is absent.
        const std::uint32_t at = entry.U32();
        if (at == 0) continue;
        // A blob starting outside the file has no room: its stage is refused, not the file.
        s.blobs[i] = file.data + (at < file.size ? at : file.size);
        // The entry gives no length, so the room runs to the end of the file: a blob at 900 in a
        // file of 1000 bytes has 100.
        s.blobRoom[i] = at < file.size ? file.size - at : 0;
    }
    const std::int32_t attributes = entry.I32();
    if (!entry.Ok()) return false;
    // Checked before the loop so that a damaged count cannot drive it. The product is taken in 64
    // bits because a count of 0x40000000 times 4 would wrap to 0 in 32.
    if (attributes < 0 || std::uint64_t(attributes) * 4 > entry.Left()) {
        why = "attribute count " + std::to_string(attributes) + " does not fit the chunk";
        return false;
    }
    for (std::int32_t i = 0; i < attributes; ++i) s.attributeNames.push_back(entry.Text(true));
    if (typeWord & 0x80000000u) {
        const std::int32_t version = entry.I32();
        if (version >= 1) {
            for (int i = 0; i < 4; ++i) {
                const std::uint32_t at = entry.U32();
                // An offset outside the file gives a null pointer here, yet the size is still
                // stored as read, so test the pointer and not the size.
                s.extraBlobs[i] = at && at < file.size ? file.data + at : nullptr;
                s.extraSizes[i] = entry.I32();
            }
        }
        if (version >= 2) {
            for (int i = 4; i < 6; ++i) {
                const std::uint32_t at = entry.U32();
                s.extraBlobs[i] = at && at < file.size ? file.data + at : nullptr;
                // The size of these two blobs is not kept, but the word must be read to bring the
                // reader to the next offset.
                entry.U32();
            }
        }
    }
    return entry.Ok();
}

// Writes to the current shader only, so a handle is meaningful just for the shader it was looked
// up on. A handle of -1 from a failed lookup returns false, which lets callers pass it on
// untested.
bool SetConstants(int handle, const void* data, int bytes) {
    const SShaderProgram* program = Shader_Program(g_CurrentShader);
    if (handle < 0 || !program || std::size_t(handle) >= program->uniforms.size()) return false;
    return GR_D3D_SetShaderConstants(handle, data, bytes);
}

}  // namespace

// The borrowed pointers are dropped before the table that owns their shaders is cleared.
void Shader_FreeAll() {
    g_PendingShader = g_CurrentShader = nullptr;
    g_ShaderDirty = false;
    g_BaseTextureStage = 0;
    g_Shaders.clear();
}

// The old table goes first, so a refused file leaves no shaders at all. New ones are gathered in a
// local table that replaces the global one only once all entries have been read.
bool SHDR_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    Shader_FreeAll();
    CWadReader chunk(file, SWadRange{body, size});
    // Entries are checked one by one against the file, so a refusal names the shader.
    std::vector<std::uint32_t> entries;
    const std::uint32_t count = chunk.U32();
    if (chunk.Ok() && std::uint64_t{count} * 4 > chunk.Left())
        chunk.Fail("a count of " + std::to_string(count) + " does not fit its chunk");
    if (!chunk.Ok()) {
        error = chunk.Error();
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) entries.push_back(chunk.U32());
    // Entry offsets count from the start of the file, so they need a reader over all of it and not
    // just the chunk.
    CWadReader whole(file, SWadRange{0, file.size});
    std::vector<std::unique_ptr<SShader>> table;
    const bool read = whole.EachEntry(entries, "shader", error, [&](std::uint32_t, std::uint32_t at, std::string& why) {
        auto shader = std::make_unique<SShader>();
        CWadReader entry = whole.From(at);
        if (!ReadEntry(file, entry, *shader, why)) {
            if (why.empty()) why = entry.Error();
            return false;
        }
        // An absent entry takes no index: the next one does.
        shader->index = std::int32_t(table.size());
        table.push_back(std::move(shader));
        return true;
    });
    if (!read) return false;
    g_Shaders = std::move(table);
    for (const auto& shader : g_Shaders) {
        // A shader that cannot be created does not fail the load: it keeps its index and its error
        // text, which is raised when the shader is applied. The text set here covers shaders with
        // neither stage blob, for which GR_D3D_CreateShader returns false without recording an
        // error.
        if (!GR_D3D_CreateShader(shader.get()) && !shader->hasError) {
            MAIN_CONSOLE("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n", shader->name);
            shader->errorText = "Invalid shader";
            shader->hasError = true;
        }
    }
    return true;
}

// Case matters, and of shaders with the same name the first is found. Returns -1 for a null or
// unknown name.
int Shader_FindByName(const char* name) {
    if (!name) return -1;
    for (const auto& s : g_Shaders) {
        if (std::strcmp(s->name, name) == 0) return s->index;
    }
    return -1;
}

bool Shader_Exists(int index) { return index >= 0 && std::size_t(index) < g_Shaders.size() && g_Shaders[std::size_t(index)]; }

const char* Shader_GetName(int index) { return Shader_Exists(index) ? g_Shaders[std::size_t(index)]->name : "<undefined>"; }

// Returns null for a null shader and for one that did not compile, whose backendShader is -1.
SShaderProgram* Shader_Program(const SShader* shader) {
    return shader && shader->backendShader >= 0 ? GR_D3D_GetShaderProgram(shader->backendShader) : nullptr;
}

void Shader_SetPending(SShader* shader) {
    if (shader == g_PendingShader) return;
    g_PendingShader = shader;
    // Asking for the current shader again cancels a change not yet applied: with A current and B
    // pending, going back to A leaves nothing to do.
    g_ShaderDirty = shader != g_CurrentShader;
}

// An index of -1 selects no shader. Any other index without a shader returns false and leaves the
// selection alone.
bool Shader_Select(int index) {
    SShader* shader = nullptr;
    if (index != -1) {
        if (!Shader_Exists(index)) return false;
        shader = g_Shaders[std::size_t(index)].get();
    }
    Shader_SetPending(shader);
    if (g_ShaderDirty) Shader_Apply();
    return true;
}

void Shader_Reset() {
    // Flushes even when no shader change follows; Shader_Apply does its own flush.
    GR_D3D_FlushVerts();
    Shader_SetPending(nullptr);
    if (g_ShaderDirty) Shader_Apply();
}

void Shader_Apply() {
    // Vertices already queued must go out before the current shader changes, or they would be
    // drawn with the new one.
    GR_D3D_FlushVerts();
    g_CurrentShader = g_PendingShader;
    g_ShaderDirty = false;
    SShader* s = g_CurrentShader;
    // Current and dirty are settled before this call, so they stay consistent even if raising the
    // error leaves the function.
    if (s) GR_D3D_ReportShaderError(s);
    if (!s) {
        g_BaseTextureStage = 0;
        return;
    }
    g_BaseTextureStage = s->baseTextureStage;
    // The five matrices go up as one block of 320 bytes, so they have to lie next to each other in
    // index order.
    SMatrix44 block[5];
    for (int i = 0; i < 5; ++i) GR_D3D_GetMatrix(i, &block[i]);
    GR_D3D_SetShaderUniformMatrix(s->uMatrices, 5, &block[0].m[0]);
    const SLightTable& lights = g_LightTable;
    float ambient[4];
    // Unpacks the colour from its lowest byte up: 0xFF804020 gives about 0.125, 0.251, 0.502 and
    // 1.0.
    for (int i = 0; i < 4; ++i) ambient[i] = float((lights.ambient >> (8 * i)) & 0xFF) / 255.0f;
    GR_D3D_SetShaderUniformFloatArray(s->uAmbientColour, 4, ambient);
    GR_D3D_SetShaderUniformFloatArray(s->uLightsDirection, 32, &lights.direction[0][0]);
    // Colours are scaled by each light's enabled value, so a light at 0 goes up as black. The only
    // switch sent is the one for lighting as a whole.
    float colours[kLightCount][4];
    for (int i = 0; i < kLightCount; ++i)
        for (int c = 0; c < 4; ++c) colours[i][c] = lights.colour[i][c] * lights.enabled[i];
    GR_D3D_SetShaderUniformFloatArray(s->uLightsColour, 32, &colours[0][0]);
    GR_D3D_SetShaderUniformFloatArray(s->uLightsPosRange, 32, &lights.positionRange[0][0]);
    const std::int32_t enabled = lights.lightingSwitch;
    GR_D3D_SetShaderUniformIntArray(s->uLightingEnabled, 1, &enabled);
}

// Renews just the matrices of the current shader, without the rest of Shader_Apply; does nothing
// when no shader is current.
void Shader_UploadMatrices(const SMatrix44 block[5]) {
    if (g_CurrentShader) GR_D3D_SetShaderUniformMatrix(g_CurrentShader->uMatrices, 5, &block[0].m[0]);
}

// With both stage blobs it compiles them and caches the handles that Shader_Apply uses. With just
// one, that slot holds error text, which is kept for later. With neither it returns false and sets
// no error.
bool GR_D3D_CreateShader(SShader* s) {
    s->backendShader = -1;
    const bool vertex = s->blobs[kVertexSlot] != nullptr, pixel = s->blobs[kPixelSlot] != nullptr;
    if (vertex && pixel) {
        const int index = GR_D3D_CompileShader(s->name, s->blobs[kVertexSlot], s->blobRoom[kVertexSlot],
                                               s->blobs[kPixelSlot], s->blobRoom[kPixelSlot]);
        // A result of -1 blames the vertex stage (errorStage 0), any other negative one the pixel
        // stage (errorStage 1).
        if (index < 0) {
            s->hasError = true;
            s->errorStage = index == -1 ? 0 : 1;
            s->errorText = index == -1 ? "Vertex shader not compatible with this device"
                                       : "Pixel shader not compatible with this device";
            return false;
        }
        // Must be set before the lookups below, since they reach the program through it. A name
        // the shader lacks gives -1, and uploads to that handle are then refused without harm to
        // the others.
        s->backendShader = index;
        const SShaderProgram* program = Shader_Program(s);
        s->baseTextureStage = program ? ShaderProgram_FindSampler(*program, "zn_BaseTexture") : -1;
        s->uMatrices = GR_D3D_GetShaderUniform(s, "zn_Matrices");
        s->uLightsDirection = GR_D3D_GetShaderUniform(s, "zn_Lights_Direction");
        s->uLightsPosRange = GR_D3D_GetShaderUniform(s, "zn_Lights_PosRange");
        s->uLightsColour = GR_D3D_GetShaderUniform(s, "zn_Lights_Colour");
        s->uAmbientColour = GR_D3D_GetShaderUniform(s, "zn_AmbientColour");
        s->uLightingEnabled = GR_D3D_GetShaderUniform(s, "zn_LightingEnabled");
        return true;
    }
    if (vertex || pixel) {
        s->hasError = true;
        s->errorStage = vertex ? 0 : 1;
        s->errorText = SlotText(*s, vertex ? kVertexSlot : kPixelSlot);
    }
    return false;
}

int GR_D3D_GetShaderUniform(const SShader* shader, const char* name) {
    const SShaderProgram* program = Shader_Program(shader);
    return program ? ShaderProgram_FindUniform(*program, name) : -1;
}

int GR_D3D_GetShaderSamplerIndex(const SShader* shader, const char* name) {
    const SShaderProgram* program = Shader_Program(shader);
    return program ? ShaderProgram_FindSampler(*program, name) : -1;
}

// Count is held to 0 to 4, the size of the local array, and doubles are narrowed to floats.
bool GR_D3D_SetShaderUniformFloat(int handle, int count, const double values[4]) {
    float data[4] = {};
    count = count < 0 ? 0 : count > 4 ? 4 : count;
    for (int i = 0; i < count; ++i) data[i] = float(values[i]);
    return SetConstants(handle, data, count * 4);
}

bool GR_D3D_SetShaderUniformInt(int handle, int count, const double values[4]) {
    std::int32_t data[4] = {};
    count = count < 0 ? 0 : count > 4 ? 4 : count;
    for (int i = 0; i < count; ++i) {
        const double v = std::trunc(values[i]);
        // Fractions are cut towards zero and large values held to the 32-bit range before the
        // cast: -2.7 becomes -2 and 3e9 becomes 2147483647.
        data[i] = v >= 2147483647.0 ? 2147483647 : v <= -2147483648.0 ? std::int32_t(-2147483647 - 1) : std::int32_t(v);
        if (std::isnan(values[i])) data[i] = 0;
    }
    return SetConstants(handle, data, count * 4);
}

// The limit on count keeps the byte size within an int: 2^28 values of 4 bytes make 2^30. The
// matrix setter reaches the same 2^30 with 2^24 matrices of 64 bytes.
bool GR_D3D_SetShaderUniformFloatArray(int handle, int count, const float* values) {
    return count >= 0 && count <= (1 << 28) && SetConstants(handle, values, count * 4);
}

bool GR_D3D_SetShaderUniformIntArray(int handle, int count, const std::int32_t* values) {
    return count >= 0 && count <= (1 << 28) && SetConstants(handle, values, count * 4);
}

bool GR_D3D_SetShaderUniformMatrix(int handle, int count, const float* matrices) {
    return count >= 0 && count <= (1 << 24) && SetConstants(handle, matrices, count * 64);
}

void GR_D3D_ReportShaderError(const SShader* shader) {
    if (!shader || !shader->hasError) return;
    // The destructor clears the context on every way out, including an exception thrown by the
    // raise.
    struct SScope {
        explicit SScope(const SShader* s) { g_ShaderErrorContext.shader = s; }
        ~SScope() { g_ShaderErrorContext.shader = nullptr; }
    } scope(shader);
    // The text can come from the shader file, so it is passed as an argument; a percent sign in it
    // is then printed, not read as a format.
    Error_Raise("%s", shader->errorText.c_str());
}
