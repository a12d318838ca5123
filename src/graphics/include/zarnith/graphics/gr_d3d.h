// The back-end entry points, the only way the graphics core reaches the GPU.
//
// Two libraries define every function declared here and a program links exactly one of them:
// zarnith::render_backend draws through the GPU layer (src/platform/gpu), and
// zarnith::render_backend_recording keeps what it is handed (calls, states, matrices) so the
// core can be tested without pixels. Both link zarnith::graphics. Main thread only.
#pragma once

#include <cstdint>

#include "zarnith/graphics/matrix.h"

// Matrix slots; world.view and world.view.projection (3 and 4) are derived by the back end.
enum MatrixSlot : int {
    kMatrixView = 0,
    kMatrixProjection = 1,
    kMatrixWorld = 2,
    kMatrixWorldView = 3,
    kMatrixWorldViewProjection = 4,
};

// Draws what the vertex batch holds, then flushes the render-state manager. Everything that
// changes what a draw uses calls it first.
void GR_D3D_FlushVerts();

// Matrices. Slots 0-2; callers keep them in range. The setters do nothing without a device.
void GR_D3D_GetMatrix(int slot, SMatrix44* out);
void GR_D3D_SetMatrix(int slot, const SMatrix44& matrix);
void GR_D3D_SetMatrixDirty(int slot, const SMatrix44& matrix);  // and GR_MarkMatricesDirty
// Null keeps that matrix.
void GR_D3D_SetMatrices(const SMatrix44* world, const SMatrix44* view, const SMatrix44* projection);

// States in the render-state manager's numbering; unknown ids and stages are ignored.
void GR_D3D_SetRenderState(int id, std::uint32_t value);
void GR_D3D_SetSamplerState(int stage, int id, std::uint32_t value);
void GR_D3D_ResetRenderStates();
// One level: a save replaces what was saved before.
void GR_D3D_SaveRenderStates();
void GR_D3D_RestoreRenderStates();

// Lights 0-7; colour words are 0xBBGGRR. Out-of-range indices are ignored.
void GR_D3D_SetDirectionalLight(int index, float x, float y, float z, std::uint32_t colour);
void GR_D3D_SetPointLight(int index, float x, float y, float z, float range, std::uint32_t colour);
void GR_D3D_EnableLight(int index, std::uint8_t enabled);
void GR_D3D_SetAmbientLight(std::uint32_t colour);
