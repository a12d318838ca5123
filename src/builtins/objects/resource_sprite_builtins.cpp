// Sprites by index and texture pages by id or group name: queries, origin, box and mask edits,
// playback speed, and moving pages to and from the GPU.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "resource_builtins_support.h"
#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/bitmap.h"
#include "zarnith/graphics/bitmap32.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/network/http_requests.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/array.h"
#include "zarnith/value/conversions.h"

// Implements the script builtins that read, edit, create, save and delete sprites, and those that
// move texture pages to and from the GPU. A builtin turns its script arguments into a sprite
// pointer or page id through small shared helpers, answers or refuses when nothing matches, and
// leaves the heavier work to the sprite and graphics layers. Edits to a sprite's origin or box end
// by marking the instances that show it, active and deactivated, so their cached boxes are
// rebuilt. Downloads finish later, in a callback that finds its sprite again by index. Function
// tables at the end bind script names to the routines, and one init function registers them.
void Sprite_InvalidateInstanceBBoxes(std::int32_t sprite) {
    if (!Run_Room) return;
    for (CInstance* list : {Run_Room->m_pActiveFirst, Run_Room->m_pDeactiveFirst}) {
        for (CInstance* i = list; i; i = i->m_pNext) {
            if (i->i_spriteindex != sprite) continue;
            i->m_Instflags |= eInstanceFlag_BBoxDirty;
            i->MarkCollisionDirty();
        }
    }
}

// The Image Loaded answer of a download: the result map, then the sprite filled from the bytes.
std::int32_t Sprite_OnImageLoaded(HTTP_REQ_CONTEXT* request, void* user, std::int32_t* mapIndex) {
    // The request carries the sprite's index, not a pointer, because the sprite may be deleted
    // while the download runs; the index is looked up again below before anything is filled.
    const auto* r = static_cast<const SSpriteAddRequest*>(user);
    // This alone decides "status" in the map, apart from the HTTP code: a 404 that came with a
    // body gives status 0 and http_status 404, while a reply without bytes gives status -1.
    const bool hasData = request->m_pBuffer && request->m_received > 0;
    *mapIndex = DS_CreateMapFromValues(4, "filename", 0.0, request->m_pURL ? request->m_pURL : "", "id",
                                       static_cast<double>(r->index), nullptr, "http_status",
                                       static_cast<double>(request->m_httpStatus), nullptr, "status",
                                       hasData ? 0.0 : -1.0, nullptr);
    // The map is built before this test, so a failed download still hands its event and status to
    // the script; only the filling of the sprite is skipped.
    if (request->m_httpStatus != 200 || !hasData || !Sprite_Exists(r->index)) return eOther_ImageLoaded;
    // A decode failure is only logged. The event number returned is the same, so a script sees
    // status 0 for bytes that arrived but could not be decoded.
    if (!Sprite_FillFromDownload(*r, request->m_pBuffer, request->m_received))
        MAIN_CONSOLE("Failed to decode data in Sprite_Add %s\n", request->m_pURL ? request->m_pURL : "");
    // Instances may already be using the index while the image is on its way, so their boxes have
    // to be worked out again once the sprite has its real size.
    Sprite_InvalidateInstanceBBoxes(r->index);
    return eOther_ImageLoaded;
}

// The cast back to the request type is needed, since deleting through a void pointer is undefined
// and would run no destructor. The request must therefore come from plain new.
void Sprite_FreeAddRequest(void* user) { delete static_cast<SSpriteAddRequest*>(user); }

// Cleanup hook handed to HTTP_Get. It clears the pointer after freeing, so a second call on the
// same record deletes null, which does nothing.
void Sprite_FreeRequestOf(HTTP_REQ_CONTEXT* record) {
    if (!record) return;
    Sprite_FreeAddRequest(record->m_pUserData);
    record->m_pUserData = nullptr;
}

// The request becomes the record's user data: Sprite_OnImageLoaded reads it and
// Sprite_FreeRequestOf deletes it, so a caller must not free it after this call.
void Sprite_StartDownload(const char* url, SSpriteAddRequest* request) {
    HTTP_Get(url, Sprite_OnImageLoaded, Sprite_FreeRequestOf, request);
}

namespace {

// Shared lookup for builtins whose first argument is a sprite index. It gives null for a call
// without arguments as well as for an index with no sprite, so callers need one test for both.
CSprite* SpriteArg(int argc, RValue* args) { return argc > 0 ? Sprite_Data(ArgInt(argc, args, 0)) : nullptr; }

// The queries that answer -1 for a missing sprite.
template <double (*Field)(const CSprite&)>
ZARNITH_ROUTINE(SpriteQuery) {
    // Field is a template argument, so each query in the table is its own instantiation and the
    // readers below need no null test: they run only for a sprite that was found.
    const CSprite* s = SpriteArg(argc, args);
    SetNumber(result, s ? Field(*s) : -1);
}

double Frames(const CSprite& s) { return s.m_numFrames; }
double Width(const CSprite& s) { return s.m_width; }
double Height(const CSprite& s) { return s.m_height; }
double XOrigin(const CSprite& s) { return s.m_xOrigin; }
double YOrigin(const CSprite& s) { return s.m_yOrigin; }
double BBoxMode(const CSprite& s) { return s.m_bboxMode; }
// The box edges are floats, and the query answers whole pixels by cutting toward zero: 15.9 gives
// 15 and -2.7 gives -2, where floor would give -3.
double BBoxLeft(const CSprite& s) { return std::trunc(s.m_bbox.left); }
double BBoxTop(const CSprite& s) { return std::trunc(s.m_bbox.top); }
double BBoxRight(const CSprite& s) { return std::trunc(s.m_bbox.right); }
double BBoxBottom(const CSprite& s) { return std::trunc(s.m_bbox.bottom); }

ZARNITH_ROUTINE(F_SpriteExists) {
    SetNumber(result, argc > 0 && Sprite_Exists(ArgInt(argc, args, 0)) ? 1 : 0);
}

ZARNITH_ROUTINE(F_SpriteGetName) {
    const char* name = argc > 0 ? Sprite_GetName(ArgInt(argc, args, 0)) : nullptr;
    // A missing sprite answers this text rather than an empty string, so scripts that test for
    // existence should use sprite_exists instead.
    RValue_SetString(&result, name ? name : "<undefined>");
}

ZARNITH_ROUTINE(F_SpriteSetOffset) {
    CSprite* s = SpriteArg(argc, args);
    if (!s) return;
    // Each coordinate is changed only when its argument was passed, so a call with two arguments
    // moves the x origin and keeps the y origin.
    if (argc > 1) s->m_xOrigin = ArgInt(argc, args, 1);
    if (argc > 2) s->m_yOrigin = ArgInt(argc, args, 2);
    // The sprite's own box is recomputed first and the instances are marked after it, so that what
    // they rebuild from is already up to date.
    s->ComputeBoundingBox();
    Sprite_InvalidateInstanceBBoxes(s->m_index);
}

ZARNITH_ROUTINE(F_SpriteSetBBoxMode) {
    CSprite* s = SpriteArg(argc, args);
    if (!s) return;
    if (argc > 1) s->SetBBoxMode(ArgInt(argc, args, 1));
    Sprite_InvalidateInstanceBBoxes(s->m_index);
}

ZARNITH_ROUTINE(F_SpriteSetBBox) {
    CSprite* s = SpriteArg(argc, args);
    if (!s) return;
    // The four edges are taken together or not at all; with fewer than five arguments the box
    // stays as it was.
    if (argc > 4)
        s->SetManualBBox(ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), ArgFloat(argc, args, 3), ArgFloat(argc, args, 4));
    Sprite_InvalidateInstanceBBoxes(s->m_index);
}

ZARNITH_ROUTINE(F_SpriteCollisionMask) {
    CSprite* s = SpriteArg(argc, args);
    if (!s || s->m_numFrames <= 0) return;
    // Any kind other than bitmap is refused here, skeleton sprites included, although the message
    // speaks of vector sprites.
    if (s->m_kind != eSpriteKind_Bitmap) {
        Error_Raise("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    if (argc < 9) return;  // every setting is needed; none is guessed
    // Script booleans arrive as numbers, and anything above zero counts as true.
    const bool separate = ArgFloat(argc, args, 1) > 0;
    const int mode = ArgInt(argc, args, 2);
    const SInstanceBBox rect{ArgFloat(argc, args, 3), ArgFloat(argc, args, 4), ArgFloat(argc, args, 5),
                             ArgFloat(argc, args, 6)};
    const int kind = ArgInt(argc, args, 7);
    // The tolerance is compared against the alpha byte of each pixel.
    const std::uint32_t tolerance = static_cast<std::uint32_t>(ArgInt(argc, args, 8)) << 24;
    // Kind 1 is the one value that turns precise collision off; any other kind turns it on. It is
    // set before the mask is built, and the same kind is passed on to SetCollisionMask.
    s->m_precise = kind != 1;
    s->SetCollisionMask(separate, mode, rect, kind, tolerance);
}

// The speed and nine-slice builtins name a missing sprite on the console.
CSprite* SpeedSprite(int argc, RValue* args) {
    // The default of -1 stands in for a missing argument, so a call without arguments takes the
    // same "not found" path as a bad index.
    const int index = ArgInt(argc, args, 0, -1);
    CSprite* s = Sprite_Data(index);
    if (!s) MAIN_CONSOLE("Sprite id %d not found\n", index);
    return s;
}

// A sprite with a sequence attached plays at the sequence's speed.
CSequence* AttachedSequence(const CSprite* s) { return s ? static_cast<CSequence*>(s->m_sequence) : nullptr; }

ZARNITH_ROUTINE(F_SpriteSetSpeed) {
    CSprite* s = SpeedSprite(argc, args);
    if (!s) return;
    if (argc > 1) s->m_playbackSpeed = ArgFloat(argc, args, 1);
    if (argc > 2) s->m_playbackSpeedType = ArgInt(argc, args, 2);
    // The getters below read the sequence first, so a speed stored only on the sprite would not
    // show. Both values are copied even when one argument was passed: with only a speed given, the
    // sequence also takes the type the sprite already holds.
    if (CSequence* q = AttachedSequence(s)) {
        q->m_playbackSpeed = s->m_playbackSpeed;
        q->m_playbackSpeedType = s->m_playbackSpeedType;
    }
}

ZARNITH_ROUTINE(F_SpriteGetSpeed) {
    const CSprite* s = SpeedSprite(argc, args);
    const CSequence* q = AttachedSequence(s);
    // The order is sequence, then sprite, then -1. AttachedSequence accepts null, so a missing
    // sprite falls through to -1 without a separate return.
    SetNumber(result, q ? q->m_playbackSpeed : s ? s->m_playbackSpeed : -1);
}

ZARNITH_ROUTINE(F_SpriteGetSpeedType) {
    const CSprite* s = SpeedSprite(argc, args);
    const CSequence* q = AttachedSequence(s);
    SetNumber(result, q ? q->m_playbackSpeedType : s ? s->m_playbackSpeedType : -1);
}

// Keeps script names callable that have nothing to do here: the table binds sprite_get_tpe and
// both cache size setters to it, and their arguments are ignored.
ZARNITH_ROUTINE(F_ReturnZero) { SetNumber(result, 0); }

// Texture pages.

// The texture id a script value or a sprite's texture word names: a page in use, or a
// registered entry's page. -1 for anything else, which is never read through.
int TextureIdOf(std::int64_t value) {
    STextureValue v;
    if (!Texture_ResolveValue(value, &v)) return -1;
    // A registered entry takes precedence over the plain id, because a value that resolves to an
    // entry names its page through that entry.
    return v.entry ? v.entry->texture : v.textureId;
}

// A page whose own back-end texture may be moved: in use, not lent by the fallback sprite.
STexture* OwnTexture(int id) {
    const STexturePage* p = Texture_Find(id);
    // Null covers an unknown id, a borrowed page and a page without a texture, so the ready and
    // flush paths share one test. Flushing a borrowed page would take away a texture that belongs
    // to another owner.
    return p && !p->borrowed ? p->texture : nullptr;
}

bool TextureReady(int id) {
    // Only looks and never loads, so asking whether a page is ready does not change its state. A
    // borrowed page counts as not ready.
    const STexture* t = OwnTexture(id);
    return t && (t->flags & kTexHasGpuCopy);
}

void FlushTexture(int id) {
    if (STexture* t = OwnTexture(id)) GR_D3D_FlushTexture(t);
}

// Fetches the page as a draw would and makes its GPU copy now; the page's group, -1 when
// nothing was fetched.
int PrefetchTexture(int id) {
    // Texture_Get can bring the page in, unlike the Texture_Find used for queries and flushes, so
    // the texture pointer is tested after the call.
    STexturePage* p = Texture_Get(id);
    if (!p || p->borrowed || !p->texture) return -1;
    GR_D3D_PrefetchTexture(p->texture);
    return p->group;
}

// A string names a group: its index, or -1 with the builtin's console line.
int NamedGroup(const RValue& arg, const char* builtin) {
    const char* name = RValue_GetString(&arg);
    int index = -1;
    // An unknown name is reported under the calling builtin's own name, and the negative result
    // tells the caller to stop.
    if (!name || !TextureGroup_Find(name, &index)) {
        MAIN_CONSOLE("%s(): Texture group %s not found\n", builtin, name ? name : "");
        return -1;
    }
    return index;
}

// The index is not checked: a -1 from NamedGroup would turn into a huge unsigned value and read
// far outside the list, so callers test for a negative group first.
const STextureGroup& Group(int index) { return g_TextureGroups.groups[static_cast<std::size_t>(index)]; }

bool IsName(int argc, RValue* args) { return argc > 0 && RValue_Kind(args[0]) == eRValueKind_string; }
// The argument is read as a pointer or a 64-bit integer, since a texture value may be either; a
// 32-bit read could cut a pointer short.
int TextureArg(int argc, RValue* args) { return argc > 0 ? TextureIdOf(ArgPtrOrInt64(argc, args, 0)) : -1; }

}  // namespace

ZARNITH_ROUTINE(F_TextureIsReady) {
    // The answer starts at 0, so each early return below means "not ready" without setting it
    // again.
    SetNumber(result, 0);
    if (!IsName(argc, args)) {
        const int id = TextureArg(argc, args);
        SetNumber(result, id >= 0 && TextureReady(id) ? 1 : 0);
        return;
    }
    const int group = NamedGroup(args[0], "texture_is_ready");
    if (group < 0) return;
    for (int id : Group(group).textures)
        if (!TextureReady(id)) return;
    // Reached only when no page of the group failed the test, so one missing page makes the whole
    // group unready, and a group with no pages answers 1.
    SetNumber(result, 1);
}

ZARNITH_ROUTINE(F_TexturePrefetch) {
    SetNumber(result, -1);
    if (!IsName(argc, args)) {
        const int id = TextureArg(argc, args);
        // The status update is given the page id here, while the group branch below passes a group
        // index. A page for which -1 came back is left out.
        if (id >= 0 && PrefetchTexture(id) >= 0) Texture_UpdateGroupStatus(id);
        return;
    }
    const int group = NamedGroup(args[0], "texture_prefetch");
    if (group < 0) return;
    for (int id : Group(group).textures) PrefetchTexture(id);
    // The status is refreshed once, after the loop, so it reflects the whole group and is not
    // recomputed for each page.
    TextureGroup_UpdateStatus(group);
}

ZARNITH_ROUTINE(F_TextureFlush) {
    SetNumber(result, -1);
    if (!IsName(argc, args)) {
        const int id = TextureArg(argc, args);
        if (id < 0) return;
        // Pending loads are cancelled before the flush; otherwise a request still under way could
        // bring the page back right after it was dropped.
        if (g_pTextureLoadManager) g_pTextureLoadManager->CancelPageRequests(id, false);
        FlushTexture(id);
        return;
    }
    const int group = NamedGroup(args[0], "texture_flush");
    if (group < 0) return;
    // The same order as for a single page: the group's requests are cancelled first, then its
    // pages are flushed one by one.
    if (g_pTextureLoadManager) g_pTextureLoadManager->CancelGroupRequests(group, true);
    for (int id : Group(group).textures) FlushTexture(id);
}

ZARNITH_ROUTINE(F_TextureDebugMessages) {
    if (argc > 0) g_TextureDebug.level = ArgInt(argc, args, 0);
    SetNumber(result, -1);
}

namespace {

// Flushing and prefetching whole sprites. Each builtin prints under its own name.
enum class eSpriteWalk { kDone, kSkipped, kStop };

// Shared by the single and multi builtins, in both directions. The sprite's kind picks the source
// of the pages: atlas pages for a skeleton sprite, frame textures for a bitmap sprite.
eSpriteWalk MoveSpriteTextures(int index, bool prefetch, const char* builtin) {
    CSprite* s = Sprite_Data(index);
    if (!s) {
        MAIN_CONSOLE("%s: Sprite id %d not found\n", builtin, index);
        return eSpriteWalk::kSkipped;
    }
    if (s->m_kind == eSpriteKind_Vector) {
        MAIN_CONSOLE("%s: not supported for vector sprites (sprite id %d)\n", builtin, index);
        return eSpriteWalk::kStop;
    }
    if (s->m_kind == eSpriteKind_Skeleton) {
        // The atlas pages are the skeleton sprite's textures; the result stays -1 either way.
        const CSkeletonSprite* skeleton = s->m_skeleton;
        if (!skeleton || !skeleton->IsValid()) {
            MAIN_CONSOLE("%s: spine sprite does not have skeleton (sprite id %d)\n", builtin, index);
            return eSpriteWalk::kSkipped;
        }
        // One bad atlas page is logged and passed over, so the remaining pages are still moved.
        for (int page = 0; page < skeleton->GetAtlasCount(); ++page) {
            const int id = skeleton->GetAtlasTexture(page);
            if (id == -1) {
                MAIN_CONSOLE("%s: spine sprite atlas texture not valid (sprite id %d)\n", builtin, index);
            } else if (!prefetch) {
                FlushTexture(id);
            } else if (const int group = PrefetchTexture(id); group >= 0) {
                // Atlas pages may lie in different groups, so the status is refreshed for the
                // group of each page that was fetched.
                TextureGroup_UpdateStatus(group);
            }
        }
        return eSpriteWalk::kSkipped;
    }
    int lastGroup = -1;
    for (int f = 0; f < s->m_numFrames; ++f) {
        const int id = TextureIdOf(s->GetTexture(f));
        // A frame whose texture value names no page is left out, and the other frames go on.
        if (id < 0) continue;
        if (!prefetch) {
            FlushTexture(id);
            continue;
        }
        const int group = PrefetchTexture(id);
        if (group >= 0) lastGroup = group;
    }
    if (prefetch) TextureGroup_UpdateStatus(lastGroup);
    return eSpriteWalk::kDone;
}

void SpriteTextures(RValue& result, int argc, RValue* args, bool prefetch) {
    const char* builtin = prefetch ? "sprite_prefetch" : "sprite_flush";
    SetNumber(result, -1);
    // Vertices already queued may still refer to these textures, so they are sent out before a
    // flush lets the textures go. Prefetching releases nothing and needs no such step.
    if (!prefetch) GR_D3D_FlushVerts();
    const int index = ArgInt(argc, args, 0, -1);
    const eSpriteWalk walk = MoveSpriteTextures(index, prefetch, builtin);
    // kSkipped stands for two cases, which the second lookup tells apart. A bitmap sprite or a
    // missing index answers 0; a skeleton sprite still exists, so it keeps -1, as does a vector
    // sprite through kStop.
    if (walk == eSpriteWalk::kDone || (walk == eSpriteWalk::kSkipped && !Sprite_Data(index))) SetNumber(result, 0);
}

void SpriteTexturesMulti(RValue& result, int argc, RValue* args, bool prefetch) {
    const char* builtin = prefetch ? "sprite_prefetch_multi" : "sprite_flush_multi";
    SetNumber(result, -1);
    if (argc < 1 || RValue_Kind(args[0]) != eRValueKind_array || !args[0].pArray) {
        MAIN_CONSOLE("%s: parameter should be array of sprite indices\n", builtin);
        return;
    }
    const RefDynamicArrayOfRValue* array = args[0].pArray;
    // An array whose element storage is null is reported as invalid and answers -1, rather than
    // being treated as an empty list that succeeds.
    if (!array->m_elements) {
        MAIN_CONSOLE("%s: array parameter invalid\n", builtin);
        return;
    }
    if (!prefetch) GR_D3D_FlushVerts();
    // The array's elements are read with the same ArgInt used for arguments, its length standing
    // in for argc. For a list of bitmap 3, vector 5 and bitmap 7, sprite 3 is moved, 5 ends the
    // call with -1, and 7 is not touched. Missing and skeleton sprites do not stop the loop.
    for (std::int32_t i = 0; i < array->m_length; ++i)
        if (MoveSpriteTextures(ArgInt(array->m_length, array->m_elements, i), prefetch, builtin) == eSpriteWalk::kStop) return;
    SetNumber(result, 0);
}

ZARNITH_ROUTINE(F_SpriteFlush) { SpriteTextures(result, argc, args, false); }
ZARNITH_ROUTINE(F_SpritePrefetch) { SpriteTextures(result, argc, args, true); }
ZARNITH_ROUTINE(F_SpriteFlushMulti) {
    SpriteTexturesMulti(result, argc, args, false);
}
ZARNITH_ROUTINE(F_SpritePrefetchMulti) {
    SpriteTexturesMulti(result, argc, args, true);
}

// --- nine-slice settings ---------------------------------------------------------------------

// A sprite without settings gets fresh ones, so that scripts can always edit what it draws with.
ZARNITH_ROUTINE(F_SpriteGetNineSlice) {
    SetNumber(result, -1);
    if (argc != 1) Error_Raise("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    CSprite* s = SpeedSprite(argc, args);
    if (!s) return;
    // The new settings are attached before they are returned, so the script holds the sprite's own
    // object and its edits reach the sprite. A later call returns that same object unless it was
    // replaced.
    if (!s->m_nineSlice) s->SetNineSlice(new CNineSliceData());
    SetObject(result, s->m_nineSlice);
}

ZARNITH_ROUTINE(F_SpriteSetNineSlice) {
    SetNumber(result, -1);
    if (argc != 2) Error_Raise("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    CSprite* s = SpeedSprite(argc, args);
    // The argument count is tested again because args[1] is read next, which must not happen with
    // a short list should Error_Raise return.
    if (!s || argc < 2) return;
    const RValue& value = args[1];
    if (RValue_Kind(value) == eRValueKind_object) {
        // The kind is checked before the cast, since a script can pass any struct and static_cast
        // would accept it unchecked. An object of another kind falls through to the console
        // message.
        if (value.pObj && value.pObj->m_kind == OBJECT_KIND_NINESLICE) {
            s->SetNineSlice(static_cast<CNineSliceData*>(value.pObj));
            return;
        }
    } else if (ArgInt(argc, args, 1) == -1) {
        s->SetNineSlice(nullptr);
        return;
    }
    MAIN_CONSOLE("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

ZARNITH_ROUTINE(F_SpriteNineSliceCreate) {
    SetObject(result, new CNineSliceData());
}


// ---- Run-time sprites: made from files, URLs, surfaces and other sprites ----

bool Positive(int argc, RValue* args, int i) { return ArgFloat(argc, args, i) > 0; }

ZARNITH_ROUTINE(F_SpriteAdd) {
    const char* name = ArgText(argc, args, 0);
    SetNumber(result, Sprite_AddFromFile(name, ArgInt(argc, args, 1), false, Positive(argc, args, 2),
                                         Positive(argc, args, 3), ArgInt(argc, args, 4), ArgInt(argc, args, 5)));
}

ZARNITH_ROUTINE(F_SpriteReplace) {
    const int index = ArgInt(argc, args, 0);
    if (!Sprite_Exists(index)) {
        SetNumber(result, -1);
        return;
    }
    const bool ok = Sprite_Replace(index, ArgText(argc, args, 1), ArgInt(argc, args, 2), true,
                                   Positive(argc, args, 3), Positive(argc, args, 4), ArgInt(argc, args, 5),
                                   ArgInt(argc, args, 6));
    // Done whether or not the replacement succeeded, so instances never go on with a box computed
    // before the attempt.
    Sprite_InvalidateInstanceBBoxes(index);
    SetNumber(result, ok ? 1 : 0);
}

ZARNITH_ROUTINE(F_SpriteCreateFromSurface) {
    // The index is reserved and returned before the surface is read. If the grab fails, the script
    // still receives a valid index, of a sprite with no image.
    const int index = Sprite_AddEmpty();
    SetNumber(result, index);
    TBitmap* grab = Surface_GrabBitmap(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2),
                                       ArgInt(argc, args, 3), ArgInt(argc, args, 4));
    if (!grab) return;
    const bool transparent = Positive(argc, args, 5);
    // The lookup needs no null test because the index was created just above. The last flag is the
    // reverse of the background removal flag, so exactly one of the two is set.
    Sprite_Data(index)->CreateFromBitmap(grab, true, transparent, Positive(argc, args, 6), false,
                                         ArgInt(argc, args, 7), ArgInt(argc, args, 8), !transparent);
    // The grabbed bitmap belongs to this routine and is freed here, so the sprite must not keep
    // the pointer it was given.
    delete grab;
}

ZARNITH_ROUTINE(F_SpriteAddFromSurface) {
    CSprite* s = SpriteArg(argc, args);
    if (!s) return;
    if (s->m_kind != eSpriteKind_Bitmap) {
        Error_Raise("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // A frame can be added only to a sprite that holds its own bitmaps in memory; one without them
    // is refused before the surface is read.
    if (!s->m_bitmaps || s->m_numBitmaps <= 0) {
        Error_Raise("sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    TBitmap* grab = Surface_GrabBitmap(ArgInt(argc, args, 1), ArgInt(argc, args, 2), ArgInt(argc, args, 3),
                                       ArgInt(argc, args, 4), ArgInt(argc, args, 5));
    if (!grab) return;
    const bool transparent = Positive(argc, args, 6);
    s->AddFrameFromBitmap(grab, transparent, Positive(argc, args, 7), !transparent);
    delete grab;
}

ZARNITH_ROUTINE(F_SpriteDelete) {
    const int index = ArgInt(argc, args, 0);
    // Three answers: -1 when there is no such sprite, 1 when it was deleted, and 0 when the
    // deletion was refused.
    SetNumber(result, !Sprite_Exists(index) ? -1 : Sprite_Delete(index) ? 1 : 0);
}

ZARNITH_ROUTINE(F_SpriteDuplicate) {
    const CSprite* s = SpriteArg(argc, args);
    SetNumber(result, -1);
    if (!s) return;
    if (s->m_kind == eSpriteKind_Vector) {
        Error_Raise("sprite_duplicate: not supported for vector sprites");
        return;
    }
    if (s->m_kind == eSpriteKind_Skeleton) {
        Error_Raise("sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    SetNumber(result, Sprite_Duplicate(s->m_index));
}

// The refusals sprite_assign and sprite_merge share, in their order; false when one was raised.
bool BothBitmapSprites(const char* builtin, const char* missing, const CSprite* to, const CSprite* from) {
    // This must come first, since the checks below read the kind through both pointers.
    if (!to || !from) {
        Error_Raise("%s", missing);
        return false;
    }
    const struct {
        const CSprite* sprite;
        int kind;
        const char* what;
    } refusals[] = {
        {to, eSpriteKind_Vector, "not supported for vector sprites - destination sprite is a vector sprite"},
        {from, eSpriteKind_Vector, "not supported for vector sprites - source sprite is a vector sprite"},
        {to, eSpriteKind_Skeleton, "not supported for skeleton based sprites - destination sprite is a skeleton sprite"},
        {from, eSpriteKind_Skeleton, "not supported for skeleton based sprites - source sprite is a skeleton sprite"},
    };
    // The first matching row wins, and both vector rows precede the skeleton rows: a skeleton
    // destination with a vector source is reported as a vector source.
    for (const auto& r : refusals)
        if (r.sprite->m_kind == r.kind) {
            Error_Raise("%s: %s", builtin, r.what);
            return false;
        }
    return true;
}

ZARNITH_ROUTINE(F_SpriteAssign) {
    const int to = ArgInt(argc, args, 0), from = ArgInt(argc, args, 1);
    if (!BothBitmapSprites("sprite_assign", "Cannot assign to or from non-existing sprite", Sprite_Data(to),
                           Sprite_Data(from)))
        return;
    // Assignment goes by index while the merge below works on the sprite objects; the checks
    // before them are the same.
    if (!Sprite_Assign(to, from)) Error_Raise("Error assigning a sprite.");
}

ZARNITH_ROUTINE(F_SpriteMerge) {
    CSprite* to = Sprite_Data(ArgInt(argc, args, 0));
    const CSprite* from = Sprite_Data(ArgInt(argc, args, 1));
    if (!BothBitmapSprites("sprite_merge", "Cannot merge to or from non-existing sprite", to, from)) return;
    to->Merge(*from);
}

ZARNITH_ROUTINE(F_SpriteSetAlphaFromSprite) {
    CSprite* to = Sprite_Data(ArgInt(argc, args, 0));
    const CSprite* from = Sprite_Data(ArgInt(argc, args, 1));
    // A missing sprite on either side ends the call silently, unlike assign and merge, which raise
    // an error for it.
    if (!to || !from) return;
    if (to->m_kind != eSpriteKind_Bitmap) {
        Error_Raise("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a "
                    "vector sprite");
        return;
    }
    if (from->m_kind != eSpriteKind_Bitmap) {
        Error_Raise("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive "
                    "transparency from is a vector sprite");
        return;
    }
    to->SetAlphaFromSprite(*from);
}

// The pixel rows of a 32-bit bitmap as one RGBA block for the PNG writer.
bool WriteBitmapPng(const char* name, TBitmap* bitmap) {
    std::uint8_t* rows = nullptr;
    int pitch = 0;
    if (!bitmap->Lock(0, &rows, &pitch) || !rows) return false;
    const int w = bitmap->GetWidth(), h = bitmap->GetHeight();
    // The block is tightly packed at four bytes per pixel, while the locked rows may be padded.
    // With a width of 3 and a pitch of 16, each row copies 12 bytes and the source still advances
    // by 16, so one large copy would slant the image.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(&rgba[static_cast<std::size_t>(y) * w * 4], rows + static_cast<std::size_t>(y) * pitch,
                    static_cast<std::size_t>(w) * 4);
    // The pixels now live in the local block, so the bitmap is unlocked before the slower file
    // write.
    bitmap->Unlock(0);
    return write_png_file(name, rgba.data(), w, h);
}

ZARNITH_ROUTINE(F_SpriteSave) {
    const CSprite* s = SpriteArg(argc, args);
    if (!s) return;
    if (s->m_kind != eSpriteKind_Bitmap) {
        Error_Raise("sprite_save: not supported for vector sprites");
        return;
    }
    // The frame bitmap is handed over to this routine, which deletes it at the end even when no
    // file name was given and nothing was written.
    TBitmap* bitmap = s->GetFrameBitmap(ArgInt(argc, args, 1));
    if (!bitmap) {
        MAIN_CONSOLE("sprite_save() failed - no bitmap data available\n");
        return;
    }
    // The frame's own size: a frame smaller than the sprite is never read past its end.
    if (const char* name = ArgText(argc, args, 2)) WriteBitmapPng(name, bitmap);
    delete bitmap;
}

ZARNITH_ROUTINE(F_SpriteSaveStrip) {
    const CSprite* s = SpriteArg(argc, args);
    const char* name = ArgText(argc, args, 1);
    if (!s || !name) return;
    if (s->m_kind != eSpriteKind_Bitmap) {
        Error_Raise("sprite_save_strip: not supported for vector sprites");
        return;
    }
    if (s->m_numFrames <= 0) return;
    // All frames are checked before any work starts, so a strip is either written whole or not at
    // all. The loop condition stops at the first bad frame, and the count test keeps it inside the
    // bitmap array.
    bool complete = s->m_bitmaps && s->m_numBitmaps >= s->m_numFrames;
    for (int i = 0; complete && i < s->m_numFrames; ++i) complete = s->m_bitmaps[i] && s->m_bitmaps[i]->IsValid();
    if (!complete) {
        MAIN_CONSOLE("sprite_save_strip() failed - Missing bitmap data\n");
        return;
    }
    // Worked out in 64 bits because the product can exceed an int: 200 frames of 4096 by 4096 need
    // 13,421,772,800 bytes, which is refused below, while 8 frames of 64 by 64 need 131,072 and
    // pass.
    const std::int64_t stripWidth = std::int64_t{s->m_width} * s->m_numFrames;
    if (stripWidth * s->m_height * 4 > 0x7FFFFFFF) {
        MAIN_CONSOLE("sprite_save_strip() failed - Missing bitmap data\n");
        return;
    }
    const int w = static_cast<int>(stripWidth), h = s->m_height;
    // The strip starts out opaque black, which stays visible wherever a frame is smaller than the
    // sprite.
    std::vector<std::uint32_t> strip(static_cast<std::size_t>(w) * h, 0xFF000000u);
    for (int i = 0; i < s->m_numFrames; ++i) {
        const CBitmap32& frame = *s->m_bitmaps[i];
        // Frames are copied at most at the sprite's size and never past their own.
        const int fw = std::min(frame.GetWidth(), s->m_width), fh = std::min(frame.GetHeight(), h);
        // Frames stand side by side, one sprite width apart. With 4 frames of width 32 the strip
        // is 128 wide, so row 1 of frame 2 starts at 1 * 128 + 2 * 32 = 192. The source advances
        // by the frame's own width, which may differ from the sprite's.
        for (int y = 0; y < fh; ++y)
            std::memcpy(&strip[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(i) * s->m_width],
                        frame.GetPixelBuffer()->pixels + static_cast<std::size_t>(y) * frame.GetWidth(),
                        static_cast<std::size_t>(fw) * 4);
    }
    write_png_file(name, strip.data(), w, h);
}

// Each row gives the script name, the routine, its argument count and a help text. A new builtin
// needs a row here or in a table below to be callable, and the count must agree with the argument
// positions its routine reads.
constexpr SFunctionRow kSpriteBuiltins[] = {
    {"sprite_exists", F_SpriteExists, 1, "sprite → true or false"},
    {"sprite_get_name", F_SpriteGetName, 1, "sprite → string"},
    {"sprite_get_number", SpriteQuery<Frames>, 1, "sprite → frame count"},
    {"sprite_get_width", SpriteQuery<Width>, 1, "sprite → width"},
    {"sprite_get_height", SpriteQuery<Height>, 1, "sprite → height"},
    {"sprite_get_xoffset", SpriteQuery<XOrigin>, 1, "sprite → x origin"},
    {"sprite_get_yoffset", SpriteQuery<YOrigin>, 1, "sprite → y origin"},
    {"sprite_get_bbox_mode", SpriteQuery<BBoxMode>, 1, "sprite → mode"},
    {"sprite_get_bbox_left", SpriteQuery<BBoxLeft>, 1, "sprite → pixels"},
    {"sprite_get_bbox_top", SpriteQuery<BBoxTop>, 1, "sprite → pixels"},
    {"sprite_get_bbox_right", SpriteQuery<BBoxRight>, 1, "sprite → pixels"},
    {"sprite_get_bbox_bottom", SpriteQuery<BBoxBottom>, 1, "sprite → pixels"},
    {"sprite_add", F_SpriteAdd, 6,
     "file name or URL, frame count, remove background, smooth, x origin, y origin → id or -1"},
    {"sprite_replace", F_SpriteReplace, 7,
     "index, file name or URL, frame count, remove background, smooth, x origin, y origin"},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface, 9,
     "surface, x, y, width, height, remove background, smooth, x origin, y origin → id"},
    {"sprite_add_from_surface", F_SpriteAddFromSurface, 8,
     "index, surface, x, y, width, height, remove background, smooth"},
    {"sprite_delete", F_SpriteDelete, 1, "sprite → true or false"},
    {"sprite_duplicate", F_SpriteDuplicate, 1, "index → id or -1"},
    {"sprite_assign", F_SpriteAssign, 2, "destination, source"},
    {"sprite_merge", F_SpriteMerge, 2, "destination, source"},
    {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2, "sprite to change, sprite giving the alpha"},
    {"sprite_save", F_SpriteSave, 3, "index, frame, file name"},
    {"sprite_save_strip", F_SpriteSaveStrip, 2, "index, file name"},
    {"sprite_collision_mask", F_SpriteCollisionMask, 9,
     "index, separate masks, bbox mode, left, top, right, bottom, kind, tolerance"},
    {"sprite_set_offset", F_SpriteSetOffset, 3, "index, x origin, y origin"},
    {"sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2, "index, mode"},
    {"sprite_set_bbox", F_SpriteSetBBox, 5, "index, left, top, right, bottom"},
};

// Registered only when rooms have layers.
constexpr SFunctionRow kSpriteLayerBuiltins[] = {
    {"sprite_set_speed", F_SpriteSetSpeed, 3, "index, speed, speed type"},
    {"sprite_get_speed", F_SpriteGetSpeed, 1, "sprite → speed"},
    {"sprite_get_speed_type", F_SpriteGetSpeedType, 1, "sprite → speed type"},
};

// These rows do not depend on layers, so they stay out of the conditional table above and are
// registered in either mode.
constexpr SFunctionRow kSpriteLateBuiltins[] = {
    {"sprite_get_nineslice", F_SpriteGetNineSlice, 1, "sprite → nine-slice struct"},
    {"sprite_set_nineslice", F_SpriteSetNineSlice, 2, "index, nine-slice object or -1"},
    {"sprite_nineslice_create", F_SpriteNineSliceCreate, 0, "→ new struct"},
    {"sprite_get_tpe", F_ReturnZero, 2, "sprite, frame → 0"},
    {"sprite_set_cache_size", F_ReturnZero, 2, "index, size"},
    {"sprite_set_cache_size_ext", F_ReturnZero, 3, "index, size"},
    {"sprite_flush", F_SpriteFlush, 1, "sprite → -1"},
    {"sprite_flush_multi", F_SpriteFlushMulti, 1, "sprite array → -1"},
    {"sprite_prefetch", F_SpritePrefetch, 1, "sprite → -1"},
    {"sprite_prefetch_multi", F_SpritePrefetchMulti, 1, "sprite array → -1"},
};

}  // namespace

void ResourceSprites_InitFunctions() {
    Function_AddTable(kSpriteBuiltins);
    // The layer setting is read once, here, so it must be settled before this function runs;
    // changing it later adds or removes no builtins.
    if (g_InstanceSettings.layerMode) Function_AddTable(kSpriteLayerBuiltins);
    Function_AddTable(kSpriteLateBuiltins);
}
