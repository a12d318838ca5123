// The desktop's dialogs behind one provider: message, question and button boxes through SDL's
// message box (modal), text and file dialogs and every asynchronous dialog through the "zenity"
// program, the login through "yad" (zenity cannot fill in a form), each started directly (each
// text one argument, never a shell) and read from its standard output. Without a display, or
// without the program a dialog needs, Open answers -1 and the caller takes the dialog's default
// answer. Tests install a scripted provider. Main thread.
#pragma once

#include <string>
#include <vector>

namespace platform::dialogs {

enum class eDialogKind {
    Message,   // prompt, OK
    Question,  // prompt, Yes / No
    Text,      // prompt and default answer in text; OK / Cancel
    Login,     // default user name in text, default password in password; OK / Cancel
    OpenFile,  // file name in text; filter, directory, title
    SaveFile,
    Buttons,   // prompt and the buttons' labels, the first the default; answers the index
};

struct SDialogRequest {
    eDialogKind kind = eDialogKind::Message;
    std::string caption;
    std::string prompt;
    std::string text;
    std::string password;
    std::string filter;     // file dialogs: description|pattern pairs, patterns joined by ";"
    std::string directory;  // file dialogs: where to start ("" the current folder)
    std::string title;      // file dialogs: "" the system's
    std::vector<std::string> buttons;
};

struct SDialogAnswer {
    bool ok = false;       // OK, Yes, or a file chosen
    int button = -1;       // Buttons: the index pressed; -1 closed without one
    std::string text;      // the answer, the user name or the chosen path
    std::string password;  // callers wipe it once delivered
};

enum class eDialogState { Waiting, Answered, Gone };

class CDialogProvider {
public:
    virtual ~CDialogProvider() = default;
    // Shows a dialog and answers its handle, or -1 when it cannot be shown. A modal message,
    // question or button box may block until answered.
    virtual int Open(const SDialogRequest& request, bool modal) = 0;
    // Gone: the handle is unknown (closed or never opened).
    virtual eDialogState Poll(int handle, SDialogAnswer* answer) = 0;
    // Takes down a dialog still open.
    virtual void Close(int handle) = 0;
};

// The provider in use: the installed one, else the desktop's.
CDialogProvider& Dialogs();
// Null restores the desktop's.
void SetDialogProvider(CDialogProvider* provider);

// Whether a dialog of ours is on screen, or was since the last check: the focus it takes is not
// the player leaving the game. A modal box blocks the message pump, so the focus changes it causes
// arrive once it is gone; the pump checks after each batch of window messages.
bool DialogTookFocus();
void DialogFocusChecked();

// The game window the boxes belong to (an SDL window; null when it closes). The graphics layer
// sets it as it makes and destroys the window; a box is shown over it.
void SetParentWindow(void* window);
// Whether the game window is open on a display: a run without one (tests, tools, headless)
// never blocks on a box.
bool ParentWindowOpen();

// How a dialog program is started: its arguments, program name first (empty for kinds no
// program shows), and what it reads on its standard input. The login's default user name and
// password go there, one a line, never on the command line, where every user of the machine
// could read the password; a line break cuts them, as a one-line box holds no more.
struct SDialogCommand {
    std::vector<std::string> arguments;
    std::string input;
};
SDialogCommand DialogCommandOf(const SDialogRequest& request);

// The login dialog's answer fields (user name, password) are separated by this byte.
constexpr char kLoginSeparator = '\x1f';

}  // namespace platform::dialogs
