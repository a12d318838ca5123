// The texture builtins: sizes and coordinates of images on their pages, preloading, the priority
// hint and the texture global scale.
#include "builtin_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/value/function_registry.h"

namespace {


// Scripts hold texture ids and texture-page entries as plain numbers: a number is only ever used
// as what the table says it is, never read through on trust.
std::int64_t TextureValue(std::int32_t argc, RValue* args) { return ArgPtrOrInt64(argc, args, 0); }

int TextureId(std::int32_t argc, RValue* args) {
    STextureValue v;
    return Texture_ResolveValue(TextureValue(argc, args), &v) ? v.textureId : -1;
}

ZARNITH_ROUTINE(F_TextureGetWidth) { SetNumber(result, Texture_GetWidthUV(TextureId(argc, args))); }
ZARNITH_ROUTINE(F_TextureGetHeight) { SetNumber(result, Texture_GetHeightUV(TextureId(argc, args))); }

ZARNITH_ROUTINE(F_TextureGetUVs) {
    double uvs[8];
    STextureValue v;
    const std::int64_t value = TextureValue(argc, args);
    // Only an entry above the slot numbers can be one; small numbers are texture ids.
    const bool entry = value != 0 && value != -1 && std::uint64_t(value) > g_TextureTable.pages.size() &&
                       Texture_ResolveValue(value, &v) && v.entry;
    TPE_GetUVs(entry ? v.entry : nullptr, uvs);
    gpubuiltins::SetNumberArray(result, uvs, 8);
}

ZARNITH_ROUTINE(F_TexturePreload) {
    Texture_Preload(TextureId(argc, args));
    RValue_MakeUndefined(&result);
}

ZARNITH_ROUTINE(F_TextureSetPriority) {
    Texture_SetPriority(TextureId(argc, args), ArgInt(argc, args, 1));
    RValue_MakeUndefined(&result);
}

ZARNITH_ROUTINE(F_TextureGlobalScale) {
    RValue_MakeUndefined(&result);
    const int scale = ArgInt(argc, args, 0);
    if (scale <= 0 || (scale & (scale - 1)) != 0) {
        Error_Raise("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    Texture_SetGlobalScale(scale);
}

}  // namespace

void Texture_InitFunctions() {
    const SFunctionRow rows[] = {
        {"texture_get_width", F_TextureGetWidth, 1, "texture → width in UV units"},
        {"texture_get_height", F_TextureGetHeight, 1, "texture → height in UV units"},
        {"texture_get_uvs", F_TextureGetUVs, 1, "texture-page entry → array"},
        {"texture_preload", F_TexturePreload, 1, "texture id"},
        {"texture_set_priority", F_TextureSetPriority, 2, "texture id, priority"},
        {"texture_global_scale", F_TextureGlobalScale, 1, "scale"},
    };
    Function_AddTable(rows);
}
