// The fixture of the file-group builtin tests: the group registered once, a fresh interpreter,
// and a temporary bundle and save area per test.
#pragma once

#include <string>

#include "../../library/library_test_support.h"
#include "builtin_call_program.h"
#include "../../files/temp_folder.h"
#include "test_game.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/builtins/files/file_builtins.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/value/function_registry.h"

using libtest::Fails;
using libtest::Invoke;
using libtest::Number;
using libtest::Text;

struct FileBuiltins : SandboxTest {
    void SetUp() override {
        SandboxTest::SetUp();
        ScriptTestSetUp();
        if (Function_FindBuiltin("file_bin_open") < 0) File_InitFunctions();
        MakeDirs(SaveDir());
    }
    void TearDown() override {
        DS_FreeAll();
        File_ShutDown();
        SandboxTest::TearDown();
    }
    std::string Bundle(const std::string& name) const { return GameDir() + "/" + name; }
    std::string Save(const std::string& name) const { return SaveDir() + name; }
    static std::string Content(const std::string& path) {
        std::string text;
        return ReadFile(path, &text) ? text : "<missing>";
    }
    // An id argument.
    static std::string Id(double id) { return N(id); }
};
