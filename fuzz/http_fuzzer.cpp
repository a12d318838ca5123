// Feeds HTTP responses to the request layer: a server on 127.0.0.1, started once, answers every
// connection with the input's bytes (after the first, which picks the request) and closes it.
// The process's proxy is that server, so a redirect to any host comes back to it and nothing
// leaves the machine. Each input is one request (GET, POST or a general one), reaped and drained
// as the frame does it; its result is read as the HTTP builtins read it. A finding is any crash,
// sanitizer report or hang. An announced length is reserved at once (untouched pages), so the
// run allows allocations of up to 2 GiB (-malloc_limit_mb=4096).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/network/http_requests.h"

namespace {

// The server's answer for the current input.
std::mutex g_answerLock;
std::vector<std::uint8_t> g_answer;
int g_port = 0;
int g_listener = -1;
std::atomic<bool> g_done{false};  // the current request's result came

// Reads the request's head (and gives up after a short while: some answers come first), then
// writes the answer and closes.
void Serve(int client) {
    fuzzserver::ReadHead(client, 200);
    std::vector<std::uint8_t> answer;
    {
        std::lock_guard<std::mutex> lock(g_answerLock);
        answer = g_answer;
    }
    fuzzserver::SendAll(client, answer.data(), answer.size());
    close(client);
}

// What the HTTP builtins do with a result: the body as text, the headers map walked.
std::int32_t OnResult(HTTP_REQ_CONTEXT* r, void*, std::int32_t* mapIndex) {
    const std::int32_t n = r->m_pBuffer ? r->m_received : 0;
    std::string text(reinterpret_cast<const char*>(r->m_pBuffer ? r->m_pBuffer : reinterpret_cast<const std::uint8_t*>("")),
                     static_cast<std::size_t>(n > 0 ? n : 0));
    {
        CDSLockGuard lock;
        if (CDS_Map* headers = DS_GetMap(r->m_responseHeaders)) {
            std::size_t total = text.size();
            headers->ForEach([&](const SDSMapEntry* e) {
                if (const char* s = RValue_GetString(&e->m_value)) total += std::strlen(s);
            });
            volatile std::size_t sink = total;
            (void)sink;
        }
    }
    const SHttpBodyStats stats = HTTP_BodyStats(r);
    if (stats.reserved < n) std::abort();  // the body lies inside its block
    *mapIndex = -1;
    g_done = true;
    return 0;
}

bool Setup() {
    MemoryManager::Init();
    BufferManager_InitLocks();
    g_listener = fuzzserver::Listen(&g_port);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(g_port);
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        setenv(name, proxy.c_str(), 1);
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");
    // A stall is given up quickly, so that an answer that stops short costs little.
    HTTP_SetStallRule(kStallBytesPerSecond, 2);
    HTTP_Init();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size < 1) return 0;
    {
        std::lock_guard<std::mutex> lock(g_answerLock);
        g_answer.assign(data + 1, data + size);
    }
    g_done = false;
    const fuzzserver::Session session(g_listener, Serve);
    const std::string url = "http://fuzz.invalid:" + std::to_string(1 + data[0] % 60000) + "/path?q=1";
    switch (data[0] % 4) {
        case 0: HTTP_Get(url.c_str(), OnResult, nullptr, nullptr); break;
        case 1: HTTP_Post(url.c_str(), "a=1&b=2", OnResult, nullptr, nullptr); break;
        case 2: HTTP_Request(url.c_str(), "HEAD", "X-One: 1\r\n", nullptr, OnResult, nullptr, nullptr, 0, true); break;
        default: HTTP_Request(url.c_str(), "PUT", "Cookie: c=1\r\n", "body", OnResult, nullptr, nullptr, 4, true); break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g_done && std::chrono::steady_clock::now() < deadline) {
        HTTP_ReapWorkers();
        Async_ProcessQueue();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!g_done) std::abort();  // a request that never ends holds a worker for ever
    return 0;
}
