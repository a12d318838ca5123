// Selecting shaders, their uniforms and samplers, and the sampler-stage texture builtins.
#include <vector>

#include "builtin_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/builtins/graphics/shader_builtins.h"
#include "zarnith/graphics/texture_table.h"

namespace {

// The existence check comes before the indexing, so a bad handle gives null and never reaches
// g_Shaders. The pointer is borrowed; g_Shaders keeps ownership.
SShader* ShaderAt(int index) { return Shader_Exists(index) ? g_Shaders[std::size_t(index)].get() : nullptr; }

// Values land in the shader that draws next.
void PrepareUniformWrite() {
    // Vertices already queued must be drawn with the old uniform values, so they are flushed
    // before anything changes. Only then is a newly selected shader applied, because selecting one
    // merely marks it as pending.
    GR_D3D_FlushVerts();
    if (g_ShaderDirty) Shader_Apply();
}

ZARNITH_ROUTINE(F_ShaderSet) {
    if (!Shader_Select(ArgInt(argc, args, 0))) Error_Raise("Illegal shader handle");
}

ZARNITH_ROUTINE(F_ShaderReset) { Shader_Reset(); }

// Reports the selected shader, which may not have been applied yet; -1 means none is selected.
ZARNITH_ROUTINE(F_ShaderCurrent) { SetNumber(result, g_PendingShader ? g_PendingShader->index : -1); }

ZARNITH_ROUTINE(F_ShaderGetName) {
    const int index = ArgInt(argc, args, 0);
    if (!ShaderAt(index)) return Error_Raise("Illegal shader index %d", index);
    SetText(result, Shader_GetName(index));
}

ZARNITH_ROUTINE(F_ShaderGetUniform) {
    // The result is -1 before the lookup, so a bad shader handle leaves a defined value behind as
    // well as raising the error.
    SetNumber(result, -1);
    const SShader* shader = ShaderAt(ArgInt(argc, args, 0));
    if (!shader) return Error_Raise("Illegal shader handle");
    SetNumber(result, GR_D3D_GetShaderUniform(shader, ArgText(argc, args, 1)));
}

ZARNITH_ROUTINE(F_ShaderGetSamplerIndex) {
    SetNumber(result, -1);
    const SShader* shader = ShaderAt(ArgInt(argc, args, 0));
    if (!shader) return Error_Raise("Illegal shader handle");
    SetNumber(result, GR_D3D_GetShaderSamplerIndex(shader, ArgText(argc, args, 1)));
}

// At most four values are read, whatever the count passed.
template <bool Integer>
ZARNITH_ROUTINE(F_ShaderSetUniform) {
    PrepareUniformWrite();
    const int handle = ArgInt(argc, args, 0);
    // The handle is one of the argc arguments, so the values number argc - 1, held between 0 and
    // 4: argc 3 gives 2 values, argc 9 gives 4, and argc 0 gives 0 rather than -1.
    const int count = argc - 1 < 0 ? 0 : argc - 1 > 4 ? 4 : argc - 1;
    double values[4] = {};
    for (int i = 0; i < count; ++i) values[i] = ArgReal(argc, args, i + 1);
    if (Integer)
        GR_D3D_SetShaderUniformInt(handle, count, values);
    else
        GR_D3D_SetShaderUniformFloat(handle, count, values);
}

// The array argument, or null after raising the error scripts get.
RefDynamicArrayOfRValue* ArrayArgument(int argc, RValue* args, int minimum) {
    // With fewer than two arguments args[1] is not read; the missing array is reported like an
    // argument of the wrong type.
    RefDynamicArrayOfRValue* array = argc > 1 ? gpubuiltins::ArrayOf(args[1]) : nullptr;
    if (!array) {
        Error_Raise("Illegal argument type");
        return nullptr;
    }
    if (gpubuiltins::LengthOf(array) < minimum) {
        Error_Raise("Illegal array count");
        return nullptr;
    }
    return array;
}

// Integer picks both the element conversion and the back-end call. The array is checked before
// PrepareUniformWrite, so a refused call neither flushes vertices nor applies a shader.
template <bool Integer>
ZARNITH_ROUTINE(F_ShaderSetUniformArray) {
    RefDynamicArrayOfRValue* array = ArrayArgument(argc, args, 1);
    if (!array) return;
    PrepareUniformWrite();
    const int length = gpubuiltins::LengthOf(array);
    RValue* elements = gpubuiltins::Elements(array);
    if (Integer) {
        std::vector<std::int32_t> values(static_cast<std::size_t>(length));
        // The elements are read as if they were an argument list, with the array length as its
        // count, so they are converted by the same rules as direct arguments.
        for (int i = 0; i < length; ++i) values[std::size_t(i)] = ArgInt(length, elements, i);
        GR_D3D_SetShaderUniformIntArray(ArgInt(argc, args, 0), length, values.data());
    } else {
        std::vector<float> values(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i) values[std::size_t(i)] = ArgFloat(length, elements, i);
        GR_D3D_SetShaderUniformFloatArray(ArgInt(argc, args, 0), length, values.data());
    }
}

ZARNITH_ROUTINE(F_ShaderSetUniformMatrix) {
    // The script passes only the handle; the matrix sent is the back end's world matrix at the
    // time of this call. Later changes to the world matrix do not reach the uniform until it is
    // set again.
    PrepareUniformWrite();
    SMatrix44 world;
    GR_D3D_GetMatrix(kMatrixWorld, &world);
    GR_D3D_SetShaderUniformMatrix(ArgInt(argc, args, 0), 1, world.m);
}

ZARNITH_ROUTINE(F_ShaderSetUniformMatrixArray) {
    RefDynamicArrayOfRValue* array = ArrayArgument(argc, args, 16);
    if (!array) return;
    PrepareUniformWrite();
    // Whole matrices only: 35 elements give 2 matrices, so 32 floats are sent and the last 3
    // elements are ignored. The minimum of 16 checked above guarantees at least one matrix.
    const int matrices = gpubuiltins::LengthOf(array) / 16;
    RValue* elements = gpubuiltins::Elements(array);
    std::vector<float> values(std::size_t(matrices) * 16);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = ArgFloat(int(values.size()), elements, int(i));
    GR_D3D_SetShaderUniformMatrix(ArgInt(argc, args, 0), matrices, values.data());
}

ZARNITH_ROUTINE(F_ShaderIsCompiled) {
    SetNumber(result, 0);
    const SShader* shader = ShaderAt(ArgInt(argc, args, 0));
    if (!shader) return Error_Raise("Illegal shader handle");
    SetNumber(result, shader->hasError ? 0 : 1);
}

ZARNITH_ROUTINE(F_ShadersAreSupported) { SetNumber(result, 1); }

// The texture a value names when its image is ready; `named` tells whether it named one at all.
STexture* ReadyTexture(int textureId) {
    // Null when the image could not be made ready, so callers can fall through to their next
    // choice.
    return Texture_EnsureLoaded(textureId, false, false, false, true) ? Texture_GetBackend(textureId) : nullptr;
}

ZARNITH_ROUTINE(F_TextureSetStage) {
    // Vertices queued so far were meant for the texture now on the stage, so they are drawn before
    // it is replaced.
    GR_D3D_FlushVerts();
    const int stage = ArgInt(argc, args, 0);
    const std::int64_t value = ArgPtrOrInt64(argc, args, 1);
    STextureValue named;
    const bool resolved = Texture_ResolveValue(value, &named);
    // The value is tried in three steps: as a texture id with a ready image, then as a request to
    // clear the stage, and last as a texture entry.
    if (resolved && named.textureId >= 0) {
        if (STexture* texture = ReadyTexture(named.textureId)) return GR_D3D_SetTexture(stage, texture);
    }
    // Reached with a page number only when its image was not ready above. The stage is then
    // cleared, as for -1, rather than left with its previous texture. The sign test must precede
    // the cast, which would turn a negative value into a huge one.
    if (value == -1 || (value >= 0 && std::uint64_t(value) < g_TextureTable.pages.size()))
        return GR_D3D_SetTexture(stage, nullptr);
    if (resolved && named.entry) {
        // If the entry's texture is not ready either, the stage keeps what it had.
        if (STexture* texture = ReadyTexture(named.entry->texture)) GR_D3D_SetTexture(stage, texture);
    }
}

// Both texel queries share this body. The answer is 1 unless the value resolves to a page that
// also has a back-end texture. Unlike texture_set_stage, it does not call Texture_EnsureLoaded.
template <bool Height>
ZARNITH_ROUTINE(F_TextureGetTexel) {
    SetNumber(result, 1);
    STextureValue named;
    if (!Texture_ResolveValue(ArgPtrOrInt64(argc, args, 0), &named)) return;
    // An entry takes precedence here, and its page's texel size is what gets reported; textureId
    // is used only when there is no entry.
    const int id = named.entry ? named.entry->texture : named.textureId;
    const STexturePage* page = Texture_Find(id);
    if (!page || !Texture_GetBackend(id)) return;
    SetNumber(result, Height ? page->texelHeight : page->texelWidth);
}

ZARNITH_ROUTINE(F_ShaderEnableCornerId) { g_ColourQuads.cornerIds = ArgBool(argc, args, 0); }

}  // namespace

void Shader_InitFunctions() {
    // The number in each row is the argument count, with -1 for the two uniform setters whose
    // value list varies in length. The template arguments choose between float and integer, and
    // between width and height.
    const SFunctionRow names[] = {
        {"shader_set", F_ShaderSet, 1, "shader index"},
        {"shader_reset", F_ShaderReset, 1, ""},
        {"shader_current", F_ShaderCurrent, 0, "→ shader or -1"},
        {"shader_get_name", F_ShaderGetName, 1, "shader index → string"},
        {"shader_get_uniform", F_ShaderGetUniform, 2, "shader, uniform name → uniform handle"},
        {"shader_get_sampler_index", F_ShaderGetSamplerIndex, 2, "shader, sampler name → sampler index"},
        {"shader_set_uniform_f", F_ShaderSetUniform<false>, -1, "handle, value..."},
        {"shader_set_uniform_i", F_ShaderSetUniform<true>, -1, "handle, value..."},
        {"shader_set_uniform_f_array", F_ShaderSetUniformArray<false>, 2, "handle, array"},
        {"shader_set_uniform_i_array", F_ShaderSetUniformArray<true>, 2, "handle, array"},
        {"shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1, "handle"},
        {"shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2, "handle, array"},
        {"shader_is_compiled", F_ShaderIsCompiled, 1, "shader index → true or false"},
        {"shaders_are_supported", F_ShadersAreSupported, 0, "→ true or false"},
        {"texture_set_stage", F_TextureSetStage, 2, "sampler stage, texture"},
        {"texture_get_texel_width", F_TextureGetTexel<false>, 1, "texture → width of a texel"},
        {"texture_get_texel_height", F_TextureGetTexel<true>, 1, "texture → height of a texel"},
    };
    Function_AddTable(names);
}

// Kept apart from Shader_InitFunctions because this name is registered with the graphics group,
// through GraphicsFunctions_Register.
void ShaderCornerId_InitFunctions() {
    const SFunctionRow rows[] = {{"shader_enable_corner_id", F_ShaderEnableCornerId, 1, "bool"}};
    Function_AddTable(rows);
}
