// Desync reports: two saved states of one frame decoded side by side, every difference named by
// instance, field or variable path; and the summary of what one state holds.
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

#include "state_codec.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rollback_game/game_state.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/array.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"

using namespace rollback_state;

namespace {

// One comparison: the values already visited, and the instance pair being compared.
struct SDiffContext {
    // Addresses of RValue cells from both states, kept for the whole report: a value reached
    // again, from the same instance or a later one, is not walked twice, and cycles end.
    std::unordered_set<const void*> visited;
    int position = 0;           // the instances' position in the lists
    const char* name = "";      // the base instance's object name
};

void DiffInt(SDiffContext& c, const std::string& what, long long a, long long b) {
    if (a != b) MAIN_CONSOLE("Instance %d (%s) diff in %s: %lld %lld\n", c.position, c.name, what.c_str(), a, b);
}
void DiffUnsigned(SDiffContext& c, const std::string& what, std::uint32_t a, std::uint32_t b) {
    if (a != b) MAIN_CONSOLE("Instance %d (%s) diff in %s: %u %u\n", c.position, c.name, what.c_str(), a, b);
}
// Equality is exact, with no tolerance, so 1 against 1.0000001 is reported although %f prints both
// as 1.000000. Zero and negative zero count as equal. A NaN is reported even when both sides hold
// the same one.
void DiffFloat(SDiffContext& c, const std::string& what, float a, float b) {
    if (a != b || std::isnan(a) || std::isnan(b))
        MAIN_CONSOLE("Instance %d (%s) diff in %s: %f %f\n", c.position, c.name, what.c_str(), static_cast<double>(a),
                     static_cast<double>(b));
}
// Two nulls are equal and one null is a difference. The first test has settled that before strcmp
// runs, so a non-null a means that b is non-null too.
void DiffText(SDiffContext& c, const std::string& what, const char* a, const char* b) {
    if ((a == nullptr) != (b == nullptr) || (a && std::strcmp(a, b) != 0))
        MAIN_CONSOLE("Instance %d (%s) diff in %s: %s %s\n", c.position, c.name, what.c_str(), a ? a : "(null)",
                     b ? b : "(null)");
}
unsigned long long Address(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)); }

// Declared ahead because maps, objects and arrays descend into values, and values lead back into
// them.
void DiffValues(SDiffContext& c, const std::string& path, const RValue& a, const RValue& b);

// Entries are paired by position, not looked up by id, so the same variables stored in another
// order are reported too: ids 5, 7 against 7, 5 give two id differences and no value comparison.
void DiffMaps(SDiffContext& c, const std::string& path, const QVObjectBase* a, const QVObjectBase* b) {
    // Both maps in their storage order, side by side over the occupied entries.
    std::vector<std::pair<std::int32_t, const RValue*>> ea, eb;
    // Pointers to the cells are gathered rather than copies, because DiffValues recognises a
    // visited value by its address.
    a->m_members->ForEach([&](std::int32_t id, RValue* v) { ea.emplace_back(id, v); });
    b->m_members->ForEach([&](std::int32_t id, RValue* v) { eb.emplace_back(id, v); });
    const std::size_t n = std::min(ea.size(), eb.size());
    for (std::size_t k = 0; k < n; ++k) {
        const std::string named = path + "." + Variable_GetName(ea[k].first);
        if (ea[k].first == eb[k].first) {
            DiffValues(c, named, *ea[k].second, *eb[k].second);
        } else {
            // Values under different ids belong to different variables, so they are not compared.
            // The loop goes on with the next pair, so one missing entry near the front can make
            // later pairs mismatch as well.
            MAIN_CONSOLE("Instance %d (%s) diff in variable ids %s: %d %d\n", c.position, c.name, named.c_str(),
                         ea[k].first, eb[k].first);
        }
    }
    // n is the shorter size, so index n on the longer side is the first entry without a partner,
    // and the shorter side prints 0. With 3 and 5 entries, that is eb[3].
    if (ea.size() != eb.size())
        MAIN_CONSOLE("Diff in number of hashmap elements [%d]: orig iter state: %llu rollback iter state: %llu\n",
                     c.position, ea.size() > n ? Address(ea[n].second) : 0ull, eb.size() > n ? Address(eb[n].second) : 0ull);
}

// Two absent maps are equal, and a map on one side only is reported without descending. The
// objects flag changes nothing but the wording of that message: true for a nested object, false
// for the instance itself.
void DiffMembersOf(SDiffContext& c, const std::string& path, const QVObjectBase* a, const QVObjectBase* b, bool objects) {
    if (a->m_members && b->m_members) {
        DiffMaps(c, path, a, b);
    } else if (a->m_members || b->m_members) {
        if (objects)
            MAIN_CONSOLE("Instance %d (%s) diff in %s obj varmaps: 0x%llx 0x%llx\n", c.position, c.name, path.c_str(),
                         Address(a->m_members), Address(b->m_members));
        else
            MAIN_CONSOLE("Diff in varMaps [%d]: orig varMap exists: %llu rollback varMap exists: %llu\n", c.position,
                         Address(a->m_members), Address(b->m_members));
    }
}

// The six floats share the path of their point, so a line in the log tells which point differs but
// not which of its fields.
void DiffPoints(SDiffContext& c, const std::string& path, const CCurvePoint* a, const CCurvePoint* b) {
    DiffFloat(c, path, a->m_posx, b->m_posx);
    DiffFloat(c, path, a->m_value, b->m_value);
    for (int h = 0; h < 4; ++h) DiffFloat(c, path, a->m_handles[h], b->m_handles[h]);
}

void DiffChannels(SDiffContext& c, const std::string& path, const CAnimCurveChannel* a, const CAnimCurveChannel* b) {
    DiffText(c, path, a->m_name, b->m_name);
    DiffInt(c, path, a->m_curveType, b->m_curveType);
    DiffInt(c, path, a->m_iterations, b->m_iterations);
    DiffInt(c, path, static_cast<long long>(a->m_points.size()), static_cast<long long>(b->m_points.size()));
    // Points are paired by index. The unequal counts have just been reported, and going on would
    // index past the shorter vector.
    if (a->m_points.size() != b->m_points.size()) return;
    for (std::size_t j = 0; j < a->m_points.size(); ++j)
        DiffPoints(c, path + ".points[" + std::to_string(j) + "]", a->m_points[j], b->m_points[j]);
}

// Compares first what a kind holds besides its members, then the member map. The addresses of the
// two objects are not compared, since separately decoded copies differ there even when their
// contents match.
void DiffObjects(SDiffContext& c, const std::string& path, QVObjectBase* a, QVObjectBase* b) {
    if (!a || !b) {
        if (a || b)
            MAIN_CONSOLE("Instance %d (%s) diff in %s ojbs: %llu %llu\n", c.position, c.name, path.c_str(), Address(a),
                         Address(b));
        return;
    }
    // The casts below take the kind of a for both objects, so a mismatch has to end the comparison
    // here.
    if (a->m_kind != b->m_kind) {
        MAIN_CONSOLE("Instance %d (%s) diff in %s kind: %u %u\n", c.position, c.name, path.c_str(),
                     static_cast<unsigned>(a->m_kind), static_cast<unsigned>(b->m_kind));
        return;
    }
    switch (a->m_kind) {
    case OBJECT_KIND_SCRIPTREF:
        DiffValues(c, path, static_cast<CScriptRef*>(a)->m_boundSelf, static_cast<CScriptRef*>(b)->m_boundSelf);
        break;
    case OBJECT_KIND_ANIMCURVE: {
        auto* ca = static_cast<CAnimCurve*>(a);
        auto* cb = static_cast<CAnimCurve*>(b);
        DiffText(c, path, ca->m_name, cb->m_name);
        DiffInt(c, path, static_cast<long long>(ca->m_channels.size()), static_cast<long long>(cb->m_channels.size()));
        DiffInt(c, path, ca->m_loaded, cb->m_loaded);
        if (ca->m_channels.size() == cb->m_channels.size())
            for (std::size_t i = 0; i < ca->m_channels.size(); ++i)
                DiffChannels(c, path + ".channels[" + std::to_string(i) + "]", ca->m_channels[i], cb->m_channels[i]);
        break;
    }
    case OBJECT_KIND_ANIMCURVECHANNEL:
        DiffChannels(c, path, static_cast<CAnimCurveChannel*>(a), static_cast<CAnimCurveChannel*>(b));
        break;
    case OBJECT_KIND_ANIMCURVEPOINT:
        DiffPoints(c, path, static_cast<CCurvePoint*>(a), static_cast<CCurvePoint*>(b));
        break;
    default:
        break;
    }
    // Paths grow at each level: member x of a struct held in the instance variable pos is reported
    // as varMap.pos.varMap.x.
    DiffMembersOf(c, path + ".varMap", a, b, true);
}

// A null b can also mean that the other value is not an array at all, because DiffValues passes
// null in that case. Elements are compared for equal lengths only, so an array that grew by one
// gives one line.
void DiffArrays(SDiffContext& c, const std::string& path, const RefDynamicArrayOfRValue* a,
                const RefDynamicArrayOfRValue* b) {
    if (!a || !b) {
        if (a || b)
            MAIN_CONSOLE("Instance %d (%s) diff in %s arrays: %llu %llu\n", c.position, c.name, path.c_str(), Address(a),
                         Address(b));
        return;
    }
    if (a->m_length != b->m_length) {
        MAIN_CONSOLE("Instance %d (%s) diff in %s array lengths: %d %d\n", c.position, c.name, path.c_str(), a->m_length,
                     b->m_length);
        return;
    }
    for (std::int32_t i = 0; i < a->m_length; ++i)
        DiffValues(c, path + "[" + std::to_string(i) + "]", a->m_elements[i], b->m_elements[i]);
}

void DiffValues(SDiffContext& c, const std::string& path, const RValue& a, const RValue& b) {
    // A kind mismatch is reported but does not end the comparison. The switch below goes by the
    // kind of a, and hands DiffArrays and DiffObjects a null when b is of another kind, so that
    // its payload is not taken for a pointer.
    if (a.kind != b.kind)
        MAIN_CONSOLE("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", c.position, c.name, path.c_str(),
                     static_cast<int>(a.kind), static_cast<int>(b.kind));
    // Both cells are marked before descending, so a value that contains itself is found here on
    // the second visit. The inserts are separate statements because both have to run whatever the
    // first one returns.
    const bool seenA = !c.visited.insert(&a).second;
    const bool seenB = !c.visited.insert(&b).second;
    if (seenA && seenB) return;
    // Seen on one side only means that sharing differs. If a holds one struct in two variables and
    // b holds two equal structs, the second variable leads to member cells already seen in a but
    // new in b.
    if (seenA != seenB) {
        MAIN_CONSOLE("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n",
                     c.position, c.name, seenA ? 1u : 0u, seenB ? 1u : 0u);
        return;
    }
    switch (RValue_Kind(a)) {
    case eRValueKind_number:
        // Numbers are held as doubles but compared as floats, so a difference below float
        // precision is not reported: 16777216 and 16777217 both become 16777216.
        DiffFloat(c, path, static_cast<float>(a.val), static_cast<float>(b.val));
        break;
    case eRValueKind_string:
        DiffText(c, path, RValue_GetString(&a), RValue_GetString(&b));
        break;
    case eRValueKind_array:
        DiffArrays(c, path, a.pArray, RValue_Kind(b) == eRValueKind_array ? b.pArray : nullptr);
        break;
    case eRValueKind_ptr:
    case eRValueKind_int64:
    case eRValueKind_ref:
        // The payload is compared as 64 raw bits. For a ref it carries the number stored in the
        // state, not a mapped instance id, because Decode gives its reader no mapping.
        if (a.v64 != b.v64)
            MAIN_CONSOLE("Instance %d (%s) diff in %s: %llu %llu\n", c.position, c.name, path.c_str(),
                         static_cast<unsigned long long>(a.v64), static_cast<unsigned long long>(b.v64));
        break;
    case eRValueKind_undefined:
    case eRValueKind_null:
        break;
    case eRValueKind_object:
        DiffObjects(c, path, a.pObj, RValue_Kind(b) == eRValueKind_object ? b.pObj : nullptr);
        break;
    case eRValueKind_int32:
        DiffInt(c, path, a.v32, b.v32);
        break;
    case eRValueKind_bool:
        DiffInt(c, path, static_cast<long long>(a.val), static_cast<long long>(b.val));
        break;
    default:
        Error_Raise("Type unknown\n");
        break;
    }
}

// The two instances are paired by list position alone, so lists in a different order can show up
// here as many field differences. The field names are passed as text to make a log line searchable
// in the code.
void DiffInstances(SDiffContext& c, const CInstance* a, const CInstance* b) {
    DiffUnsigned(c, "m_Instflags", a->m_Instflags, b->m_Instflags);
    DiffInt(c, "i_objectindex", a->i_objectindex, b->i_objectindex);
    DiffInt(c, "i_spriteindex", a->i_spriteindex, b->i_spriteindex);
    // Name and member pointer sit side by side, so a further float field needs one more entry here
    // and no other change to the comparison.
    const struct {
        const char* name;
        float CInstance::*field;
    } imageFields[] = {{"i_sequencePos", &CInstance::i_sequencePos}, {"i_lastSequencePos", &CInstance::i_lastSequencePos},
                       {"i_sequenceDir", &CInstance::i_sequenceDir}, {"i_imageindex", &CInstance::i_imageindex},
                       {"i_imagespeed", &CInstance::i_imagespeed},   {"i_imagescalex", &CInstance::i_imagescalex},
                       {"i_imagescaley", &CInstance::i_imagescaley}, {"i_imageangle", &CInstance::i_imageangle},
                       {"i_imagealpha", &CInstance::i_imagealpha}};
    for (const auto& f : imageFields) DiffFloat(c, f.name, a->*f.field, b->*f.field);
    DiffUnsigned(c, "i_imageblend", a->i_imageblend, b->i_imageblend);
    DiffInt(c, "i_maskindex", a->i_maskindex, b->i_maskindex);
    const struct {
        const char* name;
        float CInstance::*field;
    } placeFields[] = {{"i_depth", &CInstance::i_depth},         {"i_currentdepth", &CInstance::i_currentdepth},
                       {"i_x", &CInstance::i_x},                 {"i_y", &CInstance::i_y},
                       {"i_xstart", &CInstance::i_xstart},       {"i_ystart", &CInstance::i_ystart},
                       {"i_xprevious", &CInstance::i_xprevious}, {"i_yprevious", &CInstance::i_yprevious},
                       {"i_direction", &CInstance::i_direction}, {"i_speed", &CInstance::i_speed},
                       {"i_friction", &CInstance::i_friction},   {"i_gravitydir", &CInstance::i_gravitydir},
                       {"i_gravity", &CInstance::i_gravity},     {"i_hspeed", &CInstance::i_hspeed},
                       {"i_vspeed", &CInstance::i_vspeed}};
    for (const auto& f : placeFields) DiffFloat(c, f.name, a->*f.field, b->*f.field);
    DiffFloat(c, "i_bbox.left", a->i_bbox.left, b->i_bbox.left);
    DiffFloat(c, "i_bbox.right", a->i_bbox.right, b->i_bbox.right);
    DiffFloat(c, "i_bbox.top", a->i_bbox.top, b->i_bbox.top);
    DiffFloat(c, "i_bbox.bottom", a->i_bbox.bottom, b->i_bbox.bottom);
    // The flag word was compared as a whole above, and this names the persistent bit by itself. An
    // instance that differs in it therefore prints two lines.
    DiffInt(c, "persistent", (a->m_Instflags & eInstanceFlag_Persistent) ? 1 : 0,
            (b->m_Instflags & eInstanceFlag_Persistent) ? 1 : 0);
    // The twelve timers share one name, so the line shows the two values but not which timer holds
    // them.
    for (int t = 0; t < 12; ++t) DiffInt(c, "timer[]", a->i_timer[t], b->i_timer[t]);
    if (a->pPath && b->pPath) {
        const SInstancePathTimeline& p = *a->pPath;
        const SInstancePathTimeline& q = *b->pPath;
        DiffInt(c, "pPath->i_pathindex", p.i_pathindex, q.i_pathindex);
        DiffFloat(c, "pPath->i_pathposition", p.i_pathposition, q.i_pathposition);
        DiffFloat(c, "pPath->i_pathpositionprevious", p.i_pathpositionprevious, q.i_pathpositionprevious);
        DiffFloat(c, "pPath->i_pathspeed", p.i_pathspeed, q.i_pathspeed);
        DiffFloat(c, "pPath->i_pathscale", p.i_pathscale, q.i_pathscale);
        DiffFloat(c, "pPath->i_pathorientation", p.i_pathorientation, q.i_pathorientation);
        DiffInt(c, "pPath->i_pathend", p.i_pathend, q.i_pathend);
        DiffFloat(c, "pPath->i_pathxstart", p.i_pathxstart, q.i_pathxstart);
        DiffFloat(c, "pPath->i_pathystart", p.i_pathystart, q.i_pathystart);
        DiffInt(c, "pPath->i_timelineindex", p.i_timelineindex, q.i_timelineindex);
        DiffFloat(c, "pPath->i_timelineprevposition", p.i_timelineprevposition, q.i_timelineprevposition);
        DiffFloat(c, "pPath->i_timelineposition", p.i_timelineposition, q.i_timelineposition);
        DiffFloat(c, "pPath->i_timelinespeed", p.i_timelinespeed, q.i_timelinespeed);
    } else if (a->pPath || b->pPath) {
        MAIN_CONSOLE("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", c.position, a->pPath ? 1 : 0,
                     b->pPath ? 1 : 0);
    }
    DiffInt(c, "m_nLayerID", a->m_nLayerID, b->m_nLayerID);
    DiffInt(c, "m_nMouseOver", a->m_nMouseOver, b->m_nMouseOver);
    DiffFloat(c, "i_lastImageNumber", a->i_lastImageNumber, b->i_lastImageNumber);
    DiffMembersOf(c, "varMap", AsObject(const_cast<CInstance*>(a)), AsObject(const_cast<CInstance*>(b)), false);
}

// Decodes the instance section after the frame; false (with its line) when it cannot.
bool Decode(SStateReader* reader, std::vector<CInstance*>* out, std::uint64_t* frame) {
    *frame = reader->in.U64();
    // Has to be set before the list is read: ReadInstance checks it when it gives a decoded copy
    // its object index, and then passes false as the second argument of SetObjectIndex.
    reader->diagnosis = true;
    try {
        // Ok covers a state too short for its frame number. Instances read before a failure stay
        // in *out, so the caller has to delete the list in either case.
        return reader->in.Ok() && ReadInstanceList(*reader, out);
    } catch (...) {
        // A raised error ends the decoding, not the report.
        return false;
    }
}

}  // namespace

// The first differing byte, the frames and the lengths are reported even when a state cannot be
// decoded. The field by field part needs both lists, with equal counts.
void GameState_LogDiff(const std::uint8_t* base, std::int32_t baseLength, const std::uint8_t* rollback,
                       std::int32_t rollbackLength) {
    MAIN_CONSOLE("============= Diff =============\n");
    const std::int32_t shorter = std::max(0, std::min(baseLength, rollbackLength));
    std::int32_t at = 0;
    while (at < shorter && base[at] == rollback[at]) ++at;
    // When one state is the beginning of the other, this is the shorter length: 10 bytes against
    // the same 10 and 4 more give 10. Identical states give their full length.
    MAIN_CONSOLE("Diff at byte position %d\n", at);

    // Each state has its own reader because the reader holds the table of reference ids, and the
    // same id can stand for different objects in the two states. A negative length becomes an
    // empty state, whose decoding fails.
    SStateReader ra(base, static_cast<std::size_t>(std::max(baseLength, 0)));
    SStateReader rb(rollback, static_cast<std::size_t>(std::max(rollbackLength, 0)));
    std::vector<CInstance*> ia, ib;
    std::uint64_t fa = 0, fb = 0;
    const bool okA = Decode(&ra, &ia, &fa);
    const bool okB = Decode(&rb, &ib, &fb);
    if (fa != fb)
        MAIN_CONSOLE("Diff in current frame: base: %llu rollback: %llu\n", static_cast<unsigned long long>(fa),
                     static_cast<unsigned long long>(fb));
    if (baseLength != rollbackLength)
        MAIN_CONSOLE("Diff in state len: base: %d rollback: %d\n", baseLength, rollbackLength);
    if (!okA) MAIN_CONSOLE("Couldn't deserialize orig instances\n");
    if (!okB) MAIN_CONSOLE("Couldn't deserialize rollback instances\n");
    if (okA && okB) {
        if (ia.size() != ib.size()) {
            MAIN_CONSOLE("Diff in number of instances: %d != %d\n", static_cast<int>(ia.size()), static_cast<int>(ib.size()));
        } else {
            // One context serves all pairs, so a value shared by two instances is reported under
            // the first of them.
            SDiffContext c;
            for (std::size_t k = 0; k < ia.size(); ++k) {
                c.position = static_cast<int>(k);
                c.name = Object_GetName(ia[k]->i_objectindex);
                DiffInstances(c, ia[k], ib[k]);
            }
        }
    }
    // Runs after a failed decoding too, to free what was read until then. It has to follow the
    // comparison, which works on pointers into these instances.
    DeleteInstanceList(&ia);
    DeleteInstanceList(&ib);
    MAIN_CONSOLE("=========== End Diff ===========\n");
}

// inputBytes has to be the input size the state was saved with. Nothing read here gives that size,
// and a wrong one would shift where the random state is taken from.
void GameState_LogSummary(const std::uint8_t* blob, std::int32_t length, std::int32_t inputBytes) {
    SStateReader r(blob, static_cast<std::size_t>(std::max(length, 0)));
    std::vector<CInstance*> list;
    std::uint64_t frame = 0;
    const bool ok = Decode(&r, &list, &frame);
    MAIN_CONSOLE("** state summary **\n");
    MAIN_CONSOLE("current frame: %d\n", static_cast<int>(frame));
    MAIN_CONSOLE("size: %d bytes\n\n", length);
    if (ok) {
        MAIN_CONSOLE("number of instances: %d\n", static_cast<int>(list.size()));
        for (const CInstance* i : list)
            MAIN_CONSOLE("- %s, x: %4f, y: %4f\n", Object_GetName(i->i_objectindex), static_cast<double>(i->i_x),
                         static_cast<double>(i->i_y));
        MAIN_CONSOLE("\n");
        // Decode has left the reader right behind the instance list, where the input bytes begin.
        // After a failed decoding that position means nothing, so this part is inside the check.
        std::vector<std::uint8_t> inputs(static_cast<std::size_t>(std::max(inputBytes, 0)));
        SRandomState random{};
        if (r.in.Bytes(inputs.data(), inputs.size()) && r.in.Bytes(&random, sizeof random)) {
            MAIN_CONSOLE("\ninput data:\n");
            for (std::uint8_t b : inputs) MAIN_CONSOLE("%02x ", b);
            MAIN_CONSOLE("\n");
            MAIN_CONSOLE("random state:\n");
            MAIN_CONSOLE("seed: %d\n", static_cast<int>(random.seed));
            MAIN_CONSOLE("index: %d\n", static_cast<int>(random.index));
            MAIN_CONSOLE("state: ");
            // The width is a minimum: 0x1f prints as 001f, while 0x12345678 prints all eight
            // digits.
            for (std::uint32_t w : random.state) MAIN_CONSOLE("%04x ", w);
            MAIN_CONSOLE("\n");
        }
    }
    DeleteInstanceList(&list);
}

// ---- references a saved state cannot keep

namespace {

// Shared by the whole walk: an array or struct held by two variables is walked once, and its
// missing references are warned about under the first variable that leads to it.
struct SReferenceCheck {
    std::unordered_set<std::int32_t> managed;     // ids of the room's saved instances
    std::unordered_set<const void*> visited;      // arrays and objects already walked
};

void CheckValue(SReferenceCheck& c, CInstance* self, std::int32_t slot, const RValue& v);

// Each member's own id is passed on as the slot, so for a reference inside a struct the warning
// names the struct's member, not the variable holding the struct.
void CheckMembers(SReferenceCheck& c, CInstance* self, const QVObjectBase* object) {
    if (!object->m_members) return;
    object->m_members->ForEach([&](std::int32_t id, RValue* cell) {
        if (RValue_Kind(*cell) != eRValueKind_unset) CheckValue(c, self, id, *cell);
    });
}

void CheckValue(SReferenceCheck& c, CInstance* self, std::int32_t slot, const RValue& v) {
    switch (RValue_Kind(v)) {
    case eRValueKind_array: {
        const RefDynamicArrayOfRValue* a = v.pArray;
        // The array is marked before its elements are walked, so one that contains itself is not
        // entered again.
        if (!a || static_cast<const void*>(a) == self || !c.visited.insert(a).second) return;
        // Elements have no name of their own and keep the slot of the array, whose variable the
        // warning then names.
        for (std::int32_t i = 0; i < a->m_length; ++i) CheckValue(c, self, slot, a->m_elements[i]);
        return;
    }
    case eRValueKind_object: {
        const QVObjectBase* o = v.pObj;
        // The walk does not pass into other instances: their variables are checked from
        // GameState_CheckManagedReferences, when they are persistent themselves.
        if (!o || o->m_kind == OBJECT_KIND_INSTANCE || !c.visited.insert(o).second) return;
        CheckMembers(c, self, o);
        return;
    }
    case eRValueKind_ref:
        // The low 32 bits are the instance id, matching how ReadValue builds a ref:
        // 0x7FF80000000186A5 gives 0x186A5, which is 100005.
        if (!c.managed.count(static_cast<std::int32_t>(v.v64 & 0xFFFFFFFF)))
            MAIN_CONSOLE("Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused by "
                         "creating the object in a different room. This reference will be replaced with 'undefined' in "
                         "Rollback state.\n",
                         Variable_GetName(slot));
        return;
    default:
        return;
    }
}

}  // namespace

// Works in two passes, because a variable may refer to an instance that the iterator reaches
// later. The set of ids has to be complete before the first reference is checked.
void GameState_CheckManagedReferences() {
    SReferenceCheck c;
    std::vector<CInstance*> saved;
    SInstanceIterator it;
    it.Init(-3, nullptr, nullptr, false);
    for (CInstance* i = it.Current(); i; it.Next(), i = it.Current())
        if (IsSaved(i)) {
            saved.push_back(i);
            c.managed.insert(i->i_id);
        }
    for (CInstance* i : saved)
        if (i->m_Instflags & eInstanceFlag_Persistent) CheckMembers(c, i, AsObject(i));
}
