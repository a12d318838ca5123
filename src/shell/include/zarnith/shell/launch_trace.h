// The launch announces every step of the module initialisers, of start-up and of shutdown
// before it runs, so that their order can be checked from outside.
#pragma once

#include <string>
#include <vector>

struct SLaunchTrace {
    std::vector<std::string>* steps = nullptr;  // each step's name is appended here; null: not kept
    bool print = false;                         // each step printed as "[name]" on its own line
};

extern SLaunchTrace g_LaunchTrace;
