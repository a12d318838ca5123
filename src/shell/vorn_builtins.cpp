// The platform ("Vorn") builtin group: machine and display information, URLs, digests, the
// fixed answers of services this target lacks and of other platforms. Most bodies live in the
// library; those that read the header, the timer, the display or the request counter live here.
#include "zarnith/shell/vorn_builtins.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/input_update/input_replay.h"
#include "zarnith/library/platform_builtins.h"
#include "zarnith/rooms/gui_settings.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms_draw/room_draw.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/misc_builtins.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/timing.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/video/video_builtins.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/routine.h"
#include "zarnith/video/video_builtins.h"
#include "zarnith/vm/try_machinery.h"

namespace {

// The application surface takes the window's size until the drawing gives it its own.
void SurfaceSize(int* width, int* height) {
    *width = g_ApplicationSurface.width;
    *height = g_ApplicationSurface.height;
    // Both sizes are replaced together even if only one is unset, so a surface width is never
    // paired with a window height.
    if (*width <= 0 || *height <= 0) GR_GetBackbufferSize(width, height);
}

// --- pointer devices --------------------------------------------------------------------------

// A device's position in the room, through the view whose port holds it.
ZARNITH_ROUTINE(F_DeviceMouseX) {
    // The room is passed on only when Window_CurrentRoom reports that it filled it in; otherwise
    // the lookup gets null instead of a room with no meaning.
    SWindowRoom room;
    SetNumber(result, Window_GetMouseRoomX(Window_CurrentRoom(&room) ? &room : nullptr, ArgInt(argc, args, 0)));
}

ZARNITH_ROUTINE(F_DeviceMouseY) {
    SWindowRoom room;
    SetNumber(result, Window_GetMouseRoomY(Window_CurrentRoom(&room) ? &room : nullptr, ArgInt(argc, args, 0)));
}

// --- information ------------------------------------------------------------------------------

void AddPointer(CDS_Map* map, const char* key, void* pointer) {
    // The key string belongs to this function: it is created for the one Add call and released
    // after it.
    RValue name = RValue_Undefined();
    RValue_CreateString(&name, key);
    RValue value = RValue_Ptr(pointer);
    map->Add(&name, &value);
    RValue_Free(&name);
}

// Gathers the adapter data and machine id in a new map and answers with its handle. Nothing here
// destroys the map, so it outlives the call and every call makes another one.
ZARNITH_ROUTINE(F_OsGetInfo) {
    (void)argc, (void)args;
    std::int32_t handle = -1;
    {
        // The lock spans the creation of the map and the adapter entries, and ends with this
        // block, before the machine id is fetched.
        CDSLockGuard lock;
        handle = DS_CreateMapFromValues(0);
        CDS_Map* map = DS_GetMap(handle);
        const SAdapterInfo& a = g_AdapterInfo;
        // Text entries pass 0 as the number beside their string; numeric entries pass a null
        // string instead.
        map->AddRealOrString("video_adapter_description", 0, a.description.c_str());
        map->AddRealOrString("video_adapter_vendorid", a.vendorId, nullptr);
        map->AddRealOrString("video_adapter_deviceid", a.deviceId, nullptr);
        map->AddRealOrString("video_adapter_subsysid", a.subsysId, nullptr);
        map->AddRealOrString("video_adapter_revision", a.revision, nullptr);
        // The map holds numbers as doubles, which keep whole values exact up to 2^53, far above
        // real memory sizes.
        map->AddRealOrString("video_adapter_dedicatedvideomemory", static_cast<double>(a.dedicatedVideoMemory), nullptr);
        map->AddRealOrString("video_adapter_dedicatedsystemmemory", static_cast<double>(a.dedicatedSystemMemory),
                             nullptr);
        map->AddRealOrString("video_adapter_sharedsystemmemory", static_cast<double>(a.sharedSystemMemory), nullptr);
        // The device objects go in as pointer values, not as numbers like the entries above, hence
        // the separate helper.
        AddPointer(map, "video_d3d11_device", a.device);
        AddPointer(map, "video_d3d11_context", a.context);
        AddPointer(map, "video_d3d11_swapchain", a.swapChain);
    }
    // The pointer used above ended with the locked block, so the map is found again through its
    // handle.
    CDS_Map* map = DS_GetMap(handle);
    const std::string id = OS_GetMachineGUID();
    // The text "NOT SUPPORTED" stands for a machine without an id: the key is then left out, and a
    // script has to test for it. A longer id is cut to its first 2047 characters, a shorter one is
    // kept whole.
    if (id != "NOT SUPPORTED") map->AddRealOrString("udid", 0, id.substr(0, 2047).c_str());
    map->AddRealOrString("is64bit", 1, nullptr);
    SetNumber(result, handle);
}

ZARNITH_ROUTINE(F_OsGetConfig) {
    (void)argc, (void)args;
    // A header without a configuration name answers "Default", so scripts never see an empty
    // string here.
    const std::string& name = g_GameHeader.configName;
    RValue_SetString(&result, name.empty() ? "Default" : name.c_str());
}

ZARNITH_ROUTINE(F_GetTimer) {
    (void)argc, (void)args;
    // The 64-bit count becomes a double. That stays exact to the microsecond up to 2^53, about 285
    // years, so differences of two readings lose nothing in practice.
    SetNumber(result, static_cast<double>(Timing_GetMicroseconds()));
}

// --- display ----------------------------------------------------------------------------------

ZARNITH_ROUTINE(F_DisplayGetDpiX) {
    (void)argc, (void)args;
    SetNumber(result, Display_GetDPIX());
}

ZARNITH_ROUTINE(F_DisplayGetDpiY) {
    (void)argc, (void)args;
    SetNumber(result, Display_GetDPIY());
}

// A negative stored width means that no GUI size was set, and the surface width is given instead.
// With a surface 1280 wide, a stored -1 answers 1280 and a stored 640 answers 640; a stored 0
// counts as set and answers 0.
ZARNITH_ROUTINE(F_DisplayGetGuiWidth) {
    (void)argc, (void)args;
    int width = 0, height = 0;
    SurfaceSize(&width, &height);
    SetNumber(result, g_GUISettings.width < 0 ? width : g_GUISettings.width);
}

// Width and height are tested separately, so one may come from the settings while the other
// follows the surface.
ZARNITH_ROUTINE(F_DisplayGetGuiHeight) {
    (void)argc, (void)args;
    int width = 0, height = 0;
    SurfaceSize(&width, &height);
    SetNumber(result, g_GUISettings.height < 0 ? height : g_GUISettings.height);
}

// The room drawing builds the GUI space from these every frame; during its GUI passes a change
// takes effect at once.
void ResetGuiScaling(SGUISettings& gui) {
    // Clears what an earlier size or maximise call left behind. Both setters run this before
    // storing offsets or scales of their own; the other way round it would wipe the new values.
    gui.xOffset = gui.yOffset = kGUINoOffset;
    gui.xScale = gui.yScale = 1.0f;
}

// Sets a fixed GUI size, which also ends maximising and drops earlier scales and offsets. A
// negative size makes the getters above fall back to the surface size again.
ZARNITH_ROUTINE(F_DisplaySetGuiSize) {
    const CPaddedArgs<2> a(argc, args);
    SGUISettings& gui = g_GUISettings;
    gui.width = ArgInt(a, 0);
    gui.height = ArgInt(a, 1);
    gui.maximise = false;
    ResetGuiScaling(gui);
    // Bounds are recomputed here only in the middle of a GUI pass; at other times the new settings
    // wait for the next pass.
    if (g_RoomDraw.gui) GUI_ComputeVisibleBounds();
    SetNumber(result, 0);
}

// Maximising has no size of its own: width and height become -1, so the size getters follow the
// surface. Scales and offsets start from their defaults and only the arguments actually given
// replace them.
ZARNITH_ROUTINE(F_DisplaySetGuiMaximise) {
    (void)result;
    SGUISettings& gui = g_GUISettings;
    gui.maximise = true;
    ResetGuiScaling(gui);
    gui.width = gui.height = -1;
    // Exactly two arguments of -1 are a plain reset: scales stay 1 and offsets stay unset.
    // Otherwise each argument is taken as it is: a single 2 gives an x scale of 2 and leaves the y
    // scale at 1.
    if (!(argc == 2 && ArgFloat(argc, args, 0) == -1.0f && ArgFloat(argc, args, 1) == -1.0f)) {
        if (argc >= 1) gui.xScale = ArgFloat(argc, args, 0);
        if (argc >= 2) gui.yScale = ArgFloat(argc, args, 1);
        if (argc >= 3) gui.xOffset = ArgFloat(argc, args, 2);
        if (argc >= 4) gui.yOffset = ArgFloat(argc, args, 3);
    }
    if (g_RoomDraw.gui) GUI_ComputeVisibleBounds();
}

ZARNITH_ROUTINE(F_ApplicationSurfaceEnable) {
    (void)result;
    SApplicationSurface& s = g_ApplicationSurface;
    // The size is remembered while the surface is still marked enabled, so this has to come before
    // the flag changes. Enabling it again while enabled refreshes the remembered size; while it is
    // disabled the last one is kept.
    if (s.enabled) SurfaceSize(&s.rememberedWidth, &s.rememberedHeight);
    // Script numbers count as true only above 0.5, so exactly 0.5 disables. A missing argument is
    // padded, which keeps the read within bounds.
    s.enabled = ArgReal(CPaddedArgs<1>(argc, args), 0) > 0.5;
}

ZARNITH_ROUTINE(F_WindowHasFocus) {
    (void)argc, (void)args;
    SetNumber(result, Window_HasFocus() ? 1 : 0);
}

// Left, top, right and bottom of the game image in the window.
ZARNITH_ROUTINE(F_ApplicationGetPosition) {
    (void)argc, (void)args;
    // The four values start at zero, so the array holds defined numbers even if the window leaves
    // one unwritten.
    int rect[4] = {};
    Window_GetLetterboxRect(&rect[0], &rect[1], &rect[2], &rect[3]);
    // The result is made undefined before the array is created in it; the loop then stores the
    // four edges at indices 0 to 3, in the order that scripts rely on.
    RValue_MakeUndefined(&result);
    RValue_CreateArray(&result);
    for (int i = 0; i < 4; ++i) {
        RValue n = RValue_Undefined();
        SetNumber(n, rect[i]);
        Array_SetElement(&result, &n, nullptr, i);
    }
}

ZARNITH_ROUTINE(F_ApplicationSurfaceIsEnabled) {
    (void)argc, (void)args;
    SetNumber(result, g_ApplicationSurface.enabled ? 1 : 0);
}

// This flag is separate from the enabled one: changing it neither switches the surface nor touches
// its remembered size.
ZARNITH_ROUTINE(F_ApplicationSurfaceDrawEnable) {
    (void)result;
    g_ApplicationSurface.drawEnabled = ArgReal(CPaddedArgs<1>(argc, args), 0) > 0.5;
}

// --- cloud storage, release mode --------------------------------------------------------------

// No cloud service exists on this target: nothing is sent, no request made, and the counter
// stays where it is.
bool CloudArgumentsValid(std::int32_t argc, RValue* args) {
    // Both cloud saves call this first and return at once when it fails. The error is raised here,
    // so they need no message of their own and their answer stays 0.
    if (argc != 2) {
        Error_Raise("Illegal argument count");
        return false;
    }
    if (RValue_Kind(args[0]) != eRValueKind_string && RValue_Kind(args[1]) != eRValueKind_string) {
        Error_Raise("Illegal argument type");
        return false;
    }
    return true;
}

// Answers the request counter if the named file can be read, else 0. The content goes nowhere:
// reading it serves only to find out whether the file opens.
ZARNITH_ROUTINE(F_CloudFileSave) {
    // Set before the checks, so that each early return below already has its answer.
    SetNumber(result, 0);
    if (!CloudArgumentsValid(argc, args)) return;
    const char* name = ArgText(argc, args, 0, "");
    std::int32_t size = 0;
    void* data = nullptr;
    // The save area is asked first, so a saved file hides a bundled one of the same name. If
    // neither exists, data stays null and the failure is reported below.
    if (LoadSave_SaveFileExists(name))
        data = LoadSave_ReadSaveFile(name, &size);
    else if (LoadSave_BundleFileExists(name))
        data = LoadSave_ReadBundleFile(name, &size);
    if (!data) {
        Console_Main().Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    // The buffer read above is this function's to release, and nothing after this point needs it.
    MemoryManager::Free(data);
    // The counter is read without being advanced, so two saves in a row with no other request
    // between them answer the same id.
    SetNumber(result, *Async_RequestCounter());
}

// Needs no file, so once the arguments pass, it answers the counter without any further check; the
// string itself is not looked at beyond its type.
ZARNITH_ROUTINE(F_CloudStringSave) {
    SetNumber(result, 0);
    if (!CloudArgumentsValid(argc, args)) return;
    SetNumber(result, *Async_RequestCounter());
}

// Takes no arguments and has no failing path: the answer is simply the counter's present value.
ZARNITH_ROUTINE(F_CloudSynchronise) {
    (void)argc, (void)args;
    SetNumber(result, *Async_RequestCounter());
}

ZARNITH_ROUTINE(F_ZelReleaseMode) {
    (void)result;
    // The argument is passed on inverted: 0 gives true and 1 gives false. A value of exactly 0.5
    // gives false too.
    Run_SetReleaseMode(ArgReal(CPaddedArgs<1>(argc, args), 0) < 0.5);
}

// Input replay: a missing name or flags count as empty and 0.
ZARNITH_ROUTINE(F_SkvInputPlayback) {
    (void)result;
    // ArgText without a default may give null, which the replay functions are spared by the empty
    // text below.
    const char* name = ArgText(argc, args, 0);
    InputReplay_Load(name ? name : "");
    // The recording is loaded first because playback runs on what was loaded.
    InputReplay_StartPlayback();
}

ZARNITH_ROUTINE(F_SkvRecordInputPlayback) {
    (void)result;
    InputReplay_StartRecording(ArgInt(argc, args, 0));
}

ZARNITH_ROUTINE(F_SkvSaveInputPlayback) {
    (void)result;
    const char* name = ArgText(argc, args, 0);
    InputReplay_Save(name ? name : "");
}

// --- the group's order ------------------------------------------------------------------------

// The group's order: the shell's routines and the library's (platform_builtins.h) interleaved.
constexpr SFunctionRow kOrder[] = {
    {"Vorn_AddVirtualKey", F_VirtualKeyAdd, 5, "x, y, width, height, key code → virtual key id"},
    {"virtual_key_add", F_VirtualKeyAdd, 5, "x, y, width, height, key code → virtual key id"},
    {"Vorn_DeleteVirtualKey", F_VirtualKeyDelete, 1, "handle"}, {"virtual_key_delete", F_VirtualKeyDelete, 1, "handle"},
    {"Vorn_ShowVirtualKey", F_VirtualKeyShow, 1, "handle"}, {"virtual_key_show", F_VirtualKeyShow, 1, "handle"},
    {"Vorn_HideVirtualKey", F_VirtualKeyHide, 1, "handle"}, {"virtual_key_hide", F_VirtualKeyHide, 1, "handle"},
    {"os_get_info", F_OsGetInfo, 0, "→ map id"},
    {"os_get_language", F_OsGetLanguage, 0, "→ string"},
    {"os_get_region", F_OsGetRegion, 0, "→ string"},
    {"Vorn_GetConfig", F_OsGetConfig, 0, "→ string"}, {"os_get_config", F_OsGetConfig, 0, "→ string"},
    {"Vorn_GetPlatform", Stub_ReturnZero, 0, "→ 0"},
    {"Vorn_GetDevice", Stub_ReturnMinusOne, 0, "→ -1"},
    {"Vorn_GetCPUDetails", Stub_ReturnZero, 0, "→ 0"},
    {"Vorn_GetTimer", F_GetTimer, 0, "→ microseconds"}, {"get_timer", F_GetTimer, 0, "→ microseconds"},
    {"display_get_dpi_x", F_DisplayGetDpiX, 0, "→ pixels per inch"},
    {"display_get_dpi_y", F_DisplayGetDpiY, 0, "→ pixels per inch"},
    {"display_get_gui_width", F_DisplayGetGuiWidth, 0, "→ width"},
    {"display_get_gui_height", F_DisplayGetGuiHeight, 0, "→ height"},
    {"display_set_gui_size", F_DisplaySetGuiSize, 2, "width, height"},
    {"display_set_gui_maximise", F_DisplaySetGuiMaximise, 2, "[x scale], [y scale], [x offset], [y offset]"},
    {"display_set_gui_maximize", F_DisplaySetGuiMaximise, 2, "[x scale], [y scale], [x offset], [y offset]"},
    {"Vorn_MouseCheckButton", F_DeviceMouseCheckButton, 2, "device, button → true or false"},
    {"device_mouse_check_button", F_DeviceMouseCheckButton, 2, "device, button → true or false"},
    {"Vorn_MouseCheckButtonPressed", F_DeviceMouseCheckButtonPressed, 2, "device, button"},
    {"device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2, "device, button → true or false"},
    {"Vorn_MouseCheckButtonReleased", F_DeviceMouseCheckButtonReleased, 2, "device, button"},
    {"device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2, "device, button → true or false"},
    {"Vorn_MouseX", F_DeviceMouseX, 1, "device → room x"}, {"device_mouse_x", F_DeviceMouseX, 1, "device → room x"},
    {"Vorn_MouseY", F_DeviceMouseY, 1, "device → room y"}, {"device_mouse_y", F_DeviceMouseY, 1, "device → room y"},
    {"Vorn_MouseXRaw", F_DeviceMouseRawX, 1, "device → window x"},
    {"device_mouse_raw_x", F_DeviceMouseRawX, 1, "device → window x"},
    {"Vorn_MouseYRaw", F_DeviceMouseRawY, 1, "device → window y"},
    {"device_mouse_raw_y", F_DeviceMouseRawY, 1, "device → window y"},
    {"device_mouse_x_to_gui", F_DeviceMouseXToGUI, 1, "device → GUI x"},
    {"device_mouse_y_to_gui", F_DeviceMouseYToGUI, 1, "device → GUI y"},
    {"Vorn_GetTiltX", Stub_ReturnZero, 0, "→ stored tilt values"},
    {"device_get_tilt_x", Stub_ReturnZero, 0, "→ stored tilt values"},
    {"Vorn_GetTiltY", Stub_ReturnZero, 0, "→ stored tilt values"},
    {"device_get_tilt_y", Stub_ReturnZero, 0, "→ stored tilt values"},
    {"Vorn_GetTiltZ", Stub_ReturnZero, 0, "→ stored tilt values"},
    {"device_get_tilt_z", Stub_ReturnZero, 0, "→ stored tilt values"},
    {"Vorn_IsKeypadOpen", Stub_ReturnZero, 0, "→ true or false"},
    {"device_is_keypad_open", Stub_ReturnZero, 0, "→ true or false"},
    {"window_has_focus", F_WindowHasFocus, 0, "→ true or false"}, {"os_is_paused", F_OsIsPaused, 0, "→ true or false"},
    {"application_surface_enable", F_ApplicationSurfaceEnable, 1, "enable"},
    {"application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0, "→ true or false"},
    {"application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1, "enable"},
    {"application_get_position", F_ApplicationGetPosition, 0, "→ array"},
    {"Vorn_OpenURL", F_UrlOpen, 1, "url → 0 opened or 1 not"}, {"url_open", F_UrlOpen, 1, "url → 0 opened or 1 not"},
    {"Vorn_OpenURL_ext", F_UrlOpenExt, 2, "url, target → 0 opened or 1 not"},
    {"url_open_ext", F_UrlOpenExt, 2, "url, target → 0 opened or 1 not"},
    {"Vorn_OpenURL_full", F_UrlOpenExt, 3, "url, target, options → 0 opened or 1 not"},
    {"url_open_full", F_UrlOpenExt, 3, "url, target, options → 0 opened or 1 not"},
    {"url_get_domain", F_UrlGetDomain, 1, "ignored → string"},
    {"base64_encode", F_Base64Encode, 1, "text → string"},
    {"base64_decode", F_Base64Decode, 1, "text → string"},
    {"md5_string_utf8", F_MD5StringUTF8, 1, "text → string"},
    {"md5_string_unicode", F_MD5StringUnicode, 1, "text → string"},
    {"md5_file", F_MD5File, 1, "file name → string"},
    {"sha1_string_utf8", F_SHA1StringUTF8, 1, "text → string"},
    {"sha1_string_unicode", F_SHA1StringUnicode, 1, "text → string"},
    {"sha1_file", F_SHA1File, 1, "file name → string"},
    {"analytics_event", F_AnalyticsEvent, 1, "name"},
    {"analytics_event_ext", F_AnalyticsEventExt, -1, "name, key, value, ..."},
    {"cloud_file_save", F_CloudFileSave, 2, "file name, description → request id"},
    {"cloud_string_save", F_CloudStringSave, 2, "data, description → request id"},
    {"cloud_synchronise", F_CloudSynchronise, 0, "→ request id"},
    {"os_is_network_connected", F_OsIsNetworkConnected, 0, "[attempt] → true or false"},
    {"os_check_permission", F_OsPermission, 1, "name"},
    {"os_request_permission", F_OsPermission, 1, "name"}, {"os_powersave_enable", F_OsPowersaveEnable, 1, "enable"},
    {"os_lock_orientation", F_OsLockOrientation, 1, "lock → 0"},
    {"os_set_orientation_lock", F_OsSetOrientationLock, 2, "landscape, portrait"},
    {"code_is_compiled", Stub_ReturnZero, 0, "→ 0"}, {"zel_release_mode", F_ZelReleaseMode, 1, "release"},
    {"skv_input_playback", F_SkvInputPlayback, 1, "file name"},
    {"skv_record_input_playback", F_SkvRecordInputPlayback, 1, "number"},
    {"skv_save_input_playback", F_SkvSaveInputPlayback, 1, "file name"},
    {"video_open", F_VideoOpen, 1, "file name"},
    {"video_close", F_VideoClose, 0, ""},
    {"video_draw", F_VideoDraw, 0, ""},
    {"video_set_volume", F_VideoSetVolume, 1, "volume"},
    {"video_pause", F_VideoPause, 0, ""},
    {"video_resume", F_VideoResume, 0, ""},
    {"video_enable_loop", F_VideoEnableLoop, 1, "loop"}, {"video_seek_to", F_VideoSeekTo, 1, "milliseconds"},
    {"video_get_duration", F_VideoGetDuration, 0, "→ milliseconds"},
    {"video_get_position", F_VideoGetPosition, 0, "→ milliseconds"},
    {"video_get_status", F_VideoGetStatus, 0, "→ true or false"}, {"video_get_format", F_VideoGetFormat, 0, ""},
    {"video_is_looping", F_VideoIsLooping, 0, "→ true or false"}, {"video_get_volume", F_VideoGetVolume, 0, "→ volume"},
};


// --- builtin variables ------------------------------------------------------------------------

bool SetVariable(RValue* out, double value) {
    *out = RValue_Number(value);
    // The getters below pass this on as their own result, so reading one of these variables always
    // reports success.
    return true;
}

// The getters share one signature, and the instance and array index go unnamed because these
// values are the same for every instance and index.
bool Get_os_type(CInstance*, std::int32_t, RValue* out) { return SetVariable(out, Platform_GetOSType()); }
bool Get_os_device(CInstance*, std::int32_t, RValue* out) { return SetVariable(out, -1); }
bool Get_os_version(CInstance*, std::int32_t, RValue* out) { return SetVariable(out, OS_GetVersion()); }
// Like os_device, this is a fixed -1: there is no browser around the game here.
bool Get_os_browser(CInstance*, std::int32_t, RValue* out) { return SetVariable(out, -1); }

// With no browser page to measure, the back buffer stands in for it. It is asked on every read, so
// a size change shows up at once; the zeros are the answer if the call writes nothing.
bool Get_browser_width(CInstance*, std::int32_t, RValue* out) {
    int width = 0, height = 0;
    GR_GetBackbufferSize(&width, &height);
    return SetVariable(out, width);
}

bool Get_browser_height(CInstance*, std::int32_t, RValue* out) {
    int width = 0, height = 0;
    GR_GetBackbufferSize(&width, &height);
    return SetVariable(out, height);
}

}  // namespace

// Registers the group's table first, then the platform stubs, then the internal script functions.
// The rows of kOrder are handed over in the order written, so moving one changes the order of
// registration.
void Vorn_InitFunctions() {
    Function_AddTable(kOrder);
    PlatformStubs_InitFunctions();
    Script_RegisterInternalFunctions();
}

// Each variable gets a getter and null for the other function, so its value is worked out on
// reading and nothing is stored here.
void Vorn_InitVariables() {
    BuiltIn_Add("os_type", Get_os_type, nullptr);
    BuiltIn_Add("os_device", Get_os_device, nullptr);
    BuiltIn_Add("os_version", Get_os_version, nullptr);
    BuiltIn_Add("os_browser", Get_os_browser, nullptr);
    BuiltIn_Add("browser_width", Get_browser_width, nullptr);
    BuiltIn_Add("browser_height", Get_browser_height, nullptr);
}
