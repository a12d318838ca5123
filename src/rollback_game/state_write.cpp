// Writing saved states: the instance section of the current room and the values inside it.
#include <algorithm>
#include <unordered_map>

#include "state_codec.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/rollback_game/game_state.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/script.h"

namespace rollback_state {
namespace {

// One save: the objects and arrays written so far, and where each saved instance sits.
struct SStateWriter {
    explicit SStateWriter(std::vector<std::uint8_t>* bytes) : out{bytes} {}
    SByteWriter out;
    std::unordered_map<const void*, std::int32_t> written;       // object or array -> reference id
    // Objects and arrays draw ids from this one sequence in the order they are first met, so an
    // outer array has a lower id than a new array inside it.
    std::int32_t nextReference = 0;
    std::unordered_map<std::int32_t, std::int32_t> positions;    // instance id -> record position
    std::unordered_map<const CScript*, std::int32_t> scriptIndex; // filled on the first method
    bool failed = false;                                          // a value could not be saved
};

// The writers are mutually recursive: WriteValue hands an object to WriteObject, which ends in
// WriteVariables, which calls WriteValue for each set member. The depth passed along grows by one
// per object or array level.
void WriteValue(SStateWriter& w, CInstance* owner, const RValue& v, int depth);
void WriteVariables(SStateWriter& w, CInstance* owner, const QVObjectBase* object, int depth);

// Back reference or self: true, and the contents must not follow.
bool WriteReferenceHeader(SStateWriter& w, CInstance* owner, const void* object) {
    if (object == owner) {
        w.out.U8(kRefSelf);
        return true;
    }
    auto found = w.written.find(object);
    if (found != w.written.end()) {
        w.out.U8(kRefBack);
        w.out.I32(found->second);
        return true;
    }
    const std::int32_t id = w.nextReference++;
    // Registered before the caller writes the contents, so a cycle ends in a back reference
    // instead of endless recursion. An array holding only itself gives kRefFirst, id 0, length 1,
    // then the array kind word, kRefBack and id 0.
    w.written.emplace(object, id);
    w.out.U8(kRefFirst);
    w.out.I32(id);
    return false;
}

// A script gives its index plus kFunctionIndexScriptBase, a native function its plain position in
// the function table. A method with neither, or whose function is not found, gives -1.
std::int32_t FunctionIndexOf(SStateWriter& w, const CScriptRef* method) {
    if (method->m_script) {
        if (w.scriptIndex.empty()) {
            // emplace does not overwrite, so a script listed at two indices keeps the lower one.
            for (int i = 0; i < Script_Count(); ++i)
                if (const CScript* s = Script_Get(i)) w.scriptIndex.emplace(s, i);
        }
        auto found = w.scriptIndex.find(method->m_script);
        return found == w.scriptIndex.end() ? -1 : kFunctionIndexScriptBase + found->second;
    }
    if (method->m_nativeFunction) {
        for (int i = 0; i < Function_Count(); ++i)
            if (Function_Entry(i)->function == method->m_nativeFunction) return i;
    }
    return -1;
}

void WritePoint(SStateWriter& w, const CCurvePoint* p) {
    w.out.F32(p->m_posx);
    w.out.F32(p->m_value);
    for (float h : p->m_handles) w.out.F32(h);
}

// A null name is saved as empty text, so the two look the same in the bytes. Points are written in
// full without reference ids, so a point shared by two channels is written twice.
void WriteChannel(SStateWriter& w, const CAnimCurveChannel* c) {
    w.out.Text(c->m_name ? c->m_name : "");
    w.out.I32(c->m_curveType);
    w.out.I32(c->m_iterations);
    w.out.I32(static_cast<std::int32_t>(c->m_points.size()));
    for (const CCurvePoint* p : c->m_points) WritePoint(w, p);
}

void WriteObject(SStateWriter& w, CInstance* owner, QVObjectBase* object, int depth) {
    // This word is 1 for a null object, and then nothing else follows.
    w.out.I32(object ? 0 : 1);
    if (!object) return;
    w.out.I32(object->m_kind);
    // Instances are saved by identity only, with -1 standing for the owner. Their variables are
    // not followed from here, and because this comes before the reference header they use up no
    // reference id.
    if (object->m_kind == OBJECT_KIND_INSTANCE) {
        CInstance* instance = AsInstance(object);
        w.out.I32(instance == owner ? -1 : instance->i_id);
        w.out.I32(instance->i_objectindex);
        return;
    }
    if (WriteReferenceHeader(w, owner, object)) return;
    switch (object->m_kind) {
    case OBJECT_KIND_SCRIPTREF: {
        auto* method = static_cast<CScriptRef*>(object);
        w.out.I32(FunctionIndexOf(w, method));
        const bool bound = RValue_Kind(method->m_boundSelf) != eRValueKind_unset;
        w.out.I32(bound ? 1 : 0);
        if (bound) WriteValue(w, owner, method->m_boundSelf, depth + 1);
        break;
    }
    case OBJECT_KIND_ANIMCURVE: {
        auto* curve = static_cast<CAnimCurve*>(object);
        w.out.Text(curve->m_name ? curve->m_name : "");
        w.out.I32(static_cast<std::int32_t>(curve->m_channels.size()));
        w.out.I32(curve->m_loaded ? 1 : 0);
        for (const CAnimCurveChannel* c : curve->m_channels) WriteChannel(w, c);
        break;
    }
    case OBJECT_KIND_ANIMCURVECHANNEL:
        WriteChannel(w, static_cast<CAnimCurveChannel*>(object));
        break;
    case OBJECT_KIND_ANIMCURVEPOINT:
        WritePoint(w, static_cast<CCurvePoint*>(object));
        break;
    // Other kinds add nothing of their own; just the reference header and their variables are
    // saved.
    default:
        break;
    }
    // One level deeper, as for array elements, so objects and arrays count equally towards
    // kMaxNesting.
    WriteVariables(w, owner, object, depth + 1);
}

void WriteValue(SStateWriter& w, CInstance* owner, const RValue& v, int depth) {
    if (depth > kMaxNesting) {
        // Set before raising, so the save is reported as failed even when Error_Raise returns and
        // writing goes on.
        w.failed = true;
        Error_Raise("Can't serialize values nested deeper than %d.", kMaxNesting);
        w.out.U32(eRValueKind_undefined);
        return;
    }
    const std::uint32_t kind = RValue_Kind(v);
    if (kind == eRValueKind_ref) {
        const auto id = static_cast<std::int32_t>(v.v64 & 0xFFFFFFFF);
        // No positions means a value written on its own through GameState_WriteValue, so the
        // reference keeps its id. While instances are being written the map has at least the one
        // being written.
        if (w.positions.empty()) {
            w.out.U32(v.kind);
            w.out.I32(id);
            return;
        }
        auto found = w.positions.find(id);
        if (found == w.positions.end()) {
            // Not in the state: read back as the kind word of undefined, the reference dropped.
            w.out.I32(eRValueKind_undefined);
            return;
        }
        // The instance's place in the saved list replaces its id: with instances 100005 and 100009
        // saved in that order, a reference to 100009 is written as 1.
        w.out.U32(v.kind);
        w.out.I32(found->second);
        return;
    }
    switch (kind) {
    case eRValueKind_number:
    case eRValueKind_bool:
        w.out.U32(v.kind);
        w.out.F64(v.val);
        return;
    case eRValueKind_string:
        w.out.U32(v.kind);
        w.out.Text(RValue_GetString(&v));
        return;
    case eRValueKind_array: {
        w.out.U32(v.kind);
        RefDynamicArrayOfRValue* array = v.pArray;
        // A null array has its own marker byte, which keeps it distinct from an empty array,
        // written with a reference header and length 0.
        if (!array) {
            w.out.U8(kRefNullArray);
            w.out.I32(0);
            return;
        }
        // The owner is passed as null because an array is never the owning instance; its elements
        // still get the real owner.
        if (WriteReferenceHeader(w, nullptr, array)) return;
        w.out.I32(array->m_length);
        for (std::int32_t i = 0; i < array->m_length; ++i) WriteValue(w, owner, array->m_elements[i], depth + 1);
        return;
    }
    case eRValueKind_ptr:
    case eRValueKind_int64:
        w.out.U32(v.kind);
        w.out.U64(static_cast<std::uint64_t>(v.v64));
        return;
    case eRValueKind_undefined:
    case eRValueKind_null:
        w.out.U32(v.kind);
        return;
    case eRValueKind_object:
        w.out.U32(v.kind);
        // Depth is not raised here, since WriteObject adds the level itself.
        WriteObject(w, owner, v.pObj, depth);
        return;
    case eRValueKind_int32:
        w.out.U32(v.kind);
        w.out.I32(v.v32);
        return;
    default:
        w.failed = true;
        Error_Raise("Can't serialize RValue with kind=%d (%s).", static_cast<int>(v.kind), RValue_GetKindName(&v));
        // Muted: the state is abandoned; a placeholder keeps the bytes readable meanwhile.
        w.out.U32(eRValueKind_undefined);
        return;
    }
}

// The set members in ascending id order, so that equal states give equal bytes.
void WriteVariables(SStateWriter& w, CInstance* owner, const QVObjectBase* object, int depth) {
    // The count is not known until unset members have been skipped, so a 0 is written here and
    // patched at the end. An object without members leaves that 0 in place.
    const std::size_t countAt = w.out.Size();
    w.out.I32(0);
    if (!object->m_members) return;
    struct Entry {
        std::int32_t id;
        const RValue* value;
    };
    // Up to 32 members are collected on the stack without a heap allocation. Each nested call has
    // its own buffer, so recursion does not disturb the entries of the outer object.
    Entry small[32];
    std::vector<Entry> large;
    Entry* entries = small;
    std::size_t count = 0;
    const auto used = static_cast<std::size_t>(object->m_members->m_numUsed);
    if (used > std::size(small)) {
        large.resize(used);
        entries = large.data();
    }
    object->m_members->ForEach([&](std::int32_t id, RValue* cell) {
        // The limit equals the capacity of the buffer in use: 32 slots for 5 used members, 40 for
        // 40.
        if (RValue_Kind(*cell) != eRValueKind_unset && count < std::max(used, std::size(small))) entries[count++] = {id, cell};
    });
    std::sort(entries, entries + count, [](const Entry& a, const Entry& b) { return a.id < b.id; });
    for (std::size_t i = 0; i < count; ++i) {
        w.out.I32(entries[i].id);
        WriteValue(w, owner, *entries[i].value, depth);
    }
    w.out.PatchI32(countAt, static_cast<std::int32_t>(count));
}

void WriteInstance(SStateWriter& w, CInstance* i) {
    // Must come before the fields are written, because the box sides saved below have to match the
    // instance's current state. Saving can therefore update the live instance.
    if (i->m_Instflags & eInstanceFlag_BBoxDirty) i->ComputeBoundingBox(true);
    SByteWriter& o = w.out;
    // These two bits tell of membership in live structures whose links are not in the bytes, so
    // they are left out. The instance id is not in the record either; GameState_WriteInstances
    // puts it in its id list.
    o.U32(i->m_Instflags & ~(eInstanceFlag_OnLayer | eInstanceFlag_InCollisionTree));
    o.I32(i->i_objectindex);
    o.I32(i->i_spriteindex);
    for (float f : {i->i_sequencePos, i->i_lastSequencePos, i->i_sequenceDir, i->i_imageindex, i->i_imagespeed,
                    i->i_imagescalex, i->i_imagescaley, i->i_imageangle, i->i_imagealpha})
        o.F32(f);
    o.U32(i->i_imageblend);
    o.I32(i->i_maskindex);
    for (float f : {i->i_depth, i->i_currentdepth, i->i_x, i->i_y, i->i_xstart, i->i_ystart, i->i_xprevious,
                    i->i_yprevious, i->i_direction, i->i_speed, i->i_friction, i->i_gravitydir, i->i_gravity,
                    i->i_hspeed, i->i_vspeed, i->i_bbox.left, i->i_bbox.right, i->i_bbox.top, i->i_bbox.bottom})
        o.F32(f);
    o.I32((i->m_Instflags & eInstanceFlag_Persistent) ? 1 : 0);
    for (std::int32_t t : i->i_timer) o.I32(t);
    // Tells whether the path and timeline block follows; without one, the layer id comes next.
    o.I32(i->pPath ? 1 : 0);
    if (const SInstancePathTimeline* p = i->pPath) {
        o.I32(p->i_pathindex);
        for (float f : {p->i_pathposition, p->i_pathpositionprevious, p->i_pathspeed, p->i_pathscale, p->i_pathorientation})
            o.F32(f);
        o.I32(p->i_pathend);
        o.F32(p->i_pathxstart);
        o.F32(p->i_pathystart);
        o.I32(p->i_timelineindex);
        for (float f : {p->i_timelineprevposition, p->i_timelineposition, p->i_timelinespeed}) o.F32(f);
    }
    o.I32(i->m_nLayerID);
    o.I16(i->m_nMouseOver);
    o.F32(i->i_lastImageNumber);
    // The instance is passed as owner, so members that refer back to it are written as -1 rather
    // than by id.
    WriteVariables(w, i, AsObject(i), 1);
}

}  // namespace
}  // namespace rollback_state

using namespace rollback_state;

bool GameState_WriteInstances(std::vector<std::uint8_t>* out, std::vector<std::int32_t>* ids) {
    // Instances are collected before any is written, because a variable of the first may refer to
    // the last and needs its position by then.
    std::vector<CInstance*> saved;
    SInstanceIterator it;
    it.Init(-3, nullptr, nullptr, false);
    for (CInstance* i = it.Current(); i; it.Next(), i = it.Current())
        if (IsSaved(i)) saved.push_back(i);

    // One writer serves the whole section, so an array held by two instances is written once and
    // back-referenced the second time.
    SStateWriter w(out);
    ids->clear();
    ids->reserve(saved.size() + 1);
    // The count leads the list, followed by the ids in record order: two instances with ids 7 and
    // 9 give 2, 7, 9. The record at position p thus belongs to entry p + 1.
    ids->push_back(static_cast<std::int32_t>(saved.size()));
    w.positions.reserve(saved.size());
    for (std::size_t p = 0; p < saved.size(); ++p) {
        ids->push_back(saved[p]->i_id);
        w.positions.emplace(saved[p]->i_id, static_cast<std::int32_t>(p));
    }
    w.out.I32(static_cast<std::int32_t>(saved.size()));
    for (CInstance* i : saved) WriteInstance(w, i);
    return !w.failed;
}

// Lays out the frame number, the instance section, the input bytes and the random state, in that
// order. On failure it returns early, leaving partial bytes and the old instanceBytes and
// instanceCount in the blob, so the caller must discard it.
bool GameState_Save(std::uint64_t frame, const std::uint8_t* inputs, std::int32_t inputBytes,
                    const SRandomState& random, SGameStateBlob* out) {
    out->bytes.clear();
    SByteWriter w{&out->bytes};
    w.U64(frame);
    const std::size_t start = out->bytes.size();
    if (!GameState_WriteInstances(&out->bytes, &out->ids)) return false;
    out->instanceBytes = static_cast<std::int32_t>(out->bytes.size() - start);
    out->instanceCount = out->ids.empty() ? 0 : out->ids[0];
    // No length is stored with the inputs, so reading them back requires knowing inputBytes.
    if (inputBytes > 0) w.Bytes(inputs, static_cast<std::size_t>(inputBytes));
    // Copied as a raw memory image, so a change to the layout of SRandomState changes the state
    // format.
    w.Bytes(&random, sizeof random);
    return true;
}

// Each call starts a fresh writer, so reference ids begin at 0 and nothing is shared between
// calls. With no owner, an instance is written with its real id.
bool GameState_WriteValue(const RValue& value, std::vector<std::uint8_t>* out) {
    SStateWriter w(out);
    WriteValue(w, nullptr, value, 0);
    return !w.failed;
}
