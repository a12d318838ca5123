// The skeleton builtins: tracks, frames, skins, attachments, slots and bounds of the calling
// instance's skeleton, the name lists of a skeleton sprite and the skeleton drawing switch.
// Each reads an argument only when it was passed.
#include <cmath>
#include <cstring>

#include "builtin_support.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/builtins/graphics/graphics_builtins.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/array.h"
#include "zarnith/value/object_kinds.h"
#include "zarnith/value/routine.h"

namespace {

// Connects script calls to skeleton animation through a table of routines that
// Skeleton_InitFunctions registers at the end. Routines acting on the caller start from SkeletonOf
// and work on that instance's tracks, its posed skeleton or the setup data it shares with its
// sprite; those given a sprite go through SkeletonDataOf or DrawnSkeleton instead. Bone values
// travel in maps, names in lists and bounds in arrays. Control also runs the other way:
// DispatchAnimationEvent is installed as a hook, and it publishes an event's values through
// g_EventData.map while the instance's event code runs.
constexpr std::int32_t kEventOther = 7;
constexpr std::int32_t kOtherAnimationEvent = 59;

// A non-null return also proves that self is non-null, so callers test only the skeleton before
// they read fields such as self->i_spriteindex.
CSkeletonInstance* SkeletonOf(CInstance* self) { return self ? self->GetSkeletonInstance() : nullptr; }

// Despite its name this writes at the index it is given, so the caller has to keep count of the
// position.
void Append(RValue& array, const RValue& value, std::int32_t index) { Array_SetElement(&array, &value, nullptr, index); }

// Drops whatever result held before building the array, which lets a routine call it first for a
// default and replace that later.
void SetNumbers(RValue& result, std::initializer_list<double> numbers) {
    SetUndefined(result);
    RValue_CreateArray(&result);
    std::int32_t i = 0;
    for (double n : numbers) Append(result, RValue_Number(n), i++);
}

ZARNITH_ROUTINE(F_DrawEnableSkeletonBlendmodes) {
    g_SkeletonDrawSettings.slotBlendModes = ArgBool(argc, args, 0);
    SetNumber(result, -1);
}

ZARNITH_ROUTINE(F_DrawGetEnableSkeletonBlendmodes) {
    (void)self, (void)argc, (void)args;
    SetTruth(result, g_SkeletonDrawSettings.slotBlendModes);
}

// Starts an animation by name, looping unless a second argument says otherwise. Returns 0 without
// a skeleton and 1 in the other cases, whatever SetAnimation reported.
ZARNITH_ROUTINE(F_SkeletonAnimationSet) {
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) {
        SetNumber(result, 0);
        return;
    }
    const bool loop = argc >= 2 ? ArgBool(argc, args, 1) : true;
    // When SetAnimation returns false, the caller's image index and track 0 both go back to frame
    // 0, so the two stay in step.
    if (!s->SetAnimation(ArgText(argc, args, 0), loop, self)) {
        self->i_imageindex = 0;
        s->SetAnimationFrame(0, 0);
    }
    SetNumber(result, 1);
}

ZARNITH_ROUTINE(F_SkeletonAnimationSetExt) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const int track = ArgInt(argc, args, 1);
    const bool loop = argc >= 3 ? ArgBool(argc, args, 2) : true;
    // Only track 0 is tied to the caller's image index here, so a false return for another track
    // leaves the index and the frames alone.
    if (!s->SetAnimationExt(ArgText(argc, args, 0), track, loop, self) && track == 0) {
        self->i_imageindex = 0;
        s->SetAnimationFrame(0, 0);
    }
    SetNumber(result, 1);
}

ZARNITH_ROUTINE(F_SkeletonAnimationGet) {
    CSkeletonInstance* s = SkeletonOf(self);
    // The track is read only when exactly one argument came in; otherwise track 0 is used. Two
    // script names share this routine, one with the track and one without.
    const int track = argc == 1 ? ArgInt(argc, args, 0) : 0;
    SetText(result, s ? s->GetAnimationName(track) : "");
}

ZARNITH_ROUTINE(F_SkeletonAnimationClear) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const int track = ArgInt(argc, args, 0);
    // A track outside 0 to TrackCount() - 1 is skipped quietly, and the call still returns 0. With
    // two tracks, 0 and 1 are cleared and 2 does nothing.
    if (track >= 0 && track < s->m_state.TrackCount()) s->m_state.ClearTrack(track);
    SetNumber(result, 0);
}

// Stores a mix duration for a pair of animations in this instance's own mix table, so other
// instances of the sprite keep theirs.
ZARNITH_ROUTINE(F_SkeletonAnimationMix) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const char* from = ArgText(argc, args, 0);
    const char* to = ArgText(argc, args, 1);
    const zskel::SAnimation* a = s->m_data->FindAnimation(from ? from : "");
    const zskel::SAnimation* b = s->m_data->FindAnimation(to ? to : "");
    // Both names must be found. If either is unknown no mix is stored, yet the result is still 1,
    // so a script cannot detect a misspelt name from it.
    if (a && b) s->m_mixes.SetMix(a, b, ArgFloat(argc, args, 2));
    SetNumber(result, 1);
}

ZARNITH_ROUTINE(F_SkeletonAnimationGetFrame) {
    SetNumber(result, -1);
    if (CSkeletonInstance* s = SkeletonOf(self)) SetNumber(result, s->GetFrame(ArgInt(argc, args, 0)));
}

ZARNITH_ROUTINE(F_SkeletonAnimationSetFrame) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    s->SetAnimationFrame(ArgInt(argc, args, 0), ArgFloat(argc, args, 1));
    SetNumber(result, 0);
}

// Gives the track's progress as a fraction from 0 to 1. Frame and length are cut to whole numbers
// first, so frame 5.9 of 20 gives 5 / 20 = 0.25.
ZARNITH_ROUTINE(F_SkeletonAnimationGetPosition) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const int track = ArgInt(argc, args, 0);
    const int length = static_cast<int>(s->GetAnimationFrames(Sprite_Data(self->i_spriteindex), track));
    const int frame = static_cast<int>(s->GetFrame(track));
    // A zero length would divide by zero, so the -1 stored at the start stands as the answer.
    if (length != 0) SetNumber(result, std::fmin(1.0, std::fmax(0.0, static_cast<double>(frame) / length)));
}

// The inverse of the position getter: turns a fraction of the animation into a whole frame on the
// track. With a length of 20, position 0.5 sets frame 10.
ZARNITH_ROUTINE(F_SkeletonAnimationSetPosition) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const int track = ArgInt(argc, args, 0);
    const double position = ArgReal(argc, args, 1);
    // Only the fractional part counts, and negative positions wrap round from the end: 1.25
    // becomes 0.25 and -0.25 becomes 0.75. A position of exactly 1 therefore means the start, not
    // the end.
    double fraction = position - std::trunc(position);
    if (fraction < 0) fraction += 1;
    const int length = static_cast<int>(s->GetAnimationFrames(Sprite_Data(self->i_spriteindex), track));
    if (length != 0) {
        int frame = static_cast<int>(std::trunc(length * fraction));
        // A tiny negative position can round to a fraction of exactly 1 after the wrap, which
        // would give frame 20 of 20. The clamp holds it at 19, the last valid frame.
        frame = std::max(0, std::min(length - 1, frame));
        s->SetAnimationFrame(track, static_cast<float>(frame));
    }
    SetNumber(result, 0);
}

ZARNITH_ROUTINE(F_SkeletonAnimationIsLooping) {
    CSkeletonInstance* s = SkeletonOf(self);
    // The entry pointer may be null, both without a skeleton and for a track with nothing on it,
    // so the test below must come before the read. Either case answers false.
    const zskel::STrackEntry* e = s ? s->m_state.Track(ArgInt(argc, args, 0)) : nullptr;
    SetBool(result, e && e->loop);
}

ZARNITH_ROUTINE(F_SkeletonAnimationIsFinished) {
    CSkeletonInstance* s = SkeletonOf(self);
    const zskel::STrackEntry* e = s ? s->m_state.Track(ArgInt(argc, args, 0)) : nullptr;
    // A looping entry never counts as finished, however long it has run. A one-shot counts from
    // the moment its track time reaches the animation's duration, and an empty track answers
    // false.
    SetBool(result, e && e->animation && !e->loop && e->trackTime >= e->animation->duration);
}

// Finds an animation in the setup data and logs a warning when there is none. The caller must pass
// a non-null s and test the return. A null name is looked up as an empty string.
const zskel::SAnimation* NamedAnimation(CSkeletonInstance* s, const char* name) {
    const zskel::SAnimation* a = s->m_data->FindAnimation(name ? name : "");
    if (!a) Console_Main().Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
    return a;
}

// Without a skeleton, or with an unknown name, the answer is 0; the unknown name also logs a
// warning through NamedAnimation.
ZARNITH_ROUTINE(F_SkeletonAnimationGetDuration) {
    SetNumber(result, 0);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    if (const zskel::SAnimation* a = NamedAnimation(s, ArgText(argc, args, 0))) SetNumber(result, a->duration);
}

// Converts the duration to frames, rounding to the nearest whole one by adding 0.5 before
// truncation. At a rate of 30, a duration of 1.25 gives 37.5 + 0.5 = 38 frames.
ZARNITH_ROUTINE(F_SkeletonAnimationGetFrames) {
    SetNumber(result, 0);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    if (const zskel::SAnimation* a = NamedAnimation(s, ArgText(argc, args, 0)))
        SetNumber(result, std::trunc(Skeleton_FrameRateWhole() * a->duration + 0.5f));
}

ZARNITH_ROUTINE(F_SkeletonSkinGet) {
    (void)argc, (void)args;
    CSkeletonInstance* s = SkeletonOf(self);
    SetText(result, s ? s->GetSkinName() : "");
}

ZARNITH_ROUTINE(F_SkeletonAttachmentGet) {
    CSkeletonInstance* s = SkeletonOf(self);
    SetText(result, s ? s->GetAttachment(ArgText(argc, args, 0)) : std::string());
}

// Looks the name up in the setup data and uses that index on the instance's live slots, so the two
// arrays must keep the same order. The result is the current slot of this instance, not its setup
// entry, and is null for an unknown name.
const zskel::SSlot* SlotOf(CSkeletonInstance* s, const char* name) {
    const int index = s ? s->m_data->FindSlot(name ? name : "") : -1;
    return index < 0 ? nullptr : &s->m_skeleton.Slots()[static_cast<std::size_t>(index)];
}

// Clamps before scaling so that an out-of-range channel cannot spill into its neighbours once
// shifted. The conversion truncates: 0.5 becomes 127, not 128. A NaN comes out as 0, because fmax
// returns its other operand.
std::uint32_t Byte(float channel) {
    return static_cast<std::uint32_t>(std::fmin(1.0f, std::fmax(0.0f, channel)) * 255.0f);
}

ZARNITH_ROUTINE(F_SkeletonSlotColourGet) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const zskel::SSlot* slot = SlotOf(s, ArgText(argc, args, 0));
    if (!slot) {
        // An unknown slot gives 0xFFFFFFFF, the same number as a white slot, so scripts cannot
        // tell the two apart by this value.
        SetNumber(result, 4294967295.0);
        return;
    }
    const zskel::SColour& c = slot->colour;
    // Red sits in the low byte and blue in the third. The top byte is fixed at 0xFF and does not
    // carry the slot's alpha, which has its own getter. A pure red slot gives 0xFF0000FF, or
    // 4278190335.
    SetNumber(result, static_cast<double>(0xFF000000u | Byte(c.b) << 16 | Byte(c.g) << 8 | Byte(c.r)));
}

ZARNITH_ROUTINE(F_SkeletonSlotColourSet) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    // The const_cast is valid because the slot belongs to the instance's own mutable skeleton;
    // SlotOf returns const only so the getters can share it. An unknown slot changes nothing and
    // still yields 1.
    if (auto* slot = const_cast<zskel::SSlot*>(SlotOf(s, ArgText(argc, args, 0)))) {
        const auto colour = static_cast<std::uint32_t>(ArgInt(argc, args, 1));
        // Unpacks in the order the getter packs: 0x0000FF sets red to 1 and the others to 0. The
        // top byte of the argument is ignored, since alpha is a separate argument and is stored
        // without clamping.
        slot->colour.r = static_cast<float>(colour & 0xFF) / 255.0f;
        slot->colour.g = static_cast<float>(colour >> 8 & 0xFF) / 255.0f;
        slot->colour.b = static_cast<float>(colour >> 16 & 0xFF) / 255.0f;
        slot->colour.a = ArgFloat(argc, args, 2);
    }
    SetNumber(result, 1);
}

ZARNITH_ROUTINE(F_SkeletonSlotAlphaGet) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const zskel::SSlot* slot = SlotOf(s, ArgText(argc, args, 0));
    // An unknown slot reads as fully opaque, while -1 is kept for a caller without a skeleton.
    SetNumber(result, slot ? slot->colour.a : 1.0);
}

ZARNITH_ROUTINE(F_SkeletonCollisionDrawSet) {
    SetNumber(result, -1);
    if (CSkeletonInstance* s = SkeletonOf(self)) {
        s->m_drawCollision = ArgBool(argc, args, 0);
        SetNumber(result, 1);
    }
}

// The skeleton data of the sprite argument, or null after raising message.
const zskel::SSkeletonData* SkeletonDataOf(std::int32_t argc, RValue* args, const char* message) {
    // The kind is tested before the skeleton pointer and that before IsValid, so each test relies
    // on the one before. The returned pointer refers to data inside the sprite, so it must not
    // outlive the sprite.
    const CSprite* sprite = Sprite_Data(ArgInt(argc, args, 0));
    if (!sprite || sprite->m_kind != eSpriteKind_Skeleton || !sprite->m_skeleton || !sprite->m_skeleton->IsValid()) {
        Error_Raise("%s", message);
        return nullptr;
    }
    return &sprite->m_skeleton->m_data;
}

// Shared body of the four name listings. The names callback walks one collection and hands each
// name to the adder it receives. Names are added after whatever the list already holds, because
// the list is not cleared here.
template <typename Names>
void ListNames(RValue& result, std::int32_t argc, RValue* args, const char* message, Names&& names) {
    SetNumber(result, -1);
    const zskel::SSkeletonData* data = SkeletonDataOf(argc, args, message);
    if (!data) return;
    // The sprite is checked first, so a bad sprite raises its own message and the list handle is
    // never looked up.
    CDS_List* list = DS_GetListOrError(ArgInt(argc, args, 1));
    if (!list) return;
    // The adder captures list by reference and is valid only during this call, so a names callback
    // must not keep it.
    names(*data, [&](const std::string& name) {
        RValue v = RValue_Undefined();
        SetText(v, name);
        list->Add(&v);
        RValue_MakeUndefined(&v);
    });
}

// Animations and skins are held through pointers while bones and slots are held by value, which is
// why the four lambdas differ in how they reach the name.
ZARNITH_ROUTINE(F_SkeletonAnimationList) {
    ListNames(result, argc, args, "skeleton_animation_list: Sprite is not a Skeleton", [](const auto& d, auto add) {
        for (const auto& a : d.animations) add(a->name);
    });
}

ZARNITH_ROUTINE(F_SkeletonSkinList) {
    ListNames(result, argc, args, "skeleton_skin_list: Sprite is not a Skeleton", [](const auto& d, auto add) {
        for (const auto& s : d.skins) add(s->name);
    });
}

ZARNITH_ROUTINE(F_SkeletonBoneList) {
    ListNames(result, argc, args, "skeleton_bone_list: Sprite is not a Skeleton", [](const auto& d, auto add) {
        for (const auto& b : d.bones) add(b.name);
    });
}

ZARNITH_ROUTINE(F_SkeletonSlotList) {
    ListNames(result, argc, args, "skeleton_slot_list: Sprite is not a Skeleton", [](const auto& d, auto add) {
        for (const auto& s : d.slots) add(s.name);
    });
}

// Poses the calling instance's skeleton and brings its bounds up to date.
CSkeletonInstance* BoundsOf(CInstance* self) {
    // The bounds depend on the pose and on the caller's position, scale and angle, so the three
    // bounds routines come through here instead of reading m_bounds directly, which could still
    // describe an earlier placement.
    CSkeletonInstance* s = SkeletonOf(self);
    if (s)
        s->Update(self->i_imageindex, self->i_x, self->i_y, self->i_imagescalex, self->i_imagescaley,
                  self->i_imageangle, Sprite_Data(self->i_spriteindex), self);
    return s;
}

ZARNITH_ROUTINE(F_SkeletonGetNumBounds) {
    (void)argc, (void)args;
    CSkeletonInstance* s = BoundsOf(self);
    SetNumber(result, s ? static_cast<double>(s->m_bounds.polygons.size()) : 0.0);
}

ZARNITH_ROUTINE(F_SkeletonGetMinmax) {
    (void)argc, (void)args;
    CSkeletonInstance* s = BoundsOf(self);
    // Without polygons the stored minimum and maximum describe nothing, so four zeros are returned
    // and a script can always index the result.
    if (!s || s->m_bounds.polygons.empty()) {
        SetNumbers(result, {0, 0, 0, 0});
        return;
    }
    const zskel::SBounds& b = s->m_bounds;
    SetNumbers(result, {b.minX, b.minY, b.maxX, b.maxY});
}

// Returns one bounding polygon as a flat array: vertex count, box name, then the coordinates. A
// triangle holds 6 numbers, so the array is 3, the name and x, y three times, 8 elements in all.
ZARNITH_ROUTINE(F_SkeletonGetBounds) {
    CSkeletonInstance* s = BoundsOf(self);
    const int n = ArgInt(argc, args, 0);
    // Element 0 is set to a zero count up front. A missing skeleton or an n out of range then only
    // has to add an empty name, giving a two-element array with no coordinates.
    SetNumbers(result, {0});
    if (!s || n < 0 || n >= static_cast<int>(s->m_bounds.polygons.size())) {
        RValue name = RValue_Undefined();
        SetText(name, "");
        Append(result, name, 1);
        RValue_MakeUndefined(&name);
        return;
    }
    const auto& polygon = s->m_bounds.polygons[static_cast<std::size_t>(n)];
    // The vertices lie flat as x, y pairs, so the count is half the number of floats.
    const auto k = static_cast<std::int32_t>(polygon.vertices.size() / 2);
    Append(result, RValue_Number(k), 0);
    RValue name = RValue_Undefined();
    SetText(name, polygon.box->name);
    Append(result, name, 1);
    RValue_MakeUndefined(&name);
    for (std::int32_t i = 0; i < k * 2; ++i) Append(result, RValue_Number(polygon.vertices[static_cast<std::size_t>(i)]), 2 + i);
}

ZARNITH_ROUTINE(F_DrawEnableSwfAa) {
    (void)self, (void)result;
    // The setting is shared drawing state, not per instance. A call without arguments leaves it as
    // it was.
    if (argc >= 1) g_DrawState.vectorAntiAlias = ArgBool(argc, args, 0);
}

ZARNITH_ROUTINE(F_DrawSetSwfAaLevel) {
    (void)self, (void)result;
    // The level is clamped to the range 0 to 1, so 3 is stored as 1 and -2 as 0, and the getter
    // returns the clamped value.
    if (argc >= 1) g_DrawState.vectorAntiAliasLevel = std::fmin(1.0f, std::fmax(0.0f, ArgFloat(argc, args, 0)));
}

ZARNITH_ROUTINE(F_DrawGetSwfAaLevel) {
    (void)self, (void)argc, (void)args;
    SetNumber(result, g_DrawState.vectorAntiAliasLevel);
}

// Fills an array with the frames at which the named event occurs in the named animation. Failure
// is a one-element array holding -1, so a script should check the first element before using the
// frames.
ZARNITH_ROUTINE(F_SkeletonAnimationGetEventFrames) {
    SetNumbers(result, {-1});
    CSkeletonInstance* s = SkeletonOf(self);
    std::vector<float> frames;
    if (!s || !s->GetEventFrames(ArgText(argc, args, 0), ArgText(argc, args, 1), frames)) return;
    // The array is started afresh so that the -1 placeholder cannot survive when the lookup
    // succeeds with no frames; the result is then an empty array.
    SetUndefined(result);
    RValue_CreateArray(&result);
    for (std::size_t i = 0; i < frames.size(); ++i)
        Append(result, RValue_Number(frames[i]), static_cast<std::int32_t>(i));
}

// Takes either a skin object or a skin name. The argument count is tested before args[0] is
// touched, because the kind test reads the array directly.
ZARNITH_ROUTINE(F_SkeletonSkinSet) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s || argc < 1) return;
    // The static_cast below rests entirely on this kind tag, and pObj must be known to be non-null
    // before the tag is read.
    if (RValue_Kind(args[0]) == eRValueKind_object && args[0].pObj &&
        args[0].pObj->m_kind == OBJECT_KIND_SKELETONSKIN) {
        s->SetSkinObject(static_cast<CSkeletonSkin*>(args[0].pObj));
        return;
    }
    s->SetSkin(ArgText(argc, args, 0));
    SetNumber(result, 1);
}

// Builds a skin out of existing skins given by name. It hands back an object rather than a number,
// the form that the object branch of F_SkeletonSkinSet tests for.
ZARNITH_ROUTINE(F_SkeletonSkinCreate) {
    SetUndefined(result);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const char* name = ArgText(argc, args, 0);
    RefDynamicArrayOfRValue* array = argc >= 2 ? gpubuiltins::ArrayOf(args[1]) : nullptr;
    if (!array) {
        Error_Raise("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array",
                    argc >= 2 ? RValue_GetKindName(&args[1]) : "undefined");
        return;
    }
    // The whole array is checked and copied before CreateSkin runs, so one element that is not a
    // string stops the call with no skin made, and the error names its index.
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < array->m_length; ++i) {
        const RValue& v = array->m_elements[i];
        if (RValue_Kind(v) != eRValueKind_string) {
            Error_Raise("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i,
                        RValue_GetKindName(&v));
            return;
        }
        names.emplace_back(RValue_GetString(&v));
    }
    CSkeletonSkin* skin = s->CreateSkin(name ? name : "", names);
    SetObject(result, skin);
}

// The second argument may be an attachment name or a sprite. A sprite is used under its own name,
// and an attachment is made for it the first time the slot has none of that name.
ZARNITH_ROUTINE(F_SkeletonAttachmentSet) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const char* slot = ArgText(argc, args, 0);
    const char* name = nullptr;
    if (argc >= 2 && RValue_Kind(args[1]) == eRValueKind_string) {
        name = ArgText(argc, args, 1);
    } else if (CSprite* sprite = Sprite_Data(ArgInt(argc, args, 1))) {
        name = sprite->m_name ? sprite->m_name : "";
        // The lookup keeps repeated calls with one sprite from creating the attachment again. A
        // new one uses image 0, the sprite's own origin, unit scale, no rotation, white and full
        // alpha.
        if (!s->FindAttachment(slot, name))
            s->CreateAttachment(name, sprite, 0, static_cast<float>(sprite->m_xOrigin),
                                static_cast<float>(sprite->m_yOrigin), 1, 1, 0, 0xFFFFFF, 1);
    }
    s->SetAttachment(slot, name);
    SetNumber(result, 1);
}

// Common body of the plain and coloured versions, which differ only in where colour and alpha come
// from. A missing sprite or negative image returns -1 silently; a sprite that is not a bitmap also
// logs an error.
void CreateAttachment(RValue& result, CInstance* self, std::int32_t argc, RValue* args, std::uint32_t colour,
                      float alpha) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    CSprite* sprite = Sprite_Data(ArgInt(argc, args, 1));
    const int image = ArgInt(argc, args, 2);
    if (!sprite || image < 0) return;
    if (sprite->m_kind != eSpriteKind_Bitmap) {
        Console_Second().Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                               sprite->m_name ? sprite->m_name : "");
        return;
    }
    const char* name = ArgText(argc, args, 0);
    s->CreateAttachment(name ? name : "", sprite, image, ArgFloat(argc, args, 3), ArgFloat(argc, args, 4),
                        ArgFloat(argc, args, 5), ArgFloat(argc, args, 6), ArgFloat(argc, args, 7), colour, alpha);
    SetNumber(result, 1);
}

// White with full alpha stands in for the two arguments this form does not take.
ZARNITH_ROUTINE(F_SkeletonAttachmentCreate) { CreateAttachment(result, self, argc, args, 0xFFFFFF, 1); }

ZARNITH_ROUTINE(F_SkeletonAttachmentCreateColour) {
    CreateAttachment(result, self, argc, args, static_cast<std::uint32_t>(ArgInt(argc, args, 8)),
                     ArgFloat(argc, args, 9));
}

// The bone of the name and the map of the index, or nulls.
struct SBoneAndMap {
    // Starts at -1 because 0 is a valid bone index.
    int bone = -1;
    CDS_Map* map = nullptr;
};
// Looks up both halves without judging them, so callers must test bone and map before use. The map
// is a raw pointer, and each of the four callers takes CDSLockGuard before this call and holds it
// until it has finished with the map.
SBoneAndMap BoneAndMap(CSkeletonInstance* s, std::int32_t argc, RValue* args) {
    const char* name = ArgText(argc, args, 0);
    SBoneAndMap out;
    out.bone = s ? s->m_data->FindBone(name ? name : "") : -1;
    out.map = DS_GetMap(ArgInt(argc, args, 1));
    return out;
}

// A map entry carries a number or a string through the same call: a null string here makes it
// numeric, while PutText passes a string and a dummy 0.
void PutNumber(CDS_Map* map, const char* key, double value) { map->AddRealOrString(key, value, nullptr); }
void PutText(CDS_Map* map, const char* key, const std::string& value) {
    map->AddRealOrString(key, 0, value.c_str());
}
// The number a map holds under key, when it holds one.
bool GetNumber(const CDS_Map* map, const char* key, float& out) {
    RValue k = RValue_Undefined();
    // The temporary key string is released straight after the lookup, before the early return, so
    // neither outcome leaks it. When the key is missing, out is left untouched, and callers rely
    // on that to keep the present value.
    RValue_CreateString(&k, key);
    const SDSMapEntry* e = map->Find(&k);
    RValue_MakeUndefined(&k);
    if (!e) return false;
    out = static_cast<float>(RValue_ToReal(&e->m_value));
    return true;
}

// The local values of a bone, in setup data and poses alike, by their map keys.
template <typename Bone>
void PutLocal(CDS_Map* map, const Bone& b) {
    PutNumber(map, "x", b.x);
    PutNumber(map, "y", b.y);
    PutNumber(map, "angle", b.rotation);
    PutNumber(map, "xscale", b.scaleX);
    PutNumber(map, "yscale", b.scaleY);
}
// Reads back the keys PutLocal writes, and an absent key leaves its field alone. Passing false for
// position skips x and y, for a caller that must first choose between local and world coordinates.
template <typename Bone>
void GetLocal(const CDS_Map* map, Bone& b, bool position) {
    if (position) {
        GetNumber(map, "x", b.x);
        GetNumber(map, "y", b.y);
    }
    GetNumber(map, "angle", b.rotation);
    GetNumber(map, "xscale", b.scaleX);
    GetNumber(map, "yscale", b.scaleY);
}

ZARNITH_ROUTINE(F_SkeletonBoneDataGet) {
    SetNumber(result, 0);
    CSkeletonInstance* s = SkeletonOf(self);
    CDSLockGuard lock;
    const SBoneAndMap bm = BoneAndMap(s, argc, args);
    if (bm.bone < 0 || !bm.map) return;
    const zskel::SBoneData& b = s->m_data->bones[static_cast<std::size_t>(bm.bone)];
    // The map is emptied only after both lookups succeeded, so a failed call leaves the script's
    // map as it was. On success any unrelated keys it held are gone.
    bm.map->Clear();
    PutNumber(bm.map, "length", b.length);
    PutLocal(bm.map, b);
    // A root bone, whose parent index is negative, gets an empty string here;
    // F_SkeletonBoneStateGet leaves the key out instead.
    PutText(bm.map, "parent", b.parent >= 0 ? s->m_data->bones[static_cast<std::size_t>(b.parent)].name : "");
    SetNumber(result, 1);
}

ZARNITH_ROUTINE(F_SkeletonBoneDataSet) {
    SetNumber(result, 0);
    CSkeletonInstance* s = SkeletonOf(self);
    CDSLockGuard lock;
    const SBoneAndMap bm = BoneAndMap(s, argc, args);
    if (bm.bone < 0 || !bm.map) return;
    // The setup data is the sprite's: every instance of it sees the change.
    auto& b = const_cast<zskel::SBoneData&>(s->m_data->bones[static_cast<std::size_t>(bm.bone)]);
    // Each field is optional: a map holding only "length" changes the length and leaves position,
    // angle and scales as they were.
    GetNumber(bm.map, "length", b.length);
    GetLocal(bm.map, b, true);
    SetNumber(result, 1);
}

ZARNITH_ROUTINE(F_SkeletonBoneStateGet) {
    SetNumber(result, 0);
    CSkeletonInstance* s = SkeletonOf(self);
    CDSLockGuard lock;
    const SBoneAndMap bm = BoneAndMap(s, argc, args);
    if (bm.bone < 0 || !bm.map) return;
    // Unlike the data getter this reads the instance's posed bone, which is why world values are
    // available. The bone index found in the setup data is used on the posed bones, so both arrays
    // must share one order.
    const zskel::SBone& b = s->m_skeleton.Bones()[static_cast<std::size_t>(bm.bone)];
    bm.map->Clear();
    PutLocal(bm.map, b);
    PutNumber(bm.map, "worldX", b.worldX);
    PutNumber(bm.map, "worldY", b.worldY);
    PutNumber(bm.map, "worldAngleX", b.WorldRotationX());
    PutNumber(bm.map, "worldAngleY", b.WorldRotationY());
    PutNumber(bm.map, "worldScaleX", b.WorldScaleX());
    PutNumber(bm.map, "worldScaleY", b.WorldScaleY());
    PutNumber(bm.map, "appliedAngle", b.rotation);
    if (b.parent >= 0) PutText(bm.map, "parent", s->m_data->bones[static_cast<std::size_t>(b.parent)].name);
    SetNumber(result, 1);
}

// Writes a map back into the instance's posed bone, leaving the sprite's setup data alone. The
// position may be given in local or world terms, and the code picks one by checking whether the
// world values were changed.
ZARNITH_ROUTINE(F_SkeletonBoneStateSet) {
    SetNumber(result, 0);
    CSkeletonInstance* s = SkeletonOf(self);
    CDSLockGuard lock;
    const SBoneAndMap bm = BoneAndMap(s, argc, args);
    if (bm.bone < 0 || !bm.map) return;
    zskel::SBone& b = s->m_skeleton.Bones()[static_cast<std::size_t>(bm.bone)];
    GetLocal(bm.map, b, false);
    // Starting from the bone's present world position means that a map without worldX and worldY
    // counts as unchanged and falls through to the local keys.
    float wx = b.worldX, wy = b.worldY;
    GetNumber(bm.map, "worldX", wx);
    GetNumber(bm.map, "worldY", wy);
    // A map filled by the state getter holds both kinds of position. If the world pair is within
    // 0.01 of the bone's, the local x and y apply. With the bone at world x 100, a map value of
    // 100.005 counts as unmoved, while 120 makes the world pair win and the map's x and y are
    // ignored.
    if (std::fabs(wx - b.worldX) < 0.01f && std::fabs(wy - b.worldY) < 0.01f) {
        GetNumber(bm.map, "x", b.x);
        GetNumber(bm.map, "y", b.y);
    } else {
        const zskel::SBone& space = b.parent >= 0 ? s->m_skeleton.Bones()[static_cast<std::size_t>(b.parent)] : b;
        space.WorldToLocal(wx, wy, b.x, b.y);
    }
    SetNumber(result, 1);
}

// A new map of a slot's name, bone and attachment, appended to list.
void AppendSlotMap(CDS_List* list, const std::string& slot, const std::string& bone, const std::string& attachment) {
    // The values come in groups of three: key, number, string. The list receives the new map's
    // handle as a number, and nothing here destroys that map later.
    const std::int32_t map = DS_CreateMapFromValues(3, "name", 0.0, slot.c_str(), "bone", 0.0, bone.c_str(),
                                                    "attachment", 0.0, attachment.empty() ? "(none)" : attachment.c_str());
    RValue v = RValue_Number(map);
    list->Add(&v);
}

// Collects the names of the slots under a point, with the skeleton posed at the caller's current
// frame and placement, and returns them through the list.
ZARNITH_ROUTINE(F_SkeletonFindSlot) {
    SetUndefined(result);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    CDS_List* list = DS_GetListOrError(ArgInt(argc, args, 2));
    if (!list) return;
    CSprite* sprite = Sprite_Data(self->i_spriteindex);
    if (!sprite || !sprite->m_skeleton) return;
    const float length = s->GetAnimationFrames(sprite, 0);
    // The image index is wrapped into the length of the animation on track 0, so 23.5 with a
    // length of 20 looks at frame 3.5. A zero length skips the wrap, which would otherwise divide
    // by zero.
    const float frame = length > 0 ? PositiveFmod(self->GetImageIndex(), length) : self->GetImageIndex();
    std::vector<std::string> names;
    sprite->m_skeleton->FindSlotsAtPoint(self, nullptr, nullptr, frame, self->i_x, self->i_y, self->i_imagescalex,
                                         self->i_imagescaley, self->i_imageangle, ArgFloat(argc, args, 0),
                                         ArgFloat(argc, args, 1), names);
    // Cleared only after the search, so an earlier return leaves the old contents in place. A
    // search that finds nothing leaves an empty list.
    list->Clear();
    for (const std::string& name : names) {
        RValue v = RValue_Undefined();
        SetText(v, name);
        list->Add(&v);
        RValue_MakeUndefined(&v);
    }
}

ZARNITH_ROUTINE(F_SkeletonSlotDataInstance) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    CDS_List* list = DS_GetListOrError(ArgInt(argc, args, 0));
    if (!list) return;
    // Reports the live slots, so each map names the attachment shown now. An empty slot passes an
    // empty string, which AppendSlotMap stores as "(none)". The list is not cleared first.
    for (const zskel::SSlot& slot : s->m_skeleton.Slots())
        AppendSlotMap(list, slot.data->name, s->m_data->bones[static_cast<std::size_t>(slot.data->bone)].name,
                      slot.attachment ? slot.attachment->name : std::string());
    SetNumber(result, 1);
}

ZARNITH_ROUTINE(F_SkeletonSlotData) {
    (void)self;
    SetNumber(result, -1);
    const zskel::SSkeletonData* data = SkeletonDataOf(argc, args, "skeleton_slot_map: Sprite is not a Skeleton");
    if (!data) return;
    CDS_List* list = DS_GetListOrError(ArgInt(argc, args, 1));
    if (!list) return;
    // Lists the setup attachment of each slot instead of the one an instance currently shows, so
    // no instance of the sprite is needed.
    for (const zskel::SSlotData& slot : data->slots)
        AppendSlotMap(list, slot.name, data->bones[static_cast<std::size_t>(slot.bone)].name, slot.attachment);
    SetNumber(result, 1);
}

// The sprite argument's skeleton drawing, or null for a sprite that is not a skeleton sprite.
CSkeletonSprite* DrawnSkeleton(std::int32_t argc, RValue* args, CSprite** sprite = nullptr) {
    // The sprite is handed out through the optional pointer even when the return is null, so
    // callers must test the return before they use it.
    CSprite* s = Sprite_Data(ArgInt(argc, args, 0));
    if (sprite) *sprite = s;
    return s && s->m_kind == eSpriteKind_Skeleton && s->m_skeleton && s->m_skeleton->IsValid() ? s->m_skeleton
                                                                                                : nullptr;
}

// Arguments from first on: x, y, x scale, y scale, angle, colour, alpha; each only when passed.
struct SPlacement {
    float x, y, xscale, yscale, angle;
    std::uint32_t colour;
    float alpha;
};
// Reads the trailing placement arguments, with first as the index of x. Defaults are position 0,
// 0, unit scale, angle 0, white and alpha 1. With first at 4 and six arguments passed, only x and
// y are read and the rest fall back.
SPlacement PlacementAt(std::int32_t argc, RValue* args, int first) {
    auto real = [&](int i, float fallback) { return first + i < argc ? ArgFloat(argc, args, first + i) : fallback; };
    return {real(0, 0),
            real(1, 0),
            real(2, 1),
            real(3, 1),
            real(4, 0),
            first + 5 < argc ? static_cast<std::uint32_t>(ArgInt(argc, args, first + 5)) : 0xFFFFFFu,
            real(6, 1)};
}

ZARNITH_ROUTINE(F_DrawSkeleton) {
    SetNumber(result, -1);
    CSprite* sprite = nullptr;
    CSkeletonSprite* skeleton = DrawnSkeleton(argc, args, &sprite);
    if (!skeleton) return;
    const SPlacement p = PlacementAt(argc, args, 4);
    // The caller is passed as owner only while the drawn sprite is its current one. For another
    // sprite, or with no caller, the owner is null.
    CInstance* owner = self && self->i_spriteindex == sprite->m_index ? self : nullptr;
    skeleton->Draw(ArgText(argc, args, 1), ArgText(argc, args, 2), ArgFloat(argc, args, 3), p.x, p.y, p.xscale,
                   p.yscale, p.angle, p.colour, p.alpha, owner);
}

ZARNITH_ROUTINE(F_DrawSkeletonTime) {
    (void)self;
    SetNumber(result, -1);
    CSkeletonSprite* skeleton = DrawnSkeleton(argc, args);
    if (!skeleton) return;
    // Shares the argument layout of draw_skeleton, but the value in fourth place is a time and
    // goes to DrawTime, and no owner is passed.
    const SPlacement p = PlacementAt(argc, args, 4);
    skeleton->DrawTime(ArgText(argc, args, 1), ArgText(argc, args, 2), ArgFloat(argc, args, 3), p.x, p.y, p.xscale,
                       p.yscale, p.angle, p.colour, p.alpha);
}

ZARNITH_ROUTINE(F_DrawSkeletonCollision) {
    (void)self;
    SetNumber(result, -1);
    CSprite* sprite = nullptr;
    CSkeletonSprite* skeleton = DrawnSkeleton(argc, args, &sprite);
    if (!skeleton) return;
    // The colour argument is not used: the lines take the draw colour.
    const SPlacement p = PlacementAt(argc, args, 3);
    skeleton->DrawCollision(ArgText(argc, args, 1), ArgFloat(argc, args, 2), p.x, p.y, p.xscale, p.yscale, p.angle,
                            sprite);
}

// Draws the skeleton state of another instance at a placement given by the arguments, not at that
// instance's own position.
ZARNITH_ROUTINE(F_DrawSkeletonInstance) {
    (void)self;
    SetNumber(result, -1);
    const std::int32_t id = ArgInt(argc, args, 0);
    // Negative ids are refused without a lookup and reported like an id that was not found.
    CInstance* instance = id >= 0 ? Instance_FindByID(id) : nullptr;
    if (!instance) {
        Console_Main().Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* state = instance->GetSkeletonInstance();
    if (!state) {
        Console_Main().Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    CSprite* sprite = Sprite_Data(instance->i_spriteindex);
    // The instance's sprite index may name a missing sprite or one of another kind, so the sprite
    // is checked even though the instance has skeleton data.
    if (!sprite || sprite->m_kind != eSpriteKind_Skeleton || !sprite->m_skeleton) return;
    const SPlacement p = PlacementAt(argc, args, 4);
    sprite->m_skeleton->DrawInstanceCopy(*state, ArgText(argc, args, 1), ArgText(argc, args, 2),
                                         ArgFloat(argc, args, 3), p.x, p.y, p.xscale, p.yscale, p.angle, p.colour,
                                         p.alpha);
}

// Other 59 of the instance with the event's values in a map, read through event_data while it runs.
void DispatchAnimationEvent(CInstance* instance, const char* name, int track, int integer, float number,
                            const char* text) {
    const std::int32_t map = DS_CreateMapFromValues(5, "name", 0.0, name, "track", static_cast<double>(track),
                                                    nullptr, "integer", static_cast<double>(integer), nullptr, "float",
                                                    static_cast<double>(number), nullptr, "string", 0.0, text);
    // The handle alone cannot identify the map, because its slot may be reused while the event
    // runs. The serial taken now is compared afterwards, and 0 is never accepted as a match.
    const std::uint64_t own = DS_MapSerial(map);
    // Dispatches can nest when event code sets off another animation event. Saving the outer
    // handle and restoring it at the end lets the outer event go on reading its own values.
    const std::int32_t previous = g_EventData.map;
    g_EventData.map = map;
    Instance_PerformEvent(instance, instance, kEventOther, kOtherAnimationEvent);
    {
        // Only the event's own map goes: its code may have destroyed it and made another in the
        // slot, which the allocator may even have put at the freed map's address.
        CDSLockGuard lock;
        if (own != 0 && DS_MapSerial(map) == own) DS_DestroyMap(map);
    }
    g_EventData.map = previous;
}


// In their registration order.
const SFunctionRow kSkeletonBuiltins[] = {
    {"draw_enable_swf_aa", F_DrawEnableSwfAa, 1, "enable"},
    {"draw_set_swf_aa_level", F_DrawSetSwfAaLevel, 1, "level"},
    {"draw_get_swf_aa_level", F_DrawGetSwfAaLevel, 0, "→ level"},
    {"draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendmodes, 1, "enable"},
    {"draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendmodes, 0, "→ true or false"},
    {"skeleton_animation_set", F_SkeletonAnimationSet, 1, "name, [loop]"},
    {"skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2, "name, track, [loop]"},
    {"skeleton_animation_get", F_SkeletonAnimationGet, 0, "[track] → string"},
    {"skeleton_animation_get_ext", F_SkeletonAnimationGet, 1, "[track] → string"},
    {"skeleton_animation_clear", F_SkeletonAnimationClear, 1, "track → number"},
    {"skeleton_animation_mix", F_SkeletonAnimationMix, 3, "from, to, duration"},
    {"skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1, "track → number"},
    {"skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2, "track, frame"},
    {"skeleton_animation_get_position", F_SkeletonAnimationGetPosition, 1, "track → number"},
    {"skeleton_animation_set_position", F_SkeletonAnimationSetPosition, 2, "track, position"},
    {"skeleton_animation_is_looping", F_SkeletonAnimationIsLooping, 1, "track → true or false"},
    {"skeleton_animation_is_finished", F_SkeletonAnimationIsFinished, 1, "track → true or false"},
    {"skeleton_animation_get_duration", F_SkeletonAnimationGetDuration, 1, "name → number"},
    {"skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1, "name → number"},
    {"skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames, 2, "animation, event → array"},
    {"skeleton_skin_set", F_SkeletonSkinSet, 2, "skin"},
    {"skeleton_skin_get", F_SkeletonSkinGet, 2, "→ string"},
    {"skeleton_skin_create", F_SkeletonSkinCreate, 2, "name, skins → array"},
    {"skeleton_attachment_get", F_SkeletonAttachmentGet, 2, "slot → string"},
    {"skeleton_attachment_set", F_SkeletonAttachmentSet, 2, "slot, attachment"},
    {"skeleton_attachment_create", F_SkeletonAttachmentCreate, 8,
     "name, sprite, image, x origin, y origin, x scale, y scale, rotation → number"},
    {"skeleton_attachment_create_colour", F_SkeletonAttachmentCreateColour, 10,
     "name, sprite, image, x origin, y origin, x scale, y scale, rotation, colour, alpha → number"},
    {"skeleton_attachment_create_color", F_SkeletonAttachmentCreateColour, 10,
     "name, sprite, image, x origin, y origin, x scale, y scale, rotation, colour, alpha → number"},
    {"skeleton_bone_data_get", F_SkeletonBoneDataGet, 2, "bone, map → number"},
    {"skeleton_bone_data_set", F_SkeletonBoneDataSet, 2, "bone, map"},
    {"skeleton_bone_state_get", F_SkeletonBoneStateGet, 2, "bone, map → number"},
    {"skeleton_bone_state_set", F_SkeletonBoneStateSet, 2, "bone, map"},
    {"skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1, "slot → number"},
    {"skeleton_slot_color_get", F_SkeletonSlotColourGet, 1, "slot → number"},
    {"skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3, "slot, colour, alpha"},
    {"skeleton_slot_color_set", F_SkeletonSlotColourSet, 3, "slot, colour, alpha"},
    {"skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1, "slot → number"},
    {"skeleton_collision_draw_set", F_SkeletonCollisionDrawSet, 1, "enable"},
    {"skeleton_find_slot", F_SkeletonFindSlot, 3, "x, y, list → number"},
    {"skeleton_slot_data_instance", F_SkeletonSlotDataInstance, 1, "list → number"},
    {"skeleton_animation_list", F_SkeletonAnimationList, 2, "sprite, list → number"},
    {"skeleton_skin_list", F_SkeletonSkinList, 2, "sprite, list → skin names"},
    {"skeleton_bone_list", F_SkeletonBoneList, 2, "sprite, list → bone names"},
    {"skeleton_slot_list", F_SkeletonSlotList, 2, "sprite, list → slot names"},
    {"skeleton_slot_data", F_SkeletonSlotData, 2, "sprite, list"},
    {"skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0, "→ number"},
    {"skeleton_get_minmax", F_SkeletonGetMinmax, 0, "→ array"},
    {"skeleton_get_bounds", F_SkeletonGetBounds, 1, "n → array"},
    {"draw_skeleton", F_DrawSkeleton, 11,
     "sprite, animation, skin, frame, x, y, x scale, y scale, rotation, colour, alpha"},
    {"draw_skeleton_time", F_DrawSkeletonTime, 11,
     "sprite, animation, skin, time, x, y, x scale, y scale, rotation, colour, alpha"},
    {"draw_skeleton_collision", F_DrawSkeletonCollision, 9,
     "sprite, animation, frame, x, y, x scale, y scale, rotation, colour"},
    {"draw_skeleton_instance", F_DrawSkeletonInstance, 4,
     "instance id, animation, skin, frame, x, y, x scale, y scale, rotation, colour, alpha"},
};

}  // namespace

// The hook is set here because DispatchAnimationEvent is local to this file and can be reached
// only through the pointer. Both spellings of colour, and the two animation name getters, are
// separate table rows that share one routine, so a change to such a routine affects both names.
void Skeleton_InitFunctions() {
    g_SkeletonEvents.dispatch = DispatchAnimationEvent;
    Function_AddTable(kSkeletonBuiltins);
}
