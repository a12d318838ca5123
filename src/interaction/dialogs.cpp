/*
 * Puts modal and asynchronous dialogs in front of the player through one provider. A modal call
 * opens its dialog and polls it in RunModal until it is answered, gone or ended by a quit. An
 * asynchronous call makes a record in Queue; ShowNext opens the oldest one, InputQuery_Poll
 * collects the answer, and Complete stores it as bytes in the record. ProcessDialog later turns
 * those bytes into the event's map and lets the next dialog open. g_dialogs holds ids and
 * g_records the matching pointers, so a record has to enter and leave both together.
 */
#include "zarnith/interaction/dialogs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/platform/dialogs/desktop_dialogs.h"
#include "zarnith/platform/os.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"

using platform::dialogs::SDialogAnswer;
using platform::dialogs::eDialogKind;
using platform::dialogs::SDialogRequest;
using platform::dialogs::eDialogState;
using platform::dialogs::Dialogs;

namespace {

// Answers are bounded like the dialogs' text buffers: 8,194 bytes with the terminator.
constexpr std::size_t kAnswerLimit = 8193;

// The kind decides what a record's three texts mean, how its answer is packed into bytes and which
// keys the result map gets.
enum class eQueryKind : std::int32_t { Text = 0, Question = 1, Message = 2, Login = 3 };

// One asynchronous dialog on the request list: its texts, kind and place in the dialog queue.
class DIALOG_REQ_CONTEXT final : public HTTP_REQ_CONTEXT {
public:
    DIALOG_REQ_CONTEXT(TAsyncProcess process) : HTTP_REQ_CONTEXT(nullptr, 0, process, nullptr, nullptr, false) {}
    ~DIALOG_REQ_CONTEXT() override;
    std::string first;   // caption, or a login's default user name
    std::string second;  // prompt, or a login's default password
    std::string third;   // a text query's default answer
    eQueryKind kind = eQueryKind::Text;
};

// shownId and shownHandle do not end together. An id with handle -1 is a dialog that has its
// answer, or could not be shown, and still waits for its event; until ProcessDialog clears the id,
// the next dialog stays queued.
struct SDialogQueue {
    std::vector<std::int32_t> waiting;  // asynchronous request ids, oldest first; [0] is on screen
    int shownHandle = -1;               // the provider's handle of the dialog on screen; -1 none
    std::int32_t shownId = -1;          // its request id
    bool quit = false;                  // a quit arrived: modal waits give up
};
SDialogQueue g_dialogs;

bool Headless() { return g_ErrorState.headless; }

// Cuts text to 8,193 bytes; a text of 9,000 loses its last 807. The cut tail is zeroed before the
// resize because passwords pass through here and a resize alone would leave their bytes in the
// buffer.
std::string Bounded(std::string text) {
    if (text.size() > kAnswerLimit) {
        std::fill(text.begin() + kAnswerLimit, text.end(), '\0');
        text.resize(kAnswerLimit);
    }
    return text;
}

// Zeroes before clearing, since clear() resets the length but does not overwrite the characters.
void Wipe(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// The request list is the async module's; dialog records are found through the queue's ids, so
// they are kept here too (a record lives until its event ran).
struct SDialogRecords {
    std::vector<DIALOG_REQ_CONTEXT*> live;  // records not yet drained
};
SDialogRecords g_records;

// Null once the record is gone; callers then drop what they were about to do.
DIALOG_REQ_CONTEXT* Record(std::int32_t id) {
    for (DIALOG_REQ_CONTEXT* r : g_records.live)
        if (r->m_id == id) return r;
    return nullptr;
}

// Unlinks the record from both lists without freeing it. A drained record comes here twice, from
// ProcessDialog and from its destructor; the second time there is nothing left to remove.
void Forget(DIALOG_REQ_CONTEXT* record) {
    auto& live = g_records.live;
    live.erase(std::remove(live.begin(), live.end(), record), live.end());
    auto& waiting = g_dialogs.waiting;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), record->m_id), waiting.end());
}

// A login's password leaves no copy behind.
DIALOG_REQ_CONTEXT::~DIALOG_REQ_CONTEXT() {
    // Unlinked here so that no list keeps a pointer to a destroyed record, also when its event did
    // not run.
    Forget(this);
    std::fill(second.begin(), second.end(), '\0');
    if (m_pBuffer) std::memset(m_pBuffer, 0, static_cast<std::size_t>(m_bufferSize));
}

// Sets the record's answer bytes and marks it complete, under "HttpMutex".
void Complete(std::int32_t id, std::int32_t status, const std::string& bytes, std::int32_t received) {
    Async_Lock();
    // Looked up under the lock; an answer for a record that has gone is dropped.
    if (DIALOG_REQ_CONTEXT* r = Record(id)) {
        MEM_FREE(r->m_pBuffer);
        r->m_pBuffer = static_cast<std::uint8_t*>(MEM_ALLOC(bytes.size() + 1));
        std::memcpy(r->m_pBuffer, bytes.data(), bytes.size());
        r->m_pBuffer[bytes.size()] = 0;
        // The size counts the added terminator: "OK" gives a buffer of 3 bytes.
        r->m_bufferSize = static_cast<std::int32_t>(bytes.size() + 1);
        r->m_received = received;
        r->m_httpStatus = status;
        r->m_status = eAsyncStatus_Complete;
    }
    Async_Unlock();
}

// Received counts the terminator here, whereas CompleteLogin passes the bare length of the user
// name.
void CompleteRequest(std::int32_t id, std::int32_t status, const std::string& text) {
    Complete(id, status, text, static_cast<std::int32_t>(text.size() + 1));
}

// The user name, a NUL and the password; status = the user name's length + 1, 0 when empty.
void CompleteLogin(std::int32_t id, std::string user, std::string password) {
    user = Bounded(std::move(user));
    password = Bounded(std::move(password));
    std::string bytes = user;
    bytes.push_back('\0');
    bytes += password;
    const std::int32_t n = static_cast<std::int32_t>(user.size());
    // An empty user name drops the password as well and gives status 0, the same outcome as a
    // cancelled login.
    Complete(id, n > 0 ? n + 1 : 0, n > 0 ? bytes : std::string(), n);
    Wipe(bytes);
    Wipe(password);
}

void ShowNext();

// The default answer of a dialog nobody can see, with the line that says so.
void AnswerUnseen(DIALOG_REQ_CONTEXT* r) {
    switch (r->kind) {
    case eQueryKind::Text:
        MAIN_CONSOLE("Dialog \"%s\" answered \"%s\" (no dialog shown)\n", r->second.c_str(), r->third.c_str());
        CompleteRequest(r->m_id, 1, Bounded(r->third));
        break;
    case eQueryKind::Question:
        MAIN_CONSOLE("Dialog \"%s\" answered \"Yes\" (no dialog shown)\n", r->second.c_str());
        CompleteRequest(r->m_id, 1, "1");
        break;
    case eQueryKind::Message:
        MAIN_CONSOLE("Dialog \"%s\" answered \"OK\" (no dialog shown)\n", r->second.c_str());
        CompleteRequest(r->m_id, 1, "OK");
        break;
    case eQueryKind::Login:
        // The console line names the user but leaves the password out.
        MAIN_CONSOLE("Dialog \"Login\" answered the user name \"%s\" (no dialog shown)\n", r->first.c_str());
        CompleteLogin(r->m_id, r->first, r->second);
        break;
    }
}

SDialogRequest RequestOf(const DIALOG_REQ_CONTEXT& r) {
    SDialogRequest q;
    switch (r.kind) {
    case eQueryKind::Text: q.kind = eDialogKind::Text; break;
    case eQueryKind::Question: q.kind = eDialogKind::Question; break;
    case eQueryKind::Message: q.kind = eDialogKind::Message; break;
    case eQueryKind::Login: q.kind = eDialogKind::Login; break;
    }
    // A login carries its defaults in first and second, so it has no caption of its own and gets a
    // fixed one.
    if (r.kind == eQueryKind::Login) {
        q.caption = "Login";
        q.text = Bounded(r.first);
        q.password = Bounded(r.second);
    } else {
        q.caption = r.first;
        q.prompt = r.second;
        q.text = Bounded(r.third);
    }
    return q;
}

// Opens the oldest queued dialog when none is on screen.
void ShowNext() {
    SDialogQueue& d = g_dialogs;
    // Also returns while an answered dialog waits for its event, which keeps the events in request
    // order.
    if (d.shownId >= 0 || d.waiting.empty()) return;
    DIALOG_REQ_CONTEXT* r = Record(d.waiting.front());
    if (!r) return;
    d.shownId = r->m_id;
    SDialogRequest q = RequestOf(*r);
    d.shownHandle = Headless() ? -1 : Dialogs().Open(q, false);
    // The request held its own copy of the password, no longer needed once Open has returned.
    Wipe(q.password);
    // Headless or refused by the provider: answered at once, but shownId stays set until the event
    // has run.
    if (d.shownHandle < 0) AnswerUnseen(r);
}

// Cancel becomes status 0 with an empty text for a text query or a question. A message ignores the
// button and reports "OK" either way.
void Deliver(DIALOG_REQ_CONTEXT* r, SDialogAnswer& a) {
    switch (r->kind) {
    case eQueryKind::Text: CompleteRequest(r->m_id, a.ok ? 1 : 0, a.ok ? Bounded(a.text) : std::string()); break;
    case eQueryKind::Question: CompleteRequest(r->m_id, a.ok ? 1 : 0, a.ok ? "1" : ""); break;
    case eQueryKind::Message: CompleteRequest(r->m_id, 1, "OK"); break;
    case eQueryKind::Login:
        if (a.ok) CompleteLogin(r->m_id, a.text, a.password);
        else CompleteLogin(r->m_id, "", "");
        break;
    }
    Wipe(a.password);
}

// The drain's callback: the result map, then the next dialog.
std::int32_t ProcessDialog(HTTP_REQ_CONTEXT* record, void*, std::int32_t* mapIndex) {
    auto* r = static_cast<DIALOG_REQ_CONTEXT*>(record);
    const char* bytes = r->m_pBuffer ? reinterpret_cast<const char*>(r->m_pBuffer) : "";
    const double status = r->m_httpStatus;
    const double id = r->m_id;
    if (r->kind == eQueryKind::Login) {
        const std::size_t n = static_cast<std::size_t>(std::max(r->m_received, 0));
        // A password exists only if bytes follow the user name's NUL. For "ann" and "pw", 3 + 1 <
        // 7 holds and it starts at byte 4; an empty login has buffer size 1, and 0 + 1 < 1 fails.
        const bool hasPassword = r->m_bufferSize > 0 && n + 1 < static_cast<std::size_t>(r->m_bufferSize);
        const std::string user(bytes, std::min(n, std::strlen(bytes)));
        std::string password = hasPassword ? std::string(bytes + n + 1) : std::string();
        *mapIndex = DS_CreateMapFromValues(4, "id", id, nullptr, "username", 0.0, user.c_str(), "password", 0.0,
                                           password.c_str(), "status", status, nullptr);
        Wipe(password);
    } else if (r->kind == eQueryKind::Message) {
        *mapIndex = DS_CreateMapFromValues(2, "id", id, nullptr, "status", status, nullptr);
    } else {
        *mapIndex = DS_CreateMapFromValues(4, "id", id, nullptr, "result", 0.0, bytes, "value", std::atof(bytes),
                                           nullptr, "status", status, nullptr);
    }
    if (g_dialogs.shownId == r->m_id) {
        g_dialogs.shownId = -1;
        g_dialogs.shownHandle = -1;
    }
    // Must come before ShowNext, which would otherwise find this id still at the front and open
    // the same dialog again.
    Forget(r);
    ShowNext();
    return kDialogEventSubtype;
}

// Null texts are stored as empty ones. The record is filled in and on both lists before ShowNext,
// because that call may open or answer it straight away.
std::int32_t Queue(eQueryKind kind, const char* first, const char* second, const char* third) {
    auto* r = new DIALOG_REQ_CONTEXT(ProcessDialog);
    r->first = first ? first : "";
    r->second = second ? second : "";
    r->third = third ? third : "";
    r->kind = kind;
    g_records.live.push_back(r);
    g_dialogs.waiting.push_back(r->m_id);
    ShowNext();
    return r->m_id;
}

// Shows a modal dialog and waits for it, pumping the window's messages. False when it could not
// be shown or a quit ended the wait.
bool RunModal(const SDialogRequest& q, SDialogAnswer* answer) {
    // After a quit, modal dialogs are refused until InputQuery_Reset clears the flag.
    if (Headless() || g_dialogs.quit) return false;
    const int handle = Dialogs().Open(q, true);
    if (handle < 0) return false;
    for (;;) {
        const eDialogState state = Dialogs().Poll(handle, answer);
        if (state == eDialogState::Answered) return true;
        if (state == eDialogState::Gone) return false;
        if (g_VMState.processMessages) g_VMState.processMessages();
        // The message pump above can bring in the quit, so it is tested right after it.
        // InputQuery_QuitArrived closes the asynchronous dialog alone; the modal one is closed
        // here by its own handle.
        if (g_dialogs.quit) {
            Dialogs().Close(handle);
            return false;
        }
        // Ten milliseconds between polls, so that the wait does not spin.
        platform::Sleep_Microseconds(10000);
    }
}

SDialogRequest Prompted(eDialogKind kind, const char* caption, const char* prompt) {
    SDialogRequest q;
    q.kind = kind;
    q.caption = caption ? caption : "";
    q.prompt = prompt ? prompt : "";
    return q;
}

}  // namespace

const char* InputQuery_Caption() { return Window_GetCaption(); }

bool InputQuery_GetString(const char* caption, const char* prompt, const char* defaultText, std::string* answer) {
    SDialogRequest q = Prompted(eDialogKind::Text, caption, prompt);
    q.text = Bounded(defaultText ? defaultText : "");
    SDialogAnswer a;
    // RunModal fails for two reasons that must be told apart: a quit counts as Cancel, a dialog
    // that could not be shown as OK with the default text.
    if (!RunModal(q, &a)) {
        if (g_dialogs.quit) return false;
        MAIN_CONSOLE("Dialog \"%s\" answered \"%s\" (no dialog shown)\n", q.prompt.c_str(), q.text.c_str());
        *answer = q.text;
        return true;
    }
    if (a.ok) *answer = Bounded(std::move(a.text));
    return a.ok;
}

bool InputQuery_ShowQuestion(const char* caption, const char* prompt) {
    const SDialogRequest q = Prompted(eDialogKind::Question, caption, prompt);
    SDialogAnswer a;
    if (!RunModal(q, &a)) {
        if (g_dialogs.quit) return false;
        MAIN_CONSOLE("Dialog \"%s\" answered \"Yes\" (no dialog shown)\n", q.prompt.c_str());
        return true;
    }
    MAIN_CONSOLE(a.ok ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
    return a.ok;
}

void InputQuery_ShowMessage(const char* caption, const char* text) {
    const SDialogRequest q = Prompted(eDialogKind::Message, caption, text);
    SDialogAnswer a;
    if (!RunModal(q, &a) && !g_dialogs.quit)
        MAIN_CONSOLE("Dialog \"%s\" answered \"OK\" (no dialog shown)\n", q.prompt.c_str());
}

std::string InputQuery_ChooseFile(bool save, const char* filter, const char* fileName, const char* directory,
                                  const char* title) {
    SDialogRequest q;
    q.kind = save ? eDialogKind::SaveFile : eDialogKind::OpenFile;
    q.filter = filter ? filter : "";
    q.text = fileName ? fileName : "";
    q.directory = directory ? directory : "";
    q.title = title ? title : "";
    SDialogAnswer a;
    // Unlike a text query, an unseen file dialog does not accept the suggested name: the caller
    // gets "", as for Cancel.
    if (!RunModal(q, &a)) {
        if (!g_dialogs.quit) MAIN_CONSOLE("Dialog \"%s\" answered \"\" (no dialog shown)\n", q.text.c_str());
        return std::string();
    }
    return a.ok ? a.text : std::string();
}

std::int32_t InputQuery_GetStringAsync(const char* caption, const char* prompt, const char* defaultText) {
    return Queue(eQueryKind::Text, caption, prompt, defaultText);
}

std::int32_t InputQuery_GetLoginAsync(const char* userName, const char* password) {
    return Queue(eQueryKind::Login, userName, password, nullptr);
}

std::int32_t InputQuery_ShowQuestionAsync(const char* caption, const char* prompt) {
    return Queue(eQueryKind::Question, caption, prompt, nullptr);
}

std::int32_t InputQuery_ShowMessageAsync(const char* caption, const char* message) {
    return Queue(eQueryKind::Message, caption, message, nullptr);
}

void InputQuery_Poll() {
    SDialogQueue& d = g_dialogs;
    if (d.shownHandle < 0) return;
    SDialogAnswer a;
    const eDialogState state = Dialogs().Poll(d.shownHandle, &a);
    if (state == eDialogState::Waiting) return;
    // The handle is dropped before the answer is delivered, so later polls return early. shownId
    // stays, which holds back the next dialog until this one's event has run.
    d.shownHandle = -1;
    if (DIALOG_REQ_CONTEXT* r = Record(d.shownId)) {
        if (state == eDialogState::Answered) Deliver(r, a);
        else AnswerUnseen(r);
    }
}

// A dialog taken down here keeps its shownId and is not completed, so ShowNext opens none of those
// queued behind it.
void InputQuery_QuitArrived() {
    g_dialogs.quit = true;
    if (g_dialogs.shownHandle >= 0) Dialogs().Close(g_dialogs.shownHandle);
    g_dialogs.shownHandle = -1;
}

void InputQuery_Reset() {
    if (g_dialogs.shownHandle >= 0) Dialogs().Close(g_dialogs.shownHandle);
    // A fresh queue also clears the quit flag, so modal dialogs can be shown again. The records
    // themselves are not deleted here; a late Complete for one of them finds no record and does
    // nothing.
    g_dialogs = SDialogQueue{};
    g_records.live.clear();
}
