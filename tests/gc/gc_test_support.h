// A fixture with what the loader makes before the game runs: the global object in generation 4
// (entered in its remembered set) and the root container as its member "ObjectContainer". At
// the end everything left is collected, and the test fails if any object survives.
#pragma once

#include <gtest/gtest.h>

#include "zarnith/value/array.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/property.h"
#include "zarnith/value/ref_string.h"

class CollectorTest : public ::testing::Test {
protected:
    // Whether the "GC Thread" runs during the test.
    virtual bool WithThread() const { return true; }

    void SetUp() override {
        g_GCSettings = SGCSettings{};
        g_GCCollector = SGCCollectorState{};
        GC_ResetGenerations();
        g_GCState.m_loadingGameData = true;
        g_pGlobal = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
        GCGeneration_AddObject(GC_LOAD_GENERATION, g_pGlobal);
        m_root = new GCObjectContainer();
        ObjectContainer_SetRoot(m_root);
        g_pGlobal->AddObject("ObjectContainer", m_root, eRValueFlag_Default);
        g_GCState.m_loadingGameData = false;
        if (WithThread()) GC_StartThread();
    }

    void TearDown() override {
        GC_HoldThreadForTest(false);
        GC_StopThread();
        g_GCSettings = SGCSettings{};
        g_MainLoopRunning = false;
        GC_Finish();
        for (GCGeneration& g : g_GCGenerations)
            if (g.m_rememberedSet) g.m_rememberedSet->Clear();
        GC_Collect(GC_LOAD_GENERATION);
        EXPECT_EQ(g_GCObjectTable.m_liveCount, 0) << "objects outlived their last reference";
        QVObjectBase_FreeAllPooled();
        GC_ResetGenerations();
    }

    // Collects and, with the thread, waits for it and applies its deferred lists.
    static void CollectAndSettle(std::int32_t generation) {
        GC_Collect(generation);
        GC_WaitForThread();
        GC_ProcessDeferredLists();
    }

    static QVObjectBase* NewStruct() { return RValue_NewStruct(); }

    // Whether the object still has a table slot. Structs are recycled rather than deleted, so
    // the pointer may be compared after their release.
    static bool IsLive(const QVObjectBase* object) {
        for (std::int32_t i = 0; i < g_GCObjectTable.m_capacity; ++i)
            if (g_GCObjectTable.m_slots[i] == object) return true;
        return false;
    }

    GCObjectContainer* m_root = nullptr;
};

inline RValue StringValue(const char* text) {
    RValue v;
    RValue_CreateString(&v, text);
    return v;
}

inline RValue ArrayValue(RefDynamicArrayOfRValue* array) {
    RValue v;
    v.pArray = array;
    v.flags = 0;
    v.kind = eRValueKind_array;
    return v;
}
