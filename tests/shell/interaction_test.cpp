// The dialog and highscore builtins through the interpreter's call path with a scripted dialog
// provider, the highscore file, the error box's buttons and the zenity arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "../foundation/await.h"
#include "../library/library_test_support.h"
#include "scripted_dialogs.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/debug_messages.h"
#include "zarnith/builtins/input/interaction_builtins.h"
#include "zarnith/interaction/dialogs.h"
#include "zarnith/interaction/highscores.h"
#include "zarnith/platform/gpu/desktop.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/error_dialog.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"

namespace {

using namespace libtest;
using platform::dialogs::eDialogKind;

// Each test runs in a fresh temporary folder with a queue of scripted answers in place of the
// desktop's dialogs. A test queues answers with Ok, Cancel or Button, evaluates builtin calls,
// then inspects the requests recorded in dialogs.opened. The score table, the dialog query state,
// the error state and the debugger's message list are shared globals, so the fixture resets the
// first two and tests that touch the others put them back themselves. The last two tests swap the
// scripted provider for the desktop's own, backed by a shell script on the PATH, and must restore
// the scripted one afterwards.
class InteractionTest : public LibraryTest {
protected:
    void SetUp() override {
        m_sandbox.Create();
        LibraryTest::SetUp();
        // A negative index means the name is unknown; an earlier test in the same process may
        // already have registered the builtins.
        if (Function_FindBuiltin("show_message") < 0) Interaction_InitFunctions(false);
        HighScore_Init();
        g_HighScores.changed = false;
        InputQuery_Reset();
    }
    // Undoes SetUp in reverse order, so the folder outlives everything the base fixture still has
    // to shut down.
    void TearDown() override {
        InputQuery_Reset();
        LibraryTest::TearDown();
        m_sandbox.Remove();
    }
    std::string SaveFile() const { return m_sandbox.SaveDir() + "hiscore.dat"; }
    // Stream buffer iterators keep whitespace and NUL bytes, which the binary format needs. A file
    // that can't be opened reads as an empty string.
    std::string ReadSaveFile() const {
        std::ifstream in(SaveFile(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // mkdir makes one level at a time, so the parent comes first. Its result is ignored because
    // the folders already exist from the second call on. Opening the stream truncates, so each
    // call replaces the former bytes.
    void WriteSaveFile(const std::string& bytes) const {
        ::mkdir((m_sandbox.Root() + "/xdg").c_str(), 0700);
        ::mkdir(m_sandbox.SaveDir().c_str(), 0700);
        std::ofstream(SaveFile(), std::ios::binary) << bytes;
    }
    TempSandbox m_sandbox;
    ScriptedDialogs dialogs;
};

// Spells the number low byte first whatever the host's byte order: 300 is 0x12C and becomes 2C 01
// 00 00. The braced list keeps zero bytes that a C string would end at.
std::string U32(std::uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}

// --- highscores ---

TEST_F(InteractionTest, EqualScoresGoBelowAndPositionsOutsideTheTableAreEmpty) {
    // With 100, 50 and 100 added in that order, the later 100 lands below the earlier one and
    // pushes 50 to position 3.
    Eval(Call("highscore_add", {Str("first"), Num(100)}));
    Eval(Call("highscore_add", {Str("second"), Num(50)}));
    Eval(Call("highscore_add", {Str("third"), Num(100)}));
    EXPECT_EQ(TextOf(Call("highscore_name", {Num(1)})), "first");
    EXPECT_EQ(TextOf(Call("highscore_name", {Num(2)})), "third");
    EXPECT_EQ(TextOf(Call("highscore_name", {Num(3)})), "second");
    EXPECT_EQ(NumberOf(Call("highscore_value", {Num(2)})), 100);
    EXPECT_EQ(NumberOf(Call("highscore_value", {Num(3)})), 50);
    EXPECT_EQ(TextOf(Call("highscore_name", {Num(4)})), "<nobody>");
    // lastInsert counts from zero while the builtins count from one: "third" went to position 2,
    // hence 1.
    EXPECT_EQ(g_HighScores.lastInsert, 1);
    Eval(Call("highscore_add", {Str("none"), Num(0)}));  // not above the tenth: nothing changes
    EXPECT_EQ(g_HighScores.lastInsert, 1);
    // Positions run from 1 to 10. 0 and 11 are the nearest misses, and they give an empty name,
    // unlike the "<nobody>" of an unused place.
    for (double position : {0.0, 11.0, -3.0}) {
        EXPECT_EQ(TextOf(Call("highscore_name", {Num(position)})), "");
        EXPECT_EQ(NumberOf(Call("highscore_value", {Num(position)})), 0);
    }
}

TEST_F(InteractionTest, TheFileStoresNamesByteExactAndLoadsBack) {
    // Five letters are not a multiple of four, so the entry needs padding and the test can see it.
    Eval(Call("highscore_add", {Str("abcde"), Num(7)}));
    HighScore_Save();
    const std::string bytes = ReadSaveFile();
    // Magic and size take 8 bytes; the first entry takes 16: length 4, name padded to 8, score 4.
    // The assertion stops the test before substr could throw on a shorter file.
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 4), "HISC");
    // The stored size counts the whole file, its own eight header bytes included.
    EXPECT_EQ(bytes.substr(4, 4), U32(std::uint32_t(bytes.size())));
    // The length word says 5, not the padded 8; three F0 bytes fill the name up to a multiple of
    // four.
    EXPECT_EQ(bytes.substr(8, 16), U32(5) + "abcde\xF0\xF0\xF0" + U32(7));
    // Empties the table in memory, so the name and score checked next can only come from the file.
    HighScore_Init();
    HighScore_Load();
    EXPECT_EQ(std::string(HighScore_GetName(1)), "abcde");
    EXPECT_EQ(HighScore_GetValue(1), 7);
    EXPECT_FALSE(g_HighScores.changed);
}

TEST_F(InteractionTest, ClearThenQuitKeepsTheOldFile) {
    HighScore_Add("kept", 9);
    HighScore_Save();
    const std::string before = ReadSaveFile();
    // Clearing alone must not make the next save overwrite the file: its bytes still hold the 9
    // for "kept".
    Eval(Call("highscore_clear"));
    HighScore_Save();
    EXPECT_EQ(ReadSaveFile(), before);
}

TEST_F(InteractionTest, DamagedFilesLeaveTheTable) {
    // Twelve bytes: length 3, "bob" with one padding byte, score 42. After the 8 byte header it
    // ends at offset 20, the size stored in the cases that begin with it.
    const std::string entry = U32(3) + "bob" + "\xF0" + U32(42);
    // Eighty zero bytes are ten entries of length 0 and score 0, eight bytes each, as an empty
    // name needs no padding.
    const std::string whole = "HISC" + U32(8 + 8 * 10) + std::string(8 * 10, '\0');
    // first and second are the names expected at positions 1 and 2. An entry read whole stays even
    // when the data after it is bad. A length running past the data leaves its place at
    // "<nobody>", while one over 256 blanks the name.
    const struct {
        const char* what;
        std::string bytes;
        const char* first;
        const char* second;
    } cases[] = {
        {"short", "HIS", "<nobody>", "<nobody>"},
        {"foreign", "ABCD" + U32(8) + entry, "<nobody>", "<nobody>"},
        {"stored size past the end", "HISC" + U32(4000) + entry, "<nobody>", "<nobody>"},
        {"entry past the data", "HISC" + U32(12) + U32(200) + "xy", "<nobody>", "<nobody>"},
        // That entry loses its name; reading stops there.
        {"name over 256 bytes", "HISC" + U32(12) + U32(300), "", "<nobody>"},
        {"first entry whole, then cut", "HISC" + U32(20) + entry + U32(9), "bob", "<nobody>"},
        {"first entry whole, then a name over 256 bytes", "HISC" + U32(20) + entry + U32(257), "bob", ""},
        {"nameless entries", whole, "", ""},
    };
    // The table is rebuilt in each round, or "bob" from one case would still be there in the next.
    for (const auto& c : cases) {
        HighScore_Init();
        WriteSaveFile(c.bytes);
        HighScore_Load();
        EXPECT_EQ(std::string(HighScore_GetName(1)), c.first) << c.what;
        EXPECT_EQ(std::string(HighScore_GetName(2)), c.second) << c.what;
    }
}

// --- modal dialogs ---

TEST_F(InteractionTest, GetIntegerReadsTheLeadingNumberAndCancelSetsNothing) {
    // Leading blanks, sign, fraction and exponent count, and reading stops at the first character
    // that doesn't fit: "  -4e1x" gives -40. Text without a number gives 0, not the default 3.
    const struct {
        const char* typed;
        double expected;
    } cases[] = {{"3.75", 3.75}, {"word", 0}, {"12abc", 12}, {"  -4e1x", -40}};
    for (const auto& c : cases) {
        dialogs.Ok(c.typed);
        EXPECT_EQ(NumberOf(Call("get_integer", {Str("How many?"), Num(3)})), c.expected) << c.typed;
    }
    // Cancel yields undefined, which a script can tell apart from a typed 0.
    dialogs.Cancel();
    EXPECT_TRUE(Eval(Call("get_integer", {Str("How many?"), Num(3)})).kind == eRValueKind_undefined);
    ASSERT_FALSE(dialogs.opened.empty());
    EXPECT_EQ(dialogs.opened.back().kind, eDialogKind::Text);
    EXPECT_EQ(dialogs.opened.back().prompt, "How many?");
    EXPECT_EQ(dialogs.opened.back().text, "3");
    EXPECT_TRUE(dialogs.openedModal.back());
}

TEST_F(InteractionTest, GetStringShowsTheDefaultAsStringMakesIt) {
    dialogs.Ok("typed");
    EXPECT_EQ(TextOf(Call("get_string", {Str("Name?"), Num(5)})), "typed");
    EXPECT_EQ(dialogs.opened.back().text, "5");
    dialogs.Cancel();
    EXPECT_EQ(TextOf(Call("get_string", {Str("Name?"), Num(2.5)})), "");
    EXPECT_EQ(dialogs.opened.back().text, "2.50");
}

TEST_F(InteractionTest, QuestionsAndMessages) {
    Debug_SetMessagesEnabled(true);
    // Drains messages left from before, so the count below covers this test's boxes alone.
    Debug_TakeMessages();
    // Button 0 is the yes answer and returns 1; button 1 returns 0.
    dialogs.Button(0);
    EXPECT_EQ(NumberOf(Call("show_question", {Str("Sure?")})), 1);
    dialogs.Button(1);
    EXPECT_EQ(NumberOf(Call("show_question", {Str("Sure?")})), 0);
    dialogs.Ok();
    EXPECT_TRUE(Eval(Call("show_message", {Num(12)})).kind == eRValueKind_undefined);
    // Each modal box is noted for the debugger, also before one has connected.
    const std::vector<SDebugMessage> told = Debug_TakeMessages();
    Debug_SetMessagesEnabled(false);
    ASSERT_EQ(told.size(), 3u);
    for (const SDebugMessage& m : told) EXPECT_EQ(m.text, "Show modal dialog");
    EXPECT_EQ(dialogs.opened.back().kind, eDialogKind::Message);
    EXPECT_EQ(dialogs.opened.back().prompt, "12");
    EXPECT_EQ(NumberOf(Call("load_info", {Str("x")})), 0);
}

TEST_F(InteractionTest, AQuitWhileAModalDialogWaitsClosesItAsCancel) {
    void (*pump)() = g_VMState.processMessages;
    // No answer is queued, so the wait can end only through the message pump, which here reports a
    // quit. The old pump is put back right after the call.
    g_VMState.processMessages = [] { InputQuery_QuitArrived(); };
    EXPECT_EQ(TextOf(Call("get_string", {Str("Name?"), Str("d")})), "");
    g_VMState.processMessages = pump;
    EXPECT_EQ(dialogs.closed, 1);
    // The quit stays in force until InputQuery_Reset, so this question answers 0 at once and the
    // count of opened dialogs stays at 1.
    EXPECT_EQ(NumberOf(Call("show_question", {Str("Sure?")})), 0);  // no new dialog after a quit
    EXPECT_EQ(dialogs.opened.size(), 1u);
}

// With no dialog to show, a question counts as yes and the text and number queries return their
// defaults. The file query returns an empty name even though "a.txt" was offered.
TEST_F(InteractionTest, WithoutADialogTheDefaultButtonAnswers) {
    dialogs.available = false;
    EXPECT_EQ(NumberOf(Call("show_question", {Str("Sure?")})), 1);
    EXPECT_EQ(TextOf(Call("get_string", {Str("Name?"), Str("Ann")})), "Ann");
    EXPECT_EQ(NumberOf(Call("get_integer", {Str("N?"), Num(4)})), 4);
    EXPECT_EQ(TextOf(Call("get_open_filename", {Str("All|*"), Str("a.txt")})), "");
}

TEST_F(InteractionTest, ShowErrorRaisesItsTextExactly) {
    Debug_SetMessagesEnabled(true);
    Debug_TakeMessages();
    for (double abort : {0.0, 1.0}) {
        // The percent signs would be altered if the text were ever used as a format string. Both
        // values of the abort argument must raise the error.
        const std::string message = ErrorOf(Call("show_error", {Str("100% sure %s %d"), Num(abort)}));
        EXPECT_NE(message.find("100% sure %s %d"), std::string::npos) << message;
    }
    // A thrown error tells the debugger nothing more; one that comes back names the error box.
    EXPECT_TRUE(Debug_TakeMessages().empty());
    // While muted, the call returns instead of throwing, which is the path that leaves a debugger
    // message.
    g_ErrorState.muted = true;
    Eval(Call("show_error", {Str("muted"), Num(0)}));
    g_ErrorState.muted = false;
    const std::vector<SDebugMessage> told = Debug_TakeMessages();
    Debug_SetMessagesEnabled(false);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].text, "Show error");
}

TEST_F(InteractionTest, SaveDialogsAddTheDefaultExtensionAndAllowTheWholePath) {
    // The folder name alone has 250 characters, so the chosen path passes 255 and a shorter buffer
    // would cut it. The folder is never created; only the text matters.
    const std::string folder = m_sandbox.Root() + "/" + std::string(250, 'd');
    // Given a null buffer, getcwd allocates the result, so the caller frees it. The comparison at
    // the end shows that the file dialogs leave the working directory alone.
    char* before = ::getcwd(nullptr, 0);
    const std::string cwd = before ? before : "";
    std::free(before);
    dialogs.Ok(folder + "/save");
    const std::string chosen = TextOf(Call("get_save_filename", {Str("Saves|*.sav;*.bak|All|*"), Str("save")}));
    // The added extension is everything after the star of the first filter, so "*.sav;*.bak"
    // contributes ".sav;*.bak" whole.
    EXPECT_EQ(chosen, folder + "/save.sav;*.bak");
    // The list must hold the path with its extension, the very string the script receives and will
    // open.
    EXPECT_TRUE(FileAllowList_Contains(FileAllowList_Write(), chosen.c_str()));
    // A name that already has an extension is kept, though the filter asks for sav.
    dialogs.Ok(folder + "/kept.dat");
    EXPECT_EQ(TextOf(Call("get_save_filename_ext", {Str("Saves|*.sav"), Str(""), Str("/tmp"), Str("Save")})),
              folder + "/kept.dat");
    EXPECT_EQ(dialogs.opened.back().directory, "/tmp");
    EXPECT_EQ(dialogs.opened.back().title, "Save");
    dialogs.Cancel();
    EXPECT_EQ(TextOf(Call("get_open_filename", {Str("All|*"), Str("")})), "");
    char* now = ::getcwd(nullptr, 0);
    EXPECT_EQ(std::string(now ? now : ""), cwd);
    std::free(now);
}

// --- the error box ---

TEST_F(InteractionTest, ErrorTextLayout) {
    // Both "\r\n" and a lone "\n" come out as "\r\n". The tab after b becomes seven spaces, which
    // puts c at column 8 counted from zero.
    EXPECT_EQ(Error_LayoutDialogText("a\r\nb\tc\nd"),
              "\r\n" + std::string(43, '_') + "\r\na\r\nb       c\r\nd");
}

TEST_F(InteractionTest, ErrorBoxButtons) {
    platform::gpu::ClipboardSetText("before");
    // Copy, then Ignore.
    dialogs.Button(2);
    // Copy doesn't close the matter: the box opens again and takes this second answer, hence two
    // recorded dialogs.
    dialogs.Button(1);
    EXPECT_FALSE(Error_ShowDialog("bad", true));
    EXPECT_EQ(platform::gpu::ClipboardGetText(), Error_LayoutDialogText("bad"));
    EXPECT_EQ(dialogs.opened.size(), 2u);
    EXPECT_EQ(dialogs.opened[0].buttons, (std::vector<std::string>{"Abort", "Ignore", "Copy", "Clear"}));
    // Abort forced: no Ignore; Clear, then Copy copies nothing, then Abort.
    platform::gpu::ClipboardSetText("before");
    // Forgets the first box's requests, so opened[0] below is the first one without Ignore.
    // Without that button, Copy moves from index 2 to 1 and Clear from 3 to 2.
    dialogs.opened.clear();
    dialogs.Button(2);  // Clear
    dialogs.Button(1);  // Copy
    dialogs.Button(0);  // Abort
    EXPECT_TRUE(Error_ShowDialog("bad", false));
    EXPECT_EQ(dialogs.opened[0].buttons, (std::vector<std::string>{"Abort", "Copy", "Clear"}));
    // After Clear the box reopens with a single space as its text, and Copy then leaves the
    // clipboard as it was.
    EXPECT_EQ(dialogs.opened.back().prompt, " ");
    EXPECT_EQ(platform::gpu::ClipboardGetText(), "before");
    dialogs.available = false;
    // With no box to ask, the error aborts even though ignoring was allowed.
    EXPECT_TRUE(Error_ShowDialog("bad", true));
}

// --- zenity ---

// A desktop whose dialog program is a script on the PATH: it records its arguments, NUL after
// each, and its input, then prints the answer. The desktop's provider is in use while it lives.
class FakeDialogProgram {
public:
    // The answer becomes the format of the script's printf, so escapes in it are expanded there:
    // "typed\\n" in C++ prints "typed" and a newline. It must hold no single quote or stray
    // percent sign.
    FakeDialogProgram(const std::string& root, const std::string& program, const std::string& answer)
        : m_args(root + "/args"), m_input(root + "/input") {
        const std::string bin = root + "/bin";
        ::mkdir(bin.c_str(), 0700);
        {
            // The inner block closes the stream, so the script is fully written before it is made
            // executable and run.
            std::ofstream script(bin + "/" + program);
            // The quoted "$@" keeps arguments with blanks or newlines whole, and NUL can't occur
            // inside one. cat reads to the end of input, so the answer appears only after the
            // caller has closed its end, and both record files are complete by then.
            script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << m_args << "'\ncat > '"
                   << m_input << "'\nprintf '" << answer << "'\n";
        }
        ::chmod((bin + "/" + program).c_str(), 0700);
        m_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        const char* display = std::getenv("DISPLAY");
        // Remembers whether DISPLAY existed at all, since the destructor must unset it rather than
        // leave it empty.
        m_hadDisplay = display != nullptr;
        m_display = display ? display : "";
        ::setenv("PATH", (bin + ":" + m_path).c_str(), 1);
        ::setenv("DISPLAY", ":424242", 1);
        ::setenv("ZARNITH_GPU", "window", 1);
        platform::dialogs::SetDialogProvider(nullptr);
    }
    // Restores the environment but not the dialog provider; the test sets its scripted one again
    // after the object is gone.
    ~FakeDialogProgram() {
        ::setenv("PATH", m_path.c_str(), 1);
        ::unsetenv("ZARNITH_GPU");
        if (m_hadDisplay) ::setenv("DISPLAY", m_display.c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    std::vector<std::string> Arguments() const {
        const std::string all = Read(m_args);
        std::vector<std::string> args;
        // Each NUL ends one argument, so an empty argument survives as an empty string, and
        // nothing is added after the last NUL.
        for (std::size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(all.substr(start, end - start));
        return args;
    }
    std::string Input() const { return Read(m_input); }

private:
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::string m_args, m_input, m_path, m_display;
    bool m_hadDisplay = false;
};

TEST_F(InteractionTest, ZenityGetsEachTextAsOneArgument) {
    // Quotes, a newline, substitutions and a semicolon would all be changed or acted on by a
    // shell; arriving unchanged shows that none came between.
    const std::string prompt = "say \"hi\"\nthen $(id) `id` ; rm -rf x";
    std::vector<std::string> args;
    {
        FakeDialogProgram zenity(m_sandbox.Root(), "zenity", "typed\\n");
        EXPECT_EQ(TextOf(Call("get_string", {Str(prompt), Str("-x")})), "typed");
        args = zenity.Arguments();
    }
    // Comes before the assertions, because a failed ASSERT leaves the test at once.
    platform::dialogs::SetDialogProvider(&dialogs);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "--entry");
    EXPECT_EQ(args[2], "--text=" + prompt);
    // Joined to its option by the equals sign, the default "-x" can't be taken for an option
    // itself.
    EXPECT_EQ(args[3], "--entry-text=-x");
}

// The login's defaults reach yad on its input, one a line, never on its command line (where any
// user of the machine could read the password); its answer fields end with the separator.
TEST_F(InteractionTest, YadReadsTheLoginDefaultsFromItsInput) {
    platform::dialogs::SDialogRequest login;
    login.kind = eDialogKind::Login;
    login.caption = "Login";
    // The leading dashes would look like an option on a command line, and the password's line
    // break could pass for another field on the input.
    login.text = "--alice";
    login.password = "s3cret\nsecond line";
    platform::dialogs::SDialogAnswer answer;
    auto state = platform::dialogs::eDialogState::Gone;
    std::vector<std::string> args;
    std::string input;
    {
        // Octal 037 is the unit separator, byte 1F. The script prints bob, 1F, p#w, 1F and a
        // newline, and none of the separators may end up in the answer.
        FakeDialogProgram yad(m_sandbox.Root(), "yad", "bob\\037p#w\\037\\n");
        auto& desktop = platform::dialogs::Dialogs();
        const int handle = desktop.Open(login, false);
        // A negative handle means nothing opened; state then stays Gone and the assertion below
        // reports it without any polling.
        if (handle >= 0) {
            EXPECT_TRUE(testwait::Await([&] {
                state = desktop.Poll(handle, &answer);
                return state != platform::dialogs::eDialogState::Waiting;
            }));
        }
        // Read after the wait, as the script writes both records before it prints its answer.
        args = yad.Arguments();
        input = yad.Input();
    }
    platform::dialogs::SetDialogProvider(&dialogs);
    ASSERT_EQ(state, platform::dialogs::eDialogState::Answered);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "bob");
    EXPECT_EQ(answer.password, "p#w");
    EXPECT_NE(std::find(args.begin(), args.end(), "--title=Login"), args.end());
    for (const std::string& a : args) {
        EXPECT_EQ(a.find("alice"), std::string::npos) << a;
        EXPECT_EQ(a.find("s3cret"), std::string::npos) << a;
    }
    // Only the password's first line is sent, so the input stays at one line for each field.
    EXPECT_EQ(input, "--alice\ns3cret\n");
}

}  // namespace
