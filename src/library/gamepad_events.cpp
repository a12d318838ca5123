// The pads' connections and losses reach the game as system events through the queue.
#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/input/gamepad/gamepad.h"
#include "zarnith/objects/event.h"

void Async_PostGamepadAnnouncements() {
    for (const SGamepadAnnouncement& a : Gamepad_TakeAnnouncements()) {
        const std::int32_t map =
            DS_CreateMapFromValues(2, "event_type", 0.0, a.connected ? "gamepad discovered" : "gamepad lost", "pad_index",
                                   static_cast<double>(a.slot), nullptr);
        Async_PostEvent(map, eOther_SystemEvent);
    }
}
