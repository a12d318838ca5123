// The OBJT chunk: one entry per object index with the type's settings, physics shape and event
// lists. Every offset and count is checked against the chunk before it is followed; a bad
// entry refuses the whole chunk and leaves no half-loaded types behind.
#include <string>
#include <vector>

#include "action_list.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/vm/code.h"

namespace {

// Nine 4-byte words make up an entry's fixed part: one for the name and eight from the sprite to
// the mask, so 4 + 32 = 36. The physics and event fields after them are checked where they are
// read.
constexpr std::uint32_t kEntryFixedBytes = 36;

std::string Where(std::uint32_t index) { return "object " + std::to_string(index) + ": "; }

// Sprite words with bits 28-30 clear carry a marker in bit 31 that the debug overlay shows.
std::int32_t SpriteIndex(std::uint32_t word) {
    // 0xFFFFFFFF has bits 28-30 set and comes back whole as -1. 0x80000005 has them clear, so it
    // leaves its top bit in the marker and returns 5.
    if ((word & 0x70000000u) != 0) return static_cast<std::int32_t>(word);
    g_ObjectState.spriteMarker |= word & 0x80000000u;
    return static_cast<std::int32_t>(word & 0x7FFFFFFFu);
}

// Expects at to stand on the event-type count; chunk is used to follow the offsets found there.
// Some failures return with why still empty, and LoadEntry then fills it from the reader that
// failed.
bool LoadEvents(CWadReader& chunk, CWadReader& at, CObject* type, std::string& why) {
    const std::int32_t lists = at.I32();
    if (!at.Ok()) return false;
    // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass.
    if (lists < 0 || std::uint64_t(lists) * 4 > at.Left()) {
        why = "its event-type count " + std::to_string(lists) + " does not fit the chunk";
        return false;
    }
    for (std::int32_t position = 0; position < lists; ++position) {
        const std::uint32_t listAt = at.U32();
        // A zero offset is an event type without a list. position still advances, because it is
        // the event type number given to AddOwnEvent.
        if (listAt == 0) continue;
        CWadReader list = chunk.From(listAt);
        std::vector<std::uint32_t> events;
        if (!list.Ok() || !list.PointerList(events, 8)) {
            why = "event list " + std::to_string(position) + ": " + (list.Ok() ? chunk.Error() : list.Error());
            return false;
        }
        for (std::uint32_t eventAt : events) {
            CWadReader entry = chunk.From(eventAt);
            const std::int32_t subtype = entry.I32();
            bool hasAction = false;
            std::int32_t code = -1;
            if (!ActionList_ReadCode(chunk, entry, "an event's", "event", &hasAction, &code, why)) return false;
            // Created only after the code reference was read, so a failed read makes no event for
            // this entry. An event without an action is still added to the type but loads no code.
            auto* event = new CEvent();
            g_ObjectState.events.push_back(event);
            type->AddOwnEvent(position, subtype, event);
            if (hasAction) event->Load(code);
        }
        if (!chunk.Ok()) {
            why = chunk.Error();
            return false;
        }
    }
    return at.Ok();
}

// The reads follow the entry's layout, so their order must not change. Once the type is in the
// table, a failure here just returns false and OBJT_Load frees the whole table.
bool LoadEntry(CWadReader& chunk, std::uint32_t index, std::uint32_t entryAt, int formatVersion, std::string& why) {
    CWadReader at = chunk.From(entryAt);
    const char* name = at.Text(true);
    const std::uint32_t sprite = at.U32();
    const bool visible = at.U32() != 0;
    const bool managed = at.U32() != 0;
    const bool solid = at.U32() != 0;
    const std::int32_t depth = at.I32();
    const bool persistent = at.U32() != 0;
    const std::int32_t parent = at.I32();
    const std::int32_t mask = at.I32();
    if (!at.Ok()) {
        why = at.Error();
        return false;
    }
    auto* type = new CObject(static_cast<std::int32_t>(index));
    Object_AddToTable(type);
    type->SetName(name);
    type->m_spriteIndex = SpriteIndex(sprite);
    std::uint32_t flags = 0;
    if (solid) flags |= eObjectFlag_Solid;
    if (visible) flags |= eObjectFlag_Visible;
    if (persistent) flags |= eObjectFlag_Persistent;
    if (managed) flags |= eObjectFlag_Managed;
    type->m_flags = flags;
    if (managed) g_ObjectState.anyManaged = true;
    type->m_depth = depth;
    type->m_parentIndex = parent;
    type->m_maskIndex = mask;
    if (formatVersion >= 6) {
        type->m_usesPhysics = at.U32() != 0;
        type->m_physicsSensor = at.U32() != 0;
        type->m_physicsShape = at.I32();
        type->m_physicsDensity = at.F32();
        type->m_physicsRestitution = at.F32();
        type->m_physicsGroup = at.I32();
        type->m_physicsLinearDamping = at.F32();
        type->m_physicsAngularDamping = at.F32();
        // The point count comes before the version 9 fields but the points come after them, so the
        // count is held until then.
        const std::int32_t points = at.I32();
        if (formatVersion >= 9) {
            type->m_physicsFriction = at.F32();
            type->m_physicsAwake = at.U32() != 0;
            type->m_physicsKinematic = at.U32() != 0;
        } else {
            type->m_physicsFriction = 0.2f;
            type->m_physicsAwake = true;
            type->m_physicsKinematic = false;
        }
        if (!at.Ok()) {
            why = at.Error();
            return false;
        }
        if (points < 0 || std::uint64_t(points) * 8 > at.Left()) {
            why = "its shape point count " + std::to_string(points) + " does not fit the chunk";
            return false;
        }
        type->m_physicsPoints.resize(static_cast<std::size_t>(points) * 2);
        for (float& v : type->m_physicsPoints) v = at.F32();
    }
    if (!LoadEvents(chunk, at, type, why)) {
        if (why.empty()) why = at.Ok() ? chunk.Error() : at.Error();
        return false;
    }
    return true;
}

// Inheritance and every parent walk assume the chains end. Each type is walked once.
bool ParentsEnd(std::uint32_t count, std::string& why) {
    // kOnPath marks the types of the walk in progress, kEnds those whose chain is known to end. If
    // 0 has parent 1, 1 has parent 2 and 2 has parent 1, the walk from 0 returns to 1 while it is
    // still kOnPath, and object 1 is reported.
    enum : std::uint8_t { kUnseen, kOnPath, kEnds };
    std::vector<std::uint8_t> state(count, kUnseen);
    std::vector<std::uint32_t> path;
    for (std::uint32_t i = 0; i < count; ++i) {
        path.clear();
        // Signed and 64 bits wide, so a negative parent stays negative when compared with the
        // unsigned count.
        std::int64_t at = i;
        while (at >= 0 && at < count && state[at] == kUnseen) {
            CObject* type = Object_Find(static_cast<std::int32_t>(at));
            if (!type) break;
            state[at] = kOnPath;
            path.push_back(static_cast<std::uint32_t>(at));
            at = type->m_parentIndex <= 99999 ? type->m_parentIndex : -1;
        }
        if (at >= 0 && at < count && state[at] == kOnPath) {
            why = Where(static_cast<std::uint32_t>(at)) + "its parent chain loops";
            return false;
        }
        // Left at kOnPath, these types would make a later walk that joins the same chain report a
        // loop.
        for (std::uint32_t p : path) state[p] = kEnds;
    }
    return true;
}

}  // namespace

// The order matters: set up the table, load the entries, check the parent chains, link them, then
// add the internal object. Each of the three failure exits frees the table, including types that
// LoadEntry had already added.
bool OBJT_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, int formatVersion, std::string& error) {
    Object_InitTable();
    CWadReader chunk(file, SWadRange{body, size});
    std::vector<std::uint32_t> entries;
    if (!chunk.EntryList(entries, kEntryFixedBytes, error)) {
        Object_FreeAll();
        return false;
    }
    g_ObjectState.count = static_cast<std::int32_t>(entries.size());
    const bool loaded = chunk.EachEntry(entries, "object", error, [&](std::uint32_t i, std::uint32_t at, std::string& why) {
        return LoadEntry(chunk, i, at, formatVersion, why);
    });
    if (!loaded) {
        Object_FreeAll();
        return false;
    }
    if (!ParentsEnd(static_cast<std::uint32_t>(entries.size()), error)) {
        Object_FreeAll();
        return false;
    }
    Object_LinkParents();
    g_ObjectState.internalIndex = Object_AddInternal();
    return true;
}
