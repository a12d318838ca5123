// The platform group's library builtins through the call path: locale answers, digests and
// base64, opening URLs through an injected launcher, pointer devices, virtual keys, the checks of
// the services this target lacks, and the fixed answers of other platforms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "../foundation/await.h"
#include "library_test_support.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/files/load_save.h"
#include "zarnith/input/input_state.h"
#include "zarnith/library/platform_builtins.h"
#include "zarnith/rooms/gui_settings.h"
#include "zarnith/value/function_registry.h"

namespace {

namespace fs = std::filesystem;
using libtest::Call;
using libtest::Num;
using libtest::Str;

// Drives the platform builtins through script calls, with their outside effects replaced or
// planted by the tests. The fixture registers missing names, resets the shared globals and
// installs RecordLaunch, so urls end up in g_launched instead of a browser. Tests then set
// g_PlatformState, g_IOFrame, g_GUISettings or files in the sandbox directly, make a call and
// compare the answer. What one case leaves behind stays for the next within the same test, which
// is why the url tests clear g_launched between cases. One test removes the recorder to start a
// real process.
std::vector<std::string> g_launched;
// What RecordLaunch answers: 0 means the opener started, and 1 makes url_open answer 1 as well.
int g_launchResult = 0;

// Records the url before answering, so a test can tell a refused url, which leaves no entry, from
// one whose start failed, which leaves an entry and gives 1.
int RecordLaunch(const char* url) {
    g_launched.emplace_back(url);
    return g_launchResult;
}

// Name, routine and argument count, where -1 leaves the count open. url_open_full shares its
// routine with url_open_ext although it passes one argument more, so F_UrlOpenExt has to accept
// both forms.
const SFunctionRow kLibraryRows[] = {
    {"os_get_language", F_OsGetLanguage, 0},
    {"os_get_region", F_OsGetRegion, 0},
    {"device_mouse_check_button", F_DeviceMouseCheckButton, 2},
    {"device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2},
    {"device_mouse_raw_x", F_DeviceMouseRawX, 1},
    {"device_mouse_raw_y", F_DeviceMouseRawY, 1},
    {"device_mouse_x_to_gui", F_DeviceMouseXToGUI, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseYToGUI, 1},
    {"url_open", F_UrlOpen, 1},
    {"url_open_ext", F_UrlOpenExt, 2},
    {"url_open_full", F_UrlOpenExt, 3},
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"md5_string_utf8", F_MD5StringUTF8, 1},
    {"md5_string_unicode", F_MD5StringUnicode, 1},
    {"md5_file", F_MD5File, 1},
    {"sha1_string_utf8", F_SHA1StringUTF8, 1},
    {"sha1_string_unicode", F_SHA1StringUnicode, 1},
    {"sha1_file", F_SHA1File, 1},
    {"analytics_event_ext", F_AnalyticsEventExt, -1},
    {"os_is_network_connected", F_OsIsNetworkConnected, 0},
    {"os_check_permission", F_OsPermission, 1},
    {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"virtual_key_show", F_VirtualKeyShow, 1},
    {"virtual_key_hide", F_VirtualKeyHide, 1},
    {"os_is_paused", F_OsIsPaused, 0},
};

// Resets the globals on both sides of a test: before, so it starts from known values, and after,
// so that the recorder and any planted input do not reach tests of other fixtures.
struct PlatformBuiltins : libtest::LibraryTest {
    void SetUp() override {
        LibraryTest::SetUp();
        // Every name the library answers, with the routine and count the group's order gives it.
        for (const SFunctionRow& row : kLibraryRows)
            if (Function_FindBuiltin(row.name) < 0) Function_Add(row.name, row.routine, row.argc);
        // One name stands for the whole group here: if it is found, the group is taken as
        // registered.
        if (Function_FindBuiltin("extension_stubfunc_string") < 0) PlatformStubs_InitFunctions();

        // This reset wipes the launcher too, so RecordLaunch has to be installed after it.
        g_PlatformState = SPlatformState{};
        g_PlatformState.launcher = RecordLaunch;
        g_launched.clear();
        g_launchResult = 0;
        IO_ResetState();
        g_GUISettings = SGUISettings{};

        // A game folder and a save area of our own.
        m_sandbox.Create();
        fs::create_directories(SaveDir());
    }
    void TearDown() override {
        m_sandbox.Remove();
        g_PlatformState = SPlatformState{};
        IO_ResetState();
        g_GUISettings = SGUISettings{};
        // The base was set up first and is torn down last, so its environment surrounds everything
        // done here.
        LibraryTest::TearDown();
    }
    // Binary mode keeps the bytes exactly as given, which the digests depend on. The folder must
    // already exist, since an ofstream does not create one.
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string SaveDir() const { return m_sandbox.SaveDir(); }
    // Adds the slash that SaveDir() already brings, so a bare file name can be appended to either.
    std::string GameDir() const { return m_sandbox.GameDir() + "/"; }

    TempSandbox m_sandbox;
};

TEST_F(PlatformBuiltins, LanguageAndRegionFromTheLocale) {
    // The language comes from the part before the underscore and the region from the part after
    // it, up to a dot or an at sign. The language is looked up and becomes "--" when unknown,
    // while an unknown region such as YY passes through as it is. With no underscore, as in "C",
    // the region is empty.
    const struct {
        const char* locale;
        const char* language;
        const char* region;
    } cases[] = {
        {"da_DK.UTF-8", "da", "DK"},
        {"en_GB", "en", "GB"},
        {"ca_ES@valencia", "ca", "ES"},
        {"hsb_DE.UTF-8", "dsb", "DE"},  // shares its id with "dsb", which comes first
        {"nb_NO.UTF-8", "no", "NO"},    // one primary id for both Norwegian forms
        {"xx_YY", "--", "YY"},
        {"C", "--", ""},
    };
    for (const auto& c : cases) {
        // The override is read at each call, so changing it between cases is enough.
        g_PlatformState.localeOverride = c.locale;
        EXPECT_EQ(TextOf(Call("os_get_language")), c.language) << c.locale;
        EXPECT_EQ(TextOf(Call("os_get_region")), c.region) << c.locale;
    }
}

TEST_F(PlatformBuiltins, DigestsOfTextMatchCoreutils) {
    // The utf8 forms hash the bytes of the text without a closing zero, and empty text gives the
    // digest of no bytes instead of an error.
    const struct {
        const char* builtin;
        const char* text;
        const char* digest;
    } cases[] = {
        {"md5_string_utf8", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        // Each character as a little-endian 16-bit unit: "a\0b\0c\0".
        {"md5_string_unicode", "abc", "ce1473cf80c6b3fda8e3dfc006adc315"},
        {"sha1_string_unicode", "abc", "9f04f41a848514162050e3d68c1a7abb441dc2b5"},
        // U+1F600 hashes as its low 16 bits, then the rest: 61 00 00 f6 01 00.
        {"md5_string_unicode", "a\xF0\x9F\x98\x80", "258580ee252dca40e905b660d43e744f"},
        {"sha1_string_unicode", "a\xF0\x9F\x98\x80", "c18880f707edfe8968142f6d3098c4d2bc826e4a"},
        {"md5_string_utf8", "", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const auto& c : cases) EXPECT_EQ(TextOf(Call(c.builtin, {Str(c.text)})), c.digest) << c.builtin;
}

TEST_F(PlatformBuiltins, DigestsOfFilesInEitherAreaMatchCoreutils) {
    // 5120 bytes with zeros in them: several read blocks.
    std::string bytes;
    // Each round holds the 256 byte values in order, starting with zero, so a reader that took the
    // content for text would stop before the first byte.
    for (int round = 0; round < 20; ++round)
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    Write(SaveDir() + "saved.bin", bytes);
    Write(GameDir() + "shipped.bin", bytes);
    // The two copies differ, so the digest tells which one was read: the expected value is the one
    // for "abc", the copy in the save area.
    Write(GameDir() + "both.bin", "bundle");
    Write(SaveDir() + "both.bin", "abc");
    EXPECT_EQ(TextOf(Call("md5_file", {Str("saved.bin")})), "cdf42aa40dd5d52b504e8a068136b905");
    EXPECT_EQ(TextOf(Call("sha1_file", {Str("shipped.bin")})), "d647a462d5de1caa4d73a5e6b465ab5124c1cddc");
    // The save area wins over the bundle.
    EXPECT_EQ(TextOf(Call("md5_file", {Str("both.bin")})), "900150983cd24fb0d6963f7d28e17f72");
    // A file that cannot be found answers empty text, neither an error nor the digest of no bytes.
    EXPECT_EQ(TextOf(Call("md5_file", {Str("missing.bin")})), "");
    EXPECT_EQ(TextOf(Call("sha1_file", {Str("../outside.bin")})), "");
}

TEST_F(PlatformBuiltins, Base64OfText) {
    // The lengths go through the padding: one byte ends in "==", two bytes in "=", and six need
    // none. The last case is a single character of two UTF-8 bytes, C3 A9, so it is padded as two
    // bytes.
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foobar", "Zm9vYmFy"}, {"\xC3\xA9", "w6k="}};
    for (const auto& c : cases) {
        EXPECT_EQ(TextOf(Call("base64_encode", {Str(c.plain)})), c.encoded) << c.plain;
        EXPECT_EQ(TextOf(Call("base64_decode", {Str(c.encoded)})), c.plain) << c.encoded;
    }
    // Decoding stops at the first zero byte and at a character outside the alphabet.
    EXPECT_EQ(TextOf(Call("base64_decode", {Str("YQBi")})), "a");
    // "Zm9v" is a complete group for "foo"; the valid characters after the exclamation mark are
    // not decoded.
    EXPECT_EQ(TextOf(Call("base64_decode", {Str("Zm9v!mFy")})), "foo");
}

TEST_F(PlatformBuiltins, UrlsReachTheLauncherAsOneArgument) {
    // Spaces, quotes and text that looks like an option stay part of the url. In the third case
    // the two backslashes first turn into two slashes, which then fold into one: a\\b becomes a//b
    // and then a/b.
    const struct {
        const char* url;
        const char* launched;
    } cases[] = {
        {"https://example.org/a b\"c' --new-window", "https://example.org/a b\"c' --new-window"},
        {"\"https://example.org\" evil", "\"https://example.org\" evil"},
        // Doubled slashes fold except after the scheme's colon; backslashes turn.
        {"http://example.org//a\\\\b", "http://example.org/a/b"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
    };
    for (const auto& c : cases) {
        // Cleared per url, so a size of one shows that this very url was launched once. The size
        // is asserted because g_launched[0] is read next.
        g_launched.clear();
        EXPECT_EQ(NumberOf(Call("url_open", {Str(c.url)})), 0) << c.url;
        ASSERT_EQ(g_launched.size(), 1u) << c.url;
        EXPECT_EQ(g_launched[0], c.launched);
    }
    g_launched.clear();
    // The target and options are accepted, but the launcher receives the url alone.
    EXPECT_EQ(NumberOf(Call("url_open_full", {Str("https://a.org"), Str("_blank"), Str("x")})), 0);
    EXPECT_EQ(g_launched, std::vector<std::string>{"https://a.org"});

    // Control characters and a leading dash never reach it; a failed start answers 1.
    g_launched.clear();
    // The recorder would still answer 0 at this point, so the 1 comes from the refusal itself.
    EXPECT_EQ(NumberOf(Call("url_open", {Str("https://a.org/\nx")})), 1);
    EXPECT_EQ(NumberOf(Call("url_open", {Str("--help:x")})), 1);
    EXPECT_TRUE(g_launched.empty());
    g_launchResult = 1;
    EXPECT_EQ(NumberOf(Call("url_open", {Str("https://a.org")})), 1);
}

// The opener itself: started without a shell, the url one argument whatever it holds. A stand-in
// "xdg-open" early on the search path records what it was given.
TEST_F(PlatformBuiltins, OpenerGetsTheUrlAsItsOnlyArgument) {
    const std::string bin = m_sandbox.Root() + "/bin";
    const std::string record = m_sandbox.Root() + "/opened.txt";
    fs::create_directories(bin);
    // The script writes the argument count, a bar and the first argument to a .part file, then
    // renames it. The record therefore appears complete, and a wait that tests only for its
    // existence cannot read half a line.
    Write(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" + record + ".part\"\nmv \"" + record +
                                 ".part\" \"" + record + "\"\n");
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    // Kept so that the search path can be put back at the end; an unset PATH is read as empty.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    g_PlatformState.launcher = nullptr;

    // In a shell, the ampersand and the semicolon would end the command and touch would create
    // "pwned"; the spaces would split the url into several arguments.
    const std::string url = "https://example.org/?q=a b&c=\"d\";touch " + m_sandbox.Root() + "/pwned";
    EXPECT_EQ(NumberOf(Call("url_open", {Str(url)})), 0);
    std::string opened;
    // The opener is a process of its own and may finish after url_open has returned, hence the
    // wait. This is an EXPECT because a failed ASSERT would leave the test before the search path
    // is restored.
    EXPECT_TRUE(testwait::Await([&] { return fs::exists(record); }));
    std::getline(std::ifstream(record), opened);
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(opened, "1|" + url);
    EXPECT_FALSE(fs::exists(m_sandbox.Root() + "/pwned"));
}

TEST_F(PlatformBuiltins, UrlsNamingLocalFiles) {
    Write(SaveDir() + "page.html", "<p>");
    EXPECT_EQ(NumberOf(Call("url_open", {Str("page.html")})), 0);
    ASSERT_EQ(g_launched.size(), 1u);
    // A name without a scheme that matches a file is turned into a file url with its full path.
    // SaveDir() begins with a slash, and substr(1) drops it because "file:/" already supplies one.
    EXPECT_EQ(g_launched[0], "file:/" + SaveDir().substr(1) + "page.html");

    // Text with neither a scheme nor a matching file is reported as lacking a protocol. A file url
    // spelled out by the script is refused whatever its letter case, leading blanks, slashes or
    // embedded control characters, although url_open builds such a url itself for a file it has
    // found.
    const struct {
        std::string call;
        const char* error;
    } errors[] = {
        {Call("url_open", {Str("missing.html")}), "Protocol missing from URL"},
        {Call("url_open", {Str("C:\\games\\missing.html")}), "Protocol missing from URL"},  // a drive, not a scheme
        {Call("url_open", {Str("FILE:/etc/passwd")}), "file URI protocol not support."},
        // Spellings the opener also takes for a file URI.
        {Call("url_open", {Str("file:etc/passwd")}), "file URI protocol not support."},
        {Call("url_open", {Str(" file:///etc/passwd")}), "file URI protocol not support."},
        {Call("url_open", {Str("file:\\\\\\etc\\passwd")}), "file URI protocol not support."},
        {Call("url_open", {Str("\x01\tFi\nLe:/etc/passwd")}), "file URI protocol not support."},
        {Call("url_open", {Str("a"), Str("b")}), "Illegal argument count"},
        {Call("url_open", {Num(3)}), "Illegal argument type"},
        {Call("url_open_ext", {Num(3), Str("_self")}), "Illegal argument type"},
    };
    for (const auto& e : errors) EXPECT_NE(ErrorOf(e.call).find(e.error), std::string::npos) << e.call;
    EXPECT_EQ(g_launched.size(), 1u);  // none of them reached the opener
}

TEST_F(PlatformBuiltins, MouseButtonsAndPointerPositions) {
    // The held flags lie in rows of kMouseButtons, one row per device, with buttons counted from
    // 1. This index is therefore button 2 of device 1.
    g_IOFrame.mouseHeld[1 * kMouseButtons + 2 - 1] = 1;
    g_IOFrame.deviceX[10] = 33;
    g_IOFrame.deviceX[3] = 10;
    g_IOFrame.deviceY[3] = 20;
    // Button 0 asks whether nothing is held and -1 whether anything is. With button 2 of device 1
    // down, device 0 answers 1 and 0 to these, and device 1 answers 0 and 1.
    const struct {
        double device, button, held;
    } cases[] = {
        {0, 0, 1}, {0, -1, 0}, {0, 1, 0},  // nothing held on device 0
        {1, 0, 0}, {1, -1, 1}, {1, 2, 1}, {1, 3, 0}, {1, 6, 0}, {10, 2, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberOf(Call("device_mouse_check_button", {Num(c.device), Num(c.button)})), c.held)
            << c.device << " " << c.button;
    // Being held is not being pressed: the held flag alone does not make the pressed check answer
    // true.
    EXPECT_EQ(NumberOf(Call("device_mouse_check_button_pressed", {Num(1), Num(-1)})), 0);

    EXPECT_EQ(NumberOf(Call("device_mouse_raw_x", {Num(10)})), 33);
    // Raw positions reach up to device 10; 11 and -1 answer 0 instead of raising.
    EXPECT_EQ(NumberOf(Call("device_mouse_raw_x", {Num(11)})), 0);
    EXPECT_EQ(NumberOf(Call("device_mouse_raw_y", {Num(-1)})), 0);
    // Through the GUI transform, floored; device 10 has no GUI position.
    float* m = g_GUISettings.transform;
    // Entries 0 and 5 scale, and 12 and 13 shift. For device 3 that gives x = 10 * 0.5 + 1 = 6 and
    // y = 20 * 0.25 - 2 = 3.
    m[0] = 0.5f, m[5] = 0.25f, m[12] = 1.0f, m[13] = -2.0f;
    EXPECT_EQ(NumberOf(Call("device_mouse_x_to_gui", {Num(3)})), 6);
    EXPECT_EQ(NumberOf(Call("device_mouse_y_to_gui", {Num(3)})), 3);
    EXPECT_EQ(Show(Call("device_mouse_x_to_gui", {Num(10)})), "undefined");
}

TEST_F(PlatformBuiltins, VirtualKeysFillTheTableAndFreeByHandle) {
    // Handles count from 1 in slot order, so the i-th add answers i. The loop fills the table,
    // which makes the next add fail with -1.
    for (int i = 1; i <= kVirtualKeyCount; ++i)
        ASSERT_EQ(NumberOf(Call("virtual_key_add", {Num(i), Num(2), Num(10), Num(20), Num(65)})), i);
    EXPECT_EQ(NumberOf(Call("virtual_key_add", {Num(0), Num(0), Num(1), Num(1), Num(65)})), -1);
    // Handle 5 is slot 4. It was added at x 5, y 2 with width 10 and height 20, so right is 5 + 10
    // = 15 and bottom is 2 + 20 = 22. The reference shows the later flag changes without another
    // lookup.
    const SVirtualKey& fifth = *VirtualKey_At(4);
    EXPECT_EQ(fifth.right, 15);
    EXPECT_EQ(fifth.bottom, 22);
    EXPECT_EQ(fifth.flags, kVirtualKeyInUse);
    // A new key is in use but not shown. Showing adds one flag and hiding removes just that one,
    // so the slot stays taken.
    Eval(Call("virtual_key_show", {Num(5)}));
    EXPECT_EQ(fifth.flags, kVirtualKeyInUse | kVirtualKeyShown);
    Eval(Call("virtual_key_hide", {Num(5)}));
    EXPECT_EQ(fifth.flags, kVirtualKeyInUse);
    Eval(Call("virtual_key_delete", {Num(5)}));
    Eval(Call("virtual_key_delete", {Num(5)}));  // already free: no error
    // The slot freed above is the one gap in a full table, so the new key gets handle 5 again.
    EXPECT_EQ(NumberOf(Call("virtual_key_add", {Num(0), Num(0), Num(1), Num(1), Num(66)})), 5);
    // Numbers outside the handle range raise, unlike a valid handle whose key has already been
    // freed.
    for (double handle : {0.0, 129.0, -3.0})
        EXPECT_EQ(ErrorOf(Call("virtual_key_show", {Num(handle)})), "Illegal virtual key handle") << handle;
}

TEST_F(PlatformBuiltins, ChecksOfTheServicesThisTargetLacks) {
    // After the event name come pairs of a string and a number; the unpaired "odd" at the end
    // causes no error. The two calls below break the pair rule with a number as key and a string
    // as value.
    Eval(Call("analytics_event_ext", {Str("level"), Str("score"), Num(3), Str("odd")}));
    EXPECT_EQ(ErrorOf(Call("analytics_event_ext", {Str("level"), Num(1), Num(3)})),
              "malformed analytics parameter must be string, number pair");
    EXPECT_EQ(ErrorOf(Call("analytics_event_ext", {Str("level"), Str("k"), Str("v")})),
              "malformed analytics parameter must be string, number pair");
    EXPECT_NE(ErrorOf(Call("os_is_network_connected", {Num(3)}))
                  .find("os_is_network_connected called with unsupported attempt_connection parameter (3)"),
              std::string::npos);
    // The answer depends on the machine's network, so only its kind is checked: rfind from
    // position 0 asks whether the text begins with "bool ".
    EXPECT_EQ(Show(Call("os_is_network_connected", {Num(2)})).rfind("bool ", 0), 0u);
    EXPECT_EQ(NumberOf(Call("os_check_permission", {Str("android.permission.CAMERA")})), 0);
}

TEST_F(PlatformBuiltins, PausedForExactlyOneStepAfterLosingTheFocus) {
    // The fixture's own reset covers g_PlatformState but not this global, so a pause left by
    // another test is cleared here.
    g_PlatformPause = SPlatformPause{};
    // Each row is one update. The pending flag gives a pause and its message; the next update,
    // with nothing pending, ends the pause and says so; the one after that prints nothing because
    // nothing changes.
    const struct {
        bool deactivated;
        double paused;
        const char* line;
    } steps[] = {
        {false, 0, ""},
        {true, 1, "Pause event has been registered for this frame\n"},
        {false, 0, "Pause event has been unregistered\n"},
        {false, 0, ""},
    };
    for (const auto& step : steps) {
        g_PlatformPause.pending = step.deactivated;
        // Captured around the update alone, so that output from evaluating os_is_paused cannot mix
        // in.
        testing::internal::CaptureStdout();
        PauseEvent_Update();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), step.line);
        EXPECT_EQ(NumberOf(Call("os_is_paused")), step.paused);
    }
}

TEST_F(PlatformBuiltins, OtherPlatformsAnswerFixedValues) {
    // 51 names answered 0, the empty string's, then 361 answered -1, in one run of the registry.
    const int zero = Function_FindBuiltin("push_local_notification");
    ASSERT_GE(zero, 0);
    EXPECT_EQ(Function_FindBuiltin("extension_stubfunc_real"), zero + 50);
    EXPECT_EQ(Function_FindBuiltin("extension_stubfunc_string"), zero + 51);
    EXPECT_EQ(Function_FindBuiltin("ps4_share_screenshot_enable"), zero + 52);
    EXPECT_EQ(Function_FindBuiltin("switch_mask_profanity"), zero + 52 + 360);
    // The count is what the registry holds, not what the call passes: a stub registered with 0 is
    // called with two arguments, and one registered with 8 is called with one.
    const struct {
        const char* name;
        int argc;
        std::vector<std::string> args;
        const char* result;
    } cases[] = {
        {"achievement_login", 0, {Str("x"), Num(2)}, "number 0"},
        {"winphone_tile_cycle_images", -1, {Num(1), Num(2), Num(3)}, "number 0"},
        {"xboxone_get_user_count", 0, {}, "number -1"},
        {"switch_controller_support_set_all", 8, {Num(1)}, "number -1"},
        {"psn_account_id_for_pad", 1, {Num(0)}, "number -1"},
        {"extension_stubfunc_real", 0, {}, "number 0"},
        {"extension_stubfunc_string", 0, {}, "string ''"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Show(Call(c.name, c.args)), c.result) << c.name;
        // Without a message: only the harness's own line is printed.
        std::string printed = testing::internal::GetCapturedStdout();
        const std::string harness = "Script_Free called with 0 and global 0\n";
        // Removes the harness line as often as it occurs, searching from the start again after
        // each removal, until find reports none left. Whatever remains was printed by the stub.
        for (std::size_t at; (at = printed.find(harness)) != std::string::npos;) printed.erase(at, harness.size());
        EXPECT_EQ(printed, "") << c.name;
        EXPECT_EQ(Function_GetArgCount(Function_FindBuiltin(c.name)), c.argc) << c.name;
    }
}

}  // namespace
