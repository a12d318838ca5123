/*
 * Turns the debugger's read requests into packets of game state; some requests also set a switch
 * or a data-structure element. Debug_ProcessReadRequest takes the command number and
 * Debug_ReadCommand picks a writer, which pulls its arguments from the request and appends its
 * answer to the reply; Send then finishes the packet. A batch repeats that dispatch for several
 * sub-commands in one reply, while the side file goes out by its own path. Fields go by position,
 * so the order of reads and writes is the protocol and must match the debugger's. The setters near
 * the end fill g_replies, which the writers read.
 */
#include "zarnith/debugger/debug_replies.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zarnith/containers/ds_containers.h"
#include "zarnith/containers/ds_grid.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/debugger/debug_vm_state.h"
#include "zarnith/debugger/debug_watches.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/debug_messages.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_record.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/physics/physics_variables.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/object.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"

namespace {

// What the replies read besides the request.
struct SDebugReplyState {
    // A borrowed pointer: nothing here copies or frees the bytes, so they have to stay valid until
    // Debug_SetSideFile is called again.
    const std::uint8_t* sideFile = nullptr;  // the loader's copy of the debug side file
    std::uint32_t sideFileSize = 0;
    TDebugInstanceName instanceName = nullptr;  // the loader's reader of the side file's names
    // The limit itself already goes by name: with 500, id 499 is sent as a number and id 500 as -1
    // and its name.
    std::int32_t nameLimit = 0;  // ids below go by id in instance records
    std::string pendingError;    // the runtime error the game is held at; sent once
    SNetworkLineLimit unknownLines;  // the unknown-command lines of read requests
};
SDebugReplyState g_replies;

// The debug server's receive buffer, left out of the heap figure.
constexpr std::int64_t kReceiveBufferBytes = 65536;
// Elements of a data-structure page; grids go whole up to this many cells.
constexpr std::int32_t kPageElements = 50;
constexpr std::int32_t kWholeGridCells = 400;
constexpr std::int64_t kBufferWindow = 1024;
// Stands where a size, a width or an index would go when the thing asked for is absent. Read as
// signed it is -1, which no real size can be.
constexpr std::uint32_t kMissing = 0xFFFFFFFFu;
constexpr int kMaxPrototypeDepth = 64;

// These values arrive in requests and are echoed in replies, so renumbering them breaks the
// protocol. WriteDataStructures and DSElement both switch on them, and a new kind needs a case in
// each.
enum eDebugDSKind : std::uint32_t {
    eDebugDSKind_List = 0,
    eDebugDSKind_Map = 1,
    eDebugDSKind_Stack = 2,
    eDebugDSKind_Queue = 3,
    eDebugDSKind_Priority = 4,
    eDebugDSKind_Grid = 5,
};

// The bool parameter matters to callers that pass a masked flag word: a mask result of 8 becomes
// true first and is sent as 1.
void Flag(CDebugReply& reply, bool set) { reply.U32(set ? 1 : 0); }

// A live script object of the collector at that address (arrays or not), else null: the
// debugger's addresses are only numbers until they name such an object.
QVObjectBase* LiveObject(std::uint64_t address, bool array) {
    if (address == 0) return nullptr;
    // The address is compared with the slots and used as a pointer only after a match, so a stale
    // number gives null instead of a bad read. The price is a walk over the whole capacity when
    // nothing matches. An array's address asked for as a struct gives null too.
    for (std::int32_t i = 0; i < g_GCObjectTable.m_capacity; ++i) {
        QVObjectBase* object = g_GCObjectTable.m_slots[i];
        if (object && reinterpret_cast<std::uintptr_t>(object) == address)
            return (object->m_kind == OBJECT_KIND_ARRAY) == array ? object : nullptr;
    }
    return nullptr;
}

// Sending the status also consumes it: the frame samples, or in the old style their sum and count,
// are reset here, so the next status covers only what came after this one.
void WriteStatus(CDebugReply& reply, CDebugRequest& request) {
    const std::uint32_t echo = request.U32();
    const std::int32_t flags = request.S32();
    Flag(reply, g_Debugger.paused);
    reply.U32(echo);
    if (!g_Debugger.oldStyle) {
        reply.U32(static_cast<std::uint32_t>(g_Debugger.samples.size()));
        for (float sample : g_Debugger.samples) reply.F32(sample);
        reply.S32(g_Debugger.framesLastSecond);
        g_Debugger.samples.clear();
    } else {
        // 0 / 0 before any frame: the figure a float-to-int conversion of NaN gives there.
        const float average = g_Debugger.sampleTotal / static_cast<float>(g_Debugger.sampleCount);
        // A total of 180 over 3 samples is sent as 60, with any fraction cut off. The count is
        // tested before the cast because converting NaN to an integer is undefined in C++.
        reply.S32(g_Debugger.sampleCount == 0 ? INT32_MIN : static_cast<std::int32_t>(average));
        g_Debugger.sampleTotal = 0;
        g_Debugger.sampleCount = 0;
    }
    Debug_WriteHeapFigures(reply);
    if (!g_Debugger.oldStyle) {
        const std::vector<SDebugMessage> messages = Debug_TakeMessages();
        reply.U16(static_cast<std::uint16_t>(messages.size()));
        for (const SDebugMessage& m : messages) {
            reply.U16(m.type);
            reply.String(m.text.c_str());
        }
    }
    Debug_WriteOutput(reply);
    // The switches are applied before the profile packet is built, so this reply already follows
    // them. Bit 0 enables the profiler and bit 1 sets runFast: flags of 3 turn both on and 0 turns
    // both off, so a debugger has to repeat the bits it wants kept.
    Profiler::SetEnabled((flags & 1) != 0);
    g_Debugger.runFast = (flags & 2) != 0;
    std::vector<std::uint8_t> profile;
    Profiler::WriteDebugPacket(profile);
    reply.Bytes(profile.data(), profile.size());
}

// Instance variables: ids below the name limit by id, the others by name.
void WriteInstanceVariables(CDebugReply& reply, QVObjectBase* object) {
    // The members are gathered first because their count goes out ahead of them and unset ones are
    // left out. The list points at the object's own values, so nothing may add or remove members
    // before the loop below is done.
    std::vector<std::pair<std::int32_t, const RValue*>> members;
    if (object->m_members)
        object->m_members->ForEach([&](std::int32_t id, RValue* value) {
            if (value && value->kind != eRValueKind_unset) members.emplace_back(id, value);
        });
    reply.U32(static_cast<std::uint32_t>(members.size()));
    for (const auto& [id, value] : members) {
        if (id < g_replies.nameLimit) {
            reply.S32(id);
        } else {
            // The -1 tells the reader that a name follows instead of an id.
            reply.S32(-1);
            reply.String(Variable_GetName(id));
        }
        Debug_WriteValue(reply, *value);
    }
}

using TPhysicsGetter = bool (*)(CInstance* self, std::int32_t index, RValue* out);

// A phy_* variable's value as a real; 0 when it is not a number.
double PhysicsValue(CInstance* instance, TPhysicsGetter get) {
    RValue value;
    // Starting from undefined gives the kind test below something definite to look at, even if a
    // getter succeeds without storing a value.
    RValue_SetRaw(value, eRValueKind_undefined, 0);
    if (!get(instance, ARRAY_INDEX_NONE, &value)) return 0;
    const std::uint32_t kind = RValue_Kind(value);
    const bool numeric = kind == eRValueKind_number || kind == eRValueKind_int32 || kind == eRValueKind_int64 ||
                         kind == eRValueKind_bool;
    const double real = numeric ? RValue_ToReal(&value) : 0;
    // Freed only after the number has been taken out, in case the getter stored something that
    // needs releasing.
    RValue_Free(&value);
    return real;
}

// The body's eighteen fields from the phy_* variables; zeros without a body.
void WritePhysics(CDebugReply& reply, CInstance* in) {
    struct SField {
        TPhysicsGetter get;
        bool flag;  // sent as u32 0/1, else as f32
    };
    // The table's order is the order in the reply, so a new row shifts the fields after it. A flag
    // and a float both take four bytes, which makes the block 72 bytes long with or without a
    // body.
    static const SField kFields[] = {
        {PhysicsGet_phy_active, true},           {PhysicsGet_phy_fixed_rotation, true},
        {PhysicsGet_phy_angular_velocity, false}, {PhysicsGet_phy_linear_velocity_x, false},
        {PhysicsGet_phy_linear_velocity_y, false}, {PhysicsGet_phy_speed_x, false},
        {PhysicsGet_phy_speed_y, false},          {PhysicsGet_phy_position_x, false},
        {PhysicsGet_phy_position_y, false},       {PhysicsGet_phy_rotation, false},
        {PhysicsGet_phy_bullet, true},            {PhysicsGet_phy_com_x, false},
        {PhysicsGet_phy_com_y, false},            {PhysicsGet_phy_dynamic, true},
        {PhysicsGet_phy_kinematic, true},         {PhysicsGet_phy_inertia, false},
        {PhysicsGet_phy_mass, false},             {PhysicsGet_phy_sleeping, true},
    };
    for (const SField& f : kFields) {
        // The getters run only for an instance that has a physics object. Writing 0 for the others
        // keeps the fields after this block in place.
        const double v = in->m_pPhysicsObject ? PhysicsValue(in, f.get) : 0;
        if (f.flag) {
            Flag(reply, v != 0);
        } else {
            reply.F32(static_cast<float>(v));
        }
    }
}

void WriteInstances(CDebugReply& reply, CDebugRequest& request) {
    // The 4 is the size in bytes of one request entry, here a single id. It has to change together
    // with the reads in the loop, as do the 8 and 12 of the other writers.
    const std::uint32_t n = request.Entries(request.U32(), 4);
    // The count's offset is kept so that the count can be overwritten later. Fullness is tested
    // only between entries, so an entry once begun is written whole: if the third of ten fills the
    // reply, the count becomes 3.
    const std::size_t countAt = reply.Size();
    reply.U32(n);
    std::uint32_t i = 0;
    for (; i < n && !reply.Full(); ++i) {
        const std::int32_t id = request.S32();
        reply.S32(id);
        CInstance* instance = id >= 0 ? Instance_FindByID(id) : nullptr;
        // An id that is negative or not found still gets its entry, the id and a 0, so the answers
        // stay in step with the request.
        Flag(reply, instance != nullptr);
        if (instance) Debug_WriteInstance(reply, instance);
    }
    // Stopped at the cap: the count says what was written.
    if (i < n) reply.PatchU32(countAt, i);
}

// The members of the object and its prototypes, by name; accessors' own objects left out.
void WriteStruct(CDebugReply& reply, QVObjectBase* object) {
    // How many members will be sent is known only after the walk, so a 0 holds the place until the
    // patch at the end.
    const std::size_t countAt = reply.Size();
    reply.U32(0);
    std::uint32_t count = 0;
    // A chain is a few objects long; the cap guards against a loop.
    int depth = 0;
    for (QVObjectBase* o = object; o && depth < kMaxPrototypeDepth; o = o->m_prototype, ++depth) {
        if (!o->m_members) continue;
        const char* className = o->m_className ? o->m_className : "";
        // Skipping such an object does not end the walk: the loop still moves on to its prototype.
        // A member name found on both an object and its prototype is sent and counted twice, the
        // nearer one first.
        if (std::string_view(className) == "[[Instance]]" || std::string_view(className) == "[[Method]]") continue;
        o->m_members->ForEach([&](std::int32_t id, RValue* value) {
            if (!value || value->kind == eRValueKind_unset) return;
            reply.String(Variable_GetName(id));
            if ((value->kind & RVALUE_KIND_MASK) == eRValueKind_undefined) {
                Debug_WriteValue(reply, *value);
            } else {
                // Read as the game reads it, so a member published through a property object
                // (a sequence's length, name ...) shows its value rather than the object.
                RValue read = RValue_Undefined();
                Array_AccessElement(&read, value, o, ARRAY_INDEX_NONE, false, false);
                Debug_WriteValue(reply, read);
                // Freed after the write, because Debug_WriteValue still needs the string or object
                // behind the value.
                RValue_Free(&read);
            }
            ++count;
        });
    }
    reply.PatchU32(countAt, count);
}

// Debug_WriteValue sends such addresses for object values. The game may have run on since then, so
// each is looked up again, and one no longer in the table is answered with the address and a 0.
void WriteStructs(CDebugReply& reply, CDebugRequest& request) {
    const std::uint32_t n = request.Entries(request.U32(), 8);
    const std::size_t countAt = reply.Size();
    reply.U32(n);
    std::uint32_t i = 0;
    for (; i < n && !reply.Full(); ++i) {
        const std::uint64_t address = request.U64();
        reply.U64(address);
        QVObjectBase* object = LiveObject(address, false);
        Flag(reply, object != nullptr);
        if (object) WriteStruct(reply, object);
    }
    // Stopped at the cap: the count says what was written.
    if (i < n) reply.PatchU32(countAt, i);
}

void WriteArrays(CDebugReply& reply, CDebugRequest& request) {
    const std::uint32_t n = request.Entries(request.U32(), 12);
    const std::size_t countAt = reply.Size();
    reply.U32(n);
    std::uint32_t i = 0;
    for (; i < n && !reply.Full(); ++i) {
        const std::uint64_t address = request.U64();
        // Read and dropped: these are the last four of the entry's twelve bytes, and passing over
        // them brings the request to the next address.
        request.S32();
        auto* array = static_cast<RefDynamicArrayOfRValue*>(LiveObject(address, true));
        // A dead address, an array without storage and a negative length all become 0, so the
        // entry keeps its shape and the loop below never touches a null pointer.
        const std::int32_t length = array && array->m_elements ? std::max(array->m_length, 0) : 0;
        reply.U64(address);
        reply.S32(length);
        reply.U32(0);
        reply.S32(length);
        // The array goes whole, however long it is; the cap is looked at again only before the
        // next one.
        for (std::int32_t e = 0; e < length; ++e) Debug_WriteValue(reply, array->m_elements[e]);
    }
    // Stopped at the cap: the count says what was written.
    if (i < n) reply.PatchU32(countAt, i);
}

// Debug_WritePage sends the size and the count ahead of the elements, so the loop has to write
// exactly as many as it returns. With 120 elements and a start of 100 those are positions 100 to
// 119.
void WriteDSList(CDebugReply& reply, CDS_List* list, std::int32_t start) {
    const std::int32_t count = Debug_WritePage(reply, list->Size(), start);
    for (std::int32_t i = 0; i < count; ++i) Debug_WriteValue(reply, *list->GetItem(start + i));
}

void WriteDSMap(CDebugReply& reply, CDS_Map* map, std::int32_t start) {
    const std::int32_t count = Debug_WritePage(reply, map->Size(), start);
    std::int32_t seen = 0, written = 0;
    // The page is cut out of a full walk by counting entries: in a map of 60, a start of 50 passes
    // over 50 entries and writes the last 10. DSElement counts in the same way, so a position
    // means the same entry there while the map is unchanged.
    map->ForEach([&](SDSMapEntry* entry) {
        if (seen++ < start || written >= count) return;
        Debug_WriteValue(reply, entry->m_key);
        Debug_WriteValue(reply, entry->m_value);
        ++written;
    });
    for (; written < count; ++written)
        MAIN_CONSOLE("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", map->Size(), start, count);
}

void WriteDSStack(CDebugReply& reply, CDS_Stack* stack, std::int32_t start) {
    const std::int32_t count = Debug_WritePage(reply, stack->Size(), start);
    // Position 0 is the top of the stack: with an m_count of 10 and a start of 2 the first index
    // read is 7.
    for (std::int32_t i = 0; i < count; ++i) Debug_WriteValue(reply, stack->m_items[stack->m_count - 1 - start - i]);
}

void WriteDSQueue(CDebugReply& reply, CDS_Queue* queue, std::int32_t start) {
    const std::int32_t count = Debug_WritePage(reply, queue->Size(), start);
    // Positions count from m_head and not from the beginning of m_items: a head of 3 and a start
    // of 2 read m_items[5] first.
    for (std::int32_t i = 0; i < count; ++i) Debug_WriteValue(reply, queue->m_items[queue->m_head + start + i]);
}

void WriteDSPriority(CDebugReply& reply, CDS_Priority* priority, std::int32_t start) {
    const std::int32_t count = Debug_WritePage(reply, priority->Size(), start);
    for (std::int32_t i = 0; i < count; ++i) {
        // The two arrays run in parallel, so one index serves both. Each element goes out as its
        // value followed by its priority as a double.
        Debug_WriteValue(reply, priority->m_values[start + i]);
        reply.F64(RValue_ToReal(&priority->m_priorities[start + i]));
    }
}

// Whole up to 400 cells for a negative start, else the one column; a column past the width
// sends none.
void WriteDSGrid(CDebugReply& reply, CDS_Grid* grid, std::int32_t start) {
    const std::int32_t width = std::max(grid->m_width, 0), height = std::max(grid->m_height, 0);
    std::int32_t columns = 0;
    if (start < 0) {
        start = 0;
        // The product is taken in 64 bits because two large sides could overflow 32. A grid of 20
        // by 20 is exactly 400 cells and goes whole; one of 21 by 20 sends its size and 0 columns,
        // and its cells have to be asked for by column.
        columns = static_cast<std::int64_t>(width) * height <= kWholeGridCells ? width : 0;
    } else {
        columns = start < width ? 1 : 0;
    }
    // Only the column count drops to 0 for a grid without cells; its width and height are still
    // sent.
    if (!grid->m_cells) columns = 0;
    reply.S32(width);
    reply.S32(height);
    reply.S32(columns);
    // Cells go column by column: a grid 3 wide and 2 high arrives as (0,0), (0,1), (1,0) and so
    // on.
    for (std::int32_t x = start; x < start + columns; ++x)
        for (std::int32_t y = 0; y < height; ++y) Debug_WriteValue(reply, *grid->Cell(x, y));
}

// An entry is a kind, an id and a start of four bytes each. For a known kind whose id is not
// found, kMissing goes where the size or width would be, and the next entry follows directly.
void WriteDataStructures(CDebugReply& reply, CDebugRequest& request) {
    const std::uint32_t n = request.Entries(request.U32(), 12);
    const std::size_t countAt = reply.Size();
    reply.U32(n);
    std::uint32_t i = 0;
    for (; i < n && !reply.Full(); ++i) {
        const std::uint32_t kind = request.U32();
        const std::int32_t id = request.S32();
        std::int32_t start = request.S32();
        reply.U32(kind);
        reply.S32(id);
        reply.S32(std::max(start, 0));
        switch (kind) {
            case eDebugDSKind_List:
                if (CDS_List* list = DS_ListTable().Get(id)) WriteDSList(reply, list, start);
                else reply.U32(kMissing);
                break;
            case eDebugDSKind_Map: {
                // The guard lives to the end of this case's braces, so it covers both the look-up
                // and the walk in WriteDSMap.
                CDSLockGuard lock;
                if (CDS_Map* map = DS_MapTable().Get(id)) WriteDSMap(reply, map, start);
                else reply.U32(kMissing);
                break;
            }
            case eDebugDSKind_Stack:
                if (CDS_Stack* stack = DS_StackTable().Get(id)) WriteDSStack(reply, stack, start);
                else reply.U32(kMissing);
                break;
            case eDebugDSKind_Queue:
                if (CDS_Queue* queue = DS_QueueTable().Get(id)) WriteDSQueue(reply, queue, start);
                else reply.U32(kMissing);
                break;
            case eDebugDSKind_Priority:
                if (CDS_Priority* priority = DS_PriorityTable().Get(id)) WriteDSPriority(reply, priority, start);
                else reply.U32(kMissing);
                break;
            case eDebugDSKind_Grid:
                if (CDS_Grid* grid = DS_GridTable().Get(id)) WriteDSGrid(reply, grid, start);
                else reply.U32(kMissing);
                break;
            default: break;
        }
    }
    // Stopped at the cap: the count says what was written.
    if (i < n) reply.PatchU32(countAt, i);
}

void WriteBuffers(CDebugReply& reply, CDebugRequest& request) {
    const std::uint32_t n = request.Entries(request.U32(), 8);
    const std::size_t countAt = reply.Size();
    reply.U32(n);
    std::uint32_t i = 0;
    for (; i < n && !reply.Full(); ++i) {
        const std::int32_t id = request.S32();
        const std::uint32_t kilobytes = request.U32();
        reply.S32(id);
        IBuffer* buffer = BufferManager_Get(id);
        if (!buffer) {
            reply.U32(kMissing);
            continue;
        }
        const std::int64_t size = std::max(buffer->Size(), 0);
        // The request gives the number of a 1024-byte window, not a byte offset. It is widened
        // first because a large number times 1024 does not fit in 32 bits.
        std::int64_t offset = static_cast<std::int64_t>(kilobytes) * kBufferWindow;
        // A window past the end falls back to the last one: with 3000 bytes, window 5 starts at
        // 5120, so the offset becomes 2048 and 952 bytes are sent. The size - 1 keeps a 2048-byte
        // buffer on its full window at 1024 rather than an empty one at 2048. For an empty buffer
        // the division truncates to 0.
        if (offset >= size) offset = (size - 1) / kBufferWindow * kBufferWindow;
        const std::int64_t bytes = std::clamp<std::int64_t>(size - offset, 0, kBufferWindow);
        reply.S32(static_cast<std::int32_t>(size));
        reply.S32(buffer->Type());
        reply.S32(buffer->Alignment());
        reply.U32(static_cast<std::uint32_t>(buffer->Position()));
        reply.U32(static_cast<std::uint32_t>(offset));
        reply.U32(static_cast<std::uint32_t>(bytes));
        if (bytes > 0) reply.Bytes(buffer->Data() + offset, static_cast<std::size_t>(bytes));
    }
    // Stopped at the cap: the count says what was written.
    if (i < n) reply.PatchU32(countAt, i);
}

// The element a setter replaces, or null when the structure or the position is missing. The
// map's walk runs under the lock the caller holds.
RValue* DSElement(std::uint32_t kind, std::int32_t id, std::int32_t index, std::int32_t row, DS_GCProxy** proxy) {
    // The result points into the structure's own storage, so it must be used before anything
    // changes that structure. The proxy is set only once the position has passed its check, and
    // row matters to grids alone.
    switch (kind) {
        case eDebugDSKind_List: {
            CDS_List* list = DS_ListTable().Get(id);
            if (!list || index < 0 || index >= list->Size()) return nullptr;
            *proxy = list->m_proxy;
            return list->GetItem(index);
        }
        case eDebugDSKind_Map: {
            CDS_Map* map = DS_MapTable().Get(id);
            if (!map || index < 0 || index >= map->Size()) return nullptr;
            RValue* found = nullptr;
            std::int32_t seen = 0;
            // The walk runs to its end, but just one entry has the wanted position. Only the
            // entry's value is handed out, so a setter cannot change a key.
            map->ForEach([&](SDSMapEntry* entry) {
                if (seen++ == index) found = &entry->m_value;
            });
            *proxy = map->m_proxy;
            return found;
        }
        case eDebugDSKind_Stack: {
            CDS_Stack* stack = DS_StackTable().Get(id);
            if (!stack || index < 0 || index >= stack->Size()) return nullptr;
            *proxy = stack->m_proxy;
            // Counted from the top, as in WriteDSStack, so a position seen there can be passed
            // back here.
            return &stack->m_items[stack->m_count - 1 - index];
        }
        case eDebugDSKind_Queue: {
            CDS_Queue* queue = DS_QueueTable().Get(id);
            if (!queue || index < 0 || index >= queue->Size()) return nullptr;
            *proxy = queue->m_proxy;
            return &queue->m_items[queue->m_head + index];
        }
        case eDebugDSKind_Priority: {
            CDS_Priority* priority = DS_PriorityTable().Get(id);
            if (!priority || index < 0 || index >= priority->Size()) return nullptr;
            *proxy = priority->m_proxy;
            // The value alone is handed out, so the element keeps its priority.
            return &priority->m_values[index];
        }
        case eDebugDSKind_Grid: {
            CDS_Grid* grid = DS_GridTable().Get(id);
            // For a grid, index is the column and row the cell within it.
            if (!grid || !grid->m_cells || !grid->Inside(index, row)) return nullptr;
            *proxy = grid->m_proxy;
            return grid->Cell(index, row);
        }
        default: return nullptr;
    }
}

// Command 17: one element of a data structure becomes a number or a string; u32 1 when it did.
void SetDSElement(CDebugReply& reply, CDebugRequest& request) {
    const std::uint32_t kind = request.U32();
    const std::int32_t id = request.S32();
    const std::int32_t index = request.S32();
    const std::int32_t row = request.S32();
    const std::uint32_t valueKind = request.U32();
    // Unset means that no value could be read. A request that ends too early leaves it so; then
    // nothing is stored and the reply is 0.
    RValue value = RValue_Unset();
    if (valueKind == eRValueKind_string) {
        std::string text;
        if (request.String(&text)) RValue_CreateString(&value, text.c_str());
    } else {
        // Any kind other than a string is read as a real. The overrun test has to follow the read,
        // since it is the read that may run past the end.
        const double real = request.F64();
        if (!request.Overran()) value = RValue_Number(real);
    }
    bool done = false;
    if (value.kind != eRValueKind_unset) {
        // Taken before the look-up and held through the store, so the element found is still the
        // one being written.
        CDSLockGuard lock;
        DS_GCProxy* proxy = nullptr;
        if (RValue* element = DSElement(kind, id, index, row, &proxy)) {
            DS_StoreValue(element, &value, proxy);
            done = true;
        }
    }
    RValue_Free(&value);
    Flag(reply, done);
}

// Command 18: the whole area of textures and surfaces, each read through the back end.
void WritePixels(CDebugReply& reply, CDebugRequest& request) {
    const std::uint32_t n = request.Entries(request.U32(), 8);
    const std::size_t countAt = reply.Size();
    reply.U32(n);
    std::uint32_t i = 0;
    for (; i < n && !reply.Full(); ++i) {
        const std::int32_t id = request.S32();
        const bool isTexture = request.U32() != 0;
        std::int32_t textureId = id, surfaceId = -1;
        // A surface is resolved to its texture, and both ids are sent. An entry asked for as a
        // texture carries -1 as its surface id, which tells the two apart in the reply.
        if (!isTexture) {
            const SSurface* surface = Surface_Find(id);
            textureId = surface ? surface->texture : -1;
            surfaceId = surface ? id : -1;
        }
        // The device test comes first, so without a device no texture is looked up and the entry
        // ends as a lone -1.
        STexture* texture = GR_D3D_HasDevice() && (isTexture || surfaceId >= 0) ? Texture_GetBackend(textureId) : nullptr;
        const std::int32_t width = texture ? texture->width : 0, height = texture ? texture->height : 0;
        std::uint8_t* pixels = nullptr;
        if (texture && width > 0 && height > 0 && Surface_SizeAllowed(width, height)) {
            // The flush has to precede the read, so that vertices still queued show in the pixels.
            GR_D3D_FlushVerts();
            pixels = GR_D3D_ReadPixels(texture, 0, 0, width, height);
        }
        // A failed entry is just a -1 in the place of the texture id, and the next entry follows
        // at once.
        if (!pixels) {
            reply.S32(-1);
            continue;
        }
        // Four bytes a pixel: 256 by 128 gives 131072. The sides are widened before multiplying so
        // the product is not formed in 32-bit ints.
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        reply.S32(textureId);
        reply.S32(surfaceId);
        reply.S32(width);
        reply.S32(height);
        reply.U32(static_cast<std::uint32_t>(bytes));
        reply.Bytes(pixels, bytes);
        // The block read back has to be freed here on each pass, once the reply has taken its
        // bytes.
        MEM_FREE(pixels);
    }
    // Stopped at the cap: the count says what was written.
    if (i < n) reply.PatchU32(countAt, i);
}

// The bytes are used straight from what Finish returns, so the reply must outlive the write. With
// a null connection the packet is built and dropped, but whatever the command changed stays
// changed.
void Send(qvSocket* connection, CDebugReply& reply) {
    const std::vector<std::uint8_t>& bytes = reply.Finish();
    if (connection) connection->Write(bytes.data(), static_cast<long>(bytes.size()));
}

void SendSideFile(qvSocket* connection) {
    CDebugReply reply(eDebugCommand_SideFile, false);
    if (g_replies.sideFile) {
        reply.Bytes(g_replies.sideFile, g_replies.sideFileSize);
    } else {
        // Without a side file the debugger still gets an answer, a single 0.
        reply.U32(0);
    }
    MAIN_CONSOLE("Debug_SendQVDebug: packet size %d\n", static_cast<int>(reply.Size()));
    Send(connection, reply);
}

}  // namespace

// The whole kind word is sent, its top four bits included, but only the low 28 choose what
// follows. A kind without a case, such as undefined, sends the word alone, so the reader must know
// the payload of each kind to find the next field.
void Debug_WriteValue(CDebugReply& reply, const RValue& value) {
    reply.U32(value.kind);
    switch (value.kind & 0x0FFFFFFFu) {
        case eRValueKind_number:
        case eRValueKind_bool: reply.F64(value.val); break;
        case eRValueKind_string: reply.String(RValue_GetString(&value)); break;
        case eRValueKind_array:
        case eRValueKind_ptr:
        case eRValueKind_int64:
        case eRValueKind_ref: reply.U64(static_cast<std::uint64_t>(value.v64)); break;
        case eRValueKind_object:
            // The address serves the debugger as a key: it can come back in a struct request,
            // where LiveObject checks it before use.
            reply.U64(reinterpret_cast<std::uintptr_t>(value.pObj));
            reply.S32(value.pObj ? value.pObj->m_kind : 0);
            break;
        case eRValueKind_int32: reply.S32(value.v32); break;
        default: break;
    }
}

void Debug_WriteInstance(CDebugReply& reply, CInstance* in) {
    // Done before anything is written, because the box sent further down would otherwise be out of
    // date.
    if (in->m_Instflags & eInstanceFlag_BBoxDirty) in->ComputeBoundingBox(true);
    reply.S32(in->i_id);
    reply.S32(in->i_objectindex);
    for (float f : {in->i_x, in->i_y, in->i_direction, in->i_friction, in->i_gravity, in->i_gravitydir, in->i_hspeed,
                    in->i_vspeed, in->i_speed, in->i_xprevious, in->i_yprevious})
        reply.F32(f);
    reply.S32(in->i_spriteindex);
    reply.F32(in->i_imagealpha);
    reply.F32(in->i_imageangle);
    reply.U32(in->i_imageblend);
    reply.F32(in->GetImageIndex());
    reply.S32(in->GetImageNumber());
    for (float f : {in->i_imagespeed, in->i_imagescalex, in->i_imagescaley}) reply.F32(f);
    for (std::int32_t t : in->i_timer) reply.S32(t);
    const SInstancePathTimeline* path = in->pPath;
    // An instance without a path record still sends these fields, with kMissing for the indices, 0
    // for the path figures and -1 for the timeline's speed and position, so the layout does not
    // depend on it.
    reply.U32(path ? static_cast<std::uint32_t>(path->i_pathindex) : kMissing);
    reply.F32(path ? path->i_pathposition : 0);
    reply.F32(path ? path->i_pathpositionprevious : 0);
    reply.S32(path ? path->i_pathend : 0);
    reply.F32(path ? path->i_pathscale : 0);
    reply.F32(path ? path->i_pathspeed : 0);
    reply.F32(path ? path->i_pathorientation : 0);
    reply.F32(in->i_xstart);
    reply.F32(in->i_ystart);
    Flag(reply, in->m_Instflags & eInstanceFlag_Persistent);
    reply.F32(in->i_depth);
    Flag(reply, in->m_Instflags & eInstanceFlag_Visible);
    reply.S32(in->i_maskindex);
    Flag(reply, in->m_Instflags & eInstanceFlag_Solid);
    for (float f : {in->i_bbox.top, in->i_bbox.bottom, in->i_bbox.left, in->i_bbox.right}) reply.F32(f);
    const CSprite* sprite = Sprite_Data(in->i_spriteindex);
    // Sizes and origins go out scaled: a sprite 32 wide at a scale of 2 gives 64, and at -1 it
    // gives -32.
    reply.F32(sprite ? static_cast<float>(sprite->m_width) * in->i_imagescalex : 0);
    reply.F32(sprite ? static_cast<float>(sprite->m_height) * in->i_imagescaley : 0);
    reply.F32(sprite ? static_cast<float>(sprite->m_xOrigin) * in->i_imagescalex : 0);
    reply.F32(sprite ? static_cast<float>(sprite->m_yOrigin) * in->i_imagescaley : 0);
    WritePhysics(reply, in);
    reply.U32(path ? static_cast<std::uint32_t>(path->i_timelineindex) : kMissing);
    Flag(reply, in->m_Instflags & eInstanceFlag_TimelineRunning);
    reply.F32(path ? path->i_timelinespeed : -1);
    reply.F32(path ? path->i_timelineposition : -1);
    Flag(reply, in->m_Instflags & eInstanceFlag_TimelineLoops);
    // This field exists only outside the old style, so the fields after it sit four bytes earlier
    // for an old-style debugger.
    if (!g_Debugger.oldStyle) reply.F32(static_cast<float>(in->m_nLayerID));
    RValue sequence;
    // The value only borrows the instance's pointer, which is why it is not freed afterwards. No
    // sequence is sent as the number -1, so the reader tells the cases apart by kind.
    if (in->m_pSequenceInstance) {
        RValue_SetRaw(sequence, eRValueKind_object, 0);
        sequence.pObj = in->m_pSequenceInstance;
    } else {
        RValue_SetRaw(sequence, eRValueKind_number, 0);
        sequence.val = -1;
    }
    Debug_WriteValue(reply, sequence);
    WriteInstanceVariables(reply, in);
}

// Sends the size and the page's count. From a start of 0 or more the count is what is left, at
// most 50: a size of 120 gives 50 at 0 and 20 at 100. A negative start gives the full size up to
// 50 elements and 0 above that.
std::int32_t Debug_WritePage(CDebugReply& reply, std::int32_t size, std::int32_t start) {
    std::int32_t count = 0;
    if (start < 0) {
        count = size <= kPageElements ? size : 0;
    } else {
        const std::int64_t left = static_cast<std::int64_t>(size) - start;
        count = static_cast<std::int32_t>(left < kPageElements + 1 ? left : kPageElements);
    }
    reply.S32(size);
    reply.S32(count);
    // Floored at 0, so a start past the end makes the callers' loops run no times.
    return std::max(count, 0);
}

// False means that no argument was read and nothing written. The batch and side-file commands have
// no case here, so inside a batch they count as unknown, and batches cannot nest.
bool Debug_ReadCommand(std::uint32_t command, CDebugReply& reply, CDebugRequest& request) {
    switch (command) {
        case eDebugCommand_Status: WriteStatus(reply, request); return true;
        case eDebugCommand_Instances: WriteInstances(reply, request); return true;
        case eDebugCommand_Structs: WriteStructs(reply, request); return true;
        case eDebugCommand_Arrays: WriteArrays(reply, request); return true;
        case eDebugCommand_DataStructures: WriteDataStructures(reply, request); return true;
        case eDebugCommand_SelectedInstance: reply.S32(g_Debugger.selectedInstance); return true;
        case eDebugCommand_Buffers: WriteBuffers(reply, request); return true;
        case eDebugCommand_Watches: Debug_ReadWatches(reply, request); return true;
        case eDebugCommand_VMState: Debug_WriteVMState(reply, request.S32()); return true;
        case eDebugCommand_SetDataStructure: SetDSElement(reply, request); return true;
        case eDebugCommand_Pixels: WritePixels(reply, request); return true;
        default: {
            // A batch can name millions of them: a line a second for each command, the rest counted.
            std::int32_t held = 0;
            if (g_replies.unknownLines.Allow(command, &held)) {
                MAIN_CONSOLE("Debug_ReadCommand: unknown command %d\n", static_cast<int>(command));
                if (held > 0) MAIN_CONSOLE("Debug_ReadCommand: %d more unknown commands were not shown\n", held);
            }
            return false;
        }
    }
}

void Debug_ProcessReadRequest(qvSocket* connection, const std::uint8_t* data, long length) {
    CDebugRequest request(data, length);
    const std::uint32_t command = request.Command();
    if (command == eDebugCommand_SideFile) {
        SendSideFile(connection);
        return;
    }
    CDebugReply reply(command);
    if (command == eDebugCommand_Batch) {
        // Each sub-command takes at least its number's four bytes.
        const std::uint32_t n = request.Entries(request.U32(), 4);
        const std::size_t countAt = reply.Size();
        reply.U32(n);
        std::uint32_t i = 0;
        for (; i < n && !request.Overran() && !reply.Full(); ++i) {
            const std::uint32_t sub = request.U32();
            reply.U32(sub);
            // A sub-command that was itself cut short at the cap still counts as answered: if the
            // third of five fills the reply, the count is patched to 3.
            Debug_ReadCommand(sub, reply, request);
        }
        // Stopped at the cap: the count says how many sub-commands were answered.
        if (i < n && reply.Full()) reply.PatchU32(countAt, i);
    } else {
        Debug_ReadCommand(command, reply, request);
    }
    Send(connection, reply);
}

void Debug_SetSideFile(const std::uint8_t* bytes, std::uint32_t size, TDebugInstanceName instanceName) {
    g_replies.sideFile = bytes;
    // Null bytes clear the size and the name reader as well, so no name is looked up in a side
    // file that is gone.
    g_replies.sideFileSize = bytes ? size : 0;
    g_replies.instanceName = bytes ? instanceName : nullptr;
}

const char* Debug_InstanceCodeName(int index) {
    const char* name = g_replies.instanceName ? g_replies.instanceName(index) : nullptr;
    // An empty name is turned into null, so callers have a single case to test for.
    return name && *name ? name : nullptr;
}

void Debug_SetNameLimit(std::int32_t limit) { g_replies.nameLimit = limit; }

void Debug_WriteHeapFigures(CDebugReply& reply) {
    std::int64_t total = 0, pools = 0, peak = 0;
    MemoryManager::GetHeapUsage(&total, &pools, &peak);
    // The debugger's own memory is taken off, so that watching the game does not inflate its
    // figure. A total of 1000000 with 100 reply bytes and an output capacity of 4096 is sent as
    // 930268. The reply is measured before these two figures are added to it.
    total -= kReceiveBufferBytes + static_cast<std::int64_t>(reply.Size()) +
             static_cast<std::int64_t>(Debug_OutputCapacity());
    reply.U32(static_cast<std::uint32_t>(total));
    reply.U64(static_cast<std::uint64_t>(pools));
}

// The returned string lives until the end of the statement, so its text stays valid during the
// call.
void Debug_WriteOutput(CDebugReply& reply) { reply.String(Debug_TakeOutput().c_str()); }

// The text is copied, so the caller's buffer may go away afterwards. Null is replaced first, since
// a std::string must not be assigned from a null pointer.
void Debug_SetPendingError(const char* text) { g_replies.pendingError = text ? text : ""; }

void Debug_WritePendingError(CDebugReply& reply) {
    reply.String(g_replies.pendingError.c_str());
    // Cleared only after it is written; a second call sends an empty string until a new error is
    // set.
    g_replies.pendingError.clear();
}
