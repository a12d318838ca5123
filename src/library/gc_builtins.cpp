// The collector's builtins: enabling, requesting a collection, the marking budget and the
// statistics struct.
#include <cstdint>

#include "zarnith/library/library_misc_builtins.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/plain_struct.h"
#include "zarnith/value/object.h"
#include "math_group.h"

namespace {

// Lets scripts steer the garbage collector and read its figures. The enable and frame-time
// builtins write g_GCSettings, and their getters read the same fields back. F_GCCollect only files
// a request through GC_RequestCollection, while F_GCGetStats takes one snapshot and turns it into
// a new struct. Collector_InitFunctions registers them all from a single table.
ZARNITH_ROUTINE(F_GCCollect) { GC_RequestCollection(); }

ZARNITH_ROUTINE(F_GCEnable) {
    CPaddedArgs<1> a(argc, args);
    g_GCSettings.m_enabled = ArgBool(a, 0);
}

ZARNITH_ROUTINE(F_GCIsEnabled) {
    RValue_MakeUndefined(&result);
    result = RValue_Number(g_GCSettings.m_enabled ? 1.0 : 0.0);
}

ZARNITH_ROUTINE(F_GCTargetFrameTime) {
    CPaddedArgs<1> a(argc, args);
    const std::int64_t target = ArgInt64(a, 0);
    // Negative budgets are stored as 0, so -5 reads back as 0 and 2000 as 2000.
    g_GCSettings.m_targetFrameTime = target < 0 ? 0 : target;
}

ZARNITH_ROUTINE(F_GCGetTargetFrameTime) {
    RValue_MakeUndefined(&result);
    // Returned as a 64-bit integer, so a large value is not rounded by a trip through double.
    result = RValue_Int64(g_GCSettings.m_targetFrameTime);
}

ZARNITH_ROUTINE(F_GCGetStats) {
    SGCStats stats;
    GC_GetStats(&stats);
    QVObjectBase* object = Object_NewPlainStruct();
    // The struct goes into result first, so it is already held there while its fields and the
    // array are created.
    SetObject(result, object);
    object->AddReal("objects_touched", static_cast<double>(stats.m_objectsTouched), eRValueFlag_Default);
    object->AddReal("objects_collected", static_cast<double>(stats.m_objectsCollected), eRValueFlag_Default);
    object->AddReal("traversal_time", static_cast<double>(stats.m_traversalTime), eRValueFlag_Default);
    object->AddReal("collection_time", static_cast<double>(stats.m_collectionTime), eRValueFlag_Default);
    object->AddReal("gc_frame", stats.m_gcFrame, eRValueFlag_Default);
    object->AddReal("generation_collected", stats.m_generationCollected, eRValueFlag_Default);
    object->AddReal("num_generations", stats.m_numGenerations, eRValueFlag_Default);
    RValue counts = RValue_Undefined();
    RValue_CreateArray(&counts);
    // Runs from the highest generation down, so the first write already reaches the last index and
    // the array need not grow again. With 4 generations the order is 3, 2, 1, 0, and index g still
    // holds the count of generation g.
    for (std::int32_t g = GC_NUM_GENERATIONS - 1; g >= 0; --g) {
        const RValue n = RValue_Number(stats.m_numObjectsInGeneration[g]);
        Array_SetElement(&counts, &n, nullptr, g);
    }
    object->AddRValue("num_objects_in_generation", &counts, eRValueFlag_Default);
    // Drops the local hold on the array, and only after the struct has been given it.
    RValue_MakeUndefined(&counts);
}

const SFunctionRow kCollectorBuiltins[] = {
    {"gc_collect", F_GCCollect, 0, ""},
    {"gc_enable", F_GCEnable, 1, "enable"},
    {"gc_is_enabled", F_GCIsEnabled, 0, "→ true or false"},
    {"gc_target_frame_time", F_GCTargetFrameTime, 1, "microseconds"},
    {"gc_get_target_frame_time", F_GCGetTargetFrameTime, 1, "[ignored] → microseconds"},
    {"gc_get_stats", F_GCGetStats, 0, "→ struct"},
};

}  // namespace

void Collector_InitFunctions() { Function_AddTable(kCollectorBuiltins); }
