#include "zarnith/builtins/files/file_builtins.h"

#include <cstring>

#include "file_builtins_internal.h"
#include "zarnith/async/async_events.h"
#include "zarnith/builtins/files/buffer_builtins.h"
#include "zarnith/files/load_save.h"
#include "zarnith/network/http_requests.h"
#include "zarnith/value/function_registry.h"

bool File_LookUp(const char* name, char* out, std::size_t outSize) {
    if (out && outSize) out[0] = '\0';
    if (LoadSave_SaveFileExists(name)) LoadSave_GetSavePath(out, outSize, name);
    else if (LoadSave_BundleFileExists(name)) LoadSave_GetBundlePath(out, outSize, name);
    return out && *out;
}

void File_InitFunctions() {
    FileHandles_InitFunctions();
    FileSystem_InitFunctions();
    Ini_InitFunctions();
    Json_InitFunctions();
    Http_InitFunctions();
    Zip_InitFunctions();
}

void File_ShutDown() {
    // Transfers stop first: their workers must not outlive what they write into.
    HTTP_ShutDown();
    FileHandles_ShutDown();
    FileSystem_ShutDown();
    Ini_ShutDown();
    // Requests still waiting for their event are dropped with the rest of the run: none of them
    // may run in a game a relaunch starts.
    BufferAsync_Reset();
    Async_AbandonAll();
}
