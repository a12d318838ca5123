// Framed TCP packets over 127.0.0.1 through the runtime's whole path (the send, Network_Update,
// the splitter and the delivery into data events with their buffers) beside a plain blocking
// send/recv loop of the same bytes between two connected sockets. Sizes: 64 B, 1 KiB, 64 KiB.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "zarnith/async/async_events.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/network/socket_table.h"

namespace {

int PostedEvents() {
    int count = 0;
    Async_ForEachPostedEvent([](std::int32_t, std::int32_t, std::int32_t, void* user) { ++*static_cast<int*>(user); },
                             &count);
    return count;
}

// A raw server and a connected client in the socket table.
struct Rig {
    qvSocket* client = nullptr;
    bool ready = false;
    Rig() {
        // The memory manager as the runtime starts it: small blocks (map nodes, strings) from its pools.
        static const bool pools = [] {
            MemoryManager::Init();
            MemoryManager::EnablePools();
            return true;
        }();
        (void)pools;
        BufferManager_InitLocks();
        FreeAllSockets();
        const int serverSlot = Socket_AllocSlot();
        auto server = std::make_unique<qvServer>(true);
        if (server->Start(0, 0, 4, false) != 0) return;
        server->SetIndex(serverSlot);
        const int port = server->m_listen->m_port;
        Socket_SetServer(serverSlot, std::move(server));
        const int clientSlot = Socket_AllocSlot();
        auto socket = std::make_unique<qvSocket>(0);
        socket->m_index = clientSlot;
        socket->AllocReceiveBuffer(kSocketReceiveSize);
        client = socket.get();
        Socket_SetSocket(clientSlot, std::move(socket), false);
        if (client->ConnectTcp("127.0.0.1", port) != 0) return;
        for (int i = 0; i < 100000 && PostedEvents() == 0; ++i) Network_Update();
        Async_ProcessQueue();
        ready = true;
    }
    ~Rig() {
        FreeAllSockets();
        Async_ProcessQueue();
    }
};

void BM_FramedThroughNetworkUpdate(benchmark::State& state) {
    const long size = state.range(0);
    Rig rig;
    if (!rig.ready) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const std::vector<std::uint8_t> payload(static_cast<size_t>(size), 0x5A);
    for (auto _ : state) {
        rig.client->SendFramed(payload.data(), size);
        while (PostedEvents() == 0) Network_Update();
        Async_ProcessQueue();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_PlainBlockingLoop(benchmark::State& state) {
    const long size = state.range(0) + 12;
    const TNetSocket listener = Net_CreateStream();
    Net_BindAny(listener, 0);
    Net_Listen(listener, 1);
    const TNetSocket a = Net_CreateStream();
    std::uint32_t loopback = 0;
    Net_ResolveIPv4("127.0.0.1", &loopback);
    Net_Connect(a, loopback, Net_LocalPort(listener));
    TNetSocket b = kNetInvalidSocket;
    while (b == kNetInvalidSocket) b = Net_Accept(listener, nullptr, nullptr);
    Net_SetBlocking(b);
    Net_SetNoDelay(a);
    std::vector<std::uint8_t> out(static_cast<size_t>(size), 0x5A), in(static_cast<size_t>(size));
    for (auto _ : state) {
        Net_Send(a, out.data(), size);
        for (long got = 0; got < size;) {
            const long n = Net_Receive(b, in.data() + got, size - got);
            if (n <= 0) break;
            got += n;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    Net_Close(a);
    Net_Close(b);
    Net_Close(listener);
}

}  // namespace

BENCHMARK(BM_FramedThroughNetworkUpdate)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_PlainBlockingLoop)->Arg(64)->Arg(1024)->Arg(65536);
