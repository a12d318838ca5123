// The HTTP request builtins: argument checks, the header block from a ds_map, the choice of body
// and result form, and the handlers that turn a finished request into the HTTP event's map.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "file_builtins_internal.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/files/file_manager.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/network/http_requests.h"
#include "zarnith/objects/event.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"

namespace {

constexpr std::size_t kSavePathMax = 1024;

// What the handlers of buffer results keep.
struct SBufferResult {
    std::int32_t buffer;  // the destination buffer's index; it carries one use until the event
};

bool IsHttpUrl(const char* url) {
    return url && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

// An HTTP method is a token: anything else (a space, a line break) would write its own request line
// or a second request into the connection.
bool IsMethodToken(const char* method) {
    if (!*method) return false;
    for (const char* c = method; *c; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        if (!(std::isalnum(b) || std::strchr("!#$%&'*+-.^_`|~", b))) return false;
    }
    return true;
}

std::int32_t Received(const HTTP_REQ_CONTEXT* r) { return r->m_pBuffer ? r->m_received : 0; }

// The body counts as received only when bytes came and the transfer was not cut.
bool BodyArrived(const HTTP_REQ_CONTEXT* r) { return Received(r) > 0 && !HTTP_RequestFailed(r); }

std::int32_t OnStringResult(HTTP_REQ_CONTEXT* r, void*, std::int32_t* mapIndex) {
    const bool arrived = BodyArrived(r);
    // The body's block becomes the result string itself: a copy (or two) of a large body would
    // double the memory it takes.
    std::int32_t n = 0;
    char* body = HTTP_TakeBodyText(r, &n);
    *mapIndex = DS_CreateMapFromValues(6, "id", static_cast<double>(r->m_id), nullptr, "url", 0.0,
                                       r->m_pURL ? r->m_pURL : "", "result", 0.0, "", "http_status",
                                       static_cast<double>(r->m_httpStatus), nullptr, "response_headers",
                                       static_cast<double>(r->m_responseHeaders), nullptr, "status",
                                       arrived ? 0.0 : -1.0, nullptr);
    if (body) {
        RValue key = RValue_Undefined(), text = RValue_Undefined();
        RValue_CreateString(&key, "result");
        RValue_CreateStringTaking(&text, body);
        CDSLockGuard lock;
        if (CDS_Map* map = DS_GetMap(*mapIndex)) map->Replace(&key, &text);
        RValue_MakeUndefined(&text);
        RValue_MakeUndefined(&key);
    }
    return eOther_HTTP;
}

std::int32_t OnFileResult(HTTP_REQ_CONTEXT* r, void* user, std::int32_t* mapIndex) {
    const char* path = static_cast<const char*>(user);
    // A cut body is not stored as if it were the file.
    const bool written = !HTTP_RequestFailed(r) && LoadSave_WriteSaveFile(path, r->m_pBuffer, Received(r));
    *mapIndex = DS_CreateMapFromValues(6, "id", static_cast<double>(r->m_id), nullptr, "url", 0.0,
                                       r->m_pURL ? r->m_pURL : "", "result", 0.0, path, "http_status",
                                       static_cast<double>(r->m_httpStatus), nullptr, "response_headers",
                                       static_cast<double>(r->m_responseHeaders), nullptr, "status",
                                       written ? 0.0 : -1.0, nullptr);
    return eOther_HTTP;
}

std::int32_t OnBufferResult(HTTP_REQ_CONTEXT* r, void* user, std::int32_t* mapIndex) {
    const auto* data = static_cast<const SBufferResult*>(user);
    IBuffer* buffer = BufferManager_Get(data->buffer);
    const std::int32_t n = Received(r);
    std::int64_t position = 0;
    if (buffer && n > 0) {
        const std::int64_t end = Buffer_CopyMemory(buffer, r->m_pBuffer, n, 0, n, buffer->Position(), true, false, false);
        position = end > 0 ? end : 0;
        buffer->Seek(0, position);
    } else if (buffer) {
        buffer->Seek(0, 0);
    }
    *mapIndex = DS_CreateMapFromValues(8, "id", static_cast<double>(r->m_id), nullptr, "url", 0.0,
                                       r->m_pURL ? r->m_pURL : "", "result", static_cast<double>(position), nullptr,
                                       "http_status", static_cast<double>(r->m_httpStatus), nullptr,
                                       "response_headers", static_cast<double>(r->m_responseHeaders), nullptr,
                                       "status", BodyArrived(r) ? 0.0 : -1.0, nullptr, "contentLength",
                                       static_cast<double>(n), nullptr, "sizeDownloaded", static_cast<double>(n), nullptr);
    if (buffer) {
        if (buffer->UseCount() <= 0) MAIN_CONSOLE("Decrementing buffer ref count to less than zero\n");
        buffer->ReleaseUse();
    }
    return eOther_HTTP;
}

void FreeUserText(HTTP_REQ_CONTEXT* r) {
    MEM_FREE(r->m_pUserData);
    r->m_pUserData = nullptr;
}

void FreeBufferResult(HTTP_REQ_CONTEXT* r) {
    delete static_cast<SBufferResult*>(r->m_pUserData);
    r->m_pUserData = nullptr;
}

std::string TextOf(const RValue& value) {
    if (RValue_Kind(value) == eRValueKind_string) {
        const char* text = RValue_GetString(&value);
        return text ? text : "";
    }
    RValue printed = RValue_Undefined();
    std::string text;
    if (JS_ToString(&printed, &value) == eCall_Ok) {
        const char* t = RValue_GetString(&printed);
        text = t ? t : "";
    }
    RValue_MakeUndefined(&printed);
    return text;
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// The header lines of a ds_map. A string "Content-Length" lowers *contentLength to its number
// (and its line states the bytes sent); a string "Cookie" sets *ownCookies.
std::string BuildHeaderBlock(std::int32_t mapIndex, std::int32_t* contentLength, bool* ownCookies) {
    CDSLockGuard lock;
    const CDS_Map* map = DS_GetMap(mapIndex);
    if (!map) return {};
    struct SLine {
        std::string key, value;
        bool isString;
    };
    std::vector<SLine> lines;
    map->ForEach([&](const SDSMapEntry* e) {
        SLine l{TextOf(e->m_key), TextOf(e->m_value), RValue_Kind(e->m_value) == eRValueKind_string};
        // A line break would let the game's text start headers or a body of its own.
        if (l.key.find_first_of("\r\n") != std::string::npos || l.value.find_first_of("\r\n") != std::string::npos) {
            MAIN_CONSOLE("HTTP header '%s' skipped: line breaks are not allowed in headers\n", l.key.c_str());
            return;
        }
        if (l.isString && EqualsIgnoringCase(l.key, "Content-Length")) {
            const int n = std::atoi(l.value.c_str());
            if (*contentLength < 0 || *contentLength > n) *contentLength = n;
        }
        if (l.isString && EqualsIgnoringCase(l.key, "Cookie")) *ownCookies = true;
        lines.push_back(std::move(l));
    });
    std::string block;
    for (const SLine& l : lines) {
        block += l.key + ": ";
        block += l.isString && EqualsIgnoringCase(l.key, "Content-Length") ? std::to_string(*contentLength) : l.value;
        block += "\r\n";
    }
    return block;
}

// The steps every request builtin begins with: false when the URL is refused.
bool BeginRequest(RValue& result, const char* url) {
    HTTP_EnableErrorPrinting();
    SetNumber(result, -1);
    return IsHttpUrl(url);
}

double NextRequestId() { return *Async_RequestCounter(); }

// A GET request: a refused URL answers -1, as does a request whose user data `makeUser` cannot
// make (made only for an accepted URL, false then); else the request starts with the handlers and
// the answer is its id.
template <typename MakeUser>
void StartGet(RValue& result, const char* url, TAsyncProcess process, TAsyncCleanUp cleanUp, MakeUser makeUser) {
    if (!BeginRequest(result, url)) return;
    void* user = nullptr;
    if (!makeUser(&user)) return;
    const double id = NextRequestId();
    HTTP_Get(url, process, cleanUp, user);
    SetNumber(result, id);
}

ZARNITH_ROUTINE(F_HttpGet) {
    StartGet(result, ArgText(argc, args, 0), OnStringResult, nullptr, [](void**) { return true; });
}

ZARNITH_ROUTINE(F_HttpGetFile) {
    const char* name = ArgText(argc, args, 1);
    // The file's path in the save area, its folder made: the handler's user data. A name the
    // sandbox refuses maps to "": the request still runs, and its event reports the failed write.
    StartGet(result, ArgText(argc, args, 0), OnFileResult, FreeUserText, [name](void** user) {
        char path[kSavePathMax];
        LoadSave_GetSavePath(path, sizeof path, name);
        char folder[kSavePathMax];
        std::memcpy(folder, path, sizeof folder);
        char* cut = std::strrchr(folder, '\\');
        if (!cut) cut = std::strrchr(folder, '/');
        if (cut) {
            *cut = '\0';
            FileM_CreateDirectoryTree(folder);
        }
        const std::size_t n = std::strlen(path) + 1;
        char* copy = static_cast<char*>(MEM_ALLOC(n));
        std::memcpy(copy, path, n);
        *user = copy;
        return true;
    });
}

ZARNITH_ROUTINE(F_HttpPostString) {
    const char* url = ArgText(argc, args, 0);
    const char* body = ArgText(argc, args, 1);
    if (!BeginRequest(result, url)) return;
    const double id = NextRequestId();
    HTTP_Post(url, body ? body : "", OnStringResult, nullptr, nullptr);
    SetNumber(result, id);
}

ZARNITH_ROUTINE(F_HttpRequest) {
    const char* url = ArgText(argc, args, 0);
    const char* method = ArgText(argc, args, 1);
    const std::int32_t headers = ArgInt(argc, args, 2);
    const char* text = nullptr;
    IBuffer* buffer = nullptr;
    std::int32_t bufferIndex = -1;
    std::int32_t contentLength = -1;
    if (argc > 3 && RValue_Kind(args[3]) == eRValueKind_string) {
        text = RValue_GetString(&args[3]);
        if (text && !*text) text = nullptr;
    } else if (argc > 3) {
        bufferIndex = ArgInt(argc, args, 3);
        buffer = BufferManager_Get(bufferIndex);
        if (buffer && buffer->UsedSize() != 0) contentLength = buffer->UsedSize();
    }
    bool ownCookies = false;
    const std::string block = BuildHeaderBlock(headers, &contentLength, &ownCookies);
    if (!BeginRequest(result, url)) return;
    if (method && !IsMethodToken(method)) {
        MAIN_CONSOLE("http_request: the method is not an HTTP token: the request is refused\n");
        return;
    }
    const double id = NextRequestId();
    const char* verb = method ? method : "GET";
    if (text) {
        HTTP_Request(url, verb, block.c_str(), text, OnStringResult, nullptr, nullptr, -1, ownCookies);
    } else if (buffer && buffer->UsedSize() != 0) {
        const std::int32_t n = contentLength < 0 ? 0 : contentLength;
        HTTP_Request(url, verb, block.c_str(), buffer->Data(), OnStringResult, nullptr, nullptr, n, ownCookies);
    } else if (buffer) {
        buffer->AddUse();
        HTTP_Request(url, verb, block.c_str(), nullptr, OnBufferResult, FreeBufferResult, new SBufferResult{bufferIndex},
                     0, ownCookies);
    } else {
        HTTP_Request(url, verb, block.c_str(), nullptr, OnStringResult, nullptr, nullptr, 0, ownCookies);
    }
    SetNumber(result, id);
}

ZARNITH_ROUTINE(F_HttpGetRequestCrossOrigin) { SetText(result, ""); }

// The setting only matters to browsers.
ZARNITH_ROUTINE(F_HttpSetRequestCrossOrigin) { SetUndefined(result); }

}  // namespace

void Http_InitFunctions() {
    HTTP_Init();
    const SFunctionRow rows[] = {
        {"http_get", F_HttpGet, 1, "URL → request id or -1"},
        {"http_get_file", F_HttpGetFile, 2, "URL, file name → request id or -1"},
        {"http_post_string", F_HttpPostString, 2, "URL, body text → request id or -1"},
        {"http_request", F_HttpRequest, 4, "URL, method, header map index, body → request id or -1"},
        {"http_get_request_crossorigin", F_HttpGetRequestCrossOrigin, 0, "→ string"},
        {"http_set_request_crossorigin", F_HttpSetRequestCrossOrigin, 1, "setting"},
    };
    Function_AddTable(rows);
}
