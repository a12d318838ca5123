/*
 * Checks how members of script objects are found, written, defined, deleted and called. The tests
 * build objects through the runtime's own functions, register them with Keep so that the fixture's
 * teardown frees them in reverse order, and read results back through RValue slots. The attribute
 * bits stored with a member decide whether a put, a delete or a redefinition is accepted, so
 * several tests differ only in those bits. The accessor functions pass their value through one
 * global, which a test has to set before relying on it.
 */
#include <gtest/gtest.h>

#include "value_test_support.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"

namespace {

// Replaces the whole flag word instead of adding bits, so passing 0 clears every attribute and
// later deletes of such a member are refused.
RValue WithFlags(RValue v, std::uint32_t flags) {
    v.flags = flags;
    return v;
}

TEST_F(ValueTest, GetOwnPropertySeesOnlyOwnMembersButGetWalksTheChain) {
    RValue protoValue = RValue_Undefined();
    JS_NewObject(&protoValue);
    QVObjectBase* proto = Keep(protoValue.pObj);
    RValue objectValue = RValue_Undefined();
    JS_NewObject(&objectValue);
    QVObjectBase* object = Keep(objectValue.pObj);
    EXPECT_STREQ(object->m_className, "Object");
    object->SetPrototype(proto);
    proto->AddReal("inherited", 3, eRValueFlag_Default);

    RValue own;
    // A miss comes back as kind unset, which keeps it apart from a member that exists and holds
    // undefined.
    JS_OrdinaryGetOwnProperty(object, &own, "inherited");
    EXPECT_EQ(own.kind, eRValueKind_unset);
    RValue found;
    JS_GetProperty(object, &found, "inherited");
    EXPECT_EQ(found.kind, eRValueKind_number);
    EXPECT_EQ(found.val, 3.0);

    // A non-writable inherited member blocks [[Put]]; a writable one is shadowed by an own copy.
    RValue four = RValue_Number(4);
    // Enumerable alone leaves out the writable bit, so "fixed" is read-only even though it lives
    // on the prototype.
    proto->AddReal("fixed", 1, eRValueFlag_Enumerable);
    EXPECT_FALSE(JS_CanPut(object, "fixed"));
    // With the last argument false the refused put returns without raising; what shows the refusal
    // is that the object gains no own member.
    JS_PutValue(object, &four, "fixed", false);
    EXPECT_FALSE(object->HasMember("fixed"));
    JS_PutValue(object, &four, "inherited", false);
    // Own lookups on both objects are needed here: a chain walk from the object would stop at 4
    // and could not show that the prototype still holds 3.
    JS_OrdinaryGetOwnProperty(object, &own, "inherited");
    EXPECT_EQ(own.val, 4.0);
    EXPECT_EQ(own.flags, static_cast<std::uint32_t>(eRValueFlag_Default));
    JS_OrdinaryGetOwnProperty(proto, &own, "inherited");
    EXPECT_EQ(own.val, 3.0);

    RValue member = RValue_Undefined();
    EXPECT_TRUE(JS_GetMember(&objectValue, "inherited", &member));
    EXPECT_EQ(member.val, 4.0);
    // A number has no members to search, so JS_GetMember answers false.
    RValue number = RValue_Number(1);
    EXPECT_FALSE(JS_GetMember(&number, "inherited", &member));
}

TEST_F(ValueTest, DeleteFollowsTheConfigurableBit) {
    QVObjectBase* object = Keep(RValue_NewStruct());
    Object_InitPlainStruct(object);
    RValue loose = WithFlags(StringValue("loose"), eRValueFlag_Default);
    RValue fixed = WithFlags(RValue_Number(1), 0);
    // The result 1 means the definition was accepted. The frozen-member test shows the other
    // results, 0 and 2.
    EXPECT_EQ(JS_OrdinaryDefineOwnProperty(object, "loose", &loose, false), 1);
    EXPECT_EQ(JS_OrdinaryDefineOwnProperty(object, "fixed", &fixed, false), 1);
    // The local string reference is dropped by hand because teardown frees the kept objects, not
    // the RValue locals.
    RValue_MakeUndefined(&loose);

    RValue result;
    JS_OrdinaryDelete(object, &result, "loose", false);
    EXPECT_EQ(result.kind, eRValueKind_bool);
    EXPECT_EQ(result.val, 1.0);
    EXPECT_FALSE(object->HasMember("loose"));
    // "fixed" was defined with flags 0, so it lacks the configurable bit: the delete reports 0 in
    // val and the member stays.
    JS_OrdinaryDelete(object, &result, "fixed", false);
    EXPECT_EQ(result.val, 0.0);
    EXPECT_TRUE(object->HasMember("fixed"));
    // The last argument turns the same refusal into a raised error, whose text RaisedText catches
    // and returns.
    EXPECT_EQ(RaisedText([&] { JS_OrdinaryDelete(object, &result, "fixed", true); }),
              "Trying to delete a non-configurable variable in a strict mode script.");
    // Deleting a name the object never had counts as success, so 1 does not prove that something
    // was removed.
    JS_OrdinaryDelete(object, &result, "neverThere", false);
    EXPECT_EQ(result.val, 1.0);
}

TEST_F(ValueTest, DefineOnAFrozenMemberIsRefusedUnlessUnchanged) {
    QVObjectBase* object = Keep(RValue_NewStruct());
    Object_InitPlainStruct(object);
    RValue frozen = WithFlags(RValue_Number(1), eRValueFlag_Enumerable);
    ASSERT_EQ(JS_OrdinaryDefineOwnProperty(object, "frozen", &frozen, false), 1);

    struct Case {
        double value;
        std::uint32_t flags;
        std::int32_t expected;
    } cases[] = {
        {1, eRValueFlag_Enumerable, 1},                           // same value, same attributes
        {2, eRValueFlag_Enumerable, 0},                           // different value
        {1, eRValueFlag_Enumerable | eRValueFlag_Writable, 0},    // asks for writable
        {1, eRValueFlag_Default, 0},                              // asks for configurable
    };
    // The rows run in turn against the same member, so a refused definition must leave both value
    // and attributes alone; otherwise the following rows would be compared with a different
    // starting state.
    for (const Case& c : cases) {
        RValue v = WithFlags(RValue_Number(c.value), c.flags);
        EXPECT_EQ(JS_OrdinaryDefineOwnProperty(object, "frozen", &v, false), c.expected) << c.value << " " << c.flags;
    }
    RValue different = WithFlags(RValue_Number(2), eRValueFlag_Enumerable);
    // With the last argument true the refusal is reported as 2 instead of 0, and no error is
    // raised by the call itself.
    EXPECT_EQ(JS_OrdinaryDefineOwnProperty(object, "frozen", &different, true), 2);
    // Reads the stored slot through its variable id to confirm that none of the refused
    // definitions changed the 1.
    EXPECT_EQ(object->GetVarRef(Variable_FindOrAdd("frozen"))->val, 1.0);
}

TEST_F(ValueTest, ArgumentsObjectReadsItsArgumentsByNumber) {
    CScriptRef* callee = Keep(RValue_NewScriptRef());
    // The callee declares four parameters while the call passes three. That separates the lookups
    // below: "1" was passed, "3" is declared only, and "5" is beyond both.
    callee->AddReal("length", 4, 0);
    RValue args[3] = {RValue_Number(10), StringValue("second"), RValue_Number(30)};
    RValue argumentsValue = RValue_Undefined();
    JS_CreateArgumentsObject(&argumentsValue, callee, 3, args, false);
    QVObjectBase* arguments = Keep(argumentsValue.pObj);
    EXPECT_STREQ(arguments->m_className, "Arguments");
    EXPECT_TRUE(JS_IsArgumentsObject(arguments));

    RValue out;
    JS_GetProperty(arguments, &out, "1");
    EXPECT_STREQ(RValue_GetString(&out), "second");
    JS_GetProperty(arguments, &out, "3");
    EXPECT_EQ(out.kind, eRValueKind_undefined);  // declared but not passed
    JS_GetProperty(arguments, &out, "5");
    EXPECT_EQ(out.kind, eRValueKind_unset);
    // The length member reports the three passed arguments, not the four declared parameters.
    JS_GetProperty(arguments, &out, "length");
    EXPECT_EQ(out.val, 3.0);
    JS_GetProperty(arguments, &out, "callee");
    EXPECT_EQ(out.pObj, callee);

    RValue replacement = RValue_Number(99);
    JS_PutValue(arguments, &replacement, "0", false);
    JS_GetProperty(arguments, &out, "0");
    EXPECT_EQ(out.val, 99.0);
    RValue deleted;
    JS_OrdinaryDelete(arguments, &deleted, "2", false);
    EXPECT_EQ(deleted.val, 1.0);
    // Index 2 still lies within the four declared parameters, so after the delete it reads
    // undefined and not unset.
    JS_GetProperty(arguments, &out, "2");
    EXPECT_EQ(out.kind, eRValueKind_undefined);
    // Slot 1 of the arguments object points to a second object. It is registered as well so that
    // teardown frees it, and being registered last it goes before the arguments object.
    QVObjectBase* backing = arguments->FindMapSlot(1)->pObj;
    Keep(backing);
    for (RValue& a : args) RValue_MakeUndefined(&a);
}

// Accessor members run their getter and setter functions.
double g_stored = 0;
// Ignores its receiver and arguments and returns what g_stored holds, so a value written by
// StoredSet can be read back through the accessor.
void StoredGet(RValue& result, CInstance*, CInstance*, std::int32_t, RValue*) { result = RValue_Number(g_stored); }
// Stores only when called with exactly one argument; a setter call with another count would leave
// g_stored as it was and fail the check.
ZARNITH_ROUTINE(StoredSet) {
    if (argc == 1) g_stored = args[0].val;
}

TEST_F(ValueTest, AccessorMembersRunTheirFunctions) {
    QVObjectBase* accessor = Keep(QVObjectBase::Alloc(2, eRValueKind_unset, OBJECT_KIND_ACCESSOR, false));
    CScriptRef* getter = Keep(JS_CreateBuiltinFunction(StoredGet, 0, false));
    CScriptRef* setter = Keep(JS_CreateBuiltinFunction(StoredSet, 1, false));
    // Slot 0 of an accessor object holds the getter and slot 1 the setter. The raw set writes the
    // kind and a zero payload, so the function pointer must be stored after it or it would be
    // overwritten.
    RValue_SetRaw(*accessor->GetOrCreateMapSlot(0), eRValueKind_accessor, 0);
    accessor->GetOrCreateMapSlot(0)->pObj = getter;
    RValue_SetRaw(*accessor->GetOrCreateMapSlot(1), eRValueKind_accessor, 0);
    accessor->GetOrCreateMapSlot(1)->pObj = setter;

    RValue objectValue = RValue_Undefined();
    JS_NewObject(&objectValue);
    QVObjectBase* object = Keep(objectValue.pObj);
    object->AddObject("level", accessor, eRValueFlag_Default);

    // The global survives between tests, and a leftover 6 would let the check below pass without
    // the setter having run.
    g_stored = 0;
    RValue six = RValue_Number(6);
    EXPECT_TRUE(JS_CanPut(object, "level"));
    JS_PutValue(object, &six, "level", true);
    EXPECT_EQ(g_stored, 6.0);
    RValue read;
    JS_GetValue(object, &read, "level");
    EXPECT_EQ(read.val, 6.0);

    // Without a getter the member reads undefined.
    *accessor->GetOrCreateMapSlot(0) = RValue_Unset();
    JS_GetValue(object, &read, "level");
    EXPECT_EQ(read.kind, eRValueKind_undefined);
}

TEST_F(ValueTest, BuiltinFunctionsAndInstanceOf) {
    CScriptRef* ctor = Keep(JS_CreateBuiltinFunction(StoredGet, 2, true));
    EXPECT_STREQ(ctor->m_className, "Function");
    EXPECT_TRUE(ctor->m_flags & eObjectFlag_Constructor);
    EXPECT_EQ(ctor->m_construct, &JS_NewObject);
    EXPECT_EQ(ctor->m_prototype, ScriptRef_GetSharedPrototype());
    RValue length;
    JS_GetProperty(ctor, &length, "length");
    EXPECT_EQ(length.val, 2.0);

    QVObjectBase* proto = Keep(RValue_NewStruct());
    *ctor->GetOrCreateMapSlot(0) = ObjectValue(proto);
    QVObjectBase* instance = Keep(RValue_NewStruct());
    QVObjectBase* middle = Keep(RValue_NewStruct());
    middle->SetPrototype(proto);
    // The instance reaches proto only through middle, so the answer 1 below needs a walk along the
    // whole chain, not just a look at the first link. Slot 0 of ctor names the prototype that is
    // searched for.
    instance->SetPrototype(middle);
    RValue instanceValue = ObjectValue(instance);
    RValue stranger = ObjectValue(Keep(RValue_NewStruct()));
    RValue number = RValue_Number(1);
    EXPECT_EQ(JS_OrdinaryHasInstance(ctor, &instanceValue), 1);
    EXPECT_EQ(JS_OrdinaryHasInstance(ctor, &stranger), 0);
    EXPECT_EQ(JS_OrdinaryHasInstance(ctor, &number), 0);
    CScriptRef* plain = Keep(JS_CreateBuiltinFunction(StoredGet, 0, false));
    // This function was made without the constructor argument and no prototype was put in its slot
    // 0, so the answer is 2, distinct from a plain yes or no.
    EXPECT_EQ(JS_OrdinaryHasInstance(plain, &instanceValue), 2);

    // The shared function prototype prints "function" and the function's name.
    RValue text = RValue_Undefined();
    ctor->m_name = "make";
    RValue ctorValue = ObjectValue(ctor);
    RValue toString;
    JS_GetProperty(ctor, &toString, "toString");
    // toString is found through the shared prototype but runs with ctor as receiver, which is why
    // the name set on ctor appears in the text. A failed call would leave no string to compare,
    // hence the assert.
    ASSERT_EQ(JS_CallValue(ctor, &text, &toString, 0, nullptr), eCall_Ok);
    EXPECT_STREQ(RValue_GetString(&text), "function make");
    RValue_MakeUndefined(&text);
    (void)ctorValue;
}

}  // namespace
