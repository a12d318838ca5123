// The chunk pass's own set-up and end: the global object with its root container, and the
// collector generation that objects made during the load go into.
#include "loader_internal.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_container.h"

void Loader_BeginLoadObjects(int globalSlots) {
    // Everything the load makes lives for the whole game: the oldest generation.
    g_GCState.m_loadingGameData = true;
    std::uint32_t slots = globalSlots > 0 ? static_cast<std::uint32_t>(globalSlots) : 0;
    g_pGlobal = QVObjectBase::Alloc(slots, eRValueKind_unset, OBJECT_KIND_STRUCT, slots > 0);
    auto* root = new GCObjectContainer();
    ObjectContainer_SetRoot(root);
    g_pGlobal->AddObject("ObjectContainer", root, eRValueFlag_Default);
    if (g_GCSettings.m_enabled) {
        GCGeneration_AddObject(GC_LOAD_GENERATION, g_pGlobal);
        GC_StartThread();
    }
}

void Loader_EndLoadObjects() { g_GCState.m_loadingGameData = false; }
