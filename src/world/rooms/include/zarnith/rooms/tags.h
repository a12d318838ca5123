// Asset tags: short texts games attach to their assets and look assets up by. A tag is known by
// its interned text pointer: lists hold and compare pointers, only the name table compares
// texts. Tags from the TAGS chunk point into the game data; tags added at run time are owned
// copies that live until the program ends. Main thread only.
#pragma once

#include <cstdint>

#include "zarnith/foundation/hash_map.h"
#include "zarnith/foundation/wad_reader.h"

enum AssetKind : std::int32_t {
    AssetKind_Object = 0,
    AssetKind_Sprite = 1,
    AssetKind_Sound = 2,
    AssetKind_Room = 3,
    AssetKind_Background = 4,
    AssetKind_Path = 5,
    AssetKind_Script = 6,
    AssetKind_Font = 7,
    AssetKind_Timeline = 8,
    AssetKind_Tileset = 9,
    AssetKind_Shader = 10,
    AssetKind_Sequence = 11,
    AssetKind_AnimCurve = 12,
};

// The tags of one asset, in the order they were added (a removal moves the last into its place).
struct STagList {
    std::int32_t count = 0;
    std::int32_t capacity = 0;
    const char** items = nullptr;  // owned array of interned texts
};

using TagNameTable = CHashMap<const char*, const char*, SHashMapStringKey>;
using AssetTagTable = CHashMap<std::int32_t, STagList*, SHashMapIntKey>;

// The name of an asset by kind and index, or null when there is none; until the resource
// builtins install it, assets have no names to report.
using TAssetNameSource = const char* (*)(std::int32_t kind, std::int32_t index);

class TagManager {
public:
    // Fills both tables from a TAGS chunk body (read through the chunk's reader); false for an
    // unknown version (the tables stay empty) or, with `error` set, for a body that does not fit.
    static bool Load(CWadReader& chunk, std::string& error);
    static std::int32_t InternTags(const char** texts, std::int32_t count, bool create);
    static STagList* FindAsset(std::int32_t key);
    static bool AddTags(std::int32_t index, std::int32_t kind, const char** texts, std::int32_t count);
    static bool RemoveTags(std::int32_t index, std::int32_t kind, const char** texts, std::int32_t count);
    static bool ClearTags(std::int32_t index, std::int32_t kind);
    static bool HasTags(std::int32_t index, std::int32_t kind, const char** texts, std::int32_t count, bool all);
    static STagList* GetTags(std::int32_t index, std::int32_t kind);
    // Owned arrays (MemoryManager) or null with *n = 0.
    static const char** GetAssetsForTags(const char** texts, std::int32_t count, std::int32_t* n);
    static std::int32_t* GetAssetIDsForTags(const char** texts, std::int32_t kind, std::int32_t count,
                                            std::int32_t* n);
    static void DebugDump();
    static void SetAssetNameSource(TAssetNameSource source);
    // Empties both tables (a new game-data load starts from here).
    static void Reset();
};

// The TAGS chunk reader: "TAGS" in the loader's dispatch.
bool TAGS_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);
