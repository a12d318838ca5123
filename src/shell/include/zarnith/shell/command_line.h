// The command line: names the game-data file and switches run-time features. It is parsed once
// per launch, before any module starts, and only records values; the modules that own a
// feature read them from g_CommandLine later. Consoles are the exception: their log files and
// system-debugger switch are set at once, so that start-up output already follows them.
//
// Precedence: the command line first, then "options.ini" ("Debug", "Trace" and "NewDebugger"
// overwrite these flags; "SleepMargin", "VertexBufferMethod" and "AlternateSyncMethod" are
// skipped when sleepMarginGiven, multiVB/noVB, manualVSync are set), then the OPTN chunk
// ("@@SleepMargin" always wins).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SCommandLineSettings {
    // Reset at the start of every parse.
    bool codeExecution = true;            // "-oldexec" turns it off: code objects do nothing
    std::uint32_t debugOverlayFlags = 0;  // "-debug" sets 2, "-audiodebug" ORs 0x10; becomes g_DebugFlags
    bool debug = false;                   // "-debug"; also changes when the debug server starts
    bool noNativeCalls = false;           // "-ext": native library functions are not called
    bool recordInput = false;             // "-record"
    bool playbackInput = false;           // "-playback"
    bool noAudio = false;                 // "-noaudio"
    bool inAWindow = false;               // "-inawindow": fullscreen bit and option ignored

    // Kept from launch to launch: start values on the first, whatever a launch set afterwards.
    std::string gameFile;                 // "-game"; set beforehand to "data.win" when found
    std::string exitFile;                 // "-exit": relaunch with this game-data file
    bool physicsAssertReport = false;     // "-debug": physics assertions become runtime errors
    bool trace = false;                   // "-trace": script-call tracing
    bool vmTrace = false;                 // "-vmtrace"; "debug_event" switches it too
    // The error dialog's switch, held here until the error dialog owns it. Option_Init sets it
    // on again when the chunk pass begins; noErrors keeps what the command line asked so the
    // loader can clear it again once the options are read.
    bool showErrorDialogs = true;
    bool noErrors = false;                // "-noerrors"
    bool crashDumps = false;              // "-minidump", "-fullminidump", "-headless"
    bool fullMemoryDumps = false;         // "-fullminidump" (the others choose small dumps)
    std::string minidumpDir;              // "-minidumpdir": dumps go here, not to the save area
    bool outputDebugString = false;       // "-outputdebugstring"
    std::string outputFile;               // "-output": second console's log file
    std::string debugOutputFile;          // "-debugoutput": main and debug-output consoles' log
    std::string inputFile;                // "-record" and "-playback" share it; the later wins
    bool networkDebug = false;            // "-networkdebug": network traffic logging
    // "-headless": no main loop, no splash, no error dialogs, crash reports on with small dumps,
    // garbage collection off, and no game file means exit status 1 instead of asking.
    bool headless = false;
    std::string profileDumpFile;          // "-profiledump" file count
    int profileDumpFrames = 0;
    int sleepMargin = 10;                 // milliseconds; "-sleepmargin"
    bool sleepMarginGiven = false;
    bool multiVB = false;                 // "-multivb"
    bool noVB = false;                    // "-novb"
    bool manualVSync = false;             // "-manualvsync"
    bool noDirectInput = false;           // "-nodirectinput": no DirectInput, no legacy joystick
    // Accepted and kept, with no effect.
    std::string dir;                      // "-dir"
    std::string qvdebugPath;              // "-qvdebugpath"
    bool software = false;                // "-software"
    bool intel = false;                   // "-intel"
    bool vanillaGFX = false;              // "-vanillaGFX"
    bool compressTextures = false;        // "-compresstextures"
    bool runTest = false;                 // "-runTest"

    // Every token read, the program path first, option values included: what
    // "parameter_count" and "parameter_string" see. Emptied by each parse.
    std::vector<std::string> arguments;
};

inline constexpr std::size_t kCommandLineMaxToken = 4095;     // longer tokens are cut
inline constexpr std::size_t kCommandLineMaxArguments = 100;  // later tokens still act as options

extern SCommandLineSettings g_CommandLine;

// Parses a whole UTF-8 command line into g_CommandLine. Options are matched exactly and
// case-sensitively; anything else (the program path, stray words) is ignored, and an option
// whose value is missing takes the empty text. A null text only resets the reset values.
void CommandLine_Parse(const char* text);

// Reads the token that starts at or after `position` into `token` and appends a copy to the
// argument list; returns the position of the byte that ended it. Bytes up to the space are
// separators; a double quote toggles quoting (and is dropped), and inside quotes separators
// belong to the token. At the end of the text nothing is read and the position is returned.
std::size_t CommandLine_NextToken(std::size_t position, const char* text, std::string& token);

// The process arguments as one command line: each argument as it is, or in double quotes when
// it is empty or holds separators. Double quotes inside an argument cannot be written in this
// syntax and are left out.
std::string CommandLine_FromArguments(int argc, const char* const* argv);
