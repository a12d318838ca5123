// The sequence element builtins: making and removing sequence elements, their placement, and the
// playback state of the sequence instance that plays on each. The element keeps the placement;
// the instance, found through the element's instance id, keeps the head, speed and pause state.
#include <cmath>
#include <iterator>

#include "layer_builtins_support.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sequences/sequence_args.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/sequences/sequence_playback.h"

namespace layerbuiltins {

namespace {

// Changed-flag bits the sequence services read when they place the instances of instance tracks.
constexpr std::uint32_t kChangedPosition = 0x4000;
// Shared by xscale and yscale: the flag tells that the scale changed, not which axis.
constexpr std::uint32_t kChangedScale = 0x8000;
// Each flag is a separate bit, so they combine without loss: a move followed by a turn leaves
// 0x4100.
constexpr std::uint32_t kChangedAngle = 0x100;

// Fixes the element type and its kind together, so the unchecked cast inside StartElement matches
// the kind that was tested.
CLayerSequenceElement* StartSequenceElement(RValue& result, double start, std::int32_t argc, RValue* args,
                                            std::int32_t n, const char* name) {
    return StartElement<CLayerSequenceElement>(result, start, argc, args, n, name, eLayerElementType_Sequence);
}

// The instance playing on the element of argument 0, after the start result and count check.
CSequenceInstance* StartInstance(RValue& result, double start, std::int32_t argc, RValue* args, std::int32_t n,
                                 const char* name) {
    // Two lookups in a row, element and then instance. An element that has no running instance
    // gives null just like a missing element, and the caller's start value stands. The placement
    // builtins stop at the element and so still work in that case.
    CLayerSequenceElement* e = StartSequenceElement(result, start, argc, args, n, name);
    return e ? SequenceManager_GetInstance(e->m_instanceIndex) : nullptr;
}

// A placement setter: a missing element says so on the main console (no line end).
template <float CLayerSequenceElement::*Field, std::uint32_t Flag>
void SetPlacement(RValue& result, std::int32_t argc, RValue* args, const char* name) {
    // The steps of StartElement are written out here because it returns null both for a wrong
    // count and for a missing element, and only the second should print the line below.
    SetNumber(result, -1);
    if (!CountIs(argc, 2, name)) return;
    auto* e = static_cast<CLayerSequenceElement*>(
        FindElement(CLayerManager::GetTargetRoomObj(), argc, args, eLayerElementType_Sequence));
    if (!e) {
        MAIN_CONSOLE("%s() - invalid sequence element specified", name);
        return;
    }
    // The placement is stored on the element, not on the instance, so it can be set even when
    // nothing is playing.
    e->*Field = ArgFloat(argc, args, 1);
    // Or-ing keeps the bits of earlier changes still waiting to be read: setting x and then xscale
    // leaves 0xC000. The bit is set even when the new value equals the old one.
    e->m_changedFlags |= Flag;
}

// The miss value is -1 for each placement property, the scales included, so an element really at x
// -1 cannot be told from a missing one by this answer.
template <float CLayerSequenceElement::*Field>
void GetPlacement(RValue& result, std::int32_t argc, RValue* args, const char* name) {
    if (CLayerSequenceElement* e = StartSequenceElement(result, -1, argc, args, 1, name)) SetNumber(result, e->*Field);
}

// Either head of an instance set at once: the per-step pass reads the previous one for events.
void SetHeads(CSequenceInstance* instance, float head) {
    // Both fields must move together. If the head jumped from 10 to 50 and the last position
    // stayed at 10, the per-step pass would see a stretch that was never played.
    instance->m_headPosition = head;
    instance->m_lastHeadPosition = head;
}

}  // namespace

// Resolves the layer and then the sequence before anything is allocated, so each failure leaves
// the room unchanged and answers -1.
ZARNITH_ROUTINE(F_LayerSequenceCreate) {
    SetNumber(result, -1);
    if (!CountIs(argc, 4, "layer_sequence_create")) return;
    CRoom* room = CLayerManager::GetTargetRoomObj();
    CLayer* layer =
        FindLayerOrRaise(room, argc, args, "layer_sequence_create() - could not find specified layer in current room");
    if (!layer) return;
    // Indexing args directly is valid because the count check above guarantees four arguments.
    CSequence* sequence = Sequence_GetFromArg(args[3]);
    if (!sequence) {
        Error_Raise("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    auto* e = static_cast<CLayerSequenceElement*>(CLayerManager::GetNewElement(eLayerElementType_Sequence));
    e->m_x = ArgFloat(argc, args, 1);
    e->m_y = ArgFloat(argc, args, 2);
    // The element refers to the sequence by index and holds no pointer to it. Like the position,
    // the index must be set before PlaceElement, which in the current room also builds the
    // run-time part.
    e->m_sequenceIndex = sequence->m_index;
    SetNumber(result, PlaceElement(room, layer, e));
}

// Does not use ElementDestroy because the instance has to receive an event before its element
// goes.
ZARNITH_ROUTINE(F_LayerSequenceDestroy) {
    SetNumber(result, -1);
    if (!CountIs(argc, 1, "layer_sequence_destroy")) return;
    CRoom* room = CLayerManager::GetTargetRoomObj();
    if (!room) return;
    const std::int32_t id = ArgInt(argc, args, 0);
    CLayerElementBase* e = CLayerManager::GetElementFromID(room, id);
    // The kind test protects the cast below. An element of another kind skips the event but is
    // still removed at the end.
    if (e && e->m_type == eLayerElementType_Sequence) {
        if (CSequenceInstance* instance =
                SequenceManager_GetInstance(static_cast<CLayerSequenceElement*>(e)->m_instanceIndex))
            SequenceManager_PerformEvent(instance, 1, 0);
    }
    // Must come after the event, which needs the instance still reachable. The removal takes the
    // id, so e is not used once the event has run.
    CLayerManager::RemoveElement(room, id, true, false);
}

ZARNITH_ROUTINE(F_LayerSequenceExists) {
    // A missing layer answers 0 without a console line, as does a wrong argument count.
    ElementExists(result, argc, args, "layer_sequence_exists", eLayerElementType_Sequence);
}

// x and y raise the same position bit, so changing both marks one change.
ZARNITH_ROUTINE(F_LayerSequenceX) {
    SetPlacement<&CLayerSequenceElement::m_x, kChangedPosition>(result, argc, args, "layer_sequence_x");
}
ZARNITH_ROUTINE(F_LayerSequenceY) {
    SetPlacement<&CLayerSequenceElement::m_y, kChangedPosition>(result, argc, args, "layer_sequence_y");
}
// The angle is stored as given and not wrapped: 370 stays 370 and reads back as such.
ZARNITH_ROUTINE(F_LayerSequenceAngle) {
    SetPlacement<&CLayerSequenceElement::m_angle, kChangedAngle>(result, argc, args, "layer_sequence_angle");
}
ZARNITH_ROUTINE(F_LayerSequenceXScale) {
    SetPlacement<&CLayerSequenceElement::m_xscale, kChangedScale>(result, argc, args, "layer_sequence_xscale");
}
ZARNITH_ROUTINE(F_LayerSequenceYScale) {
    SetPlacement<&CLayerSequenceElement::m_yscale, kChangedScale>(result, argc, args, "layer_sequence_yscale");
}

// Moves the head within 0 and the sequence's length and leaves the pause and finished states
// alone.
ZARNITH_ROUTINE(F_LayerSequenceHeadPos) {
    CSequenceInstance* instance = StartInstance(result, -1, argc, args, 2, "layer_sequence_headpos");
    if (!instance) return;
    const CSequence* sequence = GetSequence(instance->m_sequence);
    float p = ArgFloat(argc, args, 1);
    // Written as a negated test so that NaN, for which p > 0 is false, also becomes 0.
    if (!(p > 0)) p = 0;
    // The length itself is allowed: with a length of 60, 75 becomes 60 and -5 has already become
    // 0. If the sequence cannot be found, only the lower limit applies.
    if (sequence && !(p < sequence->m_length)) p = sequence->m_length;
    SetHeads(instance, p);
}

// Only the sign of the argument counts: 0.5 gives 1 and -3 gives -1. Zero and NaN pass neither
// test and leave the direction as it was.
ZARNITH_ROUTINE(F_LayerSequenceHeadDir) {
    CSequenceInstance* instance = StartInstance(result, -1, argc, args, 2, "layer_sequence_headdir");
    if (!instance) return;
    const float d = ArgFloat(argc, args, 1);
    if (d > 0) instance->m_headDirection = 1;
    if (d < 0) instance->m_headDirection = -1;
}

ZARNITH_ROUTINE(F_LayerSequencePause) {
    if (CSequenceInstance* instance = StartInstance(result, -1, argc, args, 1, "layer_sequence_pause"))
        SequenceInstance_Pause(instance);
}

// Resumes a paused instance where it stands, but starts a finished one over from the end it plays
// away from.
ZARNITH_ROUTINE(F_LayerSequencePlay) {
    CSequenceInstance* instance = StartInstance(result, -1, argc, args, 1, "layer_sequence_play");
    if (!instance) return;
    SequenceInstance_Play(instance);
    // Read after SequenceInstance_Play, so the restart goes by the state that call leaves. An
    // unfinished instance keeps its head.
    if (!instance->m_finished) return;
    if (instance->m_headDirection < 0) {
        // Playing backwards starts one below the length: 59 for a length of 60. If the sequence
        // cannot be found the heads stay where they are.
        if (const CSequence* sequence = GetSequence(instance->m_sequence)) SetHeads(instance, sequence->m_length - 1);
    } else {
        SetHeads(instance, 0);
    }
    // Cleared in both directions; left set, the next play call would send the head back to its
    // start again.
    instance->m_finished = false;
}

// The scale is stored unclamped, so zero and negative values are kept as given.
ZARNITH_ROUTINE(F_LayerSequenceSpeedScale) {
    if (CSequenceInstance* instance = StartInstance(result, -1, argc, args, 2, "layer_sequence_speedscale"))
        instance->m_speedScale = ArgFloat(argc, args, 1);
}

// The placement getters read the element, so they answer even when it has no instance, unlike the
// playback getters further down.
ZARNITH_ROUTINE(F_LayerSequenceGetX) { GetPlacement<&CLayerSequenceElement::m_x>(result, argc, args, "layer_sequence_get_x"); }
ZARNITH_ROUTINE(F_LayerSequenceGetY) { GetPlacement<&CLayerSequenceElement::m_y>(result, argc, args, "layer_sequence_get_y"); }
ZARNITH_ROUTINE(F_LayerSequenceGetAngle) {
    GetPlacement<&CLayerSequenceElement::m_angle>(result, argc, args, "layer_sequence_get_angle");
}
ZARNITH_ROUTINE(F_LayerSequenceGetXScale) {
    GetPlacement<&CLayerSequenceElement::m_xscale>(result, argc, args, "layer_sequence_get_xscale");
}
ZARNITH_ROUTINE(F_LayerSequenceGetYScale) {
    GetPlacement<&CLayerSequenceElement::m_yscale>(result, argc, args, "layer_sequence_get_yscale");
}

// A real head set by layer_sequence_headpos is never below 0, so -1 stands apart from the
// positions that builtin sets.
ZARNITH_ROUTINE(F_LayerSequenceGetHeadPos) {
    if (CSequenceInstance* instance = StartInstance(result, -1, argc, args, 1, "layer_sequence_get_headpos"))
        SetNumber(result, instance->m_headPosition);
}

// A miss answers 1, which is also the forward direction; -1 could not mark a miss here because it
// means backwards.
ZARNITH_ROUTINE(F_LayerSequenceGetHeadDir) {
    if (CSequenceInstance* instance = StartInstance(result, 1, argc, args, 1, "layer_sequence_get_headdir"))
        SetNumber(result, instance->m_headDirection);
}

// The answer is a struct on success and the number -1 otherwise, so a script must check the type
// before using it. Both the instance and its sequence have to be found.
ZARNITH_ROUTINE(F_LayerSequenceGetSequence) {
    if (CSequenceInstance* instance = StartInstance(result, -1, argc, args, 1, "layer_sequence_get_sequence"))
        if (CSequence* sequence = GetSequence(instance->m_sequence)) SetObject(result, sequence);
}

// Hands out the live instance, not a snapshot, so what a script reads from it later reflects the
// playback at that time.
ZARNITH_ROUTINE(F_LayerSequenceGetInstance) {
    if (CSequenceInstance* instance = StartInstance(result, -1, argc, args, 1, "layer_sequence_get_instance"))
        SetObject(result, instance);
}

// Three answers are possible: 1 paused, 0 not paused, and -1 when no instance was found.
ZARNITH_ROUTINE(F_LayerSequenceIsPaused) {
    if (CSequenceInstance* instance = StartInstance(result, -1, argc, args, 1, "layer_sequence_is_paused"))
        SetNumber(result, instance->m_paused ? 1 : 0);
}

// Has the same three answers as layer_sequence_is_paused. The state returns to 0 when
// layer_sequence_play restarts the instance.
ZARNITH_ROUTINE(F_LayerSequenceIsFinished) {
    if (CSequenceInstance* instance = StartInstance(result, -1, argc, args, 1, "layer_sequence_is_finished"))
        SetNumber(result, instance->m_finished ? 1 : 0);
}

ZARNITH_ROUTINE(F_LayerSequenceGetSpeedScale) {
    if (CSequenceInstance* instance = StartInstance(result, -1, argc, args, 1, "layer_sequence_get_speedscale"))
        SetNumber(result, instance->m_speedScale);
}

// The length belongs to the sequence, but it is reached through the instance, so an element with
// no instance answers -1 even though it stores a sequence index.
ZARNITH_ROUTINE(F_LayerSequenceGetLength) {
    if (CSequenceInstance* instance = StartInstance(result, -1, argc, args, 1, "layer_sequence_get_length"))
        if (const CSequence* sequence = GetSequence(instance->m_sequence)) SetNumber(result, sequence->m_length);
}

// Rows follow the layout of the other element tables; the number is the count the routine itself
// checks, layer or element argument included. Setters and getters are separate rows, so a new
// property needs two.
const SFunctionRow kSequenceEntries[] = {
    {"layer_sequence_create", F_LayerSequenceCreate, 4, "layer, x, y, sequence → element id"},
    {"layer_sequence_destroy", F_LayerSequenceDestroy, 1, "element"},
    {"layer_sequence_exists", F_LayerSequenceExists, 2, "layer, element id → true or false"},
    {"layer_sequence_x", F_LayerSequenceX, 2, "element, value"},
    {"layer_sequence_y", F_LayerSequenceY, 2, "element, value"},
    {"layer_sequence_angle", F_LayerSequenceAngle, 2, "element, value"},
    {"layer_sequence_xscale", F_LayerSequenceXScale, 2, "element, value"},
    {"layer_sequence_yscale", F_LayerSequenceYScale, 2, "element, value"},
    {"layer_sequence_headpos", F_LayerSequenceHeadPos, 2, "element, position"},
    {"layer_sequence_headdir", F_LayerSequenceHeadDir, 2, "element, direction"},
    {"layer_sequence_pause", F_LayerSequencePause, 1, "element"},
    {"layer_sequence_play", F_LayerSequencePlay, 1, "element"},
    {"layer_sequence_speedscale", F_LayerSequenceSpeedScale, 2, "element, scale"},
    {"layer_sequence_get_x", F_LayerSequenceGetX, 1, "element → x"},
    {"layer_sequence_get_y", F_LayerSequenceGetY, 1, "element → y"},
    {"layer_sequence_get_angle", F_LayerSequenceGetAngle, 1, "element → angle"},
    {"layer_sequence_get_xscale", F_LayerSequenceGetXScale, 1, "element → xscale"},
    {"layer_sequence_get_yscale", F_LayerSequenceGetYScale, 1, "element → yscale"},
    {"layer_sequence_get_headpos", F_LayerSequenceGetHeadPos, 1, "element → position"},
    {"layer_sequence_get_headdir", F_LayerSequenceGetHeadDir, 1, "element → direction"},
    {"layer_sequence_get_sequence", F_LayerSequenceGetSequence, 1, "element → sequence struct"},
    {"layer_sequence_get_instance", F_LayerSequenceGetInstance, 1, "element → sequence instance struct"},
    {"layer_sequence_is_paused", F_LayerSequenceIsPaused, 1, "element → true or false"},
    {"layer_sequence_is_finished", F_LayerSequenceIsFinished, 1, "element → true or false"},
    {"layer_sequence_get_speedscale", F_LayerSequenceGetSpeedScale, 1, "element → speed scale"},
    {"layer_sequence_get_length", F_LayerSequenceGetLength, 1, "element → length"},
};
// Computed where the initialiser is visible, since the header's declaration carries no size.
const int kSequenceEntryCount = static_cast<int>(std::size(kSequenceEntries));

}  // namespace layerbuiltins
