// The builtin names the runtime registers, written at build time by tools/builtinlist (which
// links the runtime's registration tables) into builtin_names.cpp of the build tree. A tree
// without that program (the fuzz tree) has no list, and the builder then checks no names.
#pragma once

#include <cstddef>

namespace databuild {

extern const char* const kBuiltinFunctionNames[];
extern const int kBuiltinFunctionArgCounts[];                // -1: any number
extern const char* const kBuiltinFunctionSignatures[];      // null: none written
extern const std::size_t kBuiltinFunctionNameCount;
extern const char* const kBuiltinVariableNames[];
extern const std::size_t kBuiltinVariableNameCount;

}  // namespace databuild
