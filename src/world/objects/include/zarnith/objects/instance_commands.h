// The run-time life cycle of instances as game code drives it: creation at a depth or on a
// layer with the Pre Create and Create events, change of object, and destruction with the
// Destroy and Clean Up events. Destroyed instances stay listed until the room's sweep
// (CRoom::RemoveDeadInstances), which consumes the counters below. Main thread only.
#pragma once

#include <cstdint>

#include "zarnith/objects/rollback_gate.h"

class CInstance;
class QVObjectBase;

struct SInstanceLifeState {
    std::int32_t deadCount = 0;  // instances marked destroyed since the last sweep
    // Managed instances destroyed by rollback whose removal waits for a confirmed frame.
    std::int32_t pendingRollbackDestroyCount = 0;
    // Set when a destruction changes what the gathered active or deactivated instance lists
    // of the activation builtins would hold.
    bool activeGatherChanged = false;
    bool deactivatedGatherChanged = false;
};
extern SInstanceLifeState g_InstanceLife;


// Null when there is no current room, the object does not exist (an error is raised) or the
// layer is unknown (a console line for an id, an error for a name). sequenceInstance marks the
// instance as made for that sequence; variables (a struct) are copied in before Create.
CInstance* Command_InstanceCreateDepth(std::int32_t objectIndex, float x, float y, std::int32_t depth,
                                       QVObjectBase* sequenceInstance, QVObjectBase* variables);
CInstance* Command_InstanceCreateLayerId(std::int32_t objectIndex, float x, float y, std::int32_t layerId,
                                         QVObjectBase* sequenceInstance, QVObjectBase* variables);
CInstance* Command_InstanceCreateLayerName(std::int32_t objectIndex, float x, float y, const char* layerName,
                                           QVObjectBase* sequenceInstance, QVObjectBase* variables);
// The struct's members become instance variables; methods bound to the struct are bound to
// the instance in the instance's copy only.
void Instance_ApplyCreateVariables(CInstance* instance, QVObjectBase* variables);
void Command_InstanceChange(CInstance* instance, std::int32_t objectIndex, bool performEvents);
// Every active instance whose mask covers the point changes into the object.
void Command_PositionChange(float x, float y, std::int32_t objectIndex, bool performEvents);
// Every active instance whose mask covers the point is destroyed.
void Command_PositionDestroy(float x, float y);
// Destroys the live instances of a target (an instance id, an object, or the keywords): with
// execute their Destroy and Clean Up events run, else Clean Up only. During a rollback game a
// managed instance is only marked pending with the current rollback frame unless immediate is
// set; the room's sweep destroys it once that frame is confirmed, and loading an older state
// can bring it back before then.
void Instance_DestroyTarget(CInstance* self, CInstance* other, std::int32_t target, bool execute, bool immediate);
