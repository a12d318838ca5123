/*
 * Turns the profiler's counters into a text table and writes it to a file when profiling ends.
 * Profile_Start settles the output path, notes how many builtins and code objects exist, and
 * starts the profiler. Profile_Finish writes the dump if one was asked for, then shuts the
 * profiler down and forgets the names. Rows carry only numeric keys, which are turned into names
 * through g_ProfileNames and the function registry while the text is built.
 */
#include "zarnith/shell/profile_dump.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "zarnith/files/file_manager.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/library/platform_builtins.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/code.h"

namespace {

// Indexed by the number from Platform_GetOSType. Profile_DumpText repeats the length, 19, as its
// limit and as its mark for "unknown", so a new name here needs those changed too.
constexpr const char* kPlatformNames[] = {
    "Win32", "MacOSX", "PSP", "iOS", "Android", "Symbian", "Linux", "WindowsPhone", "Tizen", "Windows8Native",
    "WiiU", "3DS", "PSVita", "BB10", "PS4", "XboxOne", "PS3", "Xbox360", "Windows UWP",
};

// What the dump names entries by, taken when the profiler starts.
struct SProfileNames {
    int builtinCount = 0;                 // builtins registered at the start
    int codeCount = 0;                    // code objects listed at the start
    std::vector<const char*> codeNames;   // by code index; built at the first dump
    bool codeNamesBuilt = false;          // codeNames is filled
};
SProfileNames g_ProfileNames;

void AppendLine(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Adds one formatted line and its newline. Text beyond 1022 characters is cut, as the buffer also
// holds the closing zero.
void AppendLine(std::string& out, const char* format, ...) {
    char line[1023];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
    out += '\n';
}

// Fills the table once per profiler start. The names are borrowed from the code objects, which
// must outlive the table.
void BuildCodeNames() {
    SProfileNames& n = g_ProfileNames;
    if (n.codeNamesBuilt) return;
    n.codeNamesBuilt = true;
    n.codeNames.assign(static_cast<std::size_t>(n.codeCount > 0 ? n.codeCount : 0), nullptr);
    for (CCode* code = Code_First(); code; code = code->next) {
        const std::int32_t index = code->index & 0x7FFFFFFF;
        // Code with a negative index, or one at or past the count noted at the start, gets no slot
        // and shows as "<?>".
        if (code->index >= 0 && index < n.codeCount) n.codeNames[static_cast<std::size_t>(index)] = code->name;
    }
}

// The top 4 bits of a key are its kind and the low 28 its id: 0x1000002A splits into kind 1 and id
// 42. Phases appear in brackets, and whatever cannot be resolved becomes "<?>". Code names are
// found only after BuildCodeNames.
std::string EntryName(std::uint32_t key) {
    const std::uint32_t kind = key >> 28;
    const std::uint32_t id = key & 0x0FFFFFFFu;
    const char* name = nullptr;
    if (kind == PROFILE_PHASE) {
        if (const char* phase = Profiler_PhaseName(id)) return std::string("[") + phase + "]";
    } else if (kind == PROFILE_CODE) {
        if (id < g_ProfileNames.codeNames.size()) name = g_ProfileNames.codeNames[id];
    } else if (kind == PROFILE_BUILTIN && static_cast<int>(id) < g_ProfileNames.builtinCount) {
        if (const SBuiltinFunction* f = Function_Entry(static_cast<int>(id))) name = f->name;
    }
    return name ? name : "<?>";
}

}  // namespace

void Profile_Start() {
    if (g_GameHeader.debugDisabled) return;
    const std::string& file = g_CommandLine.profileDumpFile;
    std::string path = file;
    // A bare name such as "profile.txt" goes to the save area, while one with a slash or backslash
    // is used as given. An empty mapping also leaves the name unchanged.
    if (!file.empty() && file.find_first_of("/\\") == std::string::npos) {
        char mapped[4096];
        LoadSave_GetSavePath(mapped, sizeof mapped, file.c_str());
        if (mapped[0]) path = mapped;
    }
    // Dropping the old names also clears codeNamesBuilt, so the next dump builds its table anew.
    g_ProfileNames = SProfileNames{};
    g_ProfileNames.builtinCount = Function_Count();
    g_ProfileNames.codeCount = Code_ListCount();
    Profiler::Init(file.empty() ? nullptr : path.c_str(), g_CommandLine.profileDumpFrames, !g_GameHeader.majorVersion2);
}

std::string Profile_DumpText() {
    BuildCodeNames();
    const SProfiler& p = g_Profiler;
    // Divided in floating point: before any frame the figures are not numbers, not a crash.
    const double frames = static_cast<double>(p.frameCount);
    const double frameMs = static_cast<double>(p.totalFrameTime) / 1000.0;
    const double stepMs = static_cast<double>(p.totalStepTime) / 1000.0;
    const double platform = Platform_GetOSType();
    // The range is tested before the cast because converting an out-of-range double to int is
    // undefined. Anything outside 0 to 18 becomes 19 and prints as "?".
    const int number = platform >= 0.0 && platform < 19.0 ? static_cast<int>(platform) : 19;
    const std::string& game = g_CommandLine.gameFile;

    std::string out;
    AppendLine(out, "%s (%s)", game.empty() ? "(null)" : game.c_str(), number < 19 ? kPlatformNames[number] : "?");
    AppendLine(out, "%-30s %d", "Frame Count:", p.frameCount);
    AppendLine(out, "%-30s %d", "Frame total ms:", static_cast<int>(p.totalFrameTime / 1000));
    AppendLine(out, "%-30s %.2f", "Average frame time(ms):", frameMs / frames);
    AppendLine(out, "%-30s %.2f", "Average step time(ms):", stepMs / frames);
    AppendLine(out, "%s", "");
    AppendLine(out, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    // Totals are scaled by 0.001 to give milliseconds. A total of 6000 over 3 calls and 2 frames
    // prints 3.000 ms per frame, 2.000 ms per call and 1.500 calls per frame.
    for (const Profiler::SDumpRow& row : Profiler::MergedRows()) {
        const double total = static_cast<double>(row.total);
        const double calls = static_cast<double>(row.calls);
        AppendLine(out, "%-50s %-12.3f %-12.3f %.3f", EntryName(row.key).c_str(), total / frames * 0.001,
                   total / calls * 0.001, calls / frames);
    }
    return out;
}

void Profile_Dump() {
    const char* path = g_Profiler.dumpPath.c_str();
    // The save area is made on its first write; the dump may be the first.
    if (const std::size_t slash = g_Profiler.dumpPath.find_last_of('/'); slash != std::string::npos && slash > 0) {
        // The copy gives FileM_CreateDirectoryTree a writable buffer of its own, so dumpPath stays
        // whole. "save/profile.txt" yields "save".
        std::string folder = g_Profiler.dumpPath.substr(0, slash);
        FileM_CreateDirectoryTree(folder.data());
    }
    std::FILE* file = LoadSave_OpenFile(path, "w");
    MAIN_CONSOLE("Dumping profile data to %s\n", path);
    if (!file) {
        MAIN_CONSOLE("...FAILED to open file\n");
        return;
    }
    const std::string text = Profile_DumpText();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

void Profile_Finish() {
    // The dump has to come before Shutdown because it reads g_Profiler.
    if (g_Profiler.initialised && g_Profiler.dumpToFile && !g_Profiler.dumpPath.empty()) Profile_Dump();
    Profiler::Shutdown();
    g_ProfileNames = SProfileNames{};
}
