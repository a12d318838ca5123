// "zip_unzip": an archive from the save area or the bundle, extracted into a folder of the save
// area.
#include "file_builtins_internal.h"
#include "zarnith/files/load_save.h"
#include "zarnith/files/zip_reader.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"

namespace {

ZARNITH_ROUTINE(F_ZipUnzip) {
    const char* name = ArgText(argc, args, 0);
    const char* destination = ArgText(argc, args, 1);
    char zipPath[kFilePathMax];
    char folder[kFilePathMax];
    if (LoadSave_SaveFileExists(name)) LoadSave_GetSavePath(zipPath, sizeof zipPath, name);
    else if (LoadSave_BundleFileExists(name)) LoadSave_GetBundlePath(zipPath, sizeof zipPath, name);
    else LoadSave_GetSavePath(zipPath, sizeof zipPath, name);
    LoadSave_GetSavePath(folder, sizeof folder, destination);
    SetNumber(result, Command_Unzip(zipPath, folder));
}

}  // namespace

void Zip_InitFunctions() {
    const SFunctionRow rows[] = {{"zip_unzip", F_ZipUnzip, 2, "archive file name, destination folder → count"}};
    Function_AddTable(rows);
}
