// What the launch sequence, the frame loop and the run state ask of the subsystems around the
// shell. Each member is filled by the module that owns the service, once, before Launch_Main
// runs; a null member is a service whose module does not exist yet: its step is skipped (a
// bool service then counts as successful). Members are listed in the order they are called.
#pragma once

#include <cstdint>
#include <exception>

struct SLaunchServices {
    // Every step of the module initialisers, of start-up and of shutdown is announced here
    // before it runs (null: nobody listens). Lets the order be checked from outside.
    void (*trace)(const char* step) = nullptr;

    // Handles an exception that escaped a start-up step, a frame, the final step or a shutdown
    // step: the uncaught-exception handler of the virtual machine. It rethrows what it does
    // not handle. Null: the exception propagates.
    void (*handleUncaught)(std::exception_ptr exception) = nullptr;

    // --- module initialisers -----------------------------------------------------------------
    void (*initCircleTable)() = nullptr;         // graphics
    void (*platformBuiltinsStartUp)() = nullptr;
    void (*windowInit)() = nullptr;
    void (*builtInInit)() = nullptr;             // registers the builtin variables
    void (*clearPendingInstances)() = nullptr;
    void (*cameraInitFunctions)() = nullptr;

    // --- start-up ----------------------------------------------------------------------------
    void (*createErrorForm)() = nullptr;
    void (*createTextureLoadManager)() = nullptr;
    // Reads the game-data file and its side files. False when it cannot be found or read: the
    // launch then ends with exit status 1.
    bool (*loadGame)() = nullptr;
    // The header pass; registers the builtin groups (InitZELFunctions). False: the file is
    // damaged and start-up stops (the loader has reported it and set the exit status).
    bool (*processHeader)() = nullptr;
    void (*vmInit)() = nullptr;
    // The chunk pass. False: "Failed to load the game".
    bool (*loadGameData)() = nullptr;
    void (*initGlobalVarFlags)() = nullptr;
    // Links the loaded game and runs the global initialisers. False: no game is started.
    bool (*prepareGame)() = nullptr;
    void (*reportSpineErrors)() = nullptr;

    // --- run state (rooms) -------------------------------------------------------------------
    void (*gameRestarted)() = nullptr;           // tell the debugger
    bool (*currentRoomSpeed)(int* speed) = nullptr;  // false when no room is running
    // The game-end codes of the game-data file, each run once with the global object as self.
    void (*runGameEndCodes)() = nullptr;

    // --- main loop and frame -----------------------------------------------------------------
    void (*resetBuiltinScratch)() = nullptr;
    void (*afterFrame)() = nullptr;  // tests take the finished frame here

    // --- shutdown, in order ------------------------------------------------------------------
    void (*platformBuiltinsShutDown)() = nullptr;
    void (*functionFree)() = nullptr;
    void (*freeMotionGrids)() = nullptr;
    void (*freeRoomCopies)() = nullptr;
    void (*freeInstances)() = nullptr;
    void (*freePersistentList)() = nullptr;
    void (*freeObjects)() = nullptr;             // event lists, collision pairs, object types
    void (*freeSprites)() = nullptr;
    void (*displayShutDown)() = nullptr;
    void (*freeBackgrounds)() = nullptr;
    void (*freeTexturePages)() = nullptr;
    void (*scriptFree)() = nullptr;
    void (*builtInFree)() = nullptr;
    void (*closeTextFiles)() = nullptr;
    void (*freePathsAndTimelines)() = nullptr;
    void (*freeGameData)() = nullptr;            // the game-data file and the debug side file
    void (*gcFinish)() = nullptr;
    void (*freeDataStructures)() = nullptr;
    void (*gcCollectAll)() = nullptr;            // skipped headless; the owner skips it when off
    void (*gcResetGenerations)() = nullptr;
    // Threads of other modules (collector, audio, loaders) that must end before the process.
    void (*stopThreads)() = nullptr;

    // --- between launches --------------------------------------------------------------------
    void (*prepareRelaunch)() = nullptr;         // error suppression, save-path override
    void (*freeRunState)() = nullptr;            // captions, global object, final collection
};

extern SLaunchServices g_LaunchServices;
