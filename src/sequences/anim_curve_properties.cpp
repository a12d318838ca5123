// The script views of curves, channels and points: "AnimationCurve", "AnimationCurveChannel"
// and "CurvePoint". The list setters take arrays whole; an old element is never deleted here,
// as a script may still hold it (the collector frees what nothing reaches).
#include <iterator>
#include <vector>

#include "sequence_view_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/native_property_args.h"

namespace {

// The prototypes the three classes share (made with the first object of each, rooted).
struct SCurvePrototypes {
    // Each constructor passes the address of its class's slot to SetupNativePrototype, so all
    // objects of the class share what is stored there.
    QVObjectBase* curve = nullptr;    // "AnimationCurvePrototype"
    QVObjectBase* channel = nullptr;  // "AnimationCurveChannelPrototype"
    QVObjectBase* point = nullptr;    // "CurvePointPrototype"
};
SCurvePrototypes g_curvePrototypes;

// The cast checks nothing: a function that uses Self<T> may stand only in the property table of T.
template <typename T>
T* Self(CInstance* self) {
    return static_cast<T*>(AsObject(self));
}

// For properties that hold a single value. On true the callers return at once, leaving the result
// or the field untouched. Getters and setters are told apart because each has its own helper to
// find the index in args.
bool RefuseGetterIndex(RValue** args) { return NativeProperty_RefuseIndex(NativeGetterIndex(args)); }
bool RefuseSetterIndex(RValue** args) { return NativeProperty_RefuseIndex(NativeSetterIndex(args)); }

// A list property read whole (a new array) or one element of it.
template <typename T>
void GetList(RValue* result, const std::vector<T*>& list, RValue** args) {
    const std::int32_t index = NativeGetterIndex(args);
    if (index == ARRAY_INDEX_NONE) {
        SequenceView_ObjectArray(result, std::vector<QVObjectBase*>(list.begin(), list.end()));
        return;
    }
    const auto count = static_cast<std::int32_t>(list.size());
    // For 3 elements the indices 0 to 2 pass and 3 raises the error; an empty list refuses every
    // index.
    if (index < 0 || index >= count) {
        Error_Raise("Trying to access entry %d in an array with %d elements", index, count);
        return;
    }
    SetObject(*result, list[static_cast<std::size_t>(index)]);
}

// The objects of a list setter's value; false when the list is to stay as it is (after an
// error where the value is refused).
template <typename T>
bool NewList(RValue** args, std::int32_t kind, const char* property, const char* entryError,
             std::vector<T*>& out) {
    const RefDynamicArrayOfRValue* array = SequenceView_ListArgument(args, property, true);
    if (!array) return false;
    // The objects are gathered in a list of their own, so one bad entry refuses the whole array
    // and leaves `out` as it was.
    std::vector<QVObjectBase*> objects;
    std::int32_t bad = 0;
    if (!SequenceView_ObjectsOfKind(array, kind, objects, bad)) {
        Error_Raise(entryError, bad);
        return false;
    }
    out.clear();
    // The cast rests on the kind check above, so `kind` must be the one that T's constructor
    // stores in m_kind.
    for (QVObjectBase* object : objects) out.push_back(static_cast<T*>(object));
    return true;
}

// ---- AnimationCurve -----------------------------------------------------------------------

void CurveGetName(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGetterIndex(args)) return;
    SetText(*result, Self<CAnimCurve>(self)->m_name);
}

void CurveSetName(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSetterIndex(args)) return;
    auto* curve = Self<CAnimCurve>(self);
    CTrackKeyBase::SetText(curve->m_name, Arg_GetString(args[0], 0));
    // The answer is dropped, so only the effects of the call count; it is made with the stamp the
    // curve has before MarkChanged.
    curve->HasChangedSince(curve->m_stamp);
    curve->MarkChanged();
}

void CurveGetChannels(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    GetList(result, Self<CAnimCurve>(self)->m_channels, args);
}

void CurveSetChannels(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    auto* curve = Self<CAnimCurve>(self);
    std::vector<CAnimCurveChannel*> channels;
    if (!NewList(args, OBJECT_KIND_ANIMCURVECHANNEL, "channels",
                 "Entry %d in array passed to channels property is not an animation curve channel", channels))
        return;
    curve->m_channels = std::move(channels);
    // The collector has to be told of each reference the curve gains, or it could miss a channel
    // reachable only from here. The loop walks m_channels because the local list has been moved
    // from.
    for (CAnimCurveChannel* channel : curve->m_channels) GC_WriteBarrier(curve, channel);
    curve->HasChangedSince(curve->m_stamp);
    curve->MarkChanged();
}

constexpr SNativeProperty kCurveProperties[] = {
    {"name", CurveGetName, CurveSetName},
    {"channels", CurveGetChannels, CurveSetChannels},
};

// ---- AnimationCurveChannel ----------------------------------------------------------------

void ChannelGetName(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGetterIndex(args)) return;
    SetText(*result, Self<CAnimCurveChannel>(self)->m_name);
}

void ChannelSetName(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSetterIndex(args)) return;
    auto* channel = Self<CAnimCurveChannel>(self);
    CTrackKeyBase::SetText(channel->m_name, Arg_GetString(args[0], 0));
    // The name does not affect the samples, but the new stamp would hide a pending point change.
    // With the channel at stamp 5 and a point at 7, a rename stamped 8 makes the point look old,
    // so the samples are brought up to date before MarkChanged.
    if (channel->NeedsRebuild()) channel->BuildSamples();
    channel->MarkChanged();
}

// The member pointer is a template argument, so one getter and one setter serve both integer
// fields.
template <std::int32_t CAnimCurveChannel::*Field>
void ChannelGetInt(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGetterIndex(args)) return;
    SetNumber(*result, Self<CAnimCurveChannel>(self)->*Field);
}

// "type" and "iterations": stored unchecked (an unknown type samples as linear); the samples
// follow at the next evaluation.
template <std::int32_t CAnimCurveChannel::*Field>
void ChannelSetInt(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSetterIndex(args)) return;
    auto* channel = Self<CAnimCurveChannel>(self);
    // The value decides how many samples a smooth channel gets: 3 points with 4 iterations make 2
    // * 4 + 1 = 9 for Catmull-Rom and 2 * 8 + 1 = 17 for Bezier. At 0 or less only the last point
    // is sampled, and the channel has that value everywhere.
    channel->*Field = RValue_ToInt32(args[0]);
    channel->ClearSamples();
    channel->MarkChanged();
}

void ChannelGetPoints(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    GetList(result, Self<CAnimCurveChannel>(self)->m_points, args);
}

void ChannelSetPoints(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    auto* channel = Self<CAnimCurveChannel>(self);
    std::vector<CCurvePoint*> points;
    if (!NewList(args, OBJECT_KIND_ANIMCURVEPOINT, "points", "Entry %d in array passed to points property is not a point",
                 points))
        return;
    // The points keep the order of the array. Nothing sorts them by posx, though Evaluate bisects
    // the samples on x.
    channel->m_points = std::move(points);
    for (CCurvePoint* point : channel->m_points) GC_WriteBarrier(channel, point);
    // Stamps alone would not show the change: points last touched at stamp 3 look old to a channel
    // at 9. An empty sample list makes NeedsRebuild answer true regardless.
    channel->ClearSamples();
    channel->MarkChanged();
}

constexpr SNativeProperty kChannelProperties[] = {
    {"name", ChannelGetName, ChannelSetName},
    {"type", ChannelGetInt<&CAnimCurveChannel::m_curveType>, ChannelSetInt<&CAnimCurveChannel::m_curveType>},
    {"iterations", ChannelGetInt<&CAnimCurveChannel::m_iterations>, ChannelSetInt<&CAnimCurveChannel::m_iterations>},
    {"points", ChannelGetPoints, ChannelSetPoints},
};

// ---- CurvePoint ---------------------------------------------------------------------------

template <float CCurvePoint::*Field>
void PointGet(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGetterIndex(args)) return;
    SetNumber(*result, Self<CCurvePoint>(self)->*Field);
}

template <float CCurvePoint::*Field>
void PointSet(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSetterIndex(args)) return;
    auto* point = Self<CCurvePoint>(self);
    // Stored as a 32-bit float, so 0.1 reads back as the nearest such value.
    point->*Field = static_cast<float>(RValue_ToReal(args[0]));
    // A point does not know its channels. Each channel holding it finds the newer stamp in
    // NeedsRebuild at its next evaluation, so a point shared by two channels updates both.
    point->MarkChanged();
}

// Only position and value are open to scripts; the handles that shape a Bezier channel have no
// property here.
constexpr SNativeProperty kPointProperties[] = {
    {"posx", PointGet<&CCurvePoint::m_posx>, PointSet<&CCurvePoint::m_posx>},
    {"value", PointGet<&CCurvePoint::m_value>, PointSet<&CCurvePoint::m_value>},
};

}  // namespace

CCurvePoint::CCurvePoint() {
    // NewList has this kind checked before it casts an array entry to a point.
    m_kind = OBJECT_KIND_ANIMCURVEPOINT;
    SetupNativePrototype(this, &g_curvePrototypes.point, "CurvePoint", "CurvePointPrototype", kPointProperties,
                         static_cast<std::int32_t>(std::size(kPointProperties)));
}

CAnimCurveChannel::CAnimCurveChannel() {
    m_kind = OBJECT_KIND_ANIMCURVECHANNEL;
    SetupNativePrototype(this, &g_curvePrototypes.channel, "AnimationCurveChannel", "AnimationCurveChannelPrototype",
                         kChannelProperties, static_cast<std::int32_t>(std::size(kChannelProperties)));
}

CAnimCurve::CAnimCurve() {
    m_kind = OBJECT_KIND_ANIMCURVE;
    // The count comes from the table itself, so a new row there needs no change here.
    SetupNativePrototype(this, &g_curvePrototypes.curve, "AnimationCurve", "AnimationCurvePrototype", kCurveProperties,
                         static_cast<std::int32_t>(std::size(kCurveProperties)));
}
