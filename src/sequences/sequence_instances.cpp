/*
 * Keeps playing sequences in a slot table and moves them forward with the room.
 * SequenceManager_UpdateRoomInstances walks the room's sequence elements, and StepInstance places
 * objects, advances and wraps the head, evaluates the tracks into a tree of reusable nodes and
 * queues the keys the head crossed. Messages and then moments are delivered only after that walk,
 * so their scripts run when no element is half stepped. The queues, the track stack and the event
 * data map are global state shared by these steps. Layers reach the code through the hooks
 * installed at the end.
 */
#include <cmath>
#include <cstring>
#include <deque>

#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/emitters.h"
#include "zarnith/audio/sound_queries.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sequences/sequence_playback.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/object_kinds.h"
#include "zarnith/value/script_ref.h"
#include "sequence_track_kinds.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/object_type.h"

// A null slot is free, and an instance's id is its slot index.
SSequenceInstanceTable g_SequenceInstances;
// The update empties messages and moments before it fills them. Sprite messages have a queue of
// their own, filled by Sequence_HandleMessageEvents.
SSequenceQueues g_SequenceQueues;

// ---- the instance table -------------------------------------------------------------------

CSequenceInstance* SequenceManager_CreateInstance() {
    auto* instance = new CSequenceInstance;
    SSequenceInstanceTable& t = g_SequenceInstances;
    // Takes the lowest free slot, so ids are reused: an id kept after its instance was destroyed
    // may later name a different one.
    std::size_t slot = 0;
    while (slot < t.slots.size() && t.slots[slot]) ++slot;
    // With all slots taken, slot equals the old size and so indexes the first new null entry. Four
    // full slots grow to eight and the instance gets id 4.
    if (slot == t.slots.size()) t.slots.resize(t.slots.empty() ? 1 : t.slots.size() * 2, nullptr);
    t.slots[slot] = instance;
    instance->m_id = static_cast<std::int32_t>(slot);
    ++t.count;
    // Roots the object, so the collector keeps it until SequenceManager_DestroyInstance takes it
    // out again.
    ObjectContainer_Add(instance);
    return instance;
}

// Gives null both for an id outside the table and for a freed slot, so callers have to test the
// result.
CSequenceInstance* SequenceManager_GetInstance(std::int32_t id) {
    if (id < 0 || static_cast<std::size_t>(id) >= g_SequenceInstances.slots.size()) return nullptr;
    return g_SequenceInstances.slots[static_cast<std::size_t>(id)];
}

// Lets go of the objects placed by tracks. Only those marked as owned are destroyed; the others
// live on without their link to the sequence. The link is cut before the destruction, so code run
// by it no longer finds the object tied to this instance.
void SequenceInstance_ReleaseTrackInstances(CSequenceInstance* instance) {
    instance->m_play->trackInstances.ForEach([](SSequenceTrackInstance& entry) {
        if (entry.instanceId < 0) return;
        if (CInstance* placed = Instance_FindByID(entry.instanceId)) {
            placed->m_Instflags &= ~(eInstanceFlag_InSequence | eInstanceFlag_SequenceControlled);
            placed->m_pSequenceInstance = nullptr;
            if (entry.owned) CInstance::Destroy(placed);
        }
        // Also reset when the object was already gone, which makes a second call do nothing.
        entry.instanceId = -1;
    });
}

namespace {

// Stops the voice before freeing the emitter it plays on. Both ids become -1, so destruction and
// ClearWeakRefs can each call this without freeing an emitter twice.
void FreeEmitters(CSequenceInstance* instance) {
    instance->m_play->audioStates.ForEach([](SSequenceAudioState& s) {
        if (s.emitter < 0) return;
        if (s.voice >= 0) Audio_StopSound(s.voice);
        Audio_FreeEmitter(s.emitter);
        s.voice = s.emitter = -1;
    });
}

}  // namespace

void SequenceManager_DestroyInstance(CSequenceInstance* instance) {
    if (!instance) return;
    SequenceInstance_ReleaseTrackInstances(instance);
    FreeEmitters(instance);
    SSequenceInstanceTable& t = g_SequenceInstances;
    // The slot is cleared only if it still holds this very instance. After a repeated destroy, the
    // slot may belong to a newer instance, which must keep its place, and the count must not drop
    // twice.
    if (instance->m_id >= 0 && static_cast<std::size_t>(instance->m_id) < t.slots.size() &&
        t.slots[static_cast<std::size_t>(instance->m_id)] == instance) {
        t.slots[static_cast<std::size_t>(instance->m_id)] = nullptr;
        --t.count;
    }
    // The collector owns the object: it only leaves the roots.
    ObjectContainer_Remove(instance);
}

void SequenceManager_FreeInstances() {
    for (CSequenceInstance* instance : g_SequenceInstances.slots)
        if (instance) SequenceManager_DestroyInstance(instance);
    // The loop only nulls the slots; this drops their storage as well, so new ids start from 0
    // again.
    g_SequenceInstances = SSequenceInstanceTable{};
}

void CSequenceInstance::ClearWeakRefs() {
    // The release needs m_play, so it runs before the base class clears its own part. An instance
    // without m_play has nothing to release here.
    if (m_play) {
        FreeEmitters(this);
        m_play->audioStates.Clear();
    }
    CSequenceBaseClass::ClearWeakRefs();
}

// Switches the tie between placed objects and the instance on or off. Unlike the release above, it
// keeps the ids in the entries, so the same objects can be linked again later.
void SequenceInstance_LinkTrackInstances(CSequenceInstance* instance, bool link) {
    instance->m_play->trackInstances.ForEach([instance, link](SSequenceTrackInstance& entry) {
        CInstance* placed = entry.instanceId >= 0 ? Instance_FindByID(entry.instanceId) : nullptr;
        if (!placed) return;
        if (link) {
            placed->m_Instflags |= eInstanceFlag_InSequence;
            placed->m_pSequenceInstance = instance;
            // The placed object now points at the instance, and the collector has to learn of that
            // new reference.
            GC_WriteBarrier(placed, instance);
        } else {
            placed->m_Instflags &= ~eInstanceFlag_InSequence;
            placed->m_pSequenceInstance = nullptr;
        }
    });
}

// Stops the voices but keeps the emitters. The -1 tells Pause and Play that there is no voice to
// act on.
void SequenceInstance_StopSounds(CSequenceInstance* instance) {
    instance->m_play->audioStates.ForEach([](SSequenceAudioState& s) {
        if (s.voice >= 0) Audio_StopSound(s.voice);
        s.voice = -1;
    });
}

void SequenceInstance_Pause(CSequenceInstance* instance) {
    // A second pause returns here, so voices and links are handled once per pause.
    if (!instance || instance->m_paused) return;
    instance->m_paused = true;
    instance->m_play->audioStates.ForEach([](SSequenceAudioState& s) {
        if (s.voice >= 0 && !Audio_IsPaused(s.voice)) Audio_PauseSound(s.voice);
    });
    SequenceInstance_LinkTrackInstances(instance, false);
}

// Resumes only an instance that is paused. It leaves m_finished alone, so a sequence that has
// ended does not start moving again through this call.
void SequenceInstance_Play(CSequenceInstance* instance) {
    if (!instance || !instance->m_paused) return;
    instance->m_paused = false;
    instance->m_play->audioStates.ForEach([](SSequenceAudioState& s) {
        if (s.voice >= 0 && Audio_IsPaused(s.voice)) Audio_ResumeSound(s.voice);
    });
}

// ---- event methods ------------------------------------------------------------------------

namespace {

// Calls a function member with `self`; the method's own bound self is cleared first so that
// the caller's self holds.
void CallMember(QVObjectBase* holder, const char* name, QVObjectBase* self) {
    // Event methods are optional: a member that is absent or is not a script function is passed
    // over silently.
    RValue* member = QVObjectBase_FindByName(holder, name);
    if (!member || RValue_Kind(*member) != eRValueKind_object || !member->pObj ||
        member->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    auto* function = static_cast<CScriptRef*>(member->pObj);
    RValue_MakeUndefined(&function->m_boundSelf);
    // The change stays on the function object after the call; the former bound self is not put
    // back.
    function->m_boundSelf = RValue_Number(0);
    RValue result = RValue_Unset();
    JS_CallValue(self, &result, member, 0, nullptr);
    RValue_MakeUndefined(&result);
}

// Null means the event has no method, and callers then do nothing. Type 3 with subtype 1 gives
// "event_step_begin", while type 3 with subtype 5 gives null.
const char* EventMethodName(std::int32_t type, std::int32_t subtype) {
    switch (type) {
        case 0: return "event_create";
        case 1: return "event_destroy";
        case 12: return "event_clean_up";
        case 3:
            return subtype == 0 ? "event_step" : subtype == 1 ? "event_step_begin" : subtype == 2 ? "event_step_end"
                                                                                                 : nullptr;
        default: return nullptr;
    }
}

const char* RoomEventMethodName(std::int32_t type, std::int32_t subtype) {
    // Of the events above, only the step events are sent room-wide. Create, destroy and clean-up
    // give null here and go to one instance through SequenceManager_PerformEvent.
    if (type == 3) return EventMethodName(type, subtype);
    if (type == 7 && subtype == 75) return "event_async_system";
    if (type == 7 && subtype == 76) return "event_broadcast_message";
    return nullptr;
}

}  // namespace

namespace {

// A copy of the room's sequence-element ids to walk while event code adds or removes elements.
// The copies are kept per nesting depth and reused, so a steady step allocates nothing.
class CElementIdsCopy {
public:
    explicit CElementIdsCopy(const CRoom* room) {
        // A deque keeps its existing elements in place when one is added at the end. The pointers
        // held by outer copies therefore stay valid when a nested walk grows the pool.
        if (s_depth == s_pool.size()) s_pool.emplace_back();
        m_ids = &s_pool[s_depth++];
        // assign reuses the capacity left by earlier walks at this depth.
        m_ids->assign(room->m_sequenceElementIds.begin(), room->m_sequenceElementIds.end());
    }
    // Copies must end in the reverse order of their creation, which holds as long as they are
    // plain local variables.
    ~CElementIdsCopy() { --s_depth; }
    // A second object for the same entry would lower the depth twice.
    CElementIdsCopy(const CElementIdsCopy&) = delete;
    CElementIdsCopy& operator=(const CElementIdsCopy&) = delete;
    const std::vector<std::int32_t>& Ids() const { return *m_ids; }

private:
    static inline std::deque<std::vector<std::int32_t>> s_pool;  // one copy per depth
    static inline std::size_t s_depth = 0;                        // copies in use
    std::vector<std::int32_t>* m_ids;
};

}  // namespace

// Does not look at m_paused or m_finished, unlike the room-wide version below.
void SequenceManager_PerformEvent(CSequenceInstance* instance, std::int32_t type, std::int32_t subtype) {
    if (!instance) return;
    const char* name = EventMethodName(type, subtype);
    CSequence* sequence = GetSequence(instance->m_sequence);
    if (name && sequence) CallMember(sequence, name, instance);
}

void SequenceManager_PerformRoomEvent(CRoom* room, std::int32_t type, std::int32_t subtype) {
    const char* name = RoomEventMethodName(type, subtype);
    if (!room || !name) return;
    const CElementIdsCopy copy(room);
    for (const std::int32_t id : copy.Ids()) {
        // Looked up again for each id, because an event method run earlier in this loop may have
        // removed the element. The same goes for the instance below.
        CLayerElementBase* e = CLayerManager::GetElementFromID(room, id);
        if (!e || e->m_type != eLayerElementType_Sequence) continue;
        CSequenceInstance* instance =
            SequenceManager_GetInstance(static_cast<CLayerSequenceElement*>(e)->m_instanceIndex);
        if (!instance || instance->m_paused || instance->m_finished) continue;
        if (CSequence* sequence = GetSequence(instance->m_sequence)) CallMember(sequence, name, instance);
    }
}

// ---- heads --------------------------------------------------------------------------------

float Sequence_PositiveFmod(float x, float m) {
    // With no positive length there is no range to fold into, so x comes back unchanged.
    if (m <= 0) return x;
    // fmod keeps the sign of x, so the length is added and the remainder taken again. For x = -3
    // and m = 10 that is -3, then 7, then 7; for x = 23 it is 3, then 13, then 3.
    return std::fmod(std::fmod(x, m) + m, m);
}

// Brings the head back into the sequence according to its loop mode and may turn the direction
// around. A mode without a case leaves the head where it is, with both flags false.
void Sequence_WrapHead(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped) {
    *finished = false;
    *wrapped = false;
    const float L = sequence->m_length;
    float& h = *head;
    switch (sequence->m_loopmode) {
        case ePlayback_OneShot:
            // A head resting at 0 has finished only when it runs backwards, so a sequence starting
            // forwards does not end at once. With a length of 60, a head at 61 moving forwards is
            // set to 60 and finishes.
            if (h <= 0) {
                h = 0;
                *finished = *direction < 0;
            } else if (h >= L) {
                h = L;
                *finished = *direction > 0;
            }
            *wrapped = *finished;
            break;
        case ePlayback_Loop:
            // A sequence without length has nothing to wrap into.
            if (L <= 0) break;
            // The valid range leaves out the length itself. With a length of 60, 63 becomes 3, -2
            // becomes 58 and 60 becomes 0.
            if (h < 0 || h >= L) {
                h = Sequence_PositiveFmod(h, L);
                *wrapped = true;
            }
            break;
        case ePlayback_PingPong: {
            if (L <= 0 || (h >= 0 && h < L)) break;
            // Passing the start is a reflection: -4 becomes 4 and, after no whole length, runs
            // forwards.
            if (h < 0) h = -h;
            const float d = Sequence_PositiveFmod(h, L);
            // Counts the whole lengths passed; an odd count means the head is on a backward leg.
            // With a length of 60, 65 gives n = 1 and d = 5, so the head lands on 55 going back.
            // 125 gives n = 2 and d = 5, so it lands on 5 going forward.
            const auto n = static_cast<std::int64_t>(h / L);
            if (n % 2 != 0) {
                h = L - d;
                *direction = -1;
            } else {
                h = d;
                *direction = 1;
            }
            *wrapped = true;
            break;
        }
        default: break;
    }
}

// ---- transforms ---------------------------------------------------------------------------

void Sequence_ApplyTransform(float m[16], float x, float y, float xscale, float yscale, float angle, float xorigin,
                             float yorigin) {
    // At angle 0, with both scales 2, origin (10, 5) and position (100, 50), the translation
    // becomes (80, 40). The origin point then lands at 10 * 2 + 80 = 100 and 5 * 2 + 40 = 50,
    // which is the position asked for.
    SMatrix44 l{}, r{}, t{}, out{};
    Matrix_BuildRotationZ(&r, angle);
    // T(-origin) x S x Rz x T(x, y), written out: scale and rotate the origin-moved point.
    for (int c = 0; c < 4; ++c) {
        l.m[c] = r.m[c] * xscale;
        l.m[4 + c] = r.m[4 + c] * yscale;
        l.m[8 + c] = r.m[8 + c];
        l.m[12 + c] = r.m[12 + c] - xorigin * l.m[c] - yorigin * l.m[4 + c];
    }
    l.m[12] += x;
    l.m[13] += y;
    // The array is both input and output, so the product is built from a copy and written back at
    // the end.
    std::memcpy(t.m, m, sizeof t.m);
    Matrix_Multiply(&out, t, l);
    std::memcpy(m, out.m, sizeof out.m);
}

// ---- evaluation ---------------------------------------------------------------------------

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Tests a range of the enum, so the parameter kinds must stay contiguous between these two values.
bool IsParameterTrack(std::int32_t type) { return type >= eTrack_Real && type <= eTrack_String; }

// Compares by address. StepInstance uses this to avoid spawning for a sequence that is already
// being worked on.
bool OnTrackStack(const void* object) {
    for (std::int32_t i = 0; i < g_TrackStack.count; ++i)
        if (g_TrackStack.entries[static_cast<std::size_t>(i)] == object) return true;
    return false;
}

// Combines what the parent node set into the node.
void Inherit(TrackEvalNode* node, const TrackEvalNode* parent) {
    // Each parameter has one bit. Set on both sides, the values are combined; set only by the
    // parent, its value is taken over; set by neither, nothing changes. Set only by the node, the
    // value is still combined, so unset parent fields must hold neutral values.
    const std::int32_t mine = node->m_setValues, theirs = parent->m_setValues;
    auto bit = [](int param) { return 1 << param; };
    if ((mine | theirs) & bit(10)) {
        for (int c = 0; c < 4; ++c)
            node->m_colorMultiply[c] =
                mine & bit(10) ? node->m_colorMultiply[c] * parent->m_colorMultiply[c] : parent->m_colorMultiply[c];
    }
    if ((mine | theirs) & bit(9)) {
        for (int c = 0; c < 4; ++c)
            node->m_colorAdd[c] = mine & bit(9) ? node->m_colorAdd[c] + parent->m_colorAdd[c] : parent->m_colorAdd[c];
    }
    auto product = [&](int param, float& value, float from) {
        if (!((mine | theirs) & bit(param))) return;
        value = mine & bit(param) ? value * from : from;
    };
    product(5, node->m_gain, parent->m_gain);
    product(6, node->m_pitch, parent->m_pitch);
    product(7, node->m_falloff, parent->m_falloff);
    product(17, node->m_imageSpeed, parent->m_imageSpeed);
    // Frame indices add up where the factors above multiply: 2 in the node and 3 in the parent
    // give 5.
    if ((mine | theirs) & bit(18))
        node->m_imageIndex = mine & bit(18) ? node->m_imageIndex + parent->m_imageIndex : parent->m_imageIndex;
    // Stored last, since the tests above use the bits from before the merge. Children of this node
    // then see the inherited parameters as set.
    node->m_setValues = mine | theirs;
}

}  // namespace

// Walks sibling tracks and recurses into their subtracks. The cursor points at the link where the
// next node belongs, so nodes from earlier steps are reused by position and new ones are made only
// at the end of the chain. The holder is the object containing that link: the parent or the
// instance at first, the previous sibling afterwards.
void SequenceInstance_EvaluateTracks(CSequenceInstance* instance, CSequence* sequence, TrackEvalNode** cursor,
                                     TrackEvalNode* parent, const float world[16], CSequenceBaseTrack* parentTrack,
                                     CSequenceBaseTrack* first, float head, float previous, float direction,
                                     bool force) {
    QVObjectBase* holder = parent ? static_cast<QVObjectBase*>(parent) : static_cast<QVObjectBase*>(instance);
    for (CSequenceBaseTrack* t = first; t; t = t->m_next) {
        // A skipped track takes no node, and its subtracks are not visited either.
        if (IsParameterTrack(t->m_type) || t->HasTag(eTag_Disable)) continue;
        TrackStack_Push(t);
        TrackEvalNode* node = *cursor;
        if (!node) {
            node = new TrackEvalNode(parent);
            // The barrier names the holder because its link is the one that starts to refer to the
            // new node.
            GC_WriteBarrier(holder, node);
            *cursor = node;
        }
        node->m_track = t;
        // While the head stands still, the node keeps its values, unless the caller forces a new
        // evaluation.
        const bool reevaluate = force || node->m_lastPosition != head;
        if (reevaluate) {
            // Clears the bits the parent has set, except those in its m_valueMask. If bits 5 and 6
            // are set and the mask holds only 5, just bit 6 is cleared. At the top level all bits
            // stay on.
            const std::int32_t inherited = parent ? (~parent->m_setValues | parent->m_valueMask) : -1;
            SequenceTrack_EvaluateParameters(t, head, sequence->m_length, node, inherited);
            node->m_lastPosition = head;
        }
        // Runs before the matrix is built, so changes made here to the node's position, scale or
        // origin are taken up. Sequence tracks are called a second time below, with the flag true,
        // once the world matrix is known.
        if (t->m_type == eTrack_Graphic)
            SequenceTrack_EvaluateGraphic(instance, sequence, t, node, direction, previous, head);
        else if (t->m_type == eTrack_Sequence)
            SequenceTrack_EvaluateSequence(instance, sequence, node, world, t, head, previous, direction, false, force);
        if (reevaluate) {
            // The transform is multiplied onto what the matrix holds, so it has to start from
            // identity each time.
            std::memcpy(node->m_matrix, kIdentity, sizeof kIdentity);
            Sequence_ApplyTransform(node->m_matrix, node->m_posx, node->m_posy, node->m_scalex, node->m_scaley,
                                    node->m_rotation, node->m_xorigin, node->m_yorigin);
            if (parent) {
                // The parent's matrix moves its own origin point onto its position. Adding that
                // origin places the child relative to that point: with a parent origin of (8, 8),
                // a child at (0, 0) lands on the parent's position. Bit 1 in the parent track's
                // traits turns this off.
                if (!(parentTrack && (parentTrack->m_traits & 1))) {
                    node->m_matrix[12] += parent->m_xorigin;
                    node->m_matrix[13] += parent->m_yorigin;
                }
                // Combines in place, so it may follow only a fresh evaluation; run twice on the
                // same values, it would apply the parent twice.
                Inherit(node, parent);
            }
        }
        // Computed even when the node was not evaluated again, because the element may have moved
        // while the head stood still.
        SMatrix44 nodeWorld{}, a{}, b{};
        std::memcpy(a.m, node->m_matrix, sizeof a.m);
        std::memcpy(b.m, world, sizeof b.m);
        Matrix_Multiply(&nodeWorld, a, b);
        switch (t->m_type) {
            case eTrack_Audio:
                SequenceTrack_EvaluateAudio(instance, sequence, node, nodeWorld.m, t, head, previous, direction);
                break;
            case eTrack_Sequence:
                SequenceTrack_EvaluateSequence(instance, sequence, node, nodeWorld.m, t, head, previous, direction, true,
                                               force);
                break;
            case eTrack_Instance: SequenceTrack_EvaluateInstance(instance, sequence, node, nodeWorld.m, t, head); break;
            default: break;
        }
        // The force argument is this node's own reevaluate flag. Children have the parent's values
        // merged into theirs, so they must be redone whenever the parent is.
        if (t->m_subTracks.first)
            SequenceInstance_EvaluateTracks(instance, sequence, &node->m_firstChild, node, nodeWorld.m, t,
                                            t->m_subTracks.first, head, previous, direction, reevaluate);
        // Each push in this loop needs its pop, so nothing between the two may continue or return.
        TrackStack_Pop();
        cursor = &node->m_next;
        holder = node;
    }
}

// ---- key queues ---------------------------------------------------------------------------

namespace {

// Queues the keys of `store` a head crossed moving from `previous` to `now`.
void QueueCrossed(const CSequence* sequence, const CKeyFrameStore* store, double gameSpeed, float speedScale,
                  float direction, float previous, float now, bool wrapped, std::vector<SSequenceQueueEntry>& queue,
                  const SSequenceQueueEntry& like) {
    if (!store || store->m_count == 0) return;
    double step = sequence->m_playbackSpeed;
    // Speed type 0 is divided by the game speed: 30 at a game speed of 60 is 0.5 per step. A game
    // speed of zero gives no step instead of a division by zero.
    if (sequence->m_playbackSpeedType == 0) step = gameSpeed != 0 ? step / gameSpeed : 0;
    if (speedScale != 0) step *= speedScale;
    float D = direction;
    // Keeps the step positive and puts the sign into the direction. A speed of 1 with a scale of
    // -2 and direction 1 becomes a step of 2 with direction -1.
    if (step < 0) D = -D, step = -step;
    std::int32_t firsts[2], lasts[2];
    const float inverse = step != 0 ? static_cast<float>(1.0 / step) : 0.0f;
    if (!KeyFrameStore_FindCrossedKeyframes(store, sequence->m_loopmode, inverse, sequence->m_length, previous, now, D,
                                            true, wrapped, firsts, lasts))
        return;
    for (int pair = 0; pair < 2; ++pair) {
        // A negative first index marks a pair that is not in use.
        if (firsts[pair] < 0) continue;
        // Keys are queued in the order of the range, which may run down: first 5 and last 3 queue
        // 5, 4, 3.
        const std::int32_t dir = lasts[pair] >= firsts[pair] ? 1 : -1;
        for (std::int32_t k = firsts[pair];; k += dir) {
            SSequenceQueueEntry e = like;
            e.keyframe = store->m_keyframes[k];
            queue.push_back(e);
            // Tested after the push, so the last key is included and a range of a single key
            // works.
            if (k == lasts[pair]) break;
        }
    }
}

}  // namespace

// Reads the previous and current head and the wrapped flag from the instance, so it must run after
// StepInstance has updated all three. Entries carry the element id, which handlers later receive
// as "element_id".
void SequenceInstance_QueueMessageEvents(CSequenceInstance* instance, CSequence* sequence, std::int32_t elementId,
                                         double gameSpeed) {
    SSequenceQueueEntry like;
    like.elementId = elementId;
    QueueCrossed(sequence, sequence->m_messageEventKeyframes, gameSpeed, instance->m_speedScale,
                 instance->m_headDirection, instance->m_lastHeadPosition, instance->m_headPosition,
                 instance->m_wrapped, g_SequenceQueues.messages, like);
}

void SequenceInstance_QueueMomentEvents(CSequenceInstance* instance, CSequence* sequence, double gameSpeed) {
    SSequenceQueueEntry like;
    // Moments carry the instance itself, because it becomes self for the key's code.
    like.instance = instance;
    QueueCrossed(sequence, sequence->m_momentKeyframes, gameSpeed, instance->m_speedScale, instance->m_headDirection,
                 instance->m_lastHeadPosition, instance->m_headPosition, instance->m_wrapped,
                 g_SequenceQueues.moments, like);
}

// Serves heads that are not kept in a sequence instance, so the caller passes the positions and
// direction.
void Sequence_HandleMessageEvents(CSequence* sequence, std::int32_t id, double gameSpeed, float speedFactor,
                                  float direction, float previous, float now) {
    if (!sequence) return;
    SSequenceQueueEntry like;
    like.elementId = id;
    QueueCrossed(sequence, sequence->m_messageEventKeyframes, gameSpeed, speedFactor, direction, previous, now, false,
                 g_SequenceQueues.spriteMessages, like);
}

// ---- the per-step update ------------------------------------------------------------------

namespace {

// The element's root transform; identity when nothing moves it.
void RootTransform(const CSequence* s, const CLayerSequenceElement* e, float out[16]) {
    std::memcpy(out, kIdentity, sizeof kIdentity);
    const CLayer* layer = e->m_layer;
    // An element without a layer counts as having no layer offset.
    const float lx = layer ? layer->m_xoffset : 0, ly = layer ? layer->m_yoffset : 0;
    if (s->m_xorigin == 0 && s->m_yorigin == 0 && e->m_x == 0 && e->m_y == 0 && e->m_angle == 0 &&
        e->m_xscale == 1 && e->m_yscale == 1 && lx == 0 && ly == 0)
        return;
    Sequence_ApplyTransform(out, e->m_x + lx, e->m_y + ly, e->m_xscale, e->m_yscale, e->m_angle, s->m_xorigin,
                            s->m_yorigin);
}

void StepInstance(CRoom* room, CLayerSequenceElement* e, CSequenceInstance* instance, double rate) {
    // A paused instance still gets its first step, so that it is set up and evaluated once. A
    // change flag on the element lets even a paused or finished instance through.
    if (!(e->m_changedFlags != 0 || ((!instance->m_paused || !instance->m_started) && !instance->m_finished))) return;
    instance->m_wrapped = false;
    instance->m_elementId = e->m_id;
    CSequence* sequence = GetSequence(instance->m_sequence);
    // Placed instances are made on the first update; a creation that failed, or one an override
    // asked for, is tried again at every later one.
    if (sequence && !OnTrackStack(sequence)) {
        // Marks the sequence as in progress while objects are spawned, so code reached from there
        // finds it through OnTrackStack and does not spawn for it again.
        TrackStack_Push(sequence);
        SequenceInstance_SpawnTrackInstances(instance, sequence->m_tracks.last, -1, -1,
                                             e->m_layer ? e->m_layer->m_id : -1);
        // Emitters, unlike placed objects, are created only on the first step.
        if (!instance->m_started) SequenceInstance_CreateAudioEmitters(instance, sequence->m_tracks.last);
        TrackStack_Pop();
    }
    instance->m_started = true;
    if (!sequence) return;
    TrackStack_Push(sequence);
    // Taken before the head moves: it is the start of the span searched for crossed keys.
    instance->m_lastHeadPosition = instance->m_headPosition;
    const bool moving = !instance->m_paused && !instance->m_finished;
    if (moving) {
        double speed = sequence->m_playbackSpeed;
        if (sequence->m_playbackSpeedType == 0) speed = rate != 0 ? speed / rate : 0;
        // With speed 30, speed type 0, rate 60, scale 2 and direction -1, the step is 2 * -1 * 0.5
        // = -1.
        instance->m_headPosition += static_cast<float>(instance->m_speedScale * instance->m_headDirection * speed);
    }
    bool finished = false, wrapped = false;
    // Also runs when the head did not move, so a position set from outside is brought into range
    // too.
    Sequence_WrapHead(sequence, &instance->m_headPosition, &instance->m_headDirection, &finished, &wrapped);
    instance->m_wrapped = wrapped;
    float root[16];
    RootTransform(sequence, e, root);
    SequenceInstance_EvaluateTracks(instance, sequence, &instance->m_activeTracks, nullptr, root, nullptr,
                                    sequence->m_tracks.first, instance->m_headPosition, instance->m_lastHeadPosition,
                                    instance->m_headDirection, false);
    // Only a head that moved in this step can have crossed keys.
    if (moving) {
        SequenceInstance_QueueMessageEvents(instance, sequence, e->m_id, rate);
        SequenceInstance_QueueMomentEvents(instance, sequence, rate);
    }
    // Follows the evaluation, so that links and sounds it touched in this step do not outlast the
    // end of the sequence.
    if (finished) {
        SequenceInstance_LinkTrackInstances(instance, false);
        SequenceInstance_StopSounds(instance);
    }
    // Taken from this step's result and not merely set, so an instance whose head was moved back
    // can run again.
    instance->m_finished = finished;
    // Cleared once the step is done, so a change forces a single pass. An element whose sequence
    // was not found returned earlier and keeps its flags.
    e->m_changedFlags = 0;
    TrackStack_Pop();
    (void)room;
}

}  // namespace

void SequenceManager_UpdateRoomInstances(CRoom* room, double gameRate) {
    if (!room) return;
    g_SequenceQueues.gameRate = gameRate;
    // Emptied before the walk, so each update delivers only keys crossed during its own steps or
    // queued while they ran.
    g_SequenceQueues.messages.clear();
    g_SequenceQueues.moments.clear();
    const CElementIdsCopy copy(room);
    for (const std::int32_t id : copy.Ids()) {
        CLayerElementBase* found = CLayerManager::GetElementFromID(room, id);
        if (!found || found->m_type != eLayerElementType_Sequence) continue;
        auto* e = static_cast<CLayerSequenceElement*>(found);
        CSequenceInstance* instance = SequenceManager_GetInstance(e->m_instanceIndex);
        if (instance) StepInstance(room, e, instance, gameRate);
    }
    // Delivery waits until the walk is over; messages go out before moments.
    Sequence_ProcessSequenceMessages();
    Sequence_ProcessMoments();
}

// ---- delivery -----------------------------------------------------------------------------

void Sequence_ProcessMoments() {
    // Moment code may step nothing here, but may queue: walk by index over a stable copy.
    const std::vector<SSequenceQueueEntry> queue = g_SequenceQueues.moments;
    for (const SSequenceQueueEntry& entry : queue) {
        if (!entry.keyframe || !entry.instance) continue;
        // Only the first key of a keyframe is asked for its "event" method.
        if (CTrackKeyBase* key = Keyframe_FirstKey(entry.keyframe)) CallMember(key, "event", entry.instance);
    }
}

namespace {

// Each message of each queued key goes to the room's sequences, then to every object instance
// with a broadcast-message event, with "event_data" naming its map meanwhile.
void DeliverMessages(const std::vector<SSequenceQueueEntry>& queue, const char* eventType) {
    for (const SSequenceQueueEntry& entry : queue) {
        if (!entry.keyframe) continue;
        const CTrackKeyBase* key = Keyframe_FirstKey(entry.keyframe);
        if (!key) continue;
        // Handlers may change the key's messages: take them first.
        const std::vector<std::string> messages(key->m_messages.begin(), key->m_messages.end());
        for (const std::string& message : messages) {
            // The three entries are passed as name, number, text; the null text goes with the
            // numeric element id.
            g_EventData.map = DS_CreateMapFromValues(3, "event_type", 0.0, eventType, "element_id",
                                                     static_cast<double>(entry.elementId), nullptr, "message", 0.0,
                                                     message.c_str());
            // Goes to the room running now, read afresh for each message, as a handler may have
            // changed it.
            SequenceManager_PerformRoomEvent(Run_Room, eEvent_Other, eOther_BroadcastMessage);
            // Every message gets a pass number of its own, so two messages never share one
            // broadcast pass.
            const std::int64_t stamp = g_EventPassCounter++;
            Object_ForEachInstanceWithEvent(eEvent_Other, eOther_BroadcastMessage, stamp, [](CInstance* i) {
                Instance_PerformEvent(i, i, eEvent_Other, eOther_BroadcastMessage);
            });
            // The map lives for one message only, so handlers must copy what they want to keep.
            if (g_EventData.map >= 0) DS_DestroyMap(g_EventData.map);
            g_EventData.map = -1;
        }
    }
}

}  // namespace

void Sequence_ProcessSequenceMessages() {
    // Handlers may add to the queue, so a copy is walked and the loop cannot be upset by its
    // growth.
    const std::vector<SSequenceQueueEntry> queue = g_SequenceQueues.messages;
    DeliverMessages(queue, "sequence event");
}

void Sequence_ProcessBroadcastMessages() {
    const std::vector<SSequenceQueueEntry> queue = g_SequenceQueues.spriteMessages;
    // Handlers tell the two sources apart by "event_type", which is "sprite event" here and
    // "sequence event" above.
    DeliverMessages(queue, "sprite event");
}

// ---- the layers' side ---------------------------------------------------------------------

namespace {

// The layer side keeps only the returned id. Objects and emitters are not made here but on the
// first step.
std::int32_t CreateForElement(std::int32_t sequence, float headPosition, float speedScale) {
    CSequenceInstance* instance = SequenceManager_CreateInstance();
    instance->m_sequence = sequence;
    instance->m_headPosition = headPosition;
    instance->m_speedScale = speedScale;
    return instance->m_id;
}

// An id that names no instance gives null, which SequenceManager_PerformEvent ignores; destruction
// below relies on the same rule.
void EventForElement(std::int32_t id, std::int32_t type, std::int32_t subtype) {
    SequenceManager_PerformEvent(SequenceManager_GetInstance(id), type, subtype);
}

void DestroyForElement(std::int32_t id) { SequenceManager_DestroyInstance(SequenceManager_GetInstance(id)); }

// Returns the number of frame keys and fills the two outputs only for a valid key, so a key of -1
// asks for the count alone. Without a sequence of its own the sprite gives 0. A sprite's sequence
// must have at least one track, since the first one is used untested.
std::int32_t SpriteFrames(std::int32_t sprite, std::int32_t key, float* position, float* length) {
    CSequence* own = Sequence_OfSprite(sprite);
    const CKeyFrameStore* store = own ? own->m_tracks.first->GetKeyframeStore() : nullptr;
    if (!store) return 0;
    if (key >= 0 && key < store->m_count) {
        *position = store->m_keyframes[key]->m_position;
        *length = store->m_keyframes[key]->m_length;
    }
    return store->m_count;
}

}  // namespace

namespace {

// A sprite element whose sprite's frames its own sequence times: the element keeps that
// sequence's head.
bool StepSpriteElement(CLayerSpriteElement* e, double rate) {
    CSequence* own = Sequence_OfSprite(e->m_spriteIndex);
    const CSprite* sprite = own ? Sprite_Data(e->m_spriteIndex) : nullptr;
    // False tells the caller that no sequence times this sprite and that nothing was changed.
    if (!sprite) return false;
    // Speed type 1 counts per step; otherwise the speed is divided by the rate. Speed 15 at rate
    // 60, with direction 1 and image speed 2, moves the head by 0.5.
    const double per = sprite->m_playbackSpeedType == 1 ? 1.0 : rate;
    const float previous = e->m_sequencePos;
    if (per != 0)
        e->m_sequencePos = static_cast<float>(e->m_sequencePos + sprite->m_playbackSpeed / per * e->m_sequenceDir *
                                                                     e->m_imageSpeed);
    bool finished = false, wrapped = false;
    // May also reverse m_sequenceDir, which the element keeps for its next step.
    Sequence_WrapHead(own, &e->m_sequencePos, &e->m_sequenceDir, &finished, &wrapped);
    const CKeyFrameStore* frames = own->m_tracks.first->GetKeyframeStore();
    if (frames && frames->m_count > 0) {
        // The frame comes from the key under the wrapped head, so this must follow the wrap. Where
        // no key is found, the image index becomes -1.
        const std::int32_t k = KeyFrameStore_FindKeyAt(frames, e->m_sequencePos, own->m_length);
        const CTrackKeyBase* key = k >= 0 ? Keyframe_FirstKey(frames->m_keyframes[k]) : nullptr;
        e->m_imageIndex = key ? static_cast<float>(key->m_imageIndex) : -1.0f;
    }
    Sequence_HandleMessageEvents(own, e->m_id, rate, own->m_playbackSpeed, e->m_sequenceDir, previous,
                                 e->m_sequencePos);
    return true;
}

}  // namespace

// The layer manager calls this code only through these pointers, so they must be set before layers
// create or step sequence elements. That also lets most of the targets stay private to the source.
void Sequence_InstallLayerHooks() {
    SLayerSequenceHooks& h = g_LayerManager.sequences;
    h.create = CreateForElement;
    h.performEvent = EventForElement;
    h.destroy = DestroyForElement;
    h.spriteFrames = SpriteFrames;
    h.performRoomEvent = SequenceManager_PerformRoomEvent;
    h.stepSpriteElement = StepSpriteElement;
    h.draw = SequenceElement_Draw;
}
