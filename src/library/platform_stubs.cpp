/*
 * Binds the names of functions belonging to platforms and services this target lacks to handlers
 * that do no platform work and hand back a fixed answer. Constant tables pair a name with a
 * handler and a number, and two init functions pass those tables to the function registry; from
 * then on a call by name lands in one of five small handlers. The handlers ignore their inputs and
 * keep no state, so the table a name sits in decides what its caller gets: 0, -1 or a string, with
 * or without a console message. Both init functions must run for the full set of names to be
 * registered.
 */
#include "zarnith/library/platform_stubs.h"

#include "zarnith/foundation/console.h"
#include "zarnith/library/platform_builtins.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"

namespace {

// Shared handler for the whole kWindows8 table. The parameters are left unnamed because the answer
// doesn't depend on them: a call with eight arguments and a call with none take the same path. The
// signature still has to match the handler type that SFunctionRow stores, so a parameter can't be
// dropped even though none but result is used. It must also stay above the table, which takes its
// address.
void Stub_Windows8(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The text can't say which function was called, because one handler serves many names and
    // doesn't receive the name. There is also no "already reported" flag, so the message repeats:
    // a program that calls win8_livetile_queue_enable 60 times sends this text 60 times.
    Console_Main().Output("Windows8 functionality not supported\n");
    // The function returns void, so result is the sole way an answer gets back. Without this
    // assignment the caller would be left with whatever the RValue held before the call. A numeric
    // 0 is given even for names that sound like queries, so win8_device_touchscreen_available
    // answers 0 here, the same as win8_share_url.
    result = RValue_Number(0);
}

// Counterpart of Stub_Windows8 for the kUWP table, kept as a separate function so the console text
// can tell the two families apart. A row pointing at the wrong one of the two would still answer
// 0, and the mistake would show up just in the message.
void Stub_UWP(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Printed before the answer is set, on each call, with no dependence on the arguments. The
    // string brings its own line break, as the one in Stub_Windows8 does, so keep it when editing
    // the text, or the next console output may continue on the same line.
    Console_Main().Output("Windows UWP functionality not supported\n");
    // This 0 holds for the uwp_ names in kUWP, but not for the whole prefix. Six others, such as
    // uwp_is_suspending and uwp_check_privilege, are rows of kMinusOneStubs and answer -1 without
    // a message. So uwp_appbar_enable gives 0 plus a console line, while uwp_suspend gives -1 in
    // silence. Check which table a name is in before relying on its answer.
    result = RValue_Number(0);
}

// Each row gives the registered name, the handler and a number that goes to the registry with it;
// Stub_Windows8 never looks at that number. The names are plain strings matched by nothing in the
// compiler, so a typing slip here still builds and simply registers a different name. Being
// constexpr, the table is complete before any code runs, so Win8Stubs_InitFunctions can be called
// at any point without depending on the order in which other globals are initialised.
constexpr SFunctionRow kWindows8[] = {
    {"win8_livetile_tile_notification", Stub_Windows8, 4}, {"win8_livetile_tile_clear", Stub_Windows8, 0},
    {"win8_livetile_badge_notification", Stub_Windows8, 1}, {"win8_livetile_badge_clear", Stub_Windows8, 0},
    {"win8_livetile_queue_enable", Stub_Windows8, 1}, {"win8_appbar_enable", Stub_Windows8, 1}, {"win8_appbar_add_element", Stub_Windows8, 6},
    {"win8_appbar_remove_element", Stub_Windows8, 1}, {"win8_share_image", Stub_Windows8, 3}, {"win8_share_screenshot", Stub_Windows8, 2},
    {"win8_share_file", Stub_Windows8, 3}, {"win8_share_url", Stub_Windows8, 3}, {"win8_share_text", Stub_Windows8, 3}, {"win8_settingscharm_add_entry", Stub_Windows8, 2},
    {"win8_settingscharm_add_html_entry", Stub_Windows8, 3}, {"win8_settingscharm_add_xaml_entry", Stub_Windows8, 4},
    {"win8_settingscharm_set_xaml_property", Stub_Windows8, 4}, {"win8_settingscharm_get_xaml_property", Stub_Windows8, 3},
    {"win8_settingscharm_remove_entry", Stub_Windows8, 1}, {"win8_search_enable", Stub_Windows8, 1}, {"win8_search_disable", Stub_Windows8, 0},
    {"win8_search_add_suggestions", Stub_Windows8, 1}, {"win8_device_touchscreen_available", Stub_Windows8, 0}, {"win8_secondarytile_pin", Stub_Windows8, 8},
    {"win8_secondarytile_delete", Stub_Windows8, 1}, {"win8_secondarytile_badge_notification", Stub_Windows8, 2},
    {"win8_livetile_notification_begin", Stub_Windows8, 1}, {"win8_livetile_notification_secondary_begin", Stub_Windows8, 2},
    {"win8_livetile_notification_expiry", Stub_Windows8, 1}, {"win8_livetile_notification_tag", Stub_Windows8, 1},
    {"win8_livetile_notification_text_add", Stub_Windows8, 1}, {"win8_livetile_notification_image_add", Stub_Windows8, 1},
    {"win8_livetile_notification_end", Stub_Windows8, 0},
};

// This is not a copy of kWindows8 with another prefix, so a change to one table can't be carried
// over blindly. The share, search and settingscharm names have no counterpart here, while
// uwp_secondarytile_tile_clear, uwp_secondarytile_badge_clear and
// uwp_livetile_notification_template_add have none there. Shared endings can differ too:
// appbar_add_element carries 7 in this table and 6 in the other. The remaining uwp_ names live in
// kMinusOneStubs; adding one of them here as well would register the same name from two tables
// with two different answers.
constexpr SFunctionRow kUWP[] = {
    {"uwp_livetile_tile_clear", Stub_UWP, 0}, {"uwp_livetile_badge_notification", Stub_UWP, 1}, {"uwp_livetile_badge_clear", Stub_UWP, 0},
    {"uwp_livetile_queue_enable", Stub_UWP, 1}, {"uwp_secondarytile_pin", Stub_UWP, 8}, {"uwp_secondarytile_delete", Stub_UWP, 1},
    {"uwp_secondarytile_badge_notification", Stub_UWP, 2}, {"uwp_secondarytile_tile_clear", Stub_UWP, 1},
    {"uwp_secondarytile_badge_clear", Stub_UWP, 1}, {"uwp_livetile_notification_begin", Stub_UWP, 1},
    {"uwp_livetile_notification_secondary_begin", Stub_UWP, 2}, {"uwp_livetile_notification_expiry", Stub_UWP, 1},
    {"uwp_livetile_notification_tag", Stub_UWP, 1}, {"uwp_livetile_notification_text_add", Stub_UWP, 1},
    {"uwp_livetile_notification_image_add", Stub_UWP, 1}, {"uwp_livetile_notification_end", Stub_UWP, 0},
    {"uwp_livetile_notification_template_add", Stub_UWP, 1}, {"uwp_appbar_enable", Stub_UWP, 1}, {"uwp_appbar_add_element", Stub_UWP, 7},
    {"uwp_appbar_remove_element", Stub_UWP, 1}, {"uwp_device_touchscreen_available", Stub_UWP, 0},
};

// Services of phones and stores this target lacks: answered 0.
const SFunctionRow kZeroStubs[] = {
    // push_
    {"push_local_notification", Stub_ReturnZero, 4}, {"push_get_first_local_notification", Stub_ReturnZero, 1},
    {"push_get_next_local_notification", Stub_ReturnZero, 1}, {"push_cancel_local_notification", Stub_ReturnZero, 1},
    {"push_get_application_badge_number", Stub_ReturnZero, 0}, {"push_set_application_badge_number", Stub_ReturnZero, 1},
    // achievement_
    {"achievement_available", Stub_ReturnZero, 0}, {"achievement_post_score", Stub_ReturnZero, 2}, {"achievement_post", Stub_ReturnZero, 2},
    {"achievement_increment", Stub_ReturnZero, 2}, {"achievement_event", Stub_ReturnZero, 1}, {"achievement_login", Stub_ReturnZero, 0}, {"achievement_logout", Stub_ReturnZero, 0},
    {"achievement_reset", Stub_ReturnZero, 0}, {"achievement_show_achievements", Stub_ReturnZero, 0}, {"achievement_show", Stub_ReturnZero, 2},
    {"achievement_show_leaderboards", Stub_ReturnZero, 0}, {"achievement_load_friends", Stub_ReturnZero, 0}, {"achievement_load_leaderboard", Stub_ReturnZero, 4},
    {"achievement_get_pic", Stub_ReturnZero, 1}, {"achievement_get_info", Stub_ReturnZero, 1}, {"achievement_load_progress", Stub_ReturnZero, 0},
    {"achievement_send_challenge", Stub_ReturnZero, 5}, {"achievement_get_challenges", Stub_ReturnZero, 0},
    {"achievement_show_challenge_notifications", Stub_ReturnZero, 3}, {"achievement_login_status", Stub_ReturnZero, 0},
    // clickable_
    {"clickable_add", Stub_ReturnZero, 6}, {"clickable_add_ext", Stub_ReturnZero, 8}, {"clickable_change", Stub_ReturnZero, 4}, {"clickable_change_ext", Stub_ReturnZero, 5},
    {"clickable_delete", Stub_ReturnZero, 1}, {"clickable_exists", Stub_ReturnZero, 1}, {"clickable_set_style", Stub_ReturnZero, 2},
    // winphone_
    {"winphone_tile_title", Stub_ReturnZero, 1}, {"winphone_tile_count", Stub_ReturnZero, 1}, {"winphone_tile_back_title", Stub_ReturnZero, 1},
    {"winphone_tile_back_content", Stub_ReturnZero, 1}, {"winphone_tile_back_content_wide", Stub_ReturnZero, 1}, {"winphone_tile_front_image", Stub_ReturnZero, 1},
    {"winphone_tile_front_image_small", Stub_ReturnZero, 1}, {"winphone_tile_front_image_wide", Stub_ReturnZero, 1}, {"winphone_tile_back_image", Stub_ReturnZero, 1},
    {"winphone_tile_back_image_wide", Stub_ReturnZero, 1}, {"winphone_tile_background_color", Stub_ReturnZero, 1},
    {"winphone_tile_background_colour", Stub_ReturnZero, 1}, {"winphone_tile_icon_image", Stub_ReturnZero, 1}, {"winphone_tile_small_icon_image", Stub_ReturnZero, 1},
    {"winphone_tile_wide_content", Stub_ReturnZero, 2}, {"winphone_tile_cycle_images", Stub_ReturnZero, -1},
    {"winphone_tile_small_background_image", Stub_ReturnZero, 1},
    // extension_
    {"extension_stubfunc_real", Stub_ReturnZero, 0},
};

// Consoles, their online services and the portal's recording: answered -1.
const SFunctionRow kMinusOneStubs[] = {
    // ps4_
    {"ps4_share_screenshot_enable", Stub_ReturnMinusOne, 1}, {"ps4_share_video_enable", Stub_ReturnMinusOne, 1}, {"ps4_touchpad_mouse_enable", Stub_ReturnMinusOne, 1},
    {"ps4_gamepad_reset_color", Stub_ReturnMinusOne, 1}, {"ps4_gamepad_reset_colour", Stub_ReturnMinusOne, 1},
    // xboxone_
    {"xboxone_get_user_count", Stub_ReturnMinusOne, 0}, {"xboxone_get_user", Stub_ReturnMinusOne, 1}, {"xboxone_get_activating_user", Stub_ReturnMinusOne, 1},
    {"xboxone_user_is_active", Stub_ReturnMinusOne, 1}, {"xboxone_user_is_guest", Stub_ReturnMinusOne, 1}, {"xboxone_user_is_signed_in", Stub_ReturnMinusOne, 1},
    {"xboxone_user_is_remote", Stub_ReturnMinusOne, 1}, {"xboxone_gamedisplayname_for_user", Stub_ReturnMinusOne, 1}, {"xboxone_appdisplayname_for_user", Stub_ReturnMinusOne, 1},
    {"xboxone_user_id_for_user", Stub_ReturnMinusOne, 1}, {"xboxone_agegroup_for_user", Stub_ReturnMinusOne, 1}, {"xboxone_gamerscore_for_user", Stub_ReturnMinusOne, 1},
    {"xboxone_reputation_for_user", Stub_ReturnMinusOne, 1}, {"xboxone_user_for_pad", Stub_ReturnMinusOne, 1}, {"xboxone_pad_count_for_user", Stub_ReturnMinusOne, 1},
    {"xboxone_pad_for_user", Stub_ReturnMinusOne, 2}, {"xboxone_sponsor_for_user", Stub_ReturnMinusOne, 2}, {"xboxone_show_account_picker", Stub_ReturnMinusOne, 2},
    {"xboxone_sprite_add_from_gamerpicture", Stub_ReturnMinusOne, 4}, {"xboxone_show_profile_card_for_user", Stub_ReturnMinusOne, 2},
    {"xboxone_verify_string_async", Stub_ReturnMinusOne, 2}, {"xboxone_generate_player_session_id", Stub_ReturnMinusOne, 0},
    {"xboxone_set_savedata_user", Stub_ReturnMinusOne, 1}, {"xboxone_get_savedata_user", Stub_ReturnMinusOne, 0}, {"xboxone_get_file_error", Stub_ReturnMinusOne, 0},
    {"xboxone_was_terminated", Stub_ReturnMinusOne, 0}, {"xboxone_is_suspending", Stub_ReturnMinusOne, 0}, {"xboxone_is_constrained", Stub_ReturnMinusOne, 0},
    {"xboxone_suspend", Stub_ReturnMinusOne, 0}, {"xboxone_show_help", Stub_ReturnMinusOne, 1}, {"xboxone_check_privilege", Stub_ReturnMinusOne, 3}, {"xboxone_fire_event", Stub_ReturnMinusOne, -1},
    {"xboxone_get_stats_for_user", Stub_ReturnMinusOne, -1}, {"xboxone_stats_setup", Stub_ReturnMinusOne, 2}, {"xboxone_stats_set_stat_real", Stub_ReturnMinusOne, 3},
    {"xboxone_stats_set_stat_int", Stub_ReturnMinusOne, 3}, {"xboxone_stats_set_stat_string", Stub_ReturnMinusOne, 3}, {"xboxone_stats_delete_stat", Stub_ReturnMinusOne, 2},
    {"xboxone_stats_get_stat", Stub_ReturnMinusOne, 2}, {"xboxone_stats_get_stat_names", Stub_ReturnMinusOne, 1}, {"xboxone_stats_add_user", Stub_ReturnMinusOne, 1},
    {"xboxone_stats_remove_user", Stub_ReturnMinusOne, 1}, {"xboxone_stats_flush_user", Stub_ReturnMinusOne, 2}, {"xboxone_stats_get_leaderboard", Stub_ReturnMinusOne, 6},
    {"xboxone_stats_get_social_leaderboard", Stub_ReturnMinusOne, 7}, {"xboxone_achievements_set_progress", Stub_ReturnMinusOne, 3},
    {"xboxone_get_achievement", Stub_ReturnMinusOne, 2}, {"xboxone_set_rich_presence", Stub_ReturnMinusOne, 3}, {"xboxone_update_recent_players", Stub_ReturnMinusOne, 2},
    {"xboxone_matchmaking_create", Stub_ReturnMinusOne, 4}, {"xboxone_matchmaking_find", Stub_ReturnMinusOne, 3}, {"xboxone_matchmaking_start", Stub_ReturnMinusOne, 1},
    {"xboxone_matchmaking_stop", Stub_ReturnMinusOne, 1}, {"xboxone_matchmaking_session_get_users", Stub_ReturnMinusOne, 1},
    {"xboxone_matchmaking_session_leave", Stub_ReturnMinusOne, 1}, {"xboxone_matchmaking_send_invites", Stub_ReturnMinusOne, 3},
    {"xboxone_matchmaking_set_joinable_session", Stub_ReturnMinusOne, 2}, {"xboxone_matchmaking_join_invite", Stub_ReturnMinusOne, 4},
    {"xboxone_matchmaking_join_session", Stub_ReturnMinusOne, 3}, {"xboxone_matchmaking_set_find_timeout", Stub_ReturnMinusOne, 1},
    {"xboxone_chat_add_user_to_channel", Stub_ReturnMinusOne, 2}, {"xboxone_chat_remove_user_from_channel", Stub_ReturnMinusOne, 2},
    {"xboxone_chat_set_muted", Stub_ReturnMinusOne, 2}, {"xboxone_chat_get_muted", Stub_ReturnMinusOne, 1}, {"xboxone_chat_add_user", Stub_ReturnMinusOne, 1},
    {"xboxone_chat_remove_user", Stub_ReturnMinusOne, 1}, {"xboxone_chat_set_communication_relationship", Stub_ReturnMinusOne, 3},
    {"xboxone_set_service_configuration_id", Stub_ReturnMinusOne, 1}, {"xboxone_read_player_leaderboard", Stub_ReturnMinusOne, 4},
    // xboxseriesxs_
    {"xboxseriesxs_set_high_frame_rate", Stub_ReturnMinusOne, 1}, {"xboxseriesxs_get_high_frame_rate", Stub_ReturnMinusOne, 0},
    {"xboxseriesxs_supports_high_frame_rate", Stub_ReturnMinusOne, 0},
    // xboxlive_
    {"xboxlive_get_user_count", Stub_ReturnMinusOne, 0}, {"xboxlive_get_user", Stub_ReturnMinusOne, 1}, {"xboxlive_get_activating_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_user_is_active", Stub_ReturnMinusOne, 1}, {"xboxlive_user_is_guest", Stub_ReturnMinusOne, 1}, {"xboxlive_user_is_signed_in", Stub_ReturnMinusOne, 1},
    {"xboxlive_user_is_signing_in", Stub_ReturnMinusOne, 1}, {"xboxlive_user_is_remote", Stub_ReturnMinusOne, 1}, {"xboxlive_gamedisplayname_for_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_appdisplayname_for_user", Stub_ReturnMinusOne, 1}, {"xboxlive_gamertag_for_user", Stub_ReturnMinusOne, -1}, {"xboxlive_user_id_for_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_agegroup_for_user", Stub_ReturnMinusOne, 1}, {"xboxlive_gamerscore_for_user", Stub_ReturnMinusOne, 1}, {"xboxlive_reputation_for_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_user_for_pad", Stub_ReturnMinusOne, 1}, {"xboxlive_pad_count_for_user", Stub_ReturnMinusOne, 1}, {"xboxlive_pad_for_user", Stub_ReturnMinusOne, 2},
    {"xboxlive_sponsor_for_user", Stub_ReturnMinusOne, 2}, {"xboxlive_show_account_picker", Stub_ReturnMinusOne, 2},
    {"xboxlive_sprite_add_from_gamerpicture", Stub_ReturnMinusOne, 4}, {"xboxlive_show_profile_card_for_user", Stub_ReturnMinusOne, 2},
    {"xboxlive_verify_string_async", Stub_ReturnMinusOne, 2}, {"xboxlive_get_token_and_signature", Stub_ReturnMinusOne, -1},
    {"xboxlive_generate_player_session_id", Stub_ReturnMinusOne, 0}, {"xboxlive_read_player_leaderboard", Stub_ReturnMinusOne, 4},
    {"xboxlive_achievement_show_achievements", Stub_ReturnMinusOne, 0}, {"xboxlive_achievement_load_friends", Stub_ReturnMinusOne, 0},
    {"xboxlive_achievement_load_leaderboard", Stub_ReturnMinusOne, 4}, {"xboxlive_set_savedata_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_get_savedata_user", Stub_ReturnMinusOne, 0}, {"xboxlive_get_file_error", Stub_ReturnMinusOne, 0}, {"xboxlive_fire_event", Stub_ReturnMinusOne, -1},
    {"xboxlive_get_stats_for_user", Stub_ReturnMinusOne, -1}, {"xboxlive_stats_setup", Stub_ReturnMinusOne, 2}, {"xboxlive_stats_set_stat_real", Stub_ReturnMinusOne, 3},
    {"xboxlive_stats_set_stat_int", Stub_ReturnMinusOne, 3}, {"xboxlive_stats_set_stat_string", Stub_ReturnMinusOne, 3}, {"xboxlive_stats_delete_stat", Stub_ReturnMinusOne, 2},
    {"xboxlive_stats_get_stat", Stub_ReturnMinusOne, 2}, {"xboxlive_stats_get_stat_names", Stub_ReturnMinusOne, 1}, {"xboxlive_stats_add_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_stats_remove_user", Stub_ReturnMinusOne, 1}, {"xboxlive_stats_flush_user", Stub_ReturnMinusOne, 2}, {"xboxlive_stats_get_leaderboard", Stub_ReturnMinusOne, 6},
    {"xboxlive_stats_get_social_leaderboard", Stub_ReturnMinusOne, 7}, {"xboxlive_achievements_set_progress", Stub_ReturnMinusOne, 3},
    {"xboxlive_set_rich_presence", Stub_ReturnMinusOne, 3}, {"xboxlive_matchmaking_create", Stub_ReturnMinusOne, -1}, {"xboxlive_matchmaking_find", Stub_ReturnMinusOne, -1},
    {"xboxlive_matchmaking_start", Stub_ReturnMinusOne, 1}, {"xboxlive_matchmaking_stop", Stub_ReturnMinusOne, 1},
    {"xboxlive_matchmaking_session_get_users", Stub_ReturnMinusOne, 1}, {"xboxlive_matchmaking_session_leave", Stub_ReturnMinusOne, 1},
    {"xboxlive_matchmaking_send_invites", Stub_ReturnMinusOne, 3}, {"xboxlive_matchmaking_set_joinable_session", Stub_ReturnMinusOne, 2},
    {"xboxlive_matchmaking_join_invite", Stub_ReturnMinusOne, 4}, {"xboxlive_matchmaking_join_session", Stub_ReturnMinusOne, 3},
    {"xboxlive_matchmaking_set_find_timeout", Stub_ReturnMinusOne, 1}, {"xboxlive_chat_add_user_to_channel", Stub_ReturnMinusOne, 2},
    {"xboxlive_chat_remove_user_from_channel", Stub_ReturnMinusOne, 2}, {"xboxlive_chat_set_muted", Stub_ReturnMinusOne, 2}, {"xboxlive_chat_get_muted", Stub_ReturnMinusOne, 1},
    {"xboxlive_chat_add_user", Stub_ReturnMinusOne, 1}, {"xboxlive_chat_remove_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_chat_set_communication_relationship", Stub_ReturnMinusOne, 3}, {"xboxlive_set_service_configuration_id", Stub_ReturnMinusOne, 1},
    // uwp_
    {"uwp_was_terminated", Stub_ReturnMinusOne, 0}, {"uwp_is_suspending", Stub_ReturnMinusOne, 0}, {"uwp_is_constrained", Stub_ReturnMinusOne, 0}, {"uwp_suspend", Stub_ReturnMinusOne, 0},
    {"uwp_show_help", Stub_ReturnMinusOne, 1}, {"uwp_check_privilege", Stub_ReturnMinusOne, 3},
    // psn_
    {"psn_save_data_backup", Stub_ReturnMinusOne, 2}, {"psn_get_leaderboard_score_range", Stub_ReturnMinusOne, 4}, {"psn_default_user_name", Stub_ReturnMinusOne, 0},
    {"psn_name_for_pad", Stub_ReturnMinusOne, 1}, {"psn_age_level_for_pad", Stub_ReturnMinusOne, 1}, {"psn_account_id_for_pad", Stub_ReturnMinusOne, 1}, {"psn_unlock_trophy", Stub_ReturnMinusOne, 2},
    {"psn_get_trophy_unlock_state", Stub_ReturnMinusOne, 1}, {"psn_init_np_libs", Stub_ReturnMinusOne, 3}, {"psn_exit_np_libs", Stub_ReturnMinusOne, 0},
    {"psn_get_leaderboard_score", Stub_ReturnMinusOne, 2}, {"psn_post_leaderboard_score", Stub_ReturnMinusOne, 3}, {"psn_post_leaderboard_score_comment", Stub_ReturnMinusOne, 4},
    {"psn_check_np_availability", Stub_ReturnMinusOne, 2}, {"psn_tick_error_dialog", Stub_ReturnMinusOne, 0}, {"psn_get_friends_scores", Stub_ReturnMinusOne, 4},
    {"psn_name_for_user", Stub_ReturnMinusOne, 1}, {"psn_default_user", Stub_ReturnMinusOne, 0}, {"psn_user_for_pad", Stub_ReturnMinusOne, 1},
    {"psn_matchmaking_create_game_session", Stub_ReturnMinusOne, 0}, {"psn_set_content_restriction", Stub_ReturnMinusOne, 1}, {"psn_load_modules", Stub_ReturnMinusOne, 0},
    {"psn_get_avatar_url", Stub_ReturnMinusOne, 1}, {"psn_get_tus_data", Stub_ReturnMinusOne, 2}, {"psn_set_tus_data", Stub_ReturnMinusOne, 4}, {"psn_get_tus_variable", Stub_ReturnMinusOne, 2},
    {"psn_set_tus_variable", Stub_ReturnMinusOne, 3}, {"psn_delete_tus_data", Stub_ReturnMinusOne, 2}, {"psn_content_restriction_add", Stub_ReturnMinusOne, 2},
    {"psn_mask_profanity", Stub_ReturnMinusOne, 1}, {"psn_tick", Stub_ReturnMinusOne, 0}, {"psn_init_trophy", Stub_ReturnMinusOne, 1}, {"psn_init_leaderboard", Stub_ReturnMinusOne, 1},
    {"psn_np_status", Stub_ReturnMinusOne, 1}, {"psn_show_error_dialog", Stub_ReturnMinusOne, 1}, {"psn_communication_restriction_status", Stub_ReturnMinusOne, 1},
    {"psn_post_uds_event", Stub_ReturnMinusOne, 3},
    // matchmaking_
    {"matchmaking_reset_create_params", Stub_ReturnMinusOne, 0}, {"matchmaking_add_create_param", Stub_ReturnMinusOne, 2}, {"matchmaking_session_create", Stub_ReturnMinusOne, 2},
    {"matchmaking_session_get_users", Stub_ReturnMinusOne, 1}, {"matchmaking_session_get_owner", Stub_ReturnMinusOne, 1},
    {"matchmaking_session_set_closed", Stub_ReturnMinusOne, 1}, {"matchmaking_session_set_open", Stub_ReturnMinusOne, 1},
    {"matchmaking_session_set_hidden", Stub_ReturnMinusOne, 1}, {"matchmaking_reset_find_params", Stub_ReturnMinusOne, 0}, {"matchmaking_add_find_param", Stub_ReturnMinusOne, 3},
    {"matchmaking_session_find", Stub_ReturnMinusOne, 0}, {"matchmaking_session_join", Stub_ReturnMinusOne, 1}, {"matchmaking_session_leave", Stub_ReturnMinusOne, 1},
    {"matchmaking_session_update", Stub_ReturnMinusOne, 1}, {"matchmaking_start", Stub_ReturnMinusOne, 2}, {"matchmaking_stop", Stub_ReturnMinusOne, 0},
    {"matchmaking_session_invite_start", Stub_ReturnMinusOne, 1}, {"matchmaking_send_invites_no_ui", Stub_ReturnMinusOne, 4},
    {"matchmaking_send_invites", Stub_ReturnMinusOne, 3}, {"matchmaking_tick_invites", Stub_ReturnMinusOne, 0}, {"matchmaking_join_invite", Stub_ReturnMinusOne, 1},
    // skv_
    {"skv_start_movie_recording", Stub_ReturnMinusOne, 4}, {"skv_stop_movie_recording", Stub_ReturnMinusOne, 1}, {"skv_pause_movie_recording", Stub_ReturnMinusOne, 0},
    {"skv_resume_movie_recording", Stub_ReturnMinusOne, 0},
    // ps5_
    {"ps5_share_features_enable", Stub_ReturnMinusOne, 1}, {"ps5_share_features_disable", Stub_ReturnMinusOne, 1}, {"ps5_gamepad_reset_color", Stub_ReturnMinusOne, 1},
    {"ps5_gamepad_reset_colour", Stub_ReturnMinusOne, 1}, {"ps5_gamepad_set_vibration_mode", Stub_ReturnMinusOne, 2},
    {"ps5_gamepad_set_trigger_effect_off", Stub_ReturnMinusOne, 2}, {"ps5_gamepad_set_trigger_effect_feedback", Stub_ReturnMinusOne, 3},
    {"ps5_gamepad_set_trigger_effect_weapon", Stub_ReturnMinusOne, 5}, {"ps5_gamepad_set_trigger_effect_vibration", Stub_ReturnMinusOne, 5},
    {"ps5_gamepad_get_trigger_effect_state", Stub_ReturnMinusOne, 2}, {"ps5_set_high_frame_rate", Stub_ReturnMinusOne, 1},
    // switch_
    {"switch_get_operation_mode", Stub_ReturnMinusOne, 0}, {"switch_get_performance_mode", Stub_ReturnMinusOne, 0}, {"switch_set_performance_config", Stub_ReturnMinusOne, 2},
    {"switch_set_cpu_boost_mode", Stub_ReturnMinusOne, 1}, {"switch_get_performance_config", Stub_ReturnMinusOne, 1},
    {"switch_language_get_desired_language", Stub_ReturnMinusOne, 0}, {"switch_set_local_network_mode", Stub_ReturnMinusOne, 1},
    {"switch_controller_vibration_permitted", Stub_ReturnMinusOne, 0}, {"switch_controller_show_strap_guide", Stub_ReturnMinusOne, 0},
    {"switch_controller_support_show", Stub_ReturnMinusOne, 0}, {"switch_controller_support_set_defaults", Stub_ReturnMinusOne, 0},
    {"switch_controller_support_set_all", Stub_ReturnMinusOne, 8}, {"switch_controller_support_set_identification_color", Stub_ReturnMinusOne, 2},
    {"switch_controller_support_set_identification_colour", Stub_ReturnMinusOne, 2},
    {"switch_controller_support_set_show_explain_text", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_show_identification_colors", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_show_identification_colours", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_left_justify", Stub_ReturnMinusOne, 1}, {"switch_controller_support_set_permit_joycon_dual", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_singleplayer_only", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_maintain_connections", Stub_ReturnMinusOne, 1}, {"switch_controller_support_set_player_min", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_player_max", Stub_ReturnMinusOne, 1}, {"switch_controller_support_set_explain_text", Stub_ReturnMinusOne, 2},
    {"switch_controller_support_get_player_count", Stub_ReturnMinusOne, 0}, {"switch_controller_support_get_selected_id", Stub_ReturnMinusOne, 0},
    {"switch_controller_joycon_set_holdtype", Stub_ReturnMinusOne, 1}, {"switch_controller_joycon_get_holdtype", Stub_ReturnMinusOne, 0},
    {"switch_controller_joycon_left_connected", Stub_ReturnMinusOne, 1}, {"switch_controller_joycon_right_connected", Stub_ReturnMinusOne, 1},
    {"switch_controller_set_supported_styles", Stub_ReturnMinusOne, 1}, {"switch_controller_get_supported_styles", Stub_ReturnMinusOne, 0},
    {"switch_controller_set_handheld_activation_mode", Stub_ReturnMinusOne, 1}, {"switch_controller_get_handheld_activation_mode", Stub_ReturnMinusOne, 0},
    {"switch_controller_vibrate_hd", Stub_ReturnMinusOne, 6}, {"switch_controller_acceleration", Stub_ReturnMinusOne, -1},
    {"switch_controller_angular_velocity", Stub_ReturnMinusOne, -1}, {"switch_controller_direction", Stub_ReturnMinusOne, -1},
    {"switch_controller_angle", Stub_ReturnMinusOne, -1}, {"switch_controller_is_at_rest", Stub_ReturnMinusOne, -1},
    {"switch_controller_get_sixaxis_handle_count", Stub_ReturnMinusOne, 1}, {"switch_controller_set_gyro_zero_drift_mode", Stub_ReturnMinusOne, 2},
    {"switch_controller_get_gyro_zero_drift_mode", Stub_ReturnMinusOne, 3}, {"switch_controller_is_sensor_fusion_enabled", Stub_ReturnMinusOne, 2},
    {"switch_controller_enable_sensor_fusion", Stub_ReturnMinusOne, 3}, {"switch_controller_set_sensor_fusion_params", Stub_ReturnMinusOne, 4},
    {"switch_controller_get_sensor_fusion_params", Stub_ReturnMinusOne, 2}, {"switch_controller_reset_sensor_fusion_params", Stub_ReturnMinusOne, 2},
    {"switch_screenshot_disable", Stub_ReturnMinusOne, 0}, {"switch_screenshot_enable", Stub_ReturnMinusOne, 0}, {"switch_screenshot_set_orientation", Stub_ReturnMinusOne, 1},
    {"switch_recording_enable", Stub_ReturnMinusOne, 0}, {"switch_recording_disable", Stub_ReturnMinusOne, 0}, {"switch_save_data_mount", Stub_ReturnMinusOne, 1},
    {"switch_save_data_commit", Stub_ReturnMinusOne, 0}, {"switch_save_data_unmount", Stub_ReturnMinusOne, 0}, {"switch_theme_set", Stub_ReturnMinusOne, 1},
    {"switch_add_ssl_certificate", Stub_ReturnMinusOne, 2}, {"switch_set_net_autoconnect", Stub_ReturnMinusOne, 1}, {"switch_accounts_get_accounts", Stub_ReturnMinusOne, 0},
    {"switch_accounts_get_nickname", Stub_ReturnMinusOne, 1}, {"switch_accounts_get_handle", Stub_ReturnMinusOne, 1},
    {"switch_accounts_open_preselected_user", Stub_ReturnMinusOne, 0}, {"switch_accounts_open_user", Stub_ReturnMinusOne, 1},
    {"switch_accounts_close_user", Stub_ReturnMinusOne, 1}, {"switch_accounts_login_user", Stub_ReturnMinusOne, 1}, {"switch_accounts_is_user_open", Stub_ReturnMinusOne, 1},
    {"switch_accounts_is_user_online", Stub_ReturnMinusOne, 1}, {"switch_accounts_select_account", Stub_ReturnMinusOne, -1},
    {"switch_accounts_get_online_token", Stub_ReturnMinusOne, 1}, {"switch_accounts_network_service_available", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_get_mode", Stub_ReturnMinusOne, 1}, {"switch_irsensor_set_mode", Stub_ReturnMinusOne, 2}, {"switch_accounts_get_netid", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_common_config_set_all", Stub_ReturnMinusOne, 5}, {"switch_irsensor_common_config_set_exposure_time", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_common_config_set_light_target", Stub_ReturnMinusOne, 2}, {"switch_irsensor_common_config_set_gain", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_common_config_is_negative_image_used", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_cluster_config_set_defaults", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_cluster_config_set_window_of_interest", Stub_ReturnMinusOne, 5},
    {"switch_irsensor_cluster_config_set_object_pixel_count_min", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_cluster_config_set_object_pixel_count_max", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_cluster_config_set_object_intensity_min", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_cluster_config_set_external_light_filtering", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_cluster_create_state_buffer", Stub_ReturnMinusOne, 1}, {"switch_irsensor_moment_config_set_defaults", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_moment_config_set_window_of_interest", Stub_ReturnMinusOne, 5},
    {"switch_irsensor_moment_config_set_preprocess", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_moment_config_set_preprocess_intensity_threshold", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_moment_create_state_buffer", Stub_ReturnMinusOne, 1}, {"switch_irsensor_image_config_set_defaults", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_image_config_set_format", Stub_ReturnMinusOne, 2}, {"switch_irsensor_image_config_set_orig_format", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_image_config_set_trimming_format", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_image_config_set_trimming_start", Stub_ReturnMinusOne, 3},
    {"switch_irsensor_image_config_set_external_light_filtering", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_image_create_state_buffers", Stub_ReturnMinusOne, 1}, {"switch_irsensor_hand_config_set_mode", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_hand_create_state_buffers", Stub_ReturnMinusOne, 1}, {"switch_bnvib_load", Stub_ReturnMinusOne, 1}, {"switch_bnvib_unload", Stub_ReturnMinusOne, 1},
    {"switch_bnvib_get_value", Stub_ReturnMinusOne, 2}, {"switch_bnvib_is_looping", Stub_ReturnMinusOne, 1}, {"switch_bnvib_get_loop_end_position", Stub_ReturnMinusOne, 1},
    {"switch_bnvib_get_loop_interval", Stub_ReturnMinusOne, 1}, {"switch_bnvib_get_loop_start_position", Stub_ReturnMinusOne, 1},
    {"switch_bnvib_get_length", Stub_ReturnMinusOne, 1}, {"switch_bnvib_get_sampling_rate", Stub_ReturnMinusOne, 1}, {"switch_matchmaking_start", Stub_ReturnMinusOne, 1},
    {"switch_matchmaking_stop", Stub_ReturnMinusOne, 1}, {"switch_matchmaking_session_create", Stub_ReturnMinusOne, 7},
    {"switch_matchmaking_session_leave", Stub_ReturnMinusOne, 2}, {"switch_matchmaking_session_find", Stub_ReturnMinusOne, 3},
    {"switch_matchmaking_session_join", Stub_ReturnMinusOne, 2}, {"switch_matchmaking_session_autojoin", Stub_ReturnMinusOne, 7},
    {"switch_gameserver_login_user", Stub_ReturnMinusOne, 3}, {"switch_gameserver_logout_user", Stub_ReturnMinusOne, 1},
    {"switch_controller_get_default_joycon_assignment", Stub_ReturnMinusOne, 0}, {"switch_controller_set_default_joycon_assignment", Stub_ReturnMinusOne, 1},
    {"switch_controller_start_lr_assignment", Stub_ReturnMinusOne, 0}, {"switch_controller_stop_lr_assignment", Stub_ReturnMinusOne, 0},
    {"switch_leaderboard_get_scores", Stub_ReturnMinusOne, -1}, {"switch_leaderboard_post_score", Stub_ReturnMinusOne, 3},
    {"switch_leaderboard_post_common_data", Stub_ReturnMinusOne, -1}, {"switch_error_show_os_code", Stub_ReturnMinusOne, 1},
    {"switch_error_get_os_code_info", Stub_ReturnMinusOne, 1}, {"switch_error_begin", Stub_ReturnMinusOne, 0}, {"switch_error_end", Stub_ReturnMinusOne, 0},
    {"switch_error_set_application_code", Stub_ReturnMinusOne, 1}, {"switch_error_set_dialog_message", Stub_ReturnMinusOne, 1},
    {"switch_error_set_fullscreen_message", Stub_ReturnMinusOne, 1}, {"switch_error_set_language_code", Stub_ReturnMinusOne, 1},
    {"switch_free_communication_start", Stub_ReturnMinusOne, 1}, {"switch_free_communication_end", Stub_ReturnMinusOne, 0},
    {"switch_free_communication_available", Stub_ReturnMinusOne, 0}, {"switch_check_profanity", Stub_ReturnMinusOne, 1}, {"switch_mask_profanity", Stub_ReturnMinusOne, 1},
};

}  // namespace

// Silent handler behind every row of kZeroStubs: unlike the two Windows handlers it writes nothing
// to the console, so a call such as achievement_post leaves no trace besides its 0. The name
// result isn't declared in this line; it comes from the parameter list that ZARNITH_ROUTINE
// supplies. The tables above take this function's address before it is defined, so its declaration
// has to reach them through the included headers, and it has to stay outside the unnamed namespace
// to match that declaration.
ZARNITH_ROUTINE(Stub_ReturnZero) { result = RValue_Number(0); }

// Same shape as Stub_ReturnZero, with a number that callers can tell apart from 0. The answer is
// the same for actions, counts and yes/no questions: xboxone_get_user_count gives -1, not 0 users,
// and switch_accounts_is_user_open gives -1, not 0 for "no". Code that compares such an answer
// with 0 therefore takes the "not equal" branch. Moving a row between kZeroStubs and
// kMinusOneStubs changes what those comparisons see, even though neither handler does any work.
ZARNITH_ROUTINE(Stub_ReturnMinusOne) { result = RValue_Number(-1); }

// The one handler here whose answer is a string, for a name whose callers expect text. Sending
// that name to Stub_ReturnZero instead would change the type of the answer and not just its value,
// so a caller that joins or measures the text would be handed a number.
ZARNITH_ROUTINE(Stub_ReturnEmptyString) {
    // Strings take a different route from numbers: RValue_Number builds a value that is then
    // assigned to result, whereas RValue_SetString is given the address of result and fills it in
    // place. That is why there is no assignment on this line, and why the & is needed.
    RValue_SetString(&result, "");
}

// Registers the stubs that answer in silence. The tables sit in an unnamed namespace, so no other
// source file can reach them, and their rows have no effect until this function runs. It does not
// cover kWindows8 or kUWP; a program that needs those names must call Win8Stubs_InitFunctions too.
// The two functions share no names, so neither has to come first on account of the other.
void PlatformStubs_InitFunctions() {
    // The array is handed over whole, without a count, and the tables hold no end-marker row. A
    // row added to the table is therefore picked up with no number to update here. It also means
    // the argument has to remain a real array: stored first in a plain pointer, it would lose its
    // length.
    Function_AddTable(kZeroStubs);
    // A table with a single row, needed because extension_stubfunc_string answers with text and so
    // fits neither the 0 table nor the -1 table. Its numeric partner, extension_stubfunc_real, is
    // the last row of kZeroStubs. When one of the pair is renamed or removed, look at the other as
    // well, since they are registered from different places.
    const SFunctionRow emptyString[] = {{"extension_stubfunc_string", Stub_ReturnEmptyString, 0}};
    // Goes through the same call as the large tables, so this name ends up in the registry in the
    // same way as the others. Even for one row the array form is required, because the function is
    // given a table and not a lone row.
    Function_AddTable(emptyString);
    // No name in this table also occurs in the two registered before it, so the order of the three
    // calls doesn't decide which handler a name gets. Keep it that way when adding rows: similar
    // names such as achievement_load_friends, which answers 0, and
    // xboxlive_achievement_load_friends, which answers -1, are separate entries and are easy to
    // mix up.
    Function_AddTable(kMinusOneStubs);
}

// Registers the names whose handlers print a message, apart from the silent set in
// PlatformStubs_InitFunctions. Because the two groups are registered by separate calls, leaving
// this one out removes the win8_ names altogether and part of the uwp_ names, while the six uwp_
// rows of kMinusOneStubs would still be registered by the other function.
void Win8Stubs_InitFunctions() {
    // Adds 33 names, all bound to Stub_Windows8. Any of them can later be given a real
    // implementation by changing the handler in its own row, with no change to this call and no
    // effect on the other 32.
    Function_AddTable(kWindows8);
    // Adds 21 names bound to Stub_UWP. Their prefix keeps them apart from the table registered
    // just before, so win8_appbar_enable and uwp_appbar_enable exist side by side: both answer 0,
    // and the console message shows which of the two was called.
    Function_AddTable(kUWP);
}
