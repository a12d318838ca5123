/*
 * Lays out an error text and puts it to the user, returning whether the game should end. The
 * layout is done first, since an attached debugger and the dialog are given the same text. The
 * dialog is repeated until a button decides the matter or no answer can be had.
 */
#include "zarnith/vm/error_dialog.h"

#include <cstring>

#include "zarnith/platform/gpu/desktop.h"
#include "zarnith/platform/dialogs/desktop_dialogs.h"
#include "zarnith/vm/debugger.h"
#include "zarnith/vm/errors.h"

using platform::dialogs::SDialogAnswer;
using platform::dialogs::eDialogKind;
using platform::dialogs::SDialogRequest;
using platform::dialogs::eDialogState;

namespace {

enum eErrorButton { eAbort, eIgnore, eCopy, eClear };

void EndLine(std::string& out) { out += "\r\n"; }

}  // namespace

std::string Error_LayoutDialogText(const char* text) {
    std::string out = "\r\n" + std::string(43, '_') + "\r\n";
    if (!text) return out;
    // Expansion is capped: 100 tabs would give 47 + 700 = 747 characters, but 2 * 100 + 256 = 456
    // are kept.
    const std::size_t limit = 2 * std::strlen(text) + 256;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (c == '\t') {
            out.append(7, ' ');
        } else if (c == '\n' || c == '\r') {
            EndLine(out);
            // Two adjacent break characters count as one, so "\r\n" gives a single line end.
            if (p[1] == '\n' || p[1] == '\r') ++p;
        } else {
            out += c;
        }
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

bool Error_ShowDialog(const char* text, bool allowIgnore) {
    std::string shown = Error_LayoutDialogText(text);
    // A connected debugger takes the dialog's place: the game waits there until it resumes.
    if (g_VMDebugger.attached && g_VMDebugger.heldAtError) {
        g_VMDebugger.heldAtError(shown.c_str());
        // False means go on; Error_Show still ends the game when it was called with abort.
        return false;
    }
    bool cleared = false;
    for (;;) {
        SDialogRequest q;
        q.kind = eDialogKind::Buttons;
        q.caption = "Code Error";
        q.prompt = cleared ? " " : shown;
        q.buttons = {"Abort"};
        if (allowIgnore) q.buttons.push_back("Ignore");
        q.buttons.insert(q.buttons.end(), {"Copy", "Clear"});
        const int handle = platform::dialogs::Dialogs().Open(q, true);
        SDialogAnswer a;
        // A dialog that cannot open or ends without an answer counts as Abort, so the loop cannot
        // spin.
        if (handle < 0 || platform::dialogs::Dialogs().Poll(handle, &a) != eDialogState::Answered) return true;
        // The buttons' meaning by label: Ignore may be missing.
        const std::string pressed =
            a.button >= 0 && a.button < static_cast<int>(q.buttons.size()) ? q.buttons[std::size_t(a.button)] : "";
        if (pressed == "Abort") return true;
        if (pressed == "Ignore") return false;
        if (pressed == "Copy" && !cleared) platform::gpu::ClipboardSetText(shown);
        if (pressed == "Clear") cleared = true;
        // A box closes on any button: Copy, Clear and closing it bring it back.
    }
}
