/*
 * Exposes the tree of time sources to scripts: the builtins unpack their arguments and either act
 * on a source directly or go through the TimeSource_ functions near the end. FindOrReport turns an
 * id into a source, and the kind is tested before the pointer is cast, because the casts are
 * unchecked. Queries use -1 for "no answer", which SetAnswer turns into undefined. Destruction is
 * put off while a callback is running in the part to be destroyed; the source is then only marked.
 * Sources made by call_later live under a root that TimeSource_Find does not search, so they have
 * their own cancel function.
 */
#include "zarnith/sequences/time_source_builtins.h"

#include <limits>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/sequences/time_sources.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"

namespace {

const char* const kBuiltInCannotDestroy = "Error: Cannot destroy a built-in time source\n";
const char* const kBuiltInCannotReset = "Error: Cannot reset a built-in time source\n";
const char* const kStateless = "Error: Cannot change the state of a stateless built-in time source\n";

// True for sources made through time_source_create or call_later, as opposed to the three roots.
// Both kinds are CConfigurableTimeSource objects, which is what makes AsUser valid after this
// test.
bool IsUser(const CTimeSource* s) {
    return s->m_kind == eTimeSourceKind_Configurable || s->m_kind == eTimeSourceKind_SelfDestructing;
}
// Leaves out self-destructing sources and the two plain roots; of the roots, only the game root
// has a state that scripts may change.
bool IsStateful(const CTimeSource* s) {
    return s->m_kind == eTimeSourceKind_StatefulRoot || s->m_kind == eTimeSourceKind_Configurable;
}
// Unchecked casts: AsUser needs IsUser to hold first and AsStateful needs IsStateful, or fields
// are read that the object lacks.
CConfigurableTimeSource* AsUser(CTimeSource* s) { return static_cast<CConfigurableTimeSource*>(s); }
CStatefulTimeSource* AsStateful(CTimeSource* s) { return static_cast<CStatefulTimeSource*>(s); }

// TimeSource_Find, with the message every per-id operation gives for an id it cannot find.
CTimeSource* FindOrReport(std::int32_t id) {
    // A source marked for destruction counts as not found, so a callback that destroys its own
    // source gets this message for later calls with the same id.
    CTimeSource* source = TimeSource_Find(id);
    if (!source) MAIN_CONSOLE("Error: Index %d does not correspond to an existing time source\n", id);
    return source;
}

// Deletes the source now, or marks it while a callback in its subtree (or its own) runs.
void DestroyOrMark(CTimeSource* source, bool tree) {
    // For a tree, a callback running at any depth is enough to delay deletion, since deleting an
    // ancestor would delete the running source with it. Without a tree only the source's own
    // callback matters: TimeSource_Destroy has refused sources with children, and call_later
    // sources cannot be named as a parent.
    const bool running = tree ? source->FindRunningCallback() != nullptr
                              : IsUser(source) && AsUser(source)->m_callbackRunning;
    if (running)
        source->MarkForDestruction(tree);
    else
        source->GetParent()->DestroyChild(source);
}

// The seconds of a seconds source, the steps of a frames source.
double InUnits(const CConfigurableTimeSource* s, std::int64_t amount) {
    // Seconds sources count in microseconds: 1500000 gives 1.5, while 30 in a frames source stays
    // 30.
    return s->m_units == eTimeSourceUnits_Seconds ? static_cast<double>(amount) / 1000000.0
                                                   : static_cast<double>(amount);
}

// A query of user sources: -1 for roots (no message) and, after the message, for ids not found.
template <typename Read>
double QueryUser(std::int32_t id, Read read) {
    CTimeSource* source = FindOrReport(id);
    if (!source || !IsUser(source)) return -1;
    return read(AsUser(source));
}

// The builtins turn the operations' -1 into undefined.
void SetAnswer(RValue& result, double value) {
    // -1 is reserved for no answer, so an endless source, whose m_remaining stays at -1, also
    // reads as undefined from time_source_get_reps_remaining.
    if (value == -1)
        SetUndefined(result);
    else
        SetNumber(result, value);
}

// The settings of "time_source_create" and "time_source_reconfigure" after the id.
struct SSettings {
    double period;
    std::int32_t units;
    // Points into the builtin's args, as arguments does, so the settings must not outlive the
    // call.
    const RValue* callback;
    const RValue* arguments = nullptr;
    std::int64_t repetitions = 1;
    std::int32_t expiry = eTimeSourceExpiry_After;
};

bool ReadSettings(const char* builtin, std::int32_t argc, RValue* args, SSettings* out) {
    // Argument 0, the parent or the id, is left to the caller. Optional values keep the defaults
    // of SSettings: five arguments set arguments but leave one repetition and
    // eTimeSourceExpiry_After.
    if (argc < 4 || argc > 7) {
        Error_Raise("%s: 4-7 arguments are required", builtin);
        return false;
    }
    out->period = ArgReal(argc, args, 1);
    out->units = ArgInt(argc, args, 2);
    out->callback = &args[3];
    if (argc > 4) out->arguments = &args[4];
    if (argc > 5) out->repetitions = ArgInt64(argc, args, 5);
    if (argc > 6) out->expiry = ArgInt(argc, args, 6);
    return true;
}

ZARNITH_ROUTINE(F_TimeSourceCreate) {
    SSettings s;
    if (!ReadSettings("time_source_create", argc, args, &s)) {
        SetNumber(result, -1);
        return;
    }
    const std::int32_t parent = ArgInt(argc, args, 0);
    SetNumber(result, TimeSource_Create(parent, s.period, s.units, *s.callback, s.arguments, s.repetitions, s.expiry));
}

ZARNITH_ROUTINE(F_TimeSourceDestroy) {
    const std::int32_t id = ArgInt(argc, args, 0);
    if (ArgBool(argc, args, 1))
        TimeSource_DestroyTree(id);
    else
        TimeSource_Destroy(id);
}

// A state operation by id: message A for an id not found, `refused` for a kind it does not take.
void Operate(std::int32_t argc, RValue* args, bool (*accepts)(const CTimeSource*), void (*operation)(CTimeSource*),
             const char* refused) {
    CTimeSource* source = FindOrReport(ArgInt(argc, args, 0));
    if (!source) return;
    // The kind test guards the cast inside operation, so accepts must admit only kinds that
    // operation can handle.
    if (accepts(source))
        operation(source);
    else
        MAIN_CONSOLE("%s", refused);
}

ZARNITH_ROUTINE(F_TimeSourceStart) {
    Operate(argc, args, IsStateful, [](CTimeSource* s) { AsStateful(s)->Start(); }, kStateless);
}

ZARNITH_ROUTINE(F_TimeSourceStop) {
    Operate(argc, args, IsUser, [](CTimeSource* s) { AsUser(s)->Stop(); }, "Error: Cannot stop a built-in time source\n");
}

ZARNITH_ROUTINE(F_TimeSourcePause) {
    Operate(argc, args, IsStateful, [](CTimeSource* s) { AsStateful(s)->Pause(); }, kStateless);
}

ZARNITH_ROUTINE(F_TimeSourceResume) {
    Operate(argc, args, IsStateful, [](CTimeSource* s) { AsStateful(s)->Resume(); }, kStateless);
}

ZARNITH_ROUTINE(F_TimeSourceReset) {
    Operate(argc, args, IsUser, [](CTimeSource* s) { AsUser(s)->Reset(); }, kBuiltInCannotReset);
}

ZARNITH_ROUTINE(F_TimeSourceReconfigure) {
    SSettings s;
    if (!ReadSettings("time_source_reconfigure", argc, args, &s)) return;
    CTimeSource* source = FindOrReport(ArgInt(argc, args, 0));
    if (!source) return;
    // Configure reports its own failures and then keeps the old settings. On success the source is
    // back in its initial state and has to be started again.
    if (IsUser(source))
        AsUser(source)->Configure(s.period, s.units, *s.callback, s.arguments, s.repetitions, s.expiry);
    else
        MAIN_CONSOLE("%s", kBuiltInCannotReset);
}

ZARNITH_ROUTINE(F_TimeSourceGetPeriod) {
    SetAnswer(result, QueryUser(ArgInt(argc, args, 0), [](CConfigurableTimeSource* s) { return InUnits(s, s->m_period); }));
}

ZARNITH_ROUTINE(F_TimeSourceGetRepsCompleted) {
    SetAnswer(result, QueryUser(ArgInt(argc, args, 0),
                                [](CConfigurableTimeSource* s) { return static_cast<double>(s->m_completed); }));
}

ZARNITH_ROUTINE(F_TimeSourceGetRepsRemaining) {
    SetAnswer(result, QueryUser(ArgInt(argc, args, 0),
                                [](CConfigurableTimeSource* s) { return static_cast<double>(s->m_remaining); }));
}

ZARNITH_ROUTINE(F_TimeSourceGetUnits) {
    SetAnswer(result, QueryUser(ArgInt(argc, args, 0),
                                [](CConfigurableTimeSource* s) { return static_cast<double>(s->m_units); }));
}

ZARNITH_ROUTINE(F_TimeSourceGetTimeRemaining) {
    SetAnswer(result, QueryUser(ArgInt(argc, args, 0), [](CConfigurableTimeSource* s) {
                  // Sources receive their time before callbacks fire, so a callback can ask about
                  // a sibling already past its period; that reads as 0. After an early firing
                  // m_elapsed is negative and the answer exceeds the period: 1000000 - (-4000)
                  // gives 1.004 seconds.
                  const std::int64_t left = s->m_period - s->m_elapsed;
                  return InUnits(s, left > 0 ? left : 0);
              }));
}

ZARNITH_ROUTINE(F_TimeSourceGetState) {
    CTimeSource* source = FindOrReport(ArgInt(argc, args, 0));
    // The game root answers too; the global root has no state and reads as undefined, without a
    // message.
    SetAnswer(result, source && IsStateful(source) ? AsStateful(source)->m_state : -1);
}

ZARNITH_ROUTINE(F_TimeSourceGetParent) {
    SetAnswer(result, QueryUser(ArgInt(argc, args, 0),
                                [](CConfigurableTimeSource* s) { return static_cast<double>(s->m_parent->m_id); }));
}

ZARNITH_ROUTINE(F_TimeSourceGetChildren) {
    CTimeSource* source = FindOrReport(ArgInt(argc, args, 0));
    if (!source) return;
    SetUndefined(result);
    RValue_CreateArray(&result);
    const auto count = static_cast<std::int32_t>(source->m_children.size());
    result.pArray->SetLength(count);
    for (std::int32_t i = 0; i < count; ++i)
        result.pArray->m_elements[i] = RValue_Number(source->m_children[static_cast<std::size_t>(i)]->m_id);
}

ZARNITH_ROUTINE(F_TimeSourceExists) {
    SetBool(result, TimeSource_Find(ArgInt(argc, args, 0)) != nullptr);
}

// Beats per minute and seconds per beat convert the same way.
ZARNITH_ROUTINE(F_Tempo) {
    const double x = ArgReal(argc, args, 0);
    // 120 beats per minute gives 0.5 seconds, and 0.5 gives 120 back. Zero, negative and NaN
    // inputs fail the comparison and give infinity.
    SetNumber(result, x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity());
}

ZARNITH_ROUTINE(F_CallLater) {
    if (argc < 3) {
        Error_Raise("call_later: 3-4 arguments are required");
        SetNumber(result, -1);
        return;
    }
    const bool loop = ArgBool(argc, args, 3);
    SetNumber(result, TimeSource_CallLater(ArgReal(argc, args, 0), ArgInt(argc, args, 1), args[2], loop));
}

ZARNITH_ROUTINE(F_CallCancel) {
    TimeSource_CallCancel(ArgInt(argc, args, 0));
}

}  // namespace

std::int32_t TimeSource_Create(std::int32_t parent, double period, std::int32_t units, const RValue& callback,
                               const RValue* arguments, std::int64_t repetitions, std::int32_t expiry) {
    CTimeSource* owner = FindOrReport(parent);
    if (!owner) return -1;
    CConfigurableTimeSource* made = owner->CreateChild(period, units, callback, arguments, repetitions, expiry);
    if (!made) {
        MAIN_CONSOLE("Error: Failed to create the time source\n");
        return -1;
    }
    // The new source is in its initial state and does not count time until it is started.
    return made->m_id;
}

void TimeSource_Destroy(std::int32_t id) {
    CTimeSource* source = FindOrReport(id);
    if (!source) return;
    if (!IsUser(source)) {
        MAIN_CONSOLE("%s", kBuiltInCannotDestroy);
        return;
    }
    // Deleting a source deletes its children as well, so a source that has some is refused here
    // and left to TimeSource_DestroyTree.
    if (!source->m_children.empty()) {
        MAIN_CONSOLE("Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", id);
        return;
    }
    DestroyOrMark(source, false);
}

void TimeSource_DestroyTree(std::int32_t id) {
    CTimeSource* source = FindOrReport(id);
    // There is no kind test here: given a root, marking reaches only its descendants, as a root
    // has no mark of its own.
    if (source) DestroyOrMark(source, true);
}

std::int32_t TimeSource_CallLater(double period, std::int32_t units, const RValue& callback, bool loop) {
    // Unlike in TimeSource_Create, the source made here is active at once and needs no start.
    CConfigurableTimeSource* made = TimeSource_CallLaterRoot()->CreateCallLater(period, units, callback, loop);
    if (!made) {
        MAIN_CONSOLE("Error: Failed to create the time source\n");
        return -1;
    }
    return made->m_id;
}

void TimeSource_CallCancel(std::int32_t id) {
    // The search covers the call_later tree alone, so the id of a source made by
    // time_source_create is reported as not existing.
    CTimeSource* source = TimeSource_CallLaterRoot()->FindById(id);
    if (!source) {
        MAIN_CONSOLE("Error: Index %d does not correspond to an existing time source\n", id);
        return;
    }
    if (!IsUser(source)) {
        MAIN_CONSOLE("%s", kBuiltInCannotDestroy);
        return;
    }
    DestroyOrMark(source, false);
}

void TimeSource_InitFunctions() {
    // -1 stands in the rows with optional arguments; time_source_create, time_source_reconfigure
    // and call_later check their count themselves. Both tempo names share F_Tempo because the
    // conversion is its own inverse.
    const SFunctionRow builtins[] = {
        {"time_source_create", F_TimeSourceCreate, -1,
         "parent, period, units, callback, [argument array], [repetitions], [expiry type] → time source id or -1"},
        {"time_source_destroy", F_TimeSourceDestroy, -1, "id, [destroy tree]"},
        {"time_source_start", F_TimeSourceStart, 1, "id"},
        {"time_source_stop", F_TimeSourceStop, 1, "id"},
        {"time_source_pause", F_TimeSourcePause, 1, "id"},
        {"time_source_resume", F_TimeSourceResume, 1, "id"},
        {"time_source_reset", F_TimeSourceReset, 1, "id"},
        {"time_source_reconfigure", F_TimeSourceReconfigure, -1,
         "id, period, units, callback, [argument array], [repetitions], [expiry type]"},
        {"time_source_get_period", F_TimeSourceGetPeriod, 1, "id → period"},
        {"time_source_get_reps_completed", F_TimeSourceGetRepsCompleted, 1, "id → count"},
        {"time_source_get_reps_remaining", F_TimeSourceGetRepsRemaining, 1, "id → count"},
        {"time_source_get_units", F_TimeSourceGetUnits, 1, "id → 0 seconds or 1 frames"},
        {"time_source_get_time_remaining", F_TimeSourceGetTimeRemaining, 1, "id → seconds or steps"},
        {"time_source_get_state", F_TimeSourceGetState, 1, "id → state 0-3"},
        {"time_source_get_parent", F_TimeSourceGetParent, 1, "id → time source id"},
        {"time_source_get_children", F_TimeSourceGetChildren, 1, "id → array"},
        {"time_source_exists", F_TimeSourceExists, 1, "id → true or false"},
        {"time_seconds_to_bpm", F_Tempo, 1, "x → number"},
        {"time_bpm_to_seconds", F_Tempo, 1, "x → number"},
        {"call_later", F_CallLater, -1, "period, units, callback, [loop] → time source id or -1"},
        {"call_cancel", F_CallCancel, 1, "id"},
    };
    Function_AddTable(builtins);
}
