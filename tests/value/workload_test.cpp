// A mixed workload over strings, structs, prototypes, arrays and Arguments objects: once every
// holder has been released the shared string is back to its one original reference, and the
// sanitizer build checks that nothing was freed twice or leaked.
#include <gtest/gtest.h>

#include "value_test_support.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/property.h"
#include "zarnith/value/scratch_buffer.h"

namespace {

RValue g_served;
void ServeString(CInstance*, CInstance*, RValue* result, std::int32_t, RValue**) { RValue_Copy(result, &g_served); }

TEST_F(ValueTest, ReferenceCountsReturnToZeroAfterAMixedWorkload) {
    RValue text = StringValue("shared");
    RefCountedString* record = text.pString;
    g_served = text;  // borrowed: the getter copies it

    QVObjectBase* plain = RValue_NewStruct();
    Object_InitPlainStruct(plain);
    plain->AddRValue("s", &text, eRValueFlag_Default);
    plain->AddRValue("s", &text, eRValueFlag_Default);  // replacing releases the old copy

    QVObjectBase* proto = RValue_NewStruct();
    proto->AddRValue("s", &text, eRValueFlag_Default);
    QVObjectBase* child = RValue_NewStruct();
    child->SetPrototype(proto);
    child->GetVarRefForWrite(Variable_FindOrAdd("s"));

    g_CurrentArrayOwner = 1;
    RValue first = RValue_Undefined();
    for (int i = 0; i < 3; ++i) Array_AssignElement(&first, &text, nullptr, i * 2);
    RValue second = RValue_Undefined();
    RValue_Copy(&second, &first);
    g_CurrentArrayOwner = 2;
    Array_AssignElement(&second, &text, nullptr, 7);  // copy-on-write, then one more
    RValue ref = RValue_Undefined();
    Array_AccessElement(&ref, &second, nullptr, 9, true, true);  // nested array
    Array_AssignElement(static_cast<RValue*>(ref.ptr), &text, nullptr, 0);
    RefDynamicArrayOfRValue* nested = static_cast<RValue*>(ref.ptr)->pArray;
    g_CurrentArrayOwner = 0;

    RValue argsValue = RValue_Undefined();
    JS_CreateArgumentsObject(&argsValue, nullptr, 1, &text, true);
    QVObjectBase* backing = argsValue.pObj->FindMapSlot(1)->pObj;

    QVObjectBase* property = Property_Create(nullptr, ServeString, nullptr);
    QVObjectBase* host = RValue_NewStruct();
    host->AddObject("p", property, eRValueFlag_Default);
    for (int i = 0; i < 4; ++i) {
        RValue* read = host->GetVarRef(Variable_FindOrAdd("p"));
        EXPECT_EQ(read->pString, record);
        RValue_MakeUndefined(read);
    }
    ScratchBuffer_Reset();

    EXPECT_GT(record->m_count, 10);

    RefDynamicArrayOfRValue* arrays[] = {first.pArray, second.pArray, nested};
    RValue_MakeUndefined(&first);
    RValue_MakeUndefined(&second);
    for (QVObjectBase* o : {plain, proto, child, argsValue.pObj, backing, property, host})
        QVObjectBase::FreeToPool(o, false);
    for (RefDynamicArrayOfRValue* a : arrays) QVObjectBase::FreeToPool(a, false);
    QVObjectBase_FreeAllPooled();

    EXPECT_EQ(record->m_count, 1);
    RValue_MakeUndefined(&text);
}

}  // namespace
