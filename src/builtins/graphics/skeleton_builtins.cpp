// The skeleton builtins: tracks, frames, skins, attachments, slots and bounds of the calling
// instance's skeleton, the name lists of a skeleton sprite and the skeleton drawing switch.
// Each reads an argument only when it was passed. Names not served yet are registered in their
// place as unavailable.
#include <cmath>

#include "builtin_support.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/graphics_builtins.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/library/ds_list.h"
#include "zarnith/objects/instance.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/array.h"

#define SKELETON_ROUTINE(name) \
    void name(RValue& result, CInstance* self, [[maybe_unused]] CInstance* other, std::int32_t argc, RValue* args)

namespace {

CSkeletonInstance* SkeletonOf(CInstance* self) { return self ? self->GetSkeletonInstance() : nullptr; }

void Append(RValue& array, const RValue& value, std::int32_t index) { Array_SetElement(&array, &value, nullptr, index); }

void SetNumbers(RValue& result, std::initializer_list<double> numbers) {
    SetUndefined(result);
    RValue_CreateArray(&result);
    std::int32_t i = 0;
    for (double n : numbers) Append(result, RValue_Number(n), i++);
}

SKELETON_ROUTINE(F_DrawEnableSkeletonBlendmodes) {
    g_SkeletonDrawSettings.slotBlendModes = ArgBool(argc, args, 0);
    SetNumber(result, -1);
}

SKELETON_ROUTINE(F_DrawGetEnableSkeletonBlendmodes) {
    (void)self, (void)argc, (void)args;
    SetTruth(result, g_SkeletonDrawSettings.slotBlendModes);
}

SKELETON_ROUTINE(F_SkeletonAnimationSet) {
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) {
        SetNumber(result, 0);
        return;
    }
    const bool loop = argc >= 2 ? ArgBool(argc, args, 1) : true;
    if (!s->SetAnimation(ArgText(argc, args, 0), loop, self)) {
        self->i_imageindex = 0;
        s->SetAnimationFrame(0, 0);
    }
    SetNumber(result, 1);
}

SKELETON_ROUTINE(F_SkeletonAnimationSetExt) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const int track = ArgInt(argc, args, 1);
    const bool loop = argc >= 3 ? ArgBool(argc, args, 2) : true;
    if (!s->SetAnimationExt(ArgText(argc, args, 0), track, loop, self) && track == 0) {
        self->i_imageindex = 0;
        s->SetAnimationFrame(0, 0);
    }
    SetNumber(result, 1);
}

SKELETON_ROUTINE(F_SkeletonAnimationGet) {
    CSkeletonInstance* s = SkeletonOf(self);
    const int track = argc == 1 ? ArgInt(argc, args, 0) : 0;
    SetText(result, s ? s->GetAnimationName(track) : "");
}

SKELETON_ROUTINE(F_SkeletonAnimationClear) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const int track = ArgInt(argc, args, 0);
    if (track >= 0 && track < s->m_state.TrackCount()) s->m_state.ClearTrack(track);
    SetNumber(result, 0);
}

SKELETON_ROUTINE(F_SkeletonAnimationMix) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const char* from = ArgText(argc, args, 0);
    const char* to = ArgText(argc, args, 1);
    const zskel::SAnimation* a = s->m_data->FindAnimation(from ? from : "");
    const zskel::SAnimation* b = s->m_data->FindAnimation(to ? to : "");
    if (a && b) s->m_mixes.SetMix(a, b, ArgFloat(argc, args, 2));
    SetNumber(result, 1);
}

SKELETON_ROUTINE(F_SkeletonAnimationGetFrame) {
    SetNumber(result, -1);
    if (CSkeletonInstance* s = SkeletonOf(self)) SetNumber(result, s->GetFrame(ArgInt(argc, args, 0)));
}

SKELETON_ROUTINE(F_SkeletonAnimationSetFrame) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    s->SetAnimationFrame(ArgInt(argc, args, 0), ArgFloat(argc, args, 1));
    SetNumber(result, 0);
}

SKELETON_ROUTINE(F_SkeletonAnimationGetPosition) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const int track = ArgInt(argc, args, 0);
    const int length = static_cast<int>(s->GetAnimationFrames(Sprite_Data(self->i_spriteindex), track));
    const int frame = static_cast<int>(s->GetFrame(track));
    if (length != 0) SetNumber(result, std::fmin(1.0, std::fmax(0.0, static_cast<double>(frame) / length)));
}

SKELETON_ROUTINE(F_SkeletonAnimationSetPosition) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const int track = ArgInt(argc, args, 0);
    const double position = ArgReal(argc, args, 1);
    double fraction = position - std::trunc(position);
    if (fraction < 0) fraction += 1;
    const int length = static_cast<int>(s->GetAnimationFrames(Sprite_Data(self->i_spriteindex), track));
    if (length != 0) {
        int frame = static_cast<int>(std::trunc(length * fraction));
        frame = std::max(0, std::min(length - 1, frame));
        s->SetAnimationFrame(track, static_cast<float>(frame));
    }
    SetNumber(result, 0);
}

SKELETON_ROUTINE(F_SkeletonAnimationIsLooping) {
    CSkeletonInstance* s = SkeletonOf(self);
    const zskel::STrackEntry* e = s ? s->m_state.Track(ArgInt(argc, args, 0)) : nullptr;
    SetBool(result, e && e->loop);
}

SKELETON_ROUTINE(F_SkeletonAnimationIsFinished) {
    CSkeletonInstance* s = SkeletonOf(self);
    const zskel::STrackEntry* e = s ? s->m_state.Track(ArgInt(argc, args, 0)) : nullptr;
    SetBool(result, e && e->animation && !e->loop && e->trackTime >= e->animation->duration);
}

const zskel::SAnimation* NamedAnimation(CSkeletonInstance* s, const char* name) {
    const zskel::SAnimation* a = s->m_data->FindAnimation(name ? name : "");
    if (!a) Console_Main().Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
    return a;
}

SKELETON_ROUTINE(F_SkeletonAnimationGetDuration) {
    SetNumber(result, 0);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    if (const zskel::SAnimation* a = NamedAnimation(s, ArgText(argc, args, 0))) SetNumber(result, a->duration);
}

SKELETON_ROUTINE(F_SkeletonAnimationGetFrames) {
    SetNumber(result, 0);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    if (const zskel::SAnimation* a = NamedAnimation(s, ArgText(argc, args, 0)))
        SetNumber(result, std::trunc(Skeleton_FrameRate(nullptr) * a->duration + 0.5f));
}

SKELETON_ROUTINE(F_SkeletonSkinGet) {
    (void)argc, (void)args;
    CSkeletonInstance* s = SkeletonOf(self);
    SetText(result, s ? s->GetSkinName() : "");
}

SKELETON_ROUTINE(F_SkeletonAttachmentGet) {
    CSkeletonInstance* s = SkeletonOf(self);
    SetText(result, s ? s->GetAttachment(ArgText(argc, args, 0)) : std::string());
}

const zskel::SSlot* SlotOf(CSkeletonInstance* s, const char* name) {
    const int index = s ? s->m_data->FindSlot(name ? name : "") : -1;
    return index < 0 ? nullptr : &s->m_skeleton.Slots()[static_cast<std::size_t>(index)];
}

std::uint32_t Byte(float channel) {
    return static_cast<std::uint32_t>(std::fmin(1.0f, std::fmax(0.0f, channel)) * 255.0f);
}

SKELETON_ROUTINE(F_SkeletonSlotColourGet) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const zskel::SSlot* slot = SlotOf(s, ArgText(argc, args, 0));
    if (!slot) {
        SetNumber(result, 4294967295.0);
        return;
    }
    const zskel::SColour& c = slot->colour;
    SetNumber(result, static_cast<double>(0xFF000000u | Byte(c.b) << 16 | Byte(c.g) << 8 | Byte(c.r)));
}

SKELETON_ROUTINE(F_SkeletonSlotColourSet) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    if (auto* slot = const_cast<zskel::SSlot*>(SlotOf(s, ArgText(argc, args, 0)))) {
        const auto colour = static_cast<std::uint32_t>(ArgInt(argc, args, 1));
        slot->colour.r = static_cast<float>(colour & 0xFF) / 255.0f;
        slot->colour.g = static_cast<float>(colour >> 8 & 0xFF) / 255.0f;
        slot->colour.b = static_cast<float>(colour >> 16 & 0xFF) / 255.0f;
        slot->colour.a = ArgFloat(argc, args, 2);
    }
    SetNumber(result, 1);
}

SKELETON_ROUTINE(F_SkeletonSlotAlphaGet) {
    SetNumber(result, -1);
    CSkeletonInstance* s = SkeletonOf(self);
    if (!s) return;
    const zskel::SSlot* slot = SlotOf(s, ArgText(argc, args, 0));
    SetNumber(result, slot ? slot->colour.a : 1.0);
}

SKELETON_ROUTINE(F_SkeletonCollisionDrawSet) {
    SetNumber(result, -1);
    if (CSkeletonInstance* s = SkeletonOf(self)) {
        s->m_drawCollision = ArgBool(argc, args, 0);
        SetNumber(result, 1);
    }
}

// The skeleton data of the sprite argument, or null after raising message.
const zskel::SSkeletonData* SkeletonDataOf(std::int32_t argc, RValue* args, const char* message) {
    const CSprite* sprite = Sprite_Data(ArgInt(argc, args, 0));
    if (!sprite || sprite->m_kind != eSpriteKind_Skeleton || !sprite->m_skeleton || !sprite->m_skeleton->IsValid()) {
        Error_Raise("%s", message);
        return nullptr;
    }
    return &sprite->m_skeleton->m_data;
}

template <typename Names>
void ListNames(RValue& result, std::int32_t argc, RValue* args, const char* message, Names&& names) {
    SetNumber(result, -1);
    const zskel::SSkeletonData* data = SkeletonDataOf(argc, args, message);
    if (!data) return;
    CDS_List* list = DS_GetListOrError(ArgInt(argc, args, 1));
    if (!list) return;
    names(*data, [&](const std::string& name) {
        RValue v = RValue_Undefined();
        SetText(v, name);
        list->Add(&v);
        RValue_MakeUndefined(&v);
    });
}

SKELETON_ROUTINE(F_SkeletonAnimationList) {
    ListNames(result, argc, args, "skeleton_animation_list: Sprite is not a Skeleton", [](const auto& d, auto add) {
        for (const auto& a : d.animations) add(a->name);
    });
}

SKELETON_ROUTINE(F_SkeletonSkinList) {
    ListNames(result, argc, args, "skeleton_skin_list: Sprite is not a Skeleton", [](const auto& d, auto add) {
        for (const auto& s : d.skins) add(s->name);
    });
}

SKELETON_ROUTINE(F_SkeletonBoneList) {
    ListNames(result, argc, args, "skeleton_bone_list: Sprite is not a Skeleton", [](const auto& d, auto add) {
        for (const auto& b : d.bones) add(b.name);
    });
}

SKELETON_ROUTINE(F_SkeletonSlotList) {
    ListNames(result, argc, args, "skeleton_slot_list: Sprite is not a Skeleton", [](const auto& d, auto add) {
        for (const auto& s : d.slots) add(s.name);
    });
}

// Poses the calling instance's skeleton and brings its bounds up to date.
CSkeletonInstance* BoundsOf(CInstance* self) {
    CSkeletonInstance* s = SkeletonOf(self);
    if (s)
        s->Update(self->i_imageindex, self->i_x, self->i_y, self->i_imagescalex, self->i_imagescaley,
                  self->i_imageangle, Sprite_Data(self->i_spriteindex), self);
    return s;
}

SKELETON_ROUTINE(F_SkeletonGetNumBounds) {
    (void)argc, (void)args;
    CSkeletonInstance* s = BoundsOf(self);
    SetNumber(result, s ? static_cast<double>(s->m_bounds.polygons.size()) : 0.0);
}

SKELETON_ROUTINE(F_SkeletonGetMinmax) {
    (void)argc, (void)args;
    CSkeletonInstance* s = BoundsOf(self);
    if (!s || s->m_bounds.polygons.empty()) {
        SetNumbers(result, {0, 0, 0, 0});
        return;
    }
    const zskel::SBounds& b = s->m_bounds;
    SetNumbers(result, {b.minX, b.minY, b.maxX, b.maxY});
}

SKELETON_ROUTINE(F_SkeletonGetBounds) {
    CSkeletonInstance* s = BoundsOf(self);
    const int n = ArgInt(argc, args, 0);
    SetNumbers(result, {0});
    if (!s || n < 0 || n >= static_cast<int>(s->m_bounds.polygons.size())) {
        RValue name = RValue_Undefined();
        SetText(name, "");
        Append(result, name, 1);
        RValue_MakeUndefined(&name);
        return;
    }
    const auto& polygon = s->m_bounds.polygons[static_cast<std::size_t>(n)];
    const auto k = static_cast<std::int32_t>(polygon.vertices.size() / 2);
    Append(result, RValue_Number(k), 0);
    RValue name = RValue_Undefined();
    SetText(name, polygon.box->name);
    Append(result, name, 1);
    RValue_MakeUndefined(&name);
    for (std::int32_t i = 0; i < k * 2; ++i) Append(result, RValue_Number(polygon.vertices[static_cast<std::size_t>(i)]), 2 + i);
}

struct SSkeletonBuiltin {
    const char* name;
    TRoutine routine;  // null: not available yet
    int argc;
};

// In their registration order.
const SSkeletonBuiltin kSkeletonBuiltins[] = {
    {"draw_enable_drawevent", nullptr, 1},
    {"draw_enable_swf_aa", nullptr, 1},
    {"draw_set_swf_aa_level", nullptr, 1},
    {"draw_get_swf_aa_level", nullptr, 0},
    {"draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendmodes, 1},
    {"draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendmodes, 0},
    {"skeleton_animation_set", F_SkeletonAnimationSet, 1},
    {"skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2},
    {"skeleton_animation_get", F_SkeletonAnimationGet, 0},
    {"skeleton_animation_get_ext", F_SkeletonAnimationGet, 1},
    {"skeleton_animation_clear", F_SkeletonAnimationClear, 1},
    {"skeleton_animation_mix", F_SkeletonAnimationMix, 3},
    {"skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1},
    {"skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2},
    {"skeleton_animation_get_position", F_SkeletonAnimationGetPosition, 1},
    {"skeleton_animation_set_position", F_SkeletonAnimationSetPosition, 2},
    {"skeleton_animation_is_looping", F_SkeletonAnimationIsLooping, 1},
    {"skeleton_animation_is_finished", F_SkeletonAnimationIsFinished, 1},
    {"skeleton_animation_get_duration", F_SkeletonAnimationGetDuration, 1},
    {"skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1},
    {"skeleton_animation_get_event_frames", nullptr, 2},
    {"skeleton_skin_set", nullptr, 2},
    {"skeleton_skin_get", F_SkeletonSkinGet, 2},
    {"skeleton_skin_create", nullptr, 2},
    {"skeleton_attachment_get", F_SkeletonAttachmentGet, 2},
    {"skeleton_attachment_set", nullptr, 2},
    {"skeleton_attachment_create", nullptr, 8},
    {"skeleton_attachment_create_colour", nullptr, 10},
    {"skeleton_attachment_create_color", nullptr, 10},
    {"skeleton_bone_data_get", nullptr, 2},
    {"skeleton_bone_data_set", nullptr, 2},
    {"skeleton_bone_state_get", nullptr, 2},
    {"skeleton_bone_state_set", nullptr, 2},
    {"skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_color_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_color_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1},
    {"skeleton_collision_draw_set", F_SkeletonCollisionDrawSet, 1},
    {"skeleton_find_slot", nullptr, 3},
    {"skeleton_slot_data_instance", nullptr, 1},
    {"skeleton_animation_list", F_SkeletonAnimationList, 2},
    {"skeleton_skin_list", F_SkeletonSkinList, 2},
    {"skeleton_bone_list", F_SkeletonBoneList, 2},
    {"skeleton_slot_list", F_SkeletonSlotList, 2},
    {"skeleton_slot_data", nullptr, 2},
    {"skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0},
    {"skeleton_get_minmax", F_SkeletonGetMinmax, 0},
    {"skeleton_get_bounds", F_SkeletonGetBounds, 1},
    {"draw_skeleton", nullptr, 11},
    {"draw_skeleton_time", nullptr, 11},
    {"draw_skeleton_collision", nullptr, 9},
    {"draw_skeleton_instance", nullptr, 4},
};

}  // namespace

void SkeletonFunctions_Register() {
    for (const SSkeletonBuiltin& b : kSkeletonBuiltins) {
        if (b.routine)
            Function_Add(b.name, b.routine, b.argc, true);
        else
            Function_AddUnavailable(b.name, b.argc);
    }
}
