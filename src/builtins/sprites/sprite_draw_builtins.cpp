// Each builtin reads an argument only when it was passed (the registry does not enforce the
// counts); checks run in one order: frame, sprite index, record, kind, then the rest.
#include "zarnith/builtins/sprites/sprite_draw_builtins.h"

#include <cmath>
#include <string>
#include <utility>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_kinds.h"
#include "zarnith/value/plain_struct.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

namespace {

// Serves the script calls that draw sprites, hand out their texture data or describe them in a
// struct, along with two tileset queries. Most drawing builtins settle the frame, find the sprite,
// refuse kinds they cannot draw and pass the other arguments to a CSprite draw method. The texture
// queries answer with a number or pointer, or with an array of eight numbers. sprite_get_info
// fills one struct, with helpers for skeleton and sequence data. Some draws swap g_CurrentInstance
// while they run, and tiling depends on Run_Room.
std::uint32_t Colour(std::int32_t argc, RValue* args, int i) {
    return static_cast<std::uint32_t>(ArgInt(argc, args, i));
}

// A call made without an instance gets frame 0.
float ImageIndex(CInstance* self) { return self ? self->GetImageIndex() : 0.0f; }

// subimg as an integer; negative takes floor of the caller's image index.
int IntFrame(CInstance* self, std::int32_t argc, RValue* args, int i) {
    const int frame = ArgInt(argc, args, i);
    // The floor comes before the cast, so the result always rounds down: an image index of 2.7
    // gives frame 2, and -0.5 gives -1, where a plain cast would give 0. The result can therefore
    // still be negative.
    return frame < 0 ? static_cast<int>(std::floor(ImageIndex(self))) : frame;
}

// The sprite of the first argument, or null after raising "Trying to draw non-existing sprite.".
CSprite* DrawnSprite(std::int32_t argc, RValue* args, bool unableMessage) {
    // Two things can fail: the index may not exist, or it may exist without a record. The first
    // always raises; the second raises only when unableMessage is set and is otherwise a silent
    // null. Error_Raise can return when errors are muted, so callers test for null in both cases.
    const int index = ArgInt(argc, args, 0);
    if (!Sprite_Exists(index)) {
        Error_Raise("Trying to draw non-existing sprite.");
        return nullptr;
    }
    CSprite* s = Sprite_Data(index);
    if (!s && unableMessage) Error_Raise("Unable to render sprite %d\n", index);
    return s;
}

// False after raising the kind's message for a builtin that does not serve it.
bool KindServed(const CSprite* s, const char* name, bool vector, bool skeleton) {
    // The two flags say which kinds the caller refuses, so false for vector lets vector sprites
    // through. The sprite must not be null, and name is the script name that goes into the
    // message.
    if (vector && s->m_kind == eSpriteKind_Vector) {
        Error_Raise("%s: not supported for vector sprites", name);
        return false;
    }
    if (skeleton && s->m_kind == eSpriteKind_Skeleton) {
        Error_Raise("%s: not supported for skeleton based sprites", name);
        return false;
    }
    return true;
}

// Runs a draw with the calling instance as the drawing instance.
template <typename Draw>
void AsDrawingInstance(CInstance* self, Draw&& draw) {
    // The old instance is put back after the draw, so a draw made inside another one leaves the
    // outer drawing instance in place. self may be null, as draw_sprite_ext does not test it, and
    // is then the current instance for that draw.
    CInstance* saved = g_CurrentInstance;
    g_CurrentInstance = self;
    draw();
    g_CurrentInstance = saved;
}

ZARNITH_ROUTINE(F_DrawSelf) {
    (void)argc;
    (void)args;
    // The sprite and everything drawn with it come from the instance, so without one there is
    // nothing to do and no error is raised.
    if (!self) return;
    CSprite* s = Sprite_Data(self->i_spriteindex);
    if (!s) {
        Error_Raise("Trying to draw non-existing sprite.");
        return;
    }
    AsDrawingInstance(self, [&] {
        // The image index is passed with its fraction, not floored as in IntFrame.
        s->Draw(self->GetImageIndex(), self->i_x, self->i_y, self->i_imagescalex, self->i_imagescaley,
                self->i_imageangle, static_cast<std::uint32_t>(self->i_imageblend), self->i_imagealpha);
    });
}

ZARNITH_ROUTINE(F_DrawSprite) {
    float frame = ArgFloat(argc, args, 1);
    // A negative subimage stands for the caller's own image index, which keeps its fraction here
    // because the frame is a float.
    if (frame < 0) frame = ImageIndex(self);
    CSprite* s = DrawnSprite(argc, args, true);
    // Unlike draw_sprite_ext, this draw leaves g_CurrentInstance as it finds it.
    if (s) s->DrawSimple(frame, ArgFloat(argc, args, 2), ArgFloat(argc, args, 3));
}

ZARNITH_ROUTINE(F_DrawSpriteExt) {
    float frame = ArgFloat(argc, args, 1);
    if (frame < 0) frame = ImageIndex(self);
    CSprite* s = DrawnSprite(argc, args, true);
    if (!s) return;
    // The lambda runs before AsDrawingInstance returns, so capturing frame, s and the arguments by
    // reference is sound.
    AsDrawingInstance(self, [&] {
        s->Draw(frame, ArgFloat(argc, args, 2), ArgFloat(argc, args, 3), ArgFloat(argc, args, 4),
                ArgFloat(argc, args, 5), ArgFloat(argc, args, 6), Colour(argc, args, 7), ArgFloat(argc, args, 8));
    });
}

ZARNITH_ROUTINE(F_DrawSpriteGeneral) {
    const int frame = IntFrame(self, argc, args, 1);
    CSprite* s = DrawnSprite(argc, args, false);
    // The null test has to come first, since KindServed reads the sprite's kind.
    if (!s || !KindServed(s, "draw_sprite_general", true, true)) return;
    // Arguments 2 to 5 are the source rectangle, 6 and 7 the position, 8 and 9 the scale and 10
    // the rotation. The four colours follow in 11 to 14, and alpha comes last.
    s->DrawGeneral(frame, ArgFloat(argc, args, 2), ArgFloat(argc, args, 3), ArgFloat(argc, args, 4),
                   ArgFloat(argc, args, 5), ArgFloat(argc, args, 6), ArgFloat(argc, args, 7), ArgFloat(argc, args, 8),
                   ArgFloat(argc, args, 9), ArgFloat(argc, args, 10), Colour(argc, args, 11), Colour(argc, args, 12),
                   Colour(argc, args, 13), Colour(argc, args, 14), ArgFloat(argc, args, 15));
}

ZARNITH_ROUTINE(F_DrawSpritePart) {
    const int frame = IntFrame(self, argc, args, 1);
    CSprite* s = DrawnSprite(argc, args, false);
    if (!s || !KindServed(s, "draw_sprite_part", true, true)) return;
    // The plain form fills in what the ext form takes from arguments 8 to 11: scale 1 both ways,
    // white, and the current drawing alpha.
    s->DrawPart(frame, ArgFloat(argc, args, 2), ArgFloat(argc, args, 3), ArgFloat(argc, args, 4),
                ArgFloat(argc, args, 5), ArgFloat(argc, args, 6), ArgFloat(argc, args, 7), 1, 1, 0xFFFFFF,
                GR_GetAlpha());
}

ZARNITH_ROUTINE(F_DrawSpritePartExt) {
    const int frame = IntFrame(self, argc, args, 1);
    CSprite* s = DrawnSprite(argc, args, false);
    if (!s || !KindServed(s, "draw_sprite_part_ext", true, true)) return;
    s->DrawPart(frame, ArgFloat(argc, args, 2), ArgFloat(argc, args, 3), ArgFloat(argc, args, 4),
                ArgFloat(argc, args, 5), ArgFloat(argc, args, 6), ArgFloat(argc, args, 7), ArgFloat(argc, args, 8),
                ArgFloat(argc, args, 9), Colour(argc, args, 10), ArgFloat(argc, args, 11));
}

ZARNITH_ROUTINE(F_DrawSpritePos) {
    // The subimage is passed on as given: a negative one is not replaced by the caller's image
    // index, as it is in the other draws.
    const int frame = ArgInt(argc, args, 1);
    // The record is fetched directly, so a missing index and an index without a record raise the
    // same message.
    CSprite* s = Sprite_Data(ArgInt(argc, args, 0));
    if (!s) {
        Error_Raise("Trying to draw non-existing sprite.");
        return;
    }
    if (!KindServed(s, "draw_sprite_pos", true, true)) return;
    // Arguments 2 to 9 are four x, y pairs, one for each corner, and no scale or rotation is
    // involved. Alpha comes from argument 10.
    s->DrawPos(frame, ArgFloat(argc, args, 2), ArgFloat(argc, args, 3), ArgFloat(argc, args, 4),
               ArgFloat(argc, args, 5), ArgFloat(argc, args, 6), ArgFloat(argc, args, 7), ArgFloat(argc, args, 8),
               ArgFloat(argc, args, 9), 0xFFFFFFFFu, ArgFloat(argc, args, 10));
}

// The stretched and tiled builtins raise the skeleton message and still call the draw, which
// draws nothing for such a sprite, when errors are muted.
void Stretched(CInstance* self, std::int32_t argc, RValue* args, const char* name, bool ext) {
    // Both stretched builtins run through here. ext decides whether colour and alpha are read from
    // arguments 6 and 7 or default to white and the current drawing alpha.
    const int frame = IntFrame(self, argc, args, 1);
    CSprite* s = DrawnSprite(argc, args, true);
    if (!s) return;
    // Vector sprites are let through; only the skeleton kind raises.
    KindServed(s, name, false, true);
    s->DrawStretched(frame, ArgFloat(argc, args, 2), ArgFloat(argc, args, 3), ArgFloat(argc, args, 4),
                     ArgFloat(argc, args, 5), ext ? Colour(argc, args, 6) : 0xFFFFFFu,
                     ext ? ArgFloat(argc, args, 7) : GR_GetAlpha());
}
ZARNITH_ROUTINE(F_DrawSpriteStretched) { Stretched(self, argc, args, "draw_sprite_stretched", false); }
ZARNITH_ROUTINE(F_DrawSpriteStretchedExt) { Stretched(self, argc, args, "draw_sprite_stretched_ext", true); }

void Tiled(CInstance* self, std::int32_t argc, RValue* args, const char* name, bool ext) {
    // The room's size is needed for the draw below. This test precedes the sprite lookup, so
    // without a room even a missing sprite raises nothing.
    if (!Run_Room) return;
    const int frame = IntFrame(self, argc, args, 1);
    CSprite* s = DrawnSprite(argc, args, true);
    if (!s) return;
    KindServed(s, name, false, true);
    // The plain form tiles at scale 1; the ext form reads the scale from arguments 4 and 5, which
    // moves colour and alpha to 6 and 7.
    s->DrawTiled(frame, ArgFloat(argc, args, 2), ArgFloat(argc, args, 3), ext ? ArgFloat(argc, args, 4) : 1,
                 ext ? ArgFloat(argc, args, 5) : 1, true, true, 0, 0, static_cast<float>(Run_Room->m_width),
                 static_cast<float>(Run_Room->m_height), ext ? Colour(argc, args, 6) : 0xFFFFFFu,
                 ext ? ArgFloat(argc, args, 7) : GR_GetAlpha());
}
ZARNITH_ROUTINE(F_DrawSpriteTiled) { Tiled(self, argc, args, "draw_sprite_tiled", false); }
ZARNITH_ROUTINE(F_DrawSpriteTiledExt) { Tiled(self, argc, args, "draw_sprite_tiled_ext", true); }

void SetNumbers(RValue& result, const double* values, int count) {
    // The old value is released before the array is made in its place.
    RValue_MakeUndefined(&result);
    RValue_CreateArray(&result);
    // Filling from the end makes the first write reach the last index, 7 for eight values, so the
    // array has its full length at once and the later writes stay inside it.
    for (int i = count - 1; i >= 0; --i) {
        const RValue n = RValue_Number(values[i]);
        Array_SetElement(&result, &n, nullptr, i);
    }
}

// The sprite whose texture is asked for, or null after raising that it does not exist.
CSprite* TexturedSprite(std::int32_t argc, RValue* args) {
    CSprite* s = Sprite_Data(ArgInt(argc, args, 0));
    if (!s) Error_Raise("Trying to get texture from non-existing sprite.");
    return s;
}

ZARNITH_ROUTINE(F_SpriteGetUVs) {
    const int frame = IntFrame(self, argc, args, 1);
    CSprite* s = TexturedSprite(argc, args);
    if (!s) return;
    if (s->m_kind != eSpriteKind_Bitmap) {
        Error_Raise("sprite_get_uvs: not supported for vector sprites");
        return;
    }
    // The array length and the count given to SetNumbers below have to stay the same.
    double uvs[8];
    TPE_GetUVs(s->GetEntry(frame), uvs);
    SetNumbers(result, uvs, 8);
}

void SetTextureWord(RValue& result, std::int64_t word) {
    // The next statement overwrites result as a whole, so whatever it held is released first.
    RValue_MakeUndefined(&result);
    // A texture word takes one of two forms, a small id or an address. An id is returned as a
    // number; an address is narrowed to pointer width and returned as a pointer value.
    result = Sprite_TextureWordIsId(word) ? RValue_Number(static_cast<double>(word))
                                          : RValue_Ptr(reinterpret_cast<void*>(static_cast<std::intptr_t>(word)));
}

ZARNITH_ROUTINE(F_SpriteGetTexture) {
    const int frame = IntFrame(self, argc, args, 1);
    CSprite* s = TexturedSprite(argc, args);
    if (!s) return;
    if (s->m_kind != eSpriteKind_Bitmap) {
        // The answer is set before the error is raised, so a script that goes on with errors muted
        // still gets the word -1.
        SetTextureWord(result, -1);
        Error_Raise(s->m_kind == eSpriteKind_Vector ? "sprite_get_texture: not supported for vector sprites"
                                                    : "sprite_get_texture: not supported for skeleton based sprites");
        return;
    }
    SetTextureWord(result, s->GetTexture(frame));
}

// Element index of an array built by index assignment: the number 0 until the first element.
void SetElement(RValue& array, std::int32_t index, RValue& value) {
    // Callers start with the number 0, and the first element turns it into an array. If no element
    // is ever added the value stays 0, so a script sees a number there and not an empty array.
    if (RValue_Kind(array) != eRValueKind_array) {
        RValue_MakeUndefined(&array);
        RValue_CreateArray(&array);
    }
    Array_SetElement(&array, &value, nullptr, index);
    // The caller's value is used up: it is undefined after the call and must not be read again.
    RValue_MakeUndefined(&value);
}
RValue TextValue(const std::string& text) {
    RValue v = RValue_Undefined();
    RValue_CreateString(&v, text.c_str());
    return v;
}
// The value points to the same struct and not to a copy, so fields added through the original
// pointer later still show up in it.
RValue StructValue(QVObjectBase* o) {
    RValue v = RValue_Undefined();
    v.pObj = o;
    v.kind = eRValueKind_object;
    return v;
}
// Passes the finished array on to the struct and releases the local one, which is undefined
// afterwards.
void AddArray(QVObjectBase* o, const char* key, RValue& array) {
    o->AddRValue(key, &array, eRValueFlag_Default);
    RValue_MakeUndefined(&array);
}

// The atlas, names, bones and slots of a skeleton sprite's data.
void AddSkeletonInfo(QVObjectBase* o, const CSkeletonSprite& k) {
    o->AddReal("num_atlas", k.GetAtlasCount(), eRValueFlag_Default);
    RValue textures = RValue_Number(0);
    for (int i = 0; i < k.GetAtlasCount(); ++i) {
        RValue t = RValue_Number(k.GetAtlasTexture(i));
        SetElement(textures, i, t);
    }
    AddArray(o, "atlas_textures", textures);
    o->AddBool("premultiplied", k.m_premultipliedAlpha, eRValueFlag_Default);
    const zskel::SSkeletonData& d = k.m_data;
    RValue animations = RValue_Number(0), skins = RValue_Number(0), bones = RValue_Number(0), slots = RValue_Number(0);
    // Names are stored at their position in the skeleton data, so a name's place in the array is
    // the index of that animation. Skins below follow the same rule.
    for (std::size_t i = 0; i < d.animations.size(); ++i) {
        RValue t = TextValue(d.animations[i]->name);
        SetElement(animations, static_cast<std::int32_t>(i), t);
    }
    AddArray(o, "animation_names", animations);
    for (std::size_t i = 0; i < d.skins.size(); ++i) {
        RValue t = TextValue(d.skins[i]->name);
        SetElement(skins, static_cast<std::int32_t>(i), t);
    }
    AddArray(o, "skin_names", skins);
    for (const zskel::SBoneData& b : d.bones) {
        QVObjectBase* bo = Object_NewPlainStruct();
        // A negative parent marks a bone without one. Its "parent" key is still added, as
        // undefined, so each bone struct has the same keys. Otherwise the parent is given by name,
        // and its index must lie within d.bones.
        if (b.parent >= 0) {
            bo->AddString("parent", d.bones[static_cast<std::size_t>(b.parent)].name.c_str(), eRValueFlag_Default);
        } else {
            RValue none = RValue_Undefined();
            bo->AddRValue("parent", &none, eRValueFlag_Default);
        }
        bo->AddString("name", b.name.c_str(), eRValueFlag_Default);
        bo->AddReal("index", b.index, eRValueFlag_Default);
        // Key and value sit side by side, so another plain number of a bone takes one more pair
        // and no other change.
        const std::pair<const char*, float> reals[] = {{"length", b.length},   {"x", b.x},
                                                       {"y", b.y},             {"rotation", b.rotation},
                                                       {"scale_x", b.scaleX},  {"scale_y", b.scaleY},
                                                       {"shear_x", b.shearX},  {"shear_y", b.shearY}};
        for (const auto& [key, value] : reals) bo->AddReal(key, value, eRValueFlag_Default);
        bo->AddReal("transform_mode", static_cast<int>(b.mode), eRValueFlag_Default);
        RValue v = StructValue(bo);
        // The place in the array is the bone's own index and not the loop position, so a script
        // can use "index" to find the same struct again. The slots below are stored likewise.
        SetElement(bones, b.index, v);
    }
    AddArray(o, "bones", bones);
    for (const zskel::SSlotData& sl : d.slots) {
        QVObjectBase* so = Object_NewPlainStruct();
        so->AddString("name", sl.name.c_str(), eRValueFlag_Default);
        so->AddReal("index", sl.index, eRValueFlag_Default);
        // Both a negative index and one past the last bone count as having no bone. The slot then
        // reports the text "(none)", where a bone without a parent reports undefined.
        const bool hasBone = sl.bone >= 0 && static_cast<std::size_t>(sl.bone) < d.bones.size();
        so->AddString("bone", hasBone ? d.bones[static_cast<std::size_t>(sl.bone)].name.c_str() : "(none)",
                      eRValueFlag_Default);
        so->AddString("attachment", sl.attachment.c_str(), eRValueFlag_Default);
        so->AddReal("red", sl.colour.r, eRValueFlag_Default);
        so->AddReal("green", sl.colour.g, eRValueFlag_Default);
        so->AddReal("blue", sl.colour.b, eRValueFlag_Default);
        so->AddReal("alpha", sl.colour.a, eRValueFlag_Default);
        so->AddReal("blend_mode", static_cast<int>(sl.blend), eRValueFlag_Default);
        // The four dark keys exist only on slots with a dark colour, so a script has to check for
        // them before reading.
        if (sl.hasDark) {
            so->AddReal("dark_red", sl.dark.r, eRValueFlag_Default);
            so->AddReal("dark_green", sl.dark.g, eRValueFlag_Default);
            so->AddReal("dark_blue", sl.dark.b, eRValueFlag_Default);
            so->AddReal("dark_alpha", sl.dark.a, eRValueFlag_Default);
        }
        RValue v = StructValue(so);
        SetElement(slots, sl.index, v);
    }
    AddArray(o, "slots", slots);
}

// "messages" (each message of each key of the messages track, with its key's frame) and, when the
// sequence's first track shows the frames, "frame_info" (each key's frame, duration and image).
void AddSequenceInfo(QVObjectBase* o, const CSequence& sequence) {
    const CKeyFrameStore* messageKeys = sequence.m_messageEventKeyframes;
    // Without a message store the function ends here, and neither "messages" nor "frame_info" is
    // added.
    if (!messageKeys) return;
    RValue messages = RValue_Number(0);
    // Counts messages and not keyframes, since one key can hold several: keys with 2 and 1
    // messages fill elements 0, 1 and 2, the first two with the same frame.
    std::int32_t count = 0;
    for (std::int32_t k = 0; k < messageKeys->m_count; ++k) {
        const Keyframe* keyframe = messageKeys->m_keyframes[k];
        const CTrackKeyBase* key = Keyframe_FirstKey(keyframe);
        // A keyframe without a key is skipped and takes up no element, so the array has no gaps.
        if (!key) continue;
        for (const char* text : key->m_messages) {
            QVObjectBase* mo = Object_NewPlainStruct();
            mo->AddReal("frame", keyframe->m_position, eRValueFlag_Default);
            mo->AddString("message", text ? text : "", eRValueFlag_Default);
            RValue v = StructValue(mo);
            SetElement(messages, count++, v);
        }
    }
    AddArray(o, "messages", messages);
    const CSequenceBaseTrack* track = sequence.m_tracks.first;
    // Only the first track is looked at. "messages" has already been added by now, so returning
    // here leaves out "frame_info" alone.
    if (!track || track->m_type != eTrack_SpriteFrames) return;
    const CKeyFrameStore* frameKeys = track->GetKeyframeStore();
    RValue frames = RValue_Number(0);
    count = 0;
    // A missing store is tested in the loop condition, so "frame_info" is still added and holds
    // the number 0.
    for (std::int32_t k = 0; frameKeys && k < frameKeys->m_count; ++k) {
        const Keyframe* keyframe = frameKeys->m_keyframes[k];
        const CTrackKeyBase* key = Keyframe_FirstKey(keyframe);
        if (!key) continue;
        QVObjectBase* fo = Object_NewPlainStruct();
        fo->AddReal("frame", keyframe->m_position, eRValueFlag_Default);
        fo->AddReal("duration", keyframe->m_length, eRValueFlag_Default);
        fo->AddReal("image_index", key->m_imageIndex, eRValueFlag_Default);
        RValue v = StructValue(fo);
        SetElement(frames, count++, v);
    }
    AddArray(o, "frame_info", frames);
}

ZARNITH_ROUTINE(F_SpriteGetInfo) {
    const CSprite* s = Sprite_Data(ArgInt(argc, args, 0));
    // An unknown sprite raises nothing, and result is left as it was on entry.
    if (!s) return;
    QVObjectBase* o = Object_NewPlainStruct();
    // result takes the struct before any field is added, so it is already held there while the
    // many values below are created.
    SetObject(result, o);
    o->AddReal("width", s->m_width, eRValueFlag_Default);
    o->AddReal("height", s->m_height, eRValueFlag_Default);
    o->AddReal("xoffset", s->m_xOrigin, eRValueFlag_Default);
    o->AddReal("yoffset", s->m_yOrigin, eRValueFlag_Default);
    o->AddBool("transparent", s->m_transparent, eRValueFlag_Default);
    o->AddBool("smooth", s->m_smooth, eRValueFlag_Default);
    o->AddBool("preload", s->m_preload, eRValueFlag_Default);
    o->AddReal("type", s->m_kind, eRValueFlag_Default);
    o->AddReal("bbox_left", s->m_bbox.left, eRValueFlag_Default);
    o->AddReal("bbox_top", s->m_bbox.top, eRValueFlag_Default);
    o->AddReal("bbox_right", s->m_bbox.right, eRValueFlag_Default);
    o->AddReal("bbox_bottom", s->m_bbox.bottom, eRValueFlag_Default);
    o->AddString("name", s->m_name ? s->m_name : "", eRValueFlag_Default);
    o->AddReal("num_subimages", s->m_numFrames, eRValueFlag_Default);
    const auto* sequence = static_cast<const CSequence*>(s->m_sequence);
    // A sprite without a sequence reports -1 for both frame_speed and frame_type.
    o->AddReal("frame_speed", sequence ? sequence->m_playbackSpeed : -1, eRValueFlag_Default);
    o->AddReal("frame_type", sequence ? sequence->m_playbackSpeedType : -1, eRValueFlag_Default);
    o->AddBool("use_mask", s->m_precise, eRValueFlag_Default);
    // The count comes from one of two fields, depending on whether the sprite owns its masks.
    o->AddReal("num_masks", s->m_ownsMasks ? s->m_numMasks : s->m_numStoredMasks, eRValueFlag_Default);
    if (s->m_kind == eSpriteKind_Bitmap) {
        RValue frames = RValue_Number(0);
        // Runs from the last frame down, so the first write sets the array's full length, as in
        // SetNumbers. If the sprite has no entry table the loop never starts and "frames" is the
        // number 0.
        for (int f = s->m_numFrames - 1; f >= 0 && s->m_tpe; --f) {
            const STexturePageEntry* e = s->m_tpe[f];
            QVObjectBase* fo = Object_NewPlainStruct();
            const std::int16_t zero[11] = {};
            // The entry is read as eleven 16-bit values in a row starting at x, so the order of
            // kKeys has to match the order of the fields in STexturePageEntry: v[0] is reported as
            // "x" and v[10] as "texture". Moving a field there would put values under the wrong
            // keys. A frame without an entry reports eleven zeros.
            const std::int16_t* v = e ? &e->x : zero;
            static const char* const kKeys[11] = {"x",           "y",          "w",         "h",
                                                  "x_offset",    "y_offset",   "crop_width", "crop_height",
                                                  "original_width", "original_height", "texture"};
            for (int k = 0; k < 11; ++k) fo->AddReal(kKeys[k], v[k], eRValueFlag_Default);
            RValue element = StructValue(fo);
            SetElement(frames, f, element);
        }
        AddArray(o, "frames", frames);
    }
    if (s->m_kind == eSpriteKind_Skeleton && s->m_skeleton && s->m_skeleton->IsValid())
        AddSkeletonInfo(o, *s->m_skeleton);
    // The "nineslice" key is present either way, as the object itself or as undefined, so a script
    // can read it without first testing for the key.
    if (s->m_nineSlice) {
        o->AddObject("nineslice", s->m_nineSlice, eRValueFlag_Default);
    } else {
        RValue none = RValue_Undefined();
        o->AddRValue("nineslice", &none, eRValueFlag_Default);
    }
    // The kind is checked before the cast, because AddSequenceInfo reads members that only a
    // sequence object has.
    if (s->m_sequence && s->m_sequence->m_kind == OBJECT_KIND_SEQUENCE)
        AddSequenceInfo(o, *static_cast<const CSequence*>(s->m_sequence));
}

}  // namespace

ZARNITH_ROUTINE(F_TilesetGetUVs) {
    const CBackground* b = Background_Data(ArgInt(argc, args, 0));
    if (!b) {
        Error_Raise("Trying to get texture from non-existing background.");
        return;
    }
    const std::int64_t word = b->GetTexture();
    // True only when the word is too large to be a page number. With 10 pages, word 7 is not above
    // 10 and gives false, while an address is far above it. The test for -1 is needed because as
    // an unsigned number it would be the largest value and pass the comparison.
    const bool entry = word != 0 && word != -1 && static_cast<std::uint64_t>(word) > g_TextureTable.pages.size();
    double uvs[8];
    // When the word is not an entry, null is passed in place of the tileset's own entry, and the
    // eight numbers are returned all the same.
    TPE_GetUVs(entry ? b->m_tpe : nullptr, uvs);
    SetNumbers(result, uvs, 8);
}

ZARNITH_ROUTINE(F_TilesetGetTexture) {
    const CBackground* b = Background_Data(ArgInt(argc, args, 0));
    if (!b) {
        Error_Raise("Trying to get texture from non-existing background.");
        return;
    }
    // Answers in the same two forms as sprite_get_texture, a number for an id and a pointer value
    // for an address.
    SetTextureWord(result, b->GetTexture());
}

void SpriteDraw_InitFunctions() {
    // The table is static, so its rows outlive this call. The counts include the sprite and the
    // subimage, so draw_sprite has 4 for those two and a position.
    static const SFunctionRow kBuiltins[] = {
        {"draw_self", F_DrawSelf, 0, ""},
        {"draw_sprite", F_DrawSprite, 4, "sprite, subimage, x, y"},
        {"draw_sprite_ext", F_DrawSpriteExt, 9, "sprite, subimage, x, y, xscale, yscale, rotation, colour, alpha"},
        {"draw_sprite_general", F_DrawSpriteGeneral, 16,
         "sprite, subimg, left, top, width, height, x, y, xscale, yscale, rot, c1, c2, c3, c4, alpha"},
        {"draw_sprite_part", F_DrawSpritePart, 8, "sprite, subimage, left, top, width, height, x, y"},
        {"draw_sprite_part_ext", F_DrawSpritePartExt, 12,
         "sprite, subimg, left, top, width, height, x, y, xscale, yscale, col, alpha"},
        {"draw_sprite_pos", F_DrawSpritePos, 11, "sprite, subimg, x1, y1, x2, y2, x3, y3, x4, y4, alpha"},
        {"draw_sprite_stretched", F_DrawSpriteStretched, 6, "sprite, subimage, x, y, width, height"},
        {"draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8, "sprite, subimg, x, y, w, h, col, alpha"},
        {"draw_sprite_tiled", F_DrawSpriteTiled, 4, "sprite, subimg, x, y"},
        {"draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8, "sprite, subimg, x, y, xscale, yscale, col, alpha"},
        {"sprite_get_uvs", F_SpriteGetUVs, 2, "sprite, subimage → array"},
        {"sprite_get_texture", F_SpriteGetTexture, 2, "sprite, subimage → texture"},
        {"sprite_get_info", F_SpriteGetInfo, 1, "sprite → struct"},
    };
    Function_AddTable(kBuiltins);
}
