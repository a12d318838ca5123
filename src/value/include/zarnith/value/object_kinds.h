// The kind tag of every script object. Values are persisted in saved state and compared by
// native code, so the numbering is fixed.
#pragma once

enum OBJECT_KIND : int {
    OBJECT_KIND_STRUCT = 0,  // plain struct, global object, locals, static structs
    OBJECT_KIND_INSTANCE = 1,
    OBJECT_KIND_ACCESSOR = 2,  // getter in slot 0, setter in slot 1
    OBJECT_KIND_SCRIPTREF = 3,
    OBJECT_KIND_PROPERTY = 4,  // self in slot 0, native getter in slot 1, native setter in slot 2
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_CONTAINER = 7,  // object containers and every collector proxy
    OBJECT_KIND_SEQUENCE = 8,
    OBJECT_KIND_SEQUENCEINSTANCE = 9,
    OBJECT_KIND_SEQUENCETRACK = 10,
    OBJECT_KIND_ANIMCURVE = 11,
    OBJECT_KIND_ANIMCURVECHANNEL = 12,
    OBJECT_KIND_ANIMCURVEPOINT = 13,
    OBJECT_KIND_KEYFRAMESTORE = 14,
    OBJECT_KIND_KEYFRAME = 15,
    OBJECT_KIND_TRACKKEY = 16,
    OBJECT_KIND_TRACKEVALNODE = 18,
    OBJECT_KIND_NINESLICE = 20,
    OBJECT_KIND_FILTERHOST = 21,
    OBJECT_KIND_EFFECTINSTANCE = 22,
    OBJECT_KIND_SKELETONSKIN = 23,
    OBJECT_KIND_MAX = 24,
};
