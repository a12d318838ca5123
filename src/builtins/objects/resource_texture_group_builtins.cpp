// Texture groups by name: their lists, explicit loading and unloading, status, and the load
// manager's mode.
#include <string>
#include <vector>

#include "resource_builtins_support.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/debug_flags.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/conversions.h"

namespace {

// The group an argument names; -1 for a value that is no string or a name no group has.
int GroupOf(const RValue& v) {
    if (RValue_Kind(v) != eRValueKind_string) return -1;
    const char* name = RValue_GetString(&v);
    int index = -1;
    return name && TextureGroup_Find(name, &index) ? index : -1;
}

const char* NameOf(const RValue& v) {
    const char* name = RValue_GetString(&v);
    return name ? name : "";
}

using TGroupList = const std::vector<std::int32_t>& (*)(const STextureGroup& group);

void GroupListBuiltin(RValue& result, int argc, RValue* args, const char* builtin, TGroupList list) {
    Resource_MakeArray(result);
    if (argc != 1) {
        Error_Raise("%s() - needs the name of the texture group", builtin);
        return;
    }
    const int group = GroupOf(args[0]);
    if (group < 0) return;
    for (std::int32_t value : list(g_TextureGroups.groups[static_cast<std::size_t>(group)]))
        Resource_Append(result, RValue_Number(value));
}

// Made at start-up; absent only in programs that never start the graphics.
bool ManagerReady() { return g_pTextureLoadManager != nullptr; }

// The group argument of load, unload and status, which answer -1 until they succeed: silently
// for a value that is no name, with a console line for a name no group has.
int NamedGroup(RValue& result, int argc, RValue* args, const char* builtin) {
    SetNumber(result, -1);
    if (argc < 1 || RValue_Kind(args[0]) != eRValueKind_string) return -1;
    const int group = GroupOf(args[0]);
    if (group < 0) MAIN_CONSOLE("%s(): Texture group %s not found\n", builtin, NameOf(args[0]));
    return group;
}

}  // namespace

ZARNITH_ROUTINE(F_TextureGroupGetTextures) {
    GroupListBuiltin(result, argc, args, "texturegroup_get_textures",
                     [](const STextureGroup& g) -> const std::vector<std::int32_t>& { return g.textures; });
}

ZARNITH_ROUTINE(F_TextureGroupGetSprites) {
    GroupListBuiltin(result, argc, args, "texturegroup_get_sprites",
                     [](const STextureGroup& g) -> const std::vector<std::int32_t>& { return g.sprites; });
}

ZARNITH_ROUTINE(F_TextureGroupGetFonts) {
    GroupListBuiltin(result, argc, args, "texturegroup_get_fonts",
                     [](const STextureGroup& g) -> const std::vector<std::int32_t>& { return g.fonts; });
}

ZARNITH_ROUTINE(F_TextureGroupGetTilesets) {
    GroupListBuiltin(result, argc, args, "texturegroup_get_tilesets",
                     [](const STextureGroup& g) -> const std::vector<std::int32_t>& { return g.tilesets; });
}

ZARNITH_ROUTINE(F_TextureGroupLoad) {
    const int group = NamedGroup(result, argc, args, "texturegroup_load");
    if (group < 0) return;
    const bool prefetch = argc < 2 || ArgBool(argc, args, 1);
    if (ManagerReady() && g_pTextureLoadManager->LoadGroup(group, prefetch, g_pTextureLoadManager->asynchronous))
        SetNumber(result, 0);
}

ZARNITH_ROUTINE(F_TextureGroupUnload) {
    const int group = NamedGroup(result, argc, args, "texturegroup_unload");
    if (group < 0) return;
    if (ManagerReady() && g_pTextureLoadManager->UnloadGroup(group)) SetNumber(result, 0);
}

ZARNITH_ROUTINE(F_TextureGroupGetStatus) {
    const int group = NamedGroup(result, argc, args, "texturegroup_get_status");
    if (group < 0) return;
    const int status = TextureGroup_GetStatus(group);
    if (status < 0) {
        MAIN_CONSOLE("texturegroup_get_status(): status of texture group %s cannot be determined\n", NameOf(args[0]));
        return;
    }
    SetNumber(result, status);
}

ZARNITH_ROUTINE(F_TextureGroupSetMode) {
    SetNumber(result, -1);
    if (!ManagerReady()) return;
    TextureLoadManager& manager = *g_pTextureLoadManager;
    if (argc >= 1) manager.implicitLoading = ArgBool(argc, args, 0) ? 0 : 1;
    if (argc >= 2) {
        manager.debug = ArgBool(argc, args, 1) ? 1 : 0;
        // The whole word: the texture-group overlay replaces whatever display was on.
        g_DebugFlags = manager.debug ? kDebugFlagTextureGroups : 0;
    }
    if (argc >= 3) {
        const std::int32_t sprite = ArgInt(argc, args, 2);
        if (Sprite_Exists(sprite)) {
            manager.fallbackSprite = sprite;
        } else {
            MAIN_CONSOLE("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n", sprite);
            manager.fallbackSprite = -1;
        }
    }
}
