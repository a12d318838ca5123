// The vertex-format and vertex-buffer groups through the interpreter over the recording back end:
// both groups registered, no formats or buffers, ids counting from the first, checked writers.
#pragma once

#include <string>
#include <vector>

#include "../../library/library_test_support.h"
#include "zarnith/builtins/files/buffer_builtins.h"
#include "zarnith/graphics/vertex_buffer.h"
#include "zarnith/builtins/graphics/vertex_builtins.h"
#include "zarnith/graphics/vertex_format.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/value/function_registry.h"

namespace vertextest {

inline void ResetVertexState() {
    VertexBuffer_FreeAll();
    VertexFormat_FreeAll();
    g_VertexFormats.counter = 0;
    VertexBuilder_SelectWriters(true);
}

class VertexBuiltinTest : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("vertex_format_begin") < 0) {
            VertexFormatFunctions_Register();
            Buffer_InitFunctions();
            VertexBufferFunctions_Register();
        }
        VertexBuffer_InstallBufferAccess();
        ResetVertexState();
        g_Recording.Clear();
    }
    void TearDown() override {
        ResetVertexState();
        LibraryTest::TearDown();
    }

    // A format of these fixed additions (builtin names): its id.
    int Format(const std::vector<std::string>& additions) {
        Eval(libtest::Call("vertex_format_begin"));
        for (const std::string& name : additions) Eval(libtest::Call(name));
        return int(NumberOf(libtest::Call("vertex_format_end")));
    }
};

}  // namespace vertextest
