/*
 * Creates, changes and destroys instances, running their events in a fixed order around each
 * change of state. The creation commands check the object, let the room make and link the
 * instance, and then share FinishCreation. Destruction here only runs events, sets flags and
 * updates the counters in g_InstanceLife; the instance is not unlinked by this code.
 * g_RollbackGate decides whether a managed instance is refused, put off to a later point or
 * destroyed at once.
 */
#include "zarnith/objects/instance_commands.h"

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/object.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/vm/variable_access.h"

SInstanceLifeState g_InstanceLife;
SRollbackGate g_RollbackGate;

void RollbackGate_Lock(const char* reason) {
    // Locks nest by counting, so each needs its own unlock. The reason is that of the latest lock
    // and stays in place after unlocking.
    ++g_RollbackGate.lockCount;
    g_RollbackGate.reason = reason;
}

void RollbackGate_Unlock() {
    // An unlock without a lock leaves the count at 0, so a later lock still takes effect.
    if (g_RollbackGate.lockCount > 0) --g_RollbackGate.lockCount;
}

namespace {

// Read through the base: the object may be any script object.
bool IsInstance(CInstance* instance) { return instance && AsObject(instance)->m_kind == OBJECT_KIND_INSTANCE; }

// Steps after the room has linked the new instance: sequence marks, Pre Create, the struct's
// variables, Create, the created flag.
CInstance* FinishCreation(CInstance* instance, QVObjectBase* sequenceInstance, QVObjectBase* variables) {
    if (!instance) return nullptr;
    // The marks are set before any event runs, so Pre Create already finds the instance tied to
    // its sequence.
    if (sequenceInstance) {
        instance->m_Instflags |=
            eInstanceFlag_MadeForSequence | eInstanceFlag_InSequence | eInstanceFlag_SequenceControlled;
        instance->m_pSequenceInstance = sequenceInstance;
        GC_WriteBarrier(AsObject(instance), sequenceInstance);
    }
    PerformEvent(instance, instance, instance->i_objectindex, eEvent_PreCreate, 0);
    // Placed between the events so that passed values replace those Pre Create gave the same
    // variables, and Create can read them.
    if (variables) Instance_ApplyCreateVariables(instance, variables);
    PerformEvent(instance, instance, instance->i_objectindex, eEvent_Create, 0);
    // Set last, so the flag is still clear while both events run.
    instance->m_Instflags |= eInstanceFlag_Created;
    return instance;
}

bool ObjectExistsForCreation(std::int32_t objectIndex) {
    if (Object_Exists(objectIndex)) return true;
    Error_Raise("Creating instance for non-existing object: %d", objectIndex);
    return false;
}

// Steps 2 to 5 of a change. Only an instance has an object index to compare, so the kind is
// looked at first.
void ChangeInstance(CInstance* instance, std::int32_t objectIndex, bool performEvents) {
    if (!IsInstance(instance)) {
        Error_Raise("not an instance");
        return;
    }
    // Changing to the object it already has does nothing and runs no events.
    if (instance->i_objectindex == objectIndex) return;
    // An instance whose destruction has begun is not given its Destroy and Clean Up events a
    // second time. They run before ChangeObject so that they are performed for the old object's
    // index. The flag is not set here, so the changed instance can still be destroyed normally
    // later.
    if (performEvents && !(instance->m_Instflags & eInstanceFlag_DestroyEventRun)) {
        PerformEvent(instance, instance, instance->i_objectindex, eEvent_Destroy, 0);
        PerformEvent(instance, instance, instance->i_objectindex, eEvent_CleanUp, 0);
    }
    instance->ChangeObject(objectIndex);
    if (!performEvents) return;
    PerformEvent(instance, instance, instance->i_objectindex, eEvent_PreCreate, 0);
    PerformEvent(instance, instance, instance->i_objectindex, eEvent_Create, 0);
}

}  // namespace

CInstance* Command_InstanceCreateDepth(std::int32_t objectIndex, float x, float y, std::int32_t depth,
                                       QVObjectBase* sequenceInstance, QVObjectBase* variables) {
    if (!Run_Room) return nullptr;
    if (!ObjectExistsForCreation(objectIndex)) return nullptr;
    return FinishCreation(Run_Room->CreateInstanceAtDepth(x, y, depth, objectIndex), sequenceInstance, variables);
}

CInstance* Command_InstanceCreateLayerId(std::int32_t objectIndex, float x, float y, std::int32_t layerId,
                                         QVObjectBase* sequenceInstance, QVObjectBase* variables) {
    if (!ObjectExistsForCreation(objectIndex)) return nullptr;
    CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, layerId);
    if (!layer) {
        // A missing layer id is only reported on the console and yields null, whereas a missing
        // layer name raises an error.
        Console_Main().Output("Specified layer does not exist\n");
        return nullptr;
    }
    return FinishCreation(Run_Room->CreateInstanceOnLayer(x, y, layer, objectIndex), sequenceInstance, variables);
}

CInstance* Command_InstanceCreateLayerName(std::int32_t objectIndex, float x, float y, const char* layerName,
                                           QVObjectBase* sequenceInstance, QVObjectBase* variables) {
    if (!ObjectExistsForCreation(objectIndex)) return nullptr;
    CLayer* layer = layerName ? CLayerManager::GetLayerFromName(Run_Room, layerName) : nullptr;
    if (!layer) {
        Error_Raise("instance_create_layer :: specified layer \"%s\" does not exist", layerName ? layerName : "");
        return nullptr;
    }
    return FinishCreation(Run_Room->CreateInstanceOnLayer(x, y, layer, objectIndex), sequenceInstance, variables);
}

// Copies each member of the struct onto the instance. A function bound to the struct is then
// replaced by a copy bound to the instance. Null arguments or a struct without members leave the
// instance as it is.
void Instance_ApplyCreateVariables(CInstance* instance, QVObjectBase* variables) {
    if (!instance || !variables || !variables->m_members) return;
    variables->m_members->ForEach([&](std::int32_t id, RValue* member) {
        RValue value = RValue_Undefined();
        // The store works from a temporary copy that is released straight afterwards, so the
        // struct's own member is left alone.
        RValue_Copy(&value, member);
        const bool stored = Variable_SetValue(instance, id, ARRAY_INDEX_NONE, &value);
        RValue_Free(&value);
        if (!stored) return;
        // The slot is looked up only after the store, which may have created it. A variable
        // without a slot, or one not holding a function, needs no rebinding.
        RValue* slot = instance->FindMapSlot(id);
        if (!slot || (slot->kind & RVALUE_KIND_MASK) != eRValueKind_object || !slot->pObj ||
            slot->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
            return;
        auto* function = static_cast<CScriptRef*>(slot->pObj);
        // Only a function bound to this very struct is rebound; one bound to something else keeps
        // its own self.
        if ((function->m_boundSelf.kind & RVALUE_KIND_MASK) != eRValueKind_object ||
            function->m_boundSelf.pObj != variables)
            return;
        // The instance gets its own method bound to itself; the struct's stays bound to the
        // struct, so a struct reused for several creations serves each of them alike.
        CScriptRef* method = RValue_NewScriptRef();
        method->m_className = function->m_className;
        method->m_flags = function->m_flags;
        method->m_script = function->m_script;
        method->m_nativeFunction = function->m_nativeFunction;
        method->m_compiledFunction = function->m_compiledFunction;
        RValue_Copy(&method->m_staticValue, &function->m_staticValue);
        method->m_newPrototype = function->m_newPrototype;
        // Each reference written into a collected object is followed by a write barrier naming its
        // holder, so the collector learns of it. A new reference field copied here needs the same.
        if (method->m_newPrototype) GC_WriteBarrier(method, method->m_newPrototype);
        method->m_hasInstance = function->m_hasInstance;
        method->m_construct = function->m_construct;
        method->m_name = function->m_name;
        method->m_boundSelf.pObj = AsObject(instance);
        method->m_boundSelf.flags = 0;
        method->m_boundSelf.kind = eRValueKind_object;
        GC_WriteBarrier(method, AsObject(instance));
        RValue bound = RValue_Undefined();
        bound.pObj = method;
        bound.kind = eRValueKind_object;
        // The slot held the struct's method since the store above; from here the variable holds
        // the instance's own.
        RValue_Copy(slot, &bound);
        GC_WriteBarrier(AsObject(instance), method);
    });
}

void Command_InstanceChange(CInstance* instance, std::int32_t objectIndex, bool performEvents) {
    if (!Object_Exists(objectIndex)) {
        Error_Raise("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    // The object is checked first, so a bad index raises an error even when there is no instance,
    // while a null instance alone is ignored.
    if (!instance) return;
    ChangeInstance(instance, objectIndex, performEvents);
}

void Command_PositionChange(float x, float y, std::int32_t objectIndex, bool performEvents) {
    if (!Object_Exists(objectIndex)) {
        Error_Raise("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    if (!Run_Room) return;
    for (CInstance* i = Run_Room->m_pActiveFirst; i;) {
        // The next link is read before any event runs, so the walk does not depend on what the
        // change does to this instance's link.
        CInstance* next = i->m_pNext;
        // The test is precise, so masks count where the sprite uses them. Destroyed instances need
        // no check of their own, as CollidePoint refuses them.
        if (i->CollidePoint(x, y, true)) ChangeInstance(i, objectIndex, performEvents);
        i = next;
    }
}

void CInstance::Destroy(CInstance* instance) {
    if (!IsInstance(instance)) {
        Error_Raise("not an instance");
        return;
    }
    // The flag is tested and set before the events, so a Destroy event that destroys its own
    // instance returns here and does not recurse.
    if (instance->m_Instflags & eInstanceFlag_DestroyEventRun) return;
    instance->m_Instflags |= eInstanceFlag_DestroyEventRun;
    PerformEvent(instance, instance, instance->i_objectindex, eEvent_Destroy, 0);
    PerformEvent(instance, instance, instance->i_objectindex, eEvent_CleanUp, 0);
    // Set only after both events, so the instance still counts as present while they run.
    instance->m_Instflags |= eInstanceFlag_Destroyed;
    ++g_InstanceLife.deadCount;
    // Marks the gathered list the instance belongs to as changed, judged after the events, which
    // may have altered the flag.
    if (instance->m_Instflags & eInstanceFlag_Deactivated)
        g_InstanceLife.deactivatedGatherChanged = true;
    else
        g_InstanceLife.activeGatherChanged = true;
}

// Destroys what the target resolves to. With execute false the Destroy event is left out but Clean
// Up still runs. With immediate true a managed instance is not put off during rollback, though the
// lock on managed objects still applies.
void Instance_DestroyTarget(CInstance* self, CInstance* other, std::int32_t target, bool execute, bool immediate) {
    SInstanceIterator it;
    for (it.Init(target, self, other, false); CInstance* s = it.Current(); it.Next()) {
        if (s->m_pObject && (s->m_pObject->m_flags & eObjectFlag_Managed) && RollbackGate_Locked()) {
            Error_Raise("Unable to destroy managed object during draw or destroy event and before the rollback "
                        "start event.");
            // Only this instance is refused; the remaining targets are still handled.
            continue;
        }
        if (s->m_Instflags & (eInstanceFlag_Destroyed | eInstanceFlag_Deactivated)) continue;
        if (!immediate && (s->m_Instflags & eInstanceFlag_Managed) && g_RollbackGate.rollbackActive) {
            // A repeated request changes nothing: the first one fixes the frame and the choice of
            // events, and the instance is counted once.
            if (!(s->m_Instflags & eInstanceFlag_RollbackDestroyPending)) {
                s->m_Instflags |= eInstanceFlag_RollbackDestroyPending;
                ++g_InstanceLife.pendingRollbackDestroyCount;
                s->m_rollbackDestroyFrame = g_RollbackGate.currentFrame;
                if (execute)
                    s->m_Instflags |= eInstanceFlag_RollbackDestroyEvents;
                else
                    s->m_Instflags &= ~eInstanceFlag_RollbackDestroyEvents;
            }
            continue;
        }
        if (execute) {
            CInstance::Destroy(s);
            continue;
        }
        PerformEvent(s, s, s->i_objectindex, eEvent_CleanUp, 0);
        s->m_Instflags |= eInstanceFlag_Destroyed;
        ++g_InstanceLife.deadCount;
        // Deactivated instances were passed over above, so it is the active list that is marked.
        g_InstanceLife.activeGatherChanged = true;
    }
}

void Command_PositionDestroy(float x, float y) {
    if (!Run_Room) return;
    for (CInstance* i = Run_Room->m_pActiveFirst; i;) {
        // Taken before Destroy runs the events, for the same reason as in Command_PositionChange.
        CInstance* next = i->m_pNext;
        if (i->CollidePoint(x, y, true)) CInstance::Destroy(i);
        i = next;
    }
}
