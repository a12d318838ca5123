#include "zarnith/files/game_folders.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "files_text.h"
#include "zarnith/files/path_normalise.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/mutex.h"
#include "zarnith/platform/file_system.h"

namespace {

constexpr std::size_t kFolderMax = 2048;

struct SFolders {
    char game[kFolderMax] = "";
    char working[kFolderMax] = "";
    char name[256] = "";
    char save[kFolderMax] = "";
    bool saveComputed = false;
};

SFolders g_folders;
// The crash report's own copy, for a save area not computed before the crash.
SFolders g_crashFolders;
std::atomic<bool> g_sandboxOff{false};

Mutex& FoldersLock() {
    static Mutex lock("GameFolders");
    return lock;
}

// The game's name becomes one folder name: anything that could climb out of the data folder or
// name another place is refused.
bool IsSafeFolderName(const char* name) {
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strstr(name, "..")) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F || *p == '/' || *p == '\\' || *p == ':') return false;
    }
    return true;
}

void ComputeSaveArea(SFolders& f) {
    f.save[0] = '\0';
    if (!IsSafeFolderName(f.name)) return;
    char base[kFolderMax];
    const char* xdg = platform::Env_Get("XDG_DATA_HOME");
    const char* home = platform::Env_Get("HOME");
    bool ok;
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules ask.
    if (xdg && xdg[0] == '/') {
        ok = Path_Normalise(base, sizeof(base), "/", xdg);
    } else if (home && home[0] == '/') {
        char joined[kFolderMax];
        int n = std::snprintf(joined, sizeof(joined), "%s/.local/share", home);
        ok = n > 0 && static_cast<std::size_t>(n) < sizeof(joined) && Path_Normalise(base, sizeof(base), "/", joined);
    } else {
        ok = false;
    }
    if (!ok) return;
    std::size_t len = std::strlen(base);
    const char* sep = len > 1 ? "/" : "";
    int n = std::snprintf(f.save, sizeof(f.save), "%s%s%s/", base, sep, f.name);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof(f.save)) f.save[0] = '\0';
}

}  // namespace

void GameFolders_SetDataFile(const char* path) {
    CMutexGuard guard(FoldersLock());
    g_folders.game[0] = g_folders.working[0] = '\0';
    if (!path || !*path) return;
    char cwd[kFolderMax];
    char full[kFolderMax];
    if (!platform::Directory_GetCurrent(cwd, sizeof(cwd)) || !Path_Normalise(full, sizeof(full), cwd, path)) return;
    // The folder is everything up to the last separator of the normalised file path.
    char* slash = std::strrchr(full, '/');
    if (!slash) return;
    slash[1] = '\0';
    // A path too long to be a usable folder is left unknown (empty).
    Files_CopyInto(g_folders.game, sizeof(g_folders.game), full);
    Files_CopyInto(g_folders.working, sizeof(g_folders.working), full);
}

void GameFolders_SetGameName(const char* name) {
    CMutexGuard guard(FoldersLock());
    Files_CopyInto(g_folders.name, sizeof(g_folders.name), name);
    g_folders.saveComputed = false;
}

void GameFolders_SetSandboxOff(bool off) { g_sandboxOff = off; }
bool GameFolders_IsSandboxOff() { return g_sandboxOff; }

void GameFolders_Reset() {
    CMutexGuard guard(FoldersLock());
    g_folders = SFolders{};
    g_sandboxOff = false;
}

const char* GetGameDirectory() { return g_folders.game; }
const char* GetWorkingDirectory() { return g_folders.working; }

const char* GetSavePrePend() {
    CMutexGuard guard(FoldersLock());
    if (!g_folders.saveComputed) {
        ComputeSaveArea(g_folders);
        g_folders.saveComputed = true;
        Console_Main().Output("SavePrePend = %s\n", g_folders.save);
    }
    return g_folders.save;
}

bool GameFolders_SavesInWorkingFolder() {
    CMutexGuard guard(FoldersLock());
    return g_folders.name[0] == '\0';
}

const char* SavePrePend_ForCrash() {
    if (g_folders.saveComputed) return g_folders.save;
    std::memcpy(g_crashFolders.name, g_folders.name, sizeof(g_crashFolders.name));
    ComputeSaveArea(g_crashFolders);
    return g_crashFolders.save;
}
