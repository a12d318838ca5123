// Events: the numbering of event types and subtypes, the event record, the dispatch that runs
// an event's code on an instance, and the names events carry in messages. Dispatch is main
// thread only; the current event and the nesting depth are plain process-wide values.
#pragma once

#include <cstdint>

class CCode;
class CInstance;
class CObject;

enum eEventType : std::int32_t {
    eEvent_Create = 0,
    eEvent_Destroy = 1,
    eEvent_Alarm = 2,
    eEvent_Step = 3,
    eEvent_Collision = 4,
    eEvent_Keyboard = 5,
    eEvent_Mouse = 6,
    eEvent_Other = 7,
    eEvent_Draw = 8,
    eEvent_KeyPress = 9,
    eEvent_KeyRelease = 10,
    eEvent_CleanUp = 12,
    eEvent_Gesture = 13,
    eEvent_PreCreate = 14,
};

enum eStepSubtype : std::int32_t { eStep_Normal = 0, eStep_Begin = 1, eStep_End = 2 };

enum eDrawSubtype : std::int32_t {
    eDraw_Normal = 0,
    eDraw_GUI = 64,
    eDraw_Once = 65,  // sent to every instance once
    eDraw_Begin = 72,
    eDraw_End = 73,
    eDraw_GUIBegin = 74,
    eDraw_GUIEnd = 75,
    eDraw_Pre = 76,
    eDraw_Post = 77,
};

enum eOtherSubtype : std::int32_t {
    eOther_OutsideRoom = 0,
    eOther_IntersectBoundary = 1,
    eOther_GameStart = 2,
    eOther_GameEnd = 3,
    eOther_RoomStart = 4,
    eOther_RoomEnd = 5,
    eOther_NoMoreLives = 6,
    eOther_AnimationEnd = 7,
    eOther_EndOfPath = 8,
    eOther_NoMoreHealth = 9,
    eOther_User0 = 10,  // User Defined 0-15: 10-25
    eOther_CloseButton = 30,
    eOther_OutsideView0 = 40,   // 40-47
    eOther_BoundaryView0 = 50,  // 50-57
    eOther_AnimationUpdate = 58,
    eOther_AnimationEvent = 59,
    eOther_ImageLoaded = 60,  // asynchronous events: 60-75
    eOther_SoundLoaded = 61,
    eOther_HTTP = 62,
    eOther_Dialog = 63,
    eOther_IAP = 66,
    eOther_Cloud = 67,
    eOther_Networking = 68,
    eOther_Steam = 69,
    eOther_Social = 70,
    eOther_PushNotification = 71,
    eOther_SaveLoad = 72,
    eOther_AudioRecording = 73,
    eOther_AudioPlayback = 74,
    eOther_SystemEvent = 75,
    eOther_BroadcastMessage = 76,
    eOther_RollbackStart = 77,
    eOther_RollbackEvent = 78,
};

// What event_type reads while a time-line moment runs.
constexpr std::int32_t kEventTypeTimelineMoment = 100000;
constexpr std::int32_t kEventDispatchDepthLimit = 32;

// One event of an object type (or a time-line moment's action).
class CEvent {
public:
    // Builds the code of the event from the code index its first action names; without a CODE
    // chunk the event keeps no code.
    void Load(std::int32_t codeIndex);
    // Runs the code with argument_relative clear; the run's success.
    bool Execute(CInstance* self, CInstance* other);

    CCode* m_code = nullptr;  // owned; null when the game data has no code for it
    std::int32_t m_owner = -1;  // the object type whose data defines the event
};
// Deletes an event and its code.
void Event_Free(CEvent* event);

// The event whose code runs: event_type, event_number, event_object, event_action.
struct SCurrentEvent {
    std::int32_t type = 0;
    std::int32_t number = 0;
    std::int32_t object = -1;
    std::int32_t action = 0;  // an event runs one block of code, its action 0
};
extern SCurrentEvent g_CurrentEvent;

// The map holding the data of the event being run ("event_data"): gesture events and
// broadcast messages set it around their events; -1 when none.
struct SEventData {
    std::int32_t map = -1;
};
extern SEventData g_EventData;
struct SEventDispatchState {
    std::int32_t depth = 0;  // nested dispatches running now
    // The run's pending new-room code (-1: none). The shell points it at its run state; null
    // reads as no change pending.
    const std::int32_t* newRoomCode = nullptr;
};
extern SEventDispatchState g_EventDispatch;

// Runs event (type, subtype) of the object type, as that type holds it after inheritance, on
// self with other. Suppressed while a room change is pending except for the events that must
// still happen; refuses a non-instance self and nesting beyond 32.
void PerformEvent(CInstance* self, CInstance* other, std::int32_t objectIndex, std::int32_t type,
                  std::int32_t subtype);
// Without the instance check and the room-change rule (asynchronous events).
void PerformEventDirect(CInstance* self, CInstance* other, std::int32_t objectIndex, std::int32_t type,
                        std::int32_t subtype);
// With self's own type; a script exception that escapes goes to the uncaught handler.
void Instance_PerformEvent(CInstance* self, CInstance* other, std::int32_t type, std::int32_t subtype);
// The same on self as other, for a pass that walks the instances of `object` and found its
// `event` (null: none) once for them all; an instance whose type is no longer that one takes the
// lookup of Instance_PerformEvent.
void Instance_PerformTypeEvent(CInstance* self, const CObject* object, CEvent* event, std::int32_t type,
                               std::int32_t subtype);
// Every live instance of the current room, each as self and other.
void Instance_PerformEventAll(std::int32_t type, std::int32_t subtype);

// Names for messages, in static buffers the next call overwrites.
const char* Event_GetName(std::int32_t type, std::int32_t subtype);
const char* Event_GetKeyName(std::int32_t code);
const char* Event_GetMouseName(std::int32_t subtype);
const char* Event_GetOtherName(std::int32_t subtype);
const char* Event_GetAsyncName(std::int32_t subtype);
