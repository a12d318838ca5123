// A dialog provider driven by the test: it records what was opened and answers from a queue
// (an empty queue leaves the dialog waiting); unavailable, it opens nothing, as without a display.
#pragma once

#include <deque>
#include <vector>

#include "zarnith/platform/gpu/dialogs.h"

struct ScriptedDialogs final : platform::gpu::DialogProvider {
    std::vector<platform::gpu::DialogRequest> opened;
    std::vector<bool> openedModal;
    std::deque<platform::gpu::DialogAnswer> answers;
    bool available = true;
    int closed = 0;

    ScriptedDialogs() { platform::gpu::SetDialogProvider(this); }
    ~ScriptedDialogs() override { platform::gpu::SetDialogProvider(nullptr); }

    int Open(const platform::gpu::DialogRequest& request, bool modal) override {
        if (!available) return -1;
        opened.push_back(request);
        openedModal.push_back(modal);
        return static_cast<int>(opened.size());
    }
    platform::gpu::DialogState Poll(int, platform::gpu::DialogAnswer* answer) override {
        if (answers.empty()) return platform::gpu::DialogState::Waiting;
        *answer = answers.front();
        answers.pop_front();
        return platform::gpu::DialogState::Answered;
    }
    void Close(int) override { ++closed; }

    // Queues OK (or Cancel) with a text, Yes/No, or a button.
    void Ok(const std::string& text = "", const std::string& password = "") {
        answers.push_back({true, 0, text, password});
    }
    void Cancel() { answers.push_back({false, 1, "", ""}); }
    void Button(int index) { answers.push_back({index == 0, index, "", ""}); }
};
