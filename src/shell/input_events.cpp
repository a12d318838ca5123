/*
 * Turns the frame's input state into keyboard, mouse and joystick events on instances. The
 * keyboard and mouse passes walk fixed ranges of keys and buttons and pass each hit to a helper,
 * which performs the event either on every live listener or only on those under the pointer. Each
 * such pass takes a fresh stamp from g_EventPassCounter. The mouse pass reads the pointer's room
 * position once and uses it for all its tests, while the mouse-over bits stay on the instances
 * between updates, which is how entering is told from staying.
 */
#include "zarnith/shell/input_events.h"

#include "zarnith/foundation/profiler.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/rooms/room.h"
#include "zarnith/input/input_state.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/shell/gestures.h"

namespace {

constexpr std::int32_t kNoKey = 0, kAnyKey = 1;
// Codes below 8 get no event of their own from the key loop; 0 and 1 serve as the No Key and Any
// Key subtypes instead.
constexpr std::int32_t kFirstDispatchedKey = 8;
constexpr std::int32_t kNoButton = 3, kButtonWentDown = 12, kButtonWentUp = 13;
constexpr std::int32_t kMouseEnter = 10, kMouseLeave = 11, kWheelUp = 60, kWheelDown = 61;
// Mouse-over field: bits 0-1 the state (1 over, 2 not), bits 2-3 what changed at the last update.
constexpr std::int16_t kOver = 1, kNotOver = 2;

// Every instance whose object has the event, each pass taking its own stamp.
void PerformForAll(std::int32_t type, std::int32_t subtype) {
    // The counter moves on before any event runs, so a pass started from inside one of these
    // events gets a different stamp.
    const std::int64_t stamp = g_EventPassCounter++;
    Object_ForEachInstanceWithEvent(type, subtype, stamp,
                                    [type, subtype](CInstance* i) { Instance_PerformEvent(i, i, type, subtype); });
}

struct SMousePoint {
    float x, y;
};

void PerformUnderMouse(std::int32_t subtype, SMousePoint at) {
    const std::int64_t stamp = g_EventPassCounter++;
    Object_ForEachInstanceWithEvent(eEvent_Mouse, subtype, stamp, [subtype, at](CInstance* i) {
        if (i->CollidePoint(at.x, at.y, true)) Instance_PerformEvent(i, i, eEvent_Mouse, subtype);
    });
}

// Held buttons: the local and global held events, or No Button when none of the three is down.
void HeldButtons(SMousePoint at) {
    bool any = false;
    for (int b = 1; b <= 3; ++b) {
        // A press counts as held even if the button is no longer down, so a click shorter than a
        // frame still gets its held events.
        if (!IO_MouseButtonDown(b, 0) && !IO_MouseButtonPressed(b, 0)) continue;
        any = true;
        // Button 1 gives local subtype 0 and global subtype 50, button 3 gives 2 and 52.
        PerformUnderMouse(b - 1, at);
        PerformForAll(eEvent_Mouse, b + 49);
    }
    if (!any) PerformUnderMouse(kNoButton, at);
}

// Objects with Mouse Enter or Leave keep each instance's mouse-over state; an instance whose
// object has both is tested once (the stamp marks it).
void UpdateMouseOver(SMousePoint at) {
    const std::int64_t first = g_EventPassCounter++;
    auto update = [first, at](std::int32_t subtype) {
        const SEventObjectList* list = Object_EventList(eEvent_Mouse, subtype);
        if (!list) return;
        for (std::int32_t k = 0; k < list->m_count; ++k) {
            CObject* object = Object_Find(list->m_items[k]);
            if (!object) continue;
            for (SInstanceListNode* node = object->m_instances.m_pFirst; node && node->m_pInstance; node = node->m_pNext) {
                CInstance* i = node->m_pInstance;
                // An instance stamped through the Enter list is skipped when the Leave list
                // reaches it. Updating it twice would lose the change: 13 (just became over) would
                // turn into 1 (still over).
                if ((i->m_Instflags & kInstanceFlags_NotLive) || i->m_createStep >= first) continue;
                i->m_createStep = first;
                const std::int16_t s = i->CollidePoint(at.x, at.y, true) ? kOver : kNotOver;
                // The old state XOR the new one is nonzero only on a change. Going from 2 (not
                // over) to 1 (over) gives 3 << 2 | 1 = 13, which contains 0x5; staying over gives
                // 0 << 2 | 1 = 1, which matches neither mask.
                i->m_nMouseOver = static_cast<std::int16_t>((((i->m_nMouseOver & 3) ^ s) << 2) | s);
            }
        }
    };
    update(kMouseEnter);
    const SEventObjectList* leave = Object_EventList(eEvent_Mouse, kMouseLeave);
    if (leave && leave->m_count > 0) update(kMouseLeave);

    auto perform = [](std::int32_t subtype, std::int16_t bits) {
        const std::int64_t stamp = g_EventPassCounter++;
        Object_ForEachInstanceWithEvent(eEvent_Mouse, subtype, stamp, [subtype, bits](CInstance* i) {
            if ((i->m_nMouseOver & bits) == bits) Instance_PerformEvent(i, i, eEvent_Mouse, subtype);
        });
    };
    // Events run only after both lists are updated, so an Enter event that moves an instance
    // cannot alter another's test in this update.
    perform(kMouseEnter, 0x5);  // became over
    perform(kMouseLeave, 0xA);  // became not over
}

SMousePoint MouseRoomPosition() {
    SWindowRoom room;
    const SWindowRoom* current = Window_CurrentRoom(&room) ? &room : nullptr;
    return {static_cast<float>(Window_GetMouseRoomX(current, 0)), static_cast<float>(Window_GetMouseRoomY(current, 0))};
}

}  // namespace

void Input_PerformKeyboardEvents() {
    // The frame's own flags seed the totals, so Any Key can be performed even when the loop finds
    // no key from 8 up.
    bool anyHeld = g_IOFrame.anyKeyHeld || g_IOFrame.anyKeyPressed;
    bool anyPressed = g_IOFrame.anyKeyPressed != 0;
    bool anyReleased = g_IOFrame.anyKeyReleased != 0;
    for (int key = kFirstDispatchedKey; key < kKeyCount; ++key) {
        const bool pressed = IO_KeyCheckPressed(key);
        if (IO_KeyCheck(key) || pressed) {
            PerformForAll(eEvent_Keyboard, key);
            anyHeld = true;
        }
        if (pressed) {
            PerformForAll(eEvent_KeyPress, key);
            anyPressed = true;
        }
        if (IO_KeyCheckReleased(key)) {
            PerformForAll(eEvent_KeyRelease, key);
            anyReleased = true;
        }
    }
    // After the single keys, each of the three event types gets exactly one of Any Key and No Key.
    PerformForAll(eEvent_Keyboard, anyHeld ? kAnyKey : kNoKey);
    PerformForAll(eEvent_KeyPress, anyPressed ? kAnyKey : kNoKey);
    PerformForAll(eEvent_KeyRelease, anyReleased ? kAnyKey : kNoKey);
}

// The game window counts as visible whenever frames are drawn, headless too: nothing here hides it.
void Input_PerformMouseEvents() {
    const CProfileScope zone(PROFILE_PHASE, PHASE_HANDLE_MOUSE);
    Gesture_Update();
    const SMousePoint at = MouseRoomPosition();
    // Layer mode decides the order: held events come before the press events without it and after
    // them with it.
    const bool layerMode = g_InstanceSettings.layerMode;
    if (!layerMode) HeldButtons(at);
    for (int b = 1; b <= 3; ++b) {
        if (!IO_MouseButtonPressed(b, 0)) continue;
        // Button 1 gives local subtype 4, then the shared subtype 12, then global subtype 53. The
        // release loop follows the same pattern with 7, 13 and 56.
        PerformUnderMouse(b + 3, at);
        PerformForAll(eEvent_Mouse, kButtonWentDown);
        PerformForAll(eEvent_Mouse, b + 52);
    }
    if (layerMode) HeldButtons(at);
    for (int b = 1; b <= 3; ++b) {
        if (!IO_MouseButtonReleased(b, 0)) continue;
        PerformUnderMouse(b + 6, at);
        PerformForAll(eEvent_Mouse, kButtonWentUp);
        PerformForAll(eEvent_Mouse, b + 55);
    }
    // Comes after the button events, so an instance they moved is tested where it now stands,
    // against the pointer position read at the start.
    UpdateMouseOver(at);
    if (IO_MouseWheelUp(0)) PerformForAll(eEvent_Mouse, kWheelUp);
    if (IO_MouseWheelDown(0)) PerformForAll(eEvent_Mouse, kWheelDown);
}

// Joystick subtypes travel under the mouse event type, and no pointer position is tested for them.
void Input_PerformJoystickEvent(std::int32_t subtype) { PerformForAll(eEvent_Mouse, subtype); }
