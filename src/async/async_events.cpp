#include "zarnith/async/async_events.h"

#include <cstdlib>
#include <cstring>

#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/mutex.h"

namespace {

constexpr std::int32_t kFirstAsyncSubtype = 60;
constexpr std::int32_t kHttpSubtype = 62;

// The request list and what the drain shares with the posters.
struct SAsyncQueue {
    HTTP_REQ_CONTEXT* head = nullptr;  // edited only under "HttpMutex"
    HTTP_REQ_CONTEXT* tail = nullptr;  // the last record, so a post at the end does not walk the list
    std::int32_t nextId = 0;           // request ids, from 0, never reused in a run
    HTTP_REQ_CONTEXT* abandoned = nullptr;  // records of ended games, chained by m_pNext, never run
};
SAsyncQueue g_Async;

// Made on first use by whichever thread posts first, and never destroyed: records released
// during static destruction still take it.
Mutex& HttpMutex() {
    static Mutex* lock = new Mutex("HttpMutex");
    return *lock;
}

// Both locks in their fixed order.
struct SQueueLocks {
    SQueueLocks() {
        Async_Lock();
        DS_Lock();
    }
    ~SQueueLocks() {
        DS_Unlock();
        Async_Unlock();
    }
    SQueueLocks(const SQueueLocks&) = delete;
    SQueueLocks& operator=(const SQueueLocks&) = delete;
};

// What the posters of plain events leave for the event reader and the clean-up.
struct SEventUserData {
    std::int32_t map;
    std::int32_t subtype;
    std::int32_t buffer;  // -1 when none
};

std::int32_t ReadEvent(HTTP_REQ_CONTEXT*, void* user, std::int32_t* mapIndex) {
    const auto* data = static_cast<SEventUserData*>(user);
    *mapIndex = data->map;
    return data->subtype;
}

void CleanUpEvent(HTTP_REQ_CONTEXT* record) {
    auto* data = static_cast<SEventUserData*>(record->m_pUserData);
    if (!data) return;
    // The drain has normally destroyed the map already; an empty slot is left alone.
    DS_DestroyMap(data->map);
    if (data->buffer >= 0) BufferManager_Delete(data->buffer);
    delete data;
    record->m_pUserData = nullptr;
}

HTTP_REQ_CONTEXT* PostEvent(std::int32_t map, std::int32_t buffer, std::int32_t subtype) {
    auto* data = new SEventUserData{map, subtype, buffer};
    SQueueLocks hold;
    auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, ReadEvent, CleanUpEvent, data, true);
    record->m_status = eAsyncStatus_Complete;
    return record;
}

void DestroyResultMap(std::int32_t& asyncLoad) {
    if (asyncLoad >= 0) DS_DestroyMap(asyncLoad);
    asyncLoad = -1;
}

void ReportProgress(HTTP_REQ_CONTEXT* record, TAsyncDispatch dispatch) {
    std::int32_t& asyncLoad = DS_AsyncLoadMap();
    asyncLoad = -1;
    if (record->m_pProcess) {
        asyncLoad = DS_CreateMapFromValues(5, "id", static_cast<double>(record->m_id), nullptr, "status", 1.0, nullptr,
                                           "url", 0.0, record->m_pURL ? record->m_pURL : "", "contentLength",
                                           static_cast<double>(record->m_contentLength), nullptr, "sizeDownloaded",
                                           static_cast<double>(record->m_received), nullptr);
        dispatch(kHttpSubtype);
    }
    DestroyResultMap(asyncLoad);
}

// Takes the record off the list, performs its event and deletes it.
void Complete(HTTP_REQ_CONTEXT* record, HTTP_REQ_CONTEXT* previous, TAsyncDispatch dispatch) {
    (previous ? previous->m_pNext : g_Async.head) = record->m_pNext;
    if (g_Async.tail == record) g_Async.tail = previous;
    record->m_pNext = nullptr;
    std::int32_t& asyncLoad = DS_AsyncLoadMap();
    asyncLoad = -1;
    if (record->m_pProcess) {
        const std::int32_t subtype = record->m_pProcess(record, record->m_pUserData, &asyncLoad);
        if (subtype >= kFirstAsyncSubtype) dispatch(subtype);
    }
    DestroyResultMap(asyncLoad);
    if (record->m_pCleanUp) record->m_pCleanUp(record);
    delete record;
}

}  // namespace

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url, std::int32_t bufferSize, TAsyncProcess process,
                                   TAsyncCleanUp cleanUp, void* user, bool atTail) {
    SQueueLocks hold;
    if (bufferSize > 0) {
        m_pBuffer = static_cast<std::uint8_t*>(MEM_ALLOC(static_cast<std::size_t>(bufferSize)));
        std::memset(m_pBuffer, 0xFF, static_cast<std::size_t>(bufferSize));
    }
    m_pUserData = user;
    if (url) {
        const std::size_t n = std::strlen(url) + 1;
        m_pURL = static_cast<char*>(MEM_ALLOC(n));
        std::memcpy(m_pURL, url, n);
    }
    m_pProcess = process;
    m_pCleanUp = cleanUp;
    m_bufferSize = bufferSize;
    if (atTail && g_Async.tail) {
        g_Async.tail->m_pNext = this;
        g_Async.tail = this;
    } else {
        m_pNext = g_Async.head;
        g_Async.head = this;
        if (!g_Async.tail) g_Async.tail = this;
    }
    m_id = g_Async.nextId++;
    m_responseHeaders = DS_AllocMapIndex();
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
    CMutexGuard list(HttpMutex());
    MEM_FREE(m_pBuffer);
    MEM_FREE(m_pURL);
    m_pBuffer = nullptr;
    m_pURL = nullptr;
    DS_DestroyMap(m_responseHeaders);
    m_responseHeaders = -1;
}

void Async_Lock() { HttpMutex().Lock(); }
void Async_Unlock() { HttpMutex().Unlock(); }

HTTP_REQ_CONTEXT* Async_PostEvent(std::int32_t mapIndex, std::int32_t subtype) {
    return PostEvent(mapIndex, -1, subtype);
}

HTTP_REQ_CONTEXT* Async_PostEventWithBuffer(std::int32_t mapIndex, std::int32_t bufferIndex, std::int32_t subtype) {
    return PostEvent(mapIndex, bufferIndex, subtype);
}

HTTP_REQ_CONTEXT* Async_PostRequest(TAsyncProcess process, void* user) {
    SQueueLocks hold;
    auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, process, nullptr, user, false);
    record->m_status = eAsyncStatus_Complete;
    return record;
}

void Async_DrainQueue(TAsyncDispatch dispatch) {
    // Held across the event code too: posts from other threads wait, the main thread re-enters.
    SQueueLocks hold;
    HTTP_REQ_CONTEXT* previous = nullptr;
    HTTP_REQ_CONTEXT* record = g_Async.head;
    while (record) {
        if (record->m_pPerFrame) record->m_pPerFrame(record);
        if (record->m_status == eAsyncStatus_Progress) {
            ReportProgress(record, dispatch);
        } else if (record->m_status == eAsyncStatus_Complete) {
            Complete(record, previous, dispatch);
            // Event code may have posted or completed records: start over from the head.
            previous = nullptr;
            record = g_Async.head;
            continue;
        }
        previous = record;
        record = record->m_pNext;
    }
}

void Async_AbandonAll() {
    SQueueLocks hold;
    if (!g_Async.head) return;
    // A late worker finds no header map: the slot may soon hold a map of the next game.
    for (HTTP_REQ_CONTEXT* r = g_Async.head; r; r = r->m_pNext) {
        DS_DestroyMap(r->m_responseHeaders);
        r->m_responseHeaders = -1;
    }
    g_Async.tail->m_pNext = g_Async.abandoned;
    g_Async.abandoned = g_Async.head;
    g_Async.head = g_Async.tail = nullptr;
}

void Async_ForEachPostedEvent(TAsyncEventVisitor visit, void* user) {
    Async_Lock();
    for (HTTP_REQ_CONTEXT* r = g_Async.head; r; r = r->m_pNext) {
        if (r->m_pProcess != ReadEvent || !r->m_pUserData) continue;
        const auto* data = static_cast<const SEventUserData*>(r->m_pUserData);
        visit(data->subtype, data->map, data->buffer, user);
    }
    Async_Unlock();
}

std::int32_t* Async_RequestCounter() { return &g_Async.nextId; }
