/*
 * Keeps three trees of time sources and fires script callbacks as their periods run out. Time
 * collects in the roots, and TimeSource_RunPass first hands it down all the trees and then walks
 * them again to expire what is due. Parents own their children and delete them. Because a callback
 * may create, destroy or reconfigure sources, including its own, deletion of a source whose
 * callback runs is replaced by a mark that ProcessChildren acts on later, and a replaced callback
 * or argument array is retired until the call returns.
 */
#include "zarnith/sequences/time_sources.h"

#include <algorithm>
#include <cmath>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/vm/errors.h"

namespace {

// The largest period that converts to int64 without overflowing: 2^63 less one step of the
// double's precision at that size.
constexpr double kPeriodLimit = 9.223372036854775e18;
// Equals 2^63 - 1024, the same value as kPeriodLimit; doubles just below 2^63 lie 1024 apart.
// Configure clamps to it because converting a double of 2^63 or more to int64 is undefined.
constexpr std::int64_t kPeriodMax = 0x7FFFFFFFFFFFFC00LL;

struct STimeSources {
    // Rises by one for each user source constructed, even when its configuration then fails, and
    // goes back only in TimeSource_FreeAll. HasChild relies on ids not repeating in between.
    std::int32_t nextId = kTimeSourceFirstUserId;  // the id the next user source takes
    CTimeSource global{kTimeSourceGlobalRoot, eTimeSourceKind_Root};  // real time, visible to scripts
    CStatefulTimeSource game{kTimeSourceGameRoot, eTimeSourceKind_StatefulRoot, eTimeSourceState_Active};  // delta_time
    CTimeSource callLater{kTimeSourceCallLaterRoot, eTimeSourceKind_Root};  // real time, call_later only
};
STimeSources g_TimeSources;

bool IsUserKind(std::int32_t kind) {
    return kind == eTimeSourceKind_Configurable || kind == eTimeSourceKind_SelfDestructing;
}

void Unroot(QVObjectBase* object) {
    if (object) ObjectContainer_Remove(object);
}

}  // namespace

// --- the callback's proxy ------------------------------------------------------------------------

TSCallback_GCProxy::TSCallback_GCProxy(const RValue& function) : m_function(function) {}

void TSCallback_GCProxy::MarkNativeRecord() { RValue_MarkObject(&m_function); }

// --- every source --------------------------------------------------------------------------------

CTimeSource::CTimeSource(std::int32_t id, eTimeSourceKind kind) : m_kind(kind), m_id(id) {}

CTimeSource::~CTimeSource() { DeleteAllChildren(); }

void CTimeSource::DeleteAllChildren() {
    // Each child leaves the list before it is deleted, so the list holds no dangling pointer while
    // destructors run.
    while (!m_children.empty()) {
        CConfigurableTimeSource* last = m_children.back();
        m_children.pop_back();
        delete last;
    }
}

void CTimeSource::DestroyChild(CTimeSource* child) {
    // A root is handed itself to mean its whole tree: the descendants go, the root stays.
    if (child == this) {
        DeleteAllChildren();
        return;
    }
    RemoveChild(static_cast<CConfigurableTimeSource*>(child));
}

// A root adds up the time of several calls until UpdateChildren hands it out: 5000 and then 7000
// reach the children as one step of 12000.
void CTimeSource::Update(std::int64_t microseconds) { m_stepTime += microseconds; }

CConfigurableTimeSource* CTimeSource::FindRunningCallback() {
    for (CConfigurableTimeSource* child : m_children)
        if (CConfigurableTimeSource* running = child->FindRunningCallback()) return running;
    return nullptr;
}

void CTimeSource::MarkForDestruction(bool recursive) {
    if (!recursive) return;
    for (CConfigurableTimeSource* child : m_children) child->MarkForDestruction(true);
}

void CTimeSource::UpdateChildren() {
    for (CConfigurableTimeSource* child : m_children) child->Update(m_stepTime);
    m_stepTime = 0;
}

void CTimeSource::ProcessChildren() {
    // Callbacks may create and destroy sources anywhere while this runs: walk a copy, and take
    // a source only while it is still a live child. Sources made meanwhile wait for the next pass.
    struct Entry {
        CConfigurableTimeSource* source;
        // The id tells the original from a newer source that was allocated at the same address
        // after the original was deleted.
        std::int32_t id;
    };
    std::vector<Entry> walk;
    walk.reserve(m_children.size());
    for (CConfigurableTimeSource* child : m_children) walk.push_back({child, child->m_id});
    for (const Entry& e : walk) {
        if (!HasChild(e.source, e.id)) continue;
        CConfigurableTimeSource* source = e.source;
        if (source->m_marked) {
            RemoveChild(source);
            continue;
        }
        if (source->m_state == eTimeSourceState_Active && source->ExpiresNow()) source->Expire();
        // A running callback cannot delete its own source or an ancestor, only mark them.
        if (!HasChild(source, e.id)) continue;
        // Children are processed whatever the state of this source, since their own state decides
        // whether they fire.
        source->ProcessChildren();
        // The mark may come from the callback just run, from a descendant's callback or from
        // Finish of a call_later source; with those calls over, deletion can go ahead.
        if (source->m_marked) RemoveChild(source);
    }
}

CTimeSource* CTimeSource::FindById(std::int32_t id) {
    if (m_id == id) return this;
    for (CConfigurableTimeSource* child : m_children)
        if (CTimeSource* found = child->FindById(id)) return found;
    return nullptr;
}

std::int32_t CTimeSource::CountTree() const {
    std::int32_t count = 1;
    for (const CConfigurableTimeSource* child : m_children) count += child->CountTree();
    return count;
}

bool CTimeSource::HasChild(const CConfigurableTimeSource* child, std::int32_t id) const {
    // The list is searched first: child may point to a deleted source, and m_id may be read only
    // once the pointer is known to be a live child.
    return std::find(m_children.begin(), m_children.end(), child) != m_children.end() && child->m_id == id;
}

void CTimeSource::RemoveChild(CConfigurableTimeSource* child) {
    auto at = std::find(m_children.begin(), m_children.end(), child);
    if (at == m_children.end()) return;
    m_children.erase(at);
    delete child;
}

namespace {

template <typename Source>
CConfigurableTimeSource* MakeSource(CTimeSource* parent, double period, std::int32_t units, const RValue& callback,
                                    const RValue* arguments, std::int64_t repetitions, std::int32_t expiry) {
    // The source gets its parent here but joins the parent's list only in the caller, after
    // Configure has succeeded. Until then this function owns it and deletes it on failure or on a
    // thrown error.
    auto* source = new Source(parent);
    try {
        if (!source->Configure(period, units, callback, arguments, repetitions, expiry)) {
            delete source;
            return nullptr;
        }
    } catch (...) {
        delete source;
        throw;
    }
    return source;
}

}  // namespace

CConfigurableTimeSource* CTimeSource::CreateChild(double period, std::int32_t units, const RValue& callback,
                                                  const RValue* arguments, std::int64_t repetitions,
                                                  std::int32_t expiry) {
    CConfigurableTimeSource* source =
        MakeSource<CConfigurableTimeSource>(this, period, units, callback, arguments, repetitions, expiry);
    if (source) m_children.push_back(source);
    return source;
}

CConfigurableTimeSource* CTimeSource::CreateCallLater(double period, std::int32_t units, const RValue& callback,
                                                      bool loop) {
    CConfigurableTimeSource* source = MakeSource<CSelfDestructingTimeSource>(
        this, period, units, callback, nullptr, loop ? -1 : 1, eTimeSourceExpiry_After);
    if (!source) return nullptr;
    source->m_kind = eTimeSourceKind_SelfDestructing;
    // Set after Configure, which leaves the source in its initial state; call_later sources start
    // counting without a separate start.
    source->m_state = eTimeSourceState_Active;
    m_children.push_back(source);
    return source;
}

// --- stateful sources ----------------------------------------------------------------------------

void CStatefulTimeSource::SetStateRecursive(eTimeSourceState state) {
    m_state = state;
    for (CConfigurableTimeSource* child : m_children) child->SetStateRecursive(state);
}

void CStatefulTimeSource::Start() { SetStateRecursive(eTimeSourceState_Active); }

void CStatefulTimeSource::Pause() {
    // Only active sources become paused. An initial or stopped one keeps its state, so a later
    // Resume does not set it going.
    if (m_state == eTimeSourceState_Active) m_state = eTimeSourceState_Paused;
    for (CConfigurableTimeSource* child : m_children) child->Pause();
}

void CStatefulTimeSource::Resume() {
    if (m_state == eTimeSourceState_Paused) m_state = eTimeSourceState_Active;
    for (CConfigurableTimeSource* child : m_children) child->Resume();
}

// --- configurable sources ------------------------------------------------------------------------

CConfigurableTimeSource::CConfigurableTimeSource(CTimeSource* parent)
    : CStatefulTimeSource(g_TimeSources.nextId++, eTimeSourceKind_Configurable, eTimeSourceState_Initial),
      m_parent(parent) {}

CConfigurableTimeSource::~CConfigurableTimeSource() {
    m_parent = nullptr;
    ReleaseCallback();
    ReleaseArguments();
    ReleaseRetired();
    DeleteAllChildren();
}

void CConfigurableTimeSource::DestroyChild(CTimeSource* child) {
    if (child != this) RemoveChild(static_cast<CConfigurableTimeSource*>(child));
}

void CConfigurableTimeSource::Update(std::int64_t microseconds) {
    // Unlike a root, which accumulates, this keeps just the latest step for ExpiresNow. A frames
    // source counts 1 per pass however long the pass took, and children get the time even if this
    // source is paused.
    m_stepTime = microseconds;
    if (m_state == eTimeSourceState_Active) m_elapsed += m_units == eTimeSourceUnits_Seconds ? microseconds : 1;
    for (CConfigurableTimeSource* child : m_children) child->Update(microseconds);
}

CConfigurableTimeSource* CConfigurableTimeSource::FindRunningCallback() {
    return m_callbackRunning ? this : CTimeSource::FindRunningCallback();
}

void CConfigurableTimeSource::MarkForDestruction(bool recursive) {
    m_marked = true;
    CTimeSource::MarkForDestruction(recursive);
}

void CConfigurableTimeSource::Start() {
    // Nothing left means the source has run out: it gets its repetitions and a fresh period back.
    // A paused source keeps m_elapsed and carries on from there; m_completed is kept in both
    // cases.
    if (m_remaining == 0) {
        m_remaining = m_repetitions;
        m_elapsed = 0;
    }
    SetStateRecursive(eTimeSourceState_Active);
}

void CConfigurableTimeSource::ReleaseCallback() {
    // A callback that reconfigures its own source must not lose the function it runs in.
    if (m_callbackRunning && m_proxy) m_retired.push_back({m_proxy, nullptr, nullptr});
    else Unroot(m_proxy);
    m_proxy = nullptr;
    m_callback = RValue_Unset();
}

void CConfigurableTimeSource::ReleaseArguments() {
    // Nor the arguments the call was handed.
    if (m_callbackRunning) {
        // The table is retired with the array because its entries point at the array's elements.
        m_retired.push_back({nullptr, m_arguments, m_argumentTable});
    } else {
        MEM_FREE(m_argumentTable);
        Unroot(m_arguments);
    }
    m_argumentTable = nullptr;
    m_argumentCount = 0;
    m_arguments = nullptr;
}

void CConfigurableTimeSource::ReleaseRetired() {
    for (SRetired& r : m_retired) {
        Unroot(r.proxy);
        Unroot(r.arguments);
        MEM_FREE(r.table);
    }
    m_retired.clear();
}

// Checks everything before changing anything, so a refused call leaves the earlier configuration
// in place. Once accepted, the old callback and arguments are released or retired, the new ones
// stored, and the counts restarted.
bool CConfigurableTimeSource::Configure(double period, std::int32_t units, const RValue& callback,
                                        const RValue* arguments, std::int64_t repetitions, std::int32_t expiry) {
    // Error_Raise returns only while errors are muted; the configuration then stops there.
    if (units != eTimeSourceUnits_Seconds && units != eTimeSourceUnits_Frames) {
        Error_Raise("Illegal time source unit type: %d", units);
        return false;
    }
    if (units == eTimeSourceUnits_Seconds) {
        if (period < 1e-6)
            MAIN_CONSOLE("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
    } else if (period < 1) {
        MAIN_CONSOLE("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
    } else if (period != std::floor(period)) {
        MAIN_CONSOLE("Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
    }
    SCallable target;
    if (!Function_ResolveCallable(&callback, &target)) {
        Error_Raise("Time source callback must be a method or function");
        return false;
    }
    RefDynamicArrayOfRValue* given = nullptr;
    if (arguments) {
        given = RValue_Kind(*arguments) == eRValueKind_array ? arguments->pArray : nullptr;
        if (!given || (!given->m_elements && given->m_length > 0)) {
            Error_Raise("Time source callback arguments must be an array");
            return false;
        }
    }
    if (repetitions == 0 || repetitions < -1) {
        Error_Raise("Illegal time source repetition value: %lld", static_cast<long long>(repetitions));
        return false;
    }
    if (expiry != eTimeSourceExpiry_Nearest && expiry != eTimeSourceExpiry_After) {
        Error_Raise("Illegal time source expiry type: %d", expiry);
        return false;
    }

    // Seconds are stored as microseconds and frames as whole steps: 0.5 seconds becomes 500000 and
    // 2.7 frames become 2. NaN takes the minimum, so m_period is at least 1 and the remainder in
    // Expire never divides by zero.
    double stored;
    if (units == eTimeSourceUnits_Seconds)
        stored = (std::isnan(period) || period < 1e-6 ? 1e-6 : period) * 1000000.0;
    else
        stored = std::isnan(period) || period < 1 ? 1.0 : period;
    m_period = stored > kPeriodLimit ? kPeriodMax : static_cast<std::int64_t>(stored);
    m_units = units;
    m_repetitions = repetitions;
    m_expiry = expiry;

    ReleaseCallback();
    // An object callback is held through a proxy that marks it for the collector; other callables
    // are stored as plain values.
    if (RValue_Kind(callback) == eRValueKind_object) {
        m_proxy = new TSCallback_GCProxy(callback);
        m_callback = m_proxy->m_function;
    } else {
        m_callback = callback;
    }

    ReleaseArguments();
    if (given) {
        given->AddRef();  // the copy takes the place of a reference the source never held
        m_arguments = Array_CopyForOwner(given, g_CurrentArrayOwner);
        ObjectContainer_Add(m_arguments);
        m_argumentCount = m_arguments->m_length;
        if (m_argumentCount > 0) {
            m_argumentTable = static_cast<RValue**>(MEM_ALLOC(sizeof(RValue*) * static_cast<std::size_t>(m_argumentCount)));
            for (std::int32_t i = 0; i < m_argumentCount; ++i) m_argumentTable[i] = &m_arguments->m_elements[i];
        }
    }

    SetStateRecursive(eTimeSourceState_Initial);
    m_elapsed = 0;
    m_remaining = repetitions;
    m_completed = 0;
    return true;
}

void CConfigurableTimeSource::Stop() {
    // A source that is still initial or has run out keeps its state and m_elapsed; its children
    // are stopped all the same.
    if (m_state != eTimeSourceState_Initial && m_remaining != 0) {
        m_state = eTimeSourceState_Stopped;
        m_elapsed = 0;
    }
    for (CConfigurableTimeSource* child : m_children) child->Stop();
}

void CConfigurableTimeSource::Reset() {
    SetStateRecursive(eTimeSourceState_Initial);
    m_remaining = m_repetitions;
    m_elapsed = 0;
    m_completed = 0;
}

bool CConfigurableTimeSource::ExpiresNow() const {
    if (m_elapsed >= m_period) return true;
    if (m_expiry != eTimeSourceExpiry_Nearest || m_units != eTimeSourceUnits_Seconds) return false;
    // Fire now when that misses the moment by less than one more step of this length would
    // overshoot it.
    const std::int64_t shortfall = m_period - m_elapsed;
    const std::int64_t step = m_stepTime;
    // With a period of 100000 and steps of 16000, at 96000 the shortfall is 4000 and another step
    // would overshoot by 12000, so it fires now. At 92000 both are 8000 and it waits; at 80000 the
    // shortfall exceeds the step.
    return step >= shortfall && shortfall < m_elapsed + step - m_period;
}

void CConfigurableTimeSource::Finish() { m_state = eTimeSourceState_Stopped; }

// Sets only the mark, because the callback has yet to run; ProcessChildren deletes the source
// afterwards.
void CSelfDestructingTimeSource::Finish() { m_marked = true; }

void CConfigurableTimeSource::Expire() {
    ++m_completed;
    // Counts and state are settled before the callback runs, so what a callback does by restarting
    // or reconfiguring its own source is not overwritten. An endless source stays at -1, which is
    // neither lowered nor taken as finished.
    if (m_remaining > 0) --m_remaining;
    if (m_remaining == 0) {
        Finish();
        m_elapsed = m_period;
    } else if (m_elapsed < m_period) {
        // With a period of 100000, firing at 96000 leaves -4000, so the next period takes 104000.
        m_elapsed -= m_period;  // an early firing: the shortfall lengthens the next period
    } else {
        // 250000 % 100000 leaves 50000: one firing, with the second full period skipped.
        m_elapsed %= m_period;  // whole periods beyond the first are dropped
    }
    if (RValue_Kind(m_callback) != eRValueKind_unset) RunCallback();
}

void CConfigurableTimeSource::RunCallback() {
    // The flag keeps the source (and its ancestors) from being deleted while the call runs;
    // what a reconfiguration replaces meanwhile is released when it returns.
    struct Running {
        CConfigurableTimeSource* source;
        explicit Running(CConfigurableTimeSource* s) : source(s) { source->m_callbackRunning = true; }
        // Runs on a thrown error too, so the source does not stay flagged as running.
        ~Running() {
            source->m_callbackRunning = false;
            source->ReleaseRetired();
        }
    } running(this);
    RValue result = RValue_Number(0);
    // Copied because a reconfiguration during the call clears m_callback.
    const RValue callback = m_callback;
    CInstance* global = AsInstance(g_pGlobal);
    Method_Call(global, global, &result, m_argumentCount, &callback, m_argumentTable);
    RValue_MakeUndefined(&result);
}

// --- the roots and the passes --------------------------------------------------------------------

CTimeSource* TimeSource_GlobalRoot() { return &g_TimeSources.global; }
CStatefulTimeSource* TimeSource_GameRoot() { return &g_TimeSources.game; }
CTimeSource* TimeSource_CallLaterRoot() { return &g_TimeSources.callLater; }

void TimeSource_AdvanceRealTime(std::int64_t microseconds) {
    g_TimeSources.global.Update(microseconds);
    g_TimeSources.callLater.Update(microseconds);
}

// All three trees get their time before the first callback fires, so a callback sees sources
// advanced to the same pass whichever tree they are in.
void TimeSource_RunPass(std::int64_t deltaTime) {
    g_TimeSources.global.UpdateChildren();
    g_TimeSources.callLater.UpdateChildren();
    g_TimeSources.game.Update(deltaTime);
    g_TimeSources.game.UpdateChildren();
    g_TimeSources.global.ProcessChildren();
    g_TimeSources.callLater.ProcessChildren();
    g_TimeSources.game.ProcessChildren();
}

// The call_later tree is not searched, which keeps its ids out of the time_source_ builtins. A
// marked source awaiting deletion counts as gone; roots carry no mark, hence the kind test before
// the cast.
CTimeSource* TimeSource_Find(std::int32_t id) {
    CTimeSource* found = g_TimeSources.global.FindById(id);
    if (!found) found = g_TimeSources.game.FindById(id);
    if (found && IsUserKind(found->m_kind) && static_cast<CConfigurableTimeSource*>(found)->m_marked) return nullptr;
    return found;
}

std::int32_t TimeSource_GetCount() {
    return g_TimeSources.global.CountTree() + g_TimeSources.game.CountTree() + g_TimeSources.callLater.CountTree() - 3;
}

void TimeSource_FreeAll() {
    for (CTimeSource* root : {TimeSource_GlobalRoot(), static_cast<CTimeSource*>(TimeSource_GameRoot()),
                              TimeSource_CallLaterRoot()}) {
        root->DestroyChild(root);
        root->m_stepTime = 0;
    }
    // A script may have paused the game root, so it is made active again. Ids start over, so an id
    // kept from before this call may later name a different source.
    g_TimeSources.game.m_state = eTimeSourceState_Active;
    g_TimeSources.nextId = kTimeSourceFirstUserId;
}
