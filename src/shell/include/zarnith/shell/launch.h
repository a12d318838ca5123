// The program's outermost layer: the entry point, the module initialisers, the start-up
// sequence, the main loop, the shutdown list, and the relaunch that runs everything again in
// the same process when "-exit" names another game-data file. All of it runs on the main
// thread.
#pragma once

#include <cstdint>
#include <string>

// The process's exit status: 0 at start; "game_end" (code) and load failures change it.
extern int g_ExitCode;
// Wall-clock seconds when the game-data file was read.
extern std::int64_t g_GameStartTimeSeconds;

// The entry point: one or more launch iterations, then the exit status.
int Launch_Main(int argc, const char* const* argv);

// One launch iteration over a command line; false when the module initialisers refused.
// Sets the relaunch request when "-exit" named a file.
bool Launch_RunIteration(const std::string& commandLine);
bool Launch_RelaunchPending();
// The command line the next iteration parses (the relaunch's "-game \"file\"").
const std::string& Launch_NextCommandLine();

// The module initialisers, in their fixed order. Always true.
bool StartUp_InitModules();
// The start-up sequence: reads the game, registers the builtins, prepares the game and enters
// its first room.
void StartUp();
// The shutdown list, in order; ends with the job workers stopped and joined.
void ShutDown();
// When "-exit" named a file: the next launch's command line and the relaunch request.
void ShutDown_PrepareRelaunch();
// After the main loop: one last input step and the profiler's final dump.
void Run_FinalStep();

// Drains the window messages; does nothing off the main thread. A quit message clears the
// running flag and sets the quit-received flag.
void ProcessMessages();
// Asks the main loop to stop as a closed window does (the next message pump takes it).
void Run_PostQuit();

// The main thread: recorded first thing by Launch_Main (tests record their own thread).
void Launch_RecordMainThread();
bool Launch_IsMainThread();
