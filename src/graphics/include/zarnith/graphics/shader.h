// Game shaders: the SHDR table, the selection every draw consults (pending and current), the
// uniform setters scripts reach, and the built-in uniforms handed to a shader when it becomes
// current. The compiled form lives in the back end (GR_D3D_CompileShader); this side keeps the
// asset records and reaches the compiled tables through GR_D3D_GetShaderProgram. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zarnith/foundation/wad_reader.h"
#include "zarnith/graphics/math/matrix.h"

struct SShaderProgram;

struct SShader {
    std::int32_t index = -1;                  // position in g_Shaders
    const char* name = "";                    // points into the game-data file
    std::int32_t type = 0;                    // type code (bit 31 cleared); 1 transposes 4x4 matrix uniforms
    const std::uint8_t* blobs[8] = {};        // slots 1-8 of the entry; 7 vertex, 8 pixel (null: absent)
    std::uint32_t blobRoom[8] = {};           // bytes readable from each blob (to the file's end)
    const std::uint8_t* extraBlobs[6] = {};   // A-F of versioned entries, kept, not used
    std::int32_t extraSizes[4] = {};          // sizes of A-D
    std::string errorText;                    // why it cannot be drawn with; empty: compiled
    bool hasError = false;                    // errorText holds an error
    std::int32_t errorStage = 0;              // 0 vertex, 1 pixel
    std::vector<const char*> attributeNames;  // kept, not used by this back end
    std::int32_t backendShader = -1;          // index in the back end's table; -1 none
    std::int32_t baseTextureStage = -1;       // slot of "zn_BaseTexture"; -1 none
    std::int32_t uMatrices = -1;              // uniform handles of the built-in uniforms; -1 absent
    std::int32_t uLightsDirection = -1;
    std::int32_t uLightsPosRange = -1;
    std::int32_t uLightsColour = -1;
    std::int32_t uAmbientColour = -1;
    std::int32_t uLightingEnabled = -1;
};

extern std::vector<std::unique_ptr<SShader>> g_Shaders;  // by script index; filled by SHDR_Load
extern SShader* g_PendingShader;   // what scripts selected; null: the built-in shaders
extern SShader* g_CurrentShader;   // what draws use; null: the built-in shaders
extern bool g_ShaderDirty;         // pending and current differ and Shader_Apply has not run since
extern int g_BaseTextureStage;     // the sampler stage the batch texture binds to

// Who the runtime-error banner names while a shader's error is being raised.
struct SShaderErrorContext {
    const SShader* shader = nullptr;  // set only while GR_D3D_ReportShaderError raises
};
extern SShaderErrorContext g_ShaderErrorContext;

// The chunk reader: replaces the table. An entry outside the file fails the load
// ("shader N: ..."); a stage whose blob is damaged or refused leaves that shader uncompiled.
bool SHDR_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);
void Shader_FreeAll();
int Shader_FindByName(const char* name);
bool Shader_Exists(int index);
const char* Shader_GetName(int index);  // "<undefined>" for a bad index
void Shader_SetPending(SShader* shader);
// "shader_set": -1 selects the built-in shaders; a change of the pending shader is applied at
// once. False, changing nothing, for an index naming no shader.
bool Shader_Select(int index);
// "shader_reset": the built-in shaders, applied at once.
void Shader_Reset();
// Flushes, makes the pending shader current, raises its error text if it has one, then hands it
// the matrices, ambient colour, lights and lighting switch.
void Shader_Apply();
// The five-matrix block (view, projection, world, world.view, world.view.projection) to the
// current shader's "zn_Matrices"; the back ends call it on every matrix change.
void Shader_UploadMatrices(const SMatrix44 block[5]);
// The compiled tables of a shader, null when it has none.
SShaderProgram* Shader_Program(const SShader* shader);

// Compiles the asset's slot-7 and slot-8 blobs and fills its error, base stage and handles.
bool GR_D3D_CreateShader(SShader* shader);
int GR_D3D_GetShaderUniform(const SShader* shader, const char* name);
int GR_D3D_GetShaderSamplerIndex(const SShader* shader, const char* name);
// Setters on the current shader; false (nothing written) for a negative handle, no current
// compiled shader, or a handle past its uniforms.
bool GR_D3D_SetShaderUniformFloat(int handle, int count, const double values[4]);
bool GR_D3D_SetShaderUniformInt(int handle, int count, const double values[4]);
bool GR_D3D_SetShaderUniformFloatArray(int handle, int count, const float* values);
bool GR_D3D_SetShaderUniformIntArray(int handle, int count, const std::int32_t* values);
bool GR_D3D_SetShaderUniformMatrix(int handle, int count, const float* matrices);
// Raises the shader's error text as a runtime error with the shader banner.
void GR_D3D_ReportShaderError(const SShader* shader);
