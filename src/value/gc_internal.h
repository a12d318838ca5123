// What the collection pass and the collector thread share inside the value library.
#pragma once

#include "zarnith/value/gc.h"

// Appends an object to the hand-over list (main thread, collector thread idle).
void GCThread_AddToHandOver(QVObjectBase* object);
// Drops the list's deferred string and array references (last first), deletes its arrays,
// returns its cells to the value pool and empties it (main thread).
void GC_ApplyDecRefList(GCDecRefList* list);
