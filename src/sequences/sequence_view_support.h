// Pieces the script views of sequence objects share: the initialisers that give each native
// object its class and shared prototype, object lists as arrays and back, and the list setters
// more than one class reaches.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/array.h"
#include "zarnith/value/object.h"

// One initialiser per script class: the class name and its shared prototype of Property
// objects. A second call with another class replaces the first view.
void SequenceTrack_InitObject(CSequenceBaseTrack* track);
void SequenceClipMaskTrack_InitObject(CSequenceBaseTrack* track);
void SequenceRealTrack_InitObject(CSequenceBaseTrack* track);
void SequenceColourTrack_InitObject(CSequenceBaseTrack* track);
void SequenceKeyframeStore_InitObject(CKeyFrameStore* store);
void SequenceKeyframe_InitObject(Keyframe* keyframe);
void SequenceEvalNode_InitObject(TrackEvalNode* node);

// An int32 value (the few properties that read as such rather than as reals).
void SequenceView_Int32(RValue* result, std::int32_t value);
// The object, or the real -1 for none.
void SequenceView_ObjectOrMinusOne(RValue* result, QVObjectBase* object);
// A new array of the reals, in order.
void SequenceView_RealArray(RValue* result, const double* values, std::int32_t count);
// The array value's elements converted to reals when it holds exactly `count` of them, else
// false (the conversions raise for elements that are no numbers, before anything is kept).
bool SequenceView_Reals(const RValue* value, std::int32_t count, double* out);
// A new array of the objects, in order.
void SequenceView_ObjectArray(RValue* result, const std::vector<QVObjectBase*>& objects);
// A list property read: with no index a new array of the objects, else the one element
// ("trying to access index %d from an array with %d elements" when out of range).
void SequenceView_ReadList(RValue* result, const std::vector<QVObjectBase*>& objects, std::int32_t index);
// The objects of an array value, all of `kind`; false with `bad` the first index of another.
bool SequenceView_ObjectsOfKind(const RefDynamicArrayOfRValue* array, std::int32_t kind,
                                std::vector<QVObjectBase*>& out, std::int32_t& bad);
// The array a whole-list setter of `property` was given, or null when nothing is to change:
// an element index is refused, a value that is not an array ignored, and an array that claims
// elements without storage refused (with "Invalid array passed to %s property" when
// `reportInvalid`).
const RefDynamicArrayOfRValue* SequenceView_ListArgument(RValue** args, const char* property, bool reportInvalid);
// The tracks of a "tracks" setter's value, each at most once; false (after its error) when the
// list is to stay as it is.
bool SequenceView_TrackList(RValue** args, std::vector<CSequenceBaseTrack*>& out);

// The store's keyframe list read as a property (whole or one element) and replaced whole (the
// store's own "keyframes", a track's and a sequence's two stores). An element index is refused
// first; a holder without store (null) raises `missingStore`.
void KeyframeStore_ReadKeyframes(const CKeyFrameStore* store, RValue* result, std::int32_t index);
void KeyframeStore_WriteKeyframes(CKeyFrameStore* store, RValue** args, const char* missingStore);
