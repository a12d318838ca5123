#include "image_test_util.h"

#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/image_jobs.h"

namespace {
std::mutex g_lock;
std::vector<std::pair<void (*)(void*), void*>> g_jobs;
int g_nextId = 1;

int Queue(void (*fn)(void*), void* job) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_jobs.emplace_back(fn, job);
    return g_nextId++;
}
std::vector<AsyncResult> g_results;
}  // namespace

TestJobQueue::TestJobQueue() { ImageJobs_SetQueue(Queue); }

TestJobQueue::~TestJobQueue() {
    RunAll();
    ImageJobs_SetQueue(nullptr);
}

void TestJobQueue::RunAll() {
    std::vector<std::pair<void (*)(void*), void*>> jobs;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        jobs.swap(g_jobs);
    }
    std::thread worker([&] {
        for (auto& [fn, job] : jobs) fn(job);
    });
    worker.join();
}

std::size_t TestJobQueue::Pending() const {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_jobs.size();
}

std::vector<AsyncResult>& AsyncResults() { return g_results; }

void CaptureDecoded(std::uint8_t* pixels, int width, int height, std::int64_t user) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (user < 0 || static_cast<std::size_t>(user) >= g_results.size()) g_results.resize(static_cast<std::size_t>(user) + 1);
    AsyncResult& r = g_results[static_cast<std::size_t>(user)];
    r.width = width;
    r.height = height;
    r.user = user;
    ++r.calls;
    r.gotNull = pixels == nullptr;
    if (pixels && width > 0 && height > 0) r.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    Image_FreePixels(pixels);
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
