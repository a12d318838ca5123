/*
 * Gives scripts the services that span all kinds of assets: finding an asset by name, naming one
 * by index and kind, running a function by its index, and reading or changing tags.
 * Asset_GetIndexAndType and Asset_GetName are the two directions of the lookup and rest on the
 * tables of the single asset families. The tag routines resolve the asset, then collect the tag
 * texts, and pass both to TagManager. Resource_InitFunctions registers everything and hands the
 * two lookups to the code loader and the tag registry, so it must run before either needs them.
 */
#include "zarnith/builtins/objects/resource_builtins.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "resource_builtins_support.h"
#include "zarnith/audio/sound_assets.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/path.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/rooms/tags.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sequences/anim_curve.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/array.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/script.h"

// Leaves an empty array in result after letting go of what was there. Routines that answer with an
// array call this first, so that each early return still gives the script an array.
void Resource_MakeArray(RValue& result) {
    RValue_MakeUndefined(&result);
    RValue_CreateArray(&result);
}

// Writes at the index equal to the present length: with 3 elements the new one goes to index 3.
// The result must already hold an array, since pArray is read without a test.
void Resource_Append(RValue& result, const RValue& value) {
    Array_SetElement(&result, &value, nullptr, result.pArray->m_length);
}

// Asks the asset families one after another and stops at the first that knows the name. The kind
// is written only on a hit, so callers set their own default beforehand; a null name gives -1.
std::int32_t Asset_GetIndexAndType(const char* name, std::int32_t* kind) {
    if (!name) return -1;
    struct SLookup {
        std::int32_t kind;
        std::int32_t (*find)(const char*);
    };
    // The order is the priority for shared names: a sprite and a sound with the same name give the
    // sprite. The array is built anew on each call and not kept static, so the layer setting is
    // read as it stands at that moment.
    const SLookup order[] = {
        {AssetKind_Object, Object_FindByName},
        {AssetKind_Sprite, Sprite_Find},
        {AssetKind_Sound, Audio_FindByName},
        // Layer games call the background table's entries tile sets.
        {g_InstanceSettings.layerMode ? AssetKind_Tileset : AssetKind_Background, Background_Find},
        {AssetKind_Path, Path_FindByName},
        {AssetKind_Font, Font_FindByName},
        {AssetKind_Timeline, TimeLine_FindByName},
        {AssetKind_Script, [](const char* n) -> std::int32_t { return Script_FindIndex(n); }},
        {AssetKind_Room, Room_FindByName},
        {AssetKind_Shader, Shader_FindByName},
        {AssetKind_Sequence, Sequence_Find},
        {AssetKind_AnimCurve, AnimCurve_Find},
    };
    for (const SLookup& l : order) {
        const std::int32_t index = l.find(name);
        // Index 0 is a real asset, so only negative numbers count as not found.
        if (index >= 0) {
            if (kind) *kind = l.kind;
            return index;
        }
    }
    return -1;
}

// The reverse of Asset_GetIndexAndType. Most kinds are tested for existence first, so a missing
// asset gives null and not a placeholder text; sounds, sequences and animation curves rely on what
// their own getter returns.
const char* Asset_GetName(std::int32_t index, std::int32_t kind) {
    switch (kind) {
        case AssetKind_Object: return Object_Exists(index) ? Object_GetName(index) : nullptr;
        case AssetKind_Sprite: return Sprite_Exists(index) ? Sprite_GetName(index) : nullptr;
        case AssetKind_Sound: return Audio_GetAssetName(index);
        // Both kinds read the same table, so a background or tile set is named correctly whichever
        // of the two kinds the caller holds.
        case AssetKind_Background:
        case AssetKind_Tileset: return Background_Exists(index) ? Background_GetName(index) : nullptr;
        case AssetKind_Room: return Room_Exists(index) ? Room_Name(index) : nullptr;
        case AssetKind_Path: return Path_Exists(index) ? Path_GetName(index) : nullptr;
        case AssetKind_Script: return Script_Exists(index) ? Script_GetName(index) : nullptr;
        case AssetKind_Font: return Font_Exists(index) ? Font_GetName(index) : nullptr;
        case AssetKind_Timeline: return TimeLine_Exists(index) ? TimeLine_GetName(index) : nullptr;
        case AssetKind_Shader: return Shader_Exists(index) ? Shader_GetName(index) : nullptr;
        case AssetKind_Sequence: return Sequence_GetName(index);
        case AssetKind_AnimCurve: return AnimCurve_GetName(index);
        default: return nullptr;  // unknown kinds
    }
}

namespace {

// Asset lookup.

ZARNITH_ROUTINE(F_AssetGetIndex) {
    std::int32_t kind = -1;
    // Without an argument the answer is -1 and no table is searched.
    SetNumber(result, argc > 0 ? Asset_GetIndexAndType(ArgText(argc, args, 0, ""), &kind) : -1);
}

ZARNITH_ROUTINE(F_AssetGetType) {
    std::int32_t kind = -1;
    const std::int32_t index = argc > 0 ? Asset_GetIndexAndType(ArgText(argc, args, 0, ""), &kind) : -1;
    SetNumber(result, index < 0 ? -1 : kind);
}

// Scripts.

ZARNITH_ROUTINE(F_ScriptExists) {
    SetNumber(result, argc > 0 && Script_Exists(ArgInt(argc, args, 0)) ? 1 : 0);
}

// Returns a pointer into the text it was given, not a copy, so the result lives only as long as
// that text. Null and names without the prefix come back unchanged.
const char* WithoutScriptPrefix(const char* name) {
    if (name && std::strncmp(name, kScriptNamePrefix, kScriptNamePrefixLength) == 0)
        return name + kScriptNamePrefixLength;
    return name;
}

// Takes either a method value or a function index. A method gives its own name; an index is sorted
// by range into undefined, script, builtin or unknown.
ZARNITH_ROUTINE(F_ScriptGetName) {
    if (argc < 1) return;
    if (JS_IsCallable(&args[0])) {
        // A callable value that is not a script reference has no name to read here, so result is
        // left as it came.
        if (RValue_Kind(args[0]) != eRValueKind_object || !args[0].pObj ||
            args[0].pObj->m_kind != OBJECT_KIND_SCRIPTREF)
            return;
        auto* function = static_cast<CScriptRef*>(args[0].pObj);
        // The name is worked out on first use and kept in the reference for later calls. The
        // script is taken from the reference if it has one, otherwise it is searched for by the
        // compiled function.
        if (!function->m_name) {
            CScript* script = function->m_script;
            if (!script && function->m_compiledFunction)
                script = Script_FindByFunction(reinterpret_cast<void*>(function->m_compiledFunction));
            if (script) function->m_name = WithoutScriptPrefix(script->name);
        }
        if (function->m_name) SetText(result, function->m_name);
        return;
    }
    // Builtins lie below kFunctionIndexScriptBase and scripts from there upward. The order of
    // these tests matters: Function_Entry is reached only for numbers from 0 up to that base, and
    // a null entry gives "<unknown>".
    const std::int32_t index = ArgInt(argc, args, 0);
    if (index < 0) SetText(result, "<undefined>");
    else if (index >= kFunctionIndexScriptBase) SetText(result, Script_GetName(index));
    else if (const SBuiltinFunction* entry = Function_Entry(index)) SetText(result, entry->name);
    else SetText(result, "<unknown>");
}

// Runs a builtin or a script by function index with these arguments. `values` are the
// caller's copies: a script releases them, and so does this after a builtin.
void CallFunctionIndex(RValue& result, CInstance* self, CInstance* other, std::int32_t index,
                       std::vector<RValue>& values) {
    const auto count = static_cast<std::int32_t>(values.size());
    // Both upper limits are needed: numbers between the last builtin and the script base belong to
    // neither group and fall through to the raise.
    if (index >= 0 && index < kFunctionIndexScriptBase && index < Function_Count()) {
        // Done in a destructor so that the values are let go even if the builtin leaves by an
        // exception. It lives inside this branch because Script_Perform releases the values
        // itself, and a second release must not follow.
        struct Release {
            std::vector<RValue>& v;
            ~Release() {
                for (RValue& value : v) RValue_MakeUndefined(&value);
            }
        } release{values};
        Function_Entry(index)->function(result, self, other, count, values.data());
        return;
    }
    // The existence test takes the number counted from the script base, while Script_Perform
    // receives the full function index.
    if (index >= kFunctionIndexScriptBase && Script_Exists(index - kFunctionIndexScriptBase)) {
        // Script_Perform sets and restores what "argument_count" reads, and releases the values.
        SScriptArguments arguments{count, values.data()};
        Script_Perform(index, self, other, count, &result, &arguments);
        return;
    }
    // Nobody has taken the values over at this point. They are released before the raise, so it
    // makes no difference whether the raise returns.
    for (RValue& value : values) RValue_MakeUndefined(&value);
    Error_Raise("Trying to execute non-existing script.");
}

// Makes the copies that CallFunctionIndex will release. Slots start as undefined so that
// RValue_Copy writes onto a valid value. A negative count gives an empty list, as both the size
// and the loop treat it as none.
std::vector<RValue> CopyValues(const RValue* from, std::int32_t count) {
    std::vector<RValue> copies(static_cast<std::size_t>(std::max(count, 0)), RValue_Undefined());
    for (std::int32_t i = 0; i < count; ++i) RValue_Copy(&copies[static_cast<std::size_t>(i)], &from[i]);
    return copies;
}

ZARNITH_ROUTINE(F_ScriptExecute) {
    if (argc < 1) {
        Error_Raise("Trying to execute non-existing script.");
        return;
    }
    const std::int32_t index = ArgInt(argc, args, 0);
    // Argument 0 is the function, so script_execute(f, a, b) arrives with argc 3 and passes 2
    // values on. They are copied because the callee releases what it gets, and the originals
    // belong to the caller.
    std::vector<RValue> values = CopyValues(args + 1, argc - 1);
    CallFunctionIndex(result, self, other, index, values);
}

// Passes a slice of an array as the arguments. The start and length are narrowed step by step in
// list and count before anything is copied.
ZARNITH_ROUTINE(F_ScriptExecuteExt) {
    const RValue* list = nullptr;
    bool hasList = false;
    std::int32_t count = 0;
    if (argc >= 2 && RValue_Kind(args[1]) == eRValueKind_array && args[1].pArray) {
        hasList = true;
        list = args[1].pArray->m_elements;
        count = args[1].pArray->m_length;
    }
    if (argc >= 3) {
        const std::int32_t offset = ArgInt(argc, args, 2);
        // An offset equal to the length is allowed and leaves nothing to pass.
        if (offset < 0 || offset > count) {
            Error_Raise("array base offset %d is out of range 0..%d", offset, count);
        } else {
            // List and count move together so that they always describe the rest of the array.
            // With 5 elements, offset 2 and a requested count of 10, list moves by 2, count
            // becomes 3, and the clamp below turns 10 into 3.
            if (list) list += offset;
            count -= offset;
        }
    }
    // A negative count passes nothing.
    if (argc >= 4) count = std::clamp(ArgInt(argc, args, 3), 0, count);
    if (!hasList) {
        Error_Raise("script_execute_ext : argument 2 is not an array");
        return;
    }
    const std::int32_t index = ArgInt(argc, args, 0);
    // An array with no element storage is run with no arguments.
    std::vector<RValue> values = CopyValues(list, list ? count : 0);
    CallFunctionIndex(result, self, other, index, values);
}

// Tags.

// Argument n as a list of tag texts; false (after a console line) when it is none.
bool ReadTagList(const RValue* args, int n, const char* builtin, std::vector<const char*>& tags) {
    const RValue& v = args[n];
    if (RValue_Kind(v) == eRValueKind_string) {
        // The list holds borrowed pointers into the argument values, not copies, so it may be used
        // only while the call's arguments are alive.
        tags.push_back(RValue_GetString(&v));
        return tags.back() != nullptr;
    }
    if (RValue_Kind(v) == eRValueKind_array) {
        const RefDynamicArrayOfRValue* array = v.pArray;
        if (!array || !array->m_elements) {
            // The position n counts from 0, while the message counts from 1.
            MAIN_CONSOLE("%s: array parameter %d invalid\n", builtin, n + 1);
            return false;
        }
        // Elements that are not strings are skipped without a message: "a", 5, "b" gives two tags.
        // An array with no strings at all still succeeds, with an empty list.
        for (std::int32_t i = 0; i < array->m_length; ++i)
            if (const char* text = RValue_Kind(array->m_elements[i]) == eRValueKind_string
                                       ? RValue_GetString(&array->m_elements[i])
                                       : nullptr)
                tags.push_back(text);
        return true;
    }
    MAIN_CONSOLE("%s: parameter %d should be string or array of strings\n", builtin, n + 1);
    return false;
}

// The asset argument of a tag builtin that takes `base` arguments or one more (the kind).
// False when the call cannot go on.
bool ReadTaggedAsset(int argc, RValue* args, int base, const char* name, std::int32_t* index, std::int32_t* kind) {
    // With a base of 2 both (asset, tags) and (asset, tags, kind) are accepted; with a base of 1,
    // (asset) and (asset, kind).
    if (argc != base && argc != base + 1) {
        Error_Raise("%s() - wrong number of arguments", name);
        return false;
    }
    // A name brings its kind with it from the lookup, so a kind argument passed along with a name
    // is not read. An unknown name still returns true, with -1 for both index and kind.
    if (RValue_Kind(args[0]) == eRValueKind_string) {
        *kind = -1;
        *index = Asset_GetIndexAndType(RValue_GetString(&args[0]), kind);
        return true;
    }
    // Any index without its kind: the kind would come from an argument that was not passed.
    if (argc == base) {
        // An index alone is ambiguous, since each asset family counts its own: 3 can be a sprite
        // as well as a path.
        Error_Raise("%s() - asset type argument is required", name);
        return false;
    }
    *index = ArgInt(argc, args, 0);
    *kind = ArgInt(argc, args, argc - 1);
    // The kind was read from the last argument, which is position 2 for the builtins that take
    // tags and position 1 for those that don't.
    return true;
}

using TTagEdit = bool (*)(std::int32_t index, std::int32_t kind, const char** texts, std::int32_t count);

// Shared body of the builtins that take an asset and tags, for the queries as well as the edits.
// The first name appears in errors about the asset argument, the second in console lines about the
// tag list.
void TagChange(RValue& result, int argc, RValue* args, const char* name, const char* listName, TTagEdit edit) {
    // The answer is set before any check, so each early return leaves false.
    SetNumber(result, 0);
    std::int32_t index = -1, kind = -1;
    if (!ReadTaggedAsset(argc, args, 2, name, &index, &kind)) return;
    std::vector<const char*> tags;
    if (!ReadTagList(args, 1, listName, tags)) return;
    SetNumber(result, edit(index, kind, tags.data(), static_cast<std::int32_t>(tags.size())) ? 1 : 0);
}

ZARNITH_ROUTINE(F_AssetAddTags) {
    TagChange(result, argc, args, "asset_add_tags", "asset_add_tags", TagManager::AddTags);
}

ZARNITH_ROUTINE(F_AssetRemoveTags) {
    TagChange(result, argc, args, "asset_remove_tags", "asset_remove_tags", TagManager::RemoveTags);
}

ZARNITH_ROUTINE(F_AssetHasTags) {
    // The registry's query takes one argument more than TTagEdit allows, so a lambda without
    // captures supplies it. The value is true here and false in asset_has_any_tag, which is the
    // only difference between the two queries.
    TagChange(result, argc, args, "asset_has_tag", "asset_has_tag",
              [](std::int32_t i, std::int32_t k, const char** t, std::int32_t n) {
                  return TagManager::HasTags(i, k, t, n, true);
              });
}

ZARNITH_ROUTINE(F_AssetHasAnyTag) {
    TagChange(result, argc, args, "asset_has_any_tag", "asset_has_tag",
              [](std::int32_t i, std::int32_t k, const char** t, std::int32_t n) {
                  return TagManager::HasTags(i, k, t, n, false);
              });
}

ZARNITH_ROUTINE(F_AssetGetTags) {
    Resource_MakeArray(result);
    std::int32_t index = -1, kind = -1;
    if (!ReadTaggedAsset(argc, args, 1, "asset_get_tags", &index, &kind)) return;
    const STagList* list = TagManager::GetTags(index, kind);
    // An asset without a tag list gives the empty array made at the top.
    if (!list) return;
    for (std::int32_t i = 0; i < list->count; ++i) {
        RValue text = RValue_Undefined();
        RValue_CreateString(&text, list->items[i]);
        Resource_Append(result, text);
        // The local hold on the string is dropped in each round; without this, one hold per tag
        // would be left over after the call.
        RValue_MakeUndefined(&text);
    }
}

ZARNITH_ROUTINE(F_AssetClearTags) {
    SetNumber(result, 0);
    std::int32_t index = -1, kind = -1;
    if (!ReadTaggedAsset(argc, args, 1, "asset_clear_tags", &index, &kind)) return;
    SetNumber(result, TagManager::ClearTags(index, kind) ? 1 : 0);
}

ZARNITH_ROUTINE(F_TagGetAssetIds) {
    Resource_MakeArray(result);
    if (argc != 2) {
        Error_Raise("tag_get_asset_ids() - wrong number of arguments");
        return;
    }
    std::vector<const char*> tags;
    if (!ReadTagList(args, 0, "tag_get_asset_ids", tags)) return;
    // Starts at 0 so that the loop does nothing if the query reports no assets.
    std::int32_t n = 0;
    std::int32_t* ids = TagManager::GetAssetIDsForTags(tags.data(), ArgInt(argc, args, 1),
                                                       static_cast<std::int32_t>(tags.size()), &n);
    for (std::int32_t i = 0; i < n; ++i) Resource_Append(result, RValue_Number(ids[i]));
    // The block of ids belongs to this routine once the query returns, and the numbers have been
    // put into the array by now.
    MemoryManager::Free(ids);
}

ZARNITH_ROUTINE(F_TagGetAssets) {
    Resource_MakeArray(result);
    if (argc != 1) {
        Error_Raise("tag_get_assets() - wrong number of arguments");
        return;
    }
    std::vector<const char*> tags;
    if (!ReadTagList(args, 0, "tag_get_assets", tags)) return;
    std::int32_t n = 0;
    const char** names = TagManager::GetAssetsForTags(tags.data(), static_cast<std::int32_t>(tags.size()), &n);
    for (std::int32_t i = 0; i < n; ++i) {
        RValue text = RValue_Undefined();
        RValue_CreateString(&text, names[i]);
        Resource_Append(result, text);
        RValue_MakeUndefined(&text);
    }
    // Only the outer block of pointers is freed; the name texts it points to are left alone.
    MemoryManager::Free(names);
}

constexpr SFunctionRow kTextureGroupBuiltins[] = {
    {"texture_is_ready", F_TextureIsReady, 1, "texture id or group name → true or false"},
    {"texture_prefetch", F_TexturePrefetch, 1, "texture id or group name → number"},
    {"texture_flush", F_TextureFlush, 1, "texture id or group name → number"},
    {"texturegroup_get_textures", F_TextureGroupGetTextures, 1, "group name → array"},
    {"texturegroup_get_sprites", F_TextureGroupGetSprites, 1, "group name → array"},
    {"texturegroup_get_fonts", F_TextureGroupGetFonts, 1, "group name → array"},
    {"texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1, "group name → array"},
    {"texturegroup_load", F_TextureGroupLoad, -1, "group name, [prefetch] → 0 or -1"},
    {"texturegroup_unload", F_TextureGroupUnload, 1, "group name → 0 or -1"},
    {"texturegroup_get_status", F_TextureGroupGetStatus, 1, "group name → 0 unloaded, 1 loading, 2 loaded, 3 fetched"},
    {"texturegroup_set_mode", F_TextureGroupSetMode, -1, "explicit flag, [debug flag], [fallback sprite]"},
    {"texture_debug_messages", F_TextureDebugMessages, 1, "level → number"},
};

// A count of -1 stands for a variable number of arguments, so those routines test argc themselves.
constexpr SFunctionRow kScriptBuiltins[] = {
    {"script_exists", F_ScriptExists, 1, "function index → true or false"},
    {"script_get_name", F_ScriptGetName, 1, "function index or method → string"},
    {"script_execute", F_ScriptExecute, -1, "function, argument... → the function's result"},
    {"script_execute_ext", F_ScriptExecuteExt, -1,
     "function, argument array, [offset], [count] → the function's result"},
};

constexpr SFunctionRow kAssetBuiltins[] = {
    {"asset_get_index", F_AssetGetIndex, 1, "name → id or -1"},
    {"asset_get_type", F_AssetGetType, 1, "name → asset kind"},
};

constexpr SFunctionRow kTagBuiltins[] = {
    {"asset_get_tags", F_AssetGetTags, 1, "asset → array"},
    {"asset_add_tags", F_AssetAddTags, 2, "asset, tag or tag array → true or false"},
    {"asset_remove_tags", F_AssetRemoveTags, 2, "asset, tag or tag array → true or false"},
    {"asset_has_tags", F_AssetHasTags, 2, "asset, tag or tag array → true or false"},
    {"asset_has_any_tag", F_AssetHasAnyTag, 2, "asset, tag or tag array → true or false"},
    {"asset_clear_tags", F_AssetClearTags, 1, "asset → true or false"},
    {"tag_get_asset_ids", F_TagGetAssetIds, 2, "tag or tag array, asset kind → array"},
    {"tag_get_assets", F_TagGetAssets, 1, "tag or tag array → array"},
};

void ResourceTextureGroups_InitFunctions() {
    // Registered only when rooms have layers.
    if (g_InstanceSettings.layerMode) Function_AddTable(kTextureGroupBuiltins);
}

// Fits the lookup to the callback's plain int signature. The kind is held in a local and stored
// only on a hit, so a failed lookup leaves the caller's type as it was.
int LookupAssetConstant(const char* name, int* type) {
    std::int32_t kind = -1;
    const std::int32_t index = Asset_GetIndexAndType(name, &kind);
    if (index >= 0 && type) *type = kind;
    return index;
}

}  // namespace

// Several of the functions called here read the layer setting to choose their tables, so the
// settings must be in place before this runs.
void Resource_InitFunctions() {
    ResourceSprites_InitFunctions();
    ResourceTextureGroups_InitFunctions();
    ResourceFonts_InitFunctions();
    Function_AddTable(kScriptBuiltins);
    ResourcePaths_InitFunctions();
    ResourceTimeLines_InitFunctions();
    ResourceObjects_InitFunctions();
    ResourceRooms_InitFunctions();
    Function_AddTable(kAssetBuiltins);
    ResourceSequences_InitFunctions();
    ResourceEffects_InitFunctions();
    Function_AddTable(kTagBuiltins);
    // The code's asset constants and the tag registry name assets through this group, which
    // sits above both of their libraries.
    Code_SetAssetLookup(LookupAssetConstant);
    g_SpriteDownloads.start = Sprite_StartDownload;
    // The registry passes kind before index and Asset_GetName takes them the other way round. Both
    // are plain 32-bit integers, so the compiler would not notice a mix-up; the lambda makes the
    // swap.
    TagManager::SetAssetNameSource(
        [](std::int32_t kind, std::int32_t index) { return Asset_GetName(index, kind); });
}
