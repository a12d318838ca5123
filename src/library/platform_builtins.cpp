// The platform group's library builtins. What Windows answers from its registry, locale and
// version resources is read here from the Linux equivalents: the machine id file, the locale
// environment and the kernel release.
#include "zarnith/library/platform_builtins.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zarnith/files/digest.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/input/input_state.h"
#include "zarnith/library/utf8_text.h"
#include "zarnith/platform/file_system.h"
#include "zarnith/platform/process.h"
#include "zarnith/platform/system_info.h"
#include "zarnith/rooms/gui_settings.h"
#include "zarnith/value/conversions.h"
#include "math_group.h"

SPlatformState g_PlatformState;

namespace {

// Windows primary language ids and their codes, in search order; the first match wins, so
// 0x2e always reads "dsb" and the second 0x03 is never reached.
struct SLanguage {
    int id;
    const char* code;
};
constexpr SLanguage kLanguages[] = {
    {0x36, "af"}, {0x1c, "sq"}, {0x84, "gsw"}, {0x5e, "am"}, {0x01, "ar"}, {0x2b, "hy"}, {0x4d, "as"},
    {0x2c, "az"}, {0x6d, "ba"}, {0x2d, "eu"}, {0x23, "be"}, {0x45, "bn"}, {0x7e, "br"}, {0x02, "bg"},
    {0x92, "ku"}, {0x5c, "chr"}, {0x03, "ca"}, {0x04, "zh"}, {0x83, "co"}, {0x1a, "hr"}, {0x05, "cs"},
    {0x06, "da"}, {0x8c, "prs"}, {0x65, "dv"}, {0x13, "nl"}, {0x09, "en"}, {0x25, "et"}, {0x38, "fo"},
    {0x64, "fil"}, {0x0b, "fi"}, {0x0c, "fr"}, {0x62, "fy"}, {0x56, "gl"}, {0x37, "ka"}, {0x07, "de"},
    {0x08, "el"}, {0x6f, "kl"}, {0x47, "gu"}, {0x68, "ha"}, {0x75, "haw"}, {0x0d, "he"}, {0x39, "hi"},
    {0x0e, "hu"}, {0x0f, "is"}, {0x70, "ig"}, {0x21, "id"}, {0x5d, "iu"}, {0x3c, "ga"}, {0x34, "xh"},
    {0x35, "zu"}, {0x10, "it"}, {0x11, "ja"}, {0x4b, "kn"}, {0x3f, "kk"}, {0x53, "kh"}, {0x86, "qut"},
    {0x87, "rw"}, {0x57, "kok"}, {0x12, "ko"}, {0x40, "ky"}, {0x54, "lo"}, {0x26, "lv"}, {0x27, "lt"},
    {0x2e, "dsb"}, {0x6e, "lb"}, {0x2f, "mk"}, {0x3e, "ms"}, {0x4c, "ml"}, {0x3a, "mt"}, {0x81, "mi"},
    {0x7a, "arn"}, {0x4e, "mr"}, {0x7c, "moh"}, {0x50, "mn"}, {0x61, "ne"}, {0x14, "no"}, {0x82, "oc"},
    {0x48, "or"}, {0x63, "ps"}, {0x15, "pl"}, {0x16, "pt"}, {0x67, "ff"}, {0x46, "pa"}, {0x6b, "quz"},
    {0x18, "ro"}, {0x17, "rm"}, {0x19, "ru"}, {0x85, "sah"}, {0x3b, "smn"}, {0x4f, "sa"}, {0x6c, "nso"},
    {0x32, "tn"}, {0x5b, "si"}, {0x1b, "sk"}, {0x24, "sl"}, {0x0a, "es"}, {0x41, "sw"}, {0x1d, "sv"},
    {0x5a, "syr"}, {0x28, "tg"}, {0x5f, "tzm"}, {0x49, "ta"}, {0x44, "tt"}, {0x4a, "te"}, {0x1e, "th"},
    {0x51, "bo"}, {0x73, "ti"}, {0x1f, "tr"}, {0x42, "tk"}, {0x22, "uk"}, {0x2e, "hsb"}, {0x20, "ur"},
    {0x80, "ug"}, {0x43, "uz"}, {0x03, "ca"}, {0x2a, "vi"}, {0x52, "cy"}, {0x88, "wo"}, {0x78, "ii"},
    {0x6a, "yo"},
};
static_assert(sizeof(kLanguages) / sizeof(kLanguages[0]) == 120);

// Locale languages whose code differs from the table's but that share a primary id there.
constexpr SLanguage kLanguageAliases[] = {{0x14, "nb"}, {0x14, "nn"}, {0x1a, "sr"}, {0x1a, "bs"}};

int PrimaryIdOf(const std::string& language) {
    for (const SLanguage& l : kLanguages)
        if (language == l.code) return l.id;
    for (const SLanguage& l : kLanguageAliases)
        if (language == l.code) return l.id;
    return -1;
}

// "ll_CC.codeset@modifier": the language and country parts.
void SplitLocale(const std::string& locale, std::string* language, std::string* country) {
    std::size_t end = locale.find_first_of(".@");
    const std::string head = locale.substr(0, end);
    const std::size_t sep = head.find_first_of("_-");
    *language = head.substr(0, sep);
    *country = sep == std::string::npos ? std::string() : head.substr(sep + 1);
}

// --- URLs -------------------------------------------------------------------------------------

// Started without a shell, the url one argument. The child is reaped on a thread of its own so
// no zombie is left behind while the game runs on.
int SpawnXdgOpen(const char* url) {
    const char* argv[] = {"xdg-open", url, nullptr};
    return platform::Process_StartDetached(argv[0], argv) ? 0 : 1;
}

// Backslashes become slashes; a doubled slash not after ':' loses one slash.
std::string NormaliseSlashes(const char* url) {
    std::string text(url);
    for (char& c : text)
        if (c == '\\') c = '/';
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == '/' && text[i + 1] == '/' && (i == 0 || text[i - 1] != ':'))
            text.erase(i, 1);
        else
            ++i;
    }
    return text;
}

// A local name: no ':' at all, or only the ':' of a drive letter.
bool NamesLocalFile(const char* text) {
    const char* colon = std::strchr(text, ':');
    if (!colon) return true;
    return colon - text == 1 && !std::strchr(colon + 1, ':');
}

// "file:/" and the full path of a save-area or bundle file; empty when the save area refuses
// the name; false when the file is in neither.
bool LocalFileUrl(const char* name, std::string* url) {
    char path[4096];
    if (LoadSave_SaveFileExists(name))
        LoadSave_GetSavePath(path, sizeof(path), name);
    else if (LoadSave_BundleFileExists(name))
        LoadSave_GetBundlePath(path, sizeof(path), name);
    else
        return false;
    url->clear();
    if (path[0] == 0) return true;
    // Our paths start with the root's slash, which the prefix already ends with.
    *url = std::string("file:/") + (path[0] == '/' ? path + 1 : path);
    return true;
}

// A "file" URI in any spelling the opener accepts: the scheme is read as a URL parser reads it,
// after leading spaces and control characters, without tabs and line breaks, and with
// backslashes as slashes.
bool IsFileUri(const char* text) {
    while (*text && static_cast<unsigned char>(*text) <= ' ') ++text;
    std::string scheme;
    for (; *text; ++text) {
        const char c = *text;
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == ':' || c == '\\' || c == '/' || scheme.size() > 4) break;
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme == "file" && *text == ':';
}

// The url is the first argument; exactArgc demands exactly one argument, as "url_open" does,
// while the _ext and _full forms only need one (their target and options are not used).
void UrlOpen(RValue& result, std::int32_t argc, RValue* args, bool exactArgc) {
    SetNumber(result, 0);
    if (exactArgc ? argc != 1 : argc < 1) {
        Error_Raise("Illegal argument count");
        return;
    }
    if (RValue_Kind(args[0]) != eRValueKind_string) {
        Error_Raise("Illegal argument type");
        return;
    }
    const char* text = RValue_GetString(&args[0]);
    if (NamesLocalFile(text)) {
        std::string url;
        if (!LocalFileUrl(text, &url)) {
            Error_Raise(
                "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or "
                "included file.");
            return;
        }
        if (!url.empty()) {
            SetNumber(result, OpenURL(url.c_str()));
            return;
        }
    }
    if (IsFileUri(text)) {
        Error_Raise("file URI protocol not support.");
        return;
    }
    SetNumber(result, OpenURL(text));
}

// --- encodings and digests --------------------------------------------------------------------

// The 16-bit units the "unicode" digests hash: a code point above U+FFFF gives its low 16 bits,
// then the rest (not a surrogate pair), as stored texts of that form expect.
std::vector<unsigned char> UnicodeUnits(const char* text) {
    std::vector<unsigned char> bytes;
    auto put = [&bytes](std::uint32_t unit) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>((unit >> 8) & 0xFF));
    };
    while (*text) {
        const std::uint32_t c = UTF8_GetChar(&text);
        put(c & 0xFFFF);
        if (c >= 0x10000) put(c >> 16);
    }
    return bytes;
}

struct SDigest {
    bool sha1;
    SMD5Context md5;
    SSHA1Context sha;
    explicit SDigest(bool useSha1) : sha1(useSha1) {
        if (sha1)
            SHA1_Reset(&sha);
        else
            MD5_Init(&md5);
    }
    void Update(const void* bytes, std::size_t count) {
        if (sha1)
            SHA1_Input(&sha, bytes, static_cast<std::uint32_t>(count));
        else
            MD5_Update(&md5, bytes, static_cast<std::uint32_t>(count));
    }
    std::string Text() {
        char out[41];
        if (sha1) {
            SHA1_Result(&sha);
            SHA1_ToText(&sha, out);
        } else {
            MD5_Final(&md5);
            MD5_ToText(&md5, out);
        }
        return out;
    }
};

void DigestText(RValue& result, std::int32_t argc, RValue* args, bool sha1, bool unicode) {
    CPaddedArgs<1> a(argc, args);
    const char* text = ArgText(a, 0);
    SDigest digest(sha1);
    if (unicode) {
        const std::vector<unsigned char> units = UnicodeUnits(text);
        digest.Update(units.data(), units.size());
    } else {
        digest.Update(text, std::strlen(text));
    }
    RValue_SetString(&result, digest.Text().c_str());
}

// The save area first, then the bundle; empty text for a file in neither or one that cannot be
// read.
void DigestFile(RValue& result, std::int32_t argc, RValue* args, bool sha1) {
    CPaddedArgs<1> a(argc, args);
    const char* name = ArgText(a, 0);
    char path[4096] = {0};
    if (LoadSave_SaveFileExists(name))
        LoadSave_GetSavePath(path, sizeof(path), name);
    else if (LoadSave_BundleFileExists(name))
        LoadSave_GetBundlePath(path, sizeof(path), name);
    std::FILE* file = path[0] ? LoadSave_OpenFile(path, "rb") : nullptr;
    if (!file) {
        RValue_SetString(&result, "");
        return;
    }
    SDigest digest(sha1);
    unsigned char block[2048];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof(block), file)) > 0) digest.Update(block, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    RValue_SetString(&result, failed ? "" : digest.Text().c_str());
}

// --- services this target lacks ---------------------------------------------------------------

// The power-save and orientation back ends do nothing here; their flags are still read.
void ReadFlags(std::int32_t argc, RValue* args, int count) {
    CPaddedArgs<2> a(argc, args);
    for (int i = 0; i < count; ++i) (void)ArgBool(a, i);
}

// --- pointer devices --------------------------------------------------------------------------

void MouseButton(RValue& result, std::int32_t argc, RValue* args, eMouseFlag flag) {
    CPaddedArgs<2> a(argc, args);
    const std::int32_t device = ArgInt(a, 0);
    const std::int32_t button = ArgInt(a, 1);
    SetNumber(result, Mouse_CheckButton(flag, button, device) ? 1 : 0);
}

// Devices outside 0-9 set no result.
void MouseToGUI(RValue& result, std::int32_t argc, RValue* args, bool yAxis) {
    CPaddedArgs<1> a(argc, args);
    const std::int32_t device = ArgInt(a, 0);
    if (device < 0 || device > 9) return;
    const float x = static_cast<float>(DeviceMouse_GetRawX(device));
    const float y = static_cast<float>(DeviceMouse_GetRawY(device));
    const float* m = g_GUISettings.transform;
    const float value = yAxis ? y * m[5] + x * m[1] + m[13] : y * m[4] + x * m[0] + m[12];
    SetNumber(result, std::floor(value));
}

// --- virtual keys -----------------------------------------------------------------------------

SVirtualKey* VirtualKeyArg(std::int32_t argc, RValue* args) {
    CPaddedArgs<1> a(argc, args);
    SVirtualKey* key = VirtualKey_At(ArgInt(a, 0) - 1);
    if (!key) Error_Raise("Illegal virtual key handle");
    return key;
}

}  // namespace

// The routines of the platform group that the library answers; the shell lists them in the
// group's order (vorn_builtins.cpp).
ZARNITH_ROUTINE(F_UrlOpen) { UrlOpen(result, argc, args, true); }
ZARNITH_ROUTINE(F_UrlOpenExt) { UrlOpen(result, argc, args, false); }
ZARNITH_ROUTINE(F_UrlGetDomain) { RValue_SetString(&result, "localhost"); }
ZARNITH_ROUTINE(F_Base64Encode) {
    CPaddedArgs<1> a(argc, args);
    const char* text = ArgText(a, 0);
    const std::int64_t length = static_cast<std::int64_t>(std::strlen(text));
    std::vector<char> out(static_cast<std::size_t>(Base64_EncodedLength(length) + 1), 0);
    Base64_Encode(text, length, out.data(), static_cast<std::int64_t>(out.size()));
    RValue_SetString(&result, out.data());
}
ZARNITH_ROUTINE(F_Base64Decode) {
    CPaddedArgs<1> a(argc, args);
    const char* text = ArgText(a, 0);
    const std::int64_t size = static_cast<std::int64_t>(std::strlen(text)) * 3 / 4 + 4;
    std::vector<char> out(static_cast<std::size_t>(size), 0);
    Base64_Decode(text, out.data(), size, true);
    out.back() = 0;
    RValue_SetString(&result, out.data());
}
ZARNITH_ROUTINE(F_MD5StringUTF8) { DigestText(result, argc, args, false, false); }
ZARNITH_ROUTINE(F_MD5StringUnicode) { DigestText(result, argc, args, false, true); }
ZARNITH_ROUTINE(F_MD5File) { DigestFile(result, argc, args, false); }
ZARNITH_ROUTINE(F_SHA1StringUTF8) { DigestText(result, argc, args, true, false); }
ZARNITH_ROUTINE(F_SHA1StringUnicode) { DigestText(result, argc, args, true, true); }
ZARNITH_ROUTINE(F_SHA1File) { DigestFile(result, argc, args, true); }
// The analytics back end does nothing here; the name is still read like any argument.
ZARNITH_ROUTINE(F_AnalyticsEvent) {
    CPaddedArgs<1> a(argc, args);
    (void)ArgText(a, 0);
}
ZARNITH_ROUTINE(F_AnalyticsEventExt) {
    CPaddedArgs<1> a(argc, args);
    (void)ArgText(a, 0);
    for (std::int32_t pair = 0; pair < (argc - 1) / 2; ++pair) {
        const RValue& key = args[1 + pair * 2];
        const RValue& value = args[2 + pair * 2];
        if (RValue_Kind(key) != eRValueKind_string || RValue_Kind(value) != eRValueKind_number) {
            Error_Raise("malformed analytics parameter must be string, number pair");
            return;
        }
    }
}
ZARNITH_ROUTINE(F_OsIsNetworkConnected) {
    SetBool(result, false);
    const std::int32_t attempt = ArgInt(argc, args, 0, 1);
    if (attempt < 0 || attempt > 2) {
        Error_Raise("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", attempt);
        return;
    }
    SetBool(result, OS_IsNetworkConnected());
}
ZARNITH_ROUTINE(F_OsPermission) {
    CPaddedArgs<1> a(argc, args);
    (void)ArgText(a, 0);
    SetNumber(result, 0);
}
ZARNITH_ROUTINE(F_OsPowersaveEnable) { ReadFlags(argc, args, 1); }
ZARNITH_ROUTINE(F_OsLockOrientation) {
    ReadFlags(argc, args, 1);
    SetNumber(result, 0);
}
ZARNITH_ROUTINE(F_OsSetOrientationLock) {
    ReadFlags(argc, args, 2);
    SetNumber(result, 0);
}
ZARNITH_ROUTINE(F_OsGetLanguage) { RValue_SetString(&result, OS_LanguageOfLocale(OS_GetLocaleName())); }
ZARNITH_ROUTINE(F_OsGetRegion) { RValue_SetString(&result, OS_RegionOfLocale(OS_GetLocaleName()).c_str()); }
ZARNITH_ROUTINE(F_OsIsPaused) { SetNumber(result, g_PlatformPause.paused ? 1 : 0); }
ZARNITH_ROUTINE(F_DeviceMouseCheckButton) { MouseButton(result, argc, args, eMouseFlag::Down); }
ZARNITH_ROUTINE(F_DeviceMouseCheckButtonPressed) { MouseButton(result, argc, args, eMouseFlag::Pressed); }
ZARNITH_ROUTINE(F_DeviceMouseCheckButtonReleased) { MouseButton(result, argc, args, eMouseFlag::Released); }
ZARNITH_ROUTINE(F_DeviceMouseRawX) {
    CPaddedArgs<1> a(argc, args);
    SetNumber(result, DeviceMouse_GetRawX(ArgInt(a, 0)));
}
ZARNITH_ROUTINE(F_DeviceMouseRawY) {
    CPaddedArgs<1> a(argc, args);
    SetNumber(result, DeviceMouse_GetRawY(ArgInt(a, 0)));
}
ZARNITH_ROUTINE(F_DeviceMouseXToGUI) { MouseToGUI(result, argc, args, false); }
ZARNITH_ROUTINE(F_DeviceMouseYToGUI) { MouseToGUI(result, argc, args, true); }
ZARNITH_ROUTINE(F_VirtualKeyAdd) {
    CPaddedArgs<5> a(argc, args);
    SetNumber(result, VirtualKey_Add(ArgInt(a, 0), ArgInt(a, 1), ArgInt(a, 2),
                                     ArgInt(a, 3), ArgInt(a, 4)));
}
ZARNITH_ROUTINE(F_VirtualKeyDelete) {
    if (SVirtualKey* key = VirtualKeyArg(argc, args)) key->flags = 0;
}
ZARNITH_ROUTINE(F_VirtualKeyShow) {
    if (SVirtualKey* key = VirtualKeyArg(argc, args)) key->flags |= kVirtualKeyShown;
}
ZARNITH_ROUTINE(F_VirtualKeyHide) {
    if (SVirtualKey* key = VirtualKeyArg(argc, args)) key->flags &= ~kVirtualKeyShown;
}

SPlatformPause g_PlatformPause;

void PauseEvent_Update() {
    SPlatformPause& p = g_PlatformPause;
    if (p.pending) {
        Console_Main().Output("Pause event has been registered for this frame\n");
        p.paused = true;
        p.pending = false;
    } else if (p.paused) {
        Console_Main().Output("Pause event has been unregistered\n");
        p.paused = false;
    }
}

double Platform_GetOSType() { return 0; }

double OS_GetVersion() {
    int major = 0, minor = 0;
    if (!platform::OS_GetKernelVersion(&major, &minor)) return -1;
    return static_cast<double>(major) * 65536.0 + minor;
}

std::string OS_GetMachineGUID() {
    for (const std::string& path : g_PlatformState.machineIdFiles) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) continue;
        char text[1025];
        const std::size_t got = std::fread(text, 1, sizeof(text) - 1, file);
        std::fclose(file);
        std::string id(text, got);
        while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
        if (!id.empty() && id.find('\0') == std::string::npos) return id;
    }
    return "NOT SUPPORTED";
}

std::string OS_GetLocaleName() {
    if (!g_PlatformState.localeOverride.empty()) return g_PlatformState.localeOverride;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = platform::Env_Get(variable);
        if (value && *value) return value;
    }
    return "C";
}

const char* OS_LanguageOfLocale(const std::string& locale) {
    std::string language, country;
    SplitLocale(locale, &language, &country);
    for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const int id = PrimaryIdOf(language);
    for (const SLanguage& l : kLanguages)
        if (l.id == id) return l.code;
    return "--";
}

std::string OS_RegionOfLocale(const std::string& locale) {
    std::string language, country;
    SplitLocale(locale, &language, &country);
    if (country.size() != 2) return std::string();
    for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return country;
}

int OpenURL(const char* url) {
    // Control characters would reach the browser's command line; a leading '-' would read as an
    // option of the opener.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F) {
            Console_Main().Output("OpenURL: refused a URL holding control characters.\n");
            return 1;
        }
    }
    const std::string text = NormaliseSlashes(url);
    if (text.empty() || text[0] == '-') {
        Console_Main().Output("OpenURL: refused a URL that reads as an option.\n");
        return 1;
    }
    TUrlLauncher launcher = g_PlatformState.launcher ? g_PlatformState.launcher : SpawnXdgOpen;
    if (launcher(text.c_str()) != 0) {
        Console_Main().Output("OpenURL: ShellExecute failed.");
        return 1;
    }
    return 0;
}

int DeviceMouse_GetRawX(int device) { return IO_GetDeviceX(device); }

int DeviceMouse_GetRawY(int device) { return IO_GetDeviceY(device); }

bool OS_IsNetworkConnected() { return platform::OS_HasNetworkInterface(); }

bool Mouse_CheckButton(eMouseFlag flag, int button, int device) {
    auto test = [flag, device](int b) {
        switch (flag) {
            case eMouseFlag::Down: return IO_MouseButtonDown(b, device);
            case eMouseFlag::Pressed: return IO_MouseButtonPressed(b, device);
            case eMouseFlag::Released: return IO_MouseButtonReleased(b, device);
        }
        return false;
    };
    if (button >= 1 && button <= kMouseButtons) return test(button);
    if (button != 0 && button != -1) return false;
    bool any = false;
    for (int b = 1; b <= kMouseButtons; ++b) any = any || test(b);
    return button == 0 ? !any : any;
}

