#include "zarnith/library/platform_stubs.h"

#include "zarnith/foundation/console.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/function_registry.h"

namespace {

void Stub_Windows8(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Console_Main().Output("Windows8 functionality not supported\n");
    result = RValue_Number(0);
}

void Stub_UWP(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Console_Main().Output("Windows UWP functionality not supported\n");
    result = RValue_Number(0);
}

struct SStubName {
    const char* name;
    int argc;
};

constexpr SStubName kWindows8[] = {
    {"win8_livetile_tile_notification", 4}, {"win8_livetile_tile_clear", 0},
    {"win8_livetile_badge_notification", 1}, {"win8_livetile_badge_clear", 0},
    {"win8_livetile_queue_enable", 1}, {"win8_appbar_enable", 1}, {"win8_appbar_add_element", 6},
    {"win8_appbar_remove_element", 1}, {"win8_share_image", 3}, {"win8_share_screenshot", 2},
    {"win8_share_file", 3}, {"win8_share_url", 3}, {"win8_share_text", 3}, {"win8_settingscharm_add_entry", 2},
    {"win8_settingscharm_add_html_entry", 3}, {"win8_settingscharm_add_xaml_entry", 4},
    {"win8_settingscharm_set_xaml_property", 4}, {"win8_settingscharm_get_xaml_property", 3},
    {"win8_settingscharm_remove_entry", 1}, {"win8_search_enable", 1}, {"win8_search_disable", 0},
    {"win8_search_add_suggestions", 1}, {"win8_device_touchscreen_available", 0}, {"win8_secondarytile_pin", 8},
    {"win8_secondarytile_delete", 1}, {"win8_secondarytile_badge_notification", 2},
    {"win8_livetile_notification_begin", 1}, {"win8_livetile_notification_secondary_begin", 2},
    {"win8_livetile_notification_expiry", 1}, {"win8_livetile_notification_tag", 1},
    {"win8_livetile_notification_text_add", 1}, {"win8_livetile_notification_image_add", 1},
    {"win8_livetile_notification_end", 0},
};

constexpr SStubName kUWP[] = {
    {"uwp_livetile_tile_clear", 0}, {"uwp_livetile_badge_notification", 1}, {"uwp_livetile_badge_clear", 0},
    {"uwp_livetile_queue_enable", 1}, {"uwp_secondarytile_pin", 8}, {"uwp_secondarytile_delete", 1},
    {"uwp_secondarytile_badge_notification", 2}, {"uwp_secondarytile_tile_clear", 1},
    {"uwp_secondarytile_badge_clear", 1}, {"uwp_livetile_notification_begin", 1},
    {"uwp_livetile_notification_secondary_begin", 2}, {"uwp_livetile_notification_expiry", 1},
    {"uwp_livetile_notification_tag", 1}, {"uwp_livetile_notification_text_add", 1},
    {"uwp_livetile_notification_image_add", 1}, {"uwp_livetile_notification_end", 0},
    {"uwp_livetile_notification_template_add", 1}, {"uwp_appbar_enable", 1}, {"uwp_appbar_add_element", 7},
    {"uwp_appbar_remove_element", 1}, {"uwp_device_touchscreen_available", 0},
};

}  // namespace

void Win8Stubs_InitFunctions() {
    for (const SStubName& stub : kWindows8) Function_Add(stub.name, Stub_Windows8, stub.argc, false);
    for (const SStubName& stub : kUWP) Function_Add(stub.name, Stub_UWP, stub.argc, false);
}
