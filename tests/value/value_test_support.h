// Shared helpers of the value tests: a small builtin-variable registry and a fixture that
// releases every object a test made.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/object.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/variable_names.h"

// Builtin variables "x" (0) and "y" (1), as the virtual machine's registry would give them.
inline std::int32_t TestBuiltinFind(const char* name) {
    if (std::strcmp(name, "x") == 0) return 0;
    if (std::strcmp(name, "y") == 0) return 1;
    return -1;
}
inline const char* TestBuiltinName(std::int32_t index) { return index == 0 ? "x" : index == 1 ? "y" : nullptr; }

class ValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        Variable_SetBuiltinLookup({TestBuiltinFind, TestBuiltinName});
    }
    void TearDown() override {
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) QVObjectBase::FreeToPool(*it, false);
        m_objects.clear();
        QVObjectBase_FreeAllPooled();
    }
    // Released at the end of the test, as the collector would release it.
    template <typename T>
    T* Keep(T* object) {
        m_objects.push_back(object);
        return object;
    }

    std::vector<QVObjectBase*> m_objects;
};

inline RValue StringValue(const char* text) {
    RValue v;
    RValue_CreateString(&v, text);
    return v;
}

inline RValue ObjectValue(QVObjectBase* object) {
    RValue v;
    v.pObj = object;
    v.flags = 0;
    v.kind = eRValueKind_object;
    return v;
}

// Runs f and returns the text of the runtime error it raised ("" when none).
template <typename F>
std::string RaisedText(F f) {
    try {
        f();
    } catch (const SRuntimeError& e) {
        return e.what();
    }
    return "";
}
