/*
 * Shows the desktop's dialogs in two ways: as SDL message boxes that block until answered, and as
 * child processes (zenity, or yad for a login) whose standard output is collected while the caller
 * polls. Callers take the provider from Dialogs(), keep the handle that Open returns, and call
 * Poll until it reports something other than waiting, or Close to give up. A forwarding provider
 * sits in front of the desktop's or an installed one and notes which handles are on screen, which
 * is what the focus queries at the end answer from. The state lives in plain globals and maps
 * without locks.
 */
#include "zarnith/platform/dialogs/desktop_dialogs.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "zarnith/platform/display.h"

extern char** environ;

namespace platform::dialogs {

namespace {

// A desktop to show dialogs on: the one the game window goes to (SDL's video may not be up yet).
bool DisplayUp() { return platform::DisplayWanted(); }

// Walks PATH entry by entry and wants an executable regular file; the file type is checked because
// folders usually carry the execute bit too.
bool ProgramOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all = path;
    std::size_t start = 0;
    // The bound includes size() so that a trailing colon counts as an empty entry: "/usr/bin:"
    // tries "/usr/bin/zenity" and then "./zenity". After the last entry start is size() + 1, which
    // ends the loop.
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string file(all, start, end - start);
        if (file.empty()) file.push_back('.');  // an empty entry is the working folder
        file += '/';
        file += program;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// "Images|*.png;*.jpg|All|*" as zenity's "Images | *.png *.jpg" filters.
void AddFilters(const std::string& filter, std::vector<std::string>* args) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // An empty filter is ruled out here, since the loop would otherwise yield one empty part for
    // it.
    while (start <= filter.size() && !filter.empty()) {
        std::size_t end = filter.find('|', start);
        if (end == std::string::npos) end = filter.size();
        parts.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    // Parts are taken in pairs of label and patterns; a last label without patterns is dropped, so
    // "Images|*.png|All" gives one filter.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns = parts[i + 1];
        for (char& c : patterns)
            if (c == ';') c = ' ';
        args->push_back("--file-filter=" + parts[i] + " | " + patterns);
    }
}

// The window the boxes are shown over.
struct SParentWindowRecord {
    SDL_Window* window = nullptr;  // the game window; null while none is open
};
SParentWindowRecord g_parent;

// Blocks until the box is answered. Returns 0 with the answer filled in, or -1 with it untouched
// when SDL could not show the box.
int ShowMessageBox(const SDialogRequest& r, SDialogAnswer* answer) {
    // The button records below point into these strings, so the list must stay unchanged from that
    // loop until SDL returns.
    std::vector<std::string> labels = r.buttons;
    if (r.kind == eDialogKind::Message) labels = {"OK"};
    if (r.kind == eDialogKind::Question) labels = {"Yes", "No"};
    std::vector<SDL_MessageBoxButtonData> buttons;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        Uint32 flags = i == 0 ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
        buttons.push_back({flags, static_cast<int>(i), labels[i].c_str()});
    }
    SDL_MessageBoxData data{};
    data.window = g_parent.window;
    data.flags = r.kind == eDialogKind::Buttons ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    data.title = r.caption.c_str();
    data.message = r.prompt.c_str();
    data.numbuttons = static_cast<int>(buttons.size());
    data.buttons = buttons.data();
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) return -1;
    // The button ids are the label indexes: Yes gives 0 and ok, No gives 1 and not ok. A box
    // closed without a button leaves -1, which is not ok either.
    answer->button = pressed;
    answer->ok = pressed == 0;
    return 0;
}

// One entry of the handle map. While pid is 0 or more the entry owns both the child and the output
// descriptor, and Poll or Close must reap the one and close the other before erasing it.
struct SOpenDialog {
    pid_t pid = -1;     // the zenity process; -1 for an SDL box already answered
    int output = -1;    // read end of its standard output
    std::string read;   // what it wrote so far
    eDialogKind kind = eDialogKind::Message;
    SDialogAnswer answer;  // an SDL box's
};

// The desktop's dialogs: open dialog processes and answered boxes by handle.
class CDesktopDialogs final : public CDialogProvider {
public:
    int Open(const SDialogRequest& request, bool modal) override {
        if (!DisplayUp()) return -1;
        // Buttons go to SDL even when not modal, because no program command exists for them: if
        // SDL fails, Spawn gets an empty command and Open returns -1. Messages and questions use
        // SDL only when modal.
        const bool box = request.kind == eDialogKind::Message || request.kind == eDialogKind::Question ||
                         request.kind == eDialogKind::Buttons;
        SOpenDialog d;
        d.kind = request.kind;
        // A box SDL cannot show goes to zenity, as the asynchronous ones do.
        const bool shown = box && (modal || request.kind == eDialogKind::Buttons) && ShowMessageBox(request, &d.answer) == 0;
        if (!shown && !Spawn(request, &d)) return -1;
        // Handles count up from 1 and are not reused after an erase, so a stale one finds nothing,
        // and -1 stays free to mean failure.
        const int handle = m_next++;
        m_open.emplace(handle, std::move(d));
        return handle;
    }

    // Never waits for the user. An answer is handed out once: the entry is erased with it, and a
    // later call with the same handle gets Gone.
    eDialogState Poll(int handle, SDialogAnswer* answer) override {
        auto it = m_open.find(handle);
        if (it == m_open.end()) return eDialogState::Gone;
        SOpenDialog& d = it->second;
        if (d.pid >= 0) {
            // Emptying the pipe before asking for the exit lets a child blocked on a full pipe go
            // on and finish.
            Drain(d);
            int status = 0;
            const pid_t done = ::waitpid(d.pid, &status, WNOHANG);
            if (done == 0) return eDialogState::Waiting;
            // The child may have written more between the first drain and its exit; once the
            // descriptor is closed that output would be lost.
            Drain(d);
            ::close(d.output);
            // A failed waitpid, a death by signal and a non-zero exit code all count as a dialog
            // that was not confirmed.
            const bool ok = done == d.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            Finish(d, ok);
        }
        *answer = std::move(d.answer);
        std::fill(d.read.begin(), d.read.end(), '\0');
        // d refers into the map, so everything that uses it has to come before this.
        m_open.erase(it);
        return eDialogState::Answered;
    }

    void Close(int handle) override {
        auto it = m_open.find(handle);
        if (it == m_open.end()) return;
        SOpenDialog& d = it->second;
        // An answered SDL box has pid -1 and must not get to the kill: kill(-1) signals every
        // process the caller may signal. For a child, the wait after the signal blocks until it
        // has ended and reaps it.
        if (d.pid >= 0) {
            ::kill(d.pid, SIGTERM);
            int status = 0;
            ::waitpid(d.pid, &status, 0);
            ::close(d.output);
        }
        std::fill(d.read.begin(), d.read.end(), '\0');
        m_open.erase(it);
    }

private:
    // The whole input waits in a pipe before the program starts: it never blocks the game, and
    // input the pipe cannot hold opens no dialog.
    static int InputPipe(const std::string& input) {
        int ends[2];
        // Nobody reads yet, so a blocking write of more than the pipe holds would hang here.
        // Non-blocking, it comes up short or fails, and the size comparison catches both.
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        const ssize_t written = ::write(ends[1], input.data(), input.size());
        ::close(ends[1]);
        if (written != static_cast<ssize_t>(input.size())) {
            ::close(ends[0]);
            return -1;
        }
        ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) & ~O_NONBLOCK);
        // The flag was cleared because it belongs to the open pipe, which the child shares, and
        // its reads are to wait normally. With the write end closed, the child meets end of file
        // right after the input.
        return ends[0];
    }

    static bool Spawn(const SDialogRequest& request, SOpenDialog* d) {
        SDialogCommand command = DialogCommandOf(request);
        const std::vector<std::string>& args = command.arguments;
        // The order of the tests matters: args[0] exists only for a non-empty command, and a
        // missing program is found before any pipe is made.
        const bool started = !args.empty() && ProgramOnPath(args[0]) && Start(command, d);
        std::fill(command.input.begin(), command.input.end(), '\0');
        return started;
    }

    // Fills in d only on success; on each failure the descriptors made so far are closed and pid
    // stays -1.
    static bool Start(const SDialogCommand& command, SOpenDialog* d) {
        const std::vector<std::string>& args = command.arguments;
        const int input = command.input.empty() ? -1 : InputPipe(command.input);
        if (!command.input.empty() && input < 0) return false;
        int pipeEnds[2];
        // Close-on-exec keeps these ends out of other programs the game starts; the dup2 actions
        // below give the child copies without that flag.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            if (input >= 0) ::close(input);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Nothing of the game's own input reaches a program that is given none.
        if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
        else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies by now, so the parent keeps only the read end, which is
        // made non-blocking for Drain.
        if (input >= 0) ::close(input);
        ::close(pipeEnds[1]);
        if (failed != 0) {
            ::close(pipeEnds[0]);
            return false;
        }
        ::fcntl(pipeEnds[0], F_SETFL, ::fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
        d->pid = pid;
        d->output = pipeEnds[0];
        return true;
    }

    // Relies on the descriptor being non-blocking: the loop ends at end of file, when nothing is
    // waiting, or on an error other than an interrupted read.
    static void Drain(SOpenDialog& d) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(d.output, buffer, sizeof buffer);
            if (n > 0) {
                d.read.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        std::memset(buffer, 0, sizeof buffer);
    }

    // The programs end their answer with a line feed; a login's fields each end with the
    // separator.
    static void Finish(SOpenDialog& d, bool ok) {
        // The button mirrors a Yes/No box: 0 when confirmed, 1 when not. An unconfirmed dialog
        // leaves the texts empty.
        SDialogAnswer& a = d.answer;
        a.ok = ok;
        a.button = ok ? 0 : 1;
        if (!ok) return;
        std::string out = d.read;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        if (d.kind == eDialogKind::Login) {
            if (!out.empty() && out.back() == kLoginSeparator) out.pop_back();
            // With S as the separator, "bobSpwS\n" has by now become "bobSpw" and splits into
            // "bob" and "pw". Only the first separator splits, so a later one stays in the
            // password.
            const std::size_t split = out.find(kLoginSeparator);
            a.text = out.substr(0, split);
            if (split != std::string::npos) a.password = out.substr(split + 1);
        } else if (d.kind != eDialogKind::Message && d.kind != eDialogKind::Question) {
            a.text = out;
        }
        std::fill(out.begin(), out.end(), '\0');
    }

    std::map<int, SOpenDialog> m_open;
    int m_next = 1;
};

// Every provider's dialogs pass here, so that what is on screen is known whoever shows it.
class CShownDialogs final : public CDialogProvider {
public:
    int Open(const SDialogRequest& request, bool modal) override {
        const int handle = m_target->Open(request, modal);
        if (handle >= 0) {
            m_open.insert(handle);
            m_shownSinceCheck = true;
        }
        return handle;
    }
    eDialogState Poll(int handle, SDialogAnswer* answer) override {
        const eDialogState state = m_target->Poll(handle, answer);
        // Answered and Gone both mean that the dialog is off the screen.
        if (state != eDialogState::Waiting) m_open.erase(handle);
        return state;
    }
    void Close(int handle) override {
        m_target->Close(handle);
        m_open.erase(handle);
    }

    void Target(CDialogProvider* target) {
        // Handles are numbers of the provider that gave them out, so they mean nothing to another
        // one. They are only forgotten here, not closed.
        if (target != m_target) m_open.clear();
        m_target = target;
    }
    // The flag catches a dialog that was opened and answered between two checks, when the set is
    // empty again.
    bool TookFocus() const { return m_shownSinceCheck || !m_open.empty(); }
    // While a dialog is open the flag stays set, so one that closes before the next check is still
    // reported once more.
    void FocusChecked() { m_shownSinceCheck = !m_open.empty(); }

private:
    CDialogProvider* m_target = nullptr;
    std::set<int> m_open;             // handles shown and neither answered nor closed
    bool m_shownSinceCheck = false;   // one was on screen since the last check
};

struct SDialogProviders {
    CDialogProvider* installed = nullptr;  // tests' provider; null: the desktop's
    CShownDialogs shown;                   // in front of whichever is in use
};
SDialogProviders g_providers;

}  // namespace

namespace {

// A login default as one line of the program's input.
std::string InputLine(const std::string& text) { return text.substr(0, text.find_first_of("\n\r\f")) + "\n"; }

std::vector<std::string> ZenityArguments(const SDialogRequest& r) {
    std::vector<std::string> a = {"zenity"};
    switch (r.kind) {
    case eDialogKind::Message:
        a.insert(a.end(), {"--info", "--no-markup", "--title=" + r.caption, "--text=" + r.prompt});
        break;
    case eDialogKind::Question:
        a.insert(a.end(), {"--question", "--no-markup", "--title=" + r.caption, "--text=" + r.prompt});
        break;
    case eDialogKind::Text:
        a.insert(a.end(), {"--entry", "--title=" + r.caption, "--text=" + r.prompt, "--entry-text=" + r.text});
        break;
    case eDialogKind::OpenFile:
    case eDialogKind::SaveFile: {
        a.push_back("--file-selection");
        if (r.kind == eDialogKind::SaveFile) a.insert(a.end(), {"--save", "--confirm-overwrite"});
        if (!r.title.empty()) a.push_back("--title=" + r.title);
        std::string start = r.directory;
        // The slash keeps folder and file name apart: "/home/a" with "b.txt" gives
        // "/home/a/b.txt". With no name, "/home/a/" denotes the folder itself.
        if (!start.empty() && start.back() != '/') start += '/';
        if (!start.empty() || !r.text.empty()) a.push_back("--filename=" + start + r.text);
        AddFilters(r.filter, &a);
        break;
    }
    case eDialogKind::Login:
    case eDialogKind::Buttons: return {};
    }
    return a;
}

}  // namespace

SDialogCommand DialogCommandOf(const SDialogRequest& r) {
    // A login's defaults travel through standard input, since command arguments show up in the
    // process list. InputLine cuts each at its first line break, so exactly two lines arrive,
    // blank ones for empty defaults.
    if (r.kind != eDialogKind::Login) return {ZenityArguments(r), std::string()};
    // The fields' defaults are read from the input before the window shows.
    return {{"yad", "--form", "--title=Login", "--center", "--field=Username", "--field=Password:H",
             std::string("--separator=") + kLoginSeparator, "--rest=/dev/stdin"},
            InputLine(r.text) + InputLine(r.password)};
}

// The target is set anew on each call, so a provider installed or removed takes effect at the next
// call.
CDialogProvider& Dialogs() {
    static CDesktopDialogs desktop;
    g_providers.shown.Target(g_providers.installed ? g_providers.installed : &desktop);
    return g_providers.shown;
}

// Only the pointer is kept, so the provider must outlive its use.
void SetDialogProvider(CDialogProvider* provider) { g_providers.installed = provider; }

bool DialogTookFocus() { return g_providers.shown.TookFocus(); }

void DialogFocusChecked() { g_providers.shown.FocusChecked(); }

// The pointer must be an SDL_Window or null; it is handed to SDL with each message box, so it has
// to be reset before the window is destroyed.
void SetParentWindow(void* window) { g_parent.window = static_cast<SDL_Window*>(window); }

bool ParentWindowOpen() { return g_parent.window != nullptr; }

}  // namespace platform::dialogs
