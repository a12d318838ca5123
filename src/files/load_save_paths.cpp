// Mapping of game file names into the bundle and the save area. Every prefix test matches whole
// path components only, so a folder never admits a sibling whose name merely begins like it.
#include <cstring>

#include "files_text.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/files/load_save.h"
#include "zarnith/files/path_normalise.h"
#include "zarnith/foundation/console.h"
#include "zarnith/platform/file_system.h"

namespace {

constexpr std::size_t kPathMax = 2048;

// The name made absolute against the current folder, which is read again every time.
bool FullPath(const char* name, char* cwd, char* full) {
    if (!platform::Directory_GetCurrent(cwd, kPathMax)) return false;
    return Path_Normalise(full, kPathMax, cwd, name);
}

// Whether a part of path from index `from` on is a symbolic link. A link planted inside the save
// area would carry writes, reads and deletes out of it, so mapped paths must not pass through one.
bool PassesThroughLink(const char* path, long from) {
    char prefix[kPathMax];
    for (const char* part = path + from; *part;) {
        const char* slash = std::strchr(part, '/');
        const std::size_t length = static_cast<std::size_t>((slash ? slash : part + std::strlen(part)) - path);
        if (length >= sizeof prefix) return true;
        std::memcpy(prefix, path, length);
        prefix[length] = '\0';
        const platform::ePathKind kind = platform::Path_GetKind(prefix, false);
        if (kind == platform::ePathKind::kLink) return true;
        if (kind == platform::ePathKind::kMissing || !slash) return false;
        part = slash + 1;
    }
    return false;
}

}  // namespace

int LoadSave_GetBundlePath(char* out, std::size_t outSize, const char* name) {
    if (out && outSize) out[0] = '\0';
    if (!name) return -1;
    if (!*name || !out || !outSize) return 0;

    char cwd[kPathMax];
    char full[kPathMax];
    if (!FullPath(name, cwd, full)) return 0;
    const char* bundle = GetGameDirectory();
    const char* working = GetWorkingDirectory();
    char result[kPathMax];
    result[0] = '\0';

    long rest;
    if (*bundle && (rest = Path_MatchFolder(full, cwd)) >= 0) {
        if (Path_MatchFolder(full, bundle) >= 0) Files_CopyInto(result, sizeof(result), full);
        else Files_JoinInto(result, sizeof(result), bundle, full + rest);
    } else if (*bundle && *working && (rest = Path_MatchFolder(full, working)) >= 0) {
        Files_JoinInto(result, sizeof(result), bundle, full + rest);
    } else if (GameFolders_IsSandboxOff() || FileAllowList_Contains(FileAllowList_Read(), full)) {
        Files_CopyInto(result, sizeof(result), full);
    }
    Files_CopyInto(out, outSize, result);
    return 0;
}

int LoadSave_GetSavePath(char* out, std::size_t outSize, const char* name) {
    if (out && outSize) out[0] = '\0';
    if (!name || !*name) return -1;
    if (!out || !outSize) return 0;

    char cwd[kPathMax];
    char full[kPathMax];
    if (!FullPath(name, cwd, full)) return 0;
    const char* working = GetWorkingDirectory();
    const char* save = GetSavePrePend();
    // A game without a name writes beside its data file: the working folder is its save area,
    // with the same bounds. An empty folder text would match nothing, so it is never used.
    if (!*save && GameFolders_SavesInWorkingFolder()) save = working;
    if (!*save) {
        Console_Main().Output("Error! not allowing file operation with filename '%s'.\n", full);
        return 0;
    }
    bool allowed = FileAllowList_Contains(FileAllowList_Write(), full);
    char result[kPathMax];
    result[0] = '\0';

    // The rules go in this order on purpose: a path under the current folder lands in the save
    // area even when the player chose it in a save dialog; the allow-list only admits paths that
    // no rule maps.
    long rest;
    bool mapped = true;
    if ((rest = Path_MatchFolder(full, cwd)) >= 0) {
        Files_JoinInto(result, sizeof(result), save, full + rest);
    } else if (*working && (rest = Path_MatchFolder(full, working)) >= 0) {
        Files_JoinInto(result, sizeof(result), save, full + rest);
    } else if (Path_MatchFolder(full, save) >= 0) {
        Files_CopyInto(result, sizeof(result), full);
    } else {
        mapped = false;
        if (GameFolders_IsSandboxOff() || allowed) {
            Files_CopyInto(result, sizeof(result), full);
        } else {
            Console_Main().Output("Error! not allowing file operation with filename '%s'.\n", full);
        }
    }
    if (mapped && *result) {
        const long below = Path_MatchFolder(result, save);
        if (below >= 0 && PassesThroughLink(result, below)) {
            Console_Main().Output("Error! not allowing file operation with filename '%s'.\n", full);
            result[0] = '\0';
        }
    }
    if (mapped && allowed && *result) Console_Main().Output("Warning! Save location - redirected to: '%s'\n", result);
    Files_CopyInto(out, outSize, result);
    return 0;
}
