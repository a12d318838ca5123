/*
 * Keeps the game's rooms in one shared set of tables: templates and their names by room index, the
 * play order, and the live copies. The order has to be stored by Room_LoadRoomOrder before
 * ROOM_Load runs, because loading refuses a file that has rooms but no order. Rooms added or
 * duplicated at run time are appended to the same template table, so existing indices keep their
 * meaning until the tables are freed or loaded again. Lookups with an index that has no room give
 * null, -1 or a placeholder name instead of failing.
 */
#include "zarnith/rooms/room_list.h"

#include <cstring>
#include <memory>

#include "zarnith/objects/instance.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/gui_settings.h"
#include "zarnith/rooms/room.h"

namespace {

struct SRoomTables {
    std::vector<std::unique_ptr<CRoom>> rooms;   // templates by room index, null for an empty slot
    std::vector<std::string> names;              // parallel to rooms; empty for an empty slot
    std::vector<std::int32_t> order;             // play order from the header
    std::vector<std::unique_ptr<CRoom>> copies;  // live copies by room index
    int formatVersion = 0;                       // the header's format version
};
SRoomTables g_Rooms;

std::unique_ptr<CRoom>* Slot(std::int32_t r) {
    if (r < 0 || static_cast<std::size_t>(r) >= g_Rooms.rooms.size()) return nullptr;
    return &g_Rooms.rooms[static_cast<std::size_t>(r)];
}

// Names and rooms must stay the same length, so both grow here together. The index becomes part of
// the name: with 5 slots in use the new room is slot 5, "__newroom5", and this replaces any name
// the room brought along.
std::int32_t AppendSlot(std::unique_ptr<CRoom> room) {
    const auto i = static_cast<std::int32_t>(g_Rooms.rooms.size());
    g_Rooms.rooms.push_back(std::move(room));
    g_Rooms.names.resize(g_Rooms.rooms.size());
    g_Rooms.names.back() = "__newroom" + std::to_string(i);
    g_Rooms.rooms.back()->m_name = g_Rooms.names.back();
    return i;
}

}  // namespace

void Room_SetDataFormatVersion(int version) { g_Rooms.formatVersion = version; }
int Room_DataFormatVersion() { return g_Rooms.formatVersion; }

bool ROOM_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    CWadReader chunk(file, SWadRange{body, size});
    std::vector<std::uint32_t> entries;
    if (!chunk.EntryList(entries, kRoomEntrySize, error)) return false;
    bool anyRoom = false;
    for (std::uint32_t at : entries) anyRoom = anyRoom || at != 0;
    // The game starts in the first room of the order.
    if (anyRoom && g_Rooms.order.empty()) {
        error = "the game has rooms but no room order";
        return false;
    }
    // Both tables get their full size first, so that each entry can be stored by its own index.
    // The old templates are gone from here on: if an entry fails, the rooms before it stay loaded
    // and the rest stay null.
    g_Rooms.rooms.clear();
    g_Rooms.rooms.resize(entries.size());
    g_Rooms.names.assign(entries.size(), std::string());
    const bool loaded = chunk.EachEntry(entries, "room", error, [&](std::uint32_t i, std::uint32_t at, std::string& why) {
        auto room = std::make_unique<CRoom>();
        if (!room->LoadFromChunk(chunk, at, why)) return false;
        g_Rooms.names[i] = room->m_name;
        g_Rooms.rooms[i] = std::move(room);
        return true;
    });
    if (!loaded) return false;
    g_CM.SetFirstSearchIndex(g_CM.LastHit() < 0 ? 0 : g_CM.LastHit());
    return true;
}

void Room_LoadRoomOrder(const std::vector<std::int32_t>& order) { g_Rooms.order = order; }

bool Room_Prepare() { return true; }

void Room_FreeAll() {
    g_Rooms.rooms.clear();
    g_Rooms.names.clear();
    g_Rooms.order.clear();
    // The GUI space set by the previous game's scripts does not carry into a new load.
    g_GUISettings = SGUISettings{};
}

void Room_FreeCopies() {
    // The current room is let go before the copies are destroyed, so it cannot be left pointing at
    // a deleted one.
    Room_SetCurrent(nullptr);
    g_Rooms.copies.clear();
    Room_FreeAll();
}

CRoom* Room_GetRoom(std::int32_t r) {
    auto* slot = Slot(r);
    return slot ? slot->get() : nullptr;
}
bool Room_Exists(std::int32_t r) { return Room_GetRoom(r) != nullptr; }
// Counts slots, empty ones included, so it is the upper bound for indices. With 5 slots of which 2
// are null this gives 5 and Room_CountRooms gives 3.
std::int32_t Room_Number() { return static_cast<std::int32_t>(g_Rooms.rooms.size()); }
std::int32_t Room_CountRooms() {
    std::int32_t n = 0;
    for (const auto& room : g_Rooms.rooms) n += room ? 1 : 0;
    return n;
}
// The pointer leads into the names table and holds only until that table changes, for instance
// when a room is added.
const char* Room_Name(std::int32_t r) {
    return Room_Exists(r) ? g_Rooms.names[static_cast<std::size_t>(r)].c_str() : "<undefined>";
}
std::int32_t Room_FindByName(const char* name) {
    if (!name) return -1;
    for (std::size_t i = 0; i < g_Rooms.rooms.size(); ++i)
        if (g_Rooms.rooms[i] && g_Rooms.names[i] == name) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t Room_First() { return g_Rooms.order.empty() ? -1 : g_Rooms.order.front(); }
std::int32_t Room_Last() { return g_Rooms.order.empty() ? -1 : g_Rooms.order.back(); }

// Searches from the back and skips the final entry, which has no successor. When a room is listed
// twice, the later place counts: in the order 3, 5, 3, 7 the room after 3 is 7.
std::int32_t Room_Next(std::int32_t r) {
    const auto& o = g_Rooms.order;
    if (o.size() < 2) return -1;
    for (std::size_t k = o.size() - 1; k-- > 0;)
        if (o[k] == r) return o[k + 1];
    return -1;
}

// Searches from the front, starting at the second entry, so the earliest place with a predecessor
// counts: in the order 3, 5, 3, 7 the room before 3 is 5.
std::int32_t Room_Previous(std::int32_t r) {
    const auto& o = g_Rooms.order;
    if (o.size() < 2) return -1;
    for (std::size_t k = 1; k < o.size(); ++k)
        if (o[k] == r) return o[k - 1];
    return -1;
}

std::int32_t Room_Add() { return AppendSlot(std::make_unique<CRoom>()); }

std::int32_t Room_Duplicate(std::int32_t r) {
    CRoom* source = Room_GetRoom(r);
    if (!source) return -1;
    auto room = std::make_unique<CRoom>();
    room->SetOwnsStoredLists(true);
    room->CopyFrom(source, false, false);
    // The copy's view cameras belong to a template now: room ends must not take them.
    for (const CView& v : room->m_views)
        if (CCamera* camera = g_CM.GetCamera(v.cameraId)) camera->m_roomOwned = false;
    return AppendSlot(std::move(room));
}

bool Room_Assign(std::int32_t r, std::int32_t source) {
    CRoom* from = Room_GetRoom(source);
    if (!Room_Exists(r) || !from) return false;
    if (r == source) return true;
    auto room = std::make_unique<CRoom>();
    room->CopyTemplateFrom(*from);
    room->m_name = g_Rooms.names[static_cast<std::size_t>(r)];
    // Destroys the old template, so pointers to it from Room_GetRoom end here. The slot keeps its
    // own name, not the source's.
    g_Rooms.rooms[static_cast<std::size_t>(r)] = std::move(room);
    return true;
}

CRoom* Room_GetCopy(std::int32_t r) {
    if (r < 0 || static_cast<std::size_t>(r) >= g_Rooms.copies.size()) return nullptr;
    return g_Rooms.copies[static_cast<std::size_t>(r)].get();
}

// Takes ownership of the room and deletes the copy held there before; null just empties the slot.
// The table grows as needed: index 4 in a table of 2 makes it 5 long, with null between.
void Room_SetCopy(std::int32_t r, CRoom* room) {
    if (r < 0) return;
    if (static_cast<std::size_t>(r) >= g_Rooms.copies.size()) g_Rooms.copies.resize(static_cast<std::size_t>(r) + 1);
    g_Rooms.copies[static_cast<std::size_t>(r)].reset(room);
}

std::int32_t Room_CopyCount() { return static_cast<std::int32_t>(g_Rooms.copies.size()); }

// Shrinking deletes the copies past the new end; a negative count acts as 0.
void Room_SetCopyCount(std::int32_t count) { g_Rooms.copies.resize(count > 0 ? static_cast<std::size_t>(count) : 0); }
