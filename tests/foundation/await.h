// Waits of tests on what another thread, a peer process or the system does. A wait ends on the
// event itself; its deadline lies far past any real wait on a slow, busy machine and only turns a
// hang into a failure, so no outcome rests on how much time passed.
#pragma once

#include <chrono>
#include <thread>

namespace testwait {

// Past this a wait counts as hung.
constexpr std::chrono::seconds kHungAfter{600};

// Checks `done` until it holds (true) or the wait counts as hung (false).
template <typename Done>
bool Await(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + kHungAfter;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // A pause between checks, not a measure of time: it leaves the processor to the thread or
        // peer being waited on (callers pump what they wait on inside `done`); no result depends
        // on its length.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace testwait
