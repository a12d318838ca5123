// The named constants a project may write where a number goes, and the builtin names it may call. Each value is one the runtime
// itself uses: event numbers from its event header, key codes as its window layer gives them
// (Windows virtual-key codes), mouse buttons and event subtypes as its input passes number them,
// colours in its 0xBBGGRR form, text alignments as the draw state stores them.
#include <algorithm>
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

std::vector<SNamedConstant> MakeTable() {
    std::vector<SNamedConstant> t = {
        // Event types.
        {"ev_create", eEvent_Create}, {"ev_destroy", eEvent_Destroy}, {"ev_alarm", eEvent_Alarm},
        {"ev_step", eEvent_Step}, {"ev_collision", eEvent_Collision}, {"ev_keyboard", eEvent_Keyboard},
        {"ev_mouse", eEvent_Mouse}, {"ev_other", eEvent_Other}, {"ev_draw", eEvent_Draw},
        {"ev_keypress", eEvent_KeyPress}, {"ev_keyrelease", eEvent_KeyRelease}, {"ev_cleanup", eEvent_CleanUp},
        {"ev_gesture", eEvent_Gesture}, {"ev_pre_create", eEvent_PreCreate},
        // Step subtypes.
        {"ev_step_normal", eStep_Normal}, {"ev_step_begin", eStep_Begin}, {"ev_step_end", eStep_End},
        // Draw subtypes.
        {"ev_draw_normal", eDraw_Normal}, {"ev_gui", eDraw_GUI}, {"ev_draw_begin", eDraw_Begin},
        {"ev_draw_end", eDraw_End}, {"ev_gui_begin", eDraw_GUIBegin}, {"ev_gui_end", eDraw_GUIEnd},
        {"ev_draw_pre", eDraw_Pre}, {"ev_draw_post", eDraw_Post},
        // Other subtypes.
        {"ev_outside", eOther_OutsideRoom}, {"ev_boundary", eOther_IntersectBoundary},
        {"ev_game_start", eOther_GameStart}, {"ev_game_end", eOther_GameEnd}, {"ev_room_start", eOther_RoomStart},
        {"ev_room_end", eOther_RoomEnd}, {"ev_no_more_lives", eOther_NoMoreLives},
        {"ev_animation_end", eOther_AnimationEnd}, {"ev_end_of_path", eOther_EndOfPath},
        {"ev_no_more_health", eOther_NoMoreHealth}, {"ev_close_button", eOther_CloseButton},
        // Mouse subtypes: buttons 1 to 3 held, pressed and released over the instance.
        {"ev_left_button", 0}, {"ev_right_button", 1}, {"ev_middle_button", 2}, {"ev_no_button", 3},
        {"ev_left_press", 4}, {"ev_right_press", 5}, {"ev_middle_press", 6},
        {"ev_left_release", 7}, {"ev_right_release", 8}, {"ev_middle_release", 9},
        {"ev_mouse_enter", 10}, {"ev_mouse_leave", 11},
        // Key codes.
        {"vk_nokey", 0}, {"vk_anykey", 1}, {"vk_backspace", 0x08}, {"vk_tab", 0x09}, {"vk_enter", 0x0D},
        {"vk_shift", 0x10}, {"vk_control", 0x11}, {"vk_alt", 0x12}, {"vk_pause", 0x13}, {"vk_escape", 0x1B},
        {"vk_space", 0x20}, {"vk_pageup", 0x21}, {"vk_pagedown", 0x22}, {"vk_end", 0x23}, {"vk_home", 0x24},
        {"vk_left", 0x25}, {"vk_up", 0x26}, {"vk_right", 0x27}, {"vk_down", 0x28}, {"vk_printscreen", 0x2C},
        {"vk_insert", 0x2D}, {"vk_delete", 0x2E}, {"vk_multiply", 0x6A}, {"vk_add", 0x6B},
        {"vk_subtract", 0x6D}, {"vk_decimal", 0x6E}, {"vk_divide", 0x6F}, {"vk_lshift", 0xA0},
        {"vk_rshift", 0xA1}, {"vk_lcontrol", 0xA2}, {"vk_rcontrol", 0xA3}, {"vk_lalt", 0xA4}, {"vk_ralt", 0xA5},
        // Mouse buttons.
        {"mb_none", 0}, {"mb_left", 1}, {"mb_right", 2}, {"mb_middle", 3},
        // Colours, 0xBBGGRR.
        {"c_black", 0x000000}, {"c_white", 0xFFFFFF}, {"c_red", 0x0000FF}, {"c_lime", 0x00FF00},
        {"c_blue", 0xFF0000}, {"c_yellow", 0x00FFFF}, {"c_aqua", 0xFFFF00}, {"c_fuchsia", 0xFF00FF},
        {"c_gray", 0x808080}, {"c_silver", 0xC0C0C0}, {"c_maroon", 0x000080}, {"c_green", 0x008000},
        {"c_navy", 0x800000}, {"c_olive", 0x008080}, {"c_purple", 0x800080}, {"c_teal", 0x808000},
        // Text alignment.
        {"fa_left", 0}, {"fa_center", 1}, {"fa_right", 2}, {"fa_top", 0}, {"fa_middle", 1}, {"fa_bottom", 2},
    };
    for (int i = 0; i < 16; ++i) t.push_back({"ev_user" + std::to_string(i), eOther_User0 + i});
    // Letter and digit keys have no names: their codes are the characters' ('A' is 65).
    for (int i = 0; i < 10; ++i) t.push_back({"vk_numpad" + std::to_string(i), 0x60 + i});
    for (int i = 0; i < 12; ++i) t.push_back({"vk_f" + std::to_string(i + 1), 0x70 + i});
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
