// Asynchronous events: everything that finishes outside the frame (HTTP requests, dialogs,
// grouped buffer saves and loads, audio and gamepad notices) reaches the game as a request
// record on one list. Any thread may create or complete a record; once per game step the main
// thread drains the list and, for each finished record, performs an asynchronous event (other
// event 60..75) on every instance with its result map visible as "async_load".
//
// Posting an event from any thread:
//     std::int32_t map = DS_CreateMapFromValues(2, "id", 3.0, nullptr, "status", 0.0, nullptr);
//     Async_PostEvent(map, eOther_SaveLoad);
// The drain destroys the map after the event ran: the poster must not use it afterwards.
#pragma once

#include <cstdint>

class HTTP_REQ_CONTEXT;

// Finished record -> event subtype (below 60: no event). *mapIndex receives the result map's
// handle (-1 for none); the drain destroys that map after the event.
using TAsyncProcess = std::int32_t (*)(HTTP_REQ_CONTEXT* record, void* user, std::int32_t* mapIndex);
using TAsyncCleanUp = void (*)(HTTP_REQ_CONTEXT* record);
using TAsyncPerFrame = void (*)(HTTP_REQ_CONTEXT* record);

enum eAsyncStatus : std::int32_t {
    eAsyncStatus_Running = 1,
    eAsyncStatus_Progress = 3,  // the drain reports progress and leaves the record
    eAsyncStatus_Sent = 5,
    eAsyncStatus_Reading = 6,
    eAsyncStatus_Complete = 7,  // the drain dispatches and deletes the record
    eAsyncStatus_WaitPost = 8,
    eAsyncStatus_WaitGet = 9,
    eAsyncStatus_WaitGeneral = 10,
};

// One request. Derived kinds (HTTP, dialogs, grouped buffer saves) add fields and their own
// destructor; only the drain unlinks a record, so destroying one never touches the list.
class HTTP_REQ_CONTEXT {
public:
    // Links the record (at the tail when atTail and the list is not empty, else at the head)
    // under "HttpMutex" and the data-structure lock; the buffer (bufferSize > 0) is filled
    // with 0xFF; the record takes the next request id and gets its response-headers map.
    HTTP_REQ_CONTEXT(const char* url, std::int32_t bufferSize, TAsyncProcess process, TAsyncCleanUp cleanUp,
                     void* user, bool atTail);
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    HTTP_REQ_CONTEXT* m_pNext = nullptr;    // the request list
    std::uint8_t* m_pBuffer = nullptr;      // owned result bytes; null when the size is 0
    void* m_pUserData = nullptr;            // the poster's, handed to the process callback
    char* m_pURL = nullptr;                 // owned copy; null when none
    TAsyncProcess m_pProcess = nullptr;     // null: the record has no result
    TAsyncCleanUp m_pCleanUp = nullptr;
    TAsyncPerFrame m_pPerFrame = nullptr;   // polled by the drain (grouped buffer saves)
    std::int32_t m_status = eAsyncStatus_Running;  // written by any thread under "HttpMutex"
    std::int32_t m_id = 0;                  // request id, never reused in a run
    std::int32_t m_httpStatus = 200;        // dialogs keep their status here
    std::int32_t m_responseHeaders = -1;    // ds_map handle, destroyed with the record
    std::int32_t m_bufferSize = 0;
    std::int32_t m_received = 0;            // bytes received so far
    std::int32_t m_contentLength = -1;      // -1: not known yet
};

// The request list's lock ("HttpMutex", re-entrant, made on first use). Code that also needs
// the data-structure lock takes this one first.
void Async_Lock();
void Async_Unlock();

// Posts a finished event: the drain performs event subtype with the map as "async_load", then
// destroys the map (and the buffer, when bufferIndex >= 0). Any thread; posts keep their order.
HTTP_REQ_CONTEXT* Async_PostEvent(std::int32_t mapIndex, std::int32_t subtype);
HTTP_REQ_CONTEXT* Async_PostEventWithBuffer(std::int32_t mapIndex, std::int32_t bufferIndex, std::int32_t subtype);
// A finished record with the caller's process callback, linked ahead of everything waiting.
HTTP_REQ_CONTEXT* Async_PostRequest(TAsyncProcess process, void* user);

// Runs one asynchronous event (subtype 60..75) with the current result map as "async_load".
using TAsyncDispatch = void (*)(std::int32_t subtype);
// The per-step drain (main thread): progress reports and every finished record in list order,
// each event run through dispatch with "HttpMutex" and the data-structure lock held.
void Async_DrainQueue(TAsyncDispatch dispatch);

// At the end of a game: every record still on the list leaves it, so that none of them runs in
// the game a relaunch starts next. They are kept, never freed: a worker that outlived the
// shut-down may still write into its record.
void Async_AbandonAll();

// Visits every posted event still waiting for the drain, in list order, with its subtype, result
// map and buffer (-1 for none), under "HttpMutex" (tests and diagnostics read what was posted).
using TAsyncEventVisitor = void (*)(std::int32_t subtype, std::int32_t mapIndex, std::int32_t bufferIndex, void* user);
void Async_ForEachPostedEvent(TAsyncEventVisitor visit, void* user);

// The next request id (entry 55 of the extension interface table hands out its address).
std::int32_t* Async_RequestCounter();
