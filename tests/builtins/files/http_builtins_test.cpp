// The HTTP request builtins end to end: requests started through the interpreter's call path go
// to a Python HTTP server the test starts on 127.0.0.1, workers are reaped and the queue drained
// frame by frame, and the maps of the HTTP events are noted as the drain dispatches them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../../foundation/await.h"
#include "file_builtins_fixture.h"
#include "http_test_peer.h"
#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/files/buffer.h"
#include "zarnith/builtins/files/buffer_builtins.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/network/http_requests.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

namespace {

using Event = std::map<std::string, std::string>;
std::vector<Event> g_events;

std::string ValueText(const RValue& v) {
    if (RValue_Kind(v) == eRValueKind_string) return RValue_GetString(&v) ? RValue_GetString(&v) : "";
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v.val);
    return text;
}

Event MapOf(std::int32_t index) {
    Event e;
    if (const CDS_Map* map = DS_GetMap(index))
        map->ForEach([&](const SDSMapEntry* entry) { e[ValueText(entry->m_key)] = ValueText(entry->m_value); });
    return e;
}

// Sees every asynchronous event before the instances do.
void NoteEvent(CRoom*, std::int32_t, std::int32_t subtype) {
    if (subtype != 62) return;
    Event e = MapOf(DS_AsyncLoadMap());
    auto headers = e.find("response_headers");
    if (headers != e.end())
        for (auto& [name, value] : MapOf(static_cast<std::int32_t>(std::stod(headers->second))))
            e["header " + name] = value;
    g_events.push_back(e);
}

// A port nothing listens on: bound and closed again.
int ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

struct HttpBuiltins : FileBuiltins {
    void SetUp() override {
        FileBuiltins::SetUp();
        if (Function_FindBuiltin("buffer_create") < 0) Buffer_InitFunctions();
        if (Function_FindBuiltin("ds_map_create") < 0) DS_InitFunctions();
        g_events.clear();
        saved = g_LayerManager.sequences.performRoomEvent;
        g_LayerManager.sequences.performRoomEvent = NoteEvent;
        peer = std::make_unique<HttpPeer>(GameDir());
        ASSERT_GT(peer->port, 0);
    }
    void TearDown() override {
        if (certFileSet) {
            if (hadCertFile) setenv("SSL_CERT_FILE", savedCertFile.c_str(), 1);
            else unsetenv("SSL_CERT_FILE");
        }
        peer.reset();
        HTTP_ShutDown();
        Async_ProcessQueue();
        g_LayerManager.sequences.performRoomEvent = saved;
        FileBuiltins::TearDown();
    }
    // Frames until `count` results (status other than 1) came; all events seen so far.
    static std::vector<Event> Results(size_t count) {
        std::vector<Event> results;
        testwait::Await([&] {
            HTTP_ReapWorkers();
            Async_ProcessQueue();
            results.clear();
            for (const Event& e : g_events)
                if (e.at("status") != "1") results.push_back(e);
            return results.size() >= count;
        });
        return results;
    }
    // Lets the test server go on with the requests that wait on the named file.
    void Release(const std::string& name) { WriteFile(GameDir() + "/" + name, ""); }
    static Event Result() {
        std::vector<Event> r = Results(1);
        return r.empty() ? Event{} : r[0];
    }
    std::string Url(const std::string& path) const { return peer->Url(path); }
    static std::string Map(const std::vector<std::pair<std::string, std::string>>& entries) {
        const double map = Number("ds_map_create", {});
        for (auto& [k, v] : entries) Invoke("ds_map_add", {N(map), libtest::Str(k), v});
        return N(map);
    }

    // A TLS peer whose certificate for 127.0.0.1 a CA made for the test signed; the CA is the
    // trusted store (SSL_CERT_FILE) until the test ends. Null when the certificates failed.
    std::unique_ptr<HttpPeer> TrustedTlsPeer() {
        const std::string d = GameDir();
        if (!MakeTestCertificates(d)) return nullptr;
        auto tls = std::make_unique<HttpPeer>(d, d + "/srv.pem", d + "/srv.key");
        if (!certFileSet) {
            const char* before = std::getenv("SSL_CERT_FILE");
            hadCertFile = before != nullptr;
            savedCertFile = before ? before : "";
            certFileSet = true;
        }
        setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
        return tls;
    }

    std::unique_ptr<HttpPeer> peer;
    bool certFileSet = false;    // SSL_CERT_FILE was changed by the test
    bool hadCertFile = false;    // and was set before
    std::string savedCertFile;   // its value then
    void (*saved)(CRoom*, std::int32_t, std::int32_t) = nullptr;
};

using libtest::Str;

TEST_F(HttpBuiltins, TextResultsHeadersRedirectsAndRefusedUrls) {
    EXPECT_EQ(Number("http_get", {Str("HTTP://127.0.0.1/")}), -1);
    EXPECT_EQ(Number("http_get", {Str("ftp://127.0.0.1/")}), -1);
    EXPECT_EQ(Text("http_get_request_crossorigin", {}), "");
    EXPECT_TRUE(Invoke("http_set_request_crossorigin", {Str("use-credentials")}).Undefined());

    const double id = Number("http_get", {Str(Url("/echo?x=1"))});
    ASSERT_GE(id, 0);
    Event e = Result();
    EXPECT_EQ(e["id"], ValueText(RValue_Number(id)));
    EXPECT_EQ(e["url"], Url("/echo?x=1"));
    EXPECT_EQ(e["status"], "0");
    EXPECT_EQ(e["http_status"], "200");
    EXPECT_EQ(e["result"].substr(0, 13), "GET /echo?x=1");
    EXPECT_EQ(e["header Content-Type"], "text/plain");

    g_events.clear();
    Number("http_get", {Str(Url("/repeat"))});
    e = Result();
    EXPECT_EQ(e["header X-Twice"], "one");  // the first value of a repeated name

    g_events.clear();
    Number("http_get", {Str(Url("/redirect"))});
    e = Result();
    EXPECT_EQ(e["http_status"], "200");
    EXPECT_EQ(e["result"].substr(0, 15), "GET /echo/after");
    EXPECT_EQ(e.count("header Location"), 0u);  // the final response's headers only

    g_events.clear();
    Number("http_get", {Str(Url("/nothing"))});
    e = Result();
    EXPECT_EQ(e["http_status"], "404");
    EXPECT_EQ(e["result"], "missing");
}

TEST_F(HttpBuiltins, PostBodiesAndTheContentLengthOfABufferBody) {
    const std::string big(200000, 'p');
    Number("http_post_string", {Str(Url("/echo")), Str(big)});
    Event e = Result();
    EXPECT_NE(e["result"].find("POST /echo\nlength=200000\ncontent-length=200000\n"), std::string::npos) << e["result"];

    // A used size of 100 and a game's content-length of 40: 40 bytes go, and the line says so.
    g_events.clear();
    const double buffer = Number("buffer_create", {N(100), N(buffer_grow), N(1)});
    for (int i = 0; i < 100; ++i) Invoke("buffer_write", {N(buffer), N(buffer_u8), N('a' + i % 26)});
    Number("http_request", {Str(Url("/echo")), Str("PUT"), Map({{"content-length", Str("40")}}), N(buffer)});
    e = Result();
    EXPECT_NE(e["result"].find("PUT /echo\nlength=40\ncontent-length=40\n"), std::string::npos) << e["result"];
    EXPECT_NE(e["result"].find("first=abcdefgh"), std::string::npos);

    // A text body goes whole; a header with a line break is not sent.
    g_events.clear();
    testing::internal::CaptureStdout();
    // Made here: the assembled program cannot hold a line break in a text.
    const double bad = Number("ds_map_create", {});
    DS_GetMap(static_cast<std::int32_t>(bad))->AddRealOrString("X-Bad", 0, "a\r\nCookie: x=1");
    Number("http_request", {Str(Url("/echo")), Str("POST"), N(bad), Str("hello")});
    e = Result();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("X-Bad"), std::string::npos);
    EXPECT_NE(e["result"].find("POST /echo\nlength=5\n"), std::string::npos) << e["result"];
    EXPECT_NE(e["result"].find("cookie=None"), std::string::npos);
}

// Methods an assembled program cannot spell (line breaks, control bytes), handed over by index.
const char* const kHostileMethods[] = {"GET /echo/smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET", "GE T", "", "GET\n",
                                       "G\x7f", "P\xc3\xbcT"};
ZARNITH_ROUTINE(F_HostileMethod) { SetText(result, kHostileMethods[ArgInt(argc, args, 0)]); }

// A method goes out as given, so one that is not a token could write a second request into the
// connection: it is refused like a bad URL, and nothing is sent.
TEST_F(HttpBuiltins, MethodsThatAreNotTokensAreRefused) {
    if (Function_FindBuiltin("hostile_method") < 0) Function_Add("hostile_method", F_HostileMethod, 1);
    for (std::size_t i = 0; i < std::size(kHostileMethods); ++i) {
        const std::string method = "push.e " + std::to_string(i) + "\nconv.i.v\ncall.i hostile_method argc=1";
        testing::internal::CaptureStdout();
        EXPECT_EQ(Number("http_request", {Str(Url("/echo")), method, N(-1), Str("")}), -1) << kHostileMethods[i];
        EXPECT_NE(testing::internal::GetCapturedStdout().find(
                      "http_request: the method is not an HTTP token: the request is refused"),
                  std::string::npos)
            << kHostileMethods[i];
    }
    Number("http_request", {Str(Url("/echo")), Str("DELETE"), N(-1), Str("")});
    const Event e = Result();
    EXPECT_EQ(e.at("result").substr(0, 11), "DELETE /ech");
    // Progress events may come or not, as the transfer goes; the refused requests gave no result.
    EXPECT_EQ(Results(1).size(), 1u);
}

TEST_F(HttpBuiltins, BufferResultsAndProgress) {
    const double buffer = Number("buffer_create", {N(16), N(buffer_grow), N(1)});
    Number("http_request", {Str(Url("/big")), Str("GET"), N(-1), N(buffer)});
    EXPECT_EQ(BufferManager_Get(static_cast<int>(buffer))->UseCount(), 1);
    // The server holds the rest of the body until the first piece has shown as progress.
    const auto progress = [] {
        for (const Event& p : g_events)
            if (p.at("status") == "1" && p.at("contentLength") == "300000" && p.count("sizeDownloaded")) return true;
        return false;
    };
    EXPECT_TRUE(testwait::Await([&] {
        HTTP_ReapWorkers();
        Async_ProcessQueue();
        return progress();
    }));
    Release("big.go");
    Event e = Result();
    EXPECT_EQ(e["status"], "0");
    EXPECT_EQ(e["sizeDownloaded"], "300000");
    EXPECT_EQ(e["contentLength"], "300000");
    EXPECT_EQ(e["result"], "300000");  // the position after the body
    IBuffer* b = BufferManager_Get(static_cast<int>(buffer));
    EXPECT_EQ(b->UseCount(), 0);
    EXPECT_EQ(b->Data()[299999], 299999 % 251);
}

TEST_F(HttpBuiltins, FilesGoIntoNewSaveAreaFolders) {
    WriteFile(GameDir() + "/served.txt", "file body");
    const double id = Number("http_get_file", {Str(Url("/file/served.txt")), Str("downloads/today/got.txt")});
    Event e = Result();
    EXPECT_EQ(e["id"], ValueText(RValue_Number(id)));
    EXPECT_EQ(e["status"], "0");
    EXPECT_EQ(e["result"], Save("downloads/today/got.txt"));
    EXPECT_EQ(Content(Save("downloads/today/got.txt")), "file body");

    // A name the sandbox refuses still makes a request; its event says the file was not written.
    g_events.clear();
    const double refused = Number("http_get_file", {Str(Url("/file/served.txt")), Str("/proc/refused/got.txt")});
    ASSERT_GE(refused, 0);
    Event r = Result();
    EXPECT_EQ(r["id"], ValueText(RValue_Number(refused)));
    EXPECT_EQ(r["status"], "-1");
    EXPECT_EQ(r["result"], "");
}

TEST_F(HttpBuiltins, CookiesAreKeptUnlessTheGameSendsItsOwn) {
    Number("http_get", {Str(Url("/setcookie"))});
    Result();
    g_events.clear();
    Number("http_get", {Str(Url("/echo"))});
    EXPECT_NE(Result()["result"].find("cookie=flavour=mint"), std::string::npos);
    g_events.clear();
    Number("http_request", {Str(Url("/echo")), Str("GET"), Map({{"Cookie", Str("own=1")}}), Str("")});
    EXPECT_NE(Result()["result"].find("cookie=own=1\n"), std::string::npos);
}

TEST_F(HttpBuiltins, FailedRequestsReportStatusMinusOne) {
    testing::internal::CaptureStdout();
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    Number("http_get", {Str(url)});
    const double buffer = Number("buffer_create", {N(16), N(buffer_grow), N(1)});
    Number("http_request", {Str(url), Str("GET"), N(-1), N(buffer)});
    std::vector<Event> results = Results(2);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(results.size(), 2u);
    for (Event& e : results) {
        EXPECT_EQ(e["status"], "-1");
        EXPECT_EQ(e["http_status"], "200");
    }
    EXPECT_NE(printed.find("HttpError:InternetConnect: "), std::string::npos) << printed;
}

// libcurl is loaded by the first request: without it every request fails as with no network, and
// one line names the missing library; with it back, requests go through again.
TEST_F(HttpBuiltins, AMissingHttpLibraryFailsEveryRequestAndIsNamedOnce) {
    HTTP_TestSetLibrary("libcurl-absent.so.4");
    testing::internal::CaptureStdout();
    Number("http_get", {Str(Url("/echo"))});
    Number("http_post_string", {Str(Url("/echo")), Str("a=1")});
    std::vector<Event> results = Results(2);
    const std::string printed = testing::internal::GetCapturedStdout();
    HTTP_TestSetLibrary(nullptr);
    ASSERT_EQ(results.size(), 2u);
    for (Event& e : results) EXPECT_EQ(e["status"], "-1");
    const std::string named = "HTTP requests cannot be made: libcurl-absent.so.4 was not found";
    const std::size_t first = printed.find(named);
    EXPECT_NE(first, std::string::npos) << printed;
    EXPECT_EQ(printed.find(named, first + 1), std::string::npos) << printed;
    EXPECT_NE(printed.find("HttpError:InternetConnect: no HTTP library: libcurl-absent.so.4"), std::string::npos)
        << printed;

    g_events.clear();
    Number("http_get", {Str(Url("/echo"))});
    EXPECT_EQ(Result()["status"], "0");
}

TEST_F(HttpBuiltins, AtMostEightTransfersRunTheNinthWaits) {
    for (int i = 0; i < 9; ++i) Number("http_get", {Str(Url("/slow"))});
    EXPECT_EQ(HTTP_RunningWorkers(), 8);
    EXPECT_EQ(HTTP_WaitingRequests(), 1);
    Release("slow.go");
    std::vector<Event> results = Results(9);
    EXPECT_EQ(results.size(), 9u);
    EXPECT_EQ(HTTP_WaitingRequests(), 0);
    for (Event& e : results) EXPECT_EQ(e["result"], "slow");
}

// Eight transfers that trickle hold every worker of their server, not those of another one.
TEST_F(HttpBuiltins, ASlowServerHoldsOnlyItsOwnRequests) {
    for (int i = 0; i < 9; ++i) Number("http_get", {Str(Url("/trickle"))});
    EXPECT_EQ(HTTP_RunningWorkers(), 8);
    EXPECT_EQ(HTTP_WaitingRequests(), 1);
    HttpPeer fast(GameDir());
    ASSERT_GT(fast.port, 0);
    Number("http_get", {Str(fast.Url("/echo"))});
    EXPECT_EQ(HTTP_RunningWorkers(), 9);
    Event e = Result();
    EXPECT_EQ(e["status"], "0");
    EXPECT_EQ(e["result"].substr(0, 9), "GET /echo");
    // Meanwhile every slow one still runs or waits.
    size_t done = 0;
    for (const Event& seen : g_events) done += seen.at("status") != "1";
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(HTTP_RunningWorkers() + HTTP_WaitingRequests(), 9);
}

TEST_F(HttpBuiltins, TlsPeersAreVerifiedAgainstTheTrustedStore) {
    const std::unique_ptr<HttpPeer> tls = TrustedTlsPeer();
    ASSERT_TRUE(tls && tls->port > 0);
    Number("http_get", {Str(tls->Url("/echo", "https"))});
    Event e = Result();
    EXPECT_EQ(e["status"], "0");
    EXPECT_EQ(e["result"].substr(0, 9), "GET /echo");

    // The system store does not know the test CA.
    g_events.clear();
    unsetenv("SSL_CERT_FILE");
    testing::internal::CaptureStdout();
    Number("http_get", {Str(tls->Url("/echo", "https"))});
    e = Result();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e["status"], "-1");
    EXPECT_NE(printed.find("HttpError:InternetConnect: "), std::string::npos) << printed;
}

TEST_F(HttpBuiltins, RedirectsEndAfterTwentyAndASecureRequestStaysSecure) {
    // /hop/10 takes twenty redirects to its end, /hop/9 twenty-one.
    Number("http_get", {Str(Url("/hop/10"))});
    Event e = Result();
    EXPECT_EQ(e["status"], "0");
    EXPECT_EQ(e["result"], "reached");
    g_events.clear();
    testing::internal::CaptureStdout();
    Number("http_get", {Str(Url("/hop/9"))});
    e = Result();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e["status"], "-1");
    EXPECT_NE(printed.find("HttpError:"), std::string::npos) << printed;

    // An https request that is sent on to http fails instead of going on in the clear.
    const std::unique_ptr<HttpPeer> tls = TrustedTlsPeer();
    ASSERT_TRUE(tls && tls->port > 0);
    g_events.clear();
    testing::internal::CaptureStdout();
    Number("http_get", {Str(tls->Url("/tohttp/" + std::to_string(peer->port), "https"))});
    e = Result();
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e["status"], "-1");
    EXPECT_EQ(e["result"].find("GET /echo"), std::string::npos);
    EXPECT_NE(printed.find("HttpError:"), std::string::npos) << printed;
}

TEST_F(HttpBuiltins, ATrickleCountsAsStalled) {
    // The rule lowered from 60 s so that the test need not wait a minute.
    HTTP_SetStallRule(kStallBytesPerSecond, 2);
    testing::internal::CaptureStdout();
    Number("http_get", {Str(Url("/trickle"))});
    Event e = Result();
    const std::string printed = testing::internal::GetCapturedStdout();
    HTTP_SetStallRule(0, 0);
    EXPECT_EQ(e["status"], "-1");
    EXPECT_NE(printed.find("HttpError:InternetReadFile: "), std::string::npos) << printed;
}

// Noted by the request's process callback before the record goes.
SHttpBodyStats g_bodyStats;
std::int32_t g_bodyReceived = -1;

TEST_F(HttpBuiltins, ABodyIsReservedOnceAtItsContentLengthElseGrowsByHalf) {
    struct SCase {
        const char* path;
        std::int64_t size;
        bool announced;  // the server sends a Content-Length
    };
    for (const SCase c : {SCase{"/huge/", 200LL * 1024 * 1024, true}, SCase{"/nolength/", 3LL * 1024 * 1024, false}}) {
        SCOPED_TRACE(c.path);
        g_bodyReceived = -1;
        HTTP_Get(Url(c.path + std::to_string(c.size)).c_str(),
                 [](HTTP_REQ_CONTEXT* r, void*, std::int32_t* map) -> std::int32_t {
                     g_bodyStats = HTTP_BodyStats(r);
                     g_bodyReceived = r->m_received;
                     *map = -1;
                     return 0;
                 },
                 nullptr, nullptr);
        testwait::Await([] {
            HTTP_ReapWorkers();
            Async_ProcessQueue();
            return g_bodyReceived >= 0;
        });
        EXPECT_EQ(g_bodyReceived, c.size);
        if (c.announced) {
            EXPECT_EQ(g_bodyStats.reservations, 1);
            EXPECT_EQ(g_bodyStats.reserved, c.size);
        } else {
            EXPECT_GT(g_bodyStats.reservations, 1);
            EXPECT_GE(g_bodyStats.reserved, c.size);
            EXPECT_LE(g_bodyStats.reserved, c.size + c.size / 2);
        }
    }
}

// Live heap bytes when the HTTP event of a text result is dispatched, and its result's length.
std::int64_t g_heapAtEvent = 0;
std::size_t g_resultLength = 0;

TEST_F(HttpBuiltins, ATextResultHoldsTheBodyOnceWithoutACopy) {
    g_LayerManager.sequences.performRoomEvent = [](CRoom*, std::int32_t, std::int32_t subtype) {
        if (subtype != 62) return;
        const std::int64_t heap = MemoryManager::GetCounters().heapBytes;
        RValue key = RValue_Undefined();
        RValue_CreateString(&key, "result");
        const SDSMapEntry* e = DS_GetMap(DS_AsyncLoadMap())->Find(&key);
        RValue_MakeUndefined(&key);
        // Progress events (and those of requests earlier tests left) carry no body.
        const std::size_t length = e && RValue_GetString(&e->m_value) ? std::strlen(RValue_GetString(&e->m_value)) : 0;
        if (length == 0) return;
        g_heapAtEvent = heap;
        g_resultLength = length;
    };
    // Zeros would end the text at once: the bodies are of 'z'.
    for (const char* path : {"/zhuge/", "/znolength/"}) {
        SCOPED_TRACE(path);
        constexpr std::int64_t kSize = 64LL * 1024 * 1024;
        g_resultLength = 0;
        const std::int64_t before = MemoryManager::GetCounters().heapBytes;
        Number("http_get", {Str(Url(path + std::to_string(kSize)))});
        testwait::Await([] {
            HTTP_ReapWorkers();
            Async_ProcessQueue();
            return g_resultLength != 0;
        });
        ASSERT_EQ(g_resultLength, static_cast<std::size_t>(kSize));
        // The body once (a copy into the map would be twice), and not the room it grew in.
        EXPECT_LT(g_heapAtEvent - before, kSize + kSize / 8);
    }
}

}  // namespace
