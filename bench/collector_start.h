// What the loader makes before a game runs, for benchmarks of script objects: the global object
// in the load generation and the root container as its member "ObjectContainer", with the
// collector off so that nothing is collected while timing.
#pragma once

#include "zarnith/value/gc.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/variable_names.h"

// The generations emptied, then the global object and the root container made as the loader
// makes them.
inline void Bench_MakeGlobalAndRoot() {
    GC_ResetGenerations();
    g_GCState.m_loadingGameData = true;
    g_pGlobal = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
    GCGeneration_AddObject(GC_LOAD_GENERATION, g_pGlobal);
    auto* root = new GCObjectContainer();
    ObjectContainer_SetRoot(root);
    g_pGlobal->AddObject("ObjectContainer", root, eRValueFlag_Default);
    g_GCState.m_loadingGameData = false;
}

inline void Bench_StartCollector() {
    g_GCSettings = SGCSettings{};
    g_GCSettings.m_enabled = false;
    Bench_MakeGlobalAndRoot();
    if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
}
