// Finding, reading and keeping the game-data file and its debug side file.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loader_internal.h"
#include "zarnith/debugger/debug_replies.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/ini_file.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/options.h"
#include "zarnith/vm/errors.h"

SLoadedGame g_Wad;

namespace {

TLoaderExitHandler g_exitHandler = nullptr;

void DefaultExit(int status) { std::exit(status); }

// A forward slash wins even when a backslash comes later: "a/b\c" gives 1. The backslash counts
// only when the path has no forward slash.
std::size_t LastSeparator(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) return slash;
    return path.rfind('\\');
}

void ComputeWorkingDirectory(const std::string& path) {
    // The first call after a Wad_Free wins, so during a load the directory comes from the
    // requested name and the later call with the mapped path changes nothing.
    if (g_Wad.workingDirectoryComputed) return;
    g_Wad.workingDirectoryComputed = true;
    std::size_t sep = LastSeparator(path);
    // The separator is kept: "games/a.win" gives "games/", and a bare file name gives an empty
    // string.
    g_Wad.workingDirectory = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    const std::string hashes(73, '#');
    DEBUG_CONSOLE("%s\n####!!!!$$$$$$ pwd - %s\n%s\n", hashes.c_str(), g_Wad.workingDirectory.c_str(),
                  hashes.c_str());
}

void ReadOptionsIni(const std::string& path) {
    std::size_t sep = LastSeparator(path);
    if (sep == std::string::npos) return;
    g_Wad.iniPath = path.substr(0, sep) + "/options.ini";
    DEBUG_CONSOLE("Checking if INIFile exists at %s\n", g_Wad.iniPath.c_str());
    if (!LoadSave_FileExists(g_Wad.iniPath.c_str())) return;
    DEBUG_CONSOLE("INIFile %s Exists, loading....\n", g_Wad.iniPath.c_str());
    std::int32_t size = 0;
    void* text = LoadSave_ReadFile(g_Wad.iniPath.c_str(), &size);
    delete g_Wad.ini;
    // The object is created even when the read returned null, so Options_ReadIni then gets an ini
    // into which no text was parsed.
    g_Wad.ini = new IniFile();
    if (text) {
        g_Wad.ini->ParseText(static_cast<const char*>(text), static_cast<std::size_t>(size));
        MEM_FREE(text);
    }
    Options_ReadIni(g_Wad.ini);
}

void ReadDebugSideFile(const std::string& path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return;
    // "games/demo.win" looks for "games/demo.qvdebug".
    std::string name = path.substr(0, dot) + ".qvdebug";
    if (!LoadSave_BundleFileExists(name.c_str())) return;
    std::int32_t size = 0;
    void* bytes = LoadSave_ReadBundleFile(name.c_str(), &size);
    if (!bytes) return;
    // The buffer now belongs to g_Wad.debugFile, so it must not be freed here; Wad_Free or the
    // next side file releases it.
    Wad_ReadDebugFile(static_cast<std::uint8_t*>(bytes), static_cast<std::uint32_t>(size));
}

}  // namespace

SChunkName::SChunkName(std::uint32_t id) {
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character: 0x4D524F46 gives "FORM". Bytes outside printable
        // ASCII become '?', which keeps a damaged id fit for the log.
        unsigned char c = static_cast<unsigned char>(id >> (8 * i));
        text[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    text[4] = '\0';
}

void Loader_SetExitHandler(TLoaderExitHandler handler) { g_exitHandler = handler; }

// An installed handler may return, unlike std::exit. Callers therefore still have to leave their
// own function afterwards, and the failed flag, set first, records what happened.
void Load_Exit(int status) {
    g_Wad.failed = true;
    (g_exitHandler ? g_exitHandler : DefaultExit)(status);
}

void Load_Fail(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // No script can catch a load error and loading ends here: the error is shown (console and
    // error dialog) the way an uncaught runtime error is, then the process ends.
    Error_RaiseMessage(text, true, true);
    Load_Exit(1);
}

// The range is half open: the address just past the last byte is not in the file. With no file
// loaded the answer is false.
bool Wad_ContainsPointer(const void* p) {
    const std::uint8_t* b = static_cast<const std::uint8_t*>(p);
    return g_Wad.file && b >= g_Wad.file && b < g_Wad.file + g_Wad.size;
}

// A table entry is the file offset of a 32-bit length, and the characters follow it, hence the +
// 4. The result points into the loaded file and dies with it in Wad_Free. An index out of range
// gives null and leaves length untouched.
const char* Wad_GetString(int index, std::uint32_t* length) {
    if (index < 0 || index >= g_Wad.stringCount) return nullptr;
    SWadView v = Wad_View();
    std::uint32_t at = v.U32(g_Wad.stringTableOffset + 4u * static_cast<std::uint32_t>(index));
    if (length) *length = v.U32(at);
    return reinterpret_cast<const char*>(v.data + at + 4);
}

// Takes ownership of the buffer, which Wad_Free later releases with MEM_FREE. The previous game is
// freed first, so the buffer must not be part of it.
void Wad_Adopt(std::uint8_t* file, std::uint32_t size) {
    Wad_Free();
    g_Wad.file = file;
    g_Wad.size = size;
    g_Wad.reserveSize = size + 128;
}

void Wad_Free() {
    // Pages, groups and embedded images read from the file point into it.
    if (g_Wad.file) Texture_ForgetDataFile();
    if (g_Wad.file) MEM_FREE(g_Wad.file);
    if (g_Wad.debugFile) MEM_FREE(g_Wad.debugFile);
    // The debugger was given a pointer to the side file released just above, so it has to be
    // cleared here.
    Debug_SetSideFile(nullptr, 0, nullptr);
    delete g_Wad.ini;
    // The reset also clears workingDirectoryComputed and failed, so the next load starts afresh.
    g_Wad = SLoadedGame{};
    Wad_ResetTables();
}

// Works on its own copy, so the caller keeps its bytes. A size that is too large is refused before
// the current game is dropped, but once the copy is adopted a failure in the header or chunks
// leaves it in g_Wad.
bool Wad_LoadFromMemory(const std::uint8_t* bytes, std::size_t size) {
    if (size >= 0x7FFFFFFF) return false;
    auto* copy = static_cast<std::uint8_t*>(MEM_ALLOC_NOCLEAR(size + 1));
    if (size) std::memcpy(copy, bytes, size);
    copy[size] = 0;
    Wad_Adopt(copy, static_cast<std::uint32_t>(size));
    if (!WAD_ProcessHeader(g_Wad.file, g_Wad.size)) return false;
    return WAD_ProcessChunks(g_Wad.file, g_Wad.size);
}

// Only finds and reads the file; unlike Wad_LoadFromMemory it does not process the header or
// chunks.
bool TarvelLoadGame() {
    Wad_Free();
    const std::string requested = g_CommandLine.gameFile;
    DEBUG_CONSOLE("TarvelLoadGame: %s\n", requested.c_str());
    std::string path;
    bool fromBundle = true;
    if (!requested.empty()) {
        GameFolders_SetDataFile(requested.c_str());
        ComputeWorkingDirectory(requested);
        char mapped[4096];
        // The bundle is tried first; fromBundle remembers the choice so that the matching reader
        // is used below.
        if (LoadSave_BundleFileExists(requested.c_str())) {
            LoadSave_GetBundlePath(mapped, sizeof(mapped), requested.c_str());
        } else {
            LoadSave_GetSavePath(mapped, sizeof(mapped), requested.c_str());
            DEBUG_CONSOLE("not in bundle\n");
            fromBundle = false;
        }
        path = mapped;
    } else {
        // No file dialog exists here: without a named file there is nothing to ask for.
        Load_Exit(1);
        return false;
    }
    DEBUG_CONSOLE("TarvelLoadGame() - %s\n", path.c_str());
    g_Wad.path = path;
    g_CommandLine.gameFile = path;
    ComputeWorkingDirectory(path);

    DEBUG_CONSOLE("QVT Game launching. Game file: %s\n", path.c_str());
    ReadOptionsIni(path);
    ReadDebugSideFile(path);

    DEBUG_CONSOLE("Reading File %s\n", path.c_str());
    std::int32_t size = 0;
    MemoryManager::PushLabel("WAD file");
    void* bytes = path.empty() ? nullptr
                  : fromBundle ? LoadSave_ReadBundleFile(path.c_str(), &size)
                               : LoadSave_ReadSaveFile(path.c_str(), &size);
    MemoryManager::PopLabel();
    if (bytes) {
        DEBUG_CONSOLE("Loaded File %s(%d)\n", path.c_str(), size);
        // Both byte orders of the tag are recognised, but only for the log: a file without it is
        // still accepted here.
        if (size >= 4 && (std::memcmp(bytes, "FORM", 4) == 0 || std::memcmp(bytes, "MROF", 4) == 0))
            DEBUG_CONSOLE("IFF wad found\n");
    } else {
        SECOND_CONSOLE("FAILED to load File %s\n", path.c_str());
        char text[4200];
        std::snprintf(text, sizeof(text), "Unable to find game!!: %s", path.c_str());
        Common_ShowMessageBox(text);
        Load_Exit(1);
        return false;
    }
    // The fields are set directly because Wad_Adopt would call Wad_Free and throw away the ini,
    // the paths and the side file gathered above.
    g_Wad.file = static_cast<std::uint8_t*>(bytes);
    g_Wad.size = static_cast<std::uint32_t>(size);
    g_Wad.reserveSize = g_Wad.size + 128;
    return true;
}
