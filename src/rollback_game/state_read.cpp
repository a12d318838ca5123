// Reading saved states back: values, objects and their sharing, instance records, and the load
// that applies a state to the current room.
#include <cstring>
#include <unordered_set>

#include "state_codec.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/text_copy.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rollback_game/game_state.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/object.h"
#include "zarnith/value/plain_struct.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/vm/calls.h"

namespace rollback_state {
namespace {

// The smallest value (a kind word) and variable entry (an id and a kind word).
constexpr std::size_t kMinValueBytes = 4;
constexpr std::size_t kMinVariableBytes = 8;
// A curve point (six floats), and the smallest channel (an empty name and three counts).
constexpr std::size_t kPointBytes = 6 * sizeof(float);
// Comes to 13 bytes, so with 100 bytes left CountFits accepts at most 7 channels.
constexpr std::size_t kChannelMinBytes = 1 + 3 * sizeof(std::int32_t);
// Bits that say which run-time structures hold the instance: they stay as they are.
constexpr std::uint32_t kKeptFlags = eInstanceFlag_OnLayer | eInstanceFlag_InCollisionTree |
                                     eInstanceFlag_RelinkQueued | eInstanceFlag_InDeactivatedList;

// Declared ahead because values, objects and variables read one another recursively. The depth
// count in ReadValue is what bounds that recursion.
bool ReadValue(SStateReader& r, CInstance* owner, QVObjectBase* ownerObject, RValue* out);
bool ReadVariable(SStateReader& r, CInstance* owner, QVObjectBase* object);

// The reader ran out of bytes: one error for every truncated or inconsistent state.
bool Truncated() {
    // Raising can return when errors are muted, so the false matters. It also lets callers end
    // with "Ok() || Truncated()".
    Error_Raise("Rollback state ends inside a record (malformed input?).");
    return false;
}

// A count read from the state that must fit the bytes left, each item taking at least
// `itemBytes`.
bool CountFits(SStateReader& r, std::int32_t count, std::size_t itemBytes) {
    if (!r.in.Ok()) return Truncated();
    // Dividing the bytes left avoids the overflow that multiplying the count could cause. With 239
    // bytes left and 24 per item the limit is 9, so a count of 10 is refused before memory is
    // reserved for it.
    if (count < 0 || static_cast<std::size_t>(count) > r.in.Left() / itemBytes) {
        Error_Raise("Rollback state has a count of %d that does not fit its %zu bytes left (malformed input?).", count,
                    r.in.Left());
        return false;
    }
    return true;
}

// What a value from elsewhere may hold: nothing that names code, native records or instances.
bool IsPlainKind(std::uint32_t kind) {
    // Objects pass this test, but ReadObject then accepts nothing except structs for plain data,
    // and ResolveReferences refuses a reference to the owner.
    switch (kind) {
    case eRValueKind_number:
    case eRValueKind_string:
    case eRValueKind_array:
    case eRValueKind_undefined:
    case eRValueKind_object:
    case eRValueKind_int32:
    case eRValueKind_int64:
    case eRValueKind_null:
    case eRValueKind_bool:
        return true;
    default:
        return false;
    }
}

bool NotPlain(std::int32_t kind) {
    Error_Raise("Player preferences hold a value of kind %d that is not plain data (malformed input?).", kind);
    return false;
}

// Returns null for a kind it cannot make, when the raised error is muted. Callers have to handle
// that and still keep the reader in step with the bytes.
QVObjectBase* CreateObjectOfKind(std::int32_t kind, QVObjectBase* owner) {
    QVObjectBase* object = nullptr;
    switch (kind) {
    case OBJECT_KIND_STRUCT:
        object = Object_NewPlainStruct();
        object->m_className = "___struct___";
        break;
    case OBJECT_KIND_ARRAY:
        object = Array_Create();
        break;
    case OBJECT_KIND_ANIMCURVE:
        object = CreateCurve();
        break;
    case OBJECT_KIND_ANIMCURVECHANNEL:
        object = new CAnimCurveChannel();
        break;
    case OBJECT_KIND_ANIMCURVEPOINT:
        object = new CCurvePoint();
        break;
    default:
        Error_Raise("No idea how to create OBJECT_KIND=%d.", kind);
        return nullptr;
    }
    // Tells the collector that owner now refers to the new object. ReadObject and ReadValue do
    // this again for the object they store, which also covers one found through a back reference.
    GC_WriteBarrier(owner, object);
    return object;
}

bool ReadPoint(SStateReader& r, CCurvePoint* p) {
    p->m_posx = r.in.F32();
    p->m_value = r.in.F32();
    for (float& h : p->m_handles) h = r.in.F32();
    // One check after the six reads is enough as long as a failed read leaves the reader failed.
    // The values read until then are discarded by the caller's false.
    return r.in.Ok() || Truncated();
}

// A curve's channels or a channel's points: each made new, held by its owner, read in turn.
template <typename Part, typename SOwner>
bool ReadParts(SStateReader& r, SOwner* owner, std::vector<Part*>& parts, std::int32_t count,
               bool (*read)(SStateReader&, Part*)) {
    // The count must have passed CountFits: a negative one would turn into a huge size in reserve.
    parts.clear();
    parts.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        auto* part = new Part();
        // The part is stored and reported to the collector before it is read, so its owner already
        // holds it while its contents are being filled, and also when reading fails halfway.
        parts.push_back(part);
        GC_WriteBarrier(owner, part);
        if (!read(r, part)) return false;
    }
    return true;
}

bool ReadChannel(SStateReader& r, CAnimCurveChannel* c) {
    const char* name = r.in.Text();
    c->m_curveType = r.in.I32();
    c->m_iterations = r.in.I32();
    const std::int32_t points = r.in.I32();
    // The null name is checked after the fixed fields have been read, but before any of them is
    // used. The old name is freed only once both the name and the count have been accepted.
    if (!name) return Truncated();
    if (!CountFits(r, points, kPointBytes)) return false;
    delete[] c->m_name;
    c->m_name = Text_NewCopy(name);
    return ReadParts(r, c, c->m_points, points, ReadPoint);
}

bool ReadCurve(SStateReader& r, CAnimCurve* curve) {
    const char* name = r.in.Text();
    const std::int32_t channels = r.in.I32();
    const std::int32_t loaded = r.in.I32();
    if (!name) return Truncated();
    if (!CountFits(r, channels, kChannelMinBytes)) return false;
    delete[] curve->m_name;
    curve->m_name = Text_NewCopy(name);
    // The state stores this as a 32-bit word, and a nonzero word counts as loaded.
    curve->m_loaded = loaded != 0;
    return ReadParts(r, curve, curve->m_channels, channels, ReadChannel);
}

// Reads a reference header; *object is the object the value names. True in *noContents for a
// back reference or self.
bool ResolveReferences(SStateReader& r, CInstance* owner, QVObjectBase* ownerObject, std::int32_t kind,
                       QVObjectBase** object, bool* noContents) {
    const std::uint8_t header = r.in.U8();
    if (!r.in.Ok()) return Truncated();
    *object = nullptr;
    *noContents = true;
    switch (header) {
    case kRefFirst: {
        const std::int32_t refId = r.in.I32();
        if (!r.in.Ok()) return Truncated();
        if (kind == OBJECT_KIND_SCRIPTREF) {
            const std::int32_t function = r.in.I32();
            if (!r.in.Ok()) return Truncated();
            // The method is made with the object that holds it as its scope, or with undefined
            // when there is no such object. The bound self stored in the state replaces that
            // further down.
            RValue scope = RValue_Undefined();
            if (ownerObject) {
                scope.pObj = ownerObject;
                scope.kind = eRValueKind_object;
            }
            RValue index = RValue_Number(function);
            RValue made = RValue_Undefined();
            VM_MakeMethod(&made, owner, owner, &scope, &index);
            CScriptRef* method = nullptr;
            if (RValue_Kind(made) == eRValueKind_object && made.pObj && made.pObj->m_kind == OBJECT_KIND_SCRIPTREF)
                method = static_cast<CScriptRef*>(made.pObj);
            *object = method;
            // Registered before the bound self is read, so that a bound self leading back to this
            // method finds it. A method that could not be made is registered as null, and later
            // back references then yield null.
            r.objects[refId] = method;
            const std::int32_t bound = r.in.I32();
            if (!r.in.Ok()) return Truncated();
            // Without a method the bound self is still read, into this local value, because the
            // reader has to get past its bytes. It is released below.
            RValue ignored = RValue_Undefined();
            RValue* target = method ? &method->m_boundSelf : &ignored;
            RValue_MakeUndefined(target);
            if (bound == 1) {
                if (!ReadValue(r, owner, method, target)) return false;
                if (method && RValue_Kind(*target) == eRValueKind_object) GC_WriteBarrier(method, target->pObj);
            } else {
                target->v64 = 0;
                target->kind = eRValueKind_unset;
            }
            RValue_MakeUndefined(&ignored);
        } else {
            *object = CreateObjectOfKind(kind, ownerObject);
            // Registered before its contents are read, which is what lets cycles resolve: a struct
            // with id 3 whose member refers back to 3 finds itself in the table.
            r.objects[refId] = *object;
        }
        *noContents = false;
        return true;
    }
    case kRefBack: {
        const std::int32_t refId = r.in.I32();
        if (!r.in.Ok()) return Truncated();
        auto found = r.objects.find(refId);
        if (found == r.objects.end()) {
            // Muted, the value holds no object.
            Error_Raise("RefID %d has no object (malformed input?).", refId);
            return true;
        }
        *object = found->second;
        // The kind stored at the back reference must match the object found, since callers cast by
        // that kind. A null entry, left by an object that could not be made, passes as null.
        if (*object && (*object)->m_kind != kind) {
            Error_Raise("RefID %d names an object of another kind (malformed input?).", refId);
            return false;
        }
        return true;
    }
    case kRefSelf:
        // Plain data is read without an owning instance, so there is nothing that self could name.
        if (r.plainData) return NotPlain(eRValueKind_object);
        *object = AsObject(owner);
        return true;
    // Contents follow as for a first reference, but no id is read or registered, so no later back
    // reference can name this object.
    case kRefNullArray:
        *object = CreateObjectOfKind(kind, ownerObject);
        *noContents = false;
        return true;
    default:
        Error_Raise("Invalid ReferenceKind %d (malformed input?).", header);
        return false;
    }
}

// The entries are written straight into the object's own slots, in the order of the state, and the
// first failure ends the list.
bool ReadVariableList(SStateReader& r, CInstance* owner, QVObjectBase* object) {
    const std::int32_t count = r.in.I32();
    if (!CountFits(r, count, kMinVariableBytes)) return false;
    for (std::int32_t i = 0; i < count; ++i)
        if (!ReadVariable(r, owner, object)) return false;
    return true;
}

// An object whose contents could not be made (muted errors) still has its bytes read, into a
// stand-in struct that nothing keeps.
QVObjectBase* OrStandIn(QVObjectBase* object, QVObjectBase* owner) {
    return object ? object : CreateObjectOfKind(OBJECT_KIND_STRUCT, owner);
}

// Reads a null flag, then the kind, then either an instance id or a reference header. Contents and
// member variables follow only where the header says so, which means once per shared object.
bool ReadObject(SStateReader& r, CInstance* owner, QVObjectBase* ownerObject, RValue* out) {
    const std::int32_t isNull = r.in.I32();
    if (!r.in.Ok()) return Truncated();
    out->pObj = nullptr;
    if (isNull != 0) return true;
    const std::int32_t kind = r.in.I32();
    if (!r.in.Ok()) return Truncated();
    if (r.plainData && kind != OBJECT_KIND_STRUCT) return NotPlain(eRValueKind_object);
    if (kind == OBJECT_KIND_INSTANCE) {
        const std::int32_t id = r.in.I32();
        const std::int32_t objectIndex = r.in.I32();
        if (!r.in.Ok()) return Truncated();
        // An id of -1 stands for the instance that owns the value being read, so no lookup is
        // needed.
        if (id == -1) {
            out->pObj = AsObject(owner);
            return true;
        }
        CInstance* found = Instance_FindByID(id);
        if (found) {
            out->pObj = AsObject(found);
        } else {
            // The instance may be created again later in the same load. The address of the slot is
            // kept for ResolvePendingInstances, so the slot has to stay where it is until then,
            // and meanwhile it holds a null object.
            r.pending.push_back({out, id, objectIndex});
        }
        return true;
    }
    QVObjectBase* object = nullptr;
    bool noContents = true;
    if (!ResolveReferences(r, owner, ownerObject, kind, &object, &noContents)) return false;
    out->pObj = object;
    if (object) GC_WriteBarrier(ownerObject, object);
    if (noContents) return true;
    // A missing object still has its member list read, to keep the reader in step. The curve kinds
    // fail instead, because their own fields need a real object to go into.
    QVObjectBase* target = OrStandIn(object, ownerObject);
    bool ok = true;
    switch (kind) {
    case OBJECT_KIND_ANIMCURVE:
        ok = object ? ReadCurve(r, static_cast<CAnimCurve*>(object)) : false;
        break;
    case OBJECT_KIND_ANIMCURVECHANNEL:
        ok = object ? ReadChannel(r, static_cast<CAnimCurveChannel*>(object)) : false;
        break;
    case OBJECT_KIND_ANIMCURVEPOINT:
        ok = object ? ReadPoint(r, static_cast<CCurvePoint*>(object)) : false;
        break;
    // A method's own part was already read in ResolveReferences, and a struct has none, so the
    // member list is all that remains for them.
    default:
        break;
    }
    return ok && ReadVariableList(r, owner, target);
}

bool ReadValue(SStateReader& r, CInstance* owner, QVObjectBase* ownerObject, RValue* out) {
    // Tested before the count goes up, so at most kMaxNesting values are open at once. The scope
    // object lowers the count again on each way out, early returns and raised errors included.
    if (r.depth >= kMaxNesting) {
        Error_Raise("Rollback state nests values deeper than %d (malformed input?).", kMaxNesting);
        return false;
    }
    struct SDepthScope {
        int& d;
        explicit SDepthScope(int& depth) : d(depth) { ++d; }
        ~SDepthScope() { --d; }
    } scope(r.depth);

    // Overwrites the old payload without releasing it, so out must hold nothing that needs
    // releasing. That is why callers make it undefined first.
    out->v64 = 0;
    out->flags = 0;
    const std::uint32_t word = r.in.U32();
    if (!r.in.Ok()) return Truncated();
    // The whole word is kept, with its bits outside the kind mask, while the switch looks at the
    // masked kind only.
    out->kind = word;
    if (r.plainData && !IsPlainKind(word & RVALUE_KIND_MASK)) {
        out->kind = eRValueKind_undefined;
        return NotPlain(static_cast<std::int32_t>(word & RVALUE_KIND_MASK));
    }
    switch (word & RVALUE_KIND_MASK) {
    case eRValueKind_number:
    case eRValueKind_bool:
        out->val = r.in.F64();
        break;
    case eRValueKind_string: {
        const char* text = r.in.Text();
        if (!text) return Truncated();
        // The kind is undefined while the string is set, so that the payload just cleared is not
        // taken for an old string. The full word is put back afterwards. A text of the single byte
        // 4 stands for a null string.
        out->kind = eRValueKind_undefined;
        RValue_SetString(out, std::strcmp(text, "\x04") == 0 ? nullptr : text);
        out->kind = word;
        return true;
    }
    case eRValueKind_array: {
        out->pArray = nullptr;
        QVObjectBase* object = nullptr;
        bool noContents = true;
        if (!ResolveReferences(r, owner, ownerObject, OBJECT_KIND_ARRAY, &object, &noContents)) return false;
        // Needed for a reference to self, which yields the owner without a look at the kind. The
        // cast below would otherwise treat an instance as an array.
        if (object && object->m_kind != OBJECT_KIND_ARRAY) {
            // A back reference or self naming something that is not an array.
            Error_Raise("Rollback state names a non-array object as an array (malformed input?).");
            return false;
        }
        auto* array = static_cast<RefDynamicArrayOfRValue*>(object);
        // A newly made array is not counted here, only one found through a back reference: two
        // variables sharing an array add one reference, for the second of them.
        if (array && noContents) array->AddRef();  // one more holder of an array read before
        out->pArray = array;
        if (array) GC_WriteBarrier(ownerObject, array);
        if (noContents) break;
        const std::int32_t length = r.in.I32();
        if (!CountFits(r, length, kMinValueBytes)) return false;
        if (!array) return false;
        // Sized once, before the first element is read, because the element addresses go to
        // ReadValue, which may keep them for pending instances.
        array->SetLength(length);
        for (std::int32_t i = 0; i < length; ++i) {
            RValue_MakeUndefined(&array->m_elements[i]);
            if (!ReadValue(r, owner, array, &array->m_elements[i])) return false;
        }
        break;
    }
    case eRValueKind_ptr:
    case eRValueKind_int64:
        out->v64 = static_cast<std::int64_t>(r.in.U64());
        break;
    case eRValueKind_undefined:
    case eRValueKind_null:
        break;
    case eRValueKind_object:
        return ReadObject(r, owner, ownerObject, out);
    case eRValueKind_int32:
        out->v32 = r.in.I32();
        break;
    case eRValueKind_ref: {
        std::int32_t id = r.in.I32();
        if (!r.in.Ok()) return Truncated();
        // With a mapping, the state holds positions in the id list instead of ids: for the list
        // 100001, 100004 a stored 1 becomes 100004. Readers without a mapping keep the number as
        // it is.
        if (!r.mapping.empty()) {
            const auto n = static_cast<std::int32_t>(r.mapping.size());
            if (id >= 0 && id < n) {
                id = r.mapping[static_cast<std::size_t>(id)];
            } else {
                // Muted, the position is kept as the id.
                Error_Raise("Instance mapping is enabled but we tried to deserialise an out of range index. %d is not in [0, %d].",
                            id, n);
            }
        }
        // The id goes into the low 32 bits under a fixed upper pattern: 100005 gives
        // 0x7FF80000000186A5. A negative id is sign-extended and fills the upper half with ones,
        // but its low 32 bits are still the id.
        out->v64 = static_cast<std::int64_t>(0x7FF8000000000000ull | static_cast<std::uint64_t>(static_cast<std::int64_t>(id)));
        break;
    }
    default:
        out->kind = eRValueKind_undefined;
        Error_Raise("Invalid RValue in deserialisation.");
        return false;
    }
    return r.in.Ok() || Truncated();
}

bool ReadVariable(SStateReader& r, CInstance* owner, QVObjectBase* object) {
    const std::int32_t id = r.in.I32();
    if (!r.in.Ok()) return Truncated();
    RValue* slot = object->GetOrCreateSlot(id);
    // Releases what the slot held before the load, since ReadValue overwrites it without looking.
    RValue_MakeUndefined(slot);
    CGCOwnerScope holder(object);
    return ReadValue(r, owner, object, slot);
}

}  // namespace

// The order of the reads is the record's format, so a field moved here no longer matches states
// written in the old order. The record holds no instance id: callers decide which instance it
// belongs to.
bool ReadInstance(SStateReader& r, CInstance* i, bool applyObjectIndex) {
    CByteReader& in = r.in;
    const std::uint32_t flags = in.U32();
    const std::int32_t objectIndex = in.I32();
    if (!in.Ok()) return Truncated();
    // The saved word supplies all bits except the kept ones, which come from the instance as it is
    // now. If it has left its layer since the save, the saved OnLayer bit does not bring that
    // back.
    i->m_Instflags = (flags & ~kKeptFlags) | (i->m_Instflags & kKeptFlags);
    // Used for newly made instances, while a live one keeps its object index and the stored one is
    // skipped. The second argument is false for copies decoded for a report and for deactivated
    // instances.
    if (applyObjectIndex) i->SetObjectIndex(objectIndex, !r.diagnosis && !(i->m_Instflags & eInstanceFlag_Deactivated));
    i->i_lastImageNumber = -1;
    i->i_spriteindex = in.I32();
    for (float* f : {&i->i_sequencePos, &i->i_lastSequencePos, &i->i_sequenceDir, &i->i_imageindex, &i->i_imagespeed,
                     &i->i_imagescalex, &i->i_imagescaley, &i->i_imageangle, &i->i_imagealpha})
        *f = in.F32();
    i->i_imageblend = in.U32();
    i->i_maskindex = in.I32();
    for (float* f : {&i->i_depth, &i->i_currentdepth, &i->i_x, &i->i_y, &i->i_xstart, &i->i_ystart, &i->i_xprevious,
                     &i->i_yprevious, &i->i_direction, &i->i_speed, &i->i_friction, &i->i_gravitydir, &i->i_gravity,
                     &i->i_hspeed, &i->i_vspeed, &i->i_bbox.left, &i->i_bbox.right, &i->i_bbox.top, &i->i_bbox.bottom})
        *f = in.F32();
    // The persistent state has a word of its own in the record, which overrides the bit taken from
    // the flag word above.
    if (in.I32() != 0)
        i->m_Instflags |= eInstanceFlag_Persistent;
    else
        i->m_Instflags &= ~eInstanceFlag_Persistent;
    for (std::int32_t& t : i->i_timer) t = in.I32();
    const std::int32_t hasPath = in.I32();
    if (!in.Ok()) return Truncated();
    if (hasPath == 1) {
        SInstancePathTimeline* p = i->GetOrCreatePath();
        p->i_pathindex = in.I32();
        i->SetPathPosition(in.F32());
        i->SetPathPositionPrevious(in.F32());
        p->i_pathspeed = in.F32();
        p->i_pathscale = in.F32();
        p->i_pathorientation = in.F32();
        p->i_pathend = in.I32();
        p->i_pathxstart = in.F32();
        p->i_pathystart = in.F32();
        p->i_timelineindex = in.I32();
        p->i_timelineprevposition = in.F32();
        p->i_timelineposition = in.F32();
        p->i_timelinespeed = in.F32();
    }
    i->m_nLayerID = in.I32();
    i->m_nMouseOver = in.I16();
    i->i_lastImageNumber = in.F32();
    // Checked before the variables, so a record cut short in its fixed fields does not go on to
    // create slots.
    if (!in.Ok()) return Truncated();
    return ReadVariableList(r, i, AsObject(i));
}

bool ReadInstanceList(SStateReader& r, std::vector<CInstance*>* out) {
    const std::int32_t count = r.in.I32();
    // A record is far larger than this; the check only keeps a damaged count from reserving.
    if (!CountFits(r, count, 64)) return false;
    for (std::int32_t n = 0; n < count; ++n) {
        auto* instance = new CInstance(0, 0, -1, -1, false);
        // Added to the list before it is read, so DeleteInstanceList also frees an instance whose
        // record broke off. These instances are not added to a room here.
        out->push_back(instance);
        if (!ReadInstance(r, instance, true)) return false;
    }
    return true;
}

void DeleteInstanceList(std::vector<CInstance*>* list) {
    for (CInstance* i : *list) delete i;
    list->clear();
}

bool ReadLooseValue(SStateReader& r, RValue* out) {
    *out = RValue_Undefined();
    return ReadValue(r, nullptr, nullptr, out);
}

}  // namespace rollback_state

using namespace rollback_state;

namespace {

// A saved instance that no longer exists: made again from its record.
bool ResurrectInstance(SStateReader& r, std::int32_t id) {
    CRoom* room = Run_Room;
    auto* instance = new CInstance(0, 0, id, g_ObjectState.count, false);
    // The record is read before the room is checked, and the instance joins the room only once it
    // is complete. Until then this function owns it and deletes it on failure.
    if (!ReadInstance(r, instance, true) || !room) {
        delete instance;
        return false;
    }
    room->AddInstance(instance);
    return true;
}

// Fills the instance objects read before their instance existed.
bool ResolvePendingInstances(SStateReader& r) {
    for (const SPendingInstance& p : r.pending) {
        CInstance* found = Instance_FindByID(p.id);
        if (!found) {
            Error_Raise("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id, p.objectIndex,
                        Object_GetName(p.objectIndex));
            continue;
        }
        // A damaged state may have given the slot another value since: only a waiting one is filled.
        if (RValue_Kind(*p.slot) == eRValueKind_object && !p.slot->pObj) p.slot->pObj = AsObject(found);
    }
    return true;
}

bool LoadInstances(SStateReader& r, const std::int32_t* ids, std::int32_t idCount, std::int64_t loadedFrame) {
    CRoom* room = Run_Room;
    // Set before any record is read, because ReadValue turns stored positions into ids through it.
    r.mapping.assign(ids, ids + idCount);
    std::unordered_set<std::int32_t> saved(r.mapping.begin(), r.mapping.end());
    std::unordered_map<std::int32_t, CInstance*> live;
    live.reserve(r.mapping.size());

    // Collected first and handled afterwards, because destroying an instance while the iterator is
    // running could change the list it walks.
    std::vector<CInstance*> walk;
    SInstanceIterator it;
    it.Init(-3, nullptr, nullptr, false);
    for (CInstance* i = it.Current(); i; it.Next(), i = it.Current())
        if (i->m_Instflags & eInstanceFlag_Managed) walk.push_back(i);
    for (CInstance* i : walk) {
        if (saved.count(i->i_id)) {
            live.emplace(i->i_id, i);
            continue;
        }
        // Made after the saved frame: it goes now, with its Clean Up event only. Only a destroy
        // made in the loaded frame or before it still stands (the frame the game had reached when
        // it rolled back is later than every destroy).
        const bool pending = (i->m_Instflags & eInstanceFlag_RollbackDestroyPending) &&
                             i->m_rollbackDestroyFrame <= loadedFrame;
        // With loadedFrame 12, an instance whose destroy was made in frame 10 is left alone, while
        // one destroyed in frame 15 or not at all is destroyed here. Instances already marked
        // destroyed are skipped.
        if (!pending && !(i->m_Instflags & eInstanceFlag_Destroyed)) Instance_DestroyTarget(i, i, -1, false, true);
    }

    const std::int32_t count = r.in.I32();
    if (!r.in.Ok()) return Truncated();
    // Records and ids are matched by position, the first record with the first id and so on, so
    // unequal counts would apply records to the wrong instances.
    if (count != idCount) {
        Error_Raise("Rollback state holds %d instances but its id list %d (malformed input?).", count, idCount);
        return false;
    }
    for (std::int32_t id : r.mapping) {
        auto found = live.find(id);
        if (found == live.end()) {
            // When this error is muted, the load goes on and makes the instance again. Its record
            // has to be consumed either way, or the next id would get the wrong one.
            Error_Raise("Trying to resurrect an instance which has been deleted!");
            if (!ResurrectInstance(r, id)) return false;
            continue;
        }
        CInstance* instance = found->second;
        if (!ReadInstance(r, instance, false)) return false;
        if (instance->m_nLayerID != -1 && room) {
            CLayer* layer = CLayerManager::GetLayerFromID(room, instance->m_nLayerID);
            const std::int32_t holder = CLayerManager::GetLayerIDOfInstance(room, instance->i_id);
            if (layer && holder != instance->m_nLayerID) {
                // The record has just overwritten this field, so it is set back to the layer that
                // really holds the instance before the move. With 3 in the record and 5 as holder,
                // it becomes 5 and the instance is then added to layer 3.
                instance->m_nLayerID = holder;
                CLayerManager::AddInstanceToLayer(room, layer, instance);
            }
        }
    }
    return ResolvePendingInstances(r);
}

}  // namespace

// Reads the frame, the instances, the input bytes and the random state, in that order. *frame and
// *random are set only when all of it was read, while instances and inputs are written as the
// reading goes along.
bool GameState_Load(const std::uint8_t* blob, std::int32_t length, const std::int32_t* ids, std::int32_t idsBytes,
                    std::uint8_t* inputs, std::int32_t inputBytes, std::uint64_t* frame, SRandomState* random) {
    // ids starts with a count, followed by that many ids, so 16 bytes hold at most 3 of them. The
    // size and the null pointer are tested before ids[0] is looked at.
    if (!blob || length < 0 || idsBytes < 4 || !ids || ids[0] < 0 || ids[0] > (idsBytes - 4) / 4) {
        Error_Raise("Rollback state or its id list is malformed (malformed input?).");
        return false;
    }
    SStateReader r(blob, static_cast<std::size_t>(length));
    const std::uint64_t savedFrame = r.in.U64();
    if (!r.in.Ok()) return Truncated();
    if (!LoadInstances(r, ids + 1, ids[0], static_cast<std::int64_t>(savedFrame))) return false;
    if (inputBytes > 0 && !r.in.Bytes(inputs, static_cast<std::size_t>(inputBytes))) return Truncated();
    SRandomState state;
    if (!r.in.Bytes(&state, sizeof state)) return Truncated();
    *frame = savedFrame;
    *random = state;
    return true;
}

// Reads one value outside a load: there is no owner, no id list and no room change. A length of
// zero or less gives an empty reader, which fails at the kind word.
bool GameState_ReadValue(const std::uint8_t* bytes, std::int32_t length, RValue* out) {
    SStateReader r(bytes, static_cast<std::size_t>(length > 0 ? length : 0));
    return ReadLooseValue(r, out);
}

bool GameState_ReadPlainValue(const std::uint8_t* bytes, std::int32_t length, RValue* out) {
    SStateReader r(bytes, static_cast<std::size_t>(length > 0 ? length : 0));
    // Has to be set before reading starts, since the flag is tested at each value and object on
    // the way down.
    r.plainData = true;
    return ReadLooseValue(r, out);
}
