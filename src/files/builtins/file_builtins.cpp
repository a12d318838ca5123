/*
 * Resolves a name to a full path and starts and stops the groups of file builtins.
 */
#include "zarnith/files/file_builtins.h"

#include <cstring>

#include "file_builtins_internal.h"
#include "zarnith/files/load_save.h"

bool File_LookUp(const char* name, char* out, std::size_t outSize) {
    if (out && outSize) out[0] = '\0';
    // A save file hides a bundle file of the same name; if neither exists, out stays empty and the
    // result is false.
    if (LoadSave_SaveFileExists(name)) LoadSave_GetSavePath(out, outSize, name);
    else if (LoadSave_BundleFileExists(name)) LoadSave_GetBundlePath(out, outSize, name);
    return out && *out;
}

void File_InitFunctions() {
    FileHandles_Register();
    FileSystem_Register();
    Ini_Register();
    Json_Register();
    Http_Register();
    Zip_Register();
}

void File_ShutDown() {
    FileHandles_ShutDown();
    FileSystem_ShutDown();
    Ini_ShutDown();
}
