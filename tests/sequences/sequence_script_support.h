// The fixture of the script-view tests: sequences and tracks read and written by assembled
// programs through the library harness, with the sequence table emptied around each test.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "../library/library_test_support.h"
#include "../value/value_test_support.h"
#include "../world/vm/test_game.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/array.h"

namespace seqtest {

using namespace libtest;

// An array expression holding the values in order.
inline std::string ArrayOf(const std::vector<RValue>& values) {
    RValue a = RValue_Undefined();
    RValue_CreateArray(&a);
    for (std::size_t i = 0; i < values.size(); ++i)
        Array_SetElement(&a, &values[i], nullptr, static_cast<std::int32_t>(i));
    std::string expression = Value(a);
    RValue_MakeUndefined(&a);
    return expression;
}

// What reached standard output (the main console) since CaptureStdout.
inline std::string Printed() {
    std::istringstream lines(::testing::internal::GetCapturedStdout());
    std::string text, line;
    while (std::getline(lines, line))
        if (line.rfind("Script_Free called", 0) != 0) text += line + "\n";
    return text;
}

struct SequenceScript : LibraryTest {
    void SetUp() override {
        LibraryTest::SetUp();
        Sequence_ShutDown();
        m_sequence = CreateSequence();
        m_value = ObjectValue(m_sequence);
        Value(m_value);
    }
    void TearDown() override {
        Sequence_ShutDown();
        LibraryTest::TearDown();
    }
    // The objects of an array result, in order.
    std::vector<QVObjectBase*> Objects(const std::string& expression) {
        const RValue& v = Eval(expression);
        std::vector<QVObjectBase*> out;
        if (RValue_Kind(v) != eRValueKind_array) {
            ADD_FAILURE() << "not an array: " << Describe(v);
            return out;
        }
        for (std::int32_t i = 0; i < v.pArray->m_length; ++i) out.push_back(v.pArray->m_elements[i].pObj);
        return out;
    }
    CSequence* m_sequence = nullptr;
    RValue m_value = RValue_Undefined();
};

}  // namespace seqtest
