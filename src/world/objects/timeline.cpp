/*
 * Keeps a global table of time-lines, fills it from a game data chunk or at run time, and plays
 * time-lines for instances. A time-line is two parallel arrays, steps and moments, which share an
 * index and rely on ascending steps. A moment is one tagged word: zero for nothing, an odd value
 * for a script index, otherwise a pointer to an event the time-line owns. On a game step,
 * Instance_StepTimeLine turns the instance's position and speed into a range of moment indexes,
 * runs them through TimeLine_PerformMoment and then advances the position. Table slots can be
 * empty, so lookups go through TimeLine_Find or test the slot for null.
 */
#include "zarnith/objects/timeline.h"

#include "action_list.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/script.h"
#include "zarnith/value/rvalue.h"

STimeLineTable g_TimeLineTable;

namespace {

constexpr std::int32_t kTimeLineEventType = 100000;
constexpr std::uint32_t kEntryFixedBytes = 8;

// The low bit marks a script and the index sits above it, so index 5 becomes 11 and index 0
// becomes 1, which stays distinct from the empty entry 0. The step through an unsigned 32-bit
// value stops a negative index from spreading its sign into higher bits.
TTimeLineEntry ScriptEntry(std::int32_t scriptIndex) {
    return (static_cast<TTimeLineEntry>(static_cast<std::uint32_t>(scriptIndex)) << 1) | 1u;
}

// Only event entries own memory. A script entry is just a number, and freeing it as a pointer
// would corrupt the heap.
void FreeEntry(TTimeLineEntry e) {
    if (e && !TimeLine_IsScript(e)) Event_Free(TimeLine_Event(e));
}

// Both a null pointer and a stored -1 mean that no room change is waiting.
bool RoomChangePending() { return g_EventDispatch.newRoomCode && *g_EventDispatch.newRoomCode != -1; }

// The trailing () zeroes the new arrays, so added slots start as empty and not owned. Slots are
// moved as plain pointers; a smaller count would drop the time-lines past it without freeing them,
// and the callers here only grow the table.
void Table_Resize(std::int32_t count) {
    auto** timelines = new CTimeLine*[static_cast<std::size_t>(count)]();
    auto** names = new const char*[static_cast<std::size_t>(count)]();
    auto* owned = new bool[static_cast<std::size_t>(count)]();
    STimeLineTable& t = g_TimeLineTable;
    for (std::int32_t i = 0; i < t.count && i < count; ++i) {
        timelines[i] = t.timelines[i];
        names[i] = t.names[i];
        owned[i] = t.owned[i];
    }
    delete[] t.timelines;
    delete[] t.names;
    delete[] t.owned;
    t.timelines = timelines;
    t.names = names;
    t.owned = owned;
    t.count = count;
}

void FreeSlot(std::int32_t i) {
    STimeLineTable& t = g_TimeLineTable;
    delete t.timelines[i];
    // Names from TimeLine_Add are heap copies, while loaded names point into the game data and
    // must not be deleted.
    if (t.owned[i]) delete[] t.names[i];
    t.timelines[i] = nullptr;
    t.names[i] = nullptr;
    t.owned[i] = false;
}

}  // namespace

CTimeLine::~CTimeLine() { Clear(); }

void CTimeLine::ReleaseEntry(std::int32_t n) {
    FreeEntry(m_moments.items[n]);
    m_moments.items[n] = 0;
}

// Entries are released before the arrays go, because the arrays hold the only record of the events
// to free.
void CTimeLine::Clear() {
    for (std::int32_t i = 0; i < m_moments.count; ++i) ReleaseEntry(i);
    m_moments.Free();
    m_steps.Free();
}

// Takes over the events, which are freed with their entries later; a null event becomes the empty
// entry 0. Whatever the time-line held before is released first.
void CTimeLine::Load(const std::int32_t* steps, CEvent* const* events, std::int32_t count) {
    Clear();
    m_moments.SetLength(count);
    m_steps.SetLength(count);
    for (std::int32_t i = 0; i < count; ++i) {
        m_steps.items[i] = steps[i];
        m_moments.items[i] = reinterpret_cast<TTimeLineEntry>(events[i]);
    }
}

TTimeLineEntry CTimeLine::GetMomentEvent(std::int32_t n) const {
    return n >= 0 && n < m_moments.count ? m_moments.items[n] : 0;
}

// Out of range gives 0, which is also a valid step, so callers that must tell them apart check the
// index themselves.
std::int32_t CTimeLine::GetMomentStep(std::int32_t n) const {
    return n >= 0 && n < m_steps.count ? m_steps.items[n] : 0;
}

std::int32_t CTimeLine::FindMoment(std::int32_t step) const {
    for (std::int32_t i = 0; i < m_steps.count; ++i)
        if (m_steps.items[i] == step) return i;
    return -1;
}

// Gives the first moment at or after the position, not strictly after it, and the moment count
// when there is none. With steps 0, 10, 20, position 10 gives 1, 10.5 gives 2 and 21 gives 3.
std::int32_t CTimeLine::FindMomentAfter(double position) const {
    const std::int32_t n = m_steps.count;
    if (n == 0) return 0;
    if (position > m_steps.items[n - 1]) return n;
    for (std::int32_t i = 0; i < n; ++i)
        if (m_steps.items[i] >= position) return i;
    return n;
}

std::int32_t CTimeLine::FindMomentBefore(double position) const {
    const std::int32_t n = m_steps.count;
    if (n == 0 || position < m_steps.items[0]) return -1;
    for (std::int32_t i = n - 1; i >= 0; --i)
        if (m_steps.items[i] <= position) return i;
    return -1;
}

// A step that already has a moment keeps its entry, and the given script is not stored;
// SetScriptMoment is the one that replaces it.
std::int32_t CTimeLine::InsertScriptMoment(std::int32_t step, std::int32_t scriptIndex) {
    const std::int32_t existing = FindMoment(step);
    if (existing >= 0) return existing;
    std::int32_t at = 0;
    // Finds the place that keeps the steps ascending, which the position searches depend on.
    // Inserting 20 into 0, 10, 30 gives 2, and 30 moves to index 3.
    for (std::int32_t i = 0; i < m_steps.count; ++i)
        if (m_steps.items[i] <= step) at = i + 1;
    const std::int32_t n = m_steps.count;
    m_moments.SetLength(n + 1);
    m_steps.SetLength(n + 1);
    // Runs from the end down so that no entry is overwritten before it has been copied.
    for (std::int32_t i = n; i > at; --i) {
        m_moments.items[i] = m_moments.items[i - 1];
        m_steps.items[i] = m_steps.items[i - 1];
    }
    m_moments.items[at] = ScriptEntry(scriptIndex);
    m_steps.items[at] = step;
    return at;
}

void CTimeLine::SetScriptMoment(std::int32_t step, std::int32_t scriptIndex) {
    const std::int32_t at = FindMoment(step);
    if (at < 0) return;
    // The old entry is released before it is overwritten, or its event would have no owner left.
    ReleaseEntry(at);
    m_moments.items[at] = ScriptEntry(scriptIndex);
}

void CTimeLine::RemoveMoment(std::int32_t step) {
    const std::int32_t n = m_steps.count;
    if (n == 0) return;
    std::int32_t at = FindMomentAfter(step);
    if (at >= n) at = n - 1;
    if (m_steps.items[at] != step) return;
    ReleaseEntry(at);
    // Closing the gap copies the last entry one slot down, so the old last slot must then be
    // zeroed or two slots would own the same event. The length does not shrink: removing 10 from
    // 0, 10, 20 leaves 0, 20, 20.
    for (std::int32_t i = at; i + 1 < n; ++i) {
        m_moments.items[i] = m_moments.items[i + 1];
        m_steps.items[i] = m_steps.items[i + 1];
    }
    // The last slot stays as an empty moment with the last step.
    m_moments.items[n - 1] = 0;
}

// The table.

void TimeLine_Init() {
    TimeLine_Free();
}

std::int32_t TimeLine_Add() {
    const std::int32_t index = g_TimeLineTable.count;
    Table_Resize(index + 1);
    char buffer[32];
    // The longest result is 13 letters, 10 digits and the terminator, 24 bytes, so the buffer
    // cannot cut it short.
    std::snprintf(buffer, sizeof buffer, "__newtimeline%d", index);
    const std::size_t n = std::strlen(buffer) + 1;
    char* name = new char[n];
    std::memcpy(name, buffer, n);
    g_TimeLineTable.names[index] = name;
    g_TimeLineTable.owned[index] = true;
    g_TimeLineTable.timelines[index] = new CTimeLine();
    return index;
}

// Later time-lines move down, so their indexes drop by one. The count stays, and the emptied last
// slot is cleared because its pointers now also sit one slot lower.
bool TimeLine_Delete(std::int32_t index) {
    if (!TimeLine_Exists(index)) return false;
    STimeLineTable& t = g_TimeLineTable;
    FreeSlot(index);
    for (std::int32_t i = index; i + 1 < t.count; ++i) {
        t.timelines[i] = t.timelines[i + 1];
        t.names[i] = t.names[i + 1];
        t.owned[i] = t.owned[i + 1];
    }
    t.timelines[t.count - 1] = nullptr;
    t.names[t.count - 1] = nullptr;
    t.owned[t.count - 1] = false;
    return true;
}

CTimeLine* TimeLine_Find(std::int32_t index) {
    return index >= 0 && index < g_TimeLineTable.count ? g_TimeLineTable.timelines[index] : nullptr;
}

bool TimeLine_Exists(std::int32_t index) { return TimeLine_Find(index) != nullptr; }

std::int32_t TimeLine_FindByName(const char* name) {
    if (!name) return -1;
    for (std::int32_t i = 0; i < g_TimeLineTable.count; ++i)
        if (g_TimeLineTable.timelines[i] && g_TimeLineTable.names[i] && std::strcmp(g_TimeLineTable.names[i], name) == 0)
            return i;
    return -1;
}

const char* TimeLine_GetName(std::int32_t index) {
    if (!TimeLine_Exists(index) || !g_TimeLineTable.names[index]) return "<undefined>";
    return g_TimeLineTable.names[index];
}

std::int32_t TimeLine_Count() { return g_TimeLineTable.count; }

// Counts only filled slots, whereas TimeLine_Count also includes those emptied by a delete.
std::int32_t TimeLine_CountTimeLines() {
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < g_TimeLineTable.count; ++i)
        if (g_TimeLineTable.timelines && g_TimeLineTable.timelines[i]) ++n;
    return n;
}

bool TimeLine_Prepare() { return true; }

void TimeLine_Free() {
    STimeLineTable& t = g_TimeLineTable;
    for (std::int32_t i = 0; i < t.count; ++i) FreeSlot(i);
    delete[] t.timelines;
    delete[] t.names;
    delete[] t.owned;
    // Resetting the table leaves no dangling pointers, so lookups find nothing and a second call
    // has nothing to free.
    t = STimeLineTable{};
}

namespace {

// A moment's action list (a count and action offsets, as an object event holds it) gives the
// code index of its first action. Offset 0 would read the file's header as an action list: it
// is an empty moment, like a list without actions.
enum eMomentKind : char { kNoList, kNoAction, kAction };

// Returns false only for a list that cannot be read. Offset 0 succeeds with kNoList and code -1.
bool MomentCode(CWadReader& chunk, std::uint32_t listAt, eMomentKind* kind, std::int32_t* code, std::string& why) {
    *kind = kNoList;
    *code = -1;
    if (listAt == 0) return true;
    CWadReader list = chunk.From(listAt);
    if (!list.Ok()) {
        why = "a moment's action list at " + std::to_string(listAt) + " lies outside the chunk";
        return false;
    }
    bool hasAction = false;
    if (!ActionList_ReadCode(chunk, list, "a moment's", "moment", &hasAction, code, why)) return false;
    *kind = hasAction ? kAction : kNoAction;
    return true;
}

bool LoadTimeLineEntry(CWadReader& chunk, std::uint32_t entryAt, CTimeLine* timeline, const char** name,
                       std::string& why) {
    CWadReader at = chunk.From(entryAt);
    *name = at.Text(true);
    const std::int32_t count = at.I32();
    if (!at.Ok()) {
        why = at.Error();
        return false;
    }
    // Each moment takes 8 bytes, a step and a list offset. The product is made in 64 bits because
    // a count of 536870912 would wrap to 0 in 32, and the check comes before the vectors are sized
    // from the count.
    if (count < 0 || std::uint64_t(count) * 8 > at.Left()) {
        why = "its moment count " + std::to_string(count) + " does not fit the chunk";
        return false;
    }
    std::vector<std::int32_t> steps(static_cast<std::size_t>(count));
    std::vector<std::int32_t> codes(static_cast<std::size_t>(count));
    std::vector<eMomentKind> kinds(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < codes.size(); ++i) {
        steps[i] = at.I32();
        const std::uint32_t listAt = at.U32();
        if (!MomentCode(chunk, listAt, &kinds[i], &codes[i], why)) {
            why = "moment " + std::to_string(i) + ": " + why;
            return false;
        }
    }
    // Made only once every moment has been checked, so a refused entry leaves nothing behind.
    std::vector<CEvent*> events(codes.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        // A moment without a list keeps its null pointer and becomes an empty entry. One whose
        // list has no actions still gets an event, just with no code loaded.
        if (kinds[i] == kNoList) continue;
        events[i] = new CEvent();
        if (kinds[i] == kAction) events[i]->Load(codes[i]);
    }
    timeline->Load(steps.data(), events.data(), count);
    // An empty name is stored as null, so TimeLine_GetName answers "<undefined>" and the name
    // search passes over it.
    if (**name == '\0') *name = nullptr;
    return true;
}

}  // namespace

bool TMLN_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    TimeLine_Init();
    CWadReader chunk(file, SWadRange{body, size});
    std::vector<std::uint32_t> entries;
    if (!chunk.EntryList(entries, kEntryFixedBytes, error)) return false;
    const auto n = static_cast<std::int32_t>(entries.size());
    if (n > 0) Table_Resize(n);
    const bool loaded = chunk.EachEntry(entries, "timeline", error, [&](std::uint32_t i, std::uint32_t at, std::string& why) {
        auto* timeline = new CTimeLine();
        const char* name = nullptr;
        if (!LoadTimeLineEntry(chunk, at, timeline, &name, why)) {
            delete timeline;
            return false;
        }
        // The owned flag stays false from Table_Resize, which keeps FreeSlot from deleting the
        // name.
        g_TimeLineTable.timelines[i] = timeline;
        g_TimeLineTable.names[i] = name;  // points into the game data
        return true;
    });
    // One refused entry discards the whole table, including the time-lines loaded before it.
    if (!loaded) TimeLine_Free();
    return loaded;
}

// Does nothing while a room change is pending, or when the time-line or moment is missing or
// empty.
void TimeLine_PerformMoment(CInstance* self, CInstance* other, std::int32_t timelineIndex, std::int32_t momentIndex) {
    if (RoomChangePending()) return;
    CTimeLine* timeline = TimeLine_Find(timelineIndex);
    if (!timeline) return;
    const TTimeLineEntry entry = timeline->GetMomentEvent(momentIndex);
    if (!entry) return;
    // The destructor puts the previous event back on leaving the function by either branch, so an
    // event that was already running sees its own values again.
    struct SRestore {
        SCurrentEvent saved = g_CurrentEvent;
        ~SRestore() { g_CurrentEvent = saved; }
    } restore;
    g_CurrentEvent.type = kTimeLineEventType;
    g_CurrentEvent.object = timelineIndex;
    g_CurrentEvent.number = timeline->GetMomentStep(momentIndex);
    if (TimeLine_IsScript(entry)) {
        RValue result = RValue_Undefined();
        Script_Perform(TimeLine_ScriptIndex(entry), self, other, 0, &result, nullptr);
        RValue_Free(&result);
    } else {
        TimeLine_Event(entry)->Execute(self, other);
    }
}

void Instance_StepTimeLine(CInstance* instance) {
    SInstancePathTimeline* p = instance->pPath;
    if (!p || !(instance->m_Instflags & eInstanceFlag_TimelineRunning) || p->i_timelineindex < 0) return;
    const std::int32_t index = p->i_timelineindex;
    CTimeLine* timeline = TimeLine_Find(index);
    if (!timeline || timeline->GetMomentCount() <= 0) return;
    const float position = p->i_timelineposition;
    const float speed = p->i_timelinespeed;
    // The moment may stop or change the time-line, or destroy the instance: then the rest waits.
    auto run = [&](std::int32_t m) {
        TimeLine_PerformMoment(instance, instance, index, m);
        return instance->pPath == p && p->i_timelineindex == index && TimeLine_Find(index) == timeline &&
               !(instance->m_Instflags & kInstanceFlags_Gone);
    };
    // Covers the position itself but not the end of the move, so neighbouring steps do not run a
    // moment twice. With steps 0, 10, 20, position 10 and speed 1, the range is index 1 up to 2
    // and only step 10 runs.
    if (speed > 0) {
        const std::int32_t to = timeline->FindMomentAfter(static_cast<double>(position) + speed);
        for (std::int32_t m = timeline->FindMomentAfter(position); m < to; ++m)
            if (!run(m)) return;
    } else if (speed < 0) {
        const std::int32_t to = timeline->FindMomentAfter(static_cast<double>(position) + speed);
        for (std::int32_t m = timeline->FindMomentBefore(position); m > to; --m)
            if (!run(m)) return;
    } else {
        // Event code moved the position: the moments it passed run now.
        const std::int32_t to = timeline->FindMomentAfter(position);
        // Starts at the previous position: with steps 0, 10, 20, a jump from 5 to 25 runs indexes
        // 1 and 2. A jump backwards runs nothing, as the start is then not below the end.
        for (std::int32_t m = timeline->FindMomentAfter(p->i_timelineprevposition); m < to; ++m)
            if (!run(m)) return;
    }
    // A moment that set the position keeps it.
    if (p->i_timelineposition == position) p->i_timelineposition = position + speed;
    // Stores the position from before this advance, which the zero-speed branch uses as its start.
    p->i_timelineprevposition = position;
    if (!(instance->m_Instflags & eInstanceFlag_TimelineLoops)) return;
    const float last = static_cast<float>(timeline->GetMomentStep(timeline->GetMomentCount() - 1));
    if (speed < 0) {
        if (p->i_timelineposition < 0) p->i_timelineposition = last;
    } else if (p->i_timelineposition > last) {
        p->i_timelineposition = 0;
    }
}
