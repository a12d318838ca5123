// Time sources: timers in trees that call a script function each time their period is used up.
// Three built-in roots sit at the top of the trees: the global root (id 0) and the call-later
// root (id 2) take the real time the frame measures; the game root (id 1) takes delta_time
// and has a state that pausing and resuming propagate down. User sources count seconds (in
// microseconds) or game steps and run their callback with the global object as self and other.
// Everything runs on the main thread, inside the frame and the game step.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/value/object_container.h"
#include "zarnith/value/rvalue.h"

class RefDynamicArrayOfRValue;
class CConfigurableTimeSource;

// Stored in every source: the builtins decide by it which operations a source accepts.
enum eTimeSourceKind : std::int32_t {
    eTimeSourceKind_Root = 0,             // the global and the call-later roots
    eTimeSourceKind_StatefulRoot = 1,     // the game root
    eTimeSourceKind_Configurable = 2,     // a script's source
    eTimeSourceKind_SelfDestructing = 3,  // a call_later source
};

enum eTimeSourceState : std::int32_t {
    eTimeSourceState_Initial = 0,
    eTimeSourceState_Active = 1,
    eTimeSourceState_Paused = 2,
    eTimeSourceState_Stopped = 3,
};

enum eTimeSourceUnits : std::int32_t { eTimeSourceUnits_Seconds = 0, eTimeSourceUnits_Frames = 1 };

// Nearest may fire up to half a step early (the shortfall is carried into the next period);
// after waits until the whole period has passed.
enum eTimeSourceExpiry : std::int32_t { eTimeSourceExpiry_Nearest = 0, eTimeSourceExpiry_After = 1 };

// Ids of the built-in roots; user sources take ids from 3 on, never reused.
constexpr std::int32_t kTimeSourceGlobalRoot = 0;
constexpr std::int32_t kTimeSourceGameRoot = 1;
constexpr std::int32_t kTimeSourceCallLaterRoot = 2;
constexpr std::int32_t kTimeSourceFirstUserId = 3;

// Keeps a time source's function-object callback alive: rooted while the source holds it.
class TSCallback_GCProxy : public CGCProxy {
public:
    explicit TSCallback_GCProxy(const RValue& function);
    RValue m_function;  // the callback's function object (no reference of its own to release)

protected:
    void MarkNativeRecord() override;
};

class CTimeSource {
public:
    // Roots: their ids are fixed.
    CTimeSource(std::int32_t id, eTimeSourceKind kind);
    virtual ~CTimeSource();
    CTimeSource(const CTimeSource&) = delete;
    CTimeSource& operator=(const CTimeSource&) = delete;

    // Removes and deletes that child; a root passed itself deletes all its children, last to
    // first (a user source passed itself does nothing).
    virtual void DestroyChild(CTimeSource* child);
    // The source that owns this one; a root is its own parent.
    virtual CTimeSource* GetParent() { return this; }
    // A root adds the time to its step time; a user source counts it (see time_sources.cpp).
    virtual void Update(std::int64_t microseconds);
    // The first source of this subtree (depth first, in child order) whose callback runs now.
    virtual CConfigurableTimeSource* FindRunningCallback();
    // Marks the subtree for the expiry pass to delete; a root itself is never marked.
    virtual void MarkForDestruction(bool recursive);

    // Hands the step time gathered in a root to every child, then starts gathering anew.
    void UpdateChildren();
    // The expiry pass of this source's children, depth first (see time_sources.cpp).
    void ProcessChildren();
    CTimeSource* FindById(std::int32_t id);
    // This source and all its descendants.
    std::int32_t CountTree() const;
    // Whether that child (by address and id, as an address may be reused) is still in the list.
    bool HasChild(const CConfigurableTimeSource* child, std::int32_t id) const;
    // Takes the child out of the list and deletes it.
    void RemoveChild(CConfigurableTimeSource* child);

    // A new configured source appended to the children; null when configuration failed with
    // errors muted (otherwise the error propagates and nothing is created). arguments: null for
    // none.
    CConfigurableTimeSource* CreateChild(double period, std::int32_t units, const RValue& callback,
                                         const RValue* arguments, std::int64_t repetitions, std::int32_t expiry);
    // A call_later source: active, fires once (loop false) or until cancelled, expiry after.
    CConfigurableTimeSource* CreateCallLater(double period, std::int32_t units, const RValue& callback, bool loop);

    // In a root: time handed over by Update since the children were last updated. In a user
    // source: the step delta of its latest Update (the nearest expiry test reads it).
    std::int64_t m_stepTime = 0;
    std::vector<CConfigurableTimeSource*> m_children;  // owned, in order of creation
    std::int32_t m_kind;                               // eTimeSourceKind
    std::int32_t m_id;

protected:
    void DeleteAllChildren();
};

class CStatefulTimeSource : public CTimeSource {
public:
    CStatefulTimeSource(std::int32_t id, eTimeSourceKind kind, eTimeSourceState state)
        : CTimeSource(id, kind), m_state(state) {}

    // Active for this source and every descendant; a user source with no repetitions left is
    // re-armed first.
    virtual void Start();
    // Active sources of the subtree become paused; paused ones become active again.
    void Pause();
    void Resume();
    // The state for this source and every descendant; their counters are not touched.
    void SetStateRecursive(eTimeSourceState state);

    std::int32_t m_state;  // eTimeSourceState
};

class CConfigurableTimeSource : public CStatefulTimeSource {
public:
    // Takes the next id; Configure must follow.
    explicit CConfigurableTimeSource(CTimeSource* parent);
    ~CConfigurableTimeSource() override;

    void DestroyChild(CTimeSource* child) override;
    CTimeSource* GetParent() override { return m_parent; }
    void Update(std::int64_t microseconds) override;
    CConfigurableTimeSource* FindRunningCallback() override;
    void MarkForDestruction(bool recursive) override;
    void Start() override;

    // Validates and stores the settings (raising the script errors of a bad unit, callback,
    // argument array, repetition count or expiry type, and warning of a clipped period), then
    // puts the subtree back to its initial state. False when an error was raised with errors
    // muted; fields stored before the failing check stay.
    bool Configure(double period, std::int32_t units, const RValue& callback, const RValue* arguments,
                   std::int64_t repetitions, std::int32_t expiry);
    // Stops the sources of the subtree that have started and have repetitions left.
    void Stop();
    // Initial state for the subtree; this source's counts start over.
    void Reset();
    // Whether the expiry pass fires this (active) source now.
    bool ExpiresNow() const;
    // Counts a repetition, sets up the next period and runs the callback.
    virtual void Expire();

    std::int64_t m_elapsed = 0;   // microseconds or steps of this period; negative after a nearest firing
    std::int64_t m_period = 1;    // microseconds or steps
    bool m_marked = false;        // the expiry pass deletes it when it reaches it
    CTimeSource* m_parent;        // owner (not owned)
    TSCallback_GCProxy* m_proxy = nullptr;  // roots a function-object callback; null otherwise
    RValue m_callback = RValue_Unset();     // a function object or a function index; unset for none
    RefDynamicArrayOfRValue* m_arguments = nullptr;  // private copy of the argument array, rooted
    RValue** m_argumentTable = nullptr;     // the copy's elements, in order, as the call takes them
    std::int32_t m_argumentCount = 0;
    std::int32_t m_units = eTimeSourceUnits_Seconds;
    std::int64_t m_repetitions = 0;         // -1: forever
    std::int64_t m_remaining = 0;
    std::int64_t m_completed = 0;
    std::int32_t m_expiry = eTimeSourceExpiry_After;
    bool m_callbackRunning = false;         // only while this source's callback executes

protected:
    // What the callback in progress still uses after a reconfiguration replaced it: released
    // when the call returns.
    struct SRetired {
        TSCallback_GCProxy* proxy = nullptr;
        RefDynamicArrayOfRValue* arguments = nullptr;
        RValue** table = nullptr;
    };
    std::vector<SRetired> m_retired;

    void ReleaseCallback();
    void ReleaseArguments();
    void ReleaseRetired();
    void RunCallback();
    // After the last repetition: stopped here, marked for destruction by call_later sources.
    virtual void Finish();
};

class CSelfDestructingTimeSource : public CConfigurableTimeSource {
public:
    using CConfigurableTimeSource::CConfigurableTimeSource;

protected:
    void Finish() override;
};

// The roots.
CTimeSource* TimeSource_GlobalRoot();
CStatefulTimeSource* TimeSource_GameRoot();
CTimeSource* TimeSource_CallLaterRoot();

// The frame's real time for the global and call-later roots.
void TimeSource_AdvanceRealTime(std::int64_t microseconds);
// The time-source pass of the game step: the roots' gathered time and the game step's
// delta_time handed down, then the expiry pass of the global, call-later and game trees.
void TimeSource_RunPass(std::int64_t deltaTime);

// A source of the global or game tree by id; sources marked for destruction are not found.
CTimeSource* TimeSource_Find(std::int32_t id);
// The number of user sources in all three trees.
std::int32_t TimeSource_GetCount();
// Deletes every user source, empties the roots, makes the game root active again and starts
// ids over at 3 (the end of a run, before another game may start).
void TimeSource_FreeAll();
