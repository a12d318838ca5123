#include "zarnith/files/file_builtins.h"

#include <cstring>

#include "file_builtins_internal.h"
#include "zarnith/files/buffer_builtins.h"
#include "zarnith/files/load_save.h"
#include "zarnith/vm/function_registry.h"

bool File_LookUp(const char* name, char* out, std::size_t outSize) {
    if (out && outSize) out[0] = '\0';
    if (LoadSave_SaveFileExists(name)) LoadSave_GetSavePath(out, outSize, name);
    else if (LoadSave_BundleFileExists(name)) LoadSave_GetBundlePath(out, outSize, name);
    return out && *out;
}

// The HTTP request builtins keep their places until requests can be made.
void Http_Register() {
    Function_AddUnavailable("http_get", 1);
    Function_AddUnavailable("http_get_file", 2);
    Function_AddUnavailable("http_post_string", 2);
    Function_AddUnavailable("http_request", 4);
    Function_AddUnavailable("http_get_request_crossorigin", 0);
    Function_AddUnavailable("http_set_request_crossorigin", 1);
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
    // Requests still waiting for their event are dropped with the rest of the run.
    BufferAsync_Reset();
}
