// A dialog provider driven by the test: it records what was opened and answers from a queue
// (an empty queue leaves the dialog waiting); unavailable, it opens nothing, as without a display.
#pragma once

#include <deque>
#include <vector>

#include "zarnith/platform/dialogs/desktop_dialogs.h"

struct ScriptedDialogs final : platform::dialogs::CDialogProvider {
    std::vector<platform::dialogs::SDialogRequest> opened;
    std::vector<bool> openedModal;
    std::deque<platform::dialogs::SDialogAnswer> answers;
    bool available = true;
    int closed = 0;

    ScriptedDialogs() { platform::dialogs::SetDialogProvider(this); }
    ~ScriptedDialogs() override { platform::dialogs::SetDialogProvider(nullptr); }

    int Open(const platform::dialogs::SDialogRequest& request, bool modal) override {
        if (!available) return -1;
        opened.push_back(request);
        openedModal.push_back(modal);
        return static_cast<int>(opened.size());
    }
    platform::dialogs::eDialogState Poll(int, platform::dialogs::SDialogAnswer* answer) override {
        if (answers.empty()) return platform::dialogs::eDialogState::Waiting;
        *answer = answers.front();
        answers.pop_front();
        return platform::dialogs::eDialogState::Answered;
    }
    void Close(int) override { ++closed; }

    // Queues OK (or Cancel) with a text, Yes/No, or a button.
    void Ok(const std::string& text = "", const std::string& password = "") {
        answers.push_back({true, 0, text, password});
    }
    void Cancel() { answers.push_back({false, 1, "", ""}); }
    void Button(int index) { answers.push_back({index == 0, index, "", ""}); }
};
