// The platform group's builtins that live in the library: what the machine and its locale say,
// opening URLs, text digests and base64, the fixed answers for services this target lacks, and
// virtual keys; then the tables of names answered with fixed values. The group's registrar
// (`Vorn_InitFunctions`) belongs to the shell, which also owns the display, timer, header and
// request-counter builtins, and takes these entries in its order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/library/library_misc_builtins.h"

// Starts the program that opens url (one argument, no shell): 0 when it started.
using TUrlLauncher = int (*)(const char* url);

struct SPlatformState {
    // Files that may hold the machine's identifier, tried in order.
    std::vector<std::string> machineIdFiles{"/etc/machine-id", "/var/lib/dbus/machine-id"};
    // Locale name used in place of the environment's ("da_DK.UTF-8"); empty: the environment's.
    std::string localeOverride;
    TUrlLauncher launcher = nullptr;  // null: xdg-open
};
extern SPlatformState g_PlatformState;

// The pause events: the window code sets pending when the game loses the focus to another
// program; each game step moves it on, so "os_is_paused" reads 1 for exactly one step.
struct SPlatformPause {
    bool pending = false;  // a deactivation arrived since the last step
    bool paused = false;   // this step is the pause step
};
extern SPlatformPause g_PlatformPause;
void PauseEvent_Update();

// The platform number: 0, this desktop target.
double Platform_GetOSType();
// The kernel release as (major << 16) + minor; -1 when it cannot be read.
double OS_GetVersion();
// The machine identifier, or "NOT SUPPORTED" when none can be read.
std::string OS_GetMachineGUID();
// The user's locale name ("da_DK.UTF-8"), from the override or LC_ALL, LC_MESSAGES, LANG.
std::string OS_GetLocaleName();
// The language code of a locale ("--" when its language is not in the table) and its country
// ("" when it names none).
const char* OS_LanguageOfLocale(const std::string& locale);
std::string OS_RegionOfLocale(const std::string& locale);

// Opens the url in the user's browser: 0 when started, 1 when not (with a console line).
int OpenURL(const char* url);
// Raw window position of device 0-10; 0 for any other device.
int DeviceMouse_GetRawX(int device);
int DeviceMouse_GetRawY(int device);

// Whether the system reports a network connection (a non-loopback interface that is up).
bool OS_IsNetworkConnected();

// The button rule of the mouse builtins: 0 "none held", -1 "any", 1-5 one button.
enum class eMouseFlag { Down, Pressed, Released };
bool Mouse_CheckButton(eMouseFlag flag, int button, int device);

// The library's routines of the platform group, which the shell lists in the group's order.
ZARNITH_ROUTINE(F_OsGetLanguage);
ZARNITH_ROUTINE(F_OsGetRegion);
ZARNITH_ROUTINE(F_DeviceMouseCheckButton);
ZARNITH_ROUTINE(F_DeviceMouseCheckButtonPressed);
ZARNITH_ROUTINE(F_DeviceMouseCheckButtonReleased);
ZARNITH_ROUTINE(F_DeviceMouseRawX);
ZARNITH_ROUTINE(F_DeviceMouseRawY);
ZARNITH_ROUTINE(F_DeviceMouseXToGUI);
ZARNITH_ROUTINE(F_DeviceMouseYToGUI);
ZARNITH_ROUTINE(F_OsIsPaused);
ZARNITH_ROUTINE(F_UrlOpen);
ZARNITH_ROUTINE(F_UrlOpenExt);
ZARNITH_ROUTINE(F_UrlGetDomain);
ZARNITH_ROUTINE(F_Base64Encode);
ZARNITH_ROUTINE(F_Base64Decode);
ZARNITH_ROUTINE(F_MD5StringUTF8);
ZARNITH_ROUTINE(F_MD5StringUnicode);
ZARNITH_ROUTINE(F_MD5File);
ZARNITH_ROUTINE(F_SHA1StringUTF8);
ZARNITH_ROUTINE(F_SHA1StringUnicode);
ZARNITH_ROUTINE(F_SHA1File);
ZARNITH_ROUTINE(F_AnalyticsEvent);
ZARNITH_ROUTINE(F_AnalyticsEventExt);
ZARNITH_ROUTINE(F_OsIsNetworkConnected);
ZARNITH_ROUTINE(F_OsPermission);
ZARNITH_ROUTINE(F_OsPowersaveEnable);
ZARNITH_ROUTINE(F_OsLockOrientation);
ZARNITH_ROUTINE(F_OsSetOrientationLock);
ZARNITH_ROUTINE(F_VirtualKeyAdd);
ZARNITH_ROUTINE(F_VirtualKeyDelete);
ZARNITH_ROUTINE(F_VirtualKeyShow);
ZARNITH_ROUTINE(F_VirtualKeyHide);

// Registers the names answered 0 (push, achievement, clickable, winphone, extension), then
// "extension_stubfunc_string" (the empty string), then those answered -1 (consoles and their
// services, matchmaking, the portal's recording, switch), each list in its order: a run of the
// platform group's order, after the shell's rows.
void PlatformStubs_InitFunctions();
// The routines behind them.
ZARNITH_ROUTINE(Stub_ReturnZero);
ZARNITH_ROUTINE(Stub_ReturnMinusOne);
ZARNITH_ROUTINE(Stub_ReturnEmptyString);
