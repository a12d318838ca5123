// Its own program: the collector fixture counts every live object at the end. A method keeps
// the struct it is bound to alive; a weak reference does not; a popped stack value is the
// caller's alone.
#include "../gc/gc_test_support.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/library/math_builtins.h"
#include "zarnith/library/library_misc_builtins.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/weak_ref.h"
#include "zarnith/vm/script.h"

namespace {

struct MethodCollector : CollectorTest {
    bool WithThread() const override { return false; }
    void SetUp() override {
        CollectorTest::SetUp();
        Error_SetRaiseHandler(nullptr);
        if (Function_FindBuiltin("method") < 0) Math_InitFunctions();
        if (Function_FindBuiltin("gc_collect") < 0) Collector_InitFunctions();
    }
    static RValue Run(const char* builtin, std::vector<RValue> args) {
        RValue result = RValue_Undefined();
        Function_Entry(Function_FindBuiltin(builtin))->function(result, nullptr, nullptr,
                                                                static_cast<int>(args.size()), args.data());
        return result;
    }
};

RValue ObjectValue(QVObjectBase* object) {
    RValue v = RValue_Undefined();
    v.pObj = object;
    v.kind = eRValueKind_object;
    return v;
}

TEST_F(MethodCollector, MethodKeepsItsStructAndWeakReferenceDoesNot) {
    CScript script;
    script.name = "scr";
    CScriptRef* function = RValue_NewScriptRef();
    function->m_script = &script;
    m_root->Add(function);

    QVObjectBase* scope = NewStruct();
    RValue weak = Run("weak_ref_create", {ObjectValue(scope)});
    ASSERT_EQ(RValue_Kind(weak), eRValueKind_object);
    m_root->Add(weak.pObj);
    RValue method = Run("method", {ObjectValue(scope), ObjectValue(function)});
    ASSERT_EQ(RValue_Kind(method), eRValueKind_object);
    m_root->Add(method.pObj);

    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_TRUE(IsLive(scope));
    EXPECT_EQ(Run("weak_ref_alive", {weak}).val, 1.0);

    m_root->Remove(method.pObj);
    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_FALSE(IsLive(scope));
    const RValue alive = Run("weak_ref_alive", {weak});
    EXPECT_EQ(RValue_Kind(alive), eRValueKind_bool);
    EXPECT_EQ(alive.val, 0.0);

    m_root->Remove(weak.pObj);
    m_root->Remove(function);
    script.classPrototype = nullptr;
}

// The collector sees a stack's items below its top only: a popped value must not stay behind in
// its slot, where a later clear would release it after it was collected.
TEST_F(MethodCollector, PoppedStackValueLeavesItsSlot) {
    if (Function_FindBuiltin("ds_stack_create") < 0) DS_InitFunctions();
    const RValue stack = Run("ds_stack_create", {});
    RValue array = RValue_Undefined();
    RValue_CreateArray(&array);
    RefDynamicArrayOfRValue* held = array.pArray;
    Run("ds_stack_push", {stack, array});
    RValue_MakeUndefined(&array);
    RValue popped = Run("ds_stack_pop", {stack});
    EXPECT_EQ(popped.pArray, held);
    RValue_MakeUndefined(&popped);
    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_FALSE(IsLive(held));
    Run("ds_stack_clear", {stack});
    Run("ds_stack_destroy", {stack});
}

// gc_get_stats after a known workload: a full collection of unreachable structs.
TEST_F(MethodCollector, StatsAfterACollection) {
    for (int i = 0; i < 10; ++i) NewStruct();
    QVObjectBase* kept = NewStruct();
    m_root->Add(kept);
    CollectAndSettle(GC_LOAD_GENERATION);
    RValue stats = Run("gc_get_stats", {});
    ASSERT_EQ(RValue_Kind(stats), eRValueKind_object);
    const auto member = [&](const char* name) { return QVObjectBase_FindByName(stats.pObj, name); };
    ASSERT_NE(member("objects_collected"), nullptr);
    EXPECT_GE(member("objects_collected")->val, 10);
    EXPECT_GE(member("objects_touched")->val, 1);
    EXPECT_EQ(member("generation_collected")->val, GC_LOAD_GENERATION);
    EXPECT_EQ(member("num_generations")->val, 5);
    const RValue* counts = member("num_objects_in_generation");
    ASSERT_EQ(RValue_Kind(*counts), eRValueKind_array);
    double live = 0;
    for (int g = 0; g < 5; ++g) live += counts->pArray->m_elements[g].val;
    EXPECT_GE(live, 2);  // at least the root container and the kept struct
    m_root->Remove(kept);
}

}  // namespace
