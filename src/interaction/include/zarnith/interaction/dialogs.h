// The player's dialogs: modal ones that block the game step (pumping window messages while they
// wait) and asynchronous ones queued as request records, shown one at a time in request order,
// whose answers come back as Dialog events (subtype 63) with "id", "result", "value", "status"
// (text queries and questions), "username", "password" (logins). Where no dialog can be shown
// (headless, no display, no helper program) nothing blocks: the default button answers and a
// main-console line names the prompt and the answer. Main thread only.
#pragma once

#include <cstdint>
#include <string>

constexpr std::int32_t kDialogEventSubtype = 63;

// The caption of the text, question and message dialogs: the window's caption.
const char* InputQuery_Caption();

// Modal. GetString: true for OK, with *answer the text; false for Cancel (answer untouched).
bool InputQuery_GetString(const char* caption, const char* prompt, const char* defaultText, std::string* answer);
// True for Yes.
bool InputQuery_ShowQuestion(const char* caption, const char* prompt);
void InputQuery_ShowMessage(const char* caption, const char* text);
// The chosen file's full path, or "" when cancelled. filter: description|pattern pairs.
std::string InputQuery_ChooseFile(bool save, const char* filter, const char* fileName, const char* directory,
                                  const char* title);

// Asynchronous: each answers the request id.
std::int32_t InputQuery_GetStringAsync(const char* caption, const char* prompt, const char* defaultText);
std::int32_t InputQuery_GetLoginAsync(const char* userName, const char* password);
std::int32_t InputQuery_ShowQuestionAsync(const char* caption, const char* prompt);
std::int32_t InputQuery_ShowMessageAsync(const char* caption, const char* message);

// The message pump's share: collects the answer of the asynchronous dialog on screen.
void InputQuery_Poll();
// A quit arrived: modal waits end with Cancel (No), open dialogs are taken down.
void InputQuery_QuitArrived();
// Takes down every dialog and forgets the queue (shutdown, tests).
void InputQuery_Reset();
