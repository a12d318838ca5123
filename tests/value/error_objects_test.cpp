/*
 * Builds script error objects and throws reference errors through replaceable hooks, checking the
 * members of the object and what happens when a handler does or does not take it. A throw passes
 * the error object to the throw hook; if the hook returns false or is not set, the error is raised
 * as text instead. The hooks are process-wide, so TearDown puts empty ones back for the next test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "conversion_test_support.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/error_objects.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/variable_names.h"

namespace {

// A null result means that the member does not exist, which keeps it apart from a member with
// empty text.
const char* MemberText(QVObjectBase* object, const char* name) {
    RValue* cell = QVObjectBase_FindByName(object, name);
    return cell ? RValue_GetString(cell) : nullptr;
}

// The throw hook copies the error here so that the test can examine it after the throw has
// returned; TearDown drops that reference.
RValue g_Caught;

class ErrorObjects : public ::testing::Test {
protected:
    void SetUp() override {
        Variable_InitNames(0, 64, 0);
        g_Caught = RValue_Undefined();
    }
    void TearDown() override {
        JS_SetScriptErrorHooks({});
        RValue_MakeUndefined(&g_Caught);
    }
};

TEST_F(ErrorObjects, ShapeOfAnErrorObject) {
    SScriptErrorHooks hooks;
    // The 32-byte block has room for the 18 characters and the terminator. The text must turn up
    // unchanged in the callstack member.
    hooks.m_callStack = [] {
        char* text = static_cast<char*>(MEM_ALLOC(32));
        std::strcpy(text, "gml_Script_test:3\n");
        return text;
    };
    JS_SetScriptErrorHooks(hooks);

    RValue error = RValue_Undefined();
    // With no arguments the message member still exists and is empty, and the class name stays
    // "Error" whatever name is passed.
    JS_CreateError("ReferenceError", nullptr, &error, 0, nullptr);
    ASSERT_EQ(RValue_Kind(error), eRValueKind_object);
    QVObjectBase* object = error.pObj;
    EXPECT_STREQ(object->m_className, "Error");
    EXPECT_STREQ(MemberText(object, "message"), "");
    EXPECT_STREQ(MemberText(object, "name"), "ReferenceError");
    EXPECT_STREQ(MemberText(object, "callstack"), "gml_Script_test:3\n");

    // Slot 0 holds a second object whose constructor member points back to the error, so the two
    // form a cycle.
    RValue* slot0 = object->GetOrCreateMapSlot(0);
    ASSERT_EQ(RValue_Kind(*slot0), eRValueKind_object);
    EXPECT_EQ(slot0->flags, 6u);
    RValue* constructor = QVObjectBase_FindByName(slot0->pObj, "constructor");
    ASSERT_NE(constructor, nullptr);
    EXPECT_EQ(constructor->pObj, object);
    EXPECT_EQ(constructor->flags, 6u);

    RValue message = MakeString("oops");
    RValue withMessage = RValue_Undefined();
    JS_CreateError("TypeError", nullptr, &withMessage, 1, &message);
    EXPECT_STREQ(MemberText(withMessage.pObj, "message"), "oops");
    RValue_Free(&message);
}

TEST_F(ErrorObjects, CaughtReferenceErrorReachesTheHandler) {
    SScriptErrorHooks hooks;
    hooks.m_throw = [](const RValue* value) {
        RValue_Copy(&g_Caught, value);
        // Returning true reports the error as handled, which is why no raise may be recorded
        // below.
        return true;
    };
    JS_SetScriptErrorHooks(hooks);
    RecordRaises raises;
    JS_ThrowReferenceError("Trying to find a constructor which does not exist");
    EXPECT_EQ(raises.Count(), 0u);
    ASSERT_EQ(RValue_Kind(g_Caught), eRValueKind_object);
    EXPECT_STREQ(MemberText(g_Caught.pObj, "name"), "ReferenceError");
    EXPECT_STREQ(MemberText(g_Caught.pObj, "message"), "Trying to find a constructor which does not exist");
}

TEST_F(ErrorObjects, UncaughtReferenceErrorIsRaised) {
    SScriptErrorHooks hooks;
    // Returning false declines the error, so its name and message are joined into the raised text,
    // which ends in a newline.
    hooks.m_throw = [](const RValue*) { return false; };
    JS_SetScriptErrorHooks(hooks);
    RecordRaises raises;
    JS_ThrowReferenceError("lhs of instanceof does not exist");
    EXPECT_EQ(raises.Last(), "Unable to find a handler for exception ReferenceError: lhs of instanceof does not exist\n");

    // With no throw hook at all, the outcome must be the same as with one that declines.
    JS_SetScriptErrorHooks({});
    raises.Clear();
    JS_ThrowReferenceError("rhs of instanceof does not exist");
    EXPECT_EQ(raises.Last(), "Unable to find a handler for exception ReferenceError: rhs of instanceof does not exist\n");
}

}  // namespace
