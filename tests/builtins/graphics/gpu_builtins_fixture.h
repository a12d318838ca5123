// The gpu builtin group through the interpreter: a fresh interpreter with the group registered,
// the render-state manager, matrix stack and light table at their start values, and helpers for
// the arrays the group takes and returns.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../library/library_test_support.h"
#include "zarnith/builtins/graphics/gpu_builtins.h"
#include "zarnith/graphics/lighting.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"

namespace gputest_builtins {

using libtest::Call;
using libtest::Num;

// An array value of these numbers, as an expression.
inline std::string Numbers(const std::vector<double>& values) {
    RValue v = RValue_Undefined();
    RValue_CreateArray(&v);
    v.pArray->SetLength(std::int32_t(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) v.pArray->m_elements[i] = RValue_Number(values[i]);
    std::string expression = libtest::Value(v);
    RValue_MakeUndefined(&v);
    return expression;
}

inline std::string Matrix(const SMatrix44& m) { return Numbers(std::vector<double>(m.m, m.m + 16)); }

inline SMatrix44 IdentityMatrix() {
    SMatrix44 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// Start values of the records the builtins change.
inline void ResetGraphicsState() {
    g_RenderStateManager.depth = 0;
    g_RenderStateManager.Reset();
    g_RenderStateManager.Flush();
    g_MatrixStack = SMatrixStack();
    g_LightTable = SLightTable();
    g_MatricesDirty = false;
}

class GpuBuiltinTest : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("matrix_get") < 0) Gpu_InitFunctions();
        ResetGraphicsState();
    }
    // The numbers of an array result (a test failure for any other kind).
    std::vector<double> ArrayOf(const std::string& expression) {
        const RValue& v = Eval(expression);
        std::vector<double> out;
        if (RValue_Kind(v) != eRValueKind_array || !v.pArray) {
            ADD_FAILURE() << "not an array\n" << expression;
            return out;
        }
        for (std::int32_t i = 0; i < v.pArray->m_length; ++i) out.push_back(v.pArray->m_elements[i].val);
        return out;
    }
};

}  // namespace gputest_builtins
