// What both fuzz targets install around the loader: names that always resolve (so every
// reference chain is walked), no collector objects, no exit and no error output.
#pragma once

#include <cstring>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/shell/loader_services.h"

namespace fuzzsetup {

inline bool AnyFunction(const char* name, int* index) {
    *index = static_cast<int>(std::strlen(name));
    return true;
}
inline int AnyVariable(const char* name, int) { return 100000 + static_cast<int>(std::strlen(name)); }
inline int AnyLegacyVariable(const char* name) { return AnyVariable(name, 0); }

// Load errors keep the process running and say nothing; the returned services are to be
// completed by the caller, then installed with Loader_SetServices.
inline SLoaderServices QuietLoader() {
    Loader_SetExitHandler([](int) {});
    Error_SetRaiseHandler([](const char*) {});
    SLoaderServices s;
    s.functionFind = AnyFunction;
    s.variableDeclare = AnyVariable;
    s.legacyVariableFind = AnyLegacyVariable;
    s.beginChunks = [](int) {};  // the collector's objects are not what is fuzzed here
    return s;
}

}  // namespace fuzzsetup
