// Values and a clean data-structure state for the data-structure tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zarnith/containers/ds_compare.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/array.h"
#include "zarnith/value/ref_string.h"

inline RValue Num(double d) { return RValue_Number(d); }
inline RValue I32(std::int32_t i) {
    RValue v = RValue_Number(0);
    v.v64 = 0;
    v.v32 = i;
    v.kind = eRValueKind_int32;
    return v;
}
inline RValue Ref(std::int32_t i) {
    RValue v = I32(i);
    v.kind = eRValueKind_ref;
    return v;
}
inline RValue I64(std::int64_t i) { return RValue_Int64(i); }
inline RValue Bool(bool b) {
    RValue v = RValue_Number(b ? 1 : 0);
    v.kind = eRValueKind_bool;
    return v;
}
inline RValue Undef() { return RValue_Undefined(); }
inline RValue Unset() { return RValue_Unset(); }
inline RValue Null() {
    RValue v = RValue_Undefined();
    v.kind = eRValueKind_null;
    return v;
}
// The caller releases these (or keeps them in a Values list).
inline RValue Str(const char* text) {
    RValue v;
    RValue_CreateString(&v, text);
    return v;
}
inline RValue Arr() {
    RValue v;
    RValue_CreateArray(&v);
    return v;
}
inline std::string TextOf(const RValue* v) {
    const char* t = v ? RValue_GetString(v) : nullptr;
    return t ? t : "<none>";
}

// Values released at the end of a test.
struct Values {
    std::vector<RValue> held;
    Values() { held.reserve(kMax); }
    const RValue* operator()(RValue v) {
        // Pointers handed out must stay valid: the storage never moves.
        EXPECT_LT(held.size(), kMax);
        held.push_back(v);
        return &held.back();
    }
    ~Values() {
        for (RValue& v : held) RValue_MakeUndefined(&v);
    }
    static constexpr std::size_t kMax = 512;
};

// Runs f and returns the runtime error it raised, or "".
template <typename F>
std::string RaisedBy(F&& f) {
    try {
        f();
    } catch (const SRuntimeError& e) {
        return e.what();
    }
    return "";
}

// Every test starts with empty tables, the default precision and errors that throw.
struct DsTest : ::testing::Test {
    void SetUp() override {
        Error_SetRaiseHandler(nullptr);
        DS_FreeAll();
        g_DSPrecision = 1e-08;
    }
    void TearDown() override {
        Error_SetRaiseHandler(nullptr);
        DS_FreeAll();
    }
};
