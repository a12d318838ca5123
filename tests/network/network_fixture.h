// The network tests' fixture: the builtins through the interpreter, the Networking events the
// layer posted, and waits on the events themselves that fail the test when it hangs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../foundation/await.h"
#include "../library/library_test_support.h"
#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/network/packet_framing.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/value/function_registry.h"

namespace nettest {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// A little-endian word, and a payload behind its framed header, as bytes on the wire.
inline std::string Word(std::uint32_t v) {
    std::uint8_t b[4];
    Packet_PutWord(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

inline std::string Framed(const std::string& payload) {
    return Word(kPacketMagic) + Word(12) + Word(static_cast<std::uint32_t>(payload.size())) + payload;
}

// One posted Networking event: its map's values and its payload.
struct NetEvent {
    int type = 0;
    int id = -1;
    int socket = -1;
    int port = 0;
    int otherPort = 0;
    int succeeded = -1;
    bool hasMessageType = false;
    int messageType = 0;  // 1 binary, 2 text, when present
    std::string ip;
    std::string payload;  // a data event's buffer
    std::vector<std::string> keys;  // the map's keys in the order scripts walk them
};

inline const SDSMapEntry* MapEntry(std::int32_t map, const char* key) {
    CDS_Map* m = DS_GetMap(map);
    RValue k;
    RValue_CreateString(&k, key);
    const SDSMapEntry* e = m ? m->Find(&k) : nullptr;
    RValue_MakeUndefined(&k);
    return e;
}

inline double MapNumber(std::int32_t map, const char* key, bool* present = nullptr) {
    const SDSMapEntry* e = MapEntry(map, key);
    if (present) *present = e != nullptr;
    return e && RValue_Kind(e->m_value) != eRValueKind_string ? e->m_value.val : 0;
}

inline std::string MapText(std::int32_t map, const char* key) {
    const SDSMapEntry* e = MapEntry(map, key);
    const char* text = e && RValue_Kind(e->m_value) == eRValueKind_string ? RValue_GetString(&e->m_value) : nullptr;
    return text ? text : "";
}

inline std::vector<std::string> MapKeys(std::int32_t map) {
    std::vector<std::string> keys;
    if (CDS_Map* m = DS_GetMap(map)) {
        m->ForEach([&](const SDSMapEntry* e) {
            const char* text = RValue_GetString(&e->m_key);
            keys.push_back(text ? text : "");
        });
    }
    return keys;
}

// Every Networking event posted so far, removed from the queue.
inline std::vector<NetEvent> TakeEvents() {
    std::vector<NetEvent> events;
    // Read and drained under one hold of the queue: an event another thread (a WebSocket
    // client's) posted in between would be dispatched unseen.
    Async_Lock();
    Async_ForEachPostedEvent(
        [](std::int32_t subtype, std::int32_t map, std::int32_t buffer, void* user) {
            if (subtype != 68) return;
            NetEvent e;
            e.type = static_cast<int>(MapNumber(map, "type"));
            e.id = static_cast<int>(MapNumber(map, "id"));
            e.socket = static_cast<int>(MapNumber(map, "socket"));
            e.port = static_cast<int>(MapNumber(map, "port"));
            e.otherPort = static_cast<int>(MapNumber(map, "other_port"));
            bool present = false;
            e.succeeded = static_cast<int>(MapNumber(map, "succeeded", &present));
            if (!present) e.succeeded = -1;
            e.messageType = static_cast<int>(MapNumber(map, "message_type", &e.hasMessageType));
            e.ip = MapText(map, "ip");
            e.keys = MapKeys(map);
            if (IBuffer* b = BufferManager_Get(buffer)) {
                e.payload.assign(reinterpret_cast<const char*>(b->Data()),
                                 static_cast<size_t>(MapNumber(map, "size")));
            }
            static_cast<std::vector<NetEvent>*>(user)->push_back(e);
        },
        &events);
    Async_ProcessQueue();
    Async_Unlock();
    return events;
}

// Runs the network service until the check holds; false when the wait hung.
template <typename Check>
bool UpdateUntil(Check check) {
    return testwait::Await([&] {
        Network_Update();
        return check();
    });
}

// Services the network until `count` events arrived; all of them (fewer when the wait hung).
inline std::vector<NetEvent> UpdateForEvents(size_t count = 1) {
    std::vector<NetEvent> all;
    UpdateUntil([&] {
        for (NetEvent& e : TakeEvents()) all.push_back(e);
        return all.size() >= count;
    });
    return all;
}

// The system socket of the first connection a server accepted (invalid when there is none).
inline TNetSocket AcceptedSocket() {
    for (int i = 0; i < kSocketSlotCount; ++i)
        if (Socket_Get(i) && Socket_Get(i)->m_owner) return Socket_Get(i)->m_os;
    return kNetInvalidSocket;
}

class NetworkTest : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("network_create_socket") < 0) Network_Init();
        Network_SetConnectTimeout(2000);
        Network_SetAsyncConnect(false);
    }
    void TearDown() override {
        FreeAllSockets();
        TakeEvents();
        LibraryTest::TearDown();
    }

    // A fixed buffer holding the text; deleted with the test.
    int BufferOf(const std::string& bytes) {
        const int index = BufferManager_Create(static_cast<std::int32_t>(bytes.size()), 0, 1);
        std::memcpy(BufferManager_Get(index)->Data(), bytes.data(), bytes.size());
        m_buffers.push_back(index);
        return index;
    }
    ~NetworkTest() override {
        for (int b : m_buffers) BufferManager_Delete(b);
    }

    // The port a server slot listens on.
    static int ServerPort(double server) { return Server_Get(static_cast<int>(server))->m_listen->m_port; }

private:
    std::vector<int> m_buffers;
};

}  // namespace nettest
