// HTTP requests: each one is a request record on the asynchronous list whose transfer runs on a
// worker thread of its own (libcurl, blocking), at most eight at a time to one server and 64 in
// all; further requests wait (status 8 POST, 9 GET, 10 general) and start oldest first as
// workers end. Once per frame the main thread reaps finished workers, which marks their records
// complete for the drain.
//
//     HTTP_Init();  // once, on the main thread at start-up
//     HTTP_Get("http://127.0.0.1:8000/", OnResult, nullptr, user);
//     ... every frame: HTTP_ReapWorkers(); Async_ProcessQueue();
#pragma once

#include <cstdint>

#include "zarnith/async/async_events.h"

// Kept for the start-up order: libcurl itself (its global state and the shared cookie engine) is
// loaded and set up by the first request, on the main thread. Without the library every request
// fails as it would without a network, and one line says which library was missing.
void HTTP_Init();
// Tests: the soname libcurl is loaded by (null: the real one), bound again at the next request.
// Only while no request runs.
void HTTP_TestSetLibrary(const char* soname);
// Stops every transfer, waits a bounded time for the workers and forgets the waiting requests
// (they stay on the list and are dropped with it). Requests may be started again afterwards.
void HTTP_ShutDown();

// The results are true when a worker started (or the request ended at once because no thread
// could be made) and false when the request waits for a free worker.
bool HTTP_Get(const char* url, TAsyncProcess process, TAsyncCleanUp cleanUp, void* user);
bool HTTP_Post(const char* url, const char* body, TAsyncProcess process, TAsyncCleanUp cleanUp, void* user);
// bodySize < 0: body is a NUL-ended text. headerBlock holds "Name: value\r\n" lines.
bool HTTP_Request(const char* url, const char* method, const char* headerBlock, const void* body,
                  TAsyncProcess process, TAsyncCleanUp cleanUp, void* user, std::int32_t bodySize, bool noCookies);

// Main thread, once per frame before the asynchronous queue's drain.
void HTTP_ReapWorkers();
// Makes the reaper print "HttpError:" lines (the HTTP builtins switch it on for the run).
void HTTP_EnableErrorPrinting();

// Hands the response body of a finished request over as a zero-terminated block of the memory
// manager, shrunk to the body (the caller frees it or gives it to a string value); null without
// a body. *length gets the body's byte count. The record keeps no body afterwards.
char* HTTP_TakeBodyText(HTTP_REQ_CONTEXT* record, std::int32_t* length);
// True when the transfer of an HTTP request record failed (its body may be cut short).
bool HTTP_RequestFailed(const HTTP_REQ_CONTEXT* record);
// A transfer that moves fewer than kStallBytesPerSecond bytes a second for kStallSeconds has
// stalled and fails: a server that trickles cannot hold a worker for ever, and a slow large
// download is still far above it.
constexpr long kStallBytesPerSecond = 16;
constexpr long kStallSeconds = 60;
// Test tool: a stricter rule for the transfers started afterwards (0 restores a default).
void HTTP_SetStallRule(long bytesPerSecond, long seconds);

// How a request's response body was held: the allocations that made or moved its block, and the
// block's final size in bytes.
struct SHttpBodyStats {
    std::int32_t reservations = 0;
    std::int64_t reserved = 0;
};
SHttpBodyStats HTTP_BodyStats(const HTTP_REQ_CONTEXT* record);

// Workers running and requests waiting for one.
std::int32_t HTTP_RunningWorkers();
std::int32_t HTTP_WaitingRequests();
