#include "zarnith/network/http_requests.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/platform/shared_library.h"

namespace {

// Transfers to one server (scheme, host and port) at once: a server that answers slowly holds
// only its own requests, and requests to other servers still start.
constexpr std::size_t kMaxWorkers = 8;
// Transfers at once over all servers.
constexpr std::size_t kMaxAllWorkers = 64;
constexpr long kConnectTimeoutSeconds = 30;
// Redirects followed at most; one more fails the request.
constexpr long kMaxRedirects = 20;
// The response buffer before the body's size is known, and the chunk it grows by at least.
constexpr std::size_t kInitialBodySize = 131072;
constexpr auto kShutDownWait = std::chrono::seconds(5);

enum class eRequestKind { Get, Post, General };

// libcurl is opened by its soname at the first request, never at start: a game that makes no
// request does not load it (nor the TLS, SSH, LDAP and HTTP/2 libraries it brings). The header
// gives the types and constants.
constexpr const char* kCurlSoname = "libcurl.so.4";

#define ZARNITH_CURL_FUNCTIONS(X)                                                                     \
    X(global_init, curl_global_init) X(share_init, curl_share_init) X(share_setopt, curl_share_setopt) \
    X(easy_init, curl_easy_init) X(easy_setopt, curl_easy_setopt) X(easy_getinfo, curl_easy_getinfo)   \
    X(easy_perform, curl_easy_perform) X(easy_strerror, curl_easy_strerror)                            \
    X(easy_cleanup, curl_easy_cleanup) X(slist_append, curl_slist_append)                             \
    X(slist_free_all, curl_slist_free_all)

// Every libcurl function the layer calls.
struct SCurlApi {
#define ZARNITH_FIELD(field, function) decltype(&::function) field = nullptr;
    ZARNITH_CURL_FUNCTIONS(ZARNITH_FIELD)
#undef ZARNITH_FIELD
};

// An HTTP request: the record the drain delivers, plus what its worker needs.
class CHttpRequest final : public HTTP_REQ_CONTEXT {
public:
    CHttpRequest(const char* url, TAsyncProcess process, TAsyncCleanUp cleanUp, void* user)
        : HTTP_REQ_CONTEXT(url, 0, process, cleanUp, user, false) {}

    eRequestKind kind = eRequestKind::Get;
    std::string method;               // general requests: the verb as the game gave it
    std::string headerBlock;          // general requests: "Name: value\r\n" lines
    std::vector<std::uint8_t> body;   // bytes to upload, copied at the start
    bool noCookies = false;           // the game sends its own Cookie line
    // Written by the worker only; read by the main thread after the worker ended.
    std::string errorText;            // "step: message\n", empty when the transfer went well
    bool failed = false;
    CURL* easy = nullptr;             // the transfer, while it runs
    std::uint8_t* block = nullptr;    // owned (MemoryManager): the response body as it comes, handed to the record whole
    std::size_t blockSize = 0;        // bytes of the body in block
    std::size_t blockCapacity = 0;    // block's size
    std::int32_t reservations = 0;    // times block was made or moved to a larger size
    std::string rawHeaders;           // the final response's header block
    bool responseStarted = false;     // a status line arrived

    ~CHttpRequest() override { MemoryManager::Free(block); }
};

// A running worker: its thread, its request and whether the thread body has returned.
struct Worker {
    std::thread thread;
    CHttpRequest* request = nullptr;
    std::shared_ptr<std::atomic<bool>> done;
    std::string server;  // the request's ServerOf
};

// What the request starters, the workers and the reaper share.
struct SHttpState {
    bool curlTried = false;            // main thread: libcurl's binding was attempted
    bool curlBound = false;            // curl holds every function; set before any worker reads it
    std::string curlError;             // why libcurl could not be used; every request fails with it
    const char* curlSoname = kCurlSoname;  // the library's name (tests name a missing one)
    SCurlApi curl;                      // complete when curlBound
    CURLSH* cookies = nullptr;         // the cookie engine all requests share but no-cookie ones
    std::mutex shareLocks[CURL_LOCK_DATA_LAST];  // libcurl's locks of the shared data
    std::vector<Worker> workers;       // main thread only, at most kMaxWorkers per server, kMaxAllWorkers in all
    std::deque<CHttpRequest*> waiting;  // main thread only, oldest first
    bool printErrors = false;          // a script has used the HTTP builtins
    std::atomic<long> stallBytesPerSecond{kStallBytesPerSecond};  // a transfer slower than this...
    std::atomic<long> stallSeconds{kStallSeconds};                // ...for this long has stalled
    std::atomic<bool> stopping{false}; // shut-down: every transfer aborts at its next progress call
};
// Never destroyed: workers still running at exit keep using it.
SHttpState& g_Http = *new SHttpState;

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { g_Http.shareLocks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { g_Http.shareLocks[data].unlock(); }

const SCurlApi& curl = g_Http.curl;

// Main thread, before a request's worker starts: binds libcurl once and sets up its global
// state and the shared cookie engine. A missing library is said once; requests then fail.
bool BindCurl() {
    if (g_Http.curlTried) return g_Http.curlBound;
    g_Http.curlTried = true;
    const platform::SSharedLibrarySymbol symbols[] = {
#define ZARNITH_SLOT(field, function) {#function, reinterpret_cast<void**>(&g_Http.curl.field)},
        ZARNITH_CURL_FUNCTIONS(ZARNITH_SLOT)
#undef ZARNITH_SLOT
    };
    std::string error;
    g_Http.curlBound = platform::SharedLibrary_Bind(g_Http.curlSoname, symbols, std::size(symbols), &error);
    if (!g_Http.curlBound) {
        g_Http.curlError = "no HTTP library: " + error;
        MAIN_CONSOLE("HTTP requests cannot be made: %s\n", error.c_str());
        return false;
    }
    if (!g_Http.cookies) {
        curl.global_init(CURL_GLOBAL_DEFAULT);
        g_Http.cookies = curl.share_init();
        curl.share_setopt(g_Http.cookies, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl.share_setopt(g_Http.cookies, CURLSHOPT_LOCKFUNC, LockShare);
        curl.share_setopt(g_Http.cookies, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    }
    return true;
}

// The status and counters are read by the main thread's drain while the worker runs.
void SetStatus(CHttpRequest* r, std::int32_t status) {
    Async_Lock();
    r->m_status = status;
    Async_Unlock();
}

void SetError(CHttpRequest* r, const char* step, const char* message) {
    r->failed = true;
    if (r->errorText.empty()) r->errorText = std::string(step) + ": " + message + "\n";
}

// Response header lines go into the request's map; the first value of a name stays.
void ParseResponseHeaders(CHttpRequest* r) {
    CDSLockGuard lock;
    CDS_Map* map = DS_GetMap(r->m_responseHeaders);
    if (!map) return;
    const std::string& block = r->rawHeaders;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find_first_of("\r\n", start);
        if (end == std::string::npos) end = block.size();
        const std::string line = block.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(": ");
        if (line.empty() || colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        const std::string value = line.substr(colon + 2);
        map->AddRealOrString(name.c_str(), 0.0, value.c_str());
    }
}

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<CHttpRequest*>(user);
    const std::size_t n = size * count;
    // Redirects and "100 Continue" send blocks of their own: keep only the last one.
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        r->rawHeaders.clear();
        r->responseStarted = true;
    }
    r->rawHeaders.append(data, n);
    return n;
}

// Makes room for n more body bytes: once at the size the server announced when it gave one,
// else by half again (so a body of unknown size peaks near 2.5 times its size while it moves).
// Null when there is room, else why there is none.
const char* ReserveBody(CHttpRequest* r, std::size_t n) {
    const std::size_t needed = r->blockSize + n;
    // Counts are 32 bits on the game's side.
    constexpr const char* kTooLarge = "the response body is larger than 2147483647 bytes";
    if (needed > static_cast<std::size_t>(INT32_MAX)) return kTooLarge;
    if (needed <= r->blockCapacity) return nullptr;
    std::size_t size = std::max(r->blockCapacity + r->blockCapacity / 2, std::max(needed, kInitialBodySize));
    curl_off_t announced = -1;
    if (!r->block && curl.easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::size_t>(announced) >= needed) {
        if (announced > INT32_MAX) return kTooLarge;
        size = static_cast<std::size_t>(announced);
    }
    size = std::min(size, static_cast<std::size_t>(INT32_MAX));
    void* moved = MemoryManager::ReAlloc(r->block, size, __FILE__, __LINE__, false);
    if (!moved) return "out of memory for the response body";
    r->block = static_cast<std::uint8_t*>(moved);
    r->blockCapacity = size;
    ++r->reservations;
    return nullptr;
}

std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<CHttpRequest*>(user);
    const std::size_t n = size * count;
    if (const char* refused = ReserveBody(r, n)) {
        SetError(r, "InternetReadFile", refused);
        return 0;
    }
    std::memcpy(r->block + r->blockSize, data, n);
    r->blockSize += n;
    return n;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    if (g_Http.stopping.load()) return 1;
    auto* r = static_cast<CHttpRequest*>(user);
    if (!r->responseStarted) return 0;
    Async_Lock();
    if (r->m_status != eAsyncStatus_Progress) r->m_status = eAsyncStatus_Progress;
    r->m_contentLength = total > 0 && total <= INT32_MAX ? static_cast<std::int32_t>(total) : -1;
    r->m_received = static_cast<std::int32_t>(now > INT32_MAX ? INT32_MAX : now);
    Async_Unlock();
    return 0;
}

// The step of the transfer that a libcurl failure belongs to.
const char* FailedStep(const CHttpRequest* r, CURLcode code) {
    if (r->responseStarted) return "InternetReadFile";
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return "InternetConnect";
        default:
            return "HttpSendRequest";
    }
}

curl_slist* RequestHeaders(const CHttpRequest* r) {
    curl_slist* list = nullptr;
    if (r->kind == eRequestKind::Post) list = curl.slist_append(list, "Content-Type: application/x-www-form-urlencoded");
    if (r->kind == eRequestKind::General) {
        const std::string& block = r->headerBlock;
        std::size_t start = 0;
        while (start < block.size()) {
            std::size_t end = block.find("\r\n", start);
            if (end == std::string::npos) end = block.size();
            const std::string line = block.substr(start, end - start);
            start = end + 2;
            if (!line.empty()) list = curl.slist_append(list, line.c_str());
        }
    }
    // No "Expect: 100-continue" round trip before a body.
    return curl.slist_append(list, "Expect:");
}

// Whether the URL names the https scheme (in any case, as URLs allow).
bool IsHttpsUrl(const char* url) {
    static constexpr char kScheme[] = "https://";
    for (std::size_t i = 0; i + 1 < sizeof kScheme; ++i)
        if (!url || std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
    return true;
}

void SetUpTransfer(CURL* easy, CHttpRequest* r, char* errorBuffer) {
    curl.easy_setopt(easy, CURLOPT_URL, r->m_pURL ? r->m_pURL : "");
    curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(easy, CURLOPT_USERAGENT, "Zarnith HTTP");
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A secure request never continues in the clear.
    curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, IsHttpsUrl(r->m_pURL) ? "https" : "http,https");
    curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // A server that trickles would hold a worker for ever: so slow a transfer counts as stalled.
    curl.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, g_Http.stallBytesPerSecond.load());
    curl.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, g_Http.stallSeconds.load());
    curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl does not read the usual trust variables itself.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl.easy_setopt(easy, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl.easy_setopt(easy, CURLOPT_CAPATH, dir);
    if (!r->noCookies) {
        curl.easy_setopt(easy, CURLOPT_SHARE, g_Http.cookies);
        curl.easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    }
    curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl.easy_setopt(easy, CURLOPT_HEADERDATA, r);
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBodyBytes);
    curl.easy_setopt(easy, CURLOPT_WRITEDATA, r);
    curl.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl.easy_setopt(easy, CURLOPT_XFERINFODATA, r);

    const bool hasBody = r->kind != eRequestKind::Get && (r->kind == eRequestKind::Post || !r->body.empty());
    if (hasBody) {
        curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r->body.size()));
        curl.easy_setopt(easy, CURLOPT_POSTFIELDS, r->body.empty() ? "" : reinterpret_cast<const char*>(r->body.data()));
    } else {
        curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (r->kind == eRequestKind::General) {
        if (r->method == "HEAD") curl.easy_setopt(easy, CURLOPT_NOBODY, 1L);
        else if (r->method != (hasBody ? "POST" : "GET")) curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r->method.c_str());
    }
}

// The thread body of every request kind.
void RunTransfer(CHttpRequest* r) {
    if (r->kind == eRequestKind::General) {
        if (r->method == "POST") SetStatus(r, eAsyncStatus_Reading);
        else if (r->method == "GET") SetStatus(r, eAsyncStatus_Sent);
    }
    // Without libcurl a request fails as it would without a network.
    if (!g_Http.curlBound) {
        SetError(r, "InternetConnect", g_Http.curlError.c_str());
        return;
    }
    CURL* easy = curl.easy_init();
    if (!easy) {
        SetError(r, "InternetConnect", "cannot make a transfer");
        return;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    r->easy = easy;
    SetUpTransfer(easy, r, errorBuffer);
    curl_slist* headers = RequestHeaders(r);
    curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (r->kind != eRequestKind::General) SetStatus(r, eAsyncStatus_Sent);
    const CURLcode code = curl.easy_perform(easy);
    if (code != CURLE_OK)
        SetError(r, FailedStep(r, code), errorBuffer[0] ? errorBuffer : curl.easy_strerror(code));
    long status = 0;
    if (r->responseStarted && curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
        Async_Lock();
        r->m_httpStatus = static_cast<std::int32_t>(status);
        Async_Unlock();
    }
    curl.slist_free_all(headers);
    r->easy = nullptr;
    curl.easy_cleanup(easy);
    if (r->responseStarted) ParseResponseHeaders(r);

    // The record takes the body's block as it is: a copy would double the peak for large bodies.
    Async_Lock();
    MemoryManager::Free(r->m_pBuffer);
    r->m_pBuffer = r->blockSize > 0 ? r->block : nullptr;
    if (r->blockSize == 0) MemoryManager::Free(r->block);
    r->block = nullptr;
    r->m_bufferSize = static_cast<std::int32_t>(r->blockSize);
    r->m_received = r->m_bufferSize;
    Async_Unlock();
}

void PrintError(const CHttpRequest* r) {
    if (!r->errorText.empty() && g_Http.printErrors) MAIN_CONSOLE("HttpError:%s\n", r->errorText.c_str());
}

// The server a URL names, as "scheme://host:port" in lower case (user and password left out).
std::string ServerOf(const char* url) {
    std::string text = url ? url : "";
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t scheme = text.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string::npos) end = text.size();
    std::string host = text.substr(start, end - start);
    if (const std::size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    return text.substr(0, start) + host;
}

// Whether a worker may start for a request to this server now.
bool WorkerFree(const std::string& server) {
    if (g_Http.workers.size() >= kMaxAllWorkers) return false;
    std::size_t same = 0;
    for (const Worker& w : g_Http.workers) same += w.server == server;
    return same < kMaxWorkers;
}

// True when a worker took the request, or when the request ended at once because no thread
// could be made; false when its server's workers (or all workers) are busy.
bool StartWorker(CHttpRequest* r) {
    std::string server = ServerOf(r->m_pURL);
    if (!WorkerFree(server)) return false;
    g_Http.stopping = false;
    Worker w;
    w.request = r;
    w.server = std::move(server);
    w.done = std::make_shared<std::atomic<bool>>(false);
    try {
        w.thread = std::thread([r, done = w.done] {
            RunTransfer(r);
            done->store(true);
        });
    } catch (const std::system_error& e) {
        // The request still ends with its event, as a failure.
        SetError(r, "Create Http Thread", e.what());
        PrintError(r);
        SetStatus(r, eAsyncStatus_Complete);
        return true;
    }
    g_Http.workers.push_back(std::move(w));
    return true;
}

std::int32_t WaitingStatus(eRequestKind kind) {
    switch (kind) {
        case eRequestKind::Post: return eAsyncStatus_WaitPost;
        case eRequestKind::General: return eAsyncStatus_WaitGeneral;
        default: return eAsyncStatus_WaitGet;
    }
}

bool Start(CHttpRequest* r) {
    // Requests to a server with requests waiting queue behind them.
    const std::string server = ServerOf(r->m_pURL);
    bool queued = false;
    for (const CHttpRequest* w : g_Http.waiting) queued = queued || ServerOf(w->m_pURL) == server;
    if (!queued && StartWorker(r)) return true;
    SetStatus(r, WaitingStatus(r->kind));
    g_Http.waiting.push_back(r);
    return false;
}

CHttpRequest* NewRequest(const char* url, TAsyncProcess process, TAsyncCleanUp cleanUp, void* user) {
    HTTP_Init();
    BindCurl();
    return new CHttpRequest(url, process, cleanUp, user);
}

}  // namespace

void HTTP_Init() {}

void HTTP_TestSetLibrary(const char* soname) {
    g_Http.curlSoname = soname ? soname : kCurlSoname;
    g_Http.curlTried = false;
    g_Http.curlBound = false;
}

void HTTP_ShutDown() {
    g_Http.stopping = true;
    const auto deadline = std::chrono::steady_clock::now() + kShutDownWait;
    for (Worker& w : g_Http.workers) {
        while (!w.done->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A worker stuck past the deadline is left to end on its own.
        if (w.done->load()) w.thread.join();
        else w.thread.detach();
    }
    g_Http.workers.clear();
    g_Http.waiting.clear();
}

bool HTTP_Get(const char* url, TAsyncProcess process, TAsyncCleanUp cleanUp, void* user) {
    CHttpRequest* r = NewRequest(url, process, cleanUp, user);
    r->kind = eRequestKind::Get;
    return Start(r);
}

bool HTTP_Post(const char* url, const char* body, TAsyncProcess process, TAsyncCleanUp cleanUp, void* user) {
    CHttpRequest* r = NewRequest(url, process, cleanUp, user);
    r->kind = eRequestKind::Post;
    if (body) r->body.assign(body, body + std::strlen(body));
    return Start(r);
}

bool HTTP_Request(const char* url, const char* method, const char* headerBlock, const void* body,
                  TAsyncProcess process, TAsyncCleanUp cleanUp, void* user, std::int32_t bodySize, bool noCookies) {
    CHttpRequest* r = NewRequest(url, process, cleanUp, user);
    r->kind = eRequestKind::General;
    r->method = method ? method : "GET";
    r->headerBlock = headerBlock ? headerBlock : "";
    r->noCookies = noCookies;
    if (body) {
        const auto* bytes = static_cast<const std::uint8_t*>(body);
        const std::size_t n = bodySize < 0 ? std::strlen(static_cast<const char*>(body)) : static_cast<std::size_t>(bodySize);
        r->body.assign(bytes, bytes + n);
    }
    return Start(r);
}

void HTTP_ReapWorkers() {
    for (std::size_t i = 0; i < g_Http.workers.size(); ++i) {
        Worker& w = g_Http.workers[i];
        if (!w.done->load()) continue;
        w.thread.join();
        CHttpRequest* r = w.request;
        PrintError(r);
        SetStatus(r, eAsyncStatus_Complete);
        if (i + 1 != g_Http.workers.size()) w = std::move(g_Http.workers.back());
        g_Http.workers.pop_back();
        // The oldest waiting request that may start now (a server's own stay in order).
        for (auto it = g_Http.waiting.begin(); it != g_Http.waiting.end(); ++it) {
            if (!WorkerFree(ServerOf((*it)->m_pURL))) continue;
            CHttpRequest* next = *it;
            g_Http.waiting.erase(it);
            SetStatus(next, eAsyncStatus_Running);
            StartWorker(next);
            break;
        }
    }
}

void HTTP_EnableErrorPrinting() { g_Http.printErrors = true; }

char* HTTP_TakeBodyText(HTTP_REQ_CONTEXT* record, std::int32_t* length) {
    *length = 0;
    const std::int32_t n = record->m_pBuffer ? record->m_received : 0;
    if (n <= 0) return nullptr;
    // The block grew ahead of the body: it shrinks in place to the body and its terminator.
    void* block = MemoryManager::ReAlloc(record->m_pBuffer, static_cast<std::size_t>(n) + 1, __FILE__, __LINE__, false);
    if (!block) return nullptr;
    auto* text = static_cast<char*>(block);
    text[n] = '\0';
    record->m_pBuffer = nullptr;
    record->m_bufferSize = 0;
    *length = n;
    return text;
}

bool HTTP_RequestFailed(const HTTP_REQ_CONTEXT* record) {
    const auto* r = dynamic_cast<const CHttpRequest*>(record);
    return r && r->failed;
}

SHttpBodyStats HTTP_BodyStats(const HTTP_REQ_CONTEXT* record) {
    const auto* r = dynamic_cast<const CHttpRequest*>(record);
    return r ? SHttpBodyStats{r->reservations, static_cast<std::int64_t>(r->blockCapacity)} : SHttpBodyStats{};
}

void HTTP_SetStallRule(long bytesPerSecond, long seconds) {
    g_Http.stallBytesPerSecond = bytesPerSecond > 0 ? bytesPerSecond : kStallBytesPerSecond;
    g_Http.stallSeconds = seconds > 0 ? seconds : kStallSeconds;
}

std::int32_t HTTP_RunningWorkers() { return static_cast<std::int32_t>(g_Http.workers.size()); }
std::int32_t HTTP_WaitingRequests() { return static_cast<std::int32_t>(g_Http.waiting.size()); }
