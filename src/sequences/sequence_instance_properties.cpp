// The "SequenceInstance" script view: a playing sequence read and steered by scripts.
#include <cmath>
#include <iterator>
#include <vector>

#include "sequence_view_support.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/event.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/sequences/sequence_playback.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/native_property_args.h"

namespace {

QVObjectBase* g_instancePrototype = nullptr;  // shared by every instance, rooted

// The cast checks nothing, so these accessors may only be installed on objects that really are
// sequence instances.
CSequenceInstance* Inst(CInstance* self) { return static_cast<CSequenceInstance*>(AsObject(self)); }
// A true result ends the accessor at once, before it touches the instance or the result.
bool RefuseGet(RValue** args) { return NativeProperty_RefuseIndex(NativeGetterIndex(args)); }
bool RefuseSet(RValue** args) { return NativeProperty_RefuseIndex(NativeSetterIndex(args)); }
float Float(const RValue* v) { return static_cast<float>(RValue_ToReal(v)); }

// Yields the sequence object when the stored index resolves, otherwise the bare index. The leading
// :: is needed because this accessor hides the global function of the same name.
void GetSequence(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    const std::int32_t index = Inst(self)->m_sequence;
    if (CSequence* s = ::GetSequence(index))
        SetObject(*result, s);
    else
        SetNumber(*result, index);
}

// Takes either a sequence object or an index. Both forms are checked before anything is stored, so
// a refused value leaves the instance on its old sequence. The head position is not touched.
void SetSequence(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    CSequenceInstance* instance = Inst(self);
    const RValue* value = args[0];
    std::int32_t index = -1;
    if (RValue_Kind(*value) == eRValueKind_object) {
        QVObjectBase* object = value->pObj;
        if (!object) {
            MAIN_CONSOLE("sequence property - invalid sequence specified\n");
            return;
        }
        if (object->m_kind != OBJECT_KIND_SEQUENCE) {
            MAIN_CONSOLE("sequence property - specified object is not a sequence\n");
            return;
        }
        index = static_cast<CSequence*>(object)->m_index;
    } else {
        index = RValue_ToInt32(value);
        if (!::GetSequence(index)) {
            MAIN_CONSOLE("sequence property - specified sequence does not exist\n");
            return;
        }
    }
    instance->m_sequence = index;
    // The instance stores only an index, so the collector is told here which sequence object it
    // now refers to.
    GC_WriteBarrier(instance, ::GetSequence(index));
    MAIN_CONSOLE("setting sequence ID %d!!!\n", RValue_ToInt32(value));
}

void GetHead(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Inst(self)->m_headPosition);
}

void SetHead(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    CSequenceInstance* instance = Inst(self);
    float head = Float(args[0]);
    // Written as a negated test so that NaN also becomes 0. The upper test works the same way:
    // with a length of 60, 75 becomes 60 and -5 becomes 0. If the sequence is not found, only the
    // lower bound applies.
    if (!(head > 0)) head = 0;
    if (const CSequence* s = ::GetSequence(instance->m_sequence))
        if (!(head < s->m_length)) head = s->m_length;
    // Both positions move together, so the jump itself leaves no span between them in which keys
    // could count as crossed.
    instance->m_headPosition = instance->m_lastHeadPosition = head;
}

// The field is a template argument, so one body serves each plain float property in the table
// below.
template <float CSequenceInstance::*Field>
void GetFloat(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Inst(self)->*Field);
}

// Only the sign counts: 3.5 stores 1 and -0.2 stores -1. Zero and NaN fail both tests and keep the
// current direction.
void SetDirection(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    const double d = RValue_ToReal(args[0]);
    if (d > 0) Inst(self)->m_headDirection = 1;
    if (d < 0) Inst(self)->m_headDirection = -1;
}

void SetSpeedScale(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    // Stored without a clamp. The factor goes straight into the head step, so 0 holds the head
    // still and a negative value reverses its travel.
    Inst(self)->m_speedScale = Float(args[0]);
}

void SetVolume(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    const float v = Float(args[0]);
    // Negative values and NaN become 0, and there is no upper limit.
    Inst(self)->m_volume = v > 0 ? v : 0;
}

template <bool CSequenceInstance::*Field>
void GetFlag(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Inst(self)->*Field ? 1 : 0);
}

// Passes the index on to the list reader instead of refusing it as the other getters do. Only the
// top-level chain is collected; nodes below m_firstChild are left out.
void GetActiveTracks(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    std::vector<QVObjectBase*> nodes;
    for (TrackEvalNode* n = Inst(self)->m_activeTracks; n; n = n->m_next) nodes.push_back(n);
    SequenceView_ReadList(result, nodes, NativeGetterIndex(args));
}

bool ShowsInstance(const CLayerElementBase* e, const CSequenceInstance* instance) {
    // The type test must come first, since only a sequence element has the m_instanceIndex that
    // the cast reaches.
    return e && e->m_type == eLayerElementType_Sequence &&
           static_cast<const CLayerSequenceElement*>(e)->m_instanceIndex == instance->m_id;
}

// The element of the current room that shows the instance: the cached id while it still does,
// else the first found walking the layers and their elements (which becomes the cache).
void GetElementId(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    CSequenceInstance* instance = Inst(self);
    // Preset to "not found", so the paths that return without a match need not write a result.
    SetNumber(*result, -1);
    if (!Run_Room) {
        instance->m_elementId = -1;
        return;
    }
    // The cached id is checked again on each read, because the element may have gone or may show
    // another instance by now.
    if (instance->m_elementId != -1 &&
        ShowsInstance(CLayerManager::GetElementFromID(Run_Room, instance->m_elementId), instance)) {
        SetNumber(*result, instance->m_elementId);
        return;
    }
    // Cleared before the search, so that a walk without a match leaves no stale id behind.
    instance->m_elementId = -1;
    for (CLayer* layer = Run_Room->m_pLayerFirst; layer; layer = layer->m_pNext)
        for (CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink)
            if (ShowsInstance(e, instance)) {
                instance->m_elementId = e->m_id;
                SetNumber(*result, e->m_id);
                return;
            }
}

void GetAsyncLoad(CInstance*, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, DS_AsyncLoadMap());
}

// The map belongs to the event being delivered, not to this instance. DeliverMessages sets it for
// one message and then puts it back to -1.
void GetEventData(CInstance*, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, g_EventData.map);
}

// Ties script names to accessors. A null setter means the property has only a getter here.
constexpr SNativeProperty kInstanceProperties[] = {
    {"sequence", GetSequence, SetSequence},
    {"headPosition", GetHead, SetHead},
    {"headDirection", GetFloat<&CSequenceInstance::m_headDirection>, SetDirection},
    {"speedScale", GetFloat<&CSequenceInstance::m_speedScale>, SetSpeedScale},
    {"volume", GetFloat<&CSequenceInstance::m_volume>, SetVolume},
    {"paused", GetFlag<&CSequenceInstance::m_paused>, nullptr},
    {"finished", GetFlag<&CSequenceInstance::m_finished>, nullptr},
    {"activeTracks", GetActiveTracks, nullptr},
    {"elementID", GetElementId, nullptr},
    {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
};

}  // namespace

// Passes the address of the shared prototype pointer, not its value, so the setup can fill it in.
// The row count is taken from the table, so a new property needs only a new row.
void SequenceInstance_InitObject(CSequenceInstance* instance) {
    QVObjectBase::SetupNativePrototype(instance, &g_instancePrototype, "SequenceInstance",
                                       "SequenceInstancePrototype", kInstanceProperties,
                                       static_cast<std::int32_t>(std::size(kInstanceProperties)));
}
