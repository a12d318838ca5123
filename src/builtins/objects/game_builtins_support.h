// What the game group's builtin files share: the argument readers and result setters of every
// builtin, and the ways an instance goes back to the script.
#pragma once

#include <cstdint>

#include "zarnith/library/ds_builtins.h"
#include "zarnith/objects/collision_queries.h"
#include "zarnith/builtins/objects/game_builtins.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

class CInstance;

// An instance reference: 0x7FF80000 above the id's 32 bits.
inline RValue InstanceRef(std::int32_t id) {
    RValue v;
    RValue_SetRaw(v, eRValueKind_ref,
                  static_cast<std::int64_t>((0x7FF80000ull << 32) | static_cast<std::uint32_t>(id)));
    return v;
}

// A reference to the instance, or the number -4 for none.
void SetInstance(RValue& result, CInstance* instance);

// The gap instance_furthest and distance_to_object give when nothing is near.
constexpr float kFarAway = 1000000.0f;
// Only script objects that are instances have instance fields.
bool IsLiveInstance(CInstance* i);
// Recomputes the instance's box when it is stale.
void FreshBox(CInstance* i);
// -1 and -2 name self and other by their ids.
std::int32_t ResolveSelfOther(std::int32_t obj, CInstance* self, CInstance* other);

// The list forms: the list first (a bad handle raises and ends the builtin), then the query
// collecting every match, then the matches into the list; the result is how many there were.
template <class Query>
void ListForm(RValue& result, int argc, RValue* args, int listIndex, float x, float y, Query query) {
    CDS_List* list = DS_GetListOrError(ArgInt(argc, args, listIndex));
    if (!list) return;
    SQueryResults found;
    query(&found);
    Collision_AddResultsToList(found, list, x, y, ArgBool(argc, args, listIndex + 1));
    SetNumber(result, static_cast<double>(found.size()));
}
