#include "zarnith/graphics/graphics_builtins.h"

#include "builtin_support.h"
#include "zarnith/graphics/shader_builtins.h"
#include "zarnith/sprites/sprite_draw_builtins.h"
#include "zarnith/vm/function_registry.h"

namespace {

struct SUnavailable {
    const char* name;
    int argc;
};

const SUnavailable kSkeletons[] = {
    {"draw_enable_drawevent", 1},
    {"draw_enable_swf_aa", 1},
    {"draw_set_swf_aa_level", 1},
    {"draw_get_swf_aa_level", 0},
    {"draw_enable_skeleton_blendmodes", 1},
    {"draw_get_enable_skeleton_blendmodes", 0},
    {"skeleton_animation_set", 1},
    {"skeleton_animation_set_ext", 2},
    {"skeleton_animation_get", 0},
    {"skeleton_animation_get_ext", 1},
    {"skeleton_animation_clear", 1},
    {"skeleton_animation_mix", 3},
    {"skeleton_animation_get_frame", 1},
    {"skeleton_animation_set_frame", 2},
    {"skeleton_animation_get_position", 1},
    {"skeleton_animation_set_position", 2},
    {"skeleton_animation_is_looping", 1},
    {"skeleton_animation_is_finished", 1},
    {"skeleton_animation_get_duration", 1},
    {"skeleton_animation_get_frames", 1},
    {"skeleton_animation_get_event_frames", 2},
    {"skeleton_skin_set", 2},
    {"skeleton_skin_get", 2},
    {"skeleton_skin_create", 2},
    {"skeleton_attachment_get", 2},
    {"skeleton_attachment_set", 2},
    {"skeleton_attachment_create", 8},
    {"skeleton_attachment_create_colour", 10},
    {"skeleton_attachment_create_color", 10},
    {"skeleton_bone_data_get", 2},
    {"skeleton_bone_data_set", 2},
    {"skeleton_bone_state_get", 2},
    {"skeleton_bone_state_set", 2},
    {"skeleton_slot_colour_get", 1},
    {"skeleton_slot_color_get", 1},
    {"skeleton_slot_colour_set", 3},
    {"skeleton_slot_color_set", 3},
    {"skeleton_slot_alpha_get", 1},
    {"skeleton_collision_draw_set", 1},
    {"skeleton_find_slot", 3},
    {"skeleton_slot_data_instance", 1},
    {"skeleton_animation_list", 2},
    {"skeleton_skin_list", 2},
    {"skeleton_bone_list", 2},
    {"skeleton_slot_list", 2},
    {"skeleton_slot_data", 2},
    {"skeleton_get_num_bounds", 0},
    {"skeleton_get_minmax", 0},
    {"skeleton_get_bounds", 1},
    {"draw_skeleton", 11},
    {"draw_skeleton_time", 11},
    {"draw_skeleton_collision", 9},
    {"draw_skeleton_instance", 4},
};

template <std::size_t N>
void AddUnavailable(const SUnavailable (&table)[N]) {
    for (const SUnavailable& u : table) Function_AddUnavailable(u.name, u.argc);
}

}  // namespace

void GraphicsFunctions_Register(const SGraphicsShellBuiltins& shell) {
    DrawFunctions_Register();
    SpriteDrawFunctions_Register();
    SurfaceFunctions_Register();
    TextureFunctions_Register();
    WindowFunctions_Register(shell);
    FontFunctions_Register();
    TextFunctions_Register();
    ShaderCornerIdFunction_Register();
    AddUnavailable(kSkeletons);
}
