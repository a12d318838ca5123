// The file-system builtins. Tests and reads look in the save area first and then in the bundle;
// everything that changes the disk works in the save area only, so a game never alters a file
// it shipped with.
#include <cstring>
#include <string>

#include "file_builtins_internal.h"
#include "zarnith/builtins/files/file_builtins.h"
#include "zarnith/files/file_find.h"
#include "zarnith/files/file_manager.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/platform/file_system.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"

namespace {

// Answers game code's questions about files, folders, names, command-line arguments and
// environment variables. Most disk builtins map the game's name to a path first and treat an empty
// path as a refusal, which they must test before touching the disk. The name builtins mostly work
// on the text alone, but the folder ones look the file up when the name has no folder part. A
// search collects its names in one go and hands them out one by one from shared state, so there is
// one search at a time. Text made on the heap passes to SetNewText, which takes it over.
struct SFileSystemState {
    SFileFindList search;                                 // the names of the one active search
    bool searchActive = false;                            // file_find_next hands out names
    const std::vector<std::string>* arguments = nullptr;  // command-line tokens, owned by the shell
};
SFileSystemState g_FileSystem;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Copies length bytes and adds the terminator, so begin need not be terminated itself. The result
// belongs to the caller and must be freed through MemoryManager or handed to SetNewText.
char* NewText(const char* begin, std::size_t length) {
    auto* text = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, false));
    if (length) std::memcpy(text, begin, length);
    text[length] = '\0';
    return text;
}

ZARNITH_ROUTINE(F_FileExists) {
    const char* name = ArgText(argc, args, 0);
    SetNumber(result, LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name) ? 1 : 0);
}

ZARNITH_ROUTINE(F_FileDelete) {
    const char* name = ArgText(argc, args, 0);
    // The existence test looks at the save area alone, so a name found only in the bundle gives 0.
    SetNumber(result, LoadSave_SaveFileExists(name) && LoadSave_DeleteSaveFile(name) ? 1 : 0);
}

ZARNITH_ROUTINE(F_FileRename) {
    SetNumber(result, 0);
    const char* from = ArgText(argc, args, 0);
    const char* to = ArgText(argc, args, 1);
    // The source must be in the save area; a bundle file cannot be renamed. Both names are then
    // mapped there, and either one mapping to empty text leaves the result at 0.
    if (!LoadSave_SaveFileExists(from)) return;
    char fromPath[kFilePathMax];
    char toPath[kFilePathMax];
    LoadSave_GetSavePath(fromPath, sizeof(fromPath), from);
    LoadSave_GetSavePath(toPath, sizeof(toPath), to);
    if (*fromPath && *toPath && FileM_Rename(fromPath, toPath) == 0) SetNumber(result, 1);
}

ZARNITH_ROUTINE(F_FileCopy) {
    // This builtin reports 0 for success and -1 for failure, unlike its neighbours, which report 1
    // and 0.
    SetNumber(result, -1);
    const char* from = ArgText(argc, args, 0);
    const char* to = ArgText(argc, args, 1);
    char fromPath[kFilePathMax];
    char toPath[kFilePathMax];
    // The return value is not needed, because a failed lookup leaves fromPath empty and the tests
    // below go by that.
    File_LookUp(from, fromPath, sizeof(fromPath));
    LoadSave_GetSavePath(toPath, sizeof(toPath), to);
    // A copy onto itself would replace the source with what was read of it: refuse it, whether
    // the two names map to one path or reach one file by different paths.
    if (*fromPath && *toPath && (std::strcmp(fromPath, toPath) == 0 || platform::Path_SameFile(fromPath, toPath))) return;
    std::int32_t length = 0;
    void* data = *fromPath ? LoadSave_ReadFile(fromPath, &length) : nullptr;
    // The second attempt goes by the game's name instead of the mapped path. It covers both a
    // failed lookup and a mapped file that could not be read.
    if (!data && from) data = LoadSave_ReadBundleFile(from, &length);
    if (!data) {
        Console_Main().Output("Unable to open source file %s\n", from ? from : "");
        return;
    }
    bool written = *toPath && LoadSave_WriteSaveFile(toPath, data, length);
    // The data is freed before the outcome is tested, so the failure return below does not leak
    // it.
    MemoryManager::Free(data);
    if (!written) {
        Console_Main().Output("Unable to open destination file %s\n", to ? to : "");
        return;
    }
    SetNumber(result, 0);
}

ZARNITH_ROUTINE(F_DirectoryExists) {
    const char* name = ArgText(argc, args, 0);
    char path[kFilePathMax];
    LoadSave_GetSavePath(path, sizeof(path), name);
    bool found = *path && FileM_DirectoryExists(path);
    if (!found) {
        // The same buffer is reused for the bundle, which is only asked when the save area has no
        // such directory.
        LoadSave_GetBundlePath(path, sizeof(path), name);
        found = *path && FileM_DirectoryExists(path);
    }
    SetNumber(result, found ? 1 : 0);
}

ZARNITH_ROUTINE(F_DirectoryCreate) {
    char path[kFilePathMax];
    LoadSave_GetSavePath(path, sizeof(path), ArgText(argc, args, 0));
    SetNumber(result, *path && FileM_CreateDirectoryTree(path) ? 1 : 0);
}

ZARNITH_ROUTINE(F_DirectoryDestroy) {
    char path[kFilePathMax];
    LoadSave_GetSavePath(path, sizeof(path), ArgText(argc, args, 0));
    // The whole tree goes, contents included, so a name that maps to empty text must not reach the
    // call. Nothing is reported back to the game.
    if (*path) FileM_DeleteDirectoryTree(path);
}

// Drops the names and the active flag together; file_find_next relies on the flag before it
// touches the list.
void EndSearch() {
    g_FileSystem.search.Clear();
    g_FileSystem.searchActive = false;
}

ZARNITH_ROUTINE(F_FileFindFirst) {
    // Any search still running is given up first. A search started inside the loop of another
    // therefore ends the outer one.
    EndSearch();
    const char* pattern = ArgText(argc, args, 0);
    char savePattern[kFilePathMax];
    char bundlePattern[kFilePathMax];
    LoadSave_GetSavePath(savePattern, sizeof(savePattern), pattern);
    LoadSave_GetBundlePath(bundlePattern, sizeof(bundlePattern), pattern);
    // Both patterns fill a single list, so later calls need not know which area a name came from.
    File_FindAll(&g_FileSystem.search, savePattern, bundlePattern, ArgReal(argc, args, 1));
    // The active flag is still false here, so file_find_next keeps returning empty text after a
    // search without matches.
    if (g_FileSystem.search.count == 0) return SetText(result, "");
    g_FileSystem.searchActive = true;
    SetText(result, g_FileSystem.search.names[0]);
}

ZARNITH_ROUTINE(F_FileFindNext) {
    SetText(result, "");
    SFileFindList& search = g_FileSystem.search;
    if (!g_FileSystem.searchActive) return;
    // The first name was already handed out, so the index moves before it is read. With three
    // names, the calls after the first give names 1 and 2, then the index stops at 3 and each
    // further call gives empty text.
    if (search.index < search.count) ++search.index;
    if (search.index < search.count) SetText(result, search.names[search.index]);
}

ZARNITH_ROUTINE(F_FileFindClose) { EndSearch(); }

ZARNITH_ROUTINE(F_FileAttributes) {
    int bits = File_GetAttributes(ArgText(argc, args, 0));
    // Only the bits the game asked about survive: with attribute bits 5, a mask of 4 gives 4 and a
    // mask of 2 gives 0.
    SetNumber(result, ArgInt(argc, args, 1) & bits);
}

ZARNITH_ROUTINE(F_FilenameName) {
    SetNewText(result, FileName_GetName(ArgText(argc, args, 0)));
}

// The folder part of a name that has no separator of its own: its mapped path's folder, or null
// when the name is found nowhere.
char* FolderOfFoundName(const char* name) {
    char path[kFilePathMax];
    if (!File_LookUp(name, path, sizeof(path))) return nullptr;
    return Support_GetDirectory(path, false);
}

ZARNITH_ROUTINE(F_FilenamePath) {
    const char* path = ArgText(argc, args, 0);
    if (!path) return Error_Raise("null string passed to filename_path");
    char* folder = Support_GetDirectory(path, true);
    // Only a non-empty name without a folder part goes on to the lookup. On this return SetNewText
    // takes over folder; on the other path it has to be freed here.
    if (!*path || (folder && *folder)) return SetNewText(result, folder);
    MemoryManager::Free(folder);
    char* found = FolderOfFoundName(path);
    if (!found) return SetText(result, "");
    std::string text = found;
    MemoryManager::Free(found);
    // The path form ends in a separator: a found folder "C:\data" becomes "C:\data\", while one
    // that already ends in either kind is left alone.
    if (text.empty() || !IsSeparator(text.back())) text += '\\';
    SetText(result, text.c_str());
}

ZARNITH_ROUTINE(F_FilenameDir) {
    const char* path = ArgText(argc, args, 0);
    if (!path) return Error_Raise("null string passed to filename_dir");
    char* folder = Support_GetDirectory(path, false);
    if (!folder || !*folder) {
        MemoryManager::Free(folder);
        folder = FolderOfFoundName(path);
        if (!folder) return SetText(result, "");
    }
    std::size_t length = std::strlen(folder);
    // The directory form has no trailing separator, so "saves/" becomes "saves". The length test
    // keeps a lone "/" from turning into empty text.
    if (length > 1 && IsSeparator(folder[length - 1])) folder[length - 1] = '\0';
    SetNewText(result, folder);
}

ZARNITH_ROUTINE(F_FilenameDrive) {
    SetNewText(result, FileName_GetDrive(ArgText(argc, args, 0)));
}

ZARNITH_ROUTINE(F_FilenameExt) {
    SetNewText(result, FileName_GetExtension(ArgText(argc, args, 0)));
}

ZARNITH_ROUTINE(F_FilenameChangeExt) {
    const char* path = ArgText(argc, args, 0);
    const char* extension = ArgText(argc, args, 1);
    if (!path) return SetText(result, "");
    if (!extension) extension = "";
    // The cut is made at the last dot and removes that dot too, so "a.b.txt" with ".dat" gives
    // "a.b.dat". The branches below that add a dot if needed serve only names without one.
    const char* dot = std::strrchr(path, '.');
    std::string text;
    if (dot) text.assign(path, static_cast<std::size_t>(dot - path)).append(extension);
    else if (*extension && *extension != '.') text.append(path).append(".").append(extension);
    else text.append(path).append(extension);
    SetText(result, text.c_str());
}

ZARNITH_ROUTINE(F_ParameterCount) { SetNumber(result, Parameter_GetCount()); }

ZARNITH_ROUTINE(F_ParameterString) {
    SetNewText(result, Parameter_GetString(ArgInt(argc, args, 0)));
}

ZARNITH_ROUTINE(F_EnvironmentGetVariable) {
    const char* name = ArgText(argc, args, 0);
    // A null name must not reach the environment lookup; SetNewText gets null instead.
    SetNewText(result, name ? Env_GetVariable(name) : nullptr);
}

}  // namespace

// Only the pointer is kept, so the vector must outlive its use here. Passing null makes the count
// 0.
void Parameter_SetArguments(const std::vector<std::string>* arguments) { g_FileSystem.arguments = arguments; }

int Parameter_GetCount() { return g_FileSystem.arguments ? static_cast<int>(g_FileSystem.arguments->size()) : 0; }

// An index outside the list gives null; otherwise the caller receives its own copy of the token,
// not a pointer into the vector.
char* Parameter_GetString(int index) {
    if (index < 0 || index >= Parameter_GetCount()) return nullptr;
    const std::string& token = (*g_FileSystem.arguments)[static_cast<std::size_t>(index)];
    return NewText(token.data(), token.size());
}

// The name starts after the last separator of either kind: "a/b\c.txt" gives "c.txt" and "a/"
// gives empty text. A null path also gives empty text, so the caller always has a string to
// release.
char* FileName_GetName(const char* path) {
    if (!path) return NewText("", 0);
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p)) name = p + 1;
    return NewText(name, std::strlen(name));
}

// The extension includes its dot and starts at the last one: "a.tar.gz" gives ".gz". No dot, or a
// null path, gives empty text.
char* FileName_GetExtension(const char* path) {
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    return dot ? NewText(dot, std::strlen(dot)) : NewText("", 0);
}

char* FileName_GetDrive(const char* path) {
    // The letter test comes first and fails on an empty string, so the second character is read
    // only when there is a first. "C:\x" gives "C:".
    bool drive = path && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
    return drive ? NewText(path, 2) : NewText("", 0);
}

void FileSystem_InitFunctions() {
    // Only the search is reset. The argument list is left alone, so it may be set before the
    // builtins are registered.
    EndSearch();
    const SFunctionRow rows[] = {
        {"file_exists", F_FileExists, 1, "name → true or false"},
        {"file_delete", F_FileDelete, 1, "name → true or false"},
        {"file_rename", F_FileRename, 2, "old name, new name → true or false"},
        {"file_copy", F_FileCopy, 2, "source name, destination name → 0 or -1"},
        {"directory_exists", F_DirectoryExists, 1, "name → true or false"},
        {"directory_create", F_DirectoryCreate, 1, "name → true or false"},
        {"directory_destroy", F_DirectoryDestroy, 1, "name"},
        {"file_find_first", F_FileFindFirst, 2, "pattern, attribute bits → first matching name"},
        {"file_find_next", F_FileFindNext, 0, "→ next matching name"},
        {"file_find_close", F_FileFindClose, 0, ""},
        {"file_attributes", F_FileAttributes, 2, "name, attribute bits → attribute bits"},
        {"filename_name", F_FilenameName, 1, "path → string"},
        {"filename_path", F_FilenamePath, 1, "path → string"},
        {"filename_dir", F_FilenameDir, 1, "path → string"},
        {"filename_drive", F_FilenameDrive, 1, "path → string"},
        {"filename_ext", F_FilenameExt, 1, "path → string"},
        {"filename_change_ext", F_FilenameChangeExt, 2, "path, new extension → string"},
        {"parameter_count", F_ParameterCount, 0, "→ count"},
        {"parameter_string", F_ParameterString, 1, "index → string"},
        {"environment_get_variable", F_EnvironmentGetVariable, 1, "name → string"},
    };
    Function_AddTable(rows);
}

// The argument pointer survives this step too; only the collected names are released.
void FileSystem_ShutDown() { EndSearch(); }
