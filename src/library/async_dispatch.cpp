// The dispatcher of the asynchronous events: the per-step drain runs each finished event on the
// room's sequences and instances.
#include "zarnith/library/async_dispatch.h"

#include "zarnith/async/async_events.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/vm/errors.h"

namespace {

constexpr std::int32_t kFirstAsyncSubtype = 60;
constexpr std::int32_t kLastAsyncSubtype = 75;
constexpr std::int32_t kNeverDispatched = 65;

}  // namespace

void Async_ProcessQueue() {
    Async_PostGamepadAnnouncements();
    Async_DrainQueue(Async_DispatchEvent);
}

void Async_DispatchEvent(std::int32_t subtype) {
    if (subtype < kFirstAsyncSubtype || subtype > kLastAsyncSubtype || subtype == kNeverDispatched) return;
    if (const auto run = g_LayerManager.sequences.performRoomEvent) run(Run_Room, eEvent_Other, subtype);
    const std::int64_t stamp = g_EventPassCounter++;
    Object_ForEachInstanceWithEvent(eEvent_Other, subtype, stamp, [subtype](CInstance* i) {
        try {
            PerformEventDirect(i, i, i->i_objectindex, eEvent_Other, subtype);
        } catch (QVZELException& thrown) {
            // The record must still be cleaned up and the locks released in order.
            Exception_HandleUncaught(thrown.Value());
        }
    });
}

