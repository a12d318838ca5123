/*
 * Lets tests run asynchronous image decodes on a private worker pool and inspect the outcome
 * afterwards. Workers call CaptureDecoded, which files the result under its user value and wakes
 * WaitForCallbacks. The table is handed out without the lock, so tests should touch it before
 * queuing jobs or once the pool is gone.
 */
#include "image_test_util.h"

#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "zarnith/graphics/image_codec.h"
#include "zarnith/foundation/job_manager.h"

namespace {
std::mutex g_lock;
std::condition_variable g_called;
int g_callbacks = 0;
std::vector<AsyncResult> g_results;
}  // namespace

TestJobPool::TestJobPool() : m_pool(new JobManager(2)), m_previous(g_pJobManager) {
    m_pool->StartWorkers();
    g_pJobManager = m_pool;
    std::lock_guard<std::mutex> guard(g_lock);
    // The count restarts with each pool, but the result table keeps its contents.
    g_callbacks = 0;
}

TestJobPool::~TestJobPool() {
    // Put the old pool back first, so the global never points at a deleted one.
    g_pJobManager = m_previous;
    delete m_pool;
}

bool TestJobPool::WaitForCallbacks(int n) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_called.wait_for(guard, std::chrono::seconds(30), [&] { return g_callbacks >= n; });
}

std::vector<AsyncResult>& AsyncResults() { return g_results; }

void CaptureDecoded(std::uint8_t* pixels, int width, int height, std::int64_t user) {
    std::lock_guard<std::mutex> guard(g_lock);
    // A value past the end grows the table: user 3 with two slots makes four.
    if (user < 0 || static_cast<std::size_t>(user) >= g_results.size()) g_results.resize(static_cast<std::size_t>(user) + 1);
    AsyncResult& r = g_results[static_cast<std::size_t>(user)];
    r.width = width;
    r.height = height;
    r.user = user;
    ++r.calls;
    r.gotNull = pixels == nullptr;
    if (pixels && width > 0 && height > 0) r.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    // The callback owns the block, so it is freed after copying.
    Image_FreePixels(pixels);
    ++g_callbacks;
    g_called.notify_all();
}

std::string HexDiff(const Bytes& expected, const std::uint8_t* actual, std::size_t size) {
    if (!actual) return "null pixels";
    if (expected.size() != size) return "size " + std::to_string(size) + " vs " + std::to_string(expected.size());
    for (std::size_t i = 0; i < size; ++i) {
        if (expected[i] != actual[i]) {
            char text[96];
            std::snprintf(text, sizeof(text), "first difference at byte %zu (pixel %zu): expected %02x got %02x", i, i / 4,
                          expected[i], actual[i]);
            return text;
        }
    }
    return "";
}
