// The named constants a project may write where a number goes, and the builtin names it may call.
// Each value is one the runtime itself uses: event numbers from its event header, key codes as its
// window layer gives them (Windows virtual-key codes), mouse buttons and event subtypes as its
// input passes number them, colours in its 0xBBGGRR form, text alignments as the draw state
// stores them, particle shapes, emitter regions, blend modes and effect kinds as the particle
// system, the draw state and the effects number them.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zarnith/databuild/databuild.h"
#include "zarnith/databuild/project_names.h"
#include "zarnith/objects/event.h"
#ifdef DATABUILD_HAVE_BUILTIN_NAMES
#include "builtin_names.h"
#endif

namespace databuild {
namespace {

// Each group is a heading of docs/constants.md, with where its names go.
struct SConstantGroup {
    const char* title;
    const char* use;
};
const SConstantGroup kEventTypes = {"Event types", "the TYPE of an `event` line, and \"event_perform\""};
const SConstantGroup kEventSubtypes = {"Event subtypes",
                                       "the SUBTYPE of an `event` line of their type (Step, Draw, Other, Mouse)"};
const SConstantGroup kKeys = {"Keys", "\"keyboard_check\" and the other key functions, the SUBTYPE of key events; "
                                      "letters and digits have no names: 'A' is 65, '1' is 49"};
const SConstantGroup kMouseButtons = {"Mouse buttons", "\"mouse_check_button\" and the other button functions"};
const SConstantGroup kColours = {"Colours", "\"draw_set_colour\" and every colour argument, as 0xBBGGRR (most are "
                                            "above 32767: push them with `push.i`)"};
const SConstantGroup kAlignments = {"Text alignment", "\"draw_set_halign\", \"draw_set_valign\""};
const SConstantGroup kParticleShapes = {"Particle shapes", "\"part_type_shape\""};
const SConstantGroup kEmitterShapes = {"Emitter region shapes", "the shape of \"part_emitter_region\""};
const SConstantGroup kDistributions = {"Emitter distributions", "the distribution of \"part_emitter_region\""};
const SConstantGroup kBlendModes = {"Blend modes", "\"gpu_set_blendmode\" and what \"gpu_get_blendmode\" returns"};
const SConstantGroup kEffects = {"Effect kinds", "the kind of \"effect_create_above\" and \"effect_create_below\""};

std::vector<SNamedConstant> MakeTable() {
    std::vector<SNamedConstant> t;
    auto add = [&t](const SConstantGroup& group, std::initializer_list<std::pair<const char*, long long>> names) {
        for (const auto& [name, value] : names) t.push_back({name, value, group.title, group.use});
    };
    auto numbered = [&t](const SConstantGroup& group, const std::string& prefix, int count, long long first, int from) {
        for (int i = 0; i < count; ++i) t.push_back({prefix + std::to_string(from + i), first + i, group.title, group.use});
    };
    add(kEventTypes, {{"ev_create", eEvent_Create}, {"ev_destroy", eEvent_Destroy}, {"ev_alarm", eEvent_Alarm},
                      {"ev_step", eEvent_Step}, {"ev_collision", eEvent_Collision}, {"ev_keyboard", eEvent_Keyboard},
                      {"ev_mouse", eEvent_Mouse}, {"ev_other", eEvent_Other}, {"ev_draw", eEvent_Draw},
                      {"ev_keypress", eEvent_KeyPress}, {"ev_keyrelease", eEvent_KeyRelease},
                      {"ev_cleanup", eEvent_CleanUp}, {"ev_gesture", eEvent_Gesture},
                      {"ev_pre_create", eEvent_PreCreate}});
    add(kEventSubtypes,
        {// Step.
         {"ev_step_normal", eStep_Normal}, {"ev_step_begin", eStep_Begin}, {"ev_step_end", eStep_End},
         // Draw.
         {"ev_draw_normal", eDraw_Normal}, {"ev_gui", eDraw_GUI}, {"ev_draw_begin", eDraw_Begin},
         {"ev_draw_end", eDraw_End}, {"ev_gui_begin", eDraw_GUIBegin}, {"ev_gui_end", eDraw_GUIEnd},
         {"ev_draw_pre", eDraw_Pre}, {"ev_draw_post", eDraw_Post},
         // Other.
         {"ev_outside", eOther_OutsideRoom}, {"ev_boundary", eOther_IntersectBoundary},
         {"ev_game_start", eOther_GameStart}, {"ev_game_end", eOther_GameEnd}, {"ev_room_start", eOther_RoomStart},
         {"ev_room_end", eOther_RoomEnd}, {"ev_no_more_lives", eOther_NoMoreLives},
         {"ev_animation_end", eOther_AnimationEnd}, {"ev_end_of_path", eOther_EndOfPath},
         {"ev_no_more_health", eOther_NoMoreHealth}, {"ev_close_button", eOther_CloseButton}});
    numbered(kEventSubtypes, "ev_user", 16, eOther_User0, 0);
    // Mouse: buttons 1 to 3 held, pressed and released over the instance.
    add(kEventSubtypes, {{"ev_left_button", 0}, {"ev_right_button", 1}, {"ev_middle_button", 2}, {"ev_no_button", 3},
                         {"ev_left_press", 4}, {"ev_right_press", 5}, {"ev_middle_press", 6},
                         {"ev_left_release", 7}, {"ev_right_release", 8}, {"ev_middle_release", 9},
                         {"ev_mouse_enter", 10}, {"ev_mouse_leave", 11}});
    add(kKeys, {{"vk_nokey", 0}, {"vk_anykey", 1}, {"vk_backspace", 0x08}, {"vk_tab", 0x09}, {"vk_enter", 0x0D},
                {"vk_shift", 0x10}, {"vk_control", 0x11}, {"vk_alt", 0x12}, {"vk_pause", 0x13}, {"vk_escape", 0x1B},
                {"vk_space", 0x20}, {"vk_pageup", 0x21}, {"vk_pagedown", 0x22}, {"vk_end", 0x23}, {"vk_home", 0x24},
                {"vk_left", 0x25}, {"vk_up", 0x26}, {"vk_right", 0x27}, {"vk_down", 0x28},
                {"vk_printscreen", 0x2C}, {"vk_insert", 0x2D}, {"vk_delete", 0x2E}, {"vk_multiply", 0x6A},
                {"vk_add", 0x6B}, {"vk_subtract", 0x6D}, {"vk_decimal", 0x6E}, {"vk_divide", 0x6F},
                {"vk_lshift", 0xA0}, {"vk_rshift", 0xA1}, {"vk_lcontrol", 0xA2}, {"vk_rcontrol", 0xA3},
                {"vk_lalt", 0xA4}, {"vk_ralt", 0xA5}});
    numbered(kKeys, "vk_numpad", 10, 0x60, 0);
    numbered(kKeys, "vk_f", 12, 0x70, 1);
    add(kMouseButtons, {{"mb_none", 0}, {"mb_left", 1}, {"mb_right", 2}, {"mb_middle", 3}});
    add(kColours, {{"c_black", 0x000000}, {"c_white", 0xFFFFFF}, {"c_red", 0x0000FF}, {"c_lime", 0x00FF00},
                   {"c_blue", 0xFF0000}, {"c_yellow", 0x00FFFF}, {"c_aqua", 0xFFFF00}, {"c_fuchsia", 0xFF00FF},
                   {"c_gray", 0x808080}, {"c_silver", 0xC0C0C0}, {"c_maroon", 0x000080}, {"c_green", 0x008000},
                   {"c_navy", 0x800000}, {"c_olive", 0x008080}, {"c_purple", 0x800080}, {"c_teal", 0x808000}});
    add(kAlignments,
        {{"fa_left", 0}, {"fa_center", 1}, {"fa_right", 2}, {"fa_top", 0}, {"fa_middle", 1}, {"fa_bottom", 2}});
    // The built-in particle shapes in the order the particle drawing makes their textures (also
    // the names of the embedded images that replace them).
    add(kParticleShapes, {{"pt_shape_pixel", 0}, {"pt_shape_disk", 1}, {"pt_shape_square", 2}, {"pt_shape_line", 3},
                          {"pt_shape_star", 4}, {"pt_shape_circle", 5}, {"pt_shape_ring", 6},
                          {"pt_shape_sphere", 7}, {"pt_shape_flare", 8}, {"pt_shape_spark", 9},
                          {"pt_shape_explosion", 10}, {"pt_shape_cloud", 11}, {"pt_shape_smoke", 12},
                          {"pt_shape_snow", 13}});
    // An emitter's region and how its particles spread over it, as the emitter record keeps them
    // (another shape is a rectangle).
    add(kEmitterShapes,
        {{"ps_shape_rectangle", 0}, {"ps_shape_ellipse", 1}, {"ps_shape_diamond", 2}, {"ps_shape_line", 3}});
    add(kDistributions, {{"ps_distr_linear", 0}, {"ps_distr_gaussian", 1}, {"ps_distr_invgaussian", 2}});
    // The blend modes of the draw state's table (another mode draws as normal).
    add(kBlendModes, {{"bm_normal", 0}, {"bm_add", 1}, {"bm_max", 2}, {"bm_subtract", 3}});
    // The effect recipes, by kind (another kind makes nothing).
    add(kEffects, {{"ef_explosion", 0}, {"ef_ring", 1}, {"ef_ellipse", 2}, {"ef_firework", 3}, {"ef_smoke", 4},
                   {"ef_smokeup", 5}, {"ef_star", 6}, {"ef_spark", 7}, {"ef_flare", 8}, {"ef_cloud", 9},
                   {"ef_rain", 10}, {"ef_snow", 11}});
    return t;
}

}  // namespace

const std::vector<SNamedConstant>& Constants() {
    static const std::vector<SNamedConstant> table = MakeTable();
    return table;
}

bool FindConstant(const std::string& name, long long* value) {
    for (const SNamedConstant& c : Constants())
        if (c.name == name) {
            *value = c.value;
            return true;
        }
    return false;
}

std::string ConstantsReference() {
    std::string out =
        "# Named constants\n\n"
        "The names the data-file builder takes wherever a number goes: in project.txt and as the\n"
        "operands of assembly's pushes (`push.e pt_shape_disk`). Written by the builder from its own\n"
        "table (tools/databuild/constants.cpp); do not edit it by hand, run\n"
        "`zarnith-databuild --constants docs/constants.md` after changing the table. A test fails while\n"
        "this file is stale. docs/making-a-game.md (section 4) says how names are looked up, assets' included.\n";
    std::string group;
    for (const SNamedConstant& c : Constants()) {
        if (group != c.group) {
            group = c.group;
            out += "\n## " + group + "\n\nWhere they go: " + std::string(c.use) + ".\n\n| Name | Value |\n| --- | --- |\n";
        }
        char value[32];
        std::snprintf(value, sizeof value, c.group == std::string(kColours.title) ? "0x%06llX" : "%lld", c.value);
        out += "| `" + c.name + "` | " + value + " |\n";
    }
    return out;
}

std::vector<std::string> NearBuiltinCalls(const std::string& name) {
    std::vector<std::string> out;
#ifdef DATABUILD_HAVE_BUILTIN_NAMES
    // Near: a few letters apart (one in three at most), as a slip of the fingers leaves a name.
    auto distance = [](const std::string& a, const std::string& b) {
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t up = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
                diagonal = up;
            }
        }
        return row[b.size()];
    };
    std::vector<std::pair<std::size_t, std::size_t>> near;  // distance, index
    for (std::size_t i = 0; i < kBuiltinFunctionNameCount; ++i) {
        const std::string candidate = kBuiltinFunctionNames[i];
        const std::size_t d = distance(name, candidate);
        if (d <= std::max<std::size_t>(1, std::min(name.size(), candidate.size()) / 3)) near.emplace_back(d, i);
    }
    std::stable_sort(near.begin(), near.end());
    for (std::size_t k = 0; k < near.size() && k < 3 && near[k].first == near[0].first; ++k) {
        const std::size_t i = near[k].second;
        if (!kBuiltinFunctionSignatures[i]) {
            out.push_back(kBuiltinFunctionNames[i]);
            continue;
        }
        const std::string signature = kBuiltinFunctionSignatures[i];
        const std::size_t arrow = signature.find("→");
        std::string arguments = signature.substr(0, arrow);
        while (!arguments.empty() && arguments.back() == ' ') arguments.pop_back();
        std::string call = std::string(kBuiltinFunctionNames[i]) + "(" + arguments + ")";
        if (arrow != std::string::npos) call.append(" ").append(signature, arrow);
        out.push_back(std::move(call));
    }
#else
    (void)name;
#endif
    return out;
}

bool IsBuiltinFunction(const std::string& name) {
#ifdef DATABUILD_HAVE_BUILTIN_NAMES
    static const std::set<std::string> names(kBuiltinFunctionNames, kBuiltinFunctionNames + kBuiltinFunctionNameCount);
    return names.count(name) != 0;
#else
    return !name.empty();
#endif
}

}  // namespace databuild
