#include "zarnith/render_backend/recording.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"

SRecordingBackend g_Recording;

namespace {

[[gnu::format(printf, 1, 2)]] void Record(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_Recording.calls.emplace_back(line);
}

void DeriveProducts() {
    SMatrix44* m = g_Recording.matrices;
    Matrix_Multiply(&m[kMatrixWorldView], m[kMatrixWorld], m[kMatrixView]);
    Matrix_Multiply(&m[kMatrixWorldViewProjection], m[kMatrixWorldView], m[kMatrixProjection]);
}

}  // namespace

std::string SRecordingBackend::Text() const {
    std::string text;
    for (const std::string& call : calls) text += call + "\n";
    return text;
}

void GR_D3D_FlushVerts() {
    Record("FlushVerts");
    g_RenderStateManager.Flush();
}

void GR_D3D_GetMatrix(int slot, SMatrix44* out) { *out = g_Recording.matrices[slot]; }

void GR_D3D_SetMatrix(int slot, const SMatrix44& matrix) {
    Record("SetMatrix %d", slot);
    g_Recording.matrices[slot] = matrix;
    DeriveProducts();
}

void GR_D3D_SetMatrixDirty(int slot, const SMatrix44& matrix) {
    Record("SetMatrixDirty %d", slot);
    g_Recording.matrices[slot] = matrix;
    DeriveProducts();
    GR_MarkMatricesDirty();
}

void GR_D3D_SetMatrices(const SMatrix44* world, const SMatrix44* view, const SMatrix44* projection) {
    Record("SetMatrices %d %d %d", world != nullptr, view != nullptr, projection != nullptr);
    if (world) g_Recording.matrices[kMatrixWorld] = *world;
    if (view) g_Recording.matrices[kMatrixView] = *view;
    if (projection) g_Recording.matrices[kMatrixProjection] = *projection;
    DeriveProducts();
}

void GR_D3D_SetRenderState(int id, std::uint32_t value) {
    Record("SetRenderState %d %u", id, value);
    if (id >= 0 && id < 36) g_Recording.renderStates[id] = value;
}

void GR_D3D_SetSamplerState(int stage, int id, std::uint32_t value) {
    Record("SetSamplerState %d %d %u", stage, id, value);
    if (stage >= 0 && stage < 8 && id >= 0 && id < 10) g_Recording.samplerStates[stage][id] = value;
}

void GR_D3D_ResetRenderStates() { Record("ResetRenderStates"); }

void GR_D3D_SaveRenderStates() {
    Record("SaveRenderStates");
    std::memcpy(g_Recording.savedRenderStates, g_Recording.renderStates, sizeof g_Recording.renderStates);
    std::memcpy(g_Recording.savedSamplerStates, g_Recording.samplerStates, sizeof g_Recording.samplerStates);
}

void GR_D3D_RestoreRenderStates() {
    Record("RestoreRenderStates");
    std::memcpy(g_Recording.renderStates, g_Recording.savedRenderStates, sizeof g_Recording.renderStates);
    std::memcpy(g_Recording.samplerStates, g_Recording.savedSamplerStates, sizeof g_Recording.samplerStates);
}

void GR_D3D_SetDirectionalLight(int index, float x, float y, float z, std::uint32_t colour) {
    Record("SetDirectionalLight %d %g %g %g %u", index, x, y, z, colour);
    if (static_cast<unsigned>(index) > 7) return;
    SRecordedLight& light = g_Recording.lights[index];
    light.kind = 0;
    light.vector[0] = x, light.vector[1] = y, light.vector[2] = z;
    light.colour = colour;
}

void GR_D3D_SetPointLight(int index, float x, float y, float z, float range, std::uint32_t colour) {
    Record("SetPointLight %d %g %g %g %g %u", index, x, y, z, range, colour);
    if (static_cast<unsigned>(index) > 7) return;
    SRecordedLight& light = g_Recording.lights[index];
    light.kind = 1;
    light.vector[0] = x, light.vector[1] = y, light.vector[2] = z;
    light.range = range;
    light.colour = colour;
}

void GR_D3D_EnableLight(int index, std::uint8_t enabled) {
    Record("EnableLight %d %u", index, unsigned(enabled));
    if (static_cast<unsigned>(index) <= 7) g_Recording.lights[index].enabled = enabled;
}

void GR_D3D_SetAmbientLight(std::uint32_t colour) {
    Record("SetAmbientLight %u", colour);
    g_Recording.ambient = colour;
}
