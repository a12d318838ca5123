// The debugger's picture of the loaded game (command 2): code objects and what runs them, with
// the code addresses that breakpoints and the VM-state reply name.
#include <cstdint>
#include <vector>

#include "zarnith/debugger/debug_replies.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/foundation/console.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/variable_name_count.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/script.h"

namespace {

// Sent as the first word after the VER_ tag, ahead of kPlatform, so a reader meets it before any
// other section.
constexpr std::uint32_t kProtocolVersion = 17;
constexpr std::uint32_t kPlatform = 0;
// WriteObject writes one event list for each type from 0 to 14, empty lists included, so a reader
// knows the type from the list's position.
constexpr std::int32_t kEventTypes = 15;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Section tags: the four characters read as a big-endian number.
constexpr std::uint32_t Tag(const char (&name)[5]) {
    // The reference to an array of five chars admits only four-character literals plus their NUL;
    // "CODE" gives 0x434F4445.
    return static_cast<std::uint32_t>(name[0]) << 24 | static_cast<std::uint32_t>(name[1]) << 16 |
           static_cast<std::uint32_t>(name[2]) << 8 | static_cast<std::uint32_t>(name[3]);
}

// Gives 0 when there is no code or no buffer, so callers can pass a null code straight through.
std::uint64_t CodeAddress(const CCode* code) {
    return code && code->buffer ? reinterpret_cast<std::uintptr_t>(code->buffer->words) : 0;
}

void WriteObject(CObject* object, CDebugReply& reply) {
    reply.S32(object->m_index);
    reply.U32(object->m_flags);
    reply.S32(object->m_spriteIndex);
    reply.S32(object->m_maskIndex);
    reply.S32(object->m_depth);
    reply.S32(object->m_parentIndex);
    reply.String(object->m_pName);
    for (std::int32_t type = 0; type < kEventTypes; ++type) {
        // The number of matching events is known only after the walk, so a zero holds its place.
        // The offset is kept rather than a pointer because later writes can move the reply's
        // storage.
        const std::size_t countAt = reply.Size();
        reply.U32(0);
        std::uint32_t count = 0;
        object->m_events.ForEach([&](std::uint64_t key, CEvent* event) {
            // The key carries the event type in its high 32 bits and the rest in its low 32 bits:
            // 0x0000000300000001 is listed under type 3 as 1. The whole event table is walked once
            // per type, and null events are neither written nor counted.
            if (static_cast<std::int32_t>(key >> 32) != type || !event) return;
            reply.U32(static_cast<std::uint32_t>(key));
            // An event without code still takes a full entry, with index -1, address 0 and the
            // name "<null>".
            reply.S32(event->m_code ? event->m_code->index : -1);
            reply.U64(CodeAddress(event->m_code));
            reply.String(event->m_code ? event->m_code->name : nullptr);
            ++count;
        });
        reply.PatchU32(countAt, count);
    }
}

void WriteCodes(CDebugReply& reply) {
    reply.U32(Tag("CODE"));
    // This count goes out before the walk and is not patched afterwards, so it has to equal the
    // number of nodes reached from Code_First.
    reply.S32(Code_ListCount());
    int written = 0;
    for (CCode* code = Code_First(); code; code = code->next, ++written) {
        reply.S32(code->index);
        reply.String(code->name);
    }
    MAIN_CONSOLE("%d code buffers added (%d)\n", written, static_cast<int>(reply.Size()));
}

void WriteObjects(CDebugReply& reply) {
    reply.U32(Tag("OBJ_"));
    const std::size_t countAt = reply.Size();
    reply.U32(0);
    // The callback captures nothing, so the reply and the running count reach it through the user
    // pointer.
    struct SSink {
        CDebugReply* reply;
        std::uint32_t count;
    } sink{&reply, 0};
    Object_ForEach(
        [](CObject* object, void* user) {
            auto* s = static_cast<SSink*>(user);
            WriteObject(object, *s->reply);
            ++s->count;
        },
        &sink);
    reply.PatchU32(countAt, sink.count);
}

void WriteScripts(CDebugReply& reply) {
    reply.U32(Tag("SCRT"));
    const std::size_t countAt = reply.Size();
    reply.U32(0);
    std::uint32_t count = 0;
    // Slots without a script or code are written and counted too, which keeps an entry's position
    // equal to its script index.
    for (int i = 0; i < Script_Count(); ++i, ++count) {
        const CScript* script = Script_Get(i);
        const CCode* code = script ? script->code : nullptr;
        if (!code) {
            // This form is shorter: the name follows at once, with no addresses. A reader has to
            // test the word for kNone before going on.
            reply.U32(kNone);
        } else {
            // Clearing the top bit keeps a real index from ever equalling kNone; even -1 would go
            // out as 0x7FFFFFFF.
            reply.U32(static_cast<std::uint32_t>(code->index) & 0x7FFFFFFFu);
            reply.U64(CodeAddress(code));
            // The offset is added in bytes: a buffer at 0x1000 with startOffset 0x20 gives 0x1020.
            reply.U64(CodeAddress(code) + static_cast<std::uint64_t>(code->startOffset));
        }
        reply.String(script ? script->name : nullptr);
    }
    reply.PatchU32(countAt, count);
}

void WriteFunctions(CDebugReply& reply) {
    reply.U32(Tag("FUNC"));
    reply.S32(Function_Count());
    for (int i = 0; i < Function_Count(); ++i) reply.String(Function_Entry(i)->name);
    // Read once, so that the count sent, the loop and the name limit below agree with each other.
    const std::int32_t names = Variable_NameCount();
    reply.S32(names);
    for (std::int32_t i = 0; i < names; ++i) {
        reply.S32(VARIABLE_ID_BASE + i);
        reply.String(Variable_GetName(VARIABLE_ID_BASE + i));
    }
    // The limit is one past the last variable id sent.
    Debug_SetNameLimit(VARIABLE_ID_BASE + names);
}

void WriteRooms(CDebugReply& reply) {
    reply.U32(Tag("CCOD"));
    reply.S32(Room_Number());
    // Runs on across rooms and counts only the entries written: if the first room writes two, the
    // next room's first entry is named with 2.
    int instanceCodes = 0;
    for (std::int32_t r = 0; r < Room_Number(); ++r) {
        const CRoom* room = Room_GetRoom(r);
        // A missing room still gets an entry, made of "<null>", kNone and a zero count, so
        // positions match room numbers.
        reply.String(room ? room->m_name.c_str() : nullptr);
        const CCode* creation = room ? room->m_pCreationCode : nullptr;
        if (creation) {
            reply.S32(creation->index);
            reply.U64(CodeAddress(creation));
        } else {
            reply.U32(kNone);
        }
        const std::size_t countAt = reply.Size();
        reply.U32(0);
        std::uint32_t count = 0;
        for (std::size_t i = 0; room && i < room->StoredInstanceCount(); ++i) {
            const SRoomInstanceEntry* entry = room->StoredInstance(i);
            // The id and creation code are tested before the lookup, so entries with a negative
            // value in either are passed over.
            const CCode* code = entry && entry->id >= 0 && entry->creationCode >= 0 ? Code_GetByIndex(entry->creationCode)
                                                                                    : nullptr;
            if (!code || code->index == -1) continue;
            reply.S32(code->index);
            reply.U64(CodeAddress(code));
            reply.String(Debug_InstanceCodeName(instanceCodes++));
            reply.S32(entry->id);
            ++count;
        }
        reply.PatchU32(countAt, count);
    }
}

void WriteTimelines(CDebugReply& reply) {
    reply.U32(Tag("TMLN"));
    reply.S32(TimeLine_Count());
    for (std::int32_t t = 0; t < TimeLine_Count(); ++t) {
        const CTimeLine* timeline = TimeLine_Find(t);
        reply.String(TimeLine_GetName(t));
        const std::int32_t moments = timeline ? timeline->GetMomentCount() : 0;
        reply.S32(moments);
        for (std::int32_t m = 0; m < moments; ++m) {
            const TTimeLineEntry entry = timeline->GetMomentEvent(m);
            const CScript* script = TimeLine_IsScript(entry) ? Script_Get(TimeLine_ScriptIndex(entry)) : nullptr;
            const CEvent* event = TimeLine_Event(entry);
            // A script's code is taken before an event's. A moment with neither is written with
            // index -1 and address 0, which keeps the moment count sent above true.
            const CCode* code = script ? script->code : event ? event->m_code : nullptr;
            reply.S32(timeline->GetMomentStep(m));
            reply.S32(code ? code->index : -1);
            reply.U64(CodeAddress(code));
        }
    }
}

}  // namespace

// Sections carry no byte length, so a reader finds the next one only by following the counts; a
// field added or reordered here must change in the reader too. Finish has to follow the last
// section because it stores the total size. The bytes belong to reply, so they are written out
// before it goes away. With a null connection everything is still built, including the name limit
// set by WriteFunctions.
void Debug_SendGameData(qvSocket* connection) {
    CDebugReply reply(eDebugCommand_GameData);
    reply.U32(Tag("VER_"));
    reply.U32(kProtocolVersion);
    reply.U32(kPlatform);
    WriteCodes(reply);
    WriteObjects(reply);
    WriteScripts(reply);
    WriteFunctions(reply);
    WriteRooms(reply);
    WriteTimelines(reply);
    const std::vector<std::uint8_t>& bytes = reply.Finish();
    if (connection) connection->Write(bytes.data(), static_cast<long>(bytes.size()));
}
