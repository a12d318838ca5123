// Time-lines: lists of moments, each a step number with code to run when an instance's
// time-line position passes it. A moment's code is an event of its own (from the game data) or
// a script added at run time. The table holds every time-line by index. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/foundation/arrays.h"
#include "zarnith/foundation/wad_reader.h"

class CEvent;
class CInstance;

// A moment entry: a CEvent (owned), a script index coded as index * 2 + 1 (odd, not owned), or
// null (an empty moment).
using TTimeLineEntry = std::uintptr_t;

inline bool TimeLine_IsScript(TTimeLineEntry e) { return (e & 1u) != 0; }
inline std::int32_t TimeLine_ScriptIndex(TTimeLineEntry e) { return static_cast<std::int32_t>(e >> 1); }
inline CEvent* TimeLine_Event(TTimeLineEntry e) {
    return TimeLine_IsScript(e) ? nullptr : reinterpret_cast<CEvent*>(e);
}

class CTimeLine {
public:
    CTimeLine() = default;
    virtual ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    // Drops the scripts, deletes the events, empties both arrays.
    void Clear();
    // Moment i gets steps[i] and events[i], which the time-line owns from now on (null: an
    // empty moment).
    void Load(const std::int32_t* steps, CEvent* const* events, std::int32_t count);

    std::int32_t GetMomentCount() const { return m_steps.count; }
    TTimeLineEntry GetMomentEvent(std::int32_t n) const;
    std::int32_t GetMomentStep(std::int32_t n) const;
    std::int32_t FindMoment(std::int32_t step) const;
    std::int32_t FindMomentAfter(double position) const;
    std::int32_t FindMomentBefore(double position) const;
    // The index of the moment at that step (an existing one is left alone).
    std::int32_t InsertScriptMoment(std::int32_t step, std::int32_t scriptIndex);
    void SetScriptMoment(std::int32_t step, std::int32_t scriptIndex);
    // The count stays: the last slot becomes an empty moment repeating the last step.
    void RemoveMoment(std::int32_t step);

private:
    void ReleaseEntry(std::int32_t n);

    cARRAY_STRUCTURE<TTimeLineEntry> m_moments;  // moment entries, parallel to m_steps
    cARRAY_STRUCTURE<std::int32_t> m_steps;     // ascending step numbers
};

struct STimeLineTable {
    std::int32_t count = 0;           // slots, empty ones included
    CTimeLine** timelines = nullptr;  // owned; null for an empty slot
    const char** names = nullptr;     // into the game data, or owned when `owned[i]`
    bool* owned = nullptr;            // names made at run time
};
extern STimeLineTable g_TimeLineTable;

void TimeLine_Init();
std::int32_t TimeLine_Add();
bool TimeLine_Delete(std::int32_t index);
CTimeLine* TimeLine_Find(std::int32_t index);
bool TimeLine_Exists(std::int32_t index);
std::int32_t TimeLine_FindByName(const char* name);
const char* TimeLine_GetName(std::int32_t index);
std::int32_t TimeLine_Count();
// The timelines that exist (the non-empty slots).
std::int32_t TimeLine_CountTimeLines();
bool TimeLine_Prepare();
void TimeLine_Free();

// The TMLN chunk. Every offset and count is checked; a bad entry refuses the chunk with a
// message and leaves the table empty. A moment without an action list is an empty moment.
bool TMLN_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);

// Runs one moment as event 100000 of the time-line: a script or the moment's event.
void TimeLine_PerformMoment(CInstance* self, CInstance* other, std::int32_t timelineIndex, std::int32_t momentIndex);

// One step of an instance's time-line: the moments between its position and position + speed
// run in the direction of the speed (with speed 0, those passed since the previous position),
// then the position advances unless a moment moved it; a looping time-line that passes its end
// starts again at the other end. The step's time-line pass calls it per instance.
void Instance_StepTimeLine(CInstance* instance);
