// Running events on instances: the room-change rule, the nesting limit and the current event
// that event_type, event_number and event_object read.
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/object_kinds.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"

SCurrentEvent g_CurrentEvent;
SEventData g_EventData;
SEventDispatchState g_EventDispatch;

namespace {

// Restores the current event and the depth on every way out, exceptions included.
struct SDispatchFrame {
    // Copied by the member initialiser, so it holds the outer event before RunEvent overwrites the
    // global.
    SCurrentEvent saved = g_CurrentEvent;
    SDispatchFrame() { ++g_EventDispatch.depth; }
    ~SDispatchFrame() {
        g_CurrentEvent = saved;
        --g_EventDispatch.depth;
    }
    SDispatchFrame(const SDispatchFrame&) = delete;
    SDispatchFrame& operator=(const SDispatchFrame&) = delete;
};

// No pointer, or a value of -1, means that no change is waiting.
bool RoomChangePending() { return g_EventDispatch.newRoomCode && *g_EventDispatch.newRoomCode != -1; }

// While a room change waits, only what makes or ends instances, their alarms and the other
// events still run, and only for persistent instances or in a persistent room.
bool AllowedNow(CInstance* self, std::int32_t type) {
    // Clean-up ignores a waiting room change and is held back only once an error has occurred.
    if (type == eEvent_CleanUp) return !g_ErrorState.occurred;
    if (!RoomChangePending()) return true;
    const bool kind = type == eEvent_Create || type == eEvent_Destroy || type == eEvent_Alarm ||
                      type == eEvent_Other || type == eEvent_PreCreate;
    if (!kind) return false;
    return (self->m_Instflags & eInstanceFlag_Persistent) || (Run_Room && Run_Room->m_persistent);
}

void RunEvent(CInstance* self, CInstance* other, CEvent* event, std::int32_t type, std::int32_t subtype) {
    if (!event) return;
    SDispatchFrame frame;
    // The frame has already counted this event, so a depth equal to the limit still runs and the
    // first one above it raises. Leaving here undoes the count as well.
    if (g_EventDispatch.depth > kEventDispatchDepthLimit) {
        Error_Raise("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    // Taken from the event rather than from self, since the event found may belong to another
    // object than self's own type.
    g_CurrentEvent.object = event->m_owner;
    g_CurrentEvent.type = type;
    g_CurrentEvent.number = subtype;
    event->Execute(self, other);
}

void RunFound(CInstance* self, CInstance* other, std::int32_t objectIndex, std::int32_t type, std::int32_t subtype) {
    CObject* object = Object_Find(objectIndex);
    if (!object) return;
    // A missing event comes back as null, which RunEvent ignores.
    RunEvent(self, other, object->FindEvent(type, subtype), type, subtype);
}

}  // namespace

void CEvent::Load(std::int32_t codeIndex) {
    if (Code_HasChunk()) m_code = new CCode(codeIndex, 0);
}

bool CEvent::Execute(CInstance* self, CInstance* other) {
    // The flag is saved and cleared so that the event's code does not inherit the caller's
    // setting. Both ways out restore it and release the scratch result.
    const bool relative = g_VMArgumentRelative;
    g_VMArgumentRelative = false;
    RValue scratch = RValue_Undefined();
    bool ok;
    try {
        ok = Code_ExecuteChecked(self, other, m_code, &scratch, 0);
    } catch (...) {
        RValue_MakeUndefined(&scratch);
        g_VMArgumentRelative = relative;
        throw;
    }
    RValue_MakeUndefined(&scratch);
    g_VMArgumentRelative = relative;
    return ok;
}

void Event_Free(CEvent* event) {
    if (!event) return;
    delete event->m_code;
    delete event;
}

// Script exceptions pass through to the caller; Instance_PerformEvent is the variant that catches
// them.
void PerformEvent(CInstance* self, CInstance* other, std::int32_t objectIndex, std::int32_t type,
                  std::int32_t subtype) {
    if (!self || self->m_kind != OBJECT_KIND_INSTANCE) {
        Error_Raise("Attempt to dispatch event on non-instance object");
        // With errors muted the raise returns: nothing below may read instance fields.
        return;
    }
    if (!Run_Room || !AllowedNow(self, type)) return;
    RunFound(self, other, objectIndex, type, subtype);
}

// Skips the null, kind, room and room-change tests, so the caller must answer for self. The
// nesting limit still applies.
void PerformEventDirect(CInstance* self, CInstance* other, std::int32_t objectIndex, std::int32_t type,
                        std::int32_t subtype) {
    RunFound(self, other, objectIndex, type, subtype);
}

// Catches a script exception at this event and hands it to the uncaught handler, so it does not
// unwind the caller's loop.
void Instance_PerformEvent(CInstance* self, CInstance* other, std::int32_t type, std::int32_t subtype) {
    if (!self) return;
    try {
        PerformEvent(self, other, self->i_objectindex, type, subtype);
    } catch (QVZELException& thrown) {
        Exception_HandleUncaught(thrown.Value());
    }
}

void Instance_PerformTypeEvent(CInstance* self, const CObject* object, CEvent* event, std::int32_t type,
                               std::int32_t subtype) {
    if (!self) return;
    // The event handed in was looked up for `object`. If self is no longer exactly that type, it
    // may be the wrong one, so the full lookup runs instead.
    if (self->m_kind != OBJECT_KIND_INSTANCE || self->i_objectindex != object->m_index) {
        Instance_PerformEvent(self, self, type, subtype);
        return;
    }
    if (!event || !Run_Room || !AllowedNow(self, type)) return;
    try {
        RunEvent(self, self, event, type, subtype);
    } catch (QVZELException& thrown) {
        Exception_HandleUncaught(thrown.Value());
    }
}

void Instance_PerformEventAll(std::int32_t type, std::int32_t subtype) {
    // Tested once, before the loop. If an event asks for a room change midway, AllowedNow decides
    // for each later instance.
    if (RoomChangePending() || !Run_Room) return;
    CInstance* next = nullptr;
    for (CInstance* i = Run_Room->m_pActiveFirst; i; i = next) {
        // Read first: the event may destroy or move the instance.
        next = i->m_pNext;
        // An earlier event in this loop may have ended this instance while it is still linked.
        if (i->m_Instflags & kInstanceFlags_NotLive) continue;
        PerformEvent(i, i, i->i_objectindex, type, subtype);
    }
}
